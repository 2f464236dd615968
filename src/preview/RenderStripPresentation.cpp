/*
 * Turns the state of a render into the texts, flags and part positions of its progress strip.
 * content maps the strip state at one moment onto a Content, whose defaults stand for whatever a
 * state leaves unset. layout fits the parts into a width, working inwards from the right edge, so
 * the detail text gets what the others leave over. fill sizes the bar on its own. Nothing is kept
 * between calls: the caller supplies the time and the measured widths.
 */
#include "preview/RenderStripPresentation.h"

#include <algorithm>
#include <cmath>

namespace pelorin::preview::RenderStripPresentation {

using Kind = RenderProgressModel::StripState::Kind;

Content content(const RenderProgressModel& model, const RenderStripContext& context, double now, bool reduceMotion) {
    Content c;
    c.state = model.stripState(now, reduceMotion);
    switch (c.state.kind) {
    case Kind::hidden: break;
    case Kind::cancelled:
        c.visible = true;
        c.title = RenderProgressModel::cancelledTitle;
        c.detail = RenderProgressModel::sizeLine(context.sourceWidth, context.sourceHeight, context.outputWidth,
                                                 context.outputHeight);
        c.buttonTitle = "Render";
        c.buttonVisible = true;
        c.accessibilityLabel = RenderProgressModel::cancelledTitle;
        break;
    case Kind::rendering:
        c.visible = true;
        c.spinnerVisible = true;
        c.title = RenderProgressModel::renderingTitle(context.method, context.factor, context.isPreview);
        c.detail = RenderProgressModel::sizeLine(context.sourceWidth, context.sourceHeight, context.outputWidth,
                                                 context.outputHeight);
        c.progress = RenderProgressModel::progressLine(model.fraction, model.eta(now));
        c.progressVisible = true;
        c.buttonTitle = "Cancel";
        c.buttonVisible = true;
        c.escapeKey = true;
        c.accessibilityLabel = RenderProgressModel::accessibilityLabel(model.fraction);
        c.animating = true;
        // Dropping the remainder puts 30 to 39 percent in step 3.
        c.step = RenderProgressModel::percent(model.fraction) / 10;
        break;
    case Kind::done:
        c.visible = true;
        c.alpha = c.state.alpha;
        c.checkVisible = true;
        c.title = RenderProgressModel::readyTitle(context.method, context.factor);
        c.detail = RenderProgressModel::doneDetail(context.outputWidth, context.outputHeight, model.duration());
        c.buttonTitle = "Cancel";
        c.accessibilityLabel = c.title;
        c.animating = true;
        break;
    }
    return c;
}

Frames layout(double w, const Measured& m) {
    Frames f;
    f.track = {16, 40, std::max(w - 32, 0.0), 6};
    const double bw = std::max(std::ceil(m.buttonFitting), 64.0);
    f.button = {w - 16 - bw, 11, bw, 22};
    // At a width of 600 a button 70 wide starts at 514, so right becomes 502; a progress text of
    // 96 takes 100 and moves it on to 402.
    double right = w - 16;
    if (m.buttonVisible) right = f.button.minX() - 12;
    const double pw = m.progressVisible ? std::ceil(m.progress) + 4 : 0;
    right -= pw;
    f.progress = {right, 14, pw, 16};
    f.spinner = {16, 14, 16, 16};
    const double tw = std::min(std::max(right - 40, 0.0), std::ceil(m.title) + 4);
    f.title = {40, 13, tw, 18};
    const double x = 40 + tw + 10;
    // With right at 402 and a title box 154 wide, x is 204 and 186 remain. A detail that needs
    // more is marked hidden.
    const double available = right - 12 - x;
    const double dw = std::ceil(m.detail) + 4;
    f.detailHidden = available < dw;
    f.detail = {x, 14, std::min(std::max(available, 0.0), dw), 16};
    return f;
}

// NaN counts as 0 and anything above 1 as a full bar; 0.25 on a track 568 wide gives 142.
RectF fill(const RectF& track, double displayed) {
    const double d = std::isnan(displayed) ? 0 : std::min(displayed, 1.0);
    return {0, 0, track.width * d, track.height};
}

} // namespace pelorin::preview::RenderStripPresentation
