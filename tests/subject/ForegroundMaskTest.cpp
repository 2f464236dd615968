#include <gtest/gtest.h>

#include <algorithm>

#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/ForegroundMask.h"
#include "subject/SubjectTestSupport.h"

namespace pelorin::subject {
namespace {

ForegroundMask mask(int w, int h, std::vector<std::uint8_t> v) { return ForegroundMask{w, h, 0, std::move(v)}; }

// A brute-force box mean / extreme over the clipped square, to check the running versions.
std::vector<std::uint8_t> reference(const ForegroundMask& m, int r, int mode /*0 mean, 1 max, -1 min*/) {
    std::vector<std::uint8_t> out(m.values.size());
    for (int y = 0; y < m.height; ++y) {
        for (int x = 0; x < m.width; ++x) {
            long sum = 0, n = 0;
            int best = mode > 0 ? 0 : 255;
            for (int yy = std::max(0, y - r); yy <= std::min(m.height - 1, y + r); ++yy) {
                for (int xx = std::max(0, x - r); xx <= std::min(m.width - 1, x + r); ++xx) {
                    int v = m.values[std::size_t(yy) * m.width + xx];
                    sum += v, ++n;
                    best = mode > 0 ? std::max(best, v) : std::min(best, v);
                }
            }
            out[std::size_t(y) * m.width + x] = std::uint8_t(mode == 0 ? sum / n : best);
        }
    }
    return out;
}

TEST(ForegroundMaskFilters, SmallExamples) {
    struct Case {
        const char* name;
        ForegroundMask in;
        int feather, expand;
        std::vector<std::uint8_t> out;
    } cases[] = {
        {"feather 0 is a no-op", mask(3, 1, {0, 255, 0}), 0, 0, {0, 255, 0}},
        {"feather 3×1", mask(3, 1, {0, 255, 0}), 1, 0, {127, 85, 127}},
        {"feather radius beyond the sides", mask(4, 2, {0, 0, 0, 255, 255, 0, 0, 0}), 100, 0,
         std::vector<std::uint8_t>(8, 63)},
        {"dilate one row", mask(5, 1, {0, 0, 255, 0, 0}), 0, 1, {0, 255, 255, 255, 0}},
        {"erode one row", mask(5, 1, {0, 0, 255, 0, 0}), 0, -1, {0, 0, 0, 0, 0}},
        {"erode a 3×3 block",
         mask(5, 5, {0, 0, 0, 0, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 0, 0}),
         0,
         -1,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"expand is limited to the larger side", mask(2, 1, {255, 0}), 0, -1000000000, {0, 0}},
    };
    for (auto& c : cases) {
        ForegroundMask m = c.in;
        m.expand(c.expand);
        m.feather(c.feather);
        EXPECT_EQ(m.values, c.out) << c.name;
    }
}

TEST(ForegroundMaskFilters, RunningFiltersMatchBruteForce) {
    ForegroundMask m = mask(37, 23, {});
    std::uint32_t seed = 7;
    for (int i = 0; i < 37 * 23; ++i) {
        seed = seed * 1664525u + 1013904223u;
        m.values.push_back(std::uint8_t(seed >> 24));
    }
    for (int r : {1, 2, 5, 30}) {
        ForegroundMask f = m, d = m, e = m;
        f.feather(r);
        d.expand(r);
        e.expand(-r);
        EXPECT_EQ(f.values, reference(m, r, 0)) << r;
        EXPECT_EQ(d.values, reference(m, r, 1)) << r;
        EXPECT_EQ(e.values, reference(m, r, -1)) << r;
    }
}

// Every size class of the vector code (tails shorter than a vector, one band of columns or
// several, 16- and 32-bit sums) against the brute force, on random masks.
TEST(ForegroundMaskFilters, AllSizesAndRadiiMatchBruteForce) {
    struct Size {
        int w, h;
    } sizes[] = {{1, 1}, {1, 7}, {9, 1}, {33, 5}, {37, 23}, {70, 3}, {300, 4}, {520, 3}, {2, 130}};
    std::uint32_t seed = 11;
    for (const Size& size : sizes) {
        ForegroundMask m = mask(size.w, size.h, {});
        for (int i = 0; i < size.w * size.h; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Mostly runs of 0 and 255 with noise between, as real masks are.
            const std::uint8_t v = std::uint8_t(seed >> 24);
            m.values.push_back(v < 100 ? 0 : v > 180 ? 255 : v);
        }
        for (int r : {1, 2, 4, 8, 17, 128, 129, 200, 1000}) {
            ForegroundMask f = m, d = m, e = m;
            f.feather(r);
            d.expand(r);
            e.expand(-r);
            EXPECT_EQ(f.values, reference(m, r, 0)) << size.w << "x" << size.h << " feather " << r;
            EXPECT_EQ(d.values, reference(m, r, 1)) << size.w << "x" << size.h << " dilate " << r;
            EXPECT_EQ(e.values, reference(m, r, -1)) << size.w << "x" << size.h << " erode " << r;
        }
    }
}

// The box mean by a summed-area table: independent of the running sums, and fast enough for
// windows of a hundred pixels and more.
std::vector<std::uint8_t> meanByTable(const ForegroundMask& m, int r) {
    const int w = m.width, h = m.height;
    std::vector<long long> table(std::size_t(w + 1) * (h + 1), 0);
    auto at = [&](int x, int y) -> long long& { return table[std::size_t(y) * (w + 1) + x]; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            at(x + 1, y + 1) = m.values[std::size_t(y) * w + x] + at(x, y + 1) + at(x + 1, y) - at(x, y);
    std::vector<std::uint8_t> out(m.values.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int x0 = std::max(0, x - r), x1 = std::min(w, x + r + 1);
            const int y0 = std::max(0, y - r), y1 = std::min(h, y + r + 1);
            const long long sum = at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
            out[std::size_t(y) * w + x] = std::uint8_t(sum / (long long)((x1 - x0) * (y1 - y0)));
        }
    }
    return out;
}

// Around the limits of the one-pass filters: feather windows up to 127 columns and 16000 pixels
// (radius 62 is the largest square one, 63 and 64 take the other paths), windows clipped to
// 126, 127 and 128 columns, and expand up to 17 rows (radius 8, then the banded path).
TEST(ForegroundMaskFilters, OnePassLimitsMatchReferences) {
    struct Case {
        int w, h, r;
    } cases[] = {{140, 131, 62}, {140, 131, 63}, {140, 131, 64}, {127, 200, 100}, {128, 120, 100},
                 {129, 70, 100}, {300, 9, 8},    {300, 10, 9},   {45, 18, 8},     {45, 19, 9}};
    std::uint32_t seed = 5;
    for (const Case& c : cases) {
        ForegroundMask m = mask(c.w, c.h, {});
        for (int i = 0; i < c.w * c.h; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // The first rows 0 and the last 255: a full row enters a window while an empty one
            // leaves, the largest step the 16-bit differences must hold.
            const int y = i / c.w;
            const std::uint8_t v = std::uint8_t(seed >> 24);
            m.values.push_back(y < 3 ? 0 : y >= c.h - 3 ? 255 : v < 20 ? 0 : v < 200 ? 255 : v);
        }
        ForegroundMask f = m;
        f.feather(c.r);
        EXPECT_EQ(f.values, meanByTable(m, c.r)) << c.w << "x" << c.h << " feather " << c.r;
        if (c.r <= 9) {
            ForegroundMask d = m, e = m;
            d.expand(c.r);
            e.expand(-c.r);
            EXPECT_EQ(d.values, reference(m, c.r, 1)) << c.w << "x" << c.h << " dilate " << c.r;
            EXPECT_EQ(e.values, reference(m, c.r, -1)) << c.w << "x" << c.h << " erode " << c.r;
        }
    }
}

// The corrected mask is made without copying the generated one first: the generated mask is
// never changed, and a record without corrections gives it back unchanged.
TEST(ForegroundMaskFilters, ExpandedLeavesItsSourceAlone) {
    const ForegroundMask m = mask(5, 1, {0, 0, 255, 0, 0});
    EXPECT_EQ(m.expanded(1).values, (std::vector<std::uint8_t>{0, 255, 255, 255, 0}));
    EXPECT_EQ(m.expanded(-1).values, (std::vector<std::uint8_t>(5, 0)));
    EXPECT_EQ(m.expanded(0), m);
    EXPECT_EQ(m.expanded(1, [] { return true; }), m);
    EXPECT_EQ(m.values, (std::vector<std::uint8_t>{0, 0, 255, 0, 0}));
}

TEST(ForegroundMaskFilters, WindowsBeyondThirtyTwoBitSumsAverageTheWhole) {
    // A window of 2^23 pixels or more takes the 64-bit sums: here every window is the whole
    // column, so every value is the column's truncated mean.
    const int h = 1 << 23;
    ForegroundMask m = mask(1, h, std::vector<std::uint8_t>(std::size_t(h), 0));
    long long total = 0;
    for (int y = 0; y < h; y += 3) {
        m.values[std::size_t(y)] = 200;
        total += 200;
    }
    m.feather(h);
    EXPECT_EQ(m.values.front(), std::uint8_t(total / h));
    EXPECT_EQ(m.values.back(), std::uint8_t(total / h));
    EXPECT_EQ(std::count(m.values.begin(), m.values.end(), m.values.front()), h);
}

TEST(ForegroundMaskFilters, CancelledOrMalformedMasksStayUnchanged) {
    const ForegroundMask original = mask(3, 3, {0, 10, 20, 30, 40, 50, 60, 70, 255});
    for (int after : {0, 1, 3, 5}) {
        int asked = 0;
        auto cancelled = [&] { return ++asked > after; }; // sticky once true
        ForegroundMask f = original, g = original;
        f.feather(1, cancelled);
        asked = 0;
        g.expand(1, cancelled);
        EXPECT_EQ(f, original) << after;
        EXPECT_EQ(g, original) << after;
    }
    // Cancelled at any poll of a larger mask: unchanged too, and the filters still work after.
    ForegroundMask large = mask(600, 40, {});
    for (int i = 0; i < 600 * 40; ++i) large.values.push_back(std::uint8_t((i * 37) % 256));
    for (int after : {0, 7, 39, 41, 43}) { // each filter polls at least 45 times here
        int asked = 0;
        auto cancelled = [&] { return ++asked > after; };
        ForegroundMask f = large, g = large, h = large;
        f.feather(3, cancelled);
        asked = 0;
        g.expand(3, cancelled);
        asked = 0;
        h.expand(-3, cancelled);
        EXPECT_EQ(f, large) << after;
        EXPECT_EQ(g, large) << after;
        EXPECT_EQ(h, large) << after;
    }
    ForegroundMask again = large;
    again.expand(3);
    EXPECT_EQ(again.values, reference(large, 3, 1));

    ForegroundMask bad = mask(4, 4, {1, 2, 3}); // fewer values than pixels: never read past them
    bad.feather(2);
    bad.expand(2);
    EXPECT_EQ(bad.values, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(MaskRecord, ReceiptObjectAndCorrections) {
    auto segmenter = test::fakeSegmenter({});
    BackgroundRemovalMaskRecord defaults(segmenter);
    auto receipt = defaults.receiptObject();
    EXPECT_EQ(receipt["kind"], "background_removal");
    EXPECT_EQ(receipt["source"], "vision_foreground_instance");
    EXPECT_EQ(receipt["model"],
              (nlohmann::json{{"name", "isnet-general-use"}, {"version", "sha256:" + std::string(64, 'a')}}));
    EXPECT_EQ(receipt["feather_px"], 0);
    EXPECT_EQ(receipt["expand_px"], 0);
    EXPECT_EQ(receipt["region_edits"], nlohmann::json::array());
    EXPECT_EQ(receipt["vision_provenance"].size(), 6u);
    EXPECT_FALSE(receipt.contains("resolved_mask_sha256"));

    ForegroundSegmenter missing{{},
                                [] { return std::optional<std::string>("not installed"); },
                                [] { return std::optional<SegmentationModelInfo>(); }};
    EXPECT_EQ(BackgroundRemovalMaskRecord(missing).receiptObject()["vision_provenance"], nlohmann::json::object());

    using Edit = BackgroundRemovalMaskRecord::RegionEdit;
    BackgroundRemovalMaskRecord record(0, -2, {{"include", 0, 0, 2, 2}, {"exclude", 1, 1, 2, 2}}, segmenter);
    auto edited = record.receiptObject();
    EXPECT_EQ(edited["expand_px"], -2);
    EXPECT_EQ(edited["region_edits"], (nlohmann::json{{{"op", "include"}, {"x", 0}, {"y", 0}, {"w", 2}, {"h", 2}},
                                                      {{"op", "exclude"}, {"x", 1}, {"y", 1}, {"w", 2}, {"h", 2}}}));
    EXPECT_EQ((Edit{"include", 1, 2, 3, 4}), (Edit{"include", 1, 2, 3, 4}));
    EXPECT_NE((Edit{"include", 1, 2, 3, 4}), (Edit{"exclude", 1, 2, 3, 4}));

    // Expand first, then the edits in order (the later wins on the overlap), then feather.
    ForegroundMask blank = mask(3, 3, std::vector<std::uint8_t>(9, 0));
    BackgroundRemovalMaskRecord order(0, 0, {{"include", 0, 0, 2, 2}, {"exclude", 1, 1, 5, 5}}, segmenter);
    EXPECT_EQ(order.apply(blank).values, (std::vector<std::uint8_t>{255, 255, 0, 255, 0, 0, 0, 0, 0}));
    BackgroundRemovalMaskRecord swapped(0, 0, {{"exclude", 1, 1, 5, 5}, {"include", 0, 0, 2, 2}}, segmenter);
    EXPECT_EQ(swapped.apply(blank).values, (std::vector<std::uint8_t>{255, 255, 0, 255, 255, 0, 0, 0, 0}));
    EXPECT_EQ(BackgroundRemovalMaskRecord::maskSHA256(blank), platform::files::sha256(std::string(9, '\0')));
}

} // namespace
} // namespace pelorin::subject
