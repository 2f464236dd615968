// What renders the compare view's pictures on its preview queue, as a record of function objects:
// the live one asks the photo's engine and converts to the display's profile; tests pass their
// own. Also the byte cap every preview render obeys, checked before anything is allocated.
//
// Thread-safety: the functions run on the preview queue; the live ones touch no shared state
// except the engine (whose preview renders may run beside an export) and the AI runner.
#pragma once
#include "engine/EngineTypes.h"
#include "engine/Image.h"
#include "engine/ResampleEngine.h"
#include "preview/DisplayConversion.h"
#include "preview/PreviewImage.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace pelorin::preview {

// One tile as asked of the engine, and the profile of the display it is shown on.
struct TileRequest {
    engine::ResampleTarget target;
    engine::Rect rect;
    engine::ResampleMethod method = engine::ResampleMethod::exact;
    bool keepProfile = true;
    double estimateStrength = 0.5;
    DisplayConversion::DisplayProfile display;
    // Asked between model tiles of an Enhance (AI) render; false abandons it (EngineError::cancelled).
    std::function<bool()> keepGoing;
};

// The size of the Fit view's Enhance (AI) picture of the whole output: the output itself up to the
// larger of the source's size and 4096 pixels on its long side, else reduced to that long side
// (for a large photo, the display image's size). No screen shows a fitted output larger.
std::pair<int, int> fitPictureSize(int outputWidth, int outputHeight, int sourceWidth, int sourceHeight);

// The source at its own size as the screen shows it, and the same picture for the veil.
struct DisplayImages {
    SharedPreviewImage image;
    SharedPreviewImage veil;
};

struct TileRenderer {
    // Throws with a user-facing what() (the placeholder shows it).
    std::function<SharedPreviewImage(const engine::ResampleEngine&, const TileRequest&)> tile;
    std::function<DisplayImages(const engine::ResampleEngine&, const DisplayConversion::DisplayProfile&)> displayImage;
    // An area-averaged copy at width × height.
    std::function<SharedPreviewImage(const PreviewImage&, int width, int height)> reduce;

    // ResampleEngine::previewTile, the byte cap and the display conversion.
    static TileRenderer live();
};

// The refusal of a preview render too large for the engine's byte cap, before it starts: an Exact
// or Clarity tile whose working band exceeds the method's band budget (preview tiles cannot be
// split into bands as exports are), the source-sized display image above the engine's output cap,
// an AI render above the runner's cap. Nothing when the render may go ahead.
std::optional<engine::EngineError> previewRefusal(const engine::ResampleEngine& engine, const TileRequest& request);
std::optional<engine::EngineError> displayImageRefusal(const engine::ResampleEngine& engine);

} // namespace pelorin::preview
