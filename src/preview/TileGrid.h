// The tile grid of the rendered side: square slots of 512 output pixels (the whole output at
// Fit), the key of a tile (slot, output size, method, profile and strength) and of its slot (for
// placeholders across settings), which tiles the visible area wants, and the placeholder text.
//
// Pure functions and plain values; safe from any thread.
#pragma once
#include "engine/EngineTypes.h"
#include "preview/Geometry.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::preview {

// One rectangle of the output raster in output pixels.
struct TileSlot {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool operator==(const TileSlot&) const = default;
};

// One tile the viewport needs: its slot, key and the method it is rendered with.
struct ViewportTile {
    TileSlot slot;
    std::string key;
    engine::ResampleMethod method = engine::ResampleMethod::exact;
    bool operator==(const ViewportTile&) const = default;
};

// Where the source rendered at its own size stands: not asked for (no engine), being rendered,
// there, or failed.
enum class DisplayImageState { none, pending, ready, failed };

namespace TileGrid {

inline constexpr int percentStep = 512;

// Slots covering `region` of the image `frame` (view points), `zoom` points per output pixel,
// row by row from the top, each row left to right.
std::vector<TileSlot> tileSlots(const RectF& region, const RectF& frame, int outputWidth, int outputHeight, double zoom,
                                int step);

// The strength part of an AI key: 10 below 0.1, 100 for values that are not finite, else
// min(strength, 1) × 100 rounded halves away from zero.
int strengthPercent(double strength);
// x_y_wxh_WxH_method_keep, plus _s<percent> for the AI method.
std::string tileKey(const TileSlot& slot, int outputWidth, int outputHeight, engine::ResampleMethod method,
                    bool keepProfile, double strength = 0.5);
// The first five parts of a tile key: slot position and size, output size, method.
std::string slotKey(const std::string& tileKey);

// The AI method renders each slot with Exact first, then with itself; the others once.
std::vector<engine::ResampleMethod> methodsPerSlot(engine::ResampleMethod method);

// "Rendering Exact…", or "Exact unavailable: <failure>".
std::string placeholderLabel(engine::ResampleMethod method, const std::optional<std::string>& failure);

// What the visible area needs, for the rules below.
struct ViewportInput {
    int outputWidth = 0;
    int outputHeight = 0;
    RectF imageFrame;
    RectF visibleRect;
    bool fit = true;
    engine::ResampleMethod method = engine::ResampleMethod::clarity;
    bool keepProfile = true;
    double strength = 0.5;
    DisplayImageState displayImage = DisplayImageState::none;
};

// Whether a tile rendered with `tileMethod` is wanted at all. At Fit the display image stands for
// every Exact rendering (the result side of Exact and Clarity, the Exact side of an AI
// comparison) unless it failed: a full-output Exact tile would be the whole enlargement at once.
bool tileWanted(const ViewportInput& input, engine::ResampleMethod tileMethod);
// The wanted tiles of the visible part of the image, slot by slot in grid order and within a slot
// in method order; step max(W, H) at Fit, 512 at percent zooms.
std::vector<ViewportTile> viewportTiles(const ViewportInput& input);

} // namespace TileGrid

} // namespace pelorin::preview
