// The window's export work off the main thread, on small generated photos: the check before the
// save panel; what the export writes and the receipt that goes with it, by method and format (the
// window's own timings, the disclosures the file and its receipt share); the canvas step with and
// without the user's confirmation; Stop; the source as destination and a source edited after
// loading; a file that appears at the destination after the writer looked; a failure at each step
// of the write.
#include "window/SinglePhotoExport.h"

#include "engine/EngineTypes.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "queue/EngineReceiptPublication.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptValidation.h"
#include "subject/CanvasComposer.h"
#include "subject/CanvasConfirmation.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

namespace pelorin::window {
namespace {

namespace fs = std::filesystem;
namespace SPE = SinglePhotoExport;
using engine::ExportFormat;
using engine::ResampleMethod;

// Directory order is unspecified, so the names are sorted before tests compare them with a fixed
// list.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Looks for files the writer staged and did not remove. rfind with position 0 tests for the prefix
// alone, without searching further into the name.
bool anyStaged(const fs::path& folder) {
    for (const auto& name : entries(folder))
        if (name.rfind(".pelorin-", 0) == 0) return true;
    return false;
}

// Gives the error inside an outcome if it is an E, and null for a success or any other exception.
// The pointer refers to the exception that keep holds, so it lasts until keep is assigned again;
// callers must finish with one error before they reuse keep for the next.
template <class E> const E* errorOf(const SPE::Outcome& outcome, std::exception_ptr* keep) {
    if (!std::holds_alternative<std::exception_ptr>(outcome)) return nullptr;
    *keep = std::get<std::exception_ptr>(outcome);
    // An exception_ptr cannot be inspected directly; rethrowing it is the way to learn its type.
    try {
        std::rethrow_exception(*keep);
    } catch (const E& e) {
        return &e;
    } catch (...) {}
    return nullptr;
}

class SinglePhotoExportTest : public ::testing::Test {
protected:
    void SetUp() override {
        sourcePath = photos.path() / "beach.png";
        testkit::writePng(sourcePath, {.width = 40, .height = 30});
        load();
    }
    // Source and engine are renewed together so that both describe the same file. Tests that
    // change sourcePath call this again, and tests about an edited file deliberately do not.
    void load() {
        source = engine::ResampleEngine::load(sourcePath);
        engine = std::make_shared<const engine::ResampleEngine>(source);
    }

    // Describes a 2× export of the fixture's 40 × 30 photo, so 80 × 60, written into the photo's
    // own folder. Each call makes a new progress controller, so stopping one export does not stop
    // the next.
    SPE::Inputs inputs(ExportFormat format = ExportFormat::png, ResampleMethod method = ResampleMethod::exact,
                       const std::string& name = "beach_80x60") {
        SPE::Inputs in;
        in.engine = engine;
        in.source = source;
        in.options.sizeMode = engine::SizeMode::x2;
        in.options.format = format;
        in.options.method = method;
        in.width = 80;
        in.height = 60;
        in.canvasSourceIdentity = "beach#id";
        // A recognisable number for the check made before the export; it has to come back as
        // quality_ms in the receipt.
        in.qualityMs = 7;
        in.destination = photos.path() / (name + "." + std::string(format.fileExtension()));
        in.progress = std::make_shared<exporting::ExportProgressController>("Exporting");
        return in;
    }

    // Replaces the text check with one that finds no regions and gives no reason for failure, so
    // these tests do not depend on installed OCR data. The other collaborators keep their
    // defaults.
    static SPE::Collaborators services() {
        SPE::Collaborators s;
        s.text = [](const engine::PixelImage&, std::uint32_t, const fs::path&,
                    const subject::TextCheck::TextGeometry&) {
            return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
        };
        return s;
    }
    // Finds the receipt wherever the current setting put it. It must exist, since the path is
    // dereferenced at once.
    static nlohmann::json receiptOf(const fs::path& output) {
        return nlohmann::json::parse(testkit::readText(*queue::ReceiptLocation::existingPath(output)));
    }

