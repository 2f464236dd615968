#include "desktop/FileChooserPortal.h"

#include "desktop/GLibHandles.h"
#include "desktop/PortalSettings.h"
#include "platform/Dispatch.h"
#include "platform/ProcessInfo.h"

#include <gio/gio.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

namespace pelorin::desktop {

namespace {

using glib::ErrorFree;
using glib::ObjectUnref;
using glib::Variant;
using Bus = std::unique_ptr<GDBusConnection, ObjectUnref>;

constexpr const char* requestInterface = "org.freedesktop.portal.Request";

// The session bus that exists (never one started for us); a bus that goes away must not end the
// application.
Bus sessionBus() {
    if (!platform::process::sessionBusAvailable()) return nullptr;
    GError* raw = nullptr;
    Bus bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (bus) g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    return bus;
}

// Whether the bus daemon lists the portal among the names `method` returns.
bool listed(GDBusConnection* bus, const char* method) {
    GError* raw = nullptr;
    Variant reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", method, nullptr, G_VARIANT_TYPE("(as)"),
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &raw));
    std::unique_ptr<GError, ErrorFree> error(raw);
    if (!reply) return false;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    bool found = false;
    g_variant_get(reply.get(), "(as)", &iter);
    while (!found && g_variant_iter_next(iter, "&s", &name)) found = g_strcmp0(name, PortalSettings::busName) == 0;
    g_variant_iter_free(iter);
    return found;
}

} // namespace

// ---------------------------------------------------------------- whether it serves

FileChooserAvailability::Backend FileChooserAvailability::sessionBus(std::chrono::milliseconds bound) {
    Backend backend;
    backend.reachable = [] {
        const Bus bus = desktop::sessionBus();
        return bus && (listed(bus.get(), "ListNames") || listed(bus.get(), "ListActivatableNames"));
    };
    backend.version = [bound]() -> std::optional<std::uint32_t> {
        const Bus bus = desktop::sessionBus();
        if (!bus) return std::nullopt;
        // The bus starts the portal for this call when it is not running: the call waits for it.
        // Only an answer of the chooser's own interface counts: a portal whose back end failed to
        // start is on the bus without it.
        GError* raw = nullptr;
        Variant reply(g_dbus_connection_call_sync(bus.get(), PortalSettings::busName, PortalSettings::objectPath,
                                                  "org.freedesktop.DBus.Properties", "Get",
                                                  g_variant_new("(ss)", fileChooserInterface, "version"),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, int(bound.count()),
                                                  nullptr, &raw));
        std::unique_ptr<GError, ErrorFree> error(raw);
        if (!reply) return std::nullopt;
        Variant value;
        {
            GVariant* inner = nullptr;
            g_variant_get(reply.get(), "(v)", &inner);
            value.reset(inner);
        }
        if (!g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) return std::nullopt;
        return g_variant_get_uint32(value.get());
    };
    return backend;
}

struct FileChooserAvailability::State {
    Backend backend;
    std::shared_ptr<platform::Clock> clock;
    double refusalSeconds;
    std::mutex mutex;
    bool serves = false;
    bool passedOver = false;
    std::optional<double> refusedAt;
    bool asking = false;
    std::vector<std::function<void(bool)>> waiting;

    std::optional<bool> remembered() {
        std::lock_guard lock(mutex);
        if (passedOver) return false;
        if (serves) return true;
        const double now = clock->monotonicSeconds();
        if (refusedAt && now >= *refusedAt && now - *refusedAt < refusalSeconds) return false;
        return std::nullopt;
    }
};

FileChooserAvailability::FileChooserAvailability(Backend backend, std::shared_ptr<platform::Clock> clock,
                                                 double refusalSeconds)
    : state_(std::make_shared<State>()) {
    state_->backend = std::move(backend);
    state_->clock = std::move(clock);
    state_->refusalSeconds = refusalSeconds;
}

std::optional<bool> FileChooserAvailability::known() {
    if (auto remembered = state_->remembered()) return remembered;
    // Not remembered: a portal may come to the bus at any time.
    if (!state_->backend.reachable || !state_->backend.reachable()) return false;
    return std::nullopt;
}

void FileChooserAvailability::ask(std::function<void(bool serves)> answered) {
    if (const auto now = known()) {
        platform::asyncMain([answered = std::move(answered), serves = *now] {
            if (answered) answered(serves);
        });
        return;
    }
    {
        std::lock_guard lock(state_->mutex);
        state_->waiting.push_back(std::move(answered));
        if (state_->asking) return;
        state_->asking = true;
    }
    // A thread of its own: the pool may be busy with an export for minutes.
    std::thread([state = state_] {
        const bool serves = state->backend.version && state->backend.version().has_value();
        std::vector<std::function<void(bool)>> waiting;
        {
            std::lock_guard lock(state->mutex);
            state->asking = false;
            if (serves) state->serves = true;
            else state->refusedAt = state->clock->monotonicSeconds();
            waiting.swap(state->waiting);
        }
        for (auto& answered : waiting)
            platform::asyncMain([answered = std::move(answered), serves] {
                if (answered) answered(serves);
            });
    }).detach();
}

