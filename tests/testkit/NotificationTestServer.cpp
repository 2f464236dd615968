/*
 * Stands in for the desktop's notification service on the session bus and records what clients ask
 * of it. A private connection is served by a GLib main loop on a thread of its own: method calls
 * arrive there in State::call, which notes them under the mutex and replies, delays the reply or
 * holds it. The test's thread reads copies of the records, waits on the condition variable, and
 * emits signals directly. Work that must run on the loop's thread, such as answering held calls
 * and shutting down, is queued through State::onLoop.
 */
#include "testkit/NotificationTestServer.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

namespace pelorin::testkit {

namespace {

// GDBus checks incoming calls against this description and refuses an unknown method or a wrong
// argument signature itself, so State::call sees only the four methods listed.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/><arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interfaceName = "org.freedesktop.Notifications";

} // namespace

// Shared by the test's thread and the loop's thread. The mutex guards the records, held, nextID,
// owned and settled; options is set before the thread starts and only read afterwards, so it needs
// no lock.
struct NotificationTestServer::State {
    Options options;
    mutable std::mutex mutex;
    // Notified when a Notify is recorded and when the name is acquired or lost; a GetCapabilities
    // or CloseNotification call wakes nobody.
    mutable std::condition_variable changed;
    std::vector<Call> calls;
    std::map<std::uint32_t, std::string> posters; // id → the connection that posted it
    std::vector<std::uint32_t> closes;
    int capabilityQuestions = 0;
    // Notify calls still without a reply, with the id each will get. Every entry owns a reference
    // that call() added and answerHeld() drops.
    std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> held;
    // Starts at 1 because clients pass 0 as the id to replace when they replace nothing. A Notify
    // that does name an id to replace still gets a fresh one here.
    std::uint32_t nextID = 1;
    bool owned = false;
    bool settled = false; // the name was acquired or lost

    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    GDBusConnection* connection = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint registration = 0;
    guint ownership = 0;

    // Runs work on the thread that owns the context: at once when called from there, otherwise
    // queued for the loop. GLib's callback carries a single pointer, so the function is moved to
    // the heap and deleted by the destroy notifier after its one run.
    void onLoop(std::function<void()> work) {
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void call(const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        const std::string name = method;
        if (name == "GetCapabilities") {
            GVariantBuilder caps;
            g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
            for (const auto& c : options.capabilities) g_variant_builder_add(&caps, "s", c.c_str());
            {
                std::lock_guard lock(mutex);
                ++capabilityQuestions;
            }
            // Sinking gives this code a reference of its own, so the answer outlives the handler
            // when the reply is delayed; both ways out release it after replying.
            GVariant* answer = g_variant_ref_sink(g_variant_new("(as)", &caps));
            if (options.capabilitiesDelay.count() == 0) {
                g_dbus_method_invocation_return_value(invocation, answer);
                g_variant_unref(answer);
                return;
            }
            struct Later {
                GDBusMethodInvocation* invocation;
                GVariant* answer;
            };
            // A timer rather than a sleep keeps the loop free, so a Notify that arrives during the
            // delay is handled before the capabilities are answered.
            GSource* timer = g_timeout_source_new(static_cast<guint>(options.capabilitiesDelay.count()));
            g_source_set_callback(
                timer,
                [](gpointer data) -> gboolean {
                    auto* later = static_cast<Later*>(data);
                    g_dbus_method_invocation_return_value(later->invocation, later->answer);
                    g_variant_unref(later->answer);
                    delete later;
                    return G_SOURCE_REMOVE;
                },
                new Later{invocation, answer}, nullptr); // the answer takes the handler's reference
            // Attached to this server's context; g_timeout_add would use the global default one,
            // which this thread does not run.
            g_source_attach(timer, context);
            g_source_unref(timer);
        } else if (name == "Notify") {
            Call c;
            const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
            GVariantIter* actions = nullptr;
            GVariantIter* hints = nullptr;
            // The & strings are borrowed from parameters and copied below; the two containers come
            // back as new iterators that must be freed.
            g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &c.replacesID, &icon, &summary, &body, &actions,
                          &hints, &c.expireTimeout);
            c.appName = app;
            c.appIcon = icon;
            c.summary = summary;
            c.body = body;
            // Actions arrive as one flat list, key and label in turn, and are kept that way: one
            // action makes two elements.
            const gchar* action = nullptr;
            while (g_variant_iter_loop(actions, "&s", &action)) c.actions.emplace_back(action);
            g_variant_iter_free(actions);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // The loop frees value at each step, so its content is copied inside. Only strings and
            // booleans are kept; a hint of another type, such as the urgency byte, leaves no trace
            // in the record.
            while (g_variant_iter_loop(hints, "{&sv}", &key, &value))
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
                    c.hints[key] = g_variant_get_string(value, nullptr);
                else if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
                    c.hints[key] = g_variant_get_boolean(value) ? "true" : "false";
            g_variant_iter_free(hints);
            // Held until the end of the branch. A thread woken by notify_all needs this mutex to
            // go on, so by the time it sees the call, the reply has been handed to GDBus or the
            // invocation is in held.
            std::lock_guard lock(mutex);
            c.id = nextID++;
            // The sender is the client's unique name, which emit() looks up when signals go to the
            // poster only.
            if (const gchar* sender = g_dbus_method_invocation_get_sender(invocation)) posters[c.id] = sender;
            calls.push_back(c);
            changed.notify_all();
            if (options.replies == Replies::answer)
                g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", c.id));
            else held.emplace_back(static_cast<GDBusMethodInvocation*>(g_object_ref(invocation)), c.id);
        } else if (name == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard lock(mutex);
                closes.push_back(id);
            }
            // Called after the lock's block has ended, since emit() may take the same mutex, which
            // is not recursive. The signal goes out before the reply, so the closing client is
            // sent them in that order.
            emit(id, "NotificationClosed", g_variant_new("(uu)", id, 3u));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        } else {
            // What is left is GetServerInformation.
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(ssss)", options.name.c_str(), "Pelorin", "1", "1.2"));
        }
    }

