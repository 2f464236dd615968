// One running Pelorin per user: the first process listens on a local socket in the run-time
// folder; later ones hand their URLs and files to it and exit.
//
// The socket lives in the private run-time folder (0700) and every peer's user id is checked
// with SO_PEERCRED in both directions. A socket left by a crashed process is noticed (nobody
// answers) and replaced. Thread-safety: the server accepts on a thread of its own and calls
// `deliver` there; the caller hops to the main thread.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pelorin::app {

// What one launch hands over: own-scheme URLs and files to open, in argument order.
struct LaunchArguments {
    std::vector<std::string> urls;
    std::vector<std::filesystem::path> files;
    bool empty() const { return urls.empty() && files.empty(); }
};

class SingleInstance {
public:
    // Answers whether the instance took the arguments (false while it is shutting down).
    using Deliver = std::function<bool(const LaunchArguments&)>;

    // <runtime dir>/instance.sock
    static std::filesystem::path defaultSocketPath();

    // Tries to hand the arguments to a running instance; true when it took them.
    static bool handOver(const std::filesystem::path& socketPath, const LaunchArguments& arguments);

    // Becomes the instance: listens on the socket (replacing a stale one). Nothing when another
    // live instance holds it.
    static std::unique_ptr<SingleInstance> listen(const std::filesystem::path& socketPath, Deliver deliver);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Text form of the hand-over message; exposed for tests.
    static std::string encode(const LaunchArguments& arguments);
    static std::optional<LaunchArguments> decode(const std::string& text);

private:
    SingleInstance(int fd, std::filesystem::path path, Deliver deliver);
    void serve();

    int fd_;
    std::filesystem::path path_;
    unsigned long inode_ = 0;
    Deliver deliver_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace pelorin::app