void FileChooserAvailability::passOver() {
    std::lock_guard lock(state_->mutex);
    state_->passedOver = true;
}

void FileChooserAvailability::forget() {
    std::lock_guard lock(state_->mutex);
    state_->serves = false;
    state_->passedOver = false;
    state_->refusedAt.reset();
}

FileChooserAvailability& FileChooserAvailability::shared() {
    // Never destroyed: a question may still be in flight when the process ends.
    static auto* availability = new FileChooserAvailability(sessionBus(), platform::Clock::system());
    return *availability;
}

// ---------------------------------------------------------------- one chooser

struct FileChooserRequest::State {
    Options options;
    std::function<void(Answer)> answered;
    std::mutex mutex;
    GMainContext* context = nullptr; // while the request's thread runs its loop
    GMainLoop* loop = nullptr;
    std::string handle; // the Request object, once known
    GDBusConnection* bus = nullptr;
    std::atomic<bool> closed{false};
    bool finished = false; // on the request's thread
    Answer answer;

    void run();
    void finish(Answer result) {
        if (finished) return;
        finished = true;
        answer = std::move(result);
        g_main_loop_quit(loop);
    }
};

namespace {

GVariant* optionsVariant(const FileChooserRequest::Options& o, const std::string& token) {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    if (!o.acceptLabel.empty())
        g_variant_builder_add(&options, "{sv}", "accept_label", g_variant_new_string(o.acceptLabel.c_str()));
    g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(o.modal));
    if (!o.save) {
        g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(o.multiple));
        g_variant_builder_add(&options, "{sv}", "directory", g_variant_new_boolean(o.directory));
    }
    const auto filter = [](const FileChooserRequest::Filter& f) {
        GVariantBuilder patterns;
        g_variant_builder_init(&patterns, G_VARIANT_TYPE("a(us)"));
        for (const std::string& pattern : f.patterns) g_variant_builder_add(&patterns, "(us)", 0u, pattern.c_str());
        return g_variant_new("(sa(us))", f.name.c_str(), &patterns);
    };
    if (!o.filters.empty()) {
        GVariantBuilder filters;
        g_variant_builder_init(&filters, G_VARIANT_TYPE("a(sa(us))"));
        for (const auto& f : o.filters) g_variant_builder_add_value(&filters, filter(f));
        g_variant_builder_add(&options, "{sv}", "filters", g_variant_builder_end(&filters));
        if (o.currentFilter && *o.currentFilter < o.filters.size())
            g_variant_builder_add(&options, "{sv}", "current_filter", filter(o.filters[*o.currentFilter]));
    }
    if (o.save) {
        if (!o.currentFolder.empty())
            g_variant_builder_add(&options, "{sv}", "current_folder",
                                  g_variant_new_bytestring(o.currentFolder.c_str()));
        if (!o.currentName.empty())
            g_variant_builder_add(&options, "{sv}", "current_name", g_variant_new_string(o.currentName.c_str()));
    }
    return g_variant_builder_end(&options);
}

FileChooserRequest::Answer responseAnswer(GVariant* parameters) {
    using Outcome = FileChooserRequest::Answer::Outcome;
    FileChooserRequest::Answer answer;
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return answer;
    guint32 response = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &response, &results);
    Variant owned(results);
    // 0: chosen; 1: cancelled by the user; 2 (or anything else): ended some other way, a chooser
    // that failed (a back end that could not show it answers so at once).
    if (response != 0) {
        answer.outcome = response == 1 ? Outcome::cancelled : Outcome::failed;
        return answer;
    }
    answer.outcome = Outcome::chosen;
    const gchar** uris = nullptr;
    if (g_variant_lookup(results, "uris", "^a&s", &uris)) {
        for (const gchar** uri = uris; *uri; ++uri) {
            gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
            if (!path) continue; // not a local file
            answer.paths.emplace_back(path);
            g_free(path);
        }
        g_free(uris);
    }
    if (answer.paths.empty()) answer.outcome = Outcome::cancelled;
    return answer;
}

// The Request object the portal makes for a call with this token: its path is known before the
// call, so the answer is heard however soon it comes.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(PortalSettings::objectPath) + "/request/" + sender + "/" + token;
}

