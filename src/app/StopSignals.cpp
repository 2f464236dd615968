#include "app/StopSignals.h"

#include "platform/Dispatch.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pelorin::app {

namespace {

constexpr int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The write end the handler uses; -1 when none is installed. A plain int read by the handler.
volatile sig_atomic_t writeEnd = -1;

extern "C" void onStopSignal(int signal) {
    const int saved = errno;
    const int fd = writeEnd;
    if (fd >= 0) {
        const unsigned char number = static_cast<unsigned char>(signal);
        // A full pipe only loses a repeat of a signal already on its way.
        [[maybe_unused]] ssize_t n = ::write(fd, &number, 1);
    }
    errno = saved;
}

} // namespace

std::unique_ptr<StopSignals> StopSignals::install(std::function<void(int)> onSignal) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    writeEnd = ends[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : stopSignals) ::sigaction(signal, &action, nullptr);
    return std::unique_ptr<StopSignals>(new StopSignals(ends[0], std::move(onSignal)));
}

StopSignals::StopSignals(int readEnd, std::function<void(int)> onSignal)
    : readEnd_(readEnd), onSignal_(std::move(onSignal)) {
    thread_ = std::thread([this] { read(); });
}

StopSignals::~StopSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : stopSignals) ::sigaction(signal, &action, nullptr);
    const int fd = writeEnd;
    // A zero byte ends the reading thread.
    const unsigned char end = 0;
    [[maybe_unused]] ssize_t n = ::write(fd, &end, 1);
    if (thread_.joinable()) thread_.join();
    writeEnd = -1;
    ::close(fd);
    ::close(readEnd_);
}

void StopSignals::read() {
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(readEnd_, &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || number == 0) return;
        platform::asyncMain([onSignal = onSignal_, number] { onSignal(number); });
    }
}

} // namespace pelorin::app
