// The texts and places of what the compare view shows over and under the image: the caption pill
// of each side, the note while a slow render veils the result, the caption under the image and
// the scale label the progress strip shares.
//
// Pure functions; safe from any thread.
#pragma once
#include "engine/EngineTypes.h"
#include "preview/CompareGeometry.h"
#include "preview/Geometry.h"

#include <optional>
#include <string>

namespace pelorin::preview::CompareOverlays {

inline constexpr const char* veilNoteText = "The enlarged result appears here, all at once, when rendering finishes.";
inline constexpr double pillHeight = 22;

// The scale with "%.2f", trailing zeros and then a trailing point removed: 4, 2.5, 1.25, 3.33.
std::string scaleLabel(double scale);
// The text under the image for a zoom.
std::string captionText(CompareZoom zoom);
// The text under the image while the size the inspector shows cannot be made (over the pixel
// limit, or refused otherwise) and the view keeps the last scale it could render: says which.
// "Preview stays at 4× — the size chosen can’t be exported · " + the zoom's caption.
std::string keptScaleCaption(CompareZoom zoom, double keptScale);

// Why the preview renders nothing of an output over the export's pixel limit, with its memory and
// the largest long edge of this photo that stays under the limit: "24,000 × 20,000 is over the
// 400,000,000-pixel export limit (1.79 GB in memory). Choose a long edge of at most 21,908 px."
// Nothing when the output is within the limit. `sourceW` × `sourceH`: the photo, upright.
std::optional<std::string> unexportableText(int sourceW, int sourceH, int outputW, int outputH, int bitDepth,
                                            const std::string& format);

// The left side's name: "Original" while veiled, "Exact" for an AI comparison, "Original ·
// scaled up" at a percent zoom, else "Original".
std::string leftPillText(bool veiled, engine::ResampleMethod method, CompareZoom zoom);
// What follows the wordmark in the right pill: " · 4× · Enhance (AI)".
std::string rightPillSuffix(double scale, engine::ResampleMethod method);

RectF leftPillFrame(const RectF& visible, double pillWidth);
RectF rightPillFrame(const RectF& visible, double pillWidth);
RectF veilNoteFrame(const RectF& visible, double noteWidth);

struct Visibility {
    bool leftPill = false;
    bool rightPill = false;
    bool veilNote = false;
    bool operator==(const Visibility&) const = default;
};
Visibility visibility(bool hasEngine, bool veiled, bool noteDue, bool compare);

} // namespace pelorin::preview::CompareOverlays