std::string newToken() {
    static std::atomic<unsigned> counter{0};
    std::random_device random;
    return "pelorin" + std::to_string(random() % 1000000) + "_" + std::to_string(++counter);
}

} // namespace

void FileChooserRequest::State::run() {
    using Outcome = Answer::Outcome;
    {
        std::lock_guard lock(mutex);
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
    }
    g_main_context_push_thread_default(context);
    Bus connection = desktop::sessionBus();
    guint subscription = 0;
    const auto listen = [&](const std::string& path) {
        if (subscription) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
        subscription = g_dbus_connection_signal_subscribe(
            connection.get(), PortalSettings::busName, requestInterface, "Response", path.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                auto* self = static_cast<State*>(data);
                self->finish(responseAnswer(parameters));
            },
            this, nullptr);
    };
    if (connection) {
        {
            std::lock_guard lock(mutex);
            bus = connection.get();
        }
        const std::string token = newToken();
        std::string path = requestPath(connection.get(), token);
        listen(path);
        GError* raw = nullptr;
        Variant reply(g_dbus_connection_call_sync(connection.get(), PortalSettings::busName, PortalSettings::objectPath,
                                                  fileChooserInterface, options.save ? "SaveFile" : "OpenFile",
                                                  g_variant_new("(ss@a{sv})", options.parentWindow.c_str(),
                                                                options.title.c_str(), optionsVariant(options, token)),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 25000, nullptr, &raw));
        std::unique_ptr<GError, ErrorFree> error(raw);
        if (!reply) {
            finish({Outcome::failed, {}});
        } else {
            const gchar* returned = nullptr;
            g_variant_get(reply.get(), "(&o)", &returned);
            // An older portal makes its own path: listen there instead.
            if (returned != path) {
                path = returned;
                listen(path);
            }
            std::lock_guard lock(mutex);
            handle = path;
        }
        if (closed && !finished) {
            // Closed while the call was on its way: the chooser it opened goes too.
            if (!handle.empty())
                g_dbus_connection_call(connection.get(), PortalSettings::busName, handle.c_str(), requestInterface,
                                       "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                                       nullptr);
            finish({Outcome::cancelled, {}});
        }
        if (!finished) g_main_loop_run(loop);
        if (subscription) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
        // The Close sent on the way out is written before the connection can go with this thread
        // (the process's bus connection ends with its last holder, unsent messages with it).
        g_dbus_connection_flush_sync(connection.get(), nullptr, nullptr);
    } else {
        finish({Outcome::failed, {}});
    }
    {
        std::lock_guard lock(mutex);
        bus = nullptr;
        GMainContext* ending = context;
        context = nullptr;
        // Work handed to the loop after it ended (a close) is dropped with it.
        while (g_main_context_iteration(ending, FALSE)) {}
        g_main_context_pop_thread_default(ending);
        g_main_loop_unref(loop);
        loop = nullptr;
        g_main_context_unref(ending);
    }
}

std::shared_ptr<FileChooserRequest> FileChooserRequest::open(Options options, std::function<void(Answer)> answered) {
    auto state = std::make_shared<State>();
    state->options = std::move(options);
    state->answered = std::move(answered);
    std::thread([state] {
        state->run();
        if (state->closed) return;
        platform::asyncMain([state] {
            // A close on the main thread meanwhile: no answer. Answered once.
            if (state->closed.exchange(true)) return;
            if (state->answered) state->answered(std::move(state->answer));
        });
    }).detach();
    return std::shared_ptr<FileChooserRequest>(new FileChooserRequest(state));
}

FileChooserRequest::FileChooserRequest(std::shared_ptr<State> state) : state_(std::move(state)) {}

FileChooserRequest::~FileChooserRequest() { close(); }

void FileChooserRequest::close() {
    if (state_->closed.exchange(true)) return;
    std::lock_guard lock(state_->mutex);
    if (!state_->context) return;
    if (state_->bus && !state_->handle.empty()) {
        // Sent and written from here: the close may be the program's last act (Quit), and the
        // desktop keeps a chooser whose caller went without closing it on screen.
        g_dbus_connection_call(state_->bus, PortalSettings::busName, state_->handle.c_str(), requestInterface, "Close",
                               nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        g_dbus_connection_flush_sync(state_->bus, nullptr, nullptr);
    }
    // On the request's thread: the loop ends without an answer. A call still on its way there is
    // closed by that thread once the portal names its request.
    g_main_context_invoke_full(
        state_->context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            static_cast<std::shared_ptr<State>*>(data)->get()->finish({Answer::Outcome::cancelled, {}});
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<State>(state_), [](gpointer data) { delete static_cast<std::shared_ptr<State>*>(data); });
}

} // namespace pelorin::desktop
