/*
 * Builds receipt documents from hand-made inputs and checks their JSON, field by field and as
 * whole golden files. A helper supplies a consistent baseline for a method and format; a test
 * changes what it is about and builds again with a fixed time, version and provenance, so
 * differences come from the inputs alone. The built document has no output hash: tests that
 * validate it add one, and the last test shows it being filled in when the receipt is written
 * beside a staged image.
 */
#include "queue/Receipt.h"
#include "ReceiptFixtures.h"
#include "platform/Json.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace pelorin;
using namespace pelorin::queue;
using engine::ExportFormat;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// 09:05 UTC on 31 January 2025. A clock reading here would change the golden files on every run.
const auto kCreated = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + std::chrono::hours{9} +
                      std::chrono::minutes{5};

// These are callbacks, so the builder decides whether to ask for a record. Supplying both does not
// put both in the receipt: an export without checks still records null for each.
Receipt::Provenance fixedProvenance() {
    return {.text = [] { return test::provenanceRecord("tesseract LSTM eng text lines"); },
            .quality =
                [] { return std::optional<json>(test::provenanceRecord("isnet-general-use", "OpenCV DNN", "4.6.0")); }};
}

// Width and height are those of the stored pixels, before the orientation is applied. The bit
// depth goes into both the pixel image and the source record so that the two agree.
engine::SourceImage source(int w, int h, int bits, std::uint32_t orientation = 1) {
    engine::SourceImage s;
    s.path = "/photos/in/IMG_0001.png";
    s.image = std::make_shared<engine::PixelImage>(
        engine::PixelImage::create(w, h, 4, bits, true, engine::ColourSpace::sRGB()));
    s.bitsPerComponent = bits;
    s.orientation = orientation;
    return s;
}

// The sizes fit together: 40 by 30 at four times gives 160 by 120. Keep them in step when changing
// one, since the dimensions mode is recorded separately from the output size. The source hash is
// given, so the source path need not exist.
Receipt::Inputs inputs(const std::string& method, ExportFormat format, bool backgroundRemoval, int bits = 8) {
    Receipt::Inputs in{.source = source(40, 30, bits),
                       .sourceHash = std::string(64, 'a'),
                       .outputPath = "/photos/out/IMG_0001_160x120." + std::string(format.fileExtension()),
                       .outputWidth = 160,
                       .outputHeight = 120,
                       .format = format,
                       .method = method,
                       .dimensionsMode = Receipt::dimensionsModeJSON(engine::SizeMode::x4, 0, 0, 0),
                       .timings = {{"decode_ms", 1.5}, {"encode_ms", 2.0}, {"total_ms", 4.0}}};
    if (method == "estimate") in.model = Receipt::Model{"Real-ESRGAN General x4v3", "realesr-general-x4v3/8dc7edb9"};
    if (backgroundRemoval) in.backgroundRemovalMask = test::backgroundRemovalMask();
    if (format == ExportFormat::jpeg)
        in.jpeg = engine::JPEGEncodeReport{.qualityUsed = 90, .floor = 40, .bytesActual = 5000};
    // Set for every format, not just WebP. PNG and TIFF receipts must still have a null encoder,
    // so the builder has to go by the format and not by the presence of these options.
    in.webp = engine::WebPEncoder::WebPOptions{};
    return in;
}

json built(const Receipt::Inputs& in) {
    return Receipt::build(in, "release", "1.0.0", "100", kCreated, fixedProvenance());
}

// Compares serialised text, so key order, spacing and number formatting count as well as values.
// When PELORIN_UPDATE_GOLDEN is set, even to nothing, the file in the source tree is rewritten and
// the test returns without comparing; read the resulting diff before keeping it.
void expectGolden(const json& doc, const std::string& name) {
    fs::path file = testkit::sourceDir() / "tests/queue/golden" / name;
    std::string bytes = Receipt::serialise(doc);
    if (std::getenv("PELORIN_UPDATE_GOLDEN")) {
        testkit::writeText(file, bytes);
        return;
    }
    EXPECT_EQ(bytes, testkit::readText(file)) << name;
}

} // namespace

TEST(Receipt, EveryCombinationBuildsAValidReceipt) {
    for (const char* method : {"exact", "clarity", "estimate"})
        for (ExportFormat format : ExportFormat::allCases())
            for (bool bg : {false, true})
                for (int bits : {8, 16}) {
                    json doc = built(inputs(method, format, bg, bits));
                    doc["output_sha256"] = std::string(64, 'b');
                    EXPECT_NO_THROW(Receipt::validate(doc)) << method << " " << format << " bg=" << bg << " " << bits;
                }
}

