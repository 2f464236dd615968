/*
 * Serves the agent intents, and optionally the desktop application interface, on the session bus
 * from a thread with its own GLib loop. A call goes from onMethodCall to received(), which counts
 * it and asks the bus for the caller's user; onCallerUser then refuses it or lets dispatch() read
 * its arguments, and work() runs it in the background. Replies leave through answer() or finish(),
 * which lower the count that close() and releaseName() look at. Stopping follows a fixed order:
 * release the name, let routed calls arrive, refuse new ones, wait, unregister, end the loop.
 */
#include "agent/dbus/AgentIntentsBus.h"

#include "agent/dbus/AgentIntentsArguments.h"
#include "agent/dbus/AgentIntentsInterface.h"
#include "agent/service/AgentIntents.h"
#include "agent/service/AgentJobService.h"

#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ProcessInfo.h"

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

namespace pelorin::agent {

namespace {

constexpr const char* dbusName = "org.freedesktop.DBus";
constexpr const char* dbusPath = "/org/freedesktop/DBus";
// Without this flag a taken name would put us in the bus's queue, and we could become owner later
// without noticing.
constexpr guint32 doNotQueue = 4;   // DBUS_NAME_FLAG_DO_NOT_QUEUE
constexpr guint32 primaryOwner = 1; // DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER
constexpr guint32 alreadyOwner = 4; // DBUS_REQUEST_NAME_REPLY_ALREADY_OWNER

void logAgent(const std::string& message) {
    platform::log::write("agent", platform::log::Level::error, "agent: " + message);
}

// Takes over the error and frees it. Only the local pointer is cleared, so the caller must not use
// its own afterwards. A null error gives "unknown error".
std::string takeError(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

// D-Bus strings must be UTF-8: a byte that is not (a file name quoted in a sentence) becomes U+FFFD
// instead of breaking the reply. Paths come already in the documents' path form.
std::string validUtf8(const std::string& text) {
    gchar* valid = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
    std::string out(valid);
    g_free(valid);
    return out;
}

// Building "(as)" consumes the builder, and the new variant is floating: the reply that receives
// it takes it over, so it is not released here.
GVariant* fileList(const std::vector<std::string>& files) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& f : files) g_variant_builder_add(&builder, "s", validUtf8(f).c_str());
    return g_variant_new("(as)", &builder);
}

GVariant* entityList(const std::vector<RecipeEntity>& entities) {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
    for (const auto& e : entities)
        g_variant_builder_add(&builder, "(ss)", validUtf8(e.id).c_str(), validUtf8(e.name).c_str());
    return g_variant_new("(a(ss))", &builder);
}

// The bus error of a failed call.
std::pair<std::string, std::string> busError(const std::exception_ptr& error) {
    // Rethrows to sort by type. InvalidArguments must be caught before std::exception, its base,
    // or its bus error name would be lost. Failures of an unexpected type are logged with their
    // detail, while the caller receives just the general internal error.
    try {
        std::rethrow_exception(error);
    } catch (const AgentIntentFailure& f) {
        return {AgentIntentsBus::errorPrefix + std::string(wireValue(f.code())), f.text()};
    } catch (const InvalidArguments& e) {
        return {InvalidArguments::busErrorName, e.what()};
    } catch (const platform::files::FileError& e) {
        return {"org.freedesktop.DBus.Error.IOError", e.what()};
    } catch (const std::exception& e) {
        logAgent(std::string("an intent failed: ") + e.what());
    } catch (...) {
        logAgent("an intent failed");
    }
    AgentIntentFailure internal(AgentErrorCode::internalError,
                                AgentIntentMapping::defaultMessage(AgentErrorCode::internalError));
    return {AgentIntentsBus::errorPrefix + std::string(wireValue(internal.code())), internal.text()};
}

// The copies staged for one call, each in a folder of its own. When the call ends (its job has
// settled, or it failed) the copies go and outputs written beside them stay; when a stop cuts it
// short, the whole folders go, and a copy staged after that is removed as soon as it is heard of.
struct StagedCopies {
    std::mutex mutex;
    std::vector<std::filesystem::path> files;
    // Stays set once a stop has cut the call short, so a copy that a still running intent reports
    // later is removed in add() and not recorded.
    bool discarded = false;

