// A notification server for tests: owns org.freedesktop.Notifications on the session bus of the
// test (every test has one: tests/testkit/test-session), records every Notify call, and lets the test answer,
// hold or ignore the calls and emit ActionInvoked and NotificationClosed as a desktop would.
//
// Thread-safety: every member is safe from any thread; the server answers on a GLib thread of its
// own, so the code under test may block its own threads meanwhile.
#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pelorin::testkit {

class NotificationTestServer {
public:
    // How Notify calls are answered.
    enum class Replies {
        answer, // at once, with ids 1, 2, 3, …
        hold,   // kept until release()
        never,  // never (the server hangs)
    };
    struct Options {
        std::vector<std::string> capabilities{"actions", "body", "body-markup"};
        Replies replies = Replies::answer;
        // GetCapabilities answers this much later (a slow desktop at the first notice).
        std::chrono::milliseconds capabilitiesDelay{0};
        // ActionInvoked and NotificationClosed go only to the connection that posted the notice,
        // as dunst sends them, instead of to every listener: nobody hears them once it is gone.
        bool signalsToPosterOnly = false;
        // GetServerInformation's name.
        std::string name = "pelorin-test";
    };
    struct Call {
        std::string appName;
        std::uint32_t replacesID = 0;
        std::string appIcon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        std::map<std::string, std::string> hints; // string hints, and Booleans as "true"/"false"
        std::int32_t expireTimeout = 0;
        std::uint32_t id = 0; // the id it was (or will be) answered with
    };

    // Fails the calling test when there is no session bus or the name cannot be owned.
    explicit NotificationTestServer(Options options);
    NotificationTestServer() : NotificationTestServer(Options{}) {}
    ~NotificationTestServer();
    NotificationTestServer(const NotificationTestServer&) = delete;
    NotificationTestServer& operator=(const NotificationTestServer&) = delete;

    bool running() const;
    std::vector<Call> calls() const;
    int capabilityQuestions() const;
    // Waits until at least `count` Notify calls arrived; false past `bound`, which only a hung
    // sender reaches.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds bound = std::chrono::minutes(5)) const;
    // Answers the held calls.
    void release();
    // To every listener, or with signalsToPosterOnly to the notice's poster alone.
    void emitActionInvoked(std::uint32_t id, const std::string& actionKey);
    void emitNotificationClosed(std::uint32_t id, std::uint32_t reason = 2);
    // ActionInvoked as someone else would forge it: from another connection, sent straight to
    // every other connection on the bus (a unicast signal passes no match rule). Returns once the
    // bus has passed them on, so a signal the server emits afterwards reaches every listener
    // after the forged ones.
    void emitForgedActionInvoked(std::uint32_t id, const std::string& actionKey);
    // CloseNotification calls received.
    std::vector<std::uint32_t> closeRequests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace pelorin::testkit
