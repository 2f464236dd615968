// A destination folder on a full disk: a small tmpfs, mounted in a private mount namespace of a
// child process (the test binary again), for each of the six formats. The item fails, nothing is
// moved into place, nothing half-written is left, and the error names the output and says what
// the user can do.
#include "PipelineHarness.h"
#include "testkit/TestImages.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::pipelinetest;

namespace {

std::vector<fs::path> entriesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

} // namespace

// Runs only inside the namespace FullDisk.EveryFormatFailsAndNamesItsOutput makes.
TEST(FullDisk, Child) {
    if (!std::getenv("PELORIN_FULL_DISK_CHILD"))
        GTEST_SKIP() << "run in a private mount namespace by FullDisk.EveryFormatFailsAndNamesItsOutput";
    Harness h;
    const fs::path photo = h.dir / "src" / "photo.png";
    testkit::writePng(photo, {.width = 320, .height = 240, .tone = 0x40});
    const fs::path full = h.dir / "full";
    // Room for the folder entries and a few small files, not for a 640 × 240 image.
    ASSERT_TRUE(testkit::mountTmpfs(full, 12 * 1024)) << "mount: " << std::strerror(errno);
    testkit::writeText(full / "filler", std::string(6 * 1024, 'x')); // the disk is already half full

    for (auto format : engine::ExportFormat::allCases()) {
        if (!format.isWritable()) continue;
        SCOPED_TRACE(std::string(format.rawValue()));
        auto& controller = h.make();
        exporting::Submission submission{.paths = {photo}, .options = exactX2(format)};
        submission.folderBatch = exporting::FolderBatchNaming{full, "{source}_{w}x{h}", "", std::nullopt};
        controller.submit(submission);
        h.wait();
        const std::string output = "photo_640x480." + std::string(format.fileExtension());
        ASSERT_EQ(h.store->jobs().size(), 1u);
        const auto& item = h.store->jobs().front().items.front();
        EXPECT_EQ(item.state, queue::ExportQueueItemState::failed);
        EXPECT_EQ(item.errorText, "The file couldn’t be written to “" + output +
                                      "”. Check that the folder allows writing and that the disk has space, then "
                                      "export again.");
        // Nothing moved into place, nothing half-written left behind: only the filler.
        EXPECT_EQ(entriesIn(full), std::vector<fs::path>{full / "filler"});
        EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
        EXPECT_TRUE(filesIn(h.home.dataHome() / "Pelorin" / "Receipts").empty());
        EXPECT_TRUE(filesIn(h.home.dataHome() / "Pelorin" / "ReceiptPublications").empty());
        h.controller.reset();
        fs::remove(h.queueFile());
    }
    EXPECT_TRUE(testkit::unmount(full));
}

TEST(FullDisk, EveryFormatFailsAndNamesItsOutput) {
    const auto status = testkit::inMountNamespace("FullDisk.Child", {"PELORIN_FULL_DISK_CHILD=1"});
    if (!status) GTEST_SKIP() << "no private mount namespace can be made here (unshare(1), user namespaces)";
    EXPECT_EQ(*status, 0) << "the child's failures are in its output above";
}
