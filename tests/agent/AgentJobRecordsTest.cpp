// Item counts, the agent error of a failed export, and the heartbeat timer.
#include "agent/AgentJobRecords.h"

#include "platform/Dispatch.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin::agent;
namespace fs = std::filesystem;

namespace {

std::vector<AgentItem> itemsIn(std::initializer_list<AgentItemState> states) {
    std::vector<AgentItem> items;
    for (auto s : states) {
        AgentItem item;
        item.source = "/s";
        item.state = s;
        items.push_back(item);
    }
    return items;
}

} // namespace

TEST(AgentJobRecords, Counts) {
    using S = AgentItemState;
    struct Case { std::vector<AgentItem> items; AgentCounts expected; };
    const Case cases[] = {
        {{}, {0, 0, 0, std::nullopt}},
        {itemsIn({S::pending, S::pending, S::running}), {0, 0, 0, std::nullopt}},
        {itemsIn({S::completed, S::completed, S::skipped, S::failed}), {2, 1, 1, std::nullopt}},
        {itemsIn({S::completed, S::cancelled, S::pending}), {1, 0, 0, 1}},
    };
    for (const auto& c : cases) EXPECT_EQ(AgentJobRecords::counts(c.items), c.expected);
}

TEST(AgentJobRecords, ItemErrorCodes) {
    using K = ExportFailureKind;
    using C = AgentErrorCode;
    const std::pair<K, C> table[] = {
        {K::unreadable, C::unreadableSource}, {K::multiFrame, C::unsupportedFormat},
        {K::unsupportedFormat, C::unsupportedFormat}, {K::unsupportedDepth, C::unreadableSource},
        {K::tooLarge, C::exportFailed}, {K::webPDimensionExceeded, C::exportFailed},
        {K::animatedWebP, C::unsupportedFormat}, {K::processingFailed, C::exportFailed},
        {K::missingDisclosure, C::exportFailed}, {K::cancelled, C::cancelled},
        {K::jpegEncode, C::exportFailed}, {K::bookkeepingPending, C::internalError}, {K::other, C::exportFailed},
    };
    for (const auto& [kind, code] : table) {
        auto info = AgentJobRecords::itemError({kind, "The sentence.", std::nullopt}, fs::path("/out/a.png"));
        EXPECT_EQ(info, (AgentErrorInfo{code, "The sentence."})) << static_cast<int>(kind);
    }

    pelorin::testkit::TempDir dir;
    pelorin::testkit::writeText(dir / "there.png", "x");
    ExportFailure encode{K::encode, "Could not write.", dir / "there.png"};
    // The planned output decides; without one, the error's own file.
    EXPECT_EQ(AgentJobRecords::itemError(encode, dir / "there.png").code, C::outputExists);
    EXPECT_EQ(AgentJobRecords::itemError(encode, dir / "absent.png").code, C::exportFailed);
    EXPECT_EQ(AgentJobRecords::itemError(encode, std::nullopt).code, C::outputExists);
    encode.path.reset();
    EXPECT_EQ(AgentJobRecords::itemError(encode, std::nullopt).code, C::exportFailed);
    // An injected file test is asked instead of the disk.
    EXPECT_EQ(AgentJobRecords::itemError(encode, fs::path("/nowhere"), [](const fs::path&) { return true; }).code,
              C::outputExists);
}

TEST(AgentJobRecords, MainQueueTimerFiresAfterEachIntervalUntilStopped) {
    pelorin::platform::drainMain();
    auto clock = std::make_shared<pelorin::platform::ManualClock>();
    int fired = 0;
    auto stop = AgentJobRecords::mainQueueTimer(1.0, [&] { ++fired; }, *clock);

    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 0); // not at once
    clock->advance(pelorin::platform::Seconds(0.9));
    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 0);
    clock->advance(pelorin::platform::Seconds(0.1));
    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 1);
    clock->advance(pelorin::platform::Seconds(2.0));
    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 3);

    // A tick queued before the stop does not fire afterwards.
    clock->advance(pelorin::platform::Seconds(1.0));
    stop();
    pelorin::platform::drainMain();
    clock->advance(pelorin::platform::Seconds(5.0));
    pelorin::platform::drainMain();
    EXPECT_EQ(fired, 3);
}
