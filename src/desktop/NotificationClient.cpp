/*
 * Posts desktop notifications over D-Bus and brings the user's answers back to the application. A
 * post is counted as pending, handed to a GLib thread that owns the bus connection, and goes from
 * deliver either to org.gtk.Notifications or, once the server's capabilities are known, to
 * org.freedesktop.Notifications; it leaves the count when a reply or a failure is heard. Signals
 * come back the other way: they are matched against the remembered notices, and the handler is
 * passed to dispatch. Bus state belongs to the GLib thread, while the handlers, the categories,
 * the pending count and the awaited ids are shared under one mutex.
 */
#include "desktop/NotificationClient.h"

#include "desktop/GLibHandles.h"
#include "platform/Dispatch.h"
#include "platform/NotificationIds.h"
#include "platform/ProcessInfo.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace pelorin::desktop {

namespace {

constexpr const char* serviceName = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interfaceName = "org.freedesktop.Notifications";
constexpr const char* gtkServiceName = "org.gtk.Notifications";
constexpr const char* gtkObjectPath = "/org/gtk/Notifications";

using glib::Error;
using glib::Text;
using glib::Variant;

// D-Bus strings must be UTF-8: a byte that is not becomes U+FFFD instead of failing the call.
std::string validUtf8(const std::string& text) {
    return Text(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()))).get();
}

} // namespace

// Held by shared_ptr, as weak_from_this needs: a dispatched answer can then find out whether the
// client still exists. Work queued with onLoop carries a plain pointer instead, since the
// destructor joins the GLib thread before the members go.
struct NotificationClient::State : std::enable_shared_from_this<NotificationClient::State> {
    Options options;

    // Guards the pending count, the categories and their flag, the three handlers and `awaiting`.
    // It is not recursive, so handlers are copied out and run without it, and a method that locks
    // must not be called while it is held.
    mutable std::mutex mutex;
    mutable std::condition_variable settledSignal;
    std::size_t pending = 0;
    bool categoriesSet = false;
    std::vector<NotificationCategory> categories;
    std::function<void(const Response&)> handler;
    std::function<void(const Response&)> closedHandler;
    std::function<void()> disconnectHandler;

    // The bus side; touched only on the GLib thread.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    GDBusConnection* connection = nullptr;
    guint actionSubscription = 0;
    guint closedSubscription = 0;
    // Goes from unknown to asking when GetCapabilities is sent, then to known on an answer or back
    // to unknown on a failure.
    enum class Capabilities { unknown, asking, known } capabilitiesState = Capabilities::unknown;
    std::vector<std::string> capabilities;
    struct Waiting {
        Content content;
        std::function<void(bool)> done;
    };
    std::vector<Waiting> waiting; // posts waiting for the capabilities
    // available() callers waiting for the question in hand: whether a server answered.
    std::vector<std::function<void(bool)>> askers;
    // A posted notification and the unique bus name of the server that took it: only that
    // connection's signals speak for it.
    struct Posted {
        Content content;
        std::string server;
    };
    std::map<std::uint32_t, Posted> posted;
    // Ids in the order they were first remembered, oldest in front; remember and closed keep it in
    // step with the keys of `posted`.
    std::deque<std::uint32_t> postedOrder;
    // Of those, the ones whose answers only this process hears (awaitingAnswers); under `mutex`.
    std::set<std::uint32_t> awaiting;
    // Identifiers of the notices org.gtk.Notifications took, for withdraw.
    std::vector<std::string> postedToShell;

    explicit State(Options o) : options(std::move(o)) {}
    ~State();

    void start();
    void onLoop(std::function<void()> work);
    void dispatch(std::function<void()> work) const;
    void settle();
    bool connect();
    void deliver(Content content, std::function<void(bool)> done);
    void askCapabilities();
    void notify(const Content& content, std::function<void(bool)> done);
    std::optional<NotificationCategory> relaunching(const std::string& categoryID) const;
    void notifyShell(const Content& content, const NotificationCategory& category, std::function<void(bool)> done);
    bool has(std::string_view capability) const;
    void remember(std::uint32_t id, Content content, std::string server, bool awaitsAnswer);
    void forget(std::uint32_t id);
    void actionInvoked(const std::string& sender, std::uint32_t id, const std::string& key);
    void closed(const std::string& sender, std::uint32_t id);
    // Sends a method call and hands the reply (nothing on an error or a time-out) to `answer`.
    void call(const char* method, GVariant* parameters, std::function<void(GDBusMessage*)> answer);
};

