// A private session bus for one test, from the tests' dbus-run-session (tests/testkit/bin): started
// with the environment of the moment, so that the services it can start are those of the current
// temporary home ($XDG_DATA_HOME/dbus-1/services) and of the given folders, never the machine's;
// named by DBUS_SESSION_BUS_ADDRESS until destruction, which ends the daemon. Not thread-safe: one
// per test.
#pragma once
#include "testkit/Process.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::testkit {

class PrivateBus {
public:
    // Throws when dbus-run-session cannot start a bus.
    explicit PrivateBus(const std::vector<std::filesystem::path>& serviceFolders = {});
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