TEST(Receipt, ExactExportWithoutExtras) {
    json doc = built(inputs("exact", ExportFormat::png, false));
    EXPECT_EQ(doc["disclosure"], json::array());
    EXPECT_EQ(doc["claim"], "never_invents_detail");
    EXPECT_EQ(doc["masks"], json::array());
    for (const char* key : {"model", "text_check", "quality_flags", "canvas", "crop", "encoder"})
        EXPECT_TRUE(doc[key].is_null()) << key;
    // Both keys stay in the document with null values, although the fixture could supply a record
    // for each: neither check ran.
    EXPECT_EQ(doc["vision_provenance"], (json{{"quality", nullptr}, {"text", nullptr}}));
    // These keys must be absent altogether; a null value would fail here.
    for (const char* key :
         {"tiling", "compute_units", "estimate_strength", "precision", "disclosure_text", "output_sha256"})
        EXPECT_FALSE(doc.contains(key)) << key;
    EXPECT_EQ(doc["created"], "2025-01-31T09:05:00Z");
    expectGolden(doc, "exact-png.pelorinreceipt");
}

TEST(Receipt, EstimateExtrasAndStrengthClamp) {
    auto in = inputs("estimate", ExportFormat::webp, true, 16);
    // The recorded strength stays between 0.1 and 1.0: 0.05 is raised to 0.1 and 7 is lowered to
    // 1.0. NaN needs its own case because it fails ordinary range comparisons, and JSON has no
    // number for it; it is recorded as 1.0.
    for (auto [given, recorded] :
         std::vector<std::pair<double, double>>{{0.05, 0.1}, {7, 1.0}, {NAN, 1.0}, {INFINITY, 1.0}, {0.5, 0.5}}) {
        in.estimateStrength = given;
        EXPECT_EQ(built(in)["estimate_strength"], recorded) << given;
    }
    json doc = built(in);
    // The codes and the sentences below are in the same order, so entry by entry they describe the
    // same thing.
    EXPECT_EQ(doc["disclosure"], (json{"CLAIM-ESTIMATE-EXPORT", "CLAIM-BGREMOVE", "WEBP-16BIT-REDUCED"}));
    EXPECT_EQ(doc["disclosure_text"], (json{"Contains AI-estimated detail", "Background removed using AI masking.",
                                            "16-bit source reduced to 8-bit for WebP."}));
    EXPECT_EQ(doc["tiling"]["tile_size"], 256);
    EXPECT_EQ(doc["claim"], "may_alter_detail");

    auto clarity = built(inputs("clarity", ExportFormat::png, true));
    EXPECT_EQ(clarity["disclosure"], json{"CLAIM-BGREMOVE"});
    EXPECT_EQ(clarity["claim"], "may_alter_detail");
    EXPECT_FALSE(clarity.contains("disclosure_text"));
    // The bit-depth notice needs both a 16-bit source and WebP output. Each of these two exports
    // meets only one condition, so neither gets it.
    EXPECT_EQ(built(inputs("exact", ExportFormat::png, false, 16))["disclosure"], json::array());
    EXPECT_EQ(built(inputs("exact", ExportFormat::webp, false, 8))["disclosure"], json::array());
}

TEST(Receipt, SourceIsRecordedUpright) {
    auto in = inputs("exact", ExportFormat::png, false);
    // Orientation 6 is a quarter turn, so 400 by 300 stored pixels are recorded as 300 wide and
    // 400 high.
    in.source = source(400, 300, 8, 6);
    json doc = built(in);
    EXPECT_EQ(doc["source"]["width"], 300);
    EXPECT_EQ(doc["source"]["height"], 400);
    EXPECT_EQ(doc["source"]["path"], "/photos/in/IMG_0001.png");
    EXPECT_EQ(doc["source"]["filename"], "IMG_0001.png");
}