// Takes the response, closed and disconnect handlers off the GLib thread, to options.dispatch when
// one is given and else to the main thread. The `done` callbacks of queued posts do not pass
// through here: they run on the GLib thread and hold it up while they last.
void NotificationClient::State::dispatch(std::function<void()> work) const {
    if (options.dispatch) options.dispatch(std::move(work));
    else platform::asyncMain(std::move(work));
}

// Must run on the GLib thread: GIO delivers the reply to the thread-default context of the caller,
// so `answer` runs on that same thread and may touch the bus state without a lock.
void NotificationClient::State::call(const char* method, GVariant* parameters,
                                     std::function<void(GDBusMessage*)> answer) {
    GDBusMessage* message = g_dbus_message_new_method_call(serviceName, objectPath, interfaceName, method);
    // The message takes over the floating reference of `parameters`, so callers pass a fresh
    // g_variant_new and free nothing.
    if (parameters) g_dbus_message_set_body(message, parameters);
    g_dbus_connection_send_message_with_reply(
        connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<gint>(options.callTimeout.count()), nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(GDBusMessage*)>> answer(
                static_cast<std::function<void(GDBusMessage*)>*>(data));
            GError* raw = nullptr;
            GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result,
                                                                                   &raw);
            Error error(raw);
            // An error sent by the peer arrives as an ordinary reply of type ERROR and not through
            // `raw`. Both end as null, so `answer` has one failure to check.
            if (reply && g_dbus_message_get_message_type(reply) == G_DBUS_MESSAGE_TYPE_ERROR) {
                g_object_unref(reply);
                reply = nullptr;
            }
            (*answer)(reply);
            // The reply is only lent to `answer`, which must copy whatever it wants to keep.
            if (reply) g_object_unref(reply);
        },
        new std::function<void(GDBusMessage*)>(std::move(answer)));
    g_object_unref(message);
}

// ---------------------------------------------------------------- the GLib thread

