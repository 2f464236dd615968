// A stand-in desktop service for tests: one D-Bus interface at one object path, on a connection
// of its own to the test's session bus (every test has one: tests/testkit/test-session), owning a
// well-known name and answering on a GLib thread of its own.
//
// Thread-safety: construct and destroy on one thread; the handlers run on the service's thread.
#pragma once
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>

namespace pelorin::testkit {

// Whether DBUS_SESSION_BUS_ADDRESS names a bus (every test's session has one).
bool haveSessionBus();

class FakeBusService {
public:
    struct Options {
        std::string busName;
        std::string objectPath;
        // Introspection XML whose first interface is served.
        std::string introspection;
        // Answers one method call (on the service's thread); it must answer or keep `invocation`.
        std::function<void(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation)> onCall;
        // Runs on the service's thread when it stops, before the object goes (answers kept calls).
        std::function<void()> onStop;
        // The value of a readable property of the introspection, a new or floating reference;
        // null refuses the read. Without it, no property can be read.
        std::function<GVariant*(const std::string& property)> onGetProperty;
    };

    // Waits until the name is owned or refused; a service without a bus is not ok().
    explicit FakeBusService(Options options);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // The service owns its name (the only owner: the request is never queued).
    bool ok() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

} // namespace pelorin::testkit
