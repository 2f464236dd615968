// The single-instance socket: hand-over to a live instance, refusals, an instance that is
// ending, replacing a stale socket, and never a second instance beside a live one.
#include "app/SingleInstance.h"

#include "platform/UnixSocket.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace pelorin::app;
namespace fs = std::filesystem;

namespace {

using Kind = HandOverReply::Kind;

// A socket bound at `path`; listening when asked, else as a crashed process leaves it.
int rawSocket(const fs::path& path, bool listening) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_EQ(pelorin::platform::unixsocket::bindPath(fd, path), 0) << path;
    if (listening) EXPECT_EQ(::listen(fd, 4), 0);
    return fd;
}

} // namespace

// Also where the run-time folder lies so deep that the socket's path passes what a socket address
// holds (a long XDG_RUNTIME_DIR).
TEST(SingleInstance, handsArgumentsToTheRunningInstance) {
    pelorin::testkit::TempDir dir;
    fs::path deep = dir.path();
    while (deep.native().size() < 120) deep /= std::string(30, 'r');
    fs::create_directories(deep);
    for (const fs::path& path : {dir / "instance.sock", deep / "instance.sock"}) {
        SCOPED_TRACE(path.native().size());
        std::mutex m;
        std::condition_variable cv;
        std::vector<LaunchArguments> got;
        auto server = SingleInstance::listen(path, [&](const LaunchArguments& a) {
            std::lock_guard lock(m);
            got.push_back(a);
            cv.notify_all();
            return HandOverReply::taken();
        });
        ASSERT_TRUE(server);
        EXPECT_TRUE(SingleInstance::isRunning(path));
        SingleInstance::ListenFailure failure = SingleInstance::ListenFailure::unavailable;
        EXPECT_FALSE(SingleInstance::listen(
            path, [](const LaunchArguments&) { return HandOverReply::taken(); }, &failure));
        EXPECT_EQ(failure, SingleInstance::ListenFailure::anotherInstance); // taken by a live one

        LaunchArguments sent{{"pelorin://agent?job=11111111-2222-3333-4444-555555555555"}, {"/photos/a b.png"}};
        EXPECT_EQ(SingleInstance::handOver(path, sent).kind, Kind::taken);
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.empty(); }));
        EXPECT_EQ(got[0].urls, sent.urls);
        EXPECT_EQ(got[0].files, sent.files);
        lock.unlock();
        server.reset();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(SingleInstance::handOver(path, sent).kind, Kind::noInstance);
    }
}

TEST(SingleInstance, aRefusalReachesTheSenderWithItsReason) {
    pelorin::testkit::TempDir dir;
    auto path = dir / "instance.sock";
    const std::string why = "this launch needs a window, and the running Pelorin has no display (“DISPLAY”)\n.";
    auto server = SingleInstance::listen(path, [&](const LaunchArguments&) { return HandOverReply::refused(why); });
    ASSERT_TRUE(server);
    auto reply = SingleInstance::handOver(path, {{}, {"/photos/a.png"}});
    EXPECT_EQ(reply.kind, Kind::refused);
    EXPECT_EQ(reply.message, why);
    EXPECT_EQ(reply.status, 2);
    // A Files request the instance could not start tells the sender to end with 1.
    const auto files = SingleInstance::decodeReply(SingleInstance::encodeReply(HandOverReply::refused("no", 1)));
    EXPECT_EQ(files.kind, Kind::refused);
    EXPECT_EQ(files.status, 1);

    // Garbage and silence are no answer; neither is mistaken for "no instance".
    EXPECT_EQ(SingleInstance::decodeReply(std::nullopt).kind, Kind::noAnswer);
    EXPECT_EQ(SingleInstance::decodeReply("refused not-json").kind, Kind::noAnswer);
    EXPECT_EQ(SingleInstance::decodeReply(R"(refused {"message":"x"})").kind, Kind::noAnswer);
    EXPECT_EQ(SingleInstance::decodeReply("okay").kind, Kind::noAnswer);
    EXPECT_EQ(SingleInstance::decodeReply("busy").kind, Kind::closing);
}