    testkit::TempHome home;
    testkit::TempDir photos;
    fs::path sourcePath;
    engine::SourceImage source;
    // The member shares its name with the namespace. That works because a name before "::" is
    // looked up among namespaces and types, so engine::ResampleEngine still means the namespace.
    std::shared_ptr<const engine::ResampleEngine> engine;
};

TEST_F(SinglePhotoExportTest, WritesTheImageWithAValidReceiptForEachMethodAndFormat) {
    // The last field says whether the receipt goes beside the export or to its other location, and
    // is used for the setting as well as for the lookup.
    struct Case {
        ResampleMethod method;
        ExportFormat format;
        bool beside;
    };
    const Case cases[] = {
        {ResampleMethod::exact, ExportFormat::png, true},
        {ResampleMethod::exact, ExportFormat::jpeg, false},
        {ResampleMethod::clarity, ExportFormat::tiff, true},
        {ResampleMethod::clarity, ExportFormat::webp, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method.rawValue()) + " to " + std::string(c.format.rawValue()));
        // The setting has to be in place before the run, which decides then where the receipt
        // goes.
        platform::Settings::standard()->set("saveReceiptsBesideExports", c.beside);
        // Method and extension together keep the four outputs apart: beach_exact.png and
        // beach_exact.jpg, for instance.
        const auto in = inputs(c.format, c.method, "beach_" + std::string(c.method.rawValue()));
        const SPE::Outcome outcome = SPE::run(in, services());
        ASSERT_TRUE(std::holds_alternative<SPE::Success>(outcome));
        const auto& success = std::get<SPE::Success>(outcome);
        ASSERT_TRUE(fs::exists(in.destination));
        const fs::path receiptPath = queue::ReceiptLocation::receiptPath(in.destination, c.beside);
        ASSERT_TRUE(fs::exists(receiptPath)) << receiptPath;
        const auto receipt = nlohmann::json::parse(testkit::readText(receiptPath));
        EXPECT_NO_THROW(queue::Receipt::validate(receipt));
        EXPECT_EQ(receipt.at("output_sha256"), platform::files::sha256File(in.destination));
        EXPECT_EQ(receipt.at("output").at("width"), 80);
        EXPECT_EQ(receipt.at("method"), std::string(c.method.rawValue()));
        // The window's stages: nothing was decoded for the export, the photo being on screen.
        const auto& timings = receipt.at("timings");
        // A json object iterates in key order, so the expected list is alphabetical.
        std::vector<std::string> keys;
        for (const auto& [key, value] : timings.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"canvas_ms", "encode_ms", "ocr_ms", "quality_ms", "resample_ms",
                                                  "total_ms"}));
        // quality_ms is among the parts although that check ran before the export, so the total
        // must add its 7 ms to the time the export itself took.
        double parts = 0;
        for (const char* key : {"quality_ms", "ocr_ms", "resample_ms", "canvas_ms", "encode_ms"})
            parts += timings.at(key).get<double>();
        EXPECT_GE(timings.at("total_ms").get<double>(), parts);
        EXPECT_EQ(timings.at("quality_ms").get<double>(), 7);
        // Neither exact nor clarity uses a model, and from an 8-bit photo no format here has
        // anything to disclose.
        EXPECT_TRUE(receipt.at("model").is_null());
        EXPECT_EQ(receipt.at("disclosure"), nlohmann::json::array());
        // Compares two booleans: the JPEG report has to be there for JPEG and absent for the other
        // formats.
        EXPECT_EQ(c.format == ExportFormat::jpeg, success.report.jpeg.has_value());
        EXPECT_FALSE(anyStaged(photos.path()));
    }
}

// What the encoder writes into the file and what the receipt says come from one rule.
TEST_F(SinglePhotoExportTest, TheFileAndItsReceiptDiscloseTheSame) {
    const fs::path deep = photos.path() / "deep.png";
    testkit::writePng(deep, {.width = 40, .height = 30, .depth = 16});
    struct Case {
        bool sixteenBit;
        ExportFormat format;
        std::vector<std::string> ids;
    };
    // The third row is the one where depth is lost: PNG can hold 16 bits a channel, WebP holds 8.
    // Either condition alone, WebP from 8 bits or 16 bits to PNG, discloses nothing.
    const Case cases[] = {
        {false, ExportFormat::webp, {}},
        {true, ExportFormat::png, {}},
        {true, ExportFormat::webp, {"WEBP-16BIT-REDUCED"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format.rawValue()) + (c.sixteenBit ? " from 16 bits" : " from 8 bits"));
        // SetUp's photo is the 8-bit source. The reload below must follow, or the export would
        // still use the previous row's pixels.
        sourcePath = c.sixteenBit ? deep : photos.path() / "beach.png";
        load();
        const auto in = inputs(c.format, ResampleMethod::clarity, c.sixteenBit ? "deep_80x60" : "beach_80x60");
        const SPE::Outcome outcome = SPE::run(in, services());
        ASSERT_TRUE(std::holds_alternative<SPE::Success>(outcome));
        // The encoder's report is compared first and the receipt second, both with the same list,
        // so the two cannot drift apart unnoticed.
        EXPECT_EQ(std::get<SPE::Success>(outcome).report.aiDisclosure, c.ids);
        EXPECT_EQ(receiptOf(in.destination).at("disclosure"), nlohmann::json(c.ids));
    }
}

