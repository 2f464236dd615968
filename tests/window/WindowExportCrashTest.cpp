// The window's export of its photo and its cut-out, each killed at every step of its run, then
// the launch's recovery: the chosen file stands with the receipt that describes it, or neither
// stands; the source is untouched, no publication is left half done, and the next export to the
// same file succeeds.
#include "window/BackgroundRemovalWork.h"
#include "window/SinglePhotoExport.h"

#include "engine/OutputWriter.h"
#include "export/ExportOperationLedger.h"
#include "export/LedgerRecovery.h"
#include "platform/Files.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptPairPublication.h"
#include "queue/ReceiptValidation.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace pelorin::window {
namespace {

namespace fs = std::filesystem;
namespace SPE = SinglePhotoExport;
namespace BRW = BackgroundRemovalWork;

// The photo, the file the user chose for each kind of export, and how that export is run.
struct Scene {
    fs::path source;
    fs::path out;
    fs::path destination(const std::string& kind) const {
        return out / (kind == "photo" ? "photo_96x96.png" : "photo_background-removed.png");
    }
};

Scene sceneIn(const fs::path& root) { return {root / "src" / "photo.png", root / "out"}; }

SPE::Collaborators quiet() {
    SPE::Collaborators c;
    c.text = [](const engine::PixelImage&, std::uint32_t, const fs::path&, const subject::TextCheck::TextGeometry&) {
        return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
    };
    return c;
}

// Runs one export of `kind` as the window does once the user has chosen its file; throws its error.
void exportOnce(const Scene& scene, const std::string& kind) {
    engine::SourceImage source = engine::ResampleEngine::load(scene.source);
    if (kind == "photo") {
        SPE::Inputs in;
        in.engine = std::make_shared<const engine::ResampleEngine>(source);
        in.source = source;
        in.options.sizeMode = engine::SizeMode::x2;
        in.options.method = engine::ResampleMethod::exact;
        in.options.format = engine::ExportFormat::png;
        in.width = in.height = 96;
        in.canvasSourceIdentity = "photo#id";
        in.destination = scene.destination(kind);
        const SPE::Outcome outcome = SPE::run(in, quiet());
        if (auto* error = std::get_if<std::exception_ptr>(&outcome)) std::rethrow_exception(*error);
        return;
    }
    BRW::WriteInputs in;
    in.source = source;
    in.upright = source.image;
    subject::ForegroundMask mask;
    mask.width = source.image->width();
    mask.height = source.image->height();
    mask.values.assign(std::size_t(mask.width) * mask.height, 255);
    in.inspection.mask = mask;
    subject::ForegroundSegmenter installed;
    installed.info = [] {
        return std::optional(
            subject::SegmentationModelInfo{"isnet-general-use", std::string(64, 'a'), "OpenCV DNN", "4.6.0"});
    };
    installed.unavailableReason = [] { return std::optional<std::string>(); };
    in.inspection.receiptMask = subject::BackgroundRemovalMaskRecord(0, 0, {}, installed).receiptObject();
    in.inspection.receiptMask["resolved_mask_sha256"] = subject::BackgroundRemovalMaskRecord::maskSHA256(mask);
    in.kind = BRW::outputKinds()[0];
    in.destination = scene.destination(kind);
    BRW::write(in, quiet());
}

// What the application does at launch before any export can start.
void launchRecovery() {
    const exporting::ExportOperationLedger ledger;
    exporting::recoverPublications(ledger);
    exporting::sweepLaunchTemporaries(ledger);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool isStaged(const std::string& name) { return name.rfind(".pelorin-", 0) == 0; }

// Runs in a child process only: one export of $PELORIN_WINDOW_EXPORT_KIND in $PELORIN_WINDOW_EXPORT_CHILD.
TEST(WindowExportCrash, Child) {
    const char* root = std::getenv("PELORIN_WINDOW_EXPORT_CHILD");
    const char* kind = std::getenv("PELORIN_WINDOW_EXPORT_KIND");
    if (!root || !kind) GTEST_SKIP() << "run by the crash tests in a child process";
    launchRecovery();
    exportOnce(sceneIn(root), kind);
}

TEST(WindowExportCrash, KilledAtEachStepLeavesTheFileWithItsReceiptOrNeither) {
    std::vector<std::string> steps = {"decode", "render", "encode", "staged", "receipt", "publish", "published"};
    for (const auto& point : queue::ReceiptPairPublication::crashPoints())
        if (point.rfind("rollback.", 0) != 0) steps.push_back(point);
    // Inside each file the run writes (the staged receipt, the journal and what it keeps).
    for (int n = 1; n <= 4; ++n) steps.push_back("atomic.written#" + std::to_string(n));

    for (const std::string kind : {"photo", "cut-out"}) {
        for (const auto& step : steps) {
            SCOPED_TRACE(kind + " killed at " + step);
            testkit::TempHome home;
            testkit::TempDir dir;
            const Scene scene = sceneIn(dir.path());
            if (testkit::haveSamplePhotos())
                testkit::writePng(scene.source, {.width = 48, .height = 48, .from = testkit::samplePhoto("astronaut")});
            else testkit::writePng(scene.source, {.width = 48, .height = 48});
            fs::create_directories(scene.out);
            const std::string before = platform::files::sha256File(scene.source);

            const auto child = testkit::runSelf("WindowExportCrash.Child",
                                                {"PELORIN_WINDOW_EXPORT_CHILD=" + dir.path().string(),
                                                 "PELORIN_WINDOW_EXPORT_KIND=" + kind, "PELORIN_TEST_KILL_AT=" + step});
            ASSERT_EQ(child.signal, SIGKILL) << "the child was not killed";
            launchRecovery();

            const fs::path destination = scene.destination(kind);
            const std::vector<std::string> visible = namesIn(scene.out);
            // Nothing staged is left beside the destination, whether a journal named it or not.
            for (const auto& name : visible) EXPECT_FALSE(isStaged(name)) << name;
            EXPECT_TRUE(!fs::exists(engine::OutputWriter::stagingMarksFolder()) ||
                        fs::is_empty(engine::OutputWriter::stagingMarksFolder()));
            const auto receipt = queue::ReceiptLocation::existingPath(destination);
            if (fs::exists(destination)) {
                ASSERT_TRUE(receipt) << "an image without its receipt";
                EXPECT_TRUE(exporting::outputMatchesItsReceipt(destination));
                EXPECT_NO_THROW(queue::Receipt::validate(nlohmann::json::parse(testkit::readText(*receipt))));
            } else {
                EXPECT_FALSE(receipt) << "a receipt without its image";
            }
            for (const auto& name : visible)
                EXPECT_TRUE(name == destination.filename() ||
                            name == destination.filename().string() + ".pelorinreceipt")
                    << name;
            EXPECT_EQ(platform::files::sha256File(scene.source), before);
            EXPECT_TRUE(!fs::exists(queue::ReceiptPairPublication::journalRoot()) ||
                        fs::is_empty(queue::ReceiptPairPublication::journalRoot()));

            // The next export of the same file, as after a restart.
            EXPECT_NO_THROW(exportOnce(scene, kind));
            EXPECT_TRUE(exporting::outputMatchesItsReceipt(destination));
        }
    }
}

} // namespace
} // namespace pelorin::window
