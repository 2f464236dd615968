// A destination on a drive that is unplugged at the wrong moment: the built pelorin is killed
// after the image reached the drive and before its receipt did, the next launch finds the drive
// gone, and the one after finds it back. The image ends with its receipt and the item completes,
// exported once. Runs in a private mount namespace (the drive is a bind mount).
#include "AgentClient.h"

#include "platform/Files.h"
#include "platform/Paths.h"
#include "queue/ExportQueueStore.h"
#include "queue/ReceiptLocation.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdlib>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

// The files a user sees in `folder` (hidden ones too with `all`).
std::vector<fs::path> entriesIn(const fs::path& folder, bool all = true) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (all || it->path().filename().string().front() != '.') out.push_back(it->path());
    std::sort(out.begin(), out.end());
    return out;
}

// The items of the one job in the queue file (a job whose items all completed leaves the file).
std::vector<queue::PersistedExportItem> queueItems() {
    queue::ExportQueueStore store(platform::paths::appSupport() / "export-queue.json");
    EXPECT_EQ(store.jobs().size(), 1u);
    return store.jobs().empty() ? std::vector<queue::PersistedExportItem>{} : store.jobs()[0].items;
}

// A launch that only asks for the job's status: recovery runs, nothing is exported.
void relaunch(const AgentClient& client, const std::string& job) {
    auto status = client.request(AgentCommand::status);
    status.targetJob = job;
    EXPECT_EQ(client.submit(status).status, 0);
}

} // namespace

// Runs only inside the namespace UnpluggedDestination.TheImageKeepsItsReceiptAndTheItemCompletes makes.
TEST(UnpluggedDestination, Child) {
    if (!std::getenv("PELORIN_UNPLUGGED_CHILD"))
        GTEST_SKIP() << "run in a private mount namespace by UnpluggedDestination.TheImageKeepsItsReceipt…";
    testkit::TempHome home;
    AgentClient client;
    const fs::path drive = home.root() / "drive";             // what the drive holds
    const fs::path mounted = home.root() / "media" / "drive"; // where it is seen when plugged in
    fs::create_directories(drive);
    ASSERT_TRUE(testkit::bindMount(drive, mounted)) << std::strerror(errno);
    // Two photos: the process dies while publishing the first; the second stays to do.
    const fs::path first = home.root() / "in" / "a.png", second = home.root() / "in" / "b.png";
    testkit::writePng(first, {.width = 90, .height = 60, .tone = 0x40});
    testkit::writePng(second, {.width = 90, .height = 60, .tone = 0x80});

    auto run = client.request(AgentCommand::enlarge);
    run.sources = std::vector<AgentSource>{{first.string(), AgentSourceKind::file},
                                           {second.string(), AgentSourceKind::file}};
    run.out = (mounted / "Exports").string();
    run.size = AgentSize{.mode = AgentSizeMode::x2};
    run.method = AgentMethod::exact;
    run.format = AgentFormat::png;
    ::setenv("PELORIN_TEST_KILL_AT", "publish.movedImage", 1);
    const auto killed = client.submit(run);
    ::unsetenv("PELORIN_TEST_KILL_AT");
    ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.error;
    const auto exported = entriesIn(mounted / "Exports", false);
    ASSERT_EQ(exported.size(), 1u);
    const fs::path output = exported[0];
    ASSERT_FALSE(queue::ReceiptLocation::existingPath(output));
    const fs::path journals = platform::paths::appSupport() / "ReceiptPublications";
    const fs::path operations = platform::paths::appSupport() / "Operations";
    ASSERT_EQ(entriesIn(journals).size(), 1u);

    // Unplugged: nothing is decided, the journal and the ledger record wait.
    ASSERT_TRUE(testkit::unmount(mounted));
    relaunch(client, run.job);
    EXPECT_EQ(entriesIn(journals).size(), 1u);
    EXPECT_EQ(entriesIn(operations).size(), 1u);
    // The killed job is settled, so its queue items end (and give their names back); the one whose
    // publication waits for the drive completes when the drive is back.
    auto items = queueItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].state, queue::ExportQueueItemState::failed);
    EXPECT_EQ(items[1].state, queue::ExportQueueItemState::failed);
    EXPECT_FALSE(fs::exists(mounted / "Exports")); // nothing written where the drive was
    // The job is settled meanwhile: neither item finished yet.
    auto settled = client.result(run.job);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->state, AgentResultState::failed);
    EXPECT_EQ(settled->items[0].error->code, AgentErrorCode::appQuit);

    // Plugged in again: the publication is finished and the item completes with that image.
    ASSERT_TRUE(testkit::bindMount(drive, mounted));
    relaunch(client, run.job);
    EXPECT_EQ(entriesIn(mounted / "Exports"), std::vector<fs::path>{output}); // nothing hidden left either
    const auto receipt = queue::ReceiptLocation::existingPath(output);
    ASSERT_TRUE(receipt);
    EXPECT_EQ(nlohmann::json::parse(testkit::readText(*receipt)).value("output_sha256", ""),
              platform::files::sha256File(output));
    items = queueItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].state, queue::ExportQueueItemState::completed);
    EXPECT_EQ(items[0].outputPath, output.string());
    EXPECT_EQ(items[1].state, queue::ExportQueueItemState::failed);
    EXPECT_TRUE(entriesIn(journals).empty());
    EXPECT_TRUE(entriesIn(operations).empty());
    // The settled document is brought up to date: the first item is done, so a script that
    // retries the second alone gets no duplicate of the first.
    auto updated = client.result(run.job);
    ASSERT_TRUE(updated);
    EXPECT_EQ(updated->state, AgentResultState::partial);
    EXPECT_EQ(updated->items[0].state, AgentItemState::completed);
    EXPECT_EQ(updated->items[0].output, output.string());
    EXPECT_EQ(updated->items[0].width, 180);
    EXPECT_EQ(updated->items[0].height, 120);
    EXPECT_EQ(updated->items[0].receipt, receipt->string());
    EXPECT_EQ(updated->items[1].error->code, AgentErrorCode::appQuit);
    EXPECT_EQ(updated->finishedAt, settled->finishedAt);
    EXPECT_TRUE(testkit::unmount(mounted));
}

TEST(UnpluggedDestination, TheImageKeepsItsReceiptAndTheItemCompletes) {
    const auto status = testkit::inMountNamespace("UnpluggedDestination.Child", {"PELORIN_UNPLUGGED_CHILD=1"});
    if (!status) GTEST_SKIP() << "no private mount namespace can be made here (unshare(1), user namespaces)";
    EXPECT_EQ(*status, 0) << "the child's failures are in its output above";
}
