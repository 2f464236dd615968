// The state behind an export's progress window: the file and count texts, the fraction done and
// the cooperative stop flag.
//
// Thread-safety: start, report, requestStop and stopped are safe from any thread (one lock guards
// everything); the window, when there is one, is told on the main thread through onChange.
#pragma once
#include <functional>
#include <mutex>
#include <string>

namespace pelorin::exporting {

class ExportProgressController {
public:
    struct State {
        std::string title;
        std::string fileLabel;
        std::string countLabel;
        double fraction = 0;
        bool stopEnabled = true;
        bool busy = false; // the bar shows work of unknown length, not a fraction
        bool shown = false;
        bool ended = false;
    };

    explicit ExportProgressController(std::string title);

    // Main thread: the window shows itself (when it is told about the change).
    void show();
    // Any thread: the current file. One file reads "Resampling in linear light…", else "3 of 12".
    void start(const std::string& file, int index, int total);
    // Any thread: the fraction done of the current file; the bar shows (index + fraction) ÷ total.
    void report(double fraction);
    // Any thread: a step whose length is not known (the bar turns busy until the next report),
    // with the file it works on and what it does.
    void showBusy(const std::string& file, const std::string& note);
    // The Stop button: stops, disables the button and says so.
    void stop();
    // Stops without changing what is shown (agent cancel).
    void requestStop();
    bool stopped() const;
    // Main thread: the run is over; the window closes.
    void end();

    State state() const;
    // Told on the main thread after each change (the window redraws from state()).
    void setOnChange(std::function<void(const State&)> onChange);

private:
    void changed();
    mutable std::mutex lock_;
    State state_;
    bool stopRequested_ = false;
    int index_ = 0;
    int total_ = 1;
    std::function<void(const State&)> onChange_;
};

} // namespace pelorin::exporting
