#include "desktop/NotificationClient.h"

#include "platform/Dispatch.h"

#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <sys/stat.h>

namespace pelorin::desktop {

namespace {

constexpr const char* serviceName = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interfaceName = "org.freedesktop.Notifications";

struct ErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct CharFree {
    void operator()(char* p) const { g_free(p); }
};
using Error = std::unique_ptr<GError, ErrorFree>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Text = std::unique_ptr<char, CharFree>;

// D-Bus strings must be UTF-8: a byte that is not becomes U+FFFD instead of failing the call.
std::string validUtf8(const std::string& text) {
    return Text(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()))).get();
}

} // namespace

struct NotificationClient::State {
    Options options;

    mutable std::mutex mutex;
    mutable std::condition_variable settledSignal;
    std::size_t pending = 0;
    bool categoriesSet = false;
    std::vector<NotificationCategory> categories;
    std::function<void(const Response&)> handler;

    // The bus side; touched only on the GLib thread.
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    GDBusConnection* connection = nullptr;
    guint actionSubscription = 0;
    guint closedSubscription = 0;
    enum class Capabilities { unknown, asking, known } capabilitiesState = Capabilities::unknown;
    std::vector<std::string> capabilities;
    std::vector<Content> waiting; // posts waiting for the capabilities
    std::map<std::uint32_t, Content> posted;
    std::deque<std::uint32_t> postedOrder;

    explicit State(Options o) : options(std::move(o)) {}
    ~State();

    void start();
    void onLoop(std::function<void()> work);
    void settle();
    bool connect();
    void deliver(Content content);
    void askCapabilities();
    void notify(const Content& content);
    bool has(std::string_view capability) const;
    void remember(std::uint32_t id, Content content);
    void actionInvoked(std::uint32_t id, const std::string& key);
};

// ---------------------------------------------------------------- the GLib thread

void NotificationClient::State::start() {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    thread = std::thread([this] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

NotificationClient::State::~State() {
    if (!thread.joinable()) return;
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
    if (pending > 0) --pending;
    settledSignal.notify_all();
}

bool NotificationClient::State::connect() {
    if (connection) return true;
    GError* raw = nullptr;
    connection = g_dbus_connection_new_for_address_sync(
        options.busAddress->c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw);
    Error error(raw);
    if (!connection) return false;
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    actionSubscription = g_dbus_connection_signal_subscribe(
        connection, serviceName, interfaceName, "ActionInvoked", objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) return;
            guint32 id = 0;
            const gchar* key = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &key);
            static_cast<State*>(data)->actionInvoked(id, key);
        },
        this, nullptr);
    closedSubscription = g_dbus_connection_signal_subscribe(
        connection, serviceName, interfaceName, "NotificationClosed", objectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
            guint32 id = 0, reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            auto* self = static_cast<State*>(data);
            self->posted.erase(id);
            self->postedOrder.erase(std::remove(self->postedOrder.begin(), self->postedOrder.end(), id),
                                    self->postedOrder.end());
        },
        this, nullptr);
    return true;
}

void NotificationClient::State::deliver(Content content) {
    if (!connect()) {
        settle();
        return;
    }
    switch (capabilitiesState) {
    case Capabilities::unknown:
        capabilitiesState = Capabilities::asking;
        waiting.push_back(std::move(content));
        askCapabilities();
        return;
    case Capabilities::asking: waiting.push_back(std::move(content)); return;
    case Capabilities::known: notify(content); return;
    }
}

// In place of a permission question: the server's capabilities, asked once per client. When the
// question fails (no server), the posts waiting for it are dropped; later ones go out plain.
void NotificationClient::State::askCapabilities() {
    g_dbus_connection_call(
        connection, serviceName, objectPath, interfaceName, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(options.callTimeout.count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* self = static_cast<State*>(data);
            GError* raw = nullptr;
            Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
            Error error(raw);
            self->capabilitiesState = Capabilities::known;
            auto waiting = std::move(self->waiting);
            self->waiting.clear();
            if (!reply) {
                for (std::size_t i = 0; i < waiting.size(); ++i) self->settle();
                return;
            }
            GVariantIter* iter = nullptr;
            const gchar* capability = nullptr;
            g_variant_get(reply.get(), "(as)", &iter);
            while (g_variant_iter_loop(iter, "&s", &capability)) self->capabilities.emplace_back(capability);
            g_variant_iter_free(iter);
            for (const auto& content : waiting) self->notify(content);
        },
        this);
}