// Before the save panel: the photo's own identity when it has one, else its file's; the subject
// check's flags and time.
TEST_F(SinglePhotoExportTest, TheCheckBeforeThePanel) {
    SPE::Collaborators s = services();
    int checks = 0;
    // Stands in for the subject check. A width of 40 shows that it is given the photo as loaded
    // and not the enlarged result.
    s.quality = [&](const engine::PixelImage& image, std::uint32_t) {
        ++checks;
        EXPECT_EQ(image.width(), 40);
        return SPE::Collaborators::QualityFlags(
            std::vector<subject::QualityFlags::QualityFlag>{{"blur", "subject detail is broadly soft"}});
    };
    // An identity passed in is handed back unchanged, even though the photo also has a file that
    // could be hashed.
    const SPE::Checked own = SPE::checkSource(source, std::string("beach#id"), s);
    EXPECT_EQ(own.canvasSourceIdentity, "beach#id");
    ASSERT_TRUE(own.qualityFlags);
    EXPECT_EQ(own.qualityFlags->front().kind, "blur");
    EXPECT_GE(own.qualityMs, 0);
    // Without an identity of its own, the photo gets the one computed from its file.
    const SPE::Checked hashed = SPE::checkSource(source, std::nullopt, s);
    EXPECT_EQ(hashed.canvasSourceIdentity, subject::CanvasSourceIdentity::of(sourcePath));
    // One subject check for each call, whichever way the identity was obtained.
    EXPECT_EQ(checks, 2);
}

TEST_F(SinglePhotoExportTest, TheTextCheckOutcomeGoesIntoTheReceiptAndBack) {
    SPE::Collaborators s = services();
    // Receives the staged file's path from inside the check, so its folder and name can be
    // examined after the run.
    fs::path checked;
    s.text = [&](const engine::PixelImage&, std::uint32_t, const fs::path& staged,
                 const subject::TextCheck::TextGeometry&) {
        checked = staged;
        EXPECT_TRUE(fs::exists(staged)) << "the staged file is read before it is published";
        // A check that could not run is an outcome and not an error: the export still succeeds,
        // and the reason reaches both the result and the receipt.
        return subject::TextCheck::TextCheckOutcome::unavailable("Export image decoding failed.");
    };
    const auto in = inputs();
    const SPE::Outcome outcome = SPE::run(in, s);
    ASSERT_TRUE(std::holds_alternative<SPE::Success>(outcome));
    const auto& success = std::get<SPE::Success>(outcome);
    EXPECT_EQ(success.text.reason, "Export image decoding failed.");
    // Staged in the destination's folder, under the prefix that anyStaged looks for.
    EXPECT_EQ(checked.parent_path(), photos.path());
    EXPECT_EQ(checked.filename().string().rfind(".pelorin-", 0), 0u);
    EXPECT_NE(receiptOf(in.destination).dump().find("Export image decoding failed."), std::string::npos);
}

