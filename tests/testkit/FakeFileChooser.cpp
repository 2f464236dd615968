/*
 * Plays the portal's file chooser on the session bus and lets a test steer it. Calls arrive in
 * called() on the service's thread, which records them, exports a Request object for each and
 * replies with its path. The test's thread waits on the same mutex and condition variable for a
 * call or a Close, and sends the Response signal itself through answer() or fail(). Calls are
 * numbered from 1, and call n sits at index n - 1 in both asked_ and closed_.
 */
#include "testkit/FakeFileChooser.h"

#include <cstdlib>
#include <thread>

namespace pelorin::testkit {

using namespace std::chrono_literals;

bool machinePortalOnBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return false;
    GDBusConnection* bus =
        g_dbus_connection_new_for_address_sync(address,
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    if (!bus) return false;
    bool found = false;
    // The portal counts as present if it's running or if the bus could start it on demand, hence
    // the two lists. A query that fails is skipped, so with no reply at all the result is false.
    for (const char* method : {"ListNames", "ListActivatableNames"}) {
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
        if (!reply) continue;
        GVariantIter* names = nullptr;
        const gchar* name = nullptr;
        g_variant_get(reply, "(as)", &names);
        // "&s" lends a pointer into the reply, so the name is compared before the reply is
        // released.
        while (!found && g_variant_iter_next(names, "&s", &name))
            found = g_strcmp0(name, "org.freedesktop.portal.Desktop") == 0;
        g_variant_iter_free(names);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return found;
}

FakeFileChooser::FakeFileChooser()
    : service_({.busName = "org.freedesktop.portal.Desktop",
                .objectPath = "/org/freedesktop/portal/desktop",
                .introspection = R"(<node><interface name="org.freedesktop.portal.FileChooser">
  <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  <property name="version" type="u" access="read"/>
</interface></node>)",
                .onCall = [this](const std::string& method, GVariant* parameters,
                                 GDBusMethodInvocation* invocation) { called(method, parameters, invocation); },
                .onStop =
                    [this] {
                        // The service calls this after its loop has ended and before it closes the
                        // connection. If any id is listed, called() has already set connection_.
                        std::lock_guard lock(mutex_);
                        for (const unsigned object : requestObjects_)
                            g_dbus_connection_unregister_object(connection_, object);
                        requestObjects_.clear();
                    },
                .onGetProperty = [](const std::string& property) -> GVariant* {
                    return property == "version" ? g_variant_new_uint32(3) : nullptr;
                }}) {}

FakeFileChooser::~FakeFileChooser() {
    // This gives up only the reference taken in called(). service_ is destroyed after this body,
    // and its thread holds its own reference until onStop has used connection_.
    if (connection_) g_object_unref(connection_);
    if (requestNode_) g_dbus_node_info_unref(requestNode_);
}

bool FakeFileChooser::awaitClosed(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    // A call that hasn't come yet counts as not closed, so a test may start waiting before the
    // call is made. For n = 2 the wait ends once two calls are recorded and closed_[1] is true.
    return changed_.wait_for(lock, limit, [&] { return closed_.size() >= n && closed_[n - 1]; });
}

bool FakeFileChooser::closed(std::size_t n) const {
    std::lock_guard lock(mutex_);
    return closed_.size() >= n && closed_[n - 1];
}

// The call's Request object, as the portal makes one: Close ends it (and is counted); it answers
// nothing after that.
void FakeFileChooser::serveRequest(GDBusConnection* connection, std::size_t n, const std::string& path) {
    static const GDBusInterfaceVTable vtable = {[](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                                   const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                                                   gpointer data) {
                                                    auto* close = static_cast<Request*>(data);
                                                    if (g_strcmp0(method, "Close") == 0) {
                                                        // This runs from the service's loop, on the thread
                                                        // that also runs called(). The two therefore never
                                                        // overlap, and the lock is there for the test's
                                                        // threads.
                                                        std::lock_guard lock(close->self->mutex_);
                                                        close->self->closed_[close->n - 1] = true;
                                                        close->self->changed_.notify_all();
                                                    }
                                                    g_dbus_method_invocation_return_value(invocation, nullptr);
                                                },
                                                nullptr,
                                                nullptr,
                                                {}};
    // Parsed on the first call and shared by the later ones. The caller holds mutex_ throughout
    // this method.
    if (!requestNode_)
        requestNode_ = g_dbus_node_info_new_for_xml(
            R"(<node><interface name="org.freedesktop.portal.Request"><method name="Close"/></interface></node>)",
            nullptr);
    // GLib keeps the address of this element as the object's data. A deque leaves its elements in
    // place when it grows at the end, where a vector could move them and leave earlier objects
    // with dangling pointers.
    requests_.push_back({this, n});
    const guint object = g_dbus_connection_register_object(connection, path.c_str(), requestNode_->interfaces[0],
                                                           &vtable, &requests_.back(), nullptr, nullptr);
    // Registration returns 0 on failure, for example when a caller reuses a handle_token and the
    // path is already exported. Such an id must not reach the unregistering in onStop.
    if (object) requestObjects_.push_back(object);
}

std::size_t FakeFileChooser::calls() const {
    std::lock_guard lock(mutex_);
    return asked_.size();
}

std::optional<FakeFileChooser::Asked> FakeFileChooser::awaitCall(std::size_t n, std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return asked_.size() >= n; })) return std::nullopt;
    // Returns a copy, so the caller can read it without the lock while further calls are added.
    return asked_[n - 1];
}

