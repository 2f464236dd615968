// The controller and worker on the real engine: every method × format on sample photos, and a
// process killed at each step of an item, then recovered and resumed by a fresh controller.
#include "PipelineHarness.h"

#include "engine/ai/EstimateRender.h"
#include "export/LedgerRecovery.h"
#include "platform/Paths.h"
#include "queue/ReceiptPairPublication.h"

#include <csignal>

#include <map>

using namespace pelorin;
using namespace pelorin::pipelinetest;

namespace {

// Three small photos from the sample set: a PNG, a JPEG and another PNG.
std::vector<fs::path> samplePhotos(const fs::path& folder) {
    std::vector<fs::path> out{folder / "astronaut.png", folder / "coffee.jpg", folder / "chelsea.png"};
    testkit::writePng(out[0], {.width = 96, .height = 96, .from = testkit::samplePhoto("astronaut")});
    testkit::writeJpeg(out[1], {.width = 96, .height = 64, .from = testkit::samplePhoto("coffee")});
    testkit::writePng(out[2], {.width = 90, .height = 60, .from = testkit::samplePhoto("chelsea")});
    return out;
}

bool isStaged(const fs::path& p) { return p.filename().string().rfind(".pelorin-", 0) == 0; }

// Every temporary file under `folder`, at any depth.
std::vector<fs::path> temporariesIn(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (platform::files::isTemporaryName(it->path().filename().string())) out.push_back(it->path());
    return out;
}

// What the application does at launch before any export can start.
void launchRecovery() {
    const exporting::ExportOperationLedger ledger;
    exporting::recoverPublications(ledger);
    exporting::sweepLaunchTemporaries(ledger);
}

std::map<std::string, std::string> hashes(const std::vector<fs::path>& files) {
    std::map<std::string, std::string> out;
    for (const auto& f : files) out[f.string()] = platform::files::sha256File(f);
    return out;
}

} // namespace

TEST(ExportPipelineEndToEnd, EveryMethodAndFormatPublishesOneOutputWithAValidReceipt) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "python3-skimage sample photos are not installed";
    engine::installEstimateRenderer();
    Harness h;
    auto& c = h.make();
    const auto sources = samplePhotos(h.dir / "src");
    const auto before = hashes(sources);
    const auto out = h.dir / "out";
    int jobs = 0;
    for (engine::ResampleMethod method : engine::ResampleMethod::allCases())
        for (engine::ExportFormat format :
             {engine::ExportFormat(engine::ExportFormat::png), engine::ExportFormat(engine::ExportFormat::jpeg),
              engine::ExportFormat(engine::ExportFormat::webp)}) {
            exporting::ExportOptions o = exactX2(format);
            o.method = method;
            const auto folder = out / (std::string(method.rawValue()) + "-" + std::string(format.rawValue()));
            fs::create_directories(folder);
            c.submit({.paths = sources,
                      .options = o,
                      .folderBatch = exporting::FolderBatchNaming{folder, "{source}_{w}x{h}", "", std::nullopt},
                      .onFinished = [&, method](const exporting::JobOutcome& r) {
                          EXPECT_EQ(r, (exporting::JobOutcome{3, 0, 0, method == engine::ResampleMethod::estimate}));
                          ++jobs;
                      }});
        }
    h.wait(std::chrono::seconds(600));
    EXPECT_EQ(jobs, 9);

    const auto outputs = filesIn(out);
    EXPECT_EQ(outputs.size(), 27u);
    for (const auto& output : outputs) {
        EXPECT_FALSE(isStaged(output)) << output;
        expectValidReceipt(output);
    }
    EXPECT_TRUE(fs::exists(out / "estimate-webp" / "coffee_192x128.webp"));
    EXPECT_EQ(hashes(sources), before);
    EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
    EXPECT_TRUE(h.store->jobs().empty());
}

// A JPEG cut short that still ends with its end marker used to decode with the missing rows grey
// and complete with a receipt: the item fails as unreadable and nothing is published.
TEST(ExportPipelineEndToEnd, ADamagedSourceFailsAndPublishesNothing) {
    Harness h;
    const fs::path whole = h.dir / "whole.jpg", cut = h.dir / "src" / "cut.jpg";
    testkit::writeJpeg(whole, {.width = 160, .height = 120, .tone = 0x60});
    const std::string bytes = platform::files::readFile(whole);
    const auto scan = bytes.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    fs::create_directories(cut.parent_path());
    testkit::writeText(cut, bytes.substr(0, scan + (bytes.size() - scan) / 2) + "\xFF\xD9");

    auto& controller = h.make();
    exporting::Submission submission{.paths = {cut}, .options = exactX2()};
    submission.folderBatch = exporting::FolderBatchNaming{h.dir / "out", "{source}_{w}x{h}", "", std::nullopt};
    controller.submit(submission);
    h.wait();
    ASSERT_EQ(h.store->jobs().size(), 1u);
    const auto& item = h.store->jobs().front().items.front();
    EXPECT_EQ(item.state, queue::ExportQueueItemState::failed);
    EXPECT_EQ(item.errorText, "“cut.jpg” couldn’t be read as an image.");
    EXPECT_TRUE(filesIn(h.dir / "out").empty());
    EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
    EXPECT_TRUE(filesIn(h.home.dataHome() / "Pelorin" / "Receipts").empty());
}