void NotificationClient::State::start() {
    // A context of its own lets bus traffic go on whether or not the application runs a GLib main
    // loop. It is created before the thread, so onLoop can queue work before the loop has begun to
    // run.
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    thread = std::thread([this] {
        // Subscriptions and asynchronous calls deliver to the context that is the thread's default
        // when they are made. Without this push their callbacks would go to the global context,
        // which this thread does not run.
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

NotificationClient::State::~State() {
    if (!thread.joinable()) return;
    // The quit is queued as work for the loop: called directly, it could come before
    // g_main_loop_run and be lost, and the join would never return. The connection is dropped in
    // the same step because it belongs to that thread.
    onLoop([this] {
        if (connection) {
            g_dbus_connection_signal_unsubscribe(connection, actionSubscription);
            g_dbus_connection_signal_unsubscribe(connection, closedSubscription);
            g_object_unref(connection);
            connection = nullptr;
        }
        g_main_loop_quit(loop);
    });
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

// From another thread the work waits its turn in the loop. Called on the GLib thread itself, GLib
// runs it at once instead of queueing it, so a `done` callback that posts again enters deliver
// before its own caller has gone on.
void NotificationClient::State::onLoop(std::function<void()> work) {
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void NotificationClient::State::settle() {
    std::lock_guard lock(mutex);
    // The test keeps the unsigned count from wrapping below zero.
    if (pending > 0) --pending;
    settledSignal.notify_all();
}

// Connects on first use and keeps the connection for later posts. A failed attempt leaves
// `connection` null, so the next post or available() tries again.
bool NotificationClient::State::connect() {
    if (connection) return true;
    GError* raw = nullptr;
    connection = g_dbus_connection_new_for_address_sync(options.busAddress->c_str(),
                                                        static_cast<GDBusConnectionFlags>(
                                                            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                        nullptr, nullptr, &raw);
    Error error(raw);
    if (!connection) return false;
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    // The subscription names the well-known service, but `sender` arrives as the unique name of
    // its owner, which is also what Posted::server holds.
    actionSubscription = g_dbus_connection_signal_subscribe(
        connection, serviceName, interfaceName, "ActionInvoked", objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            // g_variant_get needs the exact type its format names, so a signal of another shape is
            // dropped first. The key is borrowed from `parameters` and must not be kept past this
            // callback.
            if (!sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
            guint32 id = 0;
            const gchar* key = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &key);
            static_cast<State*>(data)->actionInvoked(sender, id, key);
        },
        this, nullptr);
    closedSubscription = g_dbus_connection_signal_subscribe(
        connection, serviceName, interfaceName, "NotificationClosed", objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            if (!sender || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            static_cast<State*>(data)->closed(sender, id);
        },
        this, nullptr);
    g_signal_connect(connection, "closed", G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                         auto* self = static_cast<State*>(data);
                         std::function<void()> handler;
                         {
                             std::lock_guard lock(self->mutex);
                             handler = self->disconnectHandler;
                             // No answer can come any more.
                             self->awaiting.clear();
                         }
                         if (handler) self->dispatch(handler);
                     }),
                     this);
    return true;
}

// Chooses the way out for one post. Each branch either calls `done` and then settle, or passes
// that duty on; a path that left out settle would keep pending() above zero.
void NotificationClient::State::deliver(Content content, std::function<void(bool)> done) {
    if (!connect()) {
        if (done) done(false);
        settle();
        return;
    }
    if (auto category = relaunching(content.categoryID)) {
        notifyShell(content, *category, std::move(done));
        return;
    }
    // The first post asks and those that follow wait with it, so a burst of three posts sends one
    // GetCapabilities and then three Notify calls in the same order.
    switch (capabilitiesState) {
    case Capabilities::unknown:
        waiting.push_back({std::move(content), std::move(done)});
        askCapabilities();
        return;
    case Capabilities::asking: waiting.push_back({std::move(content), std::move(done)}); return;
    case Capabilities::known: notify(content, std::move(done)); return;
    }
}

// In place of a permission question: the server's capabilities, asked until a server answers.
// When the question fails (no server yet), the posts waiting for it are dropped and the next post
// or available() asks again: a server started later is found without a restart.
void NotificationClient::State::askCapabilities() {
    capabilitiesState = Capabilities::asking;
    call("GetCapabilities", nullptr, [this](GDBusMessage* reply) {
        // Both lists are emptied and the state is set before any callback runs. A callback that
        // posts again is delivered at once on this thread, and it must find fresh lists, not the
        // ones being walked here.
        auto posts = std::move(waiting);
        waiting.clear();
        auto asked = std::move(askers);
        askers.clear();
        GVariant* body = reply ? g_dbus_message_get_body(reply) : nullptr;
        // An empty list of capabilities still counts as an answer; a null reply or another type
        // sends the state back to unknown.
        const bool answered = body && g_variant_is_of_type(body, G_VARIANT_TYPE("(as)"));
        capabilitiesState = answered ? Capabilities::known : Capabilities::unknown;
        capabilities.clear();
        for (auto& asker : asked) asker(answered);
        if (!answered) {
            for (auto& post : posts) {
                if (post.done) post.done(false);
                settle();
            }
            return;
        }
        GVariantIter* iter = nullptr;
        const gchar* capability = nullptr;
        g_variant_get(body, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &capability)) capabilities.emplace_back(capability);
        g_variant_iter_free(iter);
        for (auto& post : posts) notify(post.content, std::move(post.done));
    });
}

// Finds the category when its click and every one of its buttons carry an application action. The
// run category qualifies; one with a click action and a single button that lacks an application
// action gives nullopt, as does an unknown identifier. Returns a copy, because the lock ends with
// this call.
std::optional<NotificationCategory> NotificationClient::State::relaunching(const std::string& categoryID) const {
    std::lock_guard lock(mutex);
    for (const auto& category : categories) {
        if (category.identifier != categoryID || category.clickApplicationAction.empty()) continue;
        for (const auto& action : category.actions)
            if (action.applicationAction.empty()) return std::nullopt;
        return category;
    }
    return std::nullopt;
}

// org.gtk.Notifications.AddNotification when the desktop serves it; otherwise (no owner, or the
// shell refused the application) the notice goes out as any other.
void NotificationClient::State::notifyShell(const Content& content, const NotificationCategory& category,
                                            std::function<void(bool)> done) {
    // Asks the bus whether the name has an owner, which does not start the service. The GLib
    // thread waits here for up to callTimeout; a failure leaves `served` FALSE and takes the plain
    // way.
    GVariant* owned = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", gtkServiceName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<gint>(options.callTimeout.count()), nullptr, nullptr);
    gboolean served = FALSE;
    if (owned) {
        g_variant_get(owned, "(b)", &served);
        g_variant_unref(owned);
    }
    // The ordinary way, like the end of deliver but without its test for relaunching, which would
    // lead straight back here. It holds a copy of the content because it may run after this call
    // has returned, when the shell's reply turns out to be a refusal.
    auto plain = [this, content](std::function<void(bool)> done) {
        Content fallback = content;
        switch (capabilitiesState) {
        case Capabilities::unknown:
            waiting.push_back({std::move(fallback), std::move(done)});
            askCapabilities();
            return;
        case Capabilities::asking: waiting.push_back({std::move(fallback), std::move(done)}); return;
        case Capabilities::known: notify(fallback, std::move(done)); return;
        }
    };
    if (!served) {
        plain(std::move(done));
        return;
    }
    const auto target = content.userInfo.find(category.applicationTargetKey);
    // A missing key gives an empty target, not an absent one, so the action still receives a
    // string parameter.
    const std::string targetValue = target == content.userInfo.end() ? "" : validUtf8(target->second);
    GVariantBuilder notice;
    g_variant_builder_init(&notice, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&notice, "{sv}", "title", g_variant_new_string(validUtf8(content.title).c_str()));
    g_variant_builder_add(&notice, "{sv}", "body", g_variant_new_string(validUtf8(content.body).c_str()));
    // This protocol names an action together with its group: an action called "show" is sent as
    // "app.show".
    g_variant_builder_add(&notice, "{sv}", "default-action",
                          g_variant_new_string(("app." + validUtf8(category.clickApplicationAction)).c_str()));
    g_variant_builder_add(&notice, "{sv}", "default-action-target", g_variant_new_string(targetValue.c_str()));
    GVariantBuilder buttons;
    g_variant_builder_init(&buttons, G_VARIANT_TYPE("aa{sv}"));
    for (const auto& action : category.actions) {
        GVariantBuilder button;
        g_variant_builder_init(&button, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&button, "{sv}", "label", g_variant_new_string(validUtf8(action.title).c_str()));
        g_variant_builder_add(&button, "{sv}", "action",
                              g_variant_new_string(("app." + validUtf8(action.applicationAction)).c_str()));
        g_variant_builder_add(&button, "{sv}", "target", g_variant_new_string(targetValue.c_str()));
        g_variant_builder_add(&buttons, "a{sv}", &button);
    }
    g_variant_builder_add(&notice, "{sv}", "buttons", g_variant_builder_end(&buttons));
    GDBusMessage* message = g_dbus_message_new_method_call(gtkServiceName, gtkObjectPath, gtkServiceName,
                                                           "AddNotification");
    g_dbus_message_set_body(message, g_variant_new("(ssa{sv})", validUtf8(options.applicationID).c_str(),
                                                   validUtf8(content.identifier).c_str(), &notice));
    struct Sent {
        State* state;
        Content content;
        std::function<void(bool)> done;
        std::function<void(std::function<void(bool)>)> plain;
    };
    g_dbus_connection_send_message_with_reply(
        connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<gint>(options.callTimeout.count()), nullptr,
        nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
            GError* raw = nullptr;
            GDBusMessage* reply = g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result,
                                                                                   &raw);
            Error error(raw);
            const bool taken = reply && g_dbus_message_get_message_type(reply) != G_DBUS_MESSAGE_TYPE_ERROR;
            if (reply) g_object_unref(reply);
            // A refusal hands `done` on uncalled and the post unsettled. The plain way will do
            // both, so doing either here would count the post twice.
            if (!taken) {
                sent->plain(std::move(sent->done));
                return;
            }
            // No Posted entry is made: the shell's answer goes to the application action and does
            // not come back through actionInvoked.
            sent->state->postedToShell.push_back(sent->content.identifier);
            if (sent->done) sent->done(true);
            sent->state->settle();
        },
        new Sent{this, content, std::move(done), plain});
    g_object_unref(message);
}

