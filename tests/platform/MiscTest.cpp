#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Format.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/ProcessInfo.h"
#include "platform/Rounding.h"
#include "platform/Uuid.h"
#include "testkit/PoolTaken.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

namespace pf = pelorin::platform;

TEST(Format, GroupedIntegersAndByteCounts) {
    const std::pair<long long, const char*> grouped[] = {{0, "0"},
                                                         {999, "999"},
                                                         {1000, "1,000"},
                                                         {4000, "4,000"},
                                                         {-1234567, "-1,234,567"},
                                                         {LLONG_MIN, "-9,223,372,036,854,775,808"}};
    for (auto [v, text] : grouped) EXPECT_EQ(pf::format::groupedInteger(v), text);
    EXPECT_EQ(pf::format::byteCountMemory(512), "512 bytes");
    EXPECT_EQ(pf::format::byteCountMemory(1536), "1.5 KB");
    EXPECT_EQ(pf::format::byteCountMemory(192ULL * 1024 * 1024), "192 MB");
    EXPECT_EQ(pf::format::byteCountFile(12'300'000), "12.3 MB");
    // File sizes: whole kilobytes, one decimal for megabytes, two beyond.
    EXPECT_EQ(pf::format::byteCountFile(259'200'000), "259.2 MB");
    EXPECT_EQ(pf::format::byteCountFile(12'345), "12 KB");
    EXPECT_EQ(pf::format::byteCountFile(1'000'000), "1 MB");
    EXPECT_EQ(pf::format::byteCountFile(999'960), "1 MB");
    EXPECT_EQ(pf::format::byteCountFile(1'534'000'000), "1.53 GB");
    EXPECT_EQ(pf::format::byteCountFile(999'960'000), "1 GB");
    EXPECT_EQ(pf::format::shortestDouble(0.1), "0.1");
    EXPECT_EQ(pf::format::shortestDouble(2.0), "2");
}

TEST(Rounding, HalvesAwayFromZeroWithinTheIntegerRange) {
    constexpr long long most = std::numeric_limits<long long>::max(), least = std::numeric_limits<long long>::min();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, long long> cases[] = {
        {2.5, 3},
        {-2.5, -3},
        {0.5, 1},
        {-0.5, -1},
        {1.4999999999999998, 1},
        {0.49999999999999994, 0},                 // floor(x + 0.5) gives 1
        {4503599627370497.0, 4503599627370497LL}, // 2^52 + 1: floor(x + 0.5) gives 2^52 + 2
        {-4503599627370497.0, -4503599627370497LL},
        {9.2e18, 9'200'000'000'000'000'000LL},
        {9223372036854774784.0, 9223372036854774784LL}, // the largest double below 2^63
        {9223372036854775808.0, most},
        {-9223372036854775808.0, least},
        {1e300, most},
        {-1e300, least},
        {inf, most},
        {-inf, least},
        {std::nan(""), 0},
    };
    for (auto [x, expected] : cases) EXPECT_EQ(pf::rounding::halfAway(x), expected) << x;
}

// Halves go up, also below zero (the zoom shown in a tab's label).
TEST(Rounding, HalvesUpWithinTheIntegerRange) {
    constexpr long long most = std::numeric_limits<long long>::max(), least = std::numeric_limits<long long>::min();
    constexpr double inf = std::numeric_limits<double>::infinity();
    const std::pair<double, long long> cases[] = {
        {62.5, 63},
        {49.5, 50},
        {99.4, 99},
        {0.4, 0},
        {-0.5, 0},
        {-1.5, -1},
        {-2.6, -3},
        {0.49999999999999994, 0},                 // floor(x + 0.5) gives 1
        {4503599627370497.0, 4503599627370497LL}, // 2^52 + 1: floor(x + 0.5) gives 2^52 + 2
        {9223372036854775808.0, most},
        {-9223372036854775808.0, least},
        {1e300, most},
        {inf, most},
        {-inf, least},
        {std::nan(""), 0},
    };
    for (auto [x, expected] : cases) EXPECT_EQ(pf::rounding::halfUp(x), expected) << x;
}

TEST(Json, WriteOptionsAndTimestamps) {
    pf::json::Json j = {{"b", "x/y"}, {"a", 1}};
    EXPECT_EQ(pf::json::write(j), R"({"a":1,"b":"x/y"})");
    EXPECT_EQ(pf::json::write(j, {.escapeSlashes = true}), R"({"a":1,"b":"x\/y"})");
    EXPECT_FALSE(pf::json::parse("{").has_value());

    auto t = pf::json::parseISO8601("2026-12-12T15:00:00Z");
    ASSERT_TRUE(t);
    EXPECT_EQ(pf::json::formatISO8601(*t), "2026-12-12T15:00:00Z");
    for (const char* bad :
         {"2026-12-12T15:00:00", "2026-02-31T00:00:00Z", "2026-12-12 15:00:00Z", "2026-12-12T15:00:00.5Z", ""})
        EXPECT_FALSE(pf::json::parseISO8601(bad)) << bad;
    auto frac = pf::json::parseISO8601Lenient("2026-12-12T16:00:00.5+01:00");
    ASSERT_TRUE(frac);
    EXPECT_EQ(pf::json::formatISO8601(*frac), "2026-12-12T15:00:00Z");
    EXPECT_DOUBLE_EQ(pf::json::secondsSinceReferenceDate(*pf::json::parseISO8601("2001-01-01T00:01:00Z")), 60.0);
}

TEST(Uuid, UpperCaseVersion4) {
    const std::string u = pf::makeUuid();
    ASSERT_EQ(u.size(), 36u);
    EXPECT_EQ(u[14], '4');
    EXPECT_EQ(pf::parseUuid(u), u);
    EXPECT_EQ(pf::parseUuid("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_FALSE(pf::parseUuid("../../etc/passwd-0000-0000-0000000000"));
    EXPECT_NE(pf::makeUuid(), u);
}

TEST(Paths, HonourTheEnvironment) {
    pelorin::testkit::TempHome home;
    EXPECT_EQ(pf::paths::appSupport(), home.dataHome() / "Pelorin");
    EXPECT_EQ(pf::paths::defaultsFile(), home.configHome() / "Pelorin" / "defaults.json");
    EXPECT_EQ(pf::paths::runtimeDir(), home.runtimeDir() / "pelorin");
    EXPECT_TRUE(std::filesystem::is_directory(pf::paths::runtimeDir()));
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(pf::paths::dataHome(), home.root() / ".local/share");
}

TEST(ManualClock, RunsDueWorkInOrderAndRepeats) {
    auto clock = std::make_shared<pf::ManualClock>();
    std::vector<int> ran;
    clock->after(pf::Seconds(2), [&] { ran.push_back(2); });
    clock->after(pf::Seconds(1), [&] { ran.push_back(1); });
    auto cancelled = clock->after(pf::Seconds(1.5), [&] { ran.push_back(99); });
    cancelled->cancel();
    auto tick = clock->every(pf::Seconds(1), [&] { ran.push_back(0); });
    const auto start = clock->now();
    clock->advance(pf::Seconds(3));
    EXPECT_EQ(ran, (std::vector<int>{1, 0, 2, 0, 0}));
    EXPECT_EQ(clock->now() - start, std::chrono::seconds(3));
    tick->cancel();
    EXPECT_EQ(clock->pendingCount(), 0u);
}

TEST(Dispatch, OnMainFromWorkerRunsOnTheMainLoop) {
    pf::markMainThread();
    std::atomic<bool> ranOnMain{false};
    std::thread worker([&] {
        pf::onMain([&] { ranOnMain = pf::isMainThread(); });
        pf::stopMainLoop();
    });
    pf::runMainLoop();
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(Dispatch, SerialQueueKeepsOrderAndPoolCoversEveryIndex) {
    pf::SerialQueue q("com.pelorin.test");
    std::vector<int> order;
    for (int i = 0; i < 100; ++i) q.async([&, i] { order.push_back(i); });
    q.sync([] {});
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);

    std::vector<std::atomic<int>> hits(1000);
    pf::ThreadPool::shared().parallelFor(hits.size(), [&](std::size_t i) { ++hits[i]; });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    EXPECT_THROW(pf::ThreadPool::shared().parallelFor(10,
                                                      [](std::size_t i) {
                                                          if (i == 7) throw std::runtime_error("x");
                                                      }),
                 std::runtime_error);
}

// A retired queue finishes the task it runs and those queued behind it, then ends; the wait
// before exit says whether every retired queue has ended.
TEST(Dispatch, RetiredQueuesFinishTheirWorkAndTheWaitSeesThemEnd) {
    auto q = std::make_shared<pf::SerialQueue>("com.pelorin.test.retired");
    std::mutex gate;
    std::unique_lock hold(gate);
    std::atomic<int> ran{0};
    q->async([&] {
        std::lock_guard wait(gate);
        ++ran;
    });
    q->async([&] { ++ran; });
    pf::retire(std::move(q));
    EXPECT_FALSE(pf::waitForRetiredQueues(std::chrono::milliseconds(50)));
    hold.unlock();
    EXPECT_TRUE(pf::waitForRetiredQueues(std::chrono::seconds(60)));
    EXPECT_EQ(ran.load(), 2);
}

// The task that releases a retired queue may run on the queue's own thread, which then destroys
// the queue, as soon as it is queued: queuing it must not touch the queue after that. The queue's
// thread is kept busy so that it takes the task the moment it can (ThreadSanitizer sees the queue
// read after that every time; AddressSanitizer when the thread wins the race).
TEST(Dispatch, RetireDoesNotTouchTheQueueItsOwnThreadEnds) {
    for (int i = 0; i < 200; ++i) {
        auto q = std::make_shared<pf::SerialQueue>("com.pelorin.test.retiring");
        auto go = std::make_shared<std::atomic<bool>>(false);
        q->async([go] {
            while (!go->load()) std::this_thread::yield();
        });
        go->store(true);
        pf::retire(std::move(q));
    }
    EXPECT_TRUE(pf::waitForRetiredQueues(std::chrono::minutes(2)));
}

// A step the user waits on runs on a thread of its own at once, while every thread of the shared
// pool is taken by work that waits; the exit's wait for retired queues sees it end.
TEST(Dispatch, AStepOnItsOwnThreadDoesNotQueueBehindThePoolsWork) {
    pelorin::testkit::PoolTaken taken;
    ASSERT_TRUE(taken.awaitTaken());

    auto ran = std::make_shared<std::promise<std::thread::id>>();
    pf::asyncOnOwnThread("com.pelorin.test.own", [ran] { ran->set_value(std::this_thread::get_id()); });
    auto answer = ran->get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::minutes(2)), std::future_status::ready) << "queued behind the pool";
    EXPECT_NE(answer.get(), std::this_thread::get_id());
    EXPECT_TRUE(pf::waitForRetiredQueues(std::chrono::minutes(2)));
}

// The shared pool finishes at exit while a released serial queue may still be rendering: the work
// queued before still runs on the pool's threads, and what comes after runs on its caller.
TEST(Dispatch, AFinishedPoolRunsQueuedWorkThenLaterWorkOnTheCaller) {
    pf::ThreadPool pool(3);
    std::atomic<int> queued{0};
    std::mutex gate;
    std::unique_lock hold(gate);
    for (int i = 0; i < 20; ++i)
        pool.async([&] {
            std::lock_guard wait(gate);
            ++queued;
        });
    std::thread finisher([&] { pool.finish(); });
    hold.unlock();
    finisher.join();
    EXPECT_EQ(queued.load(), 20);

    std::thread::id ranOn;
    pool.async([&] { ranOn = std::this_thread::get_id(); });
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    std::vector<std::atomic<int>> hits(100);
    pool.parallelFor(hits.size(), [&](std::size_t i) { ++hits[i]; });
    for (auto& h : hits) EXPECT_EQ(h.load(), 1);
    pool.finish();
}

// The program ends by waiting for the pool only so long: a bounded finish says whether every
// thread ended. The task still running goes on, and a later finish sees it end; a task that
// finishes its own pool does not wait for its own thread.
TEST(Dispatch, ABoundedFinishSaysWhetherThePoolsWorkEnded) {
    pf::ThreadPool pool(2);
    std::mutex gate;
    std::unique_lock hold(gate);
    std::atomic<int> ran{0};
    pool.async([&] {
        std::lock_guard wait(gate);
        ++ran;
    });
    pool.async([&] { ++ran; });
    EXPECT_FALSE(pool.finish(std::chrono::milliseconds(50)));
    hold.unlock();
    EXPECT_TRUE(pool.finish(std::chrono::seconds(60)));
    EXPECT_EQ(ran.load(), 2);

    pf::ThreadPool own(2);
    std::promise<bool> finished;
    own.async([&] { finished.set_value(own.finish(std::chrono::seconds(60))); });
    EXPECT_TRUE(finished.get_future().get());
    EXPECT_TRUE(own.finish(std::chrono::seconds(60)));
}

TEST(ProcessInfo, ReadsThisMachine) {
    EXPECT_FALSE(pf::process::osName().empty());
    EXPECT_FALSE(pf::process::kernelRelease().empty());
    EXPECT_GE(pf::process::processorCount(), 1u);
    EXPECT_GT(pf::process::physicalMemory(), 0u);
    EXPECT_GT(pf::process::availableMemory(), 0u);
}
