// What the render progress strip shows for a model and its labels (texts, which parts are
// visible, the button, the accessibility label and announcement step, whether it animates), and
// where its parts go for a width.
//
// Pure functions; safe from any thread.
#pragma once
#include "preview/Geometry.h"
#include "preview/RenderProgressModel.h"

#include <string>

namespace pelorin::preview::RenderStripPresentation {

inline constexpr double height = 58;

struct Content {
    RenderProgressModel::StripState state;
    // For `hidden` only `visible` and `animating` apply: the rest of the strip stays as it was.
    bool visible = false;
    double alpha = 1;
    bool spinnerVisible = false;
    bool checkVisible = false;
    std::string title;
    std::string detail;
    std::string progress;
    bool progressVisible = false;
    std::string buttonTitle;
    bool buttonVisible = false;
    bool escapeKey = false;
    std::string accessibilityLabel;
    // The 60 Hz timer runs while rendering or showing the done mark.
    bool animating = false;
    // The progress step (percent / 10) while rendering, for one announcement per ten percent.
    int step = -1;
};

Content content(const RenderProgressModel& model, const RenderStripContext& context, double now, bool reduceMotion);

// Preferred widths of the parts as the toolkit measures them.
struct Measured {
    double buttonFitting = 0;
    double progress = 0;
    double title = 0;
    double detail = 0;
    bool buttonVisible = true;
    bool progressVisible = true;
};

struct Frames {
    RectF track;
    RectF button;
    RectF progress;
    RectF spinner;
    RectF title;
    RectF detail;
    bool detailHidden = false;
};
Frames layout(double width, const Measured& measured);
// The fill inside the track for the displayed fraction.
RectF fill(const RectF& track, double displayed);

} // namespace pelorin::preview::RenderStripPresentation