bool FakeFileChooser::answer(std::size_t n, const std::vector<std::filesystem::path>& chosen, bool unheard) {
    // Besides finding the call, this wait is what makes connection_ usable below: called() sets it
    // under the mutex before it records the call, and doesn't change it again.
    const auto asked = awaitCall(n);
    if (!asked || (!unheard && !awaitListener(*asked))) return false;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    std::vector<std::string> uris;
    for (const auto& path : chosen) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        uris.emplace_back(uri ? uri : "");
        g_free(uri);
    }
    // The pointers are collected only when uris is complete, because growing that vector can move
    // its strings. The closing null is needed since the length is passed as -1.
    std::vector<const gchar*> list;
    for (const auto& uri : uris) list.push_back(uri.c_str());
    list.push_back(nullptr);
    if (!chosen.empty()) g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(list.data(), -1));
    return g_dbus_connection_emit_signal(connection_, asked->sender.c_str(), asked->request.c_str(),
                                         "org.freedesktop.portal.Request", "Response",
                                         g_variant_new("(ua{sv})", chosen.empty() ? 1u : 0u, &results), nullptr) &&
           g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

bool FakeFileChooser::fail(std::size_t n) {
    const auto asked = awaitCall(n);
    // Unlike answer(), this always waits for the listener, so it returns false if the caller never
    // subscribes.
    if (!asked || !awaitListener(*asked)) return false;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    return g_dbus_connection_emit_signal(connection_, asked->sender.c_str(), asked->request.c_str(),
                                         "org.freedesktop.portal.Request", "Response",
                                         g_variant_new("(ua{sv})", 2u, &results), nullptr) &&
           g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void FakeFileChooser::called(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    Asked a;
    a.method = method;
    GVariant* options = nullptr;
    const gchar *parent = nullptr, *title = nullptr;
    // parent and title are borrowed from parameters and are copied below. options is a new
    // reference, released once the last lookup is done.
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
    a.parentWindow = parent;
    a.title = title;
    const gchar* text = nullptr;
    // A lookup fails when the key is missing or has another type, and the field then keeps its
    // default. The text is borrowed from options, so each hit is copied at once.
    if (g_variant_lookup(options, "accept_label", "&s", &text)) a.acceptLabel = text;
    if (g_variant_lookup(options, "current_name", "&s", &text)) a.currentName = text;
    // The folder travels as a byte string, since a path need not be valid UTF-8; a plain string
    // under this key would not match.
    if (g_variant_lookup(options, "current_folder", "^&ay", &text)) a.currentFolder = text;
    gboolean flag = FALSE;
    if (g_variant_lookup(options, "directory", "b", &flag)) a.directory = flag;
    if (g_variant_lookup(options, "multiple", "b", &flag)) a.multiple = flag;
    if (g_variant_lookup(options, "modal", "b", &flag)) a.modal = flag;
    if (GVariant* filters = g_variant_lookup_value(options, "filters", G_VARIANT_TYPE("a(sa(us))"))) {
        for (gsize i = 0; i < g_variant_n_children(filters); ++i) {
            const gchar* name = nullptr;
            g_variant_get_child(filters, i, "(&s@a(us))", &name, nullptr);
            a.filters.emplace_back(name);
        }
        g_variant_unref(filters);
    }
    std::string token = "t";
    if (g_variant_lookup(options, "handle_token", "&s", &text)) token = text;
    g_variant_unref(options);
    a.sender = g_dbus_method_invocation_get_sender(invocation);
    // The request path is built from the caller's unique name, without its colon and with dots
    // turned into underscores. Sender ":1.42" with token "abc" gives .../request/1_42/abc, and
    // without a token .../request/1_42/t. A caller that follows the same rule can subscribe before
    // it makes the call.
    std::string caller = a.sender.substr(1);
    for (char& c : caller)
        if (c == '.') c = '_';
    a.request = "/org/freedesktop/portal/desktop/request/" + caller + "/" + token;
    // Held to the end, so a waiting test sees the call only when its record, closed flag and
    // Request object are all in place.
    std::lock_guard lock(mutex_);
    GDBusConnection* connection = g_dbus_method_invocation_get_connection(invocation);
    if (!connection_) connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
    asked_.push_back(a);
    closed_.push_back(false);
    // The object is exported before the reply carries its path, so a Close sent right after the
    // reply finds it. The size just after the push is this call's number.
    serveRequest(connection, asked_.size(), a.request);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", a.request.c_str()));
    changed_.notify_all();
}

// Whether the caller added a match rule for the request's path, by the bus's own account.
bool FakeFileChooser::awaitListener(const Asked& asked) {
    // A caller that isn't subscribed yet would miss the Response, so the bus is asked for its
    // match rules every 20 ms for about a minute. A failed query counts as not listening and is
    // tried again.
    const auto until = std::chrono::steady_clock::now() + 1min;
    while (std::chrono::steady_clock::now() < until) {
        GVariant* rules = g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus.Debug.Stats", "GetAllMatchRules", nullptr,
                                                      G_VARIANT_TYPE("(a{sas})"), G_DBUS_CALL_FLAGS_NONE, 10000,
                                                      nullptr, nullptr);
        bool listening = false;
        if (rules) {
            GVariant* all = g_variant_get_child_value(rules, 0);
            // The reply maps each connection's unique name to its rules; this is null while the
            // caller has no entry.
            GVariant* mine = g_variant_lookup_value(all, asked.sender.c_str(), G_VARIANT_TYPE("as"));
            for (gsize i = 0; mine && i < g_variant_n_children(mine) && !listening; ++i) {
                const gchar* rule = nullptr;
                g_variant_get_child(mine, i, "&s", &rule);
                // The quotes make the whole path match: a rule for '.../1_42/t1' doesn't count as
                // listening on .../1_42/t.
                listening = std::string(rule).find("'" + asked.request + "'") != std::string::npos;
            }
            if (mine) g_variant_unref(mine);
            g_variant_unref(all);
            g_variant_unref(rules);
        }
        if (listening) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

} // namespace pelorin::testkit