TEST(Receipt, TextCheck) {
    using subject::Rect;
    using subject::TextCheck::TextRegion;
    auto in = inputs("exact", ExportFormat::png, false);
    in.outputWidth = 1000;
    in.outputHeight = 800;
    // An empty list means that the check ran and found nothing, which differs from an unset list,
    // recorded as null.
    in.textCheck = std::vector<TextRegion>{};
    EXPECT_EQ(built(in)["text_check"], (json{{"flagged", false}, {"ran", true}, {"regions", json::array()}}));
    EXPECT_EQ(built(in)["vision_provenance"]["text"]["request"], "tesseract LSTM eng text lines");

    TextRegion plain{.text = "EXIT", .box = Rect{0.1, 0.2, 0.5, 0.25}};
    TextRegion compared{.text = "SALE",
                        .box = Rect{0, 0, 0.5, 0.5},
                        .sourceBox = Rect{0, 0, 0.5, 0.5},
                        .isComparison = true,
                        .sourceText = "SALE",
                        .exportText = std::nullopt};
    in.textCheck = std::vector<TextRegion>{plain, compared};
    json tc = built(in)["text_check"];
    // Boxes are fractions measured from the bottom left, while regions are pixels from the top
    // left. With a 1000 by 800 output, x is 0.1 * 1000 = 100 and y is (1 - 0.2 - 0.25) * 800 =
    // 440; the size is 500 by 200.
    EXPECT_EQ(tc["regions"][0], (json{{"x", 100}, {"y", 440}, {"w", 500}, {"h", 200}}));
    EXPECT_EQ(tc["flagged"], true);
    EXPECT_EQ(tc["comparisons"][0]["source_text"], "EXIT");
    // Comparisons keep the box as fractions, unlike the regions, which are in output pixels.
    EXPECT_EQ(tc["comparisons"][0]["export_box"]["x"], 0.1);
    EXPECT_TRUE(tc["comparisons"][1]["export_text"].is_null());
    // The export box is null although the region has a box, because no text was read in the export
    // for it.
    EXPECT_TRUE(tc["comparisons"][1]["export_box"].is_null());

    // The regions from above are still set, yet a failure reason takes over: the object holds only
    // the reason and no finding from the failed check.
    in.textCheckFailureReason = "Export text recognition failed.";
    EXPECT_EQ(built(in)["text_check"], (json{{"ran", false}, {"reason", "Export text recognition failed."}}));
}

TEST(Receipt, EncoderObjects) {
    auto in = inputs("exact", ExportFormat::jpeg, false);
    in.jpeg->subsamplingRequested = engine::JPEGSubsampling::yuv444;
    EXPECT_EQ(built(in)["encoder"]["subsampling"], "4:4:4");
    in.jpeg->subsamplingRequested.reset();
    // With no subsampling requested, the receipt still names one instead of leaving it null.
    EXPECT_EQ(built(in)["encoder"]["subsampling"], "4:2:0");
    EXPECT_TRUE(built(in)["encoder"]["max_bytes"].is_null());
    in.jpeg.reset();
    // A JPEG without an encode report has nothing to record, so the whole encoder object is null.
    EXPECT_TRUE(built(in)["encoder"].is_null());

    in = inputs("exact", ExportFormat::webp, false);
    in.webp = engine::WebPEncoder::WebPOptions{.lossless = true, .effort = 9};
    // The effort is capped at 6, so the 9 asked for is not what is recorded.
    EXPECT_EQ(built(in)["encoder"], (json{{"effort", 6}, {"mode", "lossless"}}));
    in.webp = engine::WebPEncoder::WebPOptions{.lossless = false, .lossyQuality = 120.5f};
    // Lossy quality is capped at 100.
    EXPECT_EQ(built(in)["encoder"], (json{{"mode", "lossy"}, {"value", 100}}));
    in.webp->lossyQuality = 82.9f;
    // The fraction is cut off, not rounded: 82.9 becomes 82, not 83.
    EXPECT_EQ(built(in)["encoder"], (json{{"mode", "lossy"}, {"value", 82}}));
    for (ExportFormat f : {ExportFormat::avif, ExportFormat::heic})
        EXPECT_EQ(built(inputs("exact", f, false))["encoder"], (json{{"mode", "lossy"}, {"value", 90}}));
    for (ExportFormat f : {ExportFormat::png, ExportFormat::tiff})
        EXPECT_TRUE(built(inputs("exact", f, false))["encoder"].is_null());
}