bool NotificationClient::State::has(std::string_view capability) const {
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

void NotificationClient::State::notify(const Content& content, std::function<void(bool)> done) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // Actions are a flat list of pairs, key then label. For the update category it holds the
    // default key and an empty label, the download key and "Download", the skip key and "Skip This
    // Version". Without the capability the list stays empty.
    if (has("actions")) {
        // "default" is a click on the notification itself; servers show no button for it.
        g_variant_builder_add(&actions, "s", std::string(platform::NotificationIds::defaultAction).c_str());
        g_variant_builder_add(&actions, "s", "");
        std::vector<NotificationAction> offered;
        {
            std::lock_guard lock(mutex);
            for (const auto& category : categories)
                if (category.identifier == content.categoryID) offered = category.actions;
        }
        for (const auto& action : offered) {
            g_variant_builder_add(&actions, "s", validUtf8(action.identifier).c_str());
            g_variant_builder_add(&actions, "s", validUtf8(action.title).c_str());
        }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(validUtf8(options.desktopEntry).c_str()));
    if (content.silent) g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));

    std::string body = validUtf8(content.body);
    // A server with body-markup reads the body as markup, so plain text is escaped for it. One
    // without would show the escapes as they are, so there the body goes out unescaped.
    if (has("body-markup")) body = Text(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()))).get();

    // The 0 replaces no earlier notice and the -1 leaves the expiry to the server. g_variant_new
    // also ends both builders.
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", validUtf8(options.appName).c_str(), 0u,
                                         validUtf8(options.appIcon).c_str(), validUtf8(content.title).c_str(),
                                         body.c_str(), &actions, &hints, -1);
    call("Notify", parameters, [this, content, done = std::move(done)](GDBusMessage* reply) {
        GVariant* answer = reply ? g_dbus_message_get_body(reply) : nullptr;
        const bool taken = answer && g_variant_is_of_type(answer, G_VARIANT_TYPE("(u)"));
        if (taken) {
            guint32 id = 0;
            g_variant_get(answer, "(u)", &id);
            const char* sender = g_dbus_message_get_sender(reply);
            // A kind meant to be answered after Pelorin quit, whose actions went to a server that
            // sends them only to this connection.
            const bool awaitsAnswer = has("actions") && relaunching(content.categoryID).has_value();
            remember(id, content, sender ? sender : "", awaitsAnswer);
        }
        // Heard before the post stops counting as pending, so a wait for it sees the answer.
        if (done) done(taken);
        settle();
    });
}

