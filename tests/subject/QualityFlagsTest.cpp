/*
 * Checks how the sample points of a photo that lie under a mask become blur and clipping flags,
 * and how those flags become messages. scene() builds an image in which the masked, edged and
 * clipped points are counted exactly, so qualityFlags can be tried on both sides of each limit.
 * The later tests follow the flags into their wording and on to the presenter and alert callbacks.
 * A missing result (nullopt) means nothing was judged and is kept apart from an empty list, which
 * means nothing was found.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "subject/QualityFlags.h"
#include "subject/SubjectTestSupport.h"

namespace pelorin::subject {
namespace {

using namespace QualityFlags;

// A grey image with 10 × 10 sample points (every eighth pixel from 1), of which `subjects`
// are under the mask; the first `edges` of those sit on an edge, the next `clipped` are white.
struct QualityScene {
    engine::PixelImage image;
    MaskPixelBuffer mask;
};

// At 82 pixels the positions run 1, 9, … 73, ten on each axis, and the rim left free keeps the
// neighbour writes inside the image. At height 2 the row loop never runs, so the mask stays empty
// whatever `subjects` says.
QualityScene scene(int subjects, int edges, int clipped, int height = 82) {
    const int W = 82, H = height;
    auto img = engine::PixelImage::create(W, H, 1, 8, false, engine::ColourSpace{engine::ColourSpace::Model::grey});
    // On flat grey the four neighbours cancel the centre (4·100 − 400 = 0), so a point counts as
    // an edge only where the loop below makes it one.
    for (int y = 0; y < H; ++y) std::memset(img.row(y), 100, std::size_t(W));
    std::vector<float> cover(std::size_t(W) * H, 0.0f);
    int n = 0;
    for (int y = 1; y < H - 1; y += 8) {
        for (int x = 1; x < W - 1; x += 8, ++n) {
            if (n >= subjects) continue;
            // Only the point itself is covered; the pixels around it shape the image without
            // adding samples.
            cover[std::size_t(y) * W + x] = 1.0f;
            if (n < edges) {
                // The changed pixel is a neighbour and not a sample point, as those are eight
                // apart, so exactly one sample becomes an edge.
                img.row(y)[x + 1] = 80; // |4·100 − 380| = 20
            } else if (n < edges + clipped) {
                // The neighbours turn white along with the centre, so its edge response stays
                // 4·252 − 4·252 = 0. Whitening the centre alone would add an edge and upset the
                // edge count.
                for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}}) img.row(y + dy)[x + dx] = 252;
            }
        }
    }
    return {std::move(img), test::floatMask(W, H, cover)};
}

TEST(QualityFlags, ThresholdsAndSampleCounts) {
    const QualityFlag blur{"blur", "subject detail is broadly soft"};
    const QualityFlag clip{"clipping", "subject highlights or shadows may be clipped"};
    // With 100 masked points each one is a percent, so the limits can be hit exactly: 18 edges
    // pass and 17 are soft, 11 clipped pass and 12 are flagged. The case of 79 points has plenty
    // of edges (40), so its missing result comes from the sample count alone.
    struct Case {
        const char* name;
        int subjects, edges, clipped, height;
        std::optional<std::vector<QualityFlag>> flags;
    } cases[] = {
        {"18% edges is not soft", 100, 18, 0, 82, std::vector<QualityFlag>{}},
        {"17% edges is soft", 100, 17, 0, 82, std::vector<QualityFlag>{blur}},
        {"12% clipped", 100, 30, 12, 82, std::vector<QualityFlag>{clip}},
        {"11% clipped", 100, 30, 11, 82, std::vector<QualityFlag>{}},
        {"uniform grey", 100, 0, 0, 82, std::vector<QualityFlag>{blur}},
        {"both, blur first", 100, 10, 20, 82, std::vector<QualityFlag>{blur, clip}},
        {"80 samples are judged", 80, 40, 0, 82, std::vector<QualityFlag>{}},
        {"79 samples are not", 79, 40, 0, 82, std::nullopt},
        {"a mask two rows high", 100, 0, 0, 2, std::nullopt},
    };
    for (auto& c : cases) {
        auto s = scene(c.subjects, c.edges, c.clipped, c.height);
        EXPECT_EQ(qualityFlags(s.image, s.mask), c.flags) << c.name;
    }
}

TEST(QualityFlags, WordingAndAvailability) {
    const std::vector<QualityFlag> both{{"blur", "subject detail is broadly soft"},
                                        {"clipping", "subject highlights or shadows may be clipped"}};
    EXPECT_EQ(qualityWarningText(both), "subject detail is broadly soft; subject highlights or shadows may be "
                                        "clipped. Check the source before exporting.");
    std::vector<std::pair<std::string, std::string>> shown;
    auto presenter = [&](const std::string& t, const std::string& m) { shown.emplace_back(t, m); };
    // Neither a missing result nor an empty list may reach the presenter; only the third call
    // does, hence the single entry below.
    presentQualityAdvisory(std::nullopt, presenter);
    presentQualityAdvisory(std::vector<QualityFlag>{}, presenter);
    presentQualityAdvisory(both, presenter);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Possible blur or clipping");
    // A sentence of its own starts with a capital; the stored details keep their wording.
    EXPECT_EQ(shown[0].second, "AI-assisted subject analysis. Subject detail is broadly soft; subject highlights or "
                               "shadows may be clipped. Check the source before exporting.");
    EXPECT_EQ(qualityAdvisoryText({{"clipping", "subject highlights or shadows may be clipped"}}),
              "AI-assisted subject analysis. Subject highlights or shadows may be clipped. Check the source before "
              "exporting.");

    ForegroundSegmenter missing{{}, [] { return std::optional<std::string>("missing"); }, {}};
    auto availability = qualityAvailability(missing);
    EXPECT_FALSE(availability.isAvailable);
    EXPECT_EQ(availability.reason, qualityUnavailable());
    EXPECT_FALSE(qualityFlagsIfAvailable(test::pattern(8, 8), 1, availability, missing));
    // Availability is claimed here although the segmenter itself reports a reason, and there must
    // still be no result.
    EXPECT_FALSE(qualityFlagsIfAvailable(test::pattern(8, 8), 1, CheckAvailability::available(), missing));

    // No subject found is no result, not an empty list.
    auto empty = test::fakeSegmenter([](const engine::PixelImage& i) {
        return test::floatMask(i.width(), i.height(), std::vector<float>(std::size_t(i.width()) * i.height(), 0.0f));
    });
    EXPECT_FALSE(qualityFlagsIfAvailable(test::pattern(82, 82), 1, CheckAvailability::available(), empty));
}

TEST(Notices, PreflightRouting) {
    std::vector<std::pair<std::string, std::string>> shown, alerts;
    auto presenter = [&](const std::string& t, const std::string& m) { shown.emplace_back(t, m); };
    auto alert = [&](const std::string& t, const std::string& m) { alerts.emplace_back(t, m); };
    auto image = test::pattern(82, 82);

    // The notice carries the general wording of qualityUnavailable(), not the reason "x" passed
    // in.
    presentQualityPreflightIfNeeded(image, 1, CheckAvailability::unavailable("x"), presenter, alert);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], (std::pair<std::string, std::string>{"Subject quality preflight", qualityUnavailable()}));
    auto everywhere = test::fakeSegmenter([](const engine::PixelImage& i) {
        return test::floatMask(i.width(), i.height(), std::vector<float>(std::size_t(i.width()) * i.height(), 1.0f));
    });
    // A fully masked flat image has no edge samples, so it is flagged as soft. Findings go to the
    // alert callback, while the unavailable notice above went to the presenter.
    presentQualityPreflightIfNeeded(test::solid(82, 82, {128, 128, 128}), 1, CheckAvailability::available(), presenter,
                                    alert, everywhere);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].first, "Possible blur or clipping");
}

} // namespace
} // namespace pelorin::subject