    void add(const std::filesystem::path& file) {
        std::lock_guard lock(mutex);
        if (discarded) remove(file.parent_path());
        else files.push_back(file);
    }
    // After discard() the list is empty, so a call that finishes late finds nothing left to
    // settle.
    void settle() {
        std::lock_guard lock(mutex);
        for (const auto& f : files) AgentIntentMapping::settleStaged(f);
        files.clear();
    }
    void discard() {
        std::lock_guard lock(mutex);
        discarded = true;
        for (const auto& f : files) remove(f.parent_path());
        files.clear();
    }
    // Removes with an error code, not an exception: one folder that resists is logged and the loop
    // in discard() goes on to the next.
    static void remove(const std::filesystem::path& folder) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (ec) logAgent("cannot remove the staged copy " + folder.string() + ": " + ec.message());
    }
};

} // namespace

// State shared by the bus thread, the background workers and the owner. Callbacks and workers hold
// it by shared_ptr, so it outlives calls that are still running when close() stops waiting for
// them.
struct AgentIntentsBus::Service : std::enable_shared_from_this<AgentIntentsBus::Service> {
    // Filled before the bus thread starts and not written afterwards, which is why it is read
    // without the mutex.
    Configuration config;

    mutable std::mutex mutex;
    // One condition for two kinds of waiter: close() waiting for inFlight to reach 0, and hop()
    // waiting for its task or for closing. Hence notify_all wherever either changes.
    std::condition_variable cv;
    bool closing = false;
    // Calls received and not yet answered, counted from before the user check until the reply has
    // been handed to GDBus.
    int inFlight = 0;
    // The name was given back for an end; calls that still arrive are counted.
    bool released = false;
    int arrivedSinceRelease = 0;
    // A stop is under way: staged copies of calls it cuts short go.
    bool discardStaging = false;
    // The copies of calls still at work, so that close() can reach them; untrack() takes a call's
    // entry out when its body ends.
    std::vector<std::shared_ptr<StagedCopies>> staging;

    // The pointers below are set on this thread before start() hears that it is ready, so other
    // threads see them filled in.
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    GDBusConnection* connection = nullptr;
    guint registration = 0;
    guint applicationRegistration = 0;

    // ---- bus thread
    void serve(const std::string& address, const std::shared_ptr<std::promise<bool>>& ready);
    bool connect(const std::string& address);
    void received(const gchar* sender, const std::string& method, GVariant* arguments,
                  GDBusMethodInvocation* invocation);
    void dispatch(const std::string& method, GVariant* arguments, GDBusMethodInvocation* invocation);

    // ---- any thread but the bus's
    bool askForName();
    void giveNameBack();
    // Returns once the bus thread has dispatched every call that reached the connection before
    // this was called (bounded).
    void letArrive();

    // ---- any thread
    bool hop(const std::function<void()>& task);
    void answer(GDBusMethodInvocation* invocation, GVariant* value);
    void fail(GDBusMethodInvocation* invocation, const std::exception_ptr& error);
    void finish(GDBusMethodInvocation* invocation, const std::string& errorName, const std::string& message);
    void work(GDBusMethodInvocation* invocation, std::function<GVariant*()> body,
              std::shared_ptr<StagedCopies> staged = nullptr);
    void application(const std::string& method, GVariant* arguments, GDBusMethodInvocation* invocation);
    std::shared_ptr<StagedCopies> track();
    void untrack(const std::shared_ptr<StagedCopies>& staged);
    void close();
};

