// The background removal's write on a small generated photo and a hand-made mask: the four output
// kinds (alpha kept, the white JPEG opaque at quality 95), the receipt with its disclosure, six
// timings and the mask's hash, a 16-bit source to WebP, the suggested name, and a refused write
// leaving nothing behind.
#include "window/BackgroundRemovalWork.h"

#include "engine/EngineTypes.h"
#include "engine/ResampleEngine.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "queue/Receipt.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptValidation.h"
#include "subject/BackgroundRemoval.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

namespace pelorin::window {
namespace {

namespace fs = std::filesystem;
namespace BRW = BackgroundRemovalWork;
using engine::ExportFormat;

// A mask whose left half is foreground.
subject::MaskInspectionResult leftHalf(int w, int h) {
    subject::ForegroundMask mask;
    mask.width = w;
    mask.height = h;
    // The mask is stored row by row, one byte a pixel, so pixel (x, y) sits at y * w + x. Casting
    // w to size_t first makes the product a size_t rather than an int.
    mask.values.assign(std::size_t(w) * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) mask.values[std::size_t(y) * w + x] = 255;
    subject::MaskInspectionResult result;
    result.mask = mask;
    // A segmenter with just its two descriptive calls filled in: the mask record can name a model
    // and see no reason for unavailability, while the mask itself is the hand-made one above.
    subject::ForegroundSegmenter installed;
    installed.info = [] {
        return std::optional(
            subject::SegmentationModelInfo{"isnet-general-use", std::string(64, 'a'), "OpenCV DNN", "4.6.0"});
    };
    installed.unavailableReason = [] { return std::optional<std::string>(); };
    result.receiptMask = subject::BackgroundRemovalMaskRecord(0, 0, {}, installed).receiptObject();
    // The hash is taken from the very mask handed to the write, so the test can later look for the
    // same string in the published receipt.
    result.receiptMask["resolved_mask_sha256"] = subject::BackgroundRemovalMaskRecord::maskSHA256(mask);
    // These three numbers reappear in the receipt's timings. The 15 ms of correction happened
    // during the 900 ms of inspection, so the person's own share is expected as 900 − 15 = 885.
    result.maskMs = 40;
    result.correctionMs = 15;
    result.inspectionMs = 900;
    return result;
}

class BackgroundRemovalWorkTest : public ::testing::Test {
protected:
    // With receipts beside the exports, each one lands in the photos folder, where the tests read
    // it and where a stray one would show up in the directory listing.
    void SetUp() override { platform::Settings::standard()->set("saveReceiptsBesideExports", true); }
    // Loads the photo again on each call and sizes the mask from it, so source, upright image and
    // mask agree unless a test changes one of them afterwards.
    BRW::WriteInputs inputs(const fs::path& sourcePath, const BRW::OutputKind& kind) {
        BRW::WriteInputs in;
        in.source = engine::ResampleEngine::load(sourcePath);
        in.upright = in.source.image;
        in.inspection = leftHalf(in.source.image->width(), in.source.image->height());
        in.kind = kind;
        // The output goes into the photo's own folder, under a name that follows from the photo
        // and the format.
        in.destination = photos.path() / BRW::suggestedName(sourcePath, kind.format);
        return in;
    }
    testkit::TempHome home;
    testkit::TempDir photos;
};

TEST_F(BackgroundRemovalWorkTest, TheFourKindsWithTheirReceipts) {
    const fs::path source = photos.path() / "IMG_1.png";
    testkit::writePng(source, {.width = 32, .height = 24});
    // Matched to outputKinds() by index, so reordering the kinds means reordering this list as
    // well.
    const char* names[] = {"IMG_1_background-removed.png", "IMG_1_background-removed.jpg",
                           "IMG_1_background-removed.webp", "IMG_1_background-removed.tif"};
    // An assertion rather than an expectation, because the loop below indexes four kinds and four
    // names.
    ASSERT_EQ(BRW::outputKinds().size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const auto& kind = BRW::outputKinds()[i];
        SCOPED_TRACE(kind.title);
        const auto in = inputs(source, kind);
        EXPECT_EQ(in.destination.filename(), names[i]);
        const engine::EncodeReport report = BRW::write(in);
        // The file is read back from disk, so the alpha is judged on what was written and not on
        // what was asked for.
        const auto written = engine::ResampleEngine::load(in.destination);
        EXPECT_EQ(written.hasAlpha, kind.transparent);
        if (!kind.transparent) {
            ASSERT_TRUE(report.jpeg);
            EXPECT_EQ(report.jpeg->qualityUsed, 95);
        }
        const auto receipt = nlohmann::json::parse(
            testkit::readText(queue::ReceiptLocation::receiptPath(in.destination, true)));
        EXPECT_NO_THROW(queue::Receipt::validate(receipt));
        // The hash must be that of the file under its final name, so nothing may touch the output
        // after it is hashed.
        EXPECT_EQ(receipt.at("output_sha256"), platform::files::sha256File(in.destination));
        EXPECT_EQ(receipt.at("disclosure"), nlohmann::json::array({"CLAIM-BGREMOVE"}));
        // Searching the whole dump proves the hash is recorded without fixing where in the receipt
        // it stands.
        EXPECT_NE(receipt.dump().find(in.inspection.receiptMask.at("resolved_mask_sha256").get<std::string>()),
                  std::string::npos);
        const auto& timings = receipt.at("timings");
        std::vector<std::string> keys;
        // A json object iterates in key order, which is why the expected names are listed
        // alphabetically and not in the order the stages ran.
        for (const auto& [key, value] : timings.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"composite_ms", "correction_ms", "encode_ms", "human_inspection_ms",
                                                  "mask_ms", "total_ms"}));
        EXPECT_EQ(receipt.at("dimensions_mode"), queue::Receipt::identityDimensionsMode());
        EXPECT_EQ(receipt.at("method"), "exact");
        EXPECT_TRUE(receipt.at("text_check").is_null()) << "a cut-out changes no text";
        EXPECT_EQ(timings.at("human_inspection_ms"), 885.0);
        // The correction is left out of this lower bound because the 900 ms already contain it: 40
        // + 900 = 940.
        EXPECT_GE(timings.at("total_ms").get<double>(), 40.0 + 900.0);
    }
}