void NotificationClient::State::remember(std::uint32_t id, Content content, std::string server, bool awaitsAnswer) {
    // `second` is true only for a new id. When a server gives out an old id again, the entry is
    // replaced but not listed twice; a second listing would let the older one evict it too early.
    if (posted.insert_or_assign(id, Posted{std::move(content), std::move(server)}).second) postedOrder.push_back(id);
    {
        std::lock_guard lock(mutex);
        if (awaitsAnswer) awaiting.insert(id);
        else awaiting.erase(id);
    }
    // Drops the oldest first, with its awaiting mark. Were the limit 3, remembering 1, 2, 3 and 4
    // would leave 2, 3 and 4, and a later click on 1 would be ignored.
    while (postedOrder.size() > rememberedLimit) {
        posted.erase(postedOrder.front());
        {
            std::lock_guard lock(mutex);
            awaiting.erase(postedOrder.front());
        }
        postedOrder.pop_front();
    }
}

// Clears only the awaiting mark and leaves the entry in `posted`. That is why it may run on the
// handler's thread: the mark is under the mutex, while `posted` belongs to the GLib thread.
void NotificationClient::State::forget(std::uint32_t id) {
    std::lock_guard lock(mutex);
    awaiting.erase(id);
}

void NotificationClient::State::actionInvoked(const std::string& sender, std::uint32_t id, const std::string& key) {
    const auto it = posted.find(id);
    // Another sender's notification, one long forgotten, or a signal the server did not send.
    if (it == posted.end() || it->second.server.empty() || it->second.server != sender) return;
    const Content& c = it->second.content;
    Response response{c.identifier, c.categoryID, key, c.userInfo};
    std::function<void(const Response&)> handler;
    {
        std::lock_guard lock(mutex);
        handler = this->handler;
        // With no handler the answer is dropped, not kept for one set later, so the notice stops
        // counting as awaited.
        if (!handler) awaiting.erase(id);
    }
    // Answered: what it leads to (a window) holds the process once the handler has run. Until
    // then the notice still does, so that a look for idleness in between (a loaded machine) does
    // not end the process under the answer.
    if (handler)
        dispatch([state = weak_from_this(), handler, response, id] {
            handler(response);
            // The weak pointer keeps a queued answer from holding the client alive; when the
            // client has gone there is no mark left to clear.
            if (const auto self = state.lock()) self->forget(id);
        });
}