namespace {

// What a call needs to survive the asynchronous question about its user. It holds a reference of
// its own on the arguments, because the handler's is only lent; onCallerUser releases it and
// deletes the record.
struct PendingCall {
    std::shared_ptr<AgentIntentsBus::Service> service;
    std::string method;
    GVariant* arguments;
    GDBusMethodInvocation* invocation;
};

void onMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* arguments, GDBusMethodInvocation* invocation, gpointer data) {
    // The registration keeps only a weak pointer, so a registered object does not keep the service
    // alive. The invocation must be answered even when the service is gone, or the caller would
    // wait for its timeout.
    auto service = static_cast<std::weak_ptr<AgentIntentsBus::Service>*>(data)->lock();
    if (!service) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                   "Pelorin is quitting.");
        return;
    }
    service->received(sender, method, arguments, invocation);
}

// Runs on the bus thread, since the question was asked there and GDBus delivers the result to the
// context that was the thread's default.
void onCallerUser(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    guint32 uid = 0;
    bool known = reply != nullptr;
    if (reply) {
        g_variant_get(reply, "(u)", &uid);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    // An unanswered question counts as a foreign user: uid is still 0 then, so known has to be
    // tested as well.
    if (!known || uid != call->service->config.uid)
        call->service->finish(call->invocation, "org.freedesktop.DBus.Error.AccessDenied",
                              "Pelorin answers only calls from its own user.");
    else call->service->dispatch(call->method, call->arguments, call->invocation);
    g_variant_unref(call->arguments);
}

// Serves both interfaces. The interface name is not passed on, so dispatch() tells calls apart by
// method name alone, and a name must not be used by both.
const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};

} // namespace

// ---- starting and stopping ----------------------------------------------------------------

std::unique_ptr<AgentIntentsBus> AgentIntentsBus::start(Configuration configuration) {
    // A given address is used as it is; an empty one means the session bus, and null is returned
    // when there is none.
    std::string address = configuration.address;
    if (address.empty()) {
        if (!platform::process::sessionBusAvailable()) return nullptr;
        GError* error = nullptr;
        gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!session) {
            logAgent("no session bus: " + takeError(error));
            return nullptr;
        }
        address = session;
        g_free(session);
    }
    if (!configuration.background)
        configuration.background = [](std::function<void()> task) {
            platform::ThreadPool::shared().async(std::move(task));
        };

    // Copies a killed Pelorin staged are nobody's now.
    if (!configuration.runner.stagingRoot.empty())
        AgentIntentMapping::removeStagingOfEndedProcesses(configuration.runner.stagingRoot,
                                                          [](long pid, std::uint64_t start) {
                                                              // The pid alone is not enough, because pids are
                                                              // reused: if the process that staged a folder had
                                                              // pid 4000 and another program has it now, the start
                                                              // times differ and the folder counts as abandoned.
                                                              return platform::process::startTime(pid) == start;
                                                          });

    auto service = std::make_shared<Service>();
    // A weak pointer, because the function is stored inside the service's own config; a shared one
    // would form a cycle and the service would never be freed. When the service is gone, the
    // function reports false.
    std::weak_ptr<Service> weak = service;
    configuration.runner.onMain = [weak](const std::function<void()>& task) {
        auto s = weak.lock();
        return s && s->hop(task);
    };
    service->config = std::move(configuration);

    auto ready = std::make_shared<std::promise<bool>>();
    auto served = ready->get_future();
    service->thread = std::thread([service, address, ready] { service->serve(address, ready); });
    // Blocks until connect() has succeeded or failed. On failure serve() cleans up by itself and
    // runs no loop, so the join is short and the caller gets null.
    if (!served.get()) {
        service->thread.join();
        return nullptr;
    }
    return std::unique_ptr<AgentIntentsBus>(new AgentIntentsBus(service));
}

AgentIntentsBus::~AgentIntentsBus() { service_->close(); }

