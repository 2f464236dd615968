// SIGTERM (what logout sends), SIGINT (Ctrl+C) and SIGHUP (a closed terminal) as events of the
// main loop: the handler only writes the signal's number into a pipe, which is all a handler may
// safely do; a thread of its own reads the pipe and hands each signal to the main queue.
//
// One instance per process. Construct and destroy on the main thread; destruction puts the
// default handlers back and ends the reading thread. A signal that arrives while the main loop
// is busy waits in the main queue like any other task.
#pragma once
#include <functional>
#include <memory>
#include <thread>

namespace pelorin::app {

class StopSignals {
public:
    // The status a process stopped by the signal ends with, as a shell reports a killed one.
    static constexpr int exitStatus(int signal) { return 128 + signal; }

    // Installs the handlers; `onSignal` runs on the main queue with the signal's number. Nothing
    // when the pipe cannot be made (the signals then keep their default action).
    static std::unique_ptr<StopSignals> install(std::function<void(int signal)> onSignal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    StopSignals(int readEnd, std::function<void(int)> onSignal);
    void read();

    int readEnd_;
    std::function<void(int)> onSignal_;
    std::thread thread_;
};

} // namespace pelorin::app
