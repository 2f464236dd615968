/*
 * Checks how a visible region of the preview becomes a list of tiles to render. The region is
 * first mapped from points to output pixels and cut into slots, then each slot gets one or two
 * tiles depending on the method, and every tile carries a key built from what its rendering
 * depends on. At Fit a ready or pending display image can take the place of tiles.
 */
#include "preview/TileGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelorin::preview {
namespace {

using engine::ResampleMethod;

TEST(TileGridTest, SlotsCoverTheRegionInRowOrder) {
    const RectF frame{0, 0, 1000, 700};
    // The output is 1000 × 700 with steps of 512, so the second column is 1000 − 512 = 488 wide
    // and the second row 700 − 512 = 188 high. Slots at the edge are cut to the output, not
    // padded.
    const auto slots = TileGrid::tileSlots(frame, frame, 1000, 700, 1.0, 512);
    EXPECT_EQ(slots,
              (std::vector<TileSlot>{{0, 0, 512, 512}, {512, 0, 488, 512}, {0, 512, 512, 188}, {512, 512, 488, 188}}));
    // Fit: one slot of the whole output.
    EXPECT_EQ(TileGrid::tileSlots({24, 24, 500, 350}, {24, 24, 500, 350}, 1000, 700, 0.5, 1000),
              (std::vector<TileSlot>{{0, 0, 1000, 700}}));
    // A region inside the image starts at the slot that holds its corner.
    EXPECT_EQ(TileGrid::tileSlots({600, 10, 10, 10}, frame, 1000, 700, 1.0, 512),
              (std::vector<TileSlot>{{512, 0, 488, 512}}));
    // A region left of the frame starts at 0.
    EXPECT_EQ(TileGrid::tileSlots({-50, 0, 60, 10}, {0, 0, 1000, 700}, 1000, 700, 1.0, 512).front(),
              (TileSlot{0, 0, 512, 512}));

    struct Degenerate {
        const char* name;
        RectF region;
        int W;
        double zoom;
        int step;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row must give an empty list instead of a crash or an endless loop. Points are divided
    // by the zoom to get pixels, so a zoom of 0 has no answer, and 1e300 / 1e-300 overflows to
    // infinity, which cannot be turned into a slot number.
    const Degenerate none[] = {
        {"zero zoom", frame, 1000, 0, 512},  {"negative step", frame, 1000, 1, 0},
        {"no output", frame, 0, 1, 512},     {"empty region", {0, 0, 0, 10}, 1000, 1, 512},
        {"NaN zoom", frame, 1000, nan, 512}, {"huge coordinates", {1e300, 0, 10, 10}, 1000, 1e-300, 512},
    };
    for (const auto& d : none)
        EXPECT_TRUE(TileGrid::tileSlots(d.region, frame, d.W, 700, d.zoom, d.step).empty()) << d.name;
}

TEST(TileGridTest, KeysAndSlotKeys) {
    // The key holds the slot, the output size, the method and the flag. Strength is added for the
    // estimate method; the clarity key below leaves out its 0.9, so changing the strength does not
    // make clarity tiles stale.
    EXPECT_EQ(TileGrid::tileKey({512, 0, 512, 488}, 4000, 3000, ResampleMethod::estimate, true, 0.5),
              "512_0_512x488_4000x3000_estimate_true_s50");
    EXPECT_EQ(TileGrid::tileKey({0, 0, 512, 512}, 4000, 3000, ResampleMethod::clarity, false, 0.9),
              "0_0_512x512_4000x3000_clarity_false");
    struct Strength {
        double value;
        const char* ending;
    };
    // Strength is limited to 0.1 to 1 and rounded to whole percent: 0.125 is 12.5 and becomes 13.
    // Anything not finite counts as full strength, even negative infinity, which is therefore not
    // limited to 10 like other small values.
    const Strength strengths[] = {{0.05, "_s10"},
                                  {0.5, "_s50"},
                                  {1.0, "_s100"},
                                  {2.0, "_s100"},
                                  {0.125, "_s13"},
                                  {std::numeric_limits<double>::quiet_NaN(), "_s100"},
                                  {-std::numeric_limits<double>::infinity(), "_s100"},
                                  {std::numeric_limits<double>::infinity(), "_s100"}};
    for (const auto& s : strengths) {
        const auto key = TileGrid::tileKey({0, 0, 1, 1}, 1, 1, ResampleMethod::estimate, true, s.value);
        EXPECT_TRUE(key.ends_with(s.ending)) << key;
    }
    // The slot key drops the flag and the strength, so renderings of one slot that differ just in
    // these share it.
    EXPECT_EQ(TileGrid::slotKey("0_0_512x512_4000x3000_estimate_false_s70"), "0_0_512x512_4000x3000_estimate");
    EXPECT_EQ(TileGrid::slotKey("0_0_512x512_4000x3000_exact_true"), "0_0_512x512_4000x3000_exact");
    EXPECT_EQ(TileGrid::placeholderLabel(ResampleMethod::estimate, std::nullopt), "Rendering Enhance (AI)…");
    // A reason given as the second argument turns the waiting text into a failure text.
    EXPECT_EQ(TileGrid::placeholderLabel(ResampleMethod::exact, "too large"), "Exact unavailable: too large");
}

TEST(TileGridTest, ViewportTilesFollowTheFitRule) {
    TileGrid::ViewportInput in;
    in.outputWidth = 1000;
    in.outputHeight = 700;
    in.imageFrame = {0, 0, 1000, 700};
    in.visibleRect = {0, 0, 1000, 700};
    in.fit = false;
    in.method = ResampleMethod::estimate;
    in.strength = 0.7;
    auto tiles = TileGrid::viewportTiles(in);
    // The output splits into 4 slots at this size, and the estimate method asks for 2 tiles in
    // each.
    ASSERT_EQ(tiles.size(), 8u);
    EXPECT_EQ(tiles[0].method, ResampleMethod::exact); // Exact first, then the AI tile of the slot
    EXPECT_EQ(tiles[1].method, ResampleMethod::estimate);
    EXPECT_EQ(tiles[0].slot, tiles[1].slot);
    EXPECT_TRUE(tiles[1].key.ends_with("_s70"));

    // At Fit the display image stands for every Exact rendering unless it failed.
    in.fit = true;
    // The frame is half the output size, as at a zoom of 0.5, and the whole output becomes a
    // single slot.
    in.imageFrame = {24, 24, 500, 350};
    struct Case {
        ResampleMethod method;
        DisplayImageState display;
        std::vector<ResampleMethod> expected;
    };
    // Estimate needs its own tile in each state, and adds the Exact tile beneath it when the
    // display image has failed. Exact and clarity need no tile while the image is pending or
    // ready.
    const Case cases[] = {
        {ResampleMethod::clarity, DisplayImageState::pending, {}},
        {ResampleMethod::clarity, DisplayImageState::ready, {}},
        {ResampleMethod::clarity, DisplayImageState::failed, {ResampleMethod::clarity}},
        {ResampleMethod::exact, DisplayImageState::ready, {}},
        {ResampleMethod::estimate, DisplayImageState::pending, {ResampleMethod::estimate}},
        {ResampleMethod::estimate, DisplayImageState::ready, {ResampleMethod::estimate}},
        {ResampleMethod::estimate, DisplayImageState::failed, {ResampleMethod::exact, ResampleMethod::estimate}},
    };
    for (const auto& c : cases) {
        in.method = c.method;
        in.displayImage = c.display;
        std::vector<ResampleMethod> methods;
        for (const auto& t : TileGrid::viewportTiles(in)) {
            methods.push_back(t.method);
            EXPECT_EQ(t.slot, (TileSlot{0, 0, 1000, 700}));
        }
        EXPECT_EQ(methods, c.expected) << c.method.rawValue() << " " << int(c.display);
    }

    // This region lies wholly outside the image frame, so no slot is touched.
    in.visibleRect = {2000, 2000, 10, 10};
    EXPECT_TRUE(TileGrid::viewportTiles(in).empty());
    in.outputWidth = 0;
    // The region is put back over the image so that the missing output width alone accounts for
    // the empty result.
    in.visibleRect = {0, 0, 1000, 700};
    EXPECT_TRUE(TileGrid::viewportTiles(in).empty());
}

} // namespace
} // namespace pelorin::preview