    // A signal about notice `id`: to every listener, or only to its poster.
    void emit(std::uint32_t id, const char* signal, GVariant* parameters) {
        // Left empty, it becomes a null destination below, which broadcasts the signal.
        std::string destination;
        if (options.signalsToPosterOnly) {
            std::lock_guard lock(mutex);
            const auto it = posters.find(id);
            // A notice nobody posted has nobody to be told.
            if (it == posters.end()) {
                // The signal call would have consumed the floating parameters; with no signal
                // sent, sinking and dropping them frees them here.
                g_variant_unref(g_variant_ref_sink(parameters));
                return;
            }
            destination = it->second;
        }
        g_dbus_connection_emit_signal(connection, destination.empty() ? nullptr : destination.c_str(), objectPath,
                                      interfaceName, signal, parameters, nullptr);
    }

    // The list is swapped out under the lock and answered outside it, so no reply is sent with the
    // mutex held and no invocation is answered twice. A Notify that comes later starts a new list.
    void answerHeld(bool withError) {
        std::vector<std::pair<GDBusMethodInvocation*, std::uint32_t>> answered;
        {
            std::lock_guard lock(mutex);
            answered.swap(held);
        }
        for (auto& [invocation, id] : answered) {
            if (withError)
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "stopped");
            else g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
            // The reply used up the reference GDBus gave the handler; this drops the extra one
            // taken when the call was held.
            g_object_unref(invocation);
        }
    }
};

NotificationTestServer::NotificationTestServer(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // On this return and the next one no thread is started, which the destructor recognises by
    // joinable().
    if (!address || !*address) {
        ADD_FAILURE() << "no session bus: run this test under tests/testkit/test-session";
        return;
    }
    GError* error = nullptr;
    // A connection of its own, not the process's shared one from g_bus_get: the server gets a
    // unique name distinct from a client's in the same process, and can close the connection
    // without cutting that client off.
    state_->connection = g_dbus_connection_new_for_address_sync(address,
                                                                static_cast<GDBusConnectionFlags>(
                                                                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                                nullptr, nullptr, &error);
    if (!state_->connection) {
        ADD_FAILURE() << "cannot reach the session bus: " << error->message;
        g_error_free(error);
        return;
    }
    state_->context = g_main_context_new();
    state_->loop = g_main_loop_new(state_->context, FALSE);
    State* s = state_.get();
    state_->thread = std::thread([s] {
        // GDBus delivers method calls and name callbacks to the context that is the thread's
        // default at registration, so this must come before both registrations below.
        g_main_context_push_thread_default(s->context);
        s->node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable vtable = {[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                       const gchar* method, GVariant* parameters,
                                                       GDBusMethodInvocation* invocation, gpointer data) {
                                                        static_cast<State*>(data)->call(method, parameters, invocation);
                                                    },
                                                    nullptr,
                                                    nullptr,
                                                    {}};
        // The object is registered before the name is requested, so a client that sees the name
        // appear finds the object behind it.
        s->registration = g_dbus_connection_register_object(s->connection, objectPath, s->node->interfaces[0], &vtable,
                                                            s, nullptr, nullptr);
        // Without queueing, a name that is already taken leads straight to the lost callback,
        // which sets settled with owned false; the constructor then reports a failure without
        // sitting out its wait.
        s->ownership = g_bus_own_name_on_connection(
            s->connection, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* st = static_cast<State*>(data);
                std::lock_guard lock(st->mutex);
                st->owned = st->settled = true;
                st->changed.notify_all();
            },
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* st = static_cast<State*>(data);
                std::lock_guard lock(st->mutex);
                st->owned = false;
                st->settled = true;
                st->changed.notify_all();
            },
            s, nullptr);
        g_main_loop_run(s->loop);
        g_main_context_pop_thread_default(s->context);
    });
    // Whichever callback runs first sets settled under this mutex, and the wait checks the flag
    // before sleeping, so a name settled early is not missed.
    std::unique_lock lock(state_->mutex);
    // The bus answers at once; the bound only ends a wait for a hung bus.
    state_->changed.wait_for(lock, std::chrono::minutes(2), [&] { return state_->settled; });
    if (!state_->owned) ADD_FAILURE() << "could not own org.freedesktop.Notifications";
}