// A receipts folder that cannot take the receipt (here a file stands where it should be, which
// even root cannot write into) is named as the cause, not the output's folder; nothing is published.
TEST(ExportPipelineEndToEnd, AReceiptThatCannotBeSavedNamesTheReceiptsFolder) {
    Harness h;
    const fs::path receipts = h.home.dataHome() / "Pelorin" / "Receipts";
    fs::create_directories(receipts.parent_path());
    testkit::writeText(receipts, "in the way");
    const fs::path source = h.dir / "src" / "a.png";
    testkit::writePng(source, {.width = 40, .height = 30});

    auto& controller = h.make();
    exporting::Submission submission{.paths = {source}, .options = exactX2()};
    submission.folderBatch = exporting::FolderBatchNaming{h.dir / "out", "{source}_{w}x{h}", "", std::nullopt};
    controller.submit(submission);
    h.wait();
    ASSERT_EQ(h.store->jobs().size(), 1u);
    const auto& item = h.store->jobs().front().items.front();
    EXPECT_EQ(item.state, queue::ExportQueueItemState::failed);
    EXPECT_EQ(item.errorText, "The receipt of “a_80x60.png” couldn’t be saved in “" + receipts.string() +
                                  "”. Check that the folder allows writing and that the disk has space, then export "
                                  "again.");
    EXPECT_TRUE(filesIn(h.dir / "out").empty());
}

// Runs in a child process only: one job of the photos in $PELORIN_PIPELINE_CHILD/src into .../out.
TEST(ExportPipelineCrash, Child) {
    const char* root = std::getenv("PELORIN_PIPELINE_CHILD");
    if (!root) GTEST_SKIP() << "run by the crash tests in a child process";
    platform::markMainThread();
    launchRecovery();
    Harness::Collaborators collaborators;
    ExportController controller(std::make_shared<queue::ExportQueueStore>(platform::paths::appSupport() /
                                                                          "export-queue.json"),
                                std::make_shared<exporting::ExportOperationLedger>(), collaborators.deps);
    std::vector<fs::path> sources;
    for (const auto& f : filesIn(fs::path(root) / "src")) sources.push_back(f);
    controller.submit(
        {.paths = sources,
         .options = exactX2(),
         .folderBatch = exporting::FolderBatchNaming{fs::path(root) / "out", "{source}_{w}x{h}", "", std::nullopt}});
    while (platform::drainMain() > 0 || !controller.idle()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(ExportPipelineCrash, KilledAtEachStepRecoversToExactlyOneOutputPerItem) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "python3-skimage sample photos are not installed";
    std::vector<std::string> steps = {"decode",  "render",  "encode",    "staged",
                                      "receipt", "publish", "published", "queue-saved"};
    for (const auto& point : queue::ReceiptPairPublication::crashPoints())
        if (point.rfind("rollback.", 0) != 0) steps.push_back(point);
    // Inside each file write of the first item (queue file, ledger, staged receipt, journal, receipt):
    // a half-written temporary file is left behind, and the launch after must find it. The first
    // write is the submission's own queue file: a kill there is a job never accepted.
    for (int n = 2; n <= 11; ++n) steps.push_back("atomic.written#" + std::to_string(n));

    for (const auto& step : steps) {
        SCOPED_TRACE(step);
        Harness h;
        const auto sources = samplePhotos(h.dir / "src");
        const auto before = hashes(sources);
        fs::create_directories(h.dir / "out");

        // The child: this binary, running only the Child case, killed at the step.
        const auto child = testkit::runSelf("ExportPipelineCrash.Child",
                                            {"PELORIN_PIPELINE_CHILD=" + h.dir.path().string(),
                                             "PELORIN_TEST_KILL_AT=" + step});
        ASSERT_EQ(child.signal, SIGKILL) << "the child was not killed at " << step;

        // A fresh start: journals settled, interrupted work reconciled, then resumed.
        launchRecovery();
        auto& c = h.make();
        c.resumeInterruptedWork();
        h.wait();

        const auto outputs = filesIn(h.dir / "out");
        ASSERT_EQ(outputs.size(), sources.size()) << "outputs after " << step;
        for (const auto& output : outputs) {
            EXPECT_FALSE(isStaged(output)) << output;
            expectValidReceipt(output);
        }
        for (const auto& s : sources)
            EXPECT_TRUE(fs::exists(h.dir / "out" /
                                   (s.stem().string() + "_" +
                                    (s.stem() == "chelsea"  ? "180x120"
                                     : s.stem() == "coffee" ? "192x128"
                                                            : "192x192") +
                                    ".png")))
                << s;
        EXPECT_EQ(filesIn(h.dir / "src").size(), sources.size());
        EXPECT_EQ(hashes(sources), before);
        EXPECT_TRUE(filesIn(h.ledgerFolder()).empty());
        EXPECT_TRUE(filesIn(queue::ReceiptPairPublication::journalRoot()).empty());
        EXPECT_TRUE(h.store->jobs().empty());
        EXPECT_EQ(temporariesIn(h.home.root()), std::vector<fs::path>{});
        EXPECT_EQ(temporariesIn(h.dir.path()), std::vector<fs::path>{});
    }
}
