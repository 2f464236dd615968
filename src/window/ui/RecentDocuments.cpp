/*
 * Updates the list by loading the whole bookmark file, changing one entry and writing everything
 * back. note() puts each update on a serial queue, so updates from this process cannot overlap and
 * lose each other's entries. flush() waits behind them with an empty task.
 */
#include "window/ui/RecentDocuments.h"

#include "platform/Dispatch.h"
#include "platform/Log.h"

#include <gio/gio.h>
#include <glib.h>

#include <cstdlib>
#include <memory>

namespace pelorin::window::ui::RecentDocuments {
namespace {

platform::SerialQueue& queue() {
    // Never deleted, so no destructor runs for the queue at exit.
    static auto* q = new platform::SerialQueue("com.pelorin.recent");
    return *q;
}

struct BookmarkDeleter {
    void operator()(GBookmarkFile* f) const { g_bookmark_file_free(f); }
};
struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};

void write(const std::filesystem::path& path) {
    const auto target = file();
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    std::unique_ptr<GBookmarkFile, BookmarkDeleter> bookmarks(g_bookmark_file_new());
    GError* error = nullptr;
    // A missing file is no error: the new, empty list is then filled and written.
    if (std::filesystem::exists(target, ec) &&
        !g_bookmark_file_load_from_file(bookmarks.get(), target.c_str(), &error)) {
        // A damaged list is not ours to repair by replacing it.
        platform::log::error("tabs", std::string("recent files: ") + (error ? error->message : "unreadable"));
        g_clear_error(&error);
        return;
    }
    // GLib gives null for a relative path, and then nothing is written.
    std::unique_ptr<char, GFreeDeleter> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return;
    // Guessed from the name alone; no file contents are passed.
    std::unique_ptr<char, GFreeDeleter> type(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
    std::unique_ptr<char, GFreeDeleter> mime(type ? g_content_type_get_mime_type(type.get()) : nullptr);
    // Creates the entry when the URI is new, so this comes before the application is added.
    g_bookmark_file_set_mime_type(bookmarks.get(), uri.get(), mime ? mime.get() : "application/octet-stream");
    g_bookmark_file_add_application(bookmarks.get(), uri.get(), "Pelorin", "pelorin %u");
    if (!g_bookmark_file_to_file(bookmarks.get(), target.c_str(), &error)) {
        platform::log::error("tabs", std::string("recent files: ") + (error ? error->message : "not written"));
        g_clear_error(&error);
    }
}

} // namespace

std::filesystem::path file() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative value falls through to HOME; "/data" gives
    // "/data/recently-used.xbel".
    if (data && *data && data[0] == '/') return std::filesystem::path(data) / "recently-used.xbel";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/") / ".local/share/recently-used.xbel";
}

void note(const std::filesystem::path& path) {
    queue().async([path] { write(path); });
}

void flush() {
    queue().sync([] {});
}

} // namespace pelorin::window::ui::RecentDocuments