// A momentary value: calls may arrive or end as soon as the lock is released.
int AgentIntentsBus::callsInFlight() const {
    std::lock_guard lock(service_->mutex);
    return service_->inFlight;
}

// True only when nothing is running and nothing slipped in. A call routed just before the release
// raises arrivedSinceRelease to 1 and makes this false, even if it has been answered by the time
// of the check. The flag and counter are set before the name goes, so that no such call is missed.
bool AgentIntentsBus::releaseName() {
    {
        std::lock_guard lock(service_->mutex);
        service_->released = true;
        service_->arrivedSinceRelease = 0;
    }
    service_->giveNameBack();
    service_->letArrive();
    std::lock_guard lock(service_->mutex);
    return service_->arrivedSinceRelease == 0 && service_->inFlight == 0;
}

// The flag is cleared before the name is asked for, so calls that the regained name brings in are
// not counted as late ones, and close() knows it has a name to release again.
void AgentIntentsBus::takeNameBack() {
    {
        std::lock_guard lock(service_->mutex);
        service_->released = false;
    }
    service_->askForName();
}

// Asks over a private connection and needs no running service. No bus, no connection and no reply
// within 2000 ms all read as "not owned".
bool AgentIntentsBus::nameHasOwner(const std::string& address) {
    std::string target = address;
    if (target.empty()) {
        if (!platform::process::sessionBusAvailable()) return false;
        gchar* session = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!session) return false;
        target = session;
        g_free(session);
    }
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        target.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection) return false;
    g_dbus_connection_set_exit_on_close(connection, FALSE);
    GVariant* reply = g_dbus_connection_call_sync(connection, dbusName, dbusPath, dbusName, "NameHasOwner",
                                                  g_variant_new("(s)", busName), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    // A gboolean, not a bool: g_variant_get writes a whole int through this pointer.
    gboolean owned = FALSE;
    if (reply) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return owned;
}

// Only sets the flag; the folders go in close(), and only for calls still unfinished after its
// wait. It therefore has to be called before this object is destroyed.
void AgentIntentsBus::discardStagingOfUnfinishedCalls() {
    std::lock_guard lock(service_->mutex);
    service_->discardStaging = true;
}

// The objects are registered before the name is requested, so the first call addressed to the name
// already finds them. Failures are logged and reported as false; serve() then undoes whatever had
// been registered.
bool AgentIntentsBus::Service::connect(const std::string& address) {
    GError* error = nullptr;
    // A connection of our own: the shared one would end the process when the bus goes away.
    connection = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                        static_cast<GDBusConnectionFlags>(
                                                            G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                        nullptr, nullptr, &error);
    if (!connection) {
        logAgent("cannot reach the session bus: " + takeError(error));
        return false;
    }
    g_dbus_connection_set_exit_on_close(connection, FALSE);

    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(AgentIntentsInterface::xml().c_str(), &error);
    if (!node) {
        logAgent("intents interface: " + takeError(error));
        return false;
    }
    // Each registration gets a weak pointer of its own on the heap, deleted by the function passed
    // with it when GDBus drops the registration.
    registration = g_dbus_connection_register_object(
        connection, objectPath, node->interfaces[0], &vtable, new std::weak_ptr<Service>(shared_from_this()),
        [](gpointer p) { delete static_cast<std::weak_ptr<Service>*>(p); }, &error);
    g_dbus_node_info_unref(node);
    if (!registration) {
        logAgent("cannot serve " + std::string(objectPath) + ": " + takeError(error));
        return false;
    }
    // The application interface is offered only when there is an activate handler; open and
    // activateAction may be missing even then.
    if (config.application.activate) {
        GDBusNodeInfo* app = g_dbus_node_info_new_for_xml(AgentIntentsInterface::applicationXml().c_str(), &error);
        if (!app) {
            logAgent("application interface: " + takeError(error));
            return false;
        }
        applicationRegistration = g_dbus_connection_register_object(
            connection, objectPath, app->interfaces[0], &vtable, new std::weak_ptr<Service>(shared_from_this()),
            [](gpointer p) { delete static_cast<std::weak_ptr<Service>*>(p); }, &error);
        g_dbus_node_info_unref(app);
        if (!applicationRegistration) {
            logAgent("cannot serve " + std::string(AgentIntentsInterface::applicationInterfaceName) + ": " +
                     takeError(error));
            return false;
        }
    }

    return askForName();
}