void NotificationClient::State::closed(const std::string& sender, std::uint32_t id) {
    const auto it = posted.find(id);
    if (it == posted.end() || it->second.server.empty() || it->second.server != sender) return;
    // A copy, since the erase below destroys the original. With the entry gone, a repeated signal
    // for this id finds nothing.
    const Content c = it->second.content;
    posted.erase(it);
    postedOrder.erase(std::remove(postedOrder.begin(), postedOrder.end(), id), postedOrder.end());
    forget(id);
    std::function<void(const Response&)> handler;
    {
        std::lock_guard lock(mutex);
        handler = closedHandler;
    }
    Response response{c.identifier, c.categoryID, {}, c.userInfo};
    if (handler) dispatch([handler, response] { handler(response); });
}

// ---------------------------------------------------------------- the interface

std::optional<std::string> NotificationClient::sessionBusAddress() {
    // Without a bus the result is nullopt, and a client made with that starts no thread and
    // reports its posts as failed.
    if (!platform::process::sessionBusAvailable()) return std::nullopt;
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return std::string(address);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR"); // where sessionBusAvailable found the socket
    if (!runtime) return std::nullopt;
    const std::string socket = std::string(runtime) + "/bus";
    // Escaping keeps an unusual path from being read as address syntax: a runtime directory of
    // "/tmp/my run" gives "unix:path=/tmp/my%20run/bus".
    return "unix:path=" + std::string(Text(g_dbus_address_escape_value(socket.c_str())).get());
}

std::shared_ptr<NotificationClient> NotificationClient::make(Options options) {
    auto state = std::make_shared<State>(std::move(options));
    // The loop exists only with a bus address, which is why available, post and withdraw test for
    // the address before they call onLoop.
    if (state->options.busAddress) state->start();
    return std::shared_ptr<NotificationClient>(new NotificationClient(std::move(state)));
}

std::shared_ptr<NotificationClient> NotificationClient::shared() {
    static const std::shared_ptr<NotificationClient> client = make({.busAddress = sessionBusAddress()});
    return client;
}

NotificationClient::~NotificationClient() = default;

void NotificationClient::setCategories(std::vector<NotificationCategory> categories) {
    std::lock_guard lock(state_->mutex);
    state_->categories = std::move(categories);
    // Set even for an empty table, so hasCategories tells whether a table was given, not whether
    // it holds anything.
    state_->categoriesSet = true;
}