TEST_F(SinglePhotoExportTest, ACropRunsOnlyWithAConfirmationOfThisExport) {
    SPE::Inputs in = inputs();
    // The region starts at (10, 10) and measures 40 × 30, so it ends at (50, 40), inside the 80 ×
    // 60 result.
    in.options.canvas = subject::Canvas{"crop", 40, 30, std::nullopt, subject::CropRect{10, 10, 40, 30}};
    std::exception_ptr keep;
    EXPECT_NE(errorOf<subject::CanvasError>(SPE::run(in, services()), &keep), nullptr) << "unconfirmed";
    EXPECT_FALSE(fs::exists(in.destination));

    // A confirmation is bound to the photo's identity, the enlarged size, the canvas and the
    // format. The cases below change the size and then the format and expect a refusal for each.
    const auto context = subject::CanvasPreviewContext::current(in.canvasSourceIdentity, 80, 60, in.options.canvas,
                                                                "png");
    in.options.canvasConfirmation = subject::CanvasConfirmation{context, std::nullopt};
    // At 120 × 90 the region still fits, so the refusal comes from the confirmation and not from
    // the geometry.
    SPE::Inputs otherSize = in;
    otherSize.width = 120;
    otherSize.height = 90;
    EXPECT_NE(errorOf<subject::CanvasError>(SPE::run(otherSize, services()), &keep), nullptr) << "another size";
    SPE::Inputs otherFormat = in;
    otherFormat.options.format = ExportFormat::tiff;
    otherFormat.destination = photos.path() / "beach.tif";
    EXPECT_NE(errorOf<subject::CanvasError>(SPE::run(otherFormat, services()), &keep), nullptr) << "another format";

    // The unchanged inputs run, which shows that the refusals above were due to the one thing
    // altered in each copy.
    const SPE::Outcome outcome = SPE::run(in, services());
    ASSERT_TRUE(std::holds_alternative<SPE::Success>(outcome));
    // The file has the size of the region, 40 × 30, and not that of the enlargement.
    const auto written = engine::ResampleEngine::load(in.destination);
    EXPECT_EQ(written.image->width(), 40);
    EXPECT_EQ(written.image->height(), 30);
    EXPECT_TRUE(receiptOf(in.destination).at("crop").is_object());
    EXPECT_FALSE(anyStaged(photos.path()));
}

// The name typed in the save panel against the format chosen: the file is what its name says.
TEST(SinglePhotoExportNames, ATypedNameSaysTheFormatWritten) {
    // Two answers to whether this computer can write a format: every one, or every one but AVIF
    // and HEIC.
    const auto writesAll = [](ExportFormat) { return true; };
    const auto noHeif = [](ExportFormat f) { return f != ExportFormat::avif && f != ExportFormat::heic; };
    // A recognised extension decides the format and the name stays as typed, capitals included.
    // Any other ending counts as part of the name and gets the chosen format's extension appended:
    // "v1.2" as PNG becomes "v1.2.png". Only the last extension is looked at, so "notes.png.txt"
    // does not count as PNG. A bare trailing dot is dropped, and a format this computer cannot
    // write is treated like an unknown ending.
    const struct {
        ExportFormat chosen;
        const char* typed;
        bool heif; // this computer writes AVIF and HEIC
        const char* name;
        ExportFormat written;
    } cases[] = {
        {ExportFormat::jpeg, "hubble_2x.png", true, "hubble_2x.png", ExportFormat::png},
        {ExportFormat::jpeg, "hubble_2x.PNG", true, "hubble_2x.PNG", ExportFormat::png},
        {ExportFormat::png, "rocket.jpeg", true, "rocket.jpeg", ExportFormat::jpeg},
        {ExportFormat::png, "rocket.JPE", true, "rocket.JPE", ExportFormat::jpeg},
        {ExportFormat::png, "rocket.tiff", true, "rocket.tiff", ExportFormat::tiff},
        {ExportFormat::jpeg, "rocket.webp", true, "rocket.webp", ExportFormat::webp},
        {ExportFormat::jpeg, "rocket.heif", true, "rocket.heif", ExportFormat::heic},
        {ExportFormat::png, "rocket.avif", true, "rocket.avif", ExportFormat::avif},
        {ExportFormat::png, "rocket.avif", false, "rocket.avif.png", ExportFormat::png},
        {ExportFormat::jpeg, "rocket.jpg", true, "rocket.jpg", ExportFormat::jpeg},
        {ExportFormat::jpeg, "poster", true, "poster.jpg", ExportFormat::jpeg},
        {ExportFormat::jpeg, "poster.", true, "poster.jpg", ExportFormat::jpeg},
        {ExportFormat::jpeg, "poster.gif", true, "poster.gif.jpg", ExportFormat::jpeg},
        {ExportFormat::tiff, "scan.dng", true, "scan.dng.tif", ExportFormat::tiff},
        {ExportFormat::heic, "burst.heics", true, "burst.heics.heic", ExportFormat::heic},
        {ExportFormat::png, "v1.2", true, "v1.2.png", ExportFormat::png},
        {ExportFormat::webp, "notes.png.txt", true, "notes.png.txt.webp", ExportFormat::webp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " chosen as " + std::string(c.chosen.rawValue()));
        // The two predicates are lambdas of different types, so one is wrapped in std::function to
        // give the conditional a common type.
        const SPE::SavedAs saved = SPE::savedAs(fs::path("/photos") / c.typed, c.chosen,
                                                c.heif ? std::function<bool(ExportFormat)>(writesAll) : noHeif);
        EXPECT_EQ(saved.path, fs::path("/photos") / c.name);
        EXPECT_EQ(saved.format, c.written);
        // What the rule gives, it keeps.
        EXPECT_EQ(SPE::savedAs(saved.path, saved.format, writesAll).path, saved.path);
    }
}

