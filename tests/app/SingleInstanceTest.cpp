// The single-instance socket: hand-over to a live instance, replacing a stale socket.
#include "app/SingleInstance.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

using namespace pelorin::app;
namespace fs = std::filesystem;

TEST(SingleInstance, handsArgumentsToTheRunningInstance) {
    pelorin::testkit::TempDir dir;
    auto path = dir / "instance.sock";
    std::mutex m;
    std::condition_variable cv;
    std::vector<LaunchArguments> got;
    auto server = SingleInstance::listen(path, [&](const LaunchArguments& a) {
        std::lock_guard lock(m);
        got.push_back(a);
        cv.notify_all();
        return true;
    });
    ASSERT_TRUE(server);
    EXPECT_FALSE(SingleInstance::listen(path, [](const LaunchArguments&) { return true; })); // taken by a live one

    LaunchArguments sent{{"pelorin://agent?job=11111111-2222-3333-4444-555555555555"}, {"/photos/a b.png"}};
    EXPECT_TRUE(SingleInstance::handOver(path, sent));
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.empty(); }));
    EXPECT_EQ(got[0].urls, sent.urls);
    EXPECT_EQ(got[0].files, sent.files);
    lock.unlock();
    server.reset();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(SingleInstance::handOver(path, sent));
}

TEST(SingleInstance, replacesASocketLeftByACrash) {
    pelorin::testkit::TempDir dir;
    auto path = dir / "instance.sock";
    // A bound socket whose owner is gone: nobody accepts on it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
    EXPECT_FALSE(SingleInstance::handOver(path, {}));
    auto server = SingleInstance::listen(path, [](const LaunchArguments&) { return false; });
    EXPECT_TRUE(server);
    EXPECT_FALSE(SingleInstance::handOver(path, {})); // an instance that is quitting says so
    EXPECT_FALSE(SingleInstance::decode(R"({"urls":[],"files":["relative.png"]})"));
}
