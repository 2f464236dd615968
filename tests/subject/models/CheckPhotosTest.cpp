// The export's checks on real photos: the quality flags of sharp, blurred (Gaussian, sigma 3) and
// clipped (gain 2) copies of the skimage samples with the installed network, and the text check on
// Exact enlargements (of photos and of a page of text), a word changed on the page, a caption over a
// photo changed or cropped, and print too small to read.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <opencv2/imgproc.hpp>

#include "engine/OutputWriter.h"
#include "engine/ResampleEngine.h"
#include "subject/QualityFlags.h"
#include "subject/SubjectTestSupport.h"
#include "subject/TextCheck.h"

namespace pelorin::subject {
namespace {

using namespace test;
namespace QF = QualityFlags;
namespace TC = TextCheck;

engine::PixelImage processed(const engine::PixelImage& photo, const std::string& how) {
    auto out = photo.copy();
    cv::Mat m(out.height(), out.width(), CV_8UC(out.channels()), out.row(0), out.strideBytes());
    if (how == "blurred") cv::GaussianBlur(m, m, cv::Size(0, 0), 3);
    if (how == "clipped") m.convertTo(m, -1, 2.0, 0);
    return out;
}

bool has(const std::vector<QF::QualityFlag>& flags, const std::string& kind) {
    return std::any_of(flags.begin(), flags.end(), [&](const auto& f) { return f.kind == kind; });
}

// astronaut (its black visor: 13 % of the subject's samples at 3 or below), coffee and camera
// (12.7 % and 13.4 % edge samples) are flagged by the rule itself, so they are not among the sharp.
TEST(CheckPhotos, QualityFlagsOfSharpBlurredAndClippedCopies) {
    PELORIN_REQUIRE_MODEL();
    const auto available = QF::qualityAvailability();
    ASSERT_TRUE(available.isAvailable);
    struct Case {
        const char* photo;
        const char* how;
    } cases[] = {
        {"chelsea", "sharp"},           {"motorcycle_left", "sharp"}, {"coins", "sharp"},
        {"astronaut", "blurred"},       {"coffee", "blurred"},        {"camera", "blurred"},
        {"motorcycle_left", "blurred"}, {"chelsea", "clipped"},       {"motorcycle_left", "clipped"},
        {"astronaut", "clipped"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " " + c.how);
        auto photo = loadPhoto(samplePhoto(c.photo));
        if (!photo) GTEST_SKIP() << "sample photos missing (python3-skimage)";
        const auto flags = QF::qualityFlagsIfAvailable(processed(*photo, c.how), 1, available);
        ASSERT_TRUE(flags) << "no subject judged";
        if (std::string(c.how) == "sharp") EXPECT_TRUE(flags->empty()) << QF::qualityWarningText(*flags);
        if (std::string(c.how) == "blurred") EXPECT_TRUE(has(*flags, "blur"));
        if (std::string(c.how) == "clipped") EXPECT_TRUE(has(*flags, "clipping"));
    }
}

class CheckText : public ::testing::Test {
protected:
    void SetUp() override {
        availability = TC::textAvailability();
        if (!availability.isAvailable) GTEST_SKIP() << availability.reason;
        if (!std::filesystem::exists(samplePhoto("chelsea"))) GTEST_SKIP() << "sample photos missing (python3-skimage)";
    }
    // `in` enlarged `factor` times by the engine's Exact method and written as `name` (.png or .jpg, at
    // `quality`, 0 the default).
    std::filesystem::path enlarged(const std::filesystem::path& in, const std::string& name, double factor = 2,
                                   int quality = 0) {
        const auto out = dir / name;
        const auto format = out.extension() == ".jpg" ? engine::ExportFormat::jpeg : engine::ExportFormat::png;
        const engine::SourceImage source = engine::ResampleEngine::load(in);
        const engine::ResampleEngine engine(source);
        const auto image = engine.exportImage({.target = engine.targetSize(factor), .format = format});
        engine::OutputWriter::WriteOptions options;
        options.format = format;
        if (quality > 0) options.jpeg.quality = quality;
        engine::OutputWriter::write(image, out, source, options);
        return out;
    }
    TC::TextCheckOutcome check(const std::filesystem::path& source, const std::filesystem::path& exported,
                               const TC::TextGeometry& geometry) {
        auto image = TC::decodedImage(source);
        EXPECT_TRUE(image);
        return image ? TC::textCheckOutcome(*image, 1, exported, availability, geometry) : TC::TextCheckOutcome{};
    }
    static TC::TextGeometry times(double f, int w, int h) { return {f * w, f * h, f * w, f * h, 0, 0}; }