NotificationTestServer::~NotificationTestServer() {
    State* s = state_.get();
    // No thread means the constructor gave up early: at most the connection exists, and there is
    // no loop to stop.
    if (!s->thread.joinable()) {
        if (s->connection) g_object_unref(s->connection);
        return;
    }
    // Runs on the loop's thread, where calls are handled, so no call is half done while the server
    // is dismantled. Held callers get an error first, and the flush pushes those replies out
    // before the connection closes; quitting the loop comes last.
    s->onLoop([s] {
        s->answerHeld(true);
        g_bus_unown_name(s->ownership);
        g_dbus_connection_unregister_object(s->connection, s->registration);
        g_dbus_connection_flush_sync(s->connection, nullptr, nullptr);
        g_main_loop_quit(s->loop);
    });
    // After the join nothing runs on the loop's thread any more, so the rest is released here
    // without a lock.
    s->thread.join();
    g_dbus_connection_close_sync(s->connection, nullptr, nullptr);
    g_object_unref(s->connection);
    g_dbus_node_info_unref(s->node);
    g_main_loop_unref(s->loop);
    g_main_context_unref(s->context);
}

// Turns false again if the name is lost later, not only when it was never acquired.
bool NotificationTestServer::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->owned;
}

std::vector<NotificationTestServer::Call> NotificationTestServer::calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

int NotificationTestServer::capabilityQuestions() const {
    std::lock_guard lock(state_->mutex);
    return state_->capabilityQuestions;
}

// The count runs from the server's construction, not from this call: with two calls recorded, 3
// waits for one more and 2 returns true at once. False means the bound passed first.
bool NotificationTestServer::waitForCalls(std::size_t count, std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, bound, [&] { return state_->calls.size() >= count; });
}

// Queues the answers and returns without waiting for them to be sent. The mode stays hold, so a
// Notify handled after that needs another release.
void NotificationTestServer::release() {
    if (state_->options.replies != Replies::hold) return;
    State* s = state_.get();
    s->onLoop([s] { s->answerHeld(false); });
}

// Sent from the caller's thread. With signalsToPosterOnly an id nobody posted sends nothing;
// otherwise the id is not checked and the signal is broadcast.
void NotificationTestServer::emitActionInvoked(std::uint32_t id, const std::string& actionKey) {
    state_->emit(id, "ActionInvoked", g_variant_new("(us)", id, actionKey.c_str()));
}

void NotificationTestServer::emitNotificationClosed(std::uint32_t id, std::uint32_t reason) {
    state_->emit(id, "NotificationClosed", g_variant_new("(uu)", id, reason));
}

std::vector<std::uint32_t> NotificationTestServer::closeRequests() const {
    std::lock_guard lock(state_->mutex);
    return state_->closes;
}

// Sends the signal from a second connection, so it carries a sender other than the server's. The
// server must have connected, because its unique name is read below.
void NotificationTestServer::emitForgedActionInvoked(std::uint32_t id, const std::string& actionKey) {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address) return;
    GError* error = nullptr;
    GDBusConnection* forger = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!forger) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return;
    }
    // A signal addressed to a connection reaches it without a match rule, so the bus is asked for
    // everyone connected and each is addressed in turn.
    GVariant* names = g_dbus_connection_call_sync(forger, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    const std::string self = g_dbus_connection_get_unique_name(forger);
    const std::string server = g_dbus_connection_get_unique_name(state_->connection);
    if (names) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        while (g_variant_iter_loop(iter, "&s", &name)) {
            // Unique names begin with a colon, as in ":1.5". Well-known names are left out because
            // their owners are listed under a unique name too and would get the signal twice.
            if (name[0] != ':' || self == name || server == name) continue;
            g_dbus_connection_emit_signal(forger, name, objectPath, interfaceName, "ActionInvoked",
                                          g_variant_new("(us)", id, actionKey.c_str()), nullptr);
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    // The broadcast form too: the bus routes it to no one who matches on the server's name.
    g_dbus_connection_emit_signal(forger, nullptr, objectPath, interfaceName, "ActionInvoked",
                                  g_variant_new("(us)", id, actionKey.c_str()), nullptr);
    // The bus handles a connection's messages in order: once it answers a call sent after the
    // signals, it has queued them for their listeners.
    if (GVariant* id = g_dbus_connection_call_sync(forger, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", "GetId", nullptr, G_VARIANT_TYPE("(s)"),
                                                   G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr))
        g_variant_unref(id);
    else ADD_FAILURE() << "the bus did not answer after the forged signals";
    g_dbus_connection_close_sync(forger, nullptr, nullptr);
    g_object_unref(forger);
}

} // namespace pelorin::testkit
