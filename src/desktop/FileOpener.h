// Showing files and opening folders and web addresses with the desktop's own programs: "Show in
// Files" selects a file through org.freedesktop.FileManager1.ShowItems (the file manager is
// started by the bus when it is activatable), and falls back to opening the file's folder with
// `gio open`; a folder or a URL opens with `gio open`. Programs get an argument vector, never a
// shell line.
//
// The backend is a record of function objects so that tests stand in for the bus and the
// programs. Thread-safety: callable from any thread; the live backend blocks on its D-Bus call
// (with a time-out) and on starting `gio`, not on the program itself, so callers on the main
// thread use the *InBackground forms.
#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelorin::desktop {

class FileOpener {
public:
    static constexpr const char* busName = "org.freedesktop.FileManager1";
    static constexpr const char* objectPath = "/org/freedesktop/FileManager1";
    static constexpr const char* interfaceName = "org.freedesktop.FileManager1";

    struct Backend {
        // ShowItems with these file URIs; true when the file manager answered.
        std::function<bool(const std::vector<std::string>& uris)> showItems;
        // Starts a program detached (the first element is looked up in PATH); true when it started.
        std::function<bool(const std::vector<std::string>& argv)> spawn;
    };
    // The session bus (only an existing one; no bus: ShowItems fails) and g_spawn_async.
    static Backend live(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    explicit FileOpener(Backend backend = live());

    // Shows the file selected in the file manager, else opens its folder. False when neither worked.
    bool reveal(const std::filesystem::path& file) const;
    // Opens a folder, a file or a URL with the desktop's default handler.
    bool open(const std::string& target) const;

    // The same, on the shared thread pool; the answer is not reported.
    void revealInBackground(const std::filesystem::path& file) const;
    void openInBackground(const std::string& target) const;

    // "file://" and the absolute path, percent-encoded (RFC 3986 unreserved and "/" kept).
    static std::string fileURI(const std::filesystem::path& path);

    // The process's opener over the live backend.
    static const FileOpener& shared();

private:
    Backend backend_;
};

} // namespace pelorin::desktop