bool NotificationClient::State::has(std::string_view capability) const {
    return std::find(capabilities.begin(), capabilities.end(), capability) != capabilities.end();
}

void NotificationClient::State::notify(const Content& content) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (has("actions")) {
        // "default" is a click on the notification itself; servers show no button for it.
        g_variant_builder_add(&actions, "s", std::string(defaultActionID).c_str());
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
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(validUtf8(options.desktopEntry).c_str()));

    std::string body = validUtf8(content.body);
    if (has("body-markup")) body = Text(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()))).get();

    struct Ticket {
        State* state;
        Content content;
    };
    g_dbus_connection_call(
        connection, serviceName, objectPath, interfaceName, "Notify",
        g_variant_new("(susssasa{sv}i)", validUtf8(options.appName).c_str(), 0u, validUtf8(options.appIcon).c_str(),
                      validUtf8(content.title).c_str(), body.c_str(), &actions, &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(options.callTimeout.count()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Ticket> ticket(static_cast<Ticket*>(data));
            GError* raw = nullptr;
            Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
            Error error(raw);
            if (reply) {
                guint32 id = 0;
                g_variant_get(reply.get(), "(u)", &id);
                ticket->state->remember(id, std::move(ticket->content));
            }
            ticket->state->settle();
        },
        new Ticket{this, content});
}

void NotificationClient::State::remember(std::uint32_t id, Content content) {
    if (posted.insert_or_assign(id, std::move(content)).second) postedOrder.push_back(id);
    while (postedOrder.size() > rememberedLimit) {
        posted.erase(postedOrder.front());
        postedOrder.pop_front();
    }
}

void NotificationClient::State::actionInvoked(std::uint32_t id, const std::string& key) {
    const auto it = posted.find(id);
    if (it == posted.end()) return; // another sender's notification, or one long forgotten
    Response response{it->second.identifier, it->second.categoryID, key, it->second.userInfo};
    std::function<void(const Response&)> handler;
    {
        std::lock_guard lock(mutex);
        handler = this->handler;
    }
    if (handler) platform::asyncMain([handler, response] { handler(response); });
}

// ---------------------------------------------------------------- the interface

std::optional<std::string> NotificationClient::sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return std::string(address);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        const std::string socket = std::string(runtime) + "/bus";
        struct stat st {};
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return "unix:path=" + std::string(Text(g_dbus_address_escape_value(socket.c_str())).get());
    }
    return std::nullopt;
}

std::shared_ptr<NotificationClient> NotificationClient::make(Options options) {
    auto state = std::make_shared<State>(std::move(options));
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
    state_->categoriesSet = true;
}

bool NotificationClient::hasCategories() const {
    std::lock_guard lock(state_->mutex);
    return state_->categoriesSet;
}

void NotificationClient::setResponseHandler(std::function<void(const Response&)> handler) {
    std::lock_guard lock(state_->mutex);
    state_->handler = std::move(handler);
}

void NotificationClient::post(Content content) {
    if (!state_->options.busAddress) return;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->pending;
    }
    State* state = state_.get();
    state_->onLoop([state, content = std::move(content)]() mutable { state->deliver(std::move(content)); });
}

std::size_t NotificationClient::pending() const {
    std::lock_guard lock(state_->mutex);
    return state_->pending;
}

bool NotificationClient::waitForPending(std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mutex);
    return state_->settledSignal.wait_for(lock, bound, [&] { return state_->pending == 0; });
}

} // namespace pelorin::desktop
