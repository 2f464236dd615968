/*
 * Runs a session bus through a child whose shell prints the bus address and then lives until its
 * input ends; the constructor puts that address into the environment, and the destructor ends the
 * child before it restores the earlier value.
 */
#include "testkit/PrivateBus.h"

#include "testkit/Testkit.h"

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace pelorin::testkit {

using namespace std::chrono_literals;

PrivateBus::PrivateBus(const std::vector<std::filesystem::path>& serviceFolders) {
    // Stays empty when the variable was unset, so that the destructor unsets it again instead of
    // leaving an empty address.
    if (const char* v = std::getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = v;
    std::vector<std::string> args{(sourceDir() / "tests" / "testkit" / "bin" / "dbus-run-session").string()};
    for (const auto& folder : serviceFolders) args.push_back("--services=" + folder.string());
    // The child prints the address, then waits for its standard input to end.
    for (const char* a : {"--", "sh", "-c", "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"})
        args.emplace_back(a);
    session_.emplace(Process::start(args, {.holdInput = true}));
    if (!session_->started()) throw std::runtime_error("cannot run dbus-run-session");
    if (!session_->awaitOutput("\n", 60s)) {
        // Read before stop(), which destroys the Process and with it the files that hold the
        // messages.
        const std::string errors = session_->errors();
        stop();
        throw std::runtime_error("dbus-run-session gave no bus address: " + errors);
    }
    address_ = session_->output();
    address_.resize(address_.find('\n'));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

void PrivateBus::stop() {
    if (!session_) return;
    // The end of its input ends the session, which ends its daemon.
    session_->closeInput();
    session_->wait(60s);
    session_.reset();
}

PrivateBus::~PrivateBus() {
    stop();
    if (previous_) ::setenv("DBUS_SESSION_BUS_ADDRESS", previous_->c_str(), 1);
    else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

} // namespace pelorin::testkit
