// One running Pelorin per user: the first process listens on a local socket in the run-time
// folder; later ones hand their URLs and files to it and exit.
//
// The socket lives in the private run-time folder (0700) and every peer's user id is checked
// with SO_PEERCRED in both directions. A socket left by a crashed process is noticed (nobody
// answers) and replaced. A launch that reaches a live instance never becomes a second one.
// Thread-safety: the server accepts on a thread of its own and calls `deliver` there, which
// must answer without waiting for the main thread; close() and the destructor from any one
// thread.
#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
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

// A running instance's answer to one hand-over.
struct HandOverReply {
    enum class Kind {
        taken,      // everything was taken
        refused,    // the URLs were taken, the rest refused; `message` says why
        closing,    // the instance is ending: try again
        noInstance, // nobody listens
        noAnswer,   // a live listener that did not answer (time-out, another user, garbage)
    };
    Kind kind = Kind::noInstance;
    std::string message;
    // For a refusal: the status the launch that handed over ends with (2: it needed a window
    // nobody can show; 1: a Files request that could not start).
    int status = 0;

    static HandOverReply taken() { return {Kind::taken, {}, 0}; }
    static HandOverReply refused(std::string why, int status = 2) { return {Kind::refused, std::move(why), status}; }
    static HandOverReply closing() { return {Kind::closing, {}, 0}; }
};

class SingleInstance {
public:
    // Answers one hand-over (taken, refused or closing) on the server thread; it may wait a few
    // seconds for the main thread's verdict (the sender waits ten).
    using Deliver = std::function<HandOverReply(const LaunchArguments&)>;

    // <runtime dir>/instance.sock; throws when the run-time folder is not ours.
    static std::filesystem::path defaultSocketPath();

    // Whether a live instance of this user listens there; the probe hands nothing over.
    static bool isRunning(const std::filesystem::path& socketPath);

    // Tries to hand the arguments to a running instance.
    static HandOverReply handOver(const std::filesystem::path& socketPath, const LaunchArguments& arguments);

    enum class ListenFailure { anotherInstance, unavailable };
    // Becomes the instance: listens on the socket (replacing a stale one). Nothing when another
    // live instance holds it or the socket cannot be made; `failure` then says which.
    static std::unique_ptr<SingleInstance> listen(const std::filesystem::path& socketPath, Deliver deliver,
                                                  ListenFailure* failure = nullptr);

    // What a launch does: hands over, or becomes the instance (`instance` set), or learns that it
    // can do neither (a live instance that never answers). A closing instance is waited for.
    struct Claim {
        std::optional<HandOverReply> reply;       // handed over: taken or refused; or noAnswer
        std::unique_ptr<SingleInstance> instance; // this process is the instance now
        bool alone = false;                       // no socket could be made: run without one
    };
    static Claim claim(const std::filesystem::path& socketPath, const LaunchArguments& arguments, Deliver deliver);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Stops answering and removes the socket (if it is still ours); later calls do nothing.
    void close();

    // Text form of the hand-over message and its answer; exposed for tests.
    static std::string encode(const LaunchArguments& arguments);
    static std::optional<LaunchArguments> decode(const std::string& text);
    static std::string encodeReply(const HandOverReply& reply);
    static HandOverReply decodeReply(const std::optional<std::string>& line);

private:
    SingleInstance(int fd, std::filesystem::path path, Deliver deliver);
    void serve();

    int fd_;
    std::filesystem::path path_;
    unsigned long inode_ = 0;
    Deliver deliver_;
    std::atomic<bool> stopping_{false};
    std::mutex closeMutex_;
    bool closed_ = false;
    std::thread thread_;
};

// Counts hand-overs on their way from the server thread to the main thread, so the instance
// never ends between answering "taken" and doing the work. Thread-safe.
class HandOverGate {
public:
    // Server thread: false once closed; otherwise one more delivery is on its way.
    bool admit();
    // Main thread: an admitted delivery arrived.
    void arrived();
    // Closes the gate unless a delivery is still on its way; true when closed (or already).
    bool close();
    bool closed() const;

private:
    mutable std::mutex mutex_;
    int inFlight_ = 0;
    bool closed_ = false;
};

// Hand-overs that reach the main thread before the instance has finished launching (it listens
// from the start: two launches at once, one becoming the instance): each waits until the launch
// has, and then they go in the order they came, after the launch's own URLs. Before that nothing
// is ready for them (the windows' presenter, the recovery of earlier exports). Main thread only.
class StartUpArrivals {
public:
    // `post` queues work for the main thread, to run after the work in hand.
    explicit StartUpArrivals(std::function<void(std::function<void()>)> post) : post_(std::move(post)) {}

    // Runs `handle` now, or holds it until open().
    void arrive(std::function<void()> handle);
    // The launch has finished launching: what was held is posted, to run in order.
    void open();
    bool opened() const { return opened_; }
    std::size_t held() const { return held_.size(); }

private:
    std::function<void(std::function<void()>)> post_;
    bool opened_ = false;
    std::vector<std::function<void()>> held_;
};

} // namespace pelorin::app