// A typed format carries over a canvas confirmation made for the chosen one, and no other.
TEST(SinglePhotoExportNames, AnotherFormatKeepsOnlyAConfirmationThatHeld) {
    exporting::ExportOptions options;
    options.format = ExportFormat::png;
    // Set so that the switch below can be seen to clear it: a format that was typed no longer
    // follows the source.
    options.formatFollowsSource = true;
    options.canvas = subject::Canvas{"crop", 40, 30, std::nullopt, subject::CropRect{10, 10, 40, 30}};
    // Made for exactly these options, so the confirmation holds at the moment the format changes.
    const auto context = subject::CanvasPreviewContext::current("beach#id", 80, 60, options.canvas, "png");
    options.canvasConfirmation = subject::CanvasConfirmation{context, std::nullopt};

    const auto moved = SPE::inFormat(options, ExportFormat::jpeg);
    EXPECT_EQ(moved.format, ExportFormat::jpeg);
    EXPECT_FALSE(moved.formatFollowsSource);
    ASSERT_TRUE(moved.canvasConfirmation);
    // The format is the one part of the context that differs; identity, size and canvas are
    // carried over.
    EXPECT_EQ(moved.canvasConfirmation->context,
              subject::CanvasPreviewContext::current("beach#id", 80, 60, options.canvas, "jpeg"));

    // The confirmation was for a region at (10, 10) and the canvas now starts at (0, 0), so it had
    // already stopped holding before the format changed.
    auto stale = options;
    stale.canvas->cropRect = subject::CropRect{0, 0, 40, 30}; // not the region confirmed
    // A confirmation that no longer held is left exactly as it was, still naming the old format,
    // and is not renewed for the new one.
    EXPECT_EQ(SPE::inFormat(stale, ExportFormat::jpeg).canvasConfirmation, stale.canvasConfirmation);
}

// The size the window gives is the file's: the canvas's when there is one, as the receipt records it.
TEST_F(SinglePhotoExportTest, TheSizeGivenIsTheSizeWritten) {
    SPE::Inputs in = inputs();
    // Without a canvas, the written size is the enlargement's.
    EXPECT_EQ(SPE::writtenSize(in), std::make_pair(80, 60));
    // Larger than the 80 × 60 enlargement in both directions, so the two sizes cannot be confused.
    in.options.canvas = subject::Canvas{"exact", 100, 90, std::nullopt, std::nullopt};
    EXPECT_EQ(SPE::writtenSize(in), std::make_pair(100, 90));
    in.destination = photos.path() / "beach_100x90.png";
    ASSERT_TRUE(std::holds_alternative<SPE::Success>(SPE::run(in, services())));
    const auto receipt = receiptOf(in.destination);
    // The fallback of 1 × 1 is wrong on purpose: getting 100 × 90 proves that the size was read
    // from the receipt.
    EXPECT_EQ(SPE::publishedSize(receipt, {1, 1}), std::make_pair(100, 90));
    EXPECT_EQ(engine::ResampleEngine::load(in.destination).image->width(), 100);

    EXPECT_EQ(SPE::publishedSize(std::nullopt, {100, 90}), std::make_pair(100, 90)) << "no receipt";
    // A negative width, a width given as text, one far beyond an int, an array in place of the
    // object and a receipt that is no object: each gives the fallback instead of throwing or
    // returning half a size.
    for (const char* damaged : {R"({"output": {"width": -4, "height": 90}})", R"({"output": {"width": "100"}})",
                                R"({"output": {"width": 1e30, "height": 90}})", R"({"output": [100, 90]})", "[]"})
        EXPECT_EQ(SPE::publishedSize(nlohmann::json::parse(damaged), {100, 90}), std::make_pair(100, 90)) << damaged;

    const std::string text = SPE::successInformative(in.destination, {100, 90}, {}, "Receipt sentence.", std::nullopt,
                                                     [](std::int64_t) { return std::string(); });
    // The sentence names the folder and not the file, and the size uses the multiplication sign,
    // U+00D7.
    EXPECT_EQ(text, "Saved at full resolution (100 \u00d7 90 pixels) to " + photos.path().string() +
                        ".\n\nReceipt sentence.");
}