TEST_F(BackgroundRemovalWorkTest, A16BitSourceToWebPSaysSo) {
    const fs::path source = photos.path() / "deep.png";
    testkit::writePng(source, {.width = 32, .height = 24, .depth = 16});
    // WebP comes first and PNG second, both from the same 16-bit photo, so the extra disclosure is
    // shown to depend on the format and not on the source alone.
    for (const auto& kind : {BRW::outputKinds()[2], BRW::outputKinds()[0]}) {
        SCOPED_TRACE(kind.title);
        const auto in = inputs(source, kind);
        // The order counts too, since both comparisons below are between whole lists.
        const std::vector<std::string> ids = kind.format == ExportFormat::webp
                                                 ? std::vector<std::string>{"CLAIM-BGREMOVE", "WEBP-16BIT-REDUCED"}
                                                 : std::vector<std::string>{"CLAIM-BGREMOVE"};
        EXPECT_EQ(BRW::write(in).aiDisclosure, ids) << "what the file carries";
        const auto receipt = nlohmann::json::parse(testkit::readText(in.destination.string() + ".pelorinreceipt"));
        EXPECT_EQ(receipt.at("disclosure"), nlohmann::json(ids));
    }
}

TEST_F(BackgroundRemovalWorkTest, ARefusedWriteLeavesNothing) {
    const fs::path source = photos.path() / "IMG_1.png";
    testkit::writePng(source, {.width = 32, .height = 24});
    auto in = inputs(source, BRW::outputKinds()[0]);
    in.destination = source; // the photo itself
    EXPECT_THROW(BRW::write(in), engine::SourceProtectionError);
    in = inputs(source, BRW::outputKinds()[0]);
    // The image stays 32 pixels wide and the values keep their 32 × 24 = 768 bytes; the declared
    // width alone is wrong, and that has to be enough for a refusal.
    in.inspection.mask.width = 10; // a mask of another size
    EXPECT_THROW(BRW::write(in), subject::BackgroundRemovalError);
    // Listing the folder after both refusals covers the output, its receipt and any temporary file
    // in one comparison.
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(photos.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"IMG_1.png"});
}

} // namespace
} // namespace pelorin::window