bool AgentIntentsBus::Service::askForName() {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, dbusName, dbusPath, dbusName, "RequestName",
                                                  g_variant_new("(su)", busName, doNotQueue), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        logAgent("cannot take the name " + std::string(busName) + ": " + takeError(error));
        return false;
    }
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // Already owning the name counts as success too, so asking again does no harm. Other answers
    // mean that another process holds it.
    if (answer != primaryOwner && answer != alreadyOwner) {
        logAgent(std::string(busName) + " is served by another process");
        return false;
    }
    return true;
}

void AgentIntentsBus::Service::giveNameBack() {
    // The outcome is not examined: the wait is limited to 2000 ms, and a stop continues either
    // way.
    GVariant* released = g_dbus_connection_call_sync(connection, dbusName, dbusPath, dbusName, "ReleaseName",
                                                     g_variant_new("(s)", busName), G_VARIANT_TYPE("(u)"),
                                                     G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (released) g_variant_unref(released);
}

void AgentIntentsBus::Service::letArrive() {
    // The bus sent every call it routed here before answering ReleaseName, and GDBus queues each
    // call for the bus thread as it reads it: a source of the lowest priority queued now runs
    // after all of them.
    struct Mark {
        std::mutex mutex;
        std::condition_variable cv;
        bool reached = false;
    };
    // Shared between this wait and the source: if the wait gives up first, the source may still
    // run later and needs the mark to be alive.
    auto mark = std::make_shared<Mark>();
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            auto& m = **static_cast<std::shared_ptr<Mark>*>(data);
            {
                std::lock_guard lock(m.mutex);
                m.reached = true;
            }
            m.cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Mark>(mark), [](gpointer data) { delete static_cast<std::shared_ptr<Mark>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
    std::unique_lock lock(mark->mutex);
    // Limited to two seconds, so a bus thread that is stuck delays a stop but does not block it.
    mark->cv.wait_for(lock, std::chrono::seconds(2), [&] { return mark->reached; });
}

// The whole life of the bus thread. The context becomes the thread's default before connect(),
// because GDBus delivers method calls and asynchronous results to the context that was the default
// at registration or call time.
void AgentIntentsBus::Service::serve(const std::string& address, const std::shared_ptr<std::promise<bool>>& ready) {
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop = g_main_loop_new(context, FALSE);
    bool ok = connect(address);
    // A failed start unregisters here; a started service is unregistered by close().
    if (!ok && registration) g_dbus_connection_unregister_object(connection, registration);
    if (!ok && applicationRegistration) g_dbus_connection_unregister_object(connection, applicationRegistration);
    // Set only after the cleanup of registrations above, and before the loop runs; start() returns
    // from its wait here.
    ready->set_value(ok);
    if (ok) g_main_loop_run(loop);
    // Replies still queued go out before the connection closes: the ones the loop had not yet
    // dispatched (calls failed by close()) first, then whatever the connection buffers.
    if (connection) {
        while (g_main_context_iteration(context, FALSE)) {}
        g_dbus_connection_flush_sync(connection, nullptr, nullptr);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        connection = nullptr;
    }
    // Sources the connection left behind (finished calls) are dispatched before the context goes.
    while (g_main_context_iteration(context, FALSE)) {}
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

void AgentIntentsBus::Service::close() {
    // The name goes first, with the object still there: a call by name from now on starts a new
    // process, and one the bus routed here before reaches the object rather than a path that
    // no longer exists.
    bool wasReleased;
    {
        std::lock_guard lock(mutex);
        // After a successful releaseName() the name is already gone and is not released twice.
        // Setting the flag here also makes calls that still arrive count as late ones.
        wasReleased = released;
        released = true;
    }
    if (!wasReleased) giveNameBack();
    letArrive();
    {
        std::lock_guard lock(mutex);
        // Set only after letArrive(), so calls routed before the name went are still taken in.
        // From here on received() refuses new calls, and hops whose task has not started give up.
        closing = true;
    }
    cv.notify_all();
    {
        std::unique_lock lock(mutex);
        // Bounded by closingWait, so an endless job cannot hold up a quit. The lock stays held
        // while copies are discarded, which keeps untrack() from changing the list during the
        // loop.
        cv.wait_for(lock, std::chrono::duration<double>(config.closingWait), [&] { return inFlight == 0; });
        // Calls still unanswered lose their staged copies when a stop cut them short.
        if (discardStaging)
            for (const auto& staged : staging) staged->discard();
    }
    // Comes after the wait, so that the object is there for as long as calls are being finished.
    if (registration) g_dbus_connection_unregister_object(connection, registration);
    registration = 0;
    if (applicationRegistration) g_dbus_connection_unregister_object(connection, applicationRegistration);
    applicationRegistration = 0;
    // Through the loop's own context: a quit before the loop has begun to run would be lost
    // (g_main_loop_run starts by clearing it), and the join below would wait for ever.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop, nullptr);
    g_source_attach(quit, context);
    g_source_unref(quit);
    if (thread.joinable()) thread.join();
}

// ---- calls -----------------------------------------------------------------------------------

void AgentIntentsBus::Service::received(const gchar* sender, const std::string& method, GVariant* arguments,
                                        GDBusMethodInvocation* invocation) {
    // The flags are read and the count raised under one lock, so close() either sees this call in
    // inFlight or this call sees closing. From here each path has to end in answer() or finish():
    // a missed one would leave the count above 0, making close() wait its full time and
    // releaseName() return false.
    bool quitting;
    {
        std::lock_guard lock(mutex);
        ++inFlight;
        if (released) ++arrivedSinceRelease;
        quitting = closing;
    }
    // Without a sender there is nobody to ask the bus about, so the call is refused like one that
    // comes while closing.
    if (quitting || !sender) {
        fail(invocation, std::make_exception_ptr(
                             AgentIntentFailure(AgentErrorCode::internalError,
                                                AgentIntentMapping::defaultMessage(AgentErrorCode::internalError))));
        return;
    }
    // The bus vouches for the caller's user; ask it before anything is read.
    auto* call = new PendingCall{shared_from_this(), method, g_variant_ref(arguments), invocation};
    g_dbus_connection_call(connection, dbusName, dbusPath, dbusName, "GetConnectionUnixUser",
                           g_variant_new("(s)", sender), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           onCallerUser, call);
}

void AgentIntentsBus::Service::dispatch(const std::string& method, GVariant* arguments,
                                        GDBusMethodInvocation* invocation) {
    auto self = shared_from_this();
    // The caller of this code is a C callback from GLib, which an exception must not cross;
    // whatever is thrown becomes an error reply.
    try {
        // Belongs to the message and is null when the call carries no descriptors.
        GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
        if (method == "Activate" || method == "Open" || method == "ActivateAction") {
            application(method, arguments, invocation);
        } else if (method == "EnlargeImages" || method == "RunRecipe") {
            // Each call hears of its own staged copies.
            auto staged = track();
            // A copy of the runner per call, since its staged callback is tied to this call's
            // copies.
            auto runner = config.runner;
            runner.staged = [staged](const std::filesystem::path& file) { staged->add(file); };
            if (method == "EnlargeImages") {
                // Arguments are read here and not in the background, because the caller releases
                // them as soon as dispatch() returns. The task must capture the finished intent
                // and nothing that points into the arguments.
                auto intent = AgentIntentsArguments::enlargeImages(arguments, fds);
                work(
                    invocation, [intent, runner] { return fileList(intent.perform(runner)); }, staged);
            } else {
                auto intent = AgentIntentsArguments::runRecipe(arguments, fds);
                work(
                    invocation, [intent, runner] { return fileList(intent.perform(runner)); }, staged);
            }
        } else if (method == "GetRecipes") {
            // Capturing self keeps the config, and with it the recipes, alive until the background
            // task is through.
            work(invocation, [self] { return entityList(GetRecipesIntent{}.perform(self->config.recipes)); });
        } else if (method == "RecipeEntities") {
            auto ids = AgentIntentsArguments::ids(arguments);
            work(invocation, [self, ids] { return entityList(self->config.recipes.entities(ids)); });
        } else {
            throw InvalidArguments("Unknown method " + method + ".");
        }
    } catch (...) {
        fail(invocation, std::current_exception());
    }
}

void AgentIntentsBus::Service::work(GDBusMethodInvocation* invocation, std::function<GVariant*()> body,
                                    std::shared_ptr<StagedCopies> staged) {
    // Runs the body off the bus thread, which stays free for further calls and for the mark of
    // letArrive(). Success and failure both untrack the copies first and reply afterwards, so the
    // caller has its answer only once they are settled, and inFlight at 0 means no body is still
    // using them.
    auto self = shared_from_this();
    config.background([self, invocation, body = std::move(body), staged] {
        GVariant* value = nullptr;
        try {
            value = body();
        } catch (...) {
            if (staged) self->untrack(staged);
            self->fail(invocation, std::current_exception());
            return;
        }
        if (staged) self->untrack(staged);
        self->answer(invocation, value);
    });
}

std::shared_ptr<StagedCopies> AgentIntentsBus::Service::track() {
    // Called before the intent is built, so the runner has a place to report copies from the
    // start.
    auto staged = std::make_shared<StagedCopies>();
    std::lock_guard lock(mutex);
    staging.push_back(staged);
    return staged;
}

void AgentIntentsBus::Service::untrack(const std::shared_ptr<StagedCopies>& staged) {
    {
        // Only the list change needs the service's mutex. Settling touches the disk and happens
        // outside it, so other calls are not held up; if close() discarded the copies meanwhile,
        // there is nothing left to settle.
        std::lock_guard lock(mutex);
        staging.erase(std::remove(staging.begin(), staging.end(), staged), staging.end());
    }
    // The job has settled (or never started): its outputs are written, and the run-time folder
    // is small and held in memory, so the copies go now rather than at logout.
    staged->settle();
}

void AgentIntentsBus::Service::application(const std::string& method, GVariant* arguments,
                                           GDBusMethodInvocation* invocation) {
    // Translates the three application methods into one task for the main thread. A handler that
    // is not set leaves the task empty, and the call is then answered without doing anything.
    const Application& app = config.application;
    std::function<void()> task;
    if (method == "Activate") {
        task = app.activate;
    } else if (method == "Open") {
        std::vector<std::string> uris;
        GVariantIter* iter = nullptr;
        // The last member, the platform data, is skipped by the null pointer. The iterator is
        // allocated by this call and must be freed.
        g_variant_get(arguments, "(as@a{sv})", &iter, nullptr);
        const gchar* uri = nullptr;
        while (g_variant_iter_loop(iter, "&s", &uri)) uris.emplace_back(uri);
        g_variant_iter_free(iter);
        if (app.open) task = [open = app.open, uris] { open(uris); };
    } else {
        const gchar* name = nullptr;
        GVariantIter* iter = nullptr;
        g_variant_get(arguments, "(&sav@a{sv})", &name, &iter, nullptr);
        std::vector<std::string> parameters;
        GVariant* parameter = nullptr;
        // g_variant_iter_loop releases the previous value on each turn, so leaving the loop early
        // would leak one. Only string parameters are kept: 'a', 5, 'b' arrives as "a", "b".
        while (g_variant_iter_loop(iter, "v", &parameter))
            if (g_variant_is_of_type(parameter, G_VARIANT_TYPE_STRING))
                parameters.emplace_back(g_variant_get_string(parameter, nullptr));
        g_variant_iter_free(iter);
        if (app.activateAction)
            task = [activateAction = app.activateAction, action = std::string(name), parameters] {
                activateAction(action, parameters);
            };
    }
    auto self = shared_from_this();
    // Goes through work() because hop() blocks until the main thread has run the task; waiting on
    // the bus thread would stop all other calls. An exception from the handler comes back through
    // hop() and becomes an error reply.
    work(invocation, [self, task] {
        if (task) self->hop(task);
        return g_variant_new("()");
    });
}

void AgentIntentsBus::Service::answer(GDBusMethodInvocation* invocation, GVariant* value) {
    // A caller that gave up only loses this reply; the job and its files stay.
    g_dbus_method_invocation_return_value(invocation, value);
    // The count drops after the reply is handed over, so when close() sees 0, the replies are with
    // GDBus and serve() can flush them.
    std::lock_guard lock(mutex);
    --inFlight;
    cv.notify_all();
}

void AgentIntentsBus::Service::fail(GDBusMethodInvocation* invocation, const std::exception_ptr& error) {
    auto [name, message] = busError(error);
    finish(invocation, name, message);
}

void AgentIntentsBus::Service::finish(GDBusMethodInvocation* invocation, const std::string& errorName,
                                      const std::string& message) {
    // The message may quote file names in some other encoding, so it is made valid UTF-8 here, the
    // one place error replies with such text pass through.
    g_dbus_method_invocation_return_dbus_error(invocation, errorName.c_str(), validUtf8(message).c_str());
    std::lock_guard lock(mutex);
    --inFlight;
    cv.notify_all();
}

// ---- the main-thread hop ---------------------------------------------------------------------

bool AgentIntentsBus::Service::hop(const std::function<void()>& task) {
    // Posting to the main thread from itself and then waiting would never end, so the task runs
    // directly.
    if (platform::isMainThread()) {
        task();
        return true;
    }
    // Shared with the posted function, which may run after the waiting side has given up and
    // returned. The flags are guarded by the service's mutex.
    struct Hop {
        bool started = false;
        bool done = false;
        bool abandoned = false;
        std::exception_ptr error;
    };
    auto h = std::make_shared<Hop>();
    {
        std::lock_guard lock(mutex);
        // Checked before posting, so a hop begun after closing returns false at once.
        if (closing) return false;
    }
    auto self = shared_from_this();
    // The task is only touched while this call waits for it: an abandoned hop never runs it.
    config.runner.postMain([self, h, &task] {
        {
            // Taking started or seeing abandoned happens under one lock, so exactly one side wins.
            // Either the waiter sees that the task has begun and stays until it is done, or the
            // task sees that the waiter left and does not touch the reference, which no longer
            // points to anything.
            std::lock_guard lock(self->mutex);
            if (h->abandoned) return;
            h->started = true;
        }
        try {
            task();
        } catch (...) {
            // Stored before done is set under the lock, so the waiter sees it complete; the
            // exception is then thrown on the thread that asked for the hop and not into the main
            // loop.
            h->error = std::current_exception();
        }
        {
            std::lock_guard lock(self->mutex);
            h->done = true;
        }
        self->cv.notify_all();
    });
    std::unique_lock lock(mutex);
    // A main loop that has ended never runs the task: closing ends the wait unless it started.
    cv.wait(lock, [&] { return h->done || (closing && !h->started); });
    // False tells the caller that the task has not run and will not run later.
    if (!h->done) {
        h->abandoned = true;
        return false;
    }
    if (h->error) std::rethrow_exception(h->error);
    return true;
}

} // namespace pelorin::agent
