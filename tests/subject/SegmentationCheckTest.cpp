// The network's first check, on a stand-in file whose hash its manifest pins (its load then fails
// as a damaged network does): paced between its steps, where a caller can hold it, and one check
// only, however many ask while it is held; meanwhile the calls that never wait do not wait.
#include <gtest/gtest.h>

#include "platform/Files.h"
#include "subject/SegmentationModel.h"
#include "testkit/Testkit.h"

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

namespace pelorin::subject {
namespace {

TEST(SegmentationCheck, AHeldCheckIsTheOneEveryCallerWaitsFor) {
    testkit::TempDir dir;
    const auto file = dir.path() / "isnet.onnx";
    testkit::writeText(file, std::string(4096, 'n'));
    testkit::writeText(dir.path() / "manifest.json", "{\"sha256\": \"" + platform::files::sha256File(file) + "\"}");
    SegmentationModel model(file, dir.path() / "manifest.json");

    std::mutex lock;
    std::condition_variable changed;
    bool inside = false, let = false;
    std::atomic<int> steps{0};
    const auto between = [&] {
        if (++steps != 1) return;
        std::unique_lock held(lock);
        inside = true;
        changed.notify_all();
        changed.wait(held, [&] { return let; });
    };
    auto first = std::async(std::launch::async, [&] { return model.unavailableReason(between); });
    {
        std::unique_lock held(lock);
        changed.wait(held, [&] { return inside; });
    }
    // Held before the hash.
    std::atomic<bool> secondDone{false};
    auto second = std::async(std::launch::async, [&] {
        auto answer = model.unavailableReason();
        secondDone = true;
        return answer;
    });
    EXPECT_FALSE(model.checked()) << "no answer while the check is under way";
    EXPECT_FALSE(model.release()) << "a check under way stays, and release never waits for it";
    EXPECT_FALSE(secondDone);
    {
        std::lock_guard held(lock);
        let = true;
    }
    changed.notify_all();
    const auto answer = first.get();
    ASSERT_TRUE(answer) << "the stand-in is no network";
    EXPECT_EQ(second.get(), answer) << "the second caller took the held check's answer";
    EXPECT_EQ(steps.load(), 2) << "before the hash and before the load, once";
    ASSERT_TRUE(model.checked());
    EXPECT_EQ(model.checked()->unavailableReason, answer);
}

} // namespace
} // namespace pelorin::subject