TEST(SingleInstance, replacesASocketLeftByACrash) {
    pelorin::testkit::TempDir dir;
    auto path = dir / "instance.sock";
    // A bound socket whose owner is gone: nobody accepts on it.
    ::close(rawSocket(path, false));
    EXPECT_EQ(SingleInstance::handOver(path, {}).kind, Kind::noInstance);
    auto server = SingleInstance::listen(path, [](const LaunchArguments&) { return HandOverReply::closing(); });
    EXPECT_TRUE(server);
    EXPECT_EQ(SingleInstance::handOver(path, {}).kind, Kind::closing); // an instance that is ending says so
    EXPECT_FALSE(SingleInstance::decode(R"({"urls":[],"files":["relative.png"]})"));
}

TEST(SingleInstance, aLaunchWaitsForAnEndingInstanceAndNeverStartsBesideALiveOne) {
    pelorin::testkit::TempDir dir;
    auto path = dir / "instance.sock";
    auto taken = [](const LaunchArguments&) { return HandOverReply::taken(); };

    // Ending: answers "busy" until it has closed; the launch then becomes the instance.
    std::promise<void> asked;
    std::once_flag once;
    auto ending = SingleInstance::listen(path, [&](const LaunchArguments&) {
        std::call_once(once, [&] { asked.set_value(); });
        return HandOverReply::closing();
    });
    ASSERT_TRUE(ending);
    auto claimed = std::async(std::launch::async, [&] { return SingleInstance::claim(path, {}, taken); });
    asked.get_future().wait(); // the launch heard "busy" at least once
    ending->close();
    auto claim = claimed.get();
    EXPECT_TRUE(claim.instance);
    EXPECT_FALSE(claim.reply);
    claim.instance.reset();

    // A live listener that hangs up without answering: the launch ends, no second instance.
    int silent = rawSocket(path, true);
    std::thread hangUp([silent] {
        int client = ::accept(silent, nullptr, nullptr);
        if (client >= 0) ::close(client);
    });
    auto refused = SingleInstance::claim(path, {{"pelorin://agent?job=11111111-2222-3333-4444-555555555555"}, {}},
                                         taken);
    hangUp.join();
    ::close(silent);
    EXPECT_FALSE(refused.instance);
    ASSERT_TRUE(refused.reply);
    EXPECT_EQ(refused.reply->kind, Kind::noAnswer);
}

TEST(HandOverGate, closesOnlyWhenNothingIsOnItsWay) {
    HandOverGate gate;
    EXPECT_TRUE(gate.admit());
    EXPECT_TRUE(gate.admit());
    EXPECT_FALSE(gate.close());
    gate.arrived();
    EXPECT_FALSE(gate.close());
    gate.arrived();
    EXPECT_TRUE(gate.close());
    EXPECT_TRUE(gate.closed());
    EXPECT_FALSE(gate.admit()); // later senders hear "busy" and try again
    EXPECT_TRUE(gate.close());
}

// Hand-overs that reach the main thread before the launch has finished launching wait for it, and
// then go in the order they came, after whatever the launch does itself; one that comes while
// they are still on their way goes behind them.
TEST(StartUpArrivals, holdsHandOversUntilTheLaunchHasFinishedLaunching) {
    std::vector<std::function<void()>> posted;
    StartUpArrivals arrivals([&posted](std::function<void()> work) { posted.push_back(std::move(work)); });
    std::vector<std::string> ran;
    arrivals.arrive([&ran] { ran.push_back("first"); });
    arrivals.arrive([&ran] { ran.push_back("second"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(arrivals.held(), 2u);

    arrivals.open();
    ran.push_back("the launch's own");
    arrivals.arrive([&ran] { ran.push_back("third"); }); // before the held ones ran
    ASSERT_EQ(posted.size(), 1u);
    posted[0]();
    arrivals.arrive([&ran] { ran.push_back("fourth"); }); // at once now
    EXPECT_EQ(ran, (std::vector<std::string>{"the launch's own", "first", "second", "third", "fourth"}));
    EXPECT_EQ(arrivals.held(), 0u);
    EXPECT_EQ(posted.size(), 1u);
}
