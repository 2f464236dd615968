/*
 * Shows a file in the desktop's file manager through a D-Bus call, and opens a target by starting
 * the gio command. Both go through a Backend of two functions, one for the bus and one for
 * starting a program, and a reveal falls back from the first to the second. The bus call blocks
 * for up to its timeout, so the background variants run the same work on the shared thread pool
 * and drop its result.
 */
#include "desktop/FileOpener.h"

#include "desktop/GLibHandles.h"
#include "platform/Dispatch.h"
#include "platform/ProcessInfo.h"

#include <gio/gio.h>

#include <memory>

namespace pelorin::desktop {

namespace {

using glib::ObjectUnref;
using glib::VariantUnref;

bool showItemsOnBus(const std::vector<std::string>& uris, std::chrono::milliseconds timeout) {
    // Only an existing session bus counts: showing a file must never start one.
    if (!platform::process::sessionBusAvailable()) return false;
    GError* error = nullptr;
    std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    // Frees the error and resets the pointer to null, which GLib requires before the same variable
    // goes into the next call.
    g_clear_error(&error);
    if (!bus) return false;
    g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) g_variant_builder_add(&list, "s", uri.c_str());
    // Any reply counts as success, whatever its content; an error or a timeout gives null and so
    // sends reveal to its fallback.
    std::unique_ptr<GVariant, VariantUnref> reply(
        g_dbus_connection_call_sync(bus.get(), FileOpener::busName, FileOpener::objectPath, FileOpener::interfaceName,
                                    "ShowItems", g_variant_new("(ass)", &list, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                    int(timeout.count()), nullptr, &error));
    g_clear_error(&error);
    return reply != nullptr;
}

bool spawnDetached(const std::vector<std::string>& argv) {
    if (argv.empty()) return false;
    std::vector<gchar*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow argv's strings, which outlive the call below; GLib finds the end of the
    // array by its null entry.
    for (const auto& a : argv) args.push_back(const_cast<gchar*>(a.c_str()));
    args.push_back(nullptr);
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib forks twice: the program is left to init, nothing to reap.
    const gboolean started = g_spawn_async(nullptr, args.data(), nullptr,
                                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                       G_SPAWN_STDERR_TO_DEV_NULL),
                                           nullptr, nullptr, nullptr, &error);
    g_clear_error(&error);
    // True means only that the program started: its exit status is not seen here.
    return started;
}

} // namespace

FileOpener::Backend FileOpener::live(std::chrono::milliseconds timeout) {
    return {[timeout](const std::vector<std::string>& uris) { return showItemsOnBus(uris, timeout); }, spawnDetached};
}

FileOpener::FileOpener(Backend backend) : backend_(std::move(backend)) {}

bool FileOpener::reveal(const std::filesystem::path& file) const {
    // Made absolute first, since a bare "a.png" has an empty parent path; from /home/u it becomes
    // /home/u/a.png, whose parent can be opened.
    const std::filesystem::path absolute = std::filesystem::absolute(file).lexically_normal();
    if (backend_.showItems && backend_.showItems({fileURI(absolute)})) return true;
    return open(absolute.parent_path().string());
}

bool FileOpener::open(const std::string& target) const {
    // "--" keeps a target that starts with "-" from being read as an option.
    return backend_.spawn && backend_.spawn({"gio", "open", "--", target});
}

void FileOpener::revealInBackground(const std::filesystem::path& file) const {
    // The task holds copies of the backend and the path, so it does not depend on this object's
    // lifetime.
    platform::ThreadPool::shared().async([backend = backend_, file] { FileOpener(backend).reveal(file); });
}

void FileOpener::openInBackground(const std::string& target) const {
    platform::ThreadPool::shared().async([backend = backend_, target] { FileOpener(backend).open(target); });
}

std::string FileOpener::fileURI(const std::filesystem::path& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Bytes are taken as unsigned so that those above 127 index the hex table correctly: 0xC3
    // gives "%C3", a space (0x20) gives "%20".
    for (unsigned char c : std::filesystem::absolute(path).lexically_normal().string()) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~' || c == '/';
        if (keep) {
            uri += char(c);
        } else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

const FileOpener& FileOpener::shared() {
    static const FileOpener opener;
    return opener;
}

} // namespace pelorin::desktop
