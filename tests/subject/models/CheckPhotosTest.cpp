// The export's checks on real photos: the quality flags of sharp, blurred (Gaussian, sigma 3) and
// clipped (gain 2) copies of the skimage samples with the installed network, and the text check on
// photos without text and a caption over a photo changed or cropped.
#include <gtest/gtest.h>

#include <cstdlib>

#include <opencv2/imgproc.hpp>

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
        {"chelsea", "sharp"},        {"motorcycle_left", "sharp"}, {"coins", "sharp"},
        {"astronaut", "blurred"},    {"coffee", "blurred"},        {"camera", "blurred"},
        {"motorcycle_left", "blurred"}, {"chelsea", "clipped"},    {"motorcycle_left", "clipped"},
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
    // `in` enlarged twice with ImageMagick's Lanczos, as an Exact export would be.
    std::filesystem::path enlarged(const std::filesystem::path& in, const std::string& name) {
        const auto out = dir / name;
        const std::string cmd = "convert '" + in.string() + "' -filter Lanczos -resize 200% '" + out.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return out;
    }
    TC::TextCheckOutcome check(const std::filesystem::path& source, const std::filesystem::path& exported,
                               const TC::TextGeometry& geometry) {
        auto image = TC::decodedImage(source);
        EXPECT_TRUE(image);
        return image ? TC::textCheckOutcome(*image, 1, exported, availability, geometry) : TC::TextCheckOutcome{};
    }
    static TC::TextGeometry twice(int w, int h) { return {2.0 * w, 2.0 * h, 2.0 * w, 2.0 * h, 0, 0}; }

    testkit::TempDir dir;
    CheckAvailability availability;
};

TEST_F(CheckText, PhotosWithoutTextRaiseNothing) {
    for (const char* name : {"chelsea", "coffee", "astronaut", "camera", "motorcycle_left", "coins"}) {
        SCOPED_TRACE(name);
        const auto photo = samplePhoto(name);
        auto image = TC::decodedImage(photo);
        ASSERT_TRUE(image);
        const auto outcome = check(photo, enlarged(photo, std::string(name) + "-x2.png"),
                                   twice(image->width(), image->height()));
        EXPECT_FALSE(outcome.reason) << *outcome.reason;
        ASSERT_TRUE(outcome.regions);
        EXPECT_TRUE(outcome.regions->empty()) << outcome.regions->front().text;
    }
}

// A caption over a photo, which the page layout does not see: kept, changed, or cropped away.
TEST_F(CheckText, ACaptionOverAPhotoChangedOrCroppedAwayIsReviewed) {
    auto caption = [&](const std::string& word, const std::string& name) {
        const auto out = dir / name;
        const std::string cmd = "convert '" + samplePhoto("chelsea").string() +
                                "' \\( -background white -fill black -font DejaVu-Sans -pointsize 48 label:" + word +
                                " \\) -gravity northwest -geometry +5+5 -composite '" + out.string() + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
        return out;
    };
    const auto source = caption("HELLO", "hello.png");
    const auto kept = check(source, enlarged(source, "hello-x2.png"), twice(451, 300));
    ASSERT_TRUE(kept.regions) << kept.reason.value_or("");
    EXPECT_TRUE(kept.regions->empty());

    const auto changed = check(source, caption("HELP", "help.png"), TC::TextGeometry::identity());
    ASSERT_TRUE(changed.regions) << changed.reason.value_or("");
    ASSERT_EQ(changed.regions->size(), 1u);
    EXPECT_EQ(changed.regions->front().sourceText, "HELLO");

    // Cropped to the lower 240 rows: the caption is gone.
    const auto cropped = dir / "cropped.png";
    ASSERT_EQ(std::system(("convert '" + source.string() + "' -crop 451x240+0+60 +repage '" + cropped.string() + "'").c_str()), 0);
    const auto lost = check(source, cropped, {451, 300, 451, 240, 0, -60});
    ASSERT_TRUE(lost.regions) << lost.reason.value_or("");
    ASSERT_EQ(lost.regions->size(), 1u);
    EXPECT_EQ(lost.regions->front().sourceText, "HELLO");
    EXPECT_FALSE(lost.regions->front().exportText);
}

} // namespace
} // namespace pelorin::subject