    // The same enlargement made by another program's Lanczos: its ringing differs from ours, so the
    // page reads a little differently again.
    std::filesystem::path enlargedBy(const std::string& program, const std::filesystem::path& in,
                                     const std::string& name, double factor) {
        const auto out = dir / name;
        const std::string f = std::to_string(int(factor));
        const std::string cmd = program == "vips" ? "vips resize '" + in.string() + "' '" + out.string() + "' " + f +
                                                        " --kernel lanczos3"
                                                  : "convert '" + in.string() + "' -filter Lanczos -resize " + f +
                                                        "00% '" + out.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return out;
    }

    testkit::TempDir dir;
    CheckAvailability availability;
};

// An Exact enlargement changes no letter: photos without text (stars, brick, grass, gravel, the
// moon, animals, faces), and a scanned page whose words read a little differently at two sizes,
// raise nothing and say nothing, whichever program enlarged it. Texture read once as a word (three
// stars as "Bre", a gravel's pebbles as "gor") is no text seen.
TEST_F(CheckText, ExactEnlargementsRaiseNothing) {
    struct Case {
        const char* photo; // a skimage sample's file name
        double factor;
        const char* format;
        const char* program;       // "engine", "magick" (ImageMagick's Lanczos) or "vips" (lanczos3)
        const char* saved = "png"; // the sample as the source: "png" as it is, "jpg" saved as JPEG first
        const char* prepare = "";  // ImageMagick's operators on the sample before it is saved
        int quality = 0;           // the JPEG export's quality; 0 the default
    } cases[] = {
        {"chelsea.png", 2, "png", "engine"},
        {"coffee.png", 2, "png", "engine"},
        {"astronaut.png", 2, "png", "engine"},
        {"camera.png", 2, "png", "engine"},
        {"motorcycle_left.png", 2, "png", "engine"},
        {"coins.png", 2, "png", "engine"},
        {"page.png", 2, "png", "engine"},
        {"page.png", 4, "png", "engine"},
        {"page.png", 2, "jpg", "engine"},
        {"page.png", 2, "png", "magick"},
        {"page.png", 2, "png", "vips"},
        {"coins.png", 2, "png", "magick"},
        {"chelsea.png", 4, "png", "engine", "jpg"},
        {"coffee.png", 2, "jpg", "engine", "jpg"},
        {"astronaut.png", 2, "png", "engine", "jpg"},
        {"motorcycle_left.png", 2, "jpg", "engine", "jpg"},
        {"coins.png", 4, "jpg", "engine", "jpg"},
        {"page.png", 2, "png", "engine", "jpg"},
        {"hubble_deep_field.jpg", 2, "png", "engine"},
        {"hubble_deep_field.jpg", 4, "png", "engine"},
        {"hubble_deep_field.jpg", 2, "jpg", "engine", "png", "", 85},
        {"hubble_deep_field.jpg", 4, "jpg", "engine", "png", "", 85},
        {"brick.png", 4, "jpg", "engine", "png", "", 85},
        {"grass.png", 2, "png", "engine"},
        {"gravel.png", 4, "png", "engine"},
        {"moon.png", 2, "jpg", "engine", "png", "", 85},
        {"horse.png", 2, "png", "engine"},
        {"grass.png", 4, "png", "engine", "jpg", "-quality 75"},
        {"gravel.png", 2, "png", "engine", "jpg", "-resize 150% -quality 90"},
        {"astronaut.png", 4, "jpg", "engine", "png", "-resize 50%", 85},
    };
    int n = 0;
    for (const Case& c : cases) {
        const bool prepared = std::string(c.saved) != "png" || *c.prepare;
        const std::string name = std::to_string(++n) + "-" + c.photo + "-" + c.program + "-x" +
                                 std::to_string(int(c.factor)) + "." + c.format;
        SCOPED_TRACE(name + (prepared ? std::string(" of the sample saved as ") + c.saved + " " + c.prepare : ""));
        auto photo = samplePhoto("chelsea").parent_path() / c.photo;
        if (prepared) {
            const auto saved = dir / (std::to_string(n) + "." + c.saved);
            ASSERT_EQ(std::system(
                          ("convert '" + photo.string() + "' " + c.prepare + " '" + saved.string() + "'").c_str()),
                      0);
            photo = saved;
        }
        auto image = TC::decodedImage(photo);
        ASSERT_TRUE(image);
        const auto exported = std::string(c.program) == "engine" ? enlarged(photo, name, c.factor, c.quality)
                                                                 : enlargedBy(c.program, photo, name, c.factor);
        const auto outcome = check(photo, exported, times(c.factor, image->width(), image->height()));
        EXPECT_FALSE(outcome.reason) << *outcome.reason;
        if (outcome.regions) EXPECT_TRUE(outcome.regions->empty()) << outcome.regions->front().text;
    }
}

// The page with one word replaced by another of its own ("coins" by "parts"), then enlarged.
TEST_F(CheckText, AWordChangedOnAPageIsReviewed) {
    const auto page = samplePhoto("page");
    const auto changed = dir / "changed.png";
    ASSERT_EQ(std::system(("convert '" + page.string() + "' \\( '" + page.string() +
                           "' -crop 34x14+301+105 +repage \\) -geometry +283+51 -composite '" + changed.string() + "'")
                              .c_str()),
              0);
    const auto outcome = check(page, enlarged(changed, "changed-x2.png"), times(2, 384, 191));
    ASSERT_TRUE(outcome.regions) << outcome.reason.value_or("");
    ASSERT_EQ(outcome.regions->size(), 1u);
    EXPECT_EQ(outcome.regions->front().sourceText, "coins");
    EXPECT_EQ(outcome.regions->front().exportText, "parts");
}

// Text over a photo, which the page layout takes for part of the picture: on a label, or drawn
// over the picture without one. Enlarged it raises nothing; cropped away, the review names it.
TEST_F(CheckText, CaptionsOverPhotosCroppedAwayAreReviewed) {
    struct Case {
        const char* name;
        const char* photo;
        const char* drawing; // ImageMagick's operators after the photo
        const char* word;    // a word that must be read and then missed
        int keptRows;        // the crop keeps the photo's lower rows
    } cases[] = {
        {"HELLO on a label over chelsea", "chelsea",
         "\\( -background white -fill black -font DejaVu-Sans -pointsize 48 label:HELLO \\) -gravity northwest "
         "-geometry +5+5 -composite",
         "HELLO", 240},
        {"CAFE 1987 on a label over coffee", "coffee",
         "\\( -background white -fill black -font DejaVu-Sans -pointsize 48 label:'CAFE 1987' \\) -gravity "
         "northwest -geometry +5+5 -composite",
         "CAFE", 300},
        {"CAFE 1987 drawn over coffee", "coffee",
         "-font DejaVu-Sans -fill white -stroke black -pointsize 56 -annotate +20+60 'CAFE 1987'", "CAFE", 300},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir / ("caption" + std::to_string(++n) + ".png");
        ASSERT_EQ(std::system(
                      ("convert '" + samplePhoto(c.photo).string() + "' " + c.drawing + " '" + source.string() + "'")
                          .c_str()),
                  0);
        auto image = TC::decodedImage(source);
        ASSERT_TRUE(image);
        const int w = image->width(), h = image->height();

        const auto kept = check(source, enlarged(source, "caption" + std::to_string(n) + "-x2.png"), times(2, w, h));
        ASSERT_TRUE(kept.regions) << kept.reason.value_or("");
        EXPECT_TRUE(kept.regions->empty()) << kept.regions->front().text;

        const auto cropped = dir / ("cropped" + std::to_string(n) + ".png");
        ASSERT_EQ(std::system(("convert '" + source.string() + "' -crop " + std::to_string(w) + "x" +
                               std::to_string(c.keptRows) + "+0+" + std::to_string(h - c.keptRows) + " +repage '" +
                               cropped.string() + "'")
                                  .c_str()),
                  0);
        const auto lost = check(source, cropped,
                                {double(w), double(h), double(w), double(c.keptRows), 0, double(c.keptRows - h)});
        ASSERT_TRUE(lost.regions) << lost.reason.value_or("");
        ASSERT_FALSE(lost.regions->empty());
        bool named = false;
        for (const TC::TextRegion& r : *lost.regions) {
            EXPECT_FALSE(r.exportText) << *r.exportText;
            named = named || r.sourceText == c.word;
        }
        EXPECT_TRUE(named) << lost.regions->front().text;
    }
}

// Captions and signs drawn straight over textured and busy photos (no label behind them), white or
// dark, at several sizes, then cropped away by the canvas: a person reads each one, so the check
// never answers "checked, nothing changed". It names the lost word, or says it saw text it could
// not read.
TEST_F(CheckText, CaptionsOverTexturedPhotosAreNeverPassedAsUnchanged) {
    struct Case {
        const char* photo; // a skimage sample's file name
        const char* fill;
        const char* stroke; // "none" for letters without an outline
        int points;
        const char* caption;
        int top;           // the caption's baseline
        const char* font;  // "DejaVu-Sans" or "DejaVu-Sans-Bold"
        const char* saved; // the captioned photo's format: "png" or "jpg" (ImageMagick's quality 92)
    } cases[] = {
        {"chelsea.png", "white", "none", 56, "CAFE 1987", 60, "DejaVu-Sans", "png"},
        {"chelsea.png", "white", "black", 56, "CAFE 1987", 60, "DejaVu-Sans", "png"},
        {"chelsea.png", "black", "none", 40, "OPEN DAILY", 50, "DejaVu-Sans", "png"},
        {"chelsea.png", "white", "none", 30, "HARBOUR ROAD", 36, "DejaVu-Sans", "png"},
        {"astronaut.png", "white", "none", 48, "MISSION 1984", 56, "DejaVu-Sans", "png"},
        {"coffee.png", "white", "none", 56, "CAFE 1987", 60, "DejaVu-Sans", "png"},
        {"rocket.jpg", "white", "none", 40, "LAUNCH 1969", 48, "DejaVu-Sans", "png"},
        {"motorcycle_left.png", "black", "none", 44, "GARAGE 24", 52, "DejaVu-Sans", "png"},
        {"camera.png", "white", "none", 44, "STUDIO 1950", 52, "DejaVu-Sans", "png"},
        {"coins.png", "white", "none", 36, "MINT 1890", 40, "DejaVu-Sans", "png"},
        {"chelsea.png", "white", "none", 48, "CAFE 1987", 60, "DejaVu-Sans-Bold", "png"},
        {"chelsea.png", "white", "none", 48, "CAFE 1987", 60, "DejaVu-Sans-Bold", "jpg"},
        {"chelsea.png", "white", "none", 40, "CAFE 1987", 60, "DejaVu-Sans-Bold", "jpg"},
        {"chelsea.png", "white", "none", 56, "CAFE 1987", 60, "DejaVu-Sans-Bold", "jpg"},
        {"chelsea.png", "white", "none", 48, "CAFE 1987", 60, "DejaVu-Sans", "jpg"},
        {"coffee.png", "white", "none", 48, "CAFE 1987", 60, "DejaVu-Sans-Bold", "jpg"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = std::string(c.caption) + " " + c.fill + "/" + c.stroke + " " +
                                 std::to_string(c.points) + "pt " + c.font + " over " + c.photo + " as " + c.saved;
        SCOPED_TRACE(name);
        const auto source = dir / ("sign" + std::to_string(++n) + "." + c.saved);
        ASSERT_EQ(std::system(("convert '" + (samplePhoto("chelsea").parent_path() / c.photo).string() +
                               "' -colorspace sRGB -type TrueColor -font " + c.font + " -fill " + c.fill + " -stroke " +
                               c.stroke + " -pointsize " + std::to_string(c.points) + " -annotate +20+" +
                               std::to_string(c.top) + " '" + c.caption + "' '" + source.string() + "'")
                                  .c_str()),
                  0);
        auto image = TC::decodedImage(source);
        ASSERT_TRUE(image);
        const int w = image->width(), h = image->height();
        // The canvas keeps the rows below the caption.
        const int kept = h - c.top - 12;
        const auto cropped = dir / ("sign-cropped" + std::to_string(n) + ".png");
        ASSERT_EQ(std::system(("convert '" + source.string() + "' -crop " + std::to_string(w) + "x" +
                               std::to_string(kept) + "+0+" + std::to_string(h - kept) + " +repage '" +
                               cropped.string() + "'")
                                  .c_str()),
                  0);
        if (std::string(c.saved) == "jpg") {
            // Kept whole, the Exact 4× enlargement of the captioned JPEG raises nothing.
            const auto whole = check(source, enlarged(source, "sign-x4-" + std::to_string(n) + ".png", 4),
                                     times(4, w, h));
            ASSERT_TRUE(whole.regions) << whole.reason.value_or("");
            EXPECT_TRUE(whole.regions->empty()) << whole.regions->front().text;
        }
        const auto started = std::chrono::steady_clock::now();
        const auto lost = check(source, cropped, {double(w), double(h), double(w), double(kept), 0, double(kept - h)});
        std::printf("[ caption  ] %s: %.0f ms, %s\n", name.c_str(),
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count(),
                    lost.reason ? lost.reason->c_str()
                                : (std::to_string(lost.regions ? lost.regions->size() : 0) + " regions").c_str());
        if (lost.reason) {
            EXPECT_EQ(*lost.reason, TC::unreadableText());
            continue;
        }
        ASSERT_TRUE(lost.regions);
        if (lost.regions->empty()) {
            std::string read;
            if (const auto words = TC::recognize(*image))
                for (const auto& word : *words)
                    read += " " + word.text + " (" + std::to_string(int(word.confidence.value_or(0))) + ")";
            ADD_FAILURE() << "a caption a person reads was passed as unchanged; the source reads:" << read;
        }
        for (const TC::TextRegion& r : *lost.regions) EXPECT_FALSE(r.exportText) << *r.exportText;
    }
}

// Print too small to read, but read alike however it is drawn: the check says it saw text it could
// not read, whether the export keeps it (Exact 2×) or the canvas cut it away, and never passes it
// as unchanged.
TEST_F(CheckText, PrintTooSmallToReadIsSaidSo) {
    struct Case {
        const char* background; // ImageMagick's canvas or a skimage sample's file name
        const char* fill;
        int points;
        const char* word;
    } cases[] = {
        {"-size 300x120 xc:white", "black", 10, "OPEN"},
        {"coffee.png", "white", 11, "OPEN"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = std::string(c.word) + " " + c.fill + " " + std::to_string(c.points) + "pt over " +
                                 c.background;
        SCOPED_TRACE(name);
        const std::string background = std::string(c.background).starts_with("-")
                                           ? c.background
                                           : "'" + (samplePhoto("chelsea").parent_path() / c.background).string() + "'";
        // Slightly soft, as a photographed sign: 8 pixels high.
        const auto source = dir / ("small" + std::to_string(++n) + ".png");
        ASSERT_EQ(std::system(("convert " + background + " -crop 300x120+0+0 +repage -font DejaVu-Sans -fill " +
                               c.fill + " -pointsize " + std::to_string(c.points) + " -annotate +30+50 " + c.word +
                               " -blur 0x0.5 '" + source.string() + "'")
                                  .c_str()),
                  0);
        auto image = TC::decodedImage(source);
        ASSERT_TRUE(image);
        const int w = image->width(), h = image->height(), kept = h - 62;
        const auto whole = check(source, enlarged(source, "small-x2-" + std::to_string(n) + ".png"), times(2, w, h));
        EXPECT_EQ(whole.reason, TC::unreadableText());
        const auto cropped = dir / ("small-cropped" + std::to_string(n) + ".png");
        ASSERT_EQ(std::system(("convert '" + source.string() + "' -crop " + std::to_string(w) + "x" +
                               std::to_string(kept) + "+0+" + std::to_string(h - kept) + " +repage '" +
                               cropped.string() + "'")
                                  .c_str()),
                  0);
        const auto lost = check(source, cropped, {double(w), double(h), double(w), double(kept), 0, double(kept - h)});
        EXPECT_EQ(lost.reason, TC::unreadableText());
    }
}

// Star fields, sensor noise and fine textures read as words here and there, at their own size and
// enlarged before they are opened (the star field to 6000 × 5000): an Exact 2× JPEG raises nothing.
// The same photos with a caption cut away by the canvas are never passed as unchanged.
TEST_F(CheckText, TexturesAtAnySizeRaiseNothingCaptionsOverThemAreReviewed) {
    const std::string samples = samplePhoto("chelsea").parent_path().string() + "/";
    struct Case {
        const char* name;
        std::string photo;   // ImageMagick's input: a sample's file, or a canvas made here
        const char* size;    // "" its own size, or the size it is enlarged to before it is opened
        const char* caption; // "" none, or ImageMagick's operators that draw it near the top
        const char* saved = "png";
    } cases[] = {
        {"star field", "'" + samples + "hubble_deep_field.jpg'", "", ""},
        {"star field enlarged", "'" + samples + "hubble_deep_field.jpg'", "6000x5000", ""},
        // Its dark sky read as "we" on the export only, where the two are the same to a fifth of a
        // grey level.
        {"star field's corner enlarged, saved as a JPEG",
         "'" + samples + "hubble_deep_field.jpg' -crop 511x669+308+42 +repage -filter Mitchell", "2299x3010", "",
         "jpg -quality 74"},
        {"sensor noise", "-size 640x480 xc:gray40 -seed 7 -attenuate 1.5 +noise Gaussian", "", ""},
        {"sensor noise enlarged", "-size 640x480 xc:gray40 -seed 7 -attenuate 1.5 +noise Gaussian", "3200x2400", ""},
        {"grass enlarged", "'" + samples + "grass.png'", "2400x2400", ""},
        {"fabric", "-size 640x480 xc: -fx '0.5+0.2*sin(i*1.3)*cos(j*1.3)' -seed 3 -attenuate 0.5 +noise Gaussian", "",
         ""},
        {"fabric enlarged",
         "-size 640x480 xc: -fx '0.5+0.2*sin(i*1.3)*cos(j*1.3)' -seed 3 -attenuate 0.5 +noise Gaussian", "3200x2400",
         ""},
        {"caption over the star field", "'" + samples + "hubble_deep_field.jpg'", "",
         "-font DejaVu-Sans -fill white -pointsize 48 -annotate +20+60 'DEEP FIELD'"},
        {"caption over the enlarged star field", "'" + samples + "hubble_deep_field.jpg'", "3000x2616",
         "-font DejaVu-Sans -fill white -pointsize 144 -annotate +60+180 'DEEP FIELD'"},
        {"low-contrast caption over noise", "-size 640x480 xc:gray40 -seed 7 -attenuate 0.5 +noise Gaussian", "",
         "-font DejaVu-Sans -fill gray70 -pointsize 40 -annotate +20+50 'NIGHT SKY'"},
        {"small caption over fabric",
         "-size 640x480 xc: -fx '0.5+0.2*sin(i*1.3)*cos(j*1.3)' -seed 3 -attenuate 0.5 +noise Gaussian", "",
         "-font DejaVu-Sans-Bold -fill black -undercolor white -pointsize 20 -annotate +20+30 'LINEN 1920'"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string saved = c.saved;
        const auto source = dir / ("texture" + std::to_string(++n) + "." + saved.substr(0, saved.find(' ')));
        const std::string resize = *c.size ? std::string(" -resize '") + c.size + "!'" : "";
        const std::string options = saved.find(' ') == std::string::npos ? "" : saved.substr(saved.find(' '));
        ASSERT_EQ(std::system(("convert " + c.photo + resize + " -colorspace sRGB -type TrueColor " + c.caption +
                               options + " '" + source.string() + "' 2>/dev/null")
                                  .c_str()),
                  0);
        auto image = TC::decodedImage(source);
        ASSERT_TRUE(image);
        const int w = image->width(), h = image->height();
        image.reset();
        if (!*c.caption) {
            const auto whole = check(source, enlarged(source, "texture-x2-" + std::to_string(n) + ".jpg"),
                                     times(2, w, h));
            EXPECT_FALSE(whole.reason) << *whole.reason;
            if (whole.regions)
                EXPECT_TRUE(whole.regions->empty())
                    << "source: " << whole.regions->front().sourceText.value_or("No corresponding text detected")
                    << ", export: " << whole.regions->front().exportText.value_or("No corresponding text detected");
            continue;
        }
        // The canvas keeps the lower two thirds: the caption is gone.
        const int kept = h * 2 / 3;
        const auto cropped = dir / ("texture-cropped" + std::to_string(n) + ".png");
        ASSERT_EQ(std::system(("convert '" + source.string() + "' -crop " + std::to_string(w) + "x" +
                               std::to_string(kept) + "+0+" + std::to_string(h - kept) + " +repage '" +
                               cropped.string() + "'")
                                  .c_str()),
                  0);
        const auto lost = check(source, cropped, {double(w), double(h), double(w), double(kept), 0, double(kept - h)});
        if (lost.reason) {
            EXPECT_EQ(*lost.reason, TC::unreadableText());
            continue;
        }
        ASSERT_TRUE(lost.regions);
        EXPECT_FALSE(lost.regions->empty()) << "a caption a person reads was passed as unchanged";
    }
}

// A word of a caption changed: both readings are named.
TEST_F(CheckText, ACaptionChangedIsReviewed) {
    auto caption = [&](const std::string& word, const std::string& name) {
        const auto out = dir / name;
        const std::string cmd = "convert '" + samplePhoto("chelsea").string() +
                                "' \\( -background white -fill black -font DejaVu-Sans -pointsize 48 label:" + word +
                                " \\) -gravity northwest -geometry +5+5 -composite '" + out.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return out;
    };
    const auto changed = check(caption("HELLO", "hello.png"), caption("HELP", "help.png"),
                               TC::TextGeometry::identity());
    ASSERT_TRUE(changed.regions) << changed.reason.value_or("");
    ASSERT_EQ(changed.regions->size(), 1u);
    EXPECT_EQ(changed.regions->front().sourceText, "HELLO");
    EXPECT_EQ(changed.regions->front().exportText, "HELP");
}

} // namespace
} // namespace pelorin::subject
