// The stand-in for Files as a program: loads PelorinFinder.so as Files does, prints the menu for
// the given paths and chooses an entry, so that the desktop starts the URL's handler for real.
// Also a URL handler that records what it is given. Used by the hand-off tests, and by hand:
//
//   pelorin-extension-host choose [--wait] <entry> <path>...
//       The menu goes to standard output. With --wait, waits for the started handler to exit
//       (one the session bus started: the owner of com.pelorin.app once the launch has ended).
//       Status: 0 opened; 3 no menu or no such entry; 4 nothing opened or the launch failed.
//   pelorin-extension-host record <file> <argument>...
//       Appends each argument and a line feed to the file.
#include "ExtensionHost.h"

#include <gio/gio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

using namespace pelorin::extension_test;

namespace {

void print(const MenuNode& node, int depth) {
    std::printf("%*s%s\n", depth * 2, "", node.label.c_str());
    for (const auto& child : node.children) print(child, depth + 1);
}

// The process that owns a name on the session bus now, or -1.
int busNameOwner(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return -1;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return -1;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<int>(pid);
}

// Waits for a process that is not our child (the desktop started it) to end.
bool waitForExit(int pid, int timeoutSeconds) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return errno == ESRCH; // already gone
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutSeconds * 1000);
    ::close(fd);
    return ready == 1;
}

int choose(std::vector<std::string> args) {
    bool wait = false;
    if (!args.empty() && args.front() == "--wait") {
        wait = true;
        args.erase(args.begin());
    }
    if (args.size() < 2) return 2;
    const std::string entry = args.front();
    std::vector<FileInfo> selection;
    for (std::size_t i = 1; i < args.size(); ++i) selection.push_back(FileInfo::local(args[i]));

    opener::setPassThrough(true);
    const auto top = ExtensionHost::shared().fileItems(selection);
    for (const auto& node : top) print(node, 0);
    const MenuNode* chosen = top.size() == 1 ? top.front().child(entry) : nullptr;
    if (!chosen) {
        std::fprintf(stderr, "pelorin-extension-host: no entry \"%s\"\n", entry.c_str());
        return 3;
    }
    ExtensionHost::shared().activate(*chosen);
    for (const auto& url : opener::urls()) std::printf("opened %s\n", url.c_str());
    for (const auto& failure : opener::failures())
        std::fprintf(stderr, "pelorin-extension-host: %s\n", failure.c_str());
    if (opener::urls().empty() || !opener::failures().empty()) return 4;
    if (wait) {
        std::vector<int> pids;
        for (int pid : opener::launchedPids())
            if (pid > 0) pids.push_back(pid);
        // A D-Bus activatable handler is started by the bus, not by us (GLib reports no process
        // for it): its launch ended when it answered Open, so it owns its name now.
        if (pids.empty())
            if (const int owner = busNameOwner("com.pelorin.app"); owner > 0) pids.push_back(owner);
        for (int pid : pids)
            if (!waitForExit(pid, 600)) return 4;
    }
    return 0;
}

int record(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    const int fd = ::open(args[0].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return 1;
    std::string text;
    for (std::size_t i = 1; i < args.size(); ++i) text += args[i] + "\n";
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "choose") return choose({args.begin() + 1, args.end()});
    if (!args.empty() && args[0] == "record") return record({args.begin() + 1, args.end()});
    std::fprintf(stderr, "usage: pelorin-extension-host choose [--wait] <entry> <path>...\n"
                         "       pelorin-extension-host record <file> <argument>...\n");
    return 2;
}