TEST(Receipt, DimensionsCanvasAndColour) {
    // Box sides are cut to whole numbers, so 800.9 becomes 800.
    EXPECT_EQ(Receipt::dimensionsModeJSON(engine::SizeMode::boundingBox, 0, 800.9, 600.2),
              (json{{"mode", "bounding_box"}, {"width", 800}, {"height", 600}}));
    EXPECT_EQ(Receipt::dimensionsModeJSON(engine::SizeMode::x4, 0, 0, 0)["value"], 4);
    EXPECT_EQ(Receipt::dimensionsModeJSON(engine::SizeMode::longEdge, 4000, 0, 0),
              (json{{"mode", "long_edge"}, {"value", 4000.0}}));
    EXPECT_EQ(Receipt::identityDimensionsMode(), (json{{"mode", "scale_factor"}, {"value", 1}}));

    auto in = inputs("exact", ExportFormat::png, false);
    in.canvas = subject::Canvas{.mode = "exact", .width = 200, .height = 150, .fill = subject::Fill{"pattern", {}}};
    // A fill kind the builder does not know is recorded as transparent, with no value.
    EXPECT_EQ(built(in)["canvas"]["fill"], (json{{"kind", "transparent"}}));
    in.canvas->fill = subject::Fill{"colour", std::nullopt};
    // A colour fill without a colour keeps its kind and gets an empty value, so the key is still
    // there to read.
    EXPECT_EQ(built(in)["canvas"]["fill"], (json{{"kind", "colour"}, {"value", ""}}));
    in.canvas = subject::Canvas{.mode = "subject_aware", .width = 200, .height = 150};
    EXPECT_TRUE(built(in)["canvas"]["crop_rect"].is_null());

    in = inputs("exact", ExportFormat::jpeg, true);
    in.colourPolicy.flattenColour = "black";
    // The colour in the policy is not copied into the receipt here; with no colour reported as
    // used, white is recorded.
    EXPECT_EQ(built(in)["colour"]["flatten_colour"], "white");
    in.flattenColourUsed = "#abc";
    // The colour reported as used is brought to one form: each short digit is doubled and letters
    // become capitals, so "#abc" gives "#AABBCC".
    EXPECT_EQ(built(in)["colour"]["flatten_colour"], "#AABBCC");
    in = inputs("exact", ExportFormat::png, false);
    in.colourPolicy.flattenColour = "not a colour";
    EXPECT_EQ(built(in)["colour"]["flatten_colour"], "white");
    in.colourPolicy.profilePolicy = engine::ProfilePolicy::srgb;
    in.colourPolicy.gps = engine::MetadataToggle::keep;
    EXPECT_EQ(built(in)["colour"]["profile_policy"], "srgb");
    EXPECT_EQ(built(in)["metadata_policy"]["gps"], "keep");
}

TEST(Receipt, GoldenDocuments) {
    using subject::Rect;
    using subject::QualityFlags::QualityFlag;
    using subject::TextCheck::TextRegion;
    // Fills in the optional parts together, so the golden file also pins how they sit beside one
    // another. The crop lies inside the 160 by 120 output: 10 + 120 = 130 and 5 + 100 = 105.
    auto in = inputs("estimate", ExportFormat::webp, true, 16);
    in.canvas = subject::Canvas{.mode = "crop",
                                .width = 120,
                                .height = 100,
                                .fill = subject::Fill{"colour", "#FFFFFF"},
                                .cropRect = subject::CropRect{10, 5, 120, 100}};
    in.crop = subject::CropRect{10, 5, 120, 100};
    in.textCheck = std::vector<TextRegion>{{.text = "EXIT", .box = Rect{0.1, 0.2, 0.5, 0.25}}};
    in.qualityFlags = std::vector<QualityFlag>{{"blur", "subject detail is broadly soft"}};
    in.estimateStrength = 0.75;
    json doc = built(in);
    doc["output_sha256"] = std::string(64, 'c');
    EXPECT_NO_THROW(Receipt::validate(doc));
    expectGolden(doc, "estimate-webp-everything.pelorinreceipt");

    auto jpeg = inputs("clarity", ExportFormat::jpeg, false);
    // Quality went down to its floor of 60 and the file still came out at 210000 bytes, over the
    // 200000 limit; the receipt has to record that outcome.
    jpeg.jpeg = engine::JPEGEncodeReport{.qualityUsed = 60,
                                         .subsamplingActual = engine::JPEGSubsampling::yuv444,
                                         .maxBytes = 200000,
                                         .floor = 60,
                                         .floorHit = true,
                                         .bytesActual = 210000};
    jpeg.textCheckFailureReason = "Export text recognition failed.";
    expectGolden(built(jpeg), "clarity-jpeg-floor-hit.pelorinreceipt");
}

TEST(Receipt, ProducerSteps) {
    testkit::TempDir dir;
    auto src = source(4, 3, 8);
    src.sourceHash = std::string(64, 'd');
    // A hash already held by the source is returned as it is. After the reset below, the file's
    // bytes are hashed instead.
    EXPECT_EQ(Receipt::sourceHash(src), std::string(64, 'd'));
    src.sourceHash.reset();
    src.path = dir / "IMG_0001.png";
    testkit::writeText(src.path, "abc");
    EXPECT_EQ(Receipt::sourceHash(src), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    src.path = dir / "gone.png";
    try {
        Receipt::sourceHash(src);
        FAIL();
    } catch (const ReceiptError& e) {
        EXPECT_EQ(e.kind(), ReceiptError::Case::unhashableSource);
        // The message gives the file name without its folder.
        EXPECT_STREQ(e.what(), "Couldn’t compute a hash for the source file “gone.png”.");
    }

    fs::path staged = dir / ".pelorin-op-x.tmp";
    testkit::writeText(staged, "abc");
    // The output hash is taken from the staged file during this call, so the image must be
    // complete by then. The digest equals the source's above because both files hold "abc".
    fs::path written = Receipt::writeBesideStaged(built(inputs("exact", ExportFormat::png, false)), staged);
    EXPECT_EQ(json::parse(testkit::readText(written))["output_sha256"],
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