bool NotificationClient::hasCategories() const {
    std::lock_guard lock(state_->mutex);
    return state_->categoriesSet;
}

// The handler is read afresh for each signal, so a new one also serves notices posted before it
// was set.
void NotificationClient::setResponseHandler(std::function<void(const Response&)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void NotificationClient::setClosedHandler(std::function<void(const Response&)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->closedHandler = std::move(handler);
}

void NotificationClient::setDisconnectHandler(std::function<void()> handler) {
    std::lock_guard lock(state_->mutex);
    state_->disconnectHandler = std::move(handler);
}

// Waits up to `bound` for the server's answer and returns false when the time runs out. It must
// not be called on the GLib thread, as from a `done` callback, while the question is open: the
// reply needs the very thread that would be blocked.
bool NotificationClient::available(std::chrono::milliseconds bound) const {
    if (!state_->options.busAddress) return false;
    // Shared with the queued work, which may still answer after this method has timed out and
    // returned.
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> heard = answer->get_future();
    State* state = state_.get();
    state_->onLoop([state, answer] {
        auto tell = [answer](bool served) { answer->set_value(served); };
        switch (state->capabilitiesState) {
        case State::Capabilities::known: tell(true); return;
        case State::Capabilities::asking: state->askers.push_back(tell); return;
        case State::Capabilities::unknown:
            if (!state->connect()) return tell(false);
            state->askers.push_back(tell);
            state->askCapabilities();
            return;
        }
    });
    return heard.wait_for(bound) == std::future_status::ready && heard.get();
}

void NotificationClient::post(Content content, std::function<void(bool posted)> done) {
    // Without a bus address `done` is called on the caller's thread before post returns, and the
    // post is never pending.
    if (!state_->options.busAddress) {
        if (done) done(false);
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        // Counted before the work is queued; otherwise a waitForPending straight after post could
        // see zero and return too early.
        ++state_->pending;
    }
    State* state = state_.get();
    state_->onLoop([state, content = std::move(content), done = std::move(done)]() mutable {
        state->deliver(std::move(content), std::move(done));
    });
}

void NotificationClient::withdraw(const std::string& identifier) {
    if (!state_->options.busAddress) return;
    State* state = state_.get();
    state_->onLoop([state, identifier] {
        if (!state->connection) return;
        // Finds notices whose reply has been heard. Both records are searched, since two notices
        // with one identifier may have gone out by different ways.
        const auto shell = std::find(state->postedToShell.begin(), state->postedToShell.end(), identifier);
        if (shell != state->postedToShell.end()) {
            state->postedToShell.erase(shell);
            GDBusMessage* message = g_dbus_message_new_method_call(gtkServiceName, gtkObjectPath, gtkServiceName,
                                                                   "RemoveNotification");
            g_dbus_message_set_body(message, g_variant_new("(ss)", validUtf8(state->options.applicationID).c_str(),
                                                           validUtf8(identifier).c_str()));
            g_dbus_connection_send_message(state->connection, message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr,
                                           nullptr);
            g_object_unref(message);
        }
        // The entries stay until the server's NotificationClosed reaches closed(), which also
        // tells the closed handler. `call` returns before its reply is handled, so the map does
        // not change under this loop.
        for (const auto& [id, posted] : state->posted)
            if (posted.content.identifier == identifier)
                state->call("CloseNotification", g_variant_new("(u)", id), [](GDBusMessage*) {});
    });
}

std::size_t NotificationClient::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending;
}

// Counts notices sent through Notify although their category could have gone to
// org.gtk.Notifications; those the shell took are not among them.
std::size_t NotificationClient::awaitingAnswers() const {
    std::lock_guard lock(state_->mutex);
    return state_->awaiting.size();
}

// Returns true at once when nothing is pending. A `done` callback of a queued post must not wait
// here: its own post is settled only after it returns, on the thread it would block.
bool NotificationClient::waitForPending(std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mutex);
    return state_->settledSignal.wait_for(lock, bound, [&] { return state_->pending == 0; });
}

} // namespace pelorin::desktop
