/*
 * Serves one D-Bus object from a dedicated thread that has its own GLib context, main loop and bus
 * connection. The constructor starts the thread and blocks until it reports whether the name was
 * won. From then on the handlers in Options run inside that loop, until the destructor makes it
 * quit and joins the thread. State is what the two threads share: the service thread sets context
 * and loop before it reports, and the destructor reads them afterwards.
 */
#include "testkit/FakeBusService.h"

#include <cstdlib>
#include <future>
#include <thread>

namespace pelorin::testkit {

bool haveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address && *address;
}

struct FakeBusService::State {
    Options options;
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    bool ok = false;

    void run(std::promise<bool>& ready) {
        context = g_main_context_new();
        // GDBus delivers an object's calls in the context that was the thread default when the
        // object was registered, so this has to come before the registration below.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* connection =
            g_dbus_connection_new_for_address_sync(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, &error);
        if (!connection) {
            g_clear_error(&error);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            context = nullptr;
            // loop is still null here, which tells the destructor that there is nothing to quit
            // and only the thread to join.
            ready.set_value(false);
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(options.introspection.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation,
               gpointer self) { static_cast<State*>(self)->options.onCall(method, parameters, invocation); },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property, GError** error,
               gpointer self) -> GVariant* {
                auto& get = static_cast<State*>(self)->options.onGetProperty;
                GVariant* value = get ? get(property) : nullptr;
                // GDBus requires an error to be set whenever the getter returns null; the caller
                // receives it as the reply.
                if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
                return value;
            },
            nullptr,
            {}};
        const guint object = g_dbus_connection_register_object(connection, options.objectPath.c_str(),
                                                               node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The object is registered before the name is requested, so a client that sees the name
        // appear finds the object already there. A failed call leaves answer at 0, and a name held
        // by someone else gives 3; both make ok() false, though the loop still runs until
        // destruction.
        GVariant* reply =
            g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                        "org.freedesktop.DBus", "RequestName",
                                        g_variant_new("(su)", options.busName.c_str(), 4u /* do not queue */),
                                        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        guint32 answer = 0;
        if (reply) {
            g_variant_get(reply, "(u)", &answer);
            g_variant_unref(reply);
        }
        loop = g_main_loop_new(context, FALSE);
        ready.set_value(answer == 1 /* primary owner */);
        g_main_loop_run(loop);
        // The loop has ended, so no handler runs beside this. Replies that onStop sends are still
        // queued on the connection, and the flush below gets them out before the close.
        if (options.onStop) options.onStop();
        g_dbus_connection_unregister_object(connection, object);
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
};

FakeBusService::FakeBusService(Options options) : state_(std::make_unique<State>()) {
    state_->options = std::move(options);
    std::promise<bool> ready;
    auto owned = ready.get_future();
    State* s = state_.get();
    s->thread = std::thread([s, &ready] { s->run(ready); });
    s->ok = owned.get();
}

FakeBusService::~FakeBusService() {
    if (state_->loop) {
        // The quit is queued on the service's context instead of being called from here. If the
        // thread has reported but not yet entered g_main_loop_run, a direct quit would be lost and
        // the join would never return; a queued one waits until the loop runs.
        g_main_context_invoke(
            state_->context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            state_->loop);
    }
    state_->thread.join();
}

bool FakeBusService::ok() const { return state_->ok; }

} // namespace pelorin::testkit
