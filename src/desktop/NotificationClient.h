// The desktop's notifications (org.freedesktop.Notifications on the session bus) behind a small
// interface: post a notification of a category, hear which action the user chose, and wait a
// bounded time for posts still on their way before the process quits.
//
// A category whose answers must reach Pelorin after it has quit (a run's "View Receipt") goes
// to org.gtk.Notifications when the desktop serves it (GNOME Shell): the shell then answers a
// click or an action through org.freedesktop.Application's ActivateAction on the application's
// bus name, which starts Pelorin when none runs. Elsewhere it goes out as any other notice, and
// its answers reach only the process that posted it: awaitingAnswers() counts such notices while
// they are up.
//
// Threads: every member is safe from any thread. The client talks to the bus on a GLib thread of
// its own (its own main context), so it works the same under the headless run loop and under Qt;
// responses reach the handler on the main queue (platform::asyncMain). Errors: none are thrown
// or shown; without a bus or a server nothing is posted.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::desktop {

struct NotificationAction {
    std::string identifier;
    std::string title;
    bool foreground = false; // brings the application forward (every action does, here)
    // The org.freedesktop.Application action that answers it after Pelorin has quit.
    std::string applicationAction;
    bool operator==(const NotificationAction&) const = default;
};

// A kind of notification and the actions each one of its kind offers.
struct NotificationCategory {
    std::string identifier;
    std::vector<NotificationAction> actions;
    // For a kind answered after Pelorin has quit: the application action a click on the notice
    // starts, and the user-information key whose value every action of it receives as its
    // parameter. Empty: answered only while the posting process runs.
    std::string clickApplicationAction;
    std::string applicationTargetKey;
    bool operator==(const NotificationCategory&) const = default;
};

class NotificationClient {
public:
    struct Content {
        std::string identifier; // the caller's own name for it (a receipt id, say)
        std::string title;
        std::string body; // plain text; escaped here when the server reads markup
        std::string categoryID;
        std::map<std::string, std::string> userInfo;
        bool silent = false; // the "suppress-sound" hint
    };
    // The user clicked a notification ("default") or chose one of its actions.
    struct Response {
        std::string identifier;
        std::string categoryID;
        std::string actionID;
        std::map<std::string, std::string> userInfo;
    };
    struct Options {
        std::optional<std::string> busAddress; // nothing: no bus, nothing is ever posted
        std::string appName = "Pelorin";
        std::string appIcon = "com.pelorin.app";
        std::string desktopEntry = "com.pelorin.app";
        // The application id org.gtk.Notifications knows the application by (its desktop entry's
        // and bus name's).
        std::string applicationID = "com.pelorin.app";
        std::chrono::milliseconds callTimeout{10000}; // a server that does not answer
        // Where responses and closings are handed over; the platform main queue when empty.
        std::function<void(std::function<void()>)> dispatch;
    };

    // Notifications whose close the server never reports are forgotten beyond this many.
    static constexpr std::size_t rememberedLimit = 128;

    // The session bus's address when one exists (DBUS_SESSION_BUS_ADDRESS, else the socket
    // $XDG_RUNTIME_DIR/bus); never starts a bus.
    static std::optional<std::string> sessionBusAddress();
    static std::shared_ptr<NotificationClient> make(Options options);
    // Over the session bus of the process's environment; created on first use.
    static std::shared_ptr<NotificationClient> shared();

    ~NotificationClient();
    NotificationClient(const NotificationClient&) = delete;
    NotificationClient& operator=(const NotificationClient&) = delete;

    void setCategories(std::vector<NotificationCategory> categories);
    bool hasCategories() const;
    // Called on the main queue for every action on a notification this client posted. Only
    // signals from the server that answered the Notify call count (a forged one is ignored).
    void setResponseHandler(std::function<void(const Response&)> handler);
    // A notification this client posted was closed (dismissed, expired or withdrawn).
    void setClosedHandler(std::function<void(const Response&)> handler);
    // The bus went away (the session ended).
    void setDisconnectHandler(std::function<void()> handler);

    // Whether a notification server answers GetCapabilities, waiting at most `bound` for the
    // answer; false without a bus or a server, or when the time is up. A server's answer is kept;
    // without one, every call asks again (a server may have started since).
    bool available(std::chrono::milliseconds bound) const;

    // Asks the server for its capabilities before the first notification (again after a question
    // no server answered), then posts.
    // Returns at once; the post counts as pending until the server answered or failed. `done`,
    // when given, hears on the client's own thread whether the server took it.
    void post(Content content, std::function<void(bool posted)> done = {});
    // Closes the notifications this client posted under that identifier.
    void withdraw(const std::string& identifier);
    // Posts not answered yet.
    std::size_t pending() const;
    // Notices of a kind answered after Pelorin has quit that went out through Notify to a server
    // offering actions (one that cannot start Pelorin for them): their actions reach only this
    // process. Counted from the server's answer until the notice is closed, one of its actions
    // is chosen, it is forgotten (rememberedLimit) or the bus goes.
    std::size_t awaitingAnswers() const;
    // Blocks until every post was answered or failed, at most `bound`; true when none is left.
    bool waitForPending(std::chrono::milliseconds bound) const;

    struct State;

private:
    explicit NotificationClient(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

} // namespace pelorin::desktop
