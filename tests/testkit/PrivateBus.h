// A private session bus for one test, from dbus-run-session: started with the environment of the
// moment (so its service folders are those of the current temporary home), named by
// DBUS_SESSION_BUS_ADDRESS until destruction, which ends the daemon. Not thread-safe: one per test.
#pragma once
#include "testkit/Process.h"

#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::testkit {

class PrivateBus {
public:
    // Throws when dbus-run-session cannot start a bus.
    explicit PrivateBus(const std::optional<std::filesystem::path>& configFile = std::nullopt);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    const std::string& address() const { return address_; }

private:
    void stop();
    std::optional<Process> session_; // lasts while its standard input is open
    std::string address_;
    std::optional<std::string> previous_;
};

} // namespace pelorin::testkit
