/*
 * Lets one process per user own a local socket and passes later launches' arguments to it as one
 * line of JSON, answered by one line. claim() first tries handOver(), and tries listen() when
 * nothing accepts the connection; losing that race sends it back to handing over. The owner's
 * thread runs serve(), which checks the peer, decodes the line, calls the delivery function and
 * sends its reply. Two helpers guard the ends of the instance's life: HandOverGate will not close
 * while an admitted delivery is under way, and StartUpArrivals queues work until the launch has
 * finished.
 */
#include "app/SingleInstance.h"

#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/UniqueFd.h"
#include "platform/UnixSocket.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pelorin::app {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t maxMessageBytes = 1 << 20;

// Compares the effective user id at the other end with ours; a failed query counts as a stranger.
bool peerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::geteuid();
}

void setTimeouts(int fd, int seconds) {
    timeval tv{seconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// One send may take only part of the text, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
// vanished peer into an error return instead of a SIGPIPE that could end the process.
bool sendAll(int fd, const std::string& text) {
    std::size_t sent = 0;
    while (sent < text.size()) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads up to and without the first newline; nothing on error, time-out or overlong input.
std::optional<std::string> readLine(int fd) {
    std::string text;
    char buf[4096];
    // The size is tested before each read, so a text of exactly 1048576 bytes still gets one more
    // read and may grow by up to 4096.
    while (text.size() <= maxMessageBytes) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::nullopt;
        text.append(buf, static_cast<std::size_t>(n));
        if (auto nl = text.find('\n'); nl != std::string::npos) return text.substr(0, nl);
    }
    return std::nullopt;
}

int connectTo(const fs::path& path) {
    platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return -1;
    if (platform::unixsocket::connectPath(fd.fd, path) != 0) return -1;
    return fd.release();
}

} // namespace

fs::path SingleInstance::defaultSocketPath() { return platform::paths::runtimeDir() / "instance.sock"; }

std::string SingleInstance::encode(const LaunchArguments& arguments) {
    nlohmann::json j;
    j["urls"] = arguments.urls;
    std::vector<std::string> files;
    for (const auto& f : arguments.files) files.push_back(platform::json::pathText(f)); // names need not be UTF-8
    j["files"] = files;
    // Without an indent the message stays on one line, and newlines inside strings are escaped, so
    // the newline the sender appends is the sole end mark. Invalid UTF-8 is replaced rather than
    // thrown on.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// All or nothing: a parse error, a missing key, a non-string entry or a single relative path
// rejects the whole message.
std::optional<LaunchArguments> SingleInstance::decode(const std::string& text) {
    try {
        auto j = nlohmann::json::parse(text);
        LaunchArguments a;
        for (const auto& u : j.at("urls")) a.urls.push_back(u.get<std::string>());
        for (const auto& f : j.at("files")) {
            fs::path p = platform::json::pathFromText(f.get<std::string>());
            if (!p.is_absolute()) return std::nullopt; // the sender resolves relative paths
            a.files.push_back(p);
        }
        return a;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// "ok", "busy", or "refused" and a JSON object of the reason and the status.
std::string SingleInstance::encodeReply(const HandOverReply& reply) {
    switch (reply.kind) {
    case HandOverReply::Kind::taken: return "ok";
    case HandOverReply::Kind::refused:
        return "refused " + nlohmann::json{{"message", reply.message}, {"status", reply.status}}.dump(
                                -1, ' ', false, nlohmann::json::error_handler_t::replace);
    case HandOverReply::Kind::closing:
    case HandOverReply::Kind::noInstance:
    case HandOverReply::Kind::noAnswer: break;
    }
    // The last three kinds all go out as "busy", which makes the waiting launch try again.
    return "busy";
}

HandOverReply SingleInstance::decodeReply(const std::optional<std::string>& line) {
    if (!line) return {HandOverReply::Kind::noAnswer, {}};
    if (*line == "ok") return HandOverReply::taken();
    if (*line == "busy") return HandOverReply::closing();
    static constexpr std::string_view refused = "refused ";
    if (line->compare(0, refused.size(), refused) == 0) {
        try {
            auto why = nlohmann::json::parse(line->substr(refused.size()));
            // value() supplies null for a missing key, which fails the type test, so an object
            // without a message or a whole-number status falls through to noAnswer.
            if (why.is_object() && why.value("message", nlohmann::json()).is_string() &&
                why.value("status", nlohmann::json()).is_number_integer())
                return HandOverReply::refused(why["message"].get<std::string>(), why["status"].get<int>());
        } catch (const std::exception&) {}
    }
    return {HandOverReply::Kind::noAnswer, {}};
}

// The probe closes without sending, so the server's readLine() meets the end of the stream and the
// server goes on to the next client.
bool SingleInstance::isRunning(const fs::path& socketPath) {
    platform::UniqueFd fd(connectTo(socketPath));
    return fd.fd >= 0 && peerIsUs(fd.fd);
}

HandOverReply SingleInstance::handOver(const fs::path& socketPath, const LaunchArguments& arguments) {
    platform::UniqueFd fd(connectTo(socketPath));
    if (fd.fd < 0) return {HandOverReply::Kind::noInstance, {}};
    // A listener of another user is noAnswer, not noInstance, so claim() ends there instead of
    // trying to take the path over.
    if (!peerIsUs(fd.fd)) return {HandOverReply::Kind::noAnswer, {}};
    // Longer than the instance waits for its main thread's verdict (main.cpp), so that a busy
    // instance's answer is heard rather than taken for none.
    setTimeouts(fd.fd, 40);
    if (!sendAll(fd.fd, encode(arguments) + "\n")) return {HandOverReply::Kind::noAnswer, {}};
    return decodeReply(readLine(fd.fd));
}

std::unique_ptr<SingleInstance> SingleInstance::listen(const fs::path& socketPath, Deliver deliver,
                                                       ListenFailure* failure) {
    auto fail = [failure](ListenFailure why) -> std::unique_ptr<SingleInstance> {
        if (failure) *failure = why;
        return nullptr;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        platform::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (fd.fd < 0) return fail(ListenFailure::unavailable);
        // The folder is private (0700); the mask keeps the socket private too while it is made.
        mode_t old = ::umask(0077);
        int bound = platform::unixsocket::bindPath(fd.fd, socketPath);
        int bindErrno = errno;
        ::umask(old);
        if (bound == 0) {
            if (::listen(fd.fd, 16) != 0) return fail(ListenFailure::unavailable);
            return std::unique_ptr<SingleInstance>(new SingleInstance(fd.release(), socketPath, std::move(deliver)));
        }
        if (bindErrno != EADDRINUSE) return fail(ListenFailure::unavailable);
        // Someone answers: a live instance. Nobody answers: a socket left by a crash.
        int probe = connectTo(socketPath);
        if (probe >= 0) {
            ::close(probe);
            return fail(ListenFailure::anotherInstance);
        }
        // Only a socket owned by this user is removed before the next attempt; anything else found
        // at the path is left alone and ends the try. A path that is already gone needs no
        // removal: the loop binds again.
        struct stat st {};
        if (::lstat(socketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid())
            ::unlink(socketPath.c_str());
        else if (::lstat(socketPath.c_str(), &st) == 0) return fail(ListenFailure::unavailable);
    }
    return fail(ListenFailure::anotherInstance);
}

SingleInstance::Claim SingleInstance::claim(const fs::path& socketPath, const LaunchArguments& arguments,
                                            Deliver deliver) {
    // An instance that is ending answers "busy" and removes its socket right after; a launch
    // waits for that (at most about ten seconds) rather than starting beside it.
    for (int attempt = 0; attempt < 200; ++attempt) {
        HandOverReply reply = handOver(socketPath, arguments);
        switch (reply.kind) {
        case HandOverReply::Kind::taken:
        case HandOverReply::Kind::refused:
        case HandOverReply::Kind::noAnswer: return Claim{.reply = reply};
        case HandOverReply::Kind::closing: std::this_thread::sleep_for(std::chrono::milliseconds(50)); continue;
        case HandOverReply::Kind::noInstance: break;
        }
        ListenFailure failure = ListenFailure::unavailable;
        // `deliver` is copied, not moved, since a lost race may need it again in a later round.
        if (auto instance = listen(socketPath, deliver, &failure)) return Claim{.instance = std::move(instance)};
        if (failure == ListenFailure::unavailable) return Claim{.alone = true};
        // Another launch became the instance meanwhile: hand over to it.
    }
    return Claim{.reply = HandOverReply{HandOverReply::Kind::noAnswer, {}}};
}

SingleInstance::SingleInstance(int fd, fs::path path, Deliver deliver)
    : fd_(fd), path_(std::move(path)), deliver_(std::move(deliver)) {
    struct stat st {};
    // Noted before serving starts, so close() can tell this socket from one bound later at the
    // same path.
    if (::lstat(path_.c_str(), &st) == 0) inode_ = st.st_ino;
    thread_ = std::thread([this] { serve(); });
}

SingleInstance::~SingleInstance() { close(); }

// serve() looks at stopping_ between clients, so the join waits for a delivery in progress. Called
// from within `deliver`, this would make the server thread join itself.
void SingleInstance::close() {
    std::lock_guard lock(closeMutex_);
    if (closed_) return;
    closed_ = true;
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    // Only remove the socket that is still ours.
    struct stat onDisk {};
    if (::lstat(path_.c_str(), &onDisk) == 0 && onDisk.st_ino == inode_) ::unlink(path_.c_str());
    ::close(fd_);
}

void SingleInstance::serve() {
    while (!stopping_) {
        pollfd p{fd_, POLLIN, 0};
        // The 100 ms limit lets an idle server notice stopping_ without a connection to wake it.
        int ready = ::poll(&p, 1, 100);
        if (ready <= 0) continue;
        platform::UniqueFd client(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.fd < 0) continue;
        if (!peerIsUs(client.fd)) {
            platform::log::error("app", "refused a hand-over from another user");
            continue;
        }
        setTimeouts(client.fd, 5);
        auto line = readLine(client.fd);
        if (!line) continue;
        auto arguments = decode(*line);
        // A client whose message cannot be read or decoded gets no reply line; it sees the
        // connection close, which decodeReply() reports as noAnswer.
        if (!arguments) continue;
        sendAll(client.fd, encodeReply(deliver_(*arguments)) + "\n");
    }
}

// Counting and closing share the mutex, so one comes first. One admit() makes the count 1 and
// close() answers false; arrived() brings it back to 0 and close() succeeds, after which admit()
// refuses for good.
bool HandOverGate::admit() {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    ++inFlight_;
    return true;
}

void HandOverGate::arrived() {
    std::lock_guard lock(mutex_);
    if (inFlight_ > 0) --inFlight_;
}

bool HandOverGate::close() {
    std::lock_guard lock(mutex_);
    if (inFlight_ > 0) return false;
    closed_ = true;
    return true;
}

bool HandOverGate::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

void StartUpArrivals::arrive(std::function<void()> handle) {
    // Behind those still held, so that the order they came in is kept.
    if (!opened_ || !held_.empty()) {
        held_.push_back(std::move(handle));
        return;
    }
    handle();
}

void StartUpArrivals::open() {
    opened_ = true;
    if (held_.empty()) return;
    // Posted rather than run here, so arrivals between this call and the posted work still queue
    // behind the held ones. The object must outlive that work.
    post_([this] {
        // The list is emptied before the loop, so a handle that calls arrive() cannot change the
        // vector being walked.
        for (auto& handle : std::exchange(held_, {})) handle();
    });
}

} // namespace pelorin::app