TEST_F(SinglePhotoExportTest, StopEndsTheWorkWithNothingWritten) {
    SPE::Inputs in = inputs();
    // Stopped before the run begins, so the result does not depend on how fast the export gets
    // through its steps.
    in.progress->stop();
    std::exception_ptr keep;
    const auto* error = errorOf<engine::EngineError>(SPE::run(in, services()), &keep);
    ASSERT_NE(error, nullptr);
    // Stopping is reported as an engine error of its own kind, which lets a caller tell it from a
    // failure.
    EXPECT_EQ(error->kind(), engine::EngineError::Kind::cancelled);
    // Neither output nor receipt nor staged file: the photo is alone in its folder.
    EXPECT_EQ(entries(photos.path()), std::vector<std::string>{"beach.png"});
    // The next export runs.
    EXPECT_TRUE(std::holds_alternative<SPE::Success>(SPE::run(inputs(), services())));
}

TEST_F(SinglePhotoExportTest, TheSourceIsProtected) {
    std::exception_ptr keep;
    SPE::Inputs in = inputs();
    // The most direct way to lose the original, and the hash taken below shows that its bytes stay
    // the same.
    in.destination = sourcePath;
    const auto before = platform::files::sha256File(sourcePath);
    const auto* error = errorOf<engine::SourceProtectionError>(SPE::run(in, services()), &keep);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), engine::SourceProtectionError::Kind::originalDestination);
    EXPECT_STREQ(error->what(), "The original cannot be replaced. Choose a different output name.");
    EXPECT_EQ(platform::files::sha256File(sourcePath), before);
    EXPECT_EQ(entries(photos.path()), std::vector<std::string>{"beach.png"});

    // Edited in another program after it was opened.
    testkit::writePng(sourcePath, {.width = 40, .height = 30, .tone = 3});
    // The fixture's source still dates from SetUp, as load() is not called again. The new file has
    // the same 40 × 30 dimensions, so the change has to be noticed by something other than its
    // size in pixels.
    error = errorOf<engine::SourceProtectionError>(SPE::run(inputs(), services()), &keep);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), engine::SourceProtectionError::Kind::changedSource);
    EXPECT_STREQ(error->what(), "The source file changed after loading. Reopen it before exporting.");
    EXPECT_EQ(entries(photos.path()), std::vector<std::string>{"beach.png"});

    // Deleted after it was opened: said as gone, not as changed.
    fs::remove(sourcePath);
    error = errorOf<engine::SourceProtectionError>(SPE::run(inputs(), services()), &keep);
    ASSERT_NE(error, nullptr);
    // A missing file has a kind of its own, since advice to reopen it would be of no use.
    EXPECT_EQ(error->kind(), engine::SourceProtectionError::Kind::missingSource);
    EXPECT_TRUE(entries(photos.path()).empty());
}

TEST_F(SinglePhotoExportTest, AnExistingOutputIsReplacedButOneThatAppearsLaterIsKept) {
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    const auto in = inputs();
    // Both files are there before the run starts, so they count as an earlier export and are
    // replaced, image and receipt alike.
    testkit::writeText(in.destination, "an older export");
    testkit::writeText(in.destination.string() + ".pelorinreceipt", "{}");
    ASSERT_TRUE(std::holds_alternative<SPE::Success>(SPE::run(in, services())));
    EXPECT_NE(testkit::readText(in.destination), "an older export");
    EXPECT_NE(testkit::readText(in.destination.string() + ".pelorinreceipt"), "{}");

    // Written by someone else while the export checked its text: never overwritten.
    const fs::path late = photos.path() / "late.png";
    // Another name, so that the file just written by the first export plays no part in the second.
    SPE::Inputs second = inputs(ExportFormat::png, ResampleMethod::exact, "late");
    SPE::Collaborators s = services();
    auto check = s.text;
    s.text = [&](const engine::PixelImage& image, std::uint32_t orientation, const fs::path& staged,
                 const subject::TextCheck::TextGeometry& geometry) {
        testkit::writeText(late, "someone else's");
        return check(image, orientation, staged, geometry);
    };
    std::exception_ptr keep;
    EXPECT_NE(errorOf<engine::EngineError>(SPE::run(second, s), &keep), nullptr);
    EXPECT_EQ(testkit::readText(late), "someone else's");
    // No receipt may appear beside a file that this export did not write.
    EXPECT_FALSE(fs::exists(late.string() + ".pelorinreceipt"));
    EXPECT_FALSE(anyStaged(photos.path()));
}

// A failure injected at each step of the write: nothing is published and nothing staged is left.
TEST_F(SinglePhotoExportTest, AFailureAtEachWriteStepLeavesNothingStaged) {
    // With receipts beside the exports, one left behind would be seen in the photos folder.
    platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    struct Case {
        const char* step;
        std::function<void(SPE::Collaborators&)> inject;
    };
    // Turns a change to the receipt publication into a change to the collaborators. It starts from
    // the real publication, so the one call replaced fails and the steps before it do their usual
    // work.
    auto failing = [](auto change) {
        return [change](SPE::Collaborators& s) {
            engine::ReceiptPublication p = queue::engineReceiptPublication();
            change(p);
            s.publication = p;
        };
    };
    const Case cases[] = {
        {"receipt location", failing([](engine::ReceiptPublication& p) {
             // The return type has to be spelled out: a body that just throws would be deduced as
             // void, which does not fit a function that returns a path.
             p.receiptPath = [](const fs::path&, bool) -> fs::path { throw std::runtime_error("no receipts folder"); };
         })},
        {"text check",
         [](SPE::Collaborators& s) {
             s.text = [](const engine::PixelImage&, std::uint32_t, const fs::path&,
                         const subject::TextCheck::TextGeometry&) -> subject::TextCheck::TextCheckOutcome {
                 throw std::runtime_error("out of memory");
             };
         }},
        {"staged receipt", failing([](engine::ReceiptPublication& p) {
             p.writeStaged = [](const nlohmann::json&, const fs::path&) { throw std::runtime_error("disk full"); };
         })},
        {"before publishing",
         [](SPE::Collaborators& s) { s.beforePublish = [] { throw std::runtime_error("hook"); }; }},
        {"journal", failing([](engine::ReceiptPublication& p) {
             p.prepare = [](const fs::path&, const fs::path&, bool) -> engine::ReceiptPublication::Prepared {
                 throw std::runtime_error("journal unwritable");
             };
         })},
        {"publication", failing([](engine::ReceiptPublication& p) {
             // The real prepare is kept and called first, and only the publish step of its result
             // is replaced. The failure therefore comes after the preparation has been done, and
             // whatever that left in the folder has to go as well.
             auto prepare = p.prepare;
             p.prepare = [prepare](const fs::path& staged, const fs::path& output, bool beside) {
                 auto prepared = prepare(staged, output, beside);
                 prepared.publish = [](bool) { throw std::runtime_error("rename failed"); };
                 return prepared;
             };
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        SPE::Collaborators s = services();
        c.inject(s);
        const auto in = inputs();
        const SPE::Outcome outcome = SPE::run(in, s);
        // The exception arrives inside the outcome; run does not let it escape to the caller.
        EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(outcome));
        // The whole listing is compared, so an output, a receipt or a staged file under any name
        // would fail the row.
        EXPECT_EQ(entries(photos.path()), std::vector<std::string>{"beach.png"});
    }
}

TEST_F(SinglePhotoExportTest, StartHandsTheOutcomeToTheMainQueueOnce) {
    int calls = 0;
    std::optional<SPE::Outcome> got;
    // Queued before the loop starts, so start() is called from within the running main loop, as
    // the window would call it.
    platform::asyncMain([&] {
        SPE::start(
            inputs(),
            [&](SPE::Outcome outcome) {
                EXPECT_TRUE(platform::isMainThread());
                ++calls;
                got = std::move(outcome);
                // The loop is ended from the callback, so the test waits exactly until the outcome
                // has been delivered.
                platform::stopMainLoop();
            },
            services());
    });
    platform::runMainLoop();
    // Runs whatever is still queued after the loop has stopped. A second delivery would be counted
    // here, and without this step it could go unnoticed.
    platform::drainMain();
    EXPECT_EQ(calls, 1);
    // Checks that the outcome arrived before looking inside it.
    ASSERT_TRUE(got && std::holds_alternative<SPE::Success>(*got));
}

} // namespace
} // namespace pelorin::window
