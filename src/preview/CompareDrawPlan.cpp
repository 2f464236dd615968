/*
 * Turns the state of a CompareModel into an ordered list of paint steps, where later steps cover
 * earlier ones. The build reads the draw state once, asks for missing tiles unless the run is
 * cancelled, then adds the checkerboard, the image sides, any veil, the frame and the divider.
 * Both sides append to the same list through a shared pass, and a side drawn from tiles may also
 * queue those it lacks. Building therefore changes the model and is not a mere query.
 */
#include "preview/CompareDrawPlan.h"

#include <algorithm>

namespace pelorin::preview::CompareDrawPlan {

using engine::ResampleMethod;
using Interpolation = CompareGeometry::Interpolation;

namespace {

// Holds references to the caller's model and step list, so it must not outlive the build call that
// made it.
struct Pass {
    CompareModel& model;
    std::vector<Step>& steps;
    RectF frame;
    Interpolation zoomInterpolation;
};

// The tiles of `method` over region G of frame F: stored tiles, else an earlier tile of the slot
// or the display image under a placeholder with its label; missing wanted tiles are queued.
void drawResult(Pass& pass, ResampleMethod method, const RectF& region) {
    CompareModel& model = pass.model;
    const auto [tw, th] = model.outputSize();
    if (tw < 1 || th < 1) return;
    const RectF& F = pass.frame;
    // pf is view points per output pixel. With a frame 400 points wide at x = 100 and an output of
    // 800 pixels, pf is 0.5, and a slot at x = 256 with w = 256 lands at 228, 128 points wide.
    const double pf = F.width / tw;
    const bool fit = model.zoom().isFit();
    // At Fit the step spans the output's longer side; at a percent zoom it is the fixed grid step.
    const int step = fit ? std::max(tw, th) : TileGrid::percentStep;
    const bool wanted = model.tileWanted(method);
    for (const TileSlot& slot : TileGrid::tileSlots(region, F, tw, th, pf, step)) {
        const std::string key = TileGrid::tileKey(slot, tw, th, method, model.keepProfile(), model.estimateStrength());
        RectF T{F.minX() + pf * slot.x, F.minY() + pf * slot.y, pf * slot.w, pf * slot.h};
        if (!fit) T = CompareGeometry::pixelAlignedTileRect(T, model.backingScale());
        // A cached tile is final: it gets no veil or label and is not scheduled again.
        if (auto image = model.cache().object(key)) {
            pass.steps.push_back(Image{image, T, region, pass.zoomInterpolation});
            continue;
        }
        // A refusal of the whole output takes precedence over a failure recorded for this one
        // tile.
        std::optional<std::string> failure = model.refusal();
        if (auto it = model.failures().find(key); !failure && it != model.failures().end()) failure = it->second;
        bool under = false;
        // Earlier tiles are found by slot key rather than full key, so a tile whose full key no
        // longer matches can still stand in. An entry may hold a null image, which counts as none.
        if (auto it = model.previous().find(TileGrid::slotKey(key)); it != model.previous().end() && it->second) {
            pass.steps.push_back(Image{it->second, T, region, pass.zoomInterpolation});
            under = true;
        } else if (model.displayImage()) {
            // The display image covers the whole output, so it is drawn into the full frame F and
            // only clipped to the tile; drawing it into T would squeeze the entire picture into
            // one tile.
            pass.steps.push_back(Image{model.displayImage(), F, T.intersected(region), Interpolation::high});
            under = true;
        }
        const Colour veil = !under    ? Colour::placeholder
                            : failure ? Colour::failedPlaceholderVeil
                                      : Colour::placeholderVeil;
        pass.steps.push_back(Fill{T, region, veil});
        const RectF labelRect = T.intersected(region).inset(labelInset, labelInset);
        pass.steps.push_back(Label{TileGrid::placeholderLabel(method, failure), labelRect,
                                   under ? Colour::darkGrey : Colour::placeholderText});
        if (wanted) model.schedule(key, slot, method);
    }
}

// A side that shows an Exact rendering: at Fit the display image stands for it (drawn with high
// interpolation) whenever there is one and the output is not refused; otherwise its tiles.
void drawExactSide(Pass& pass, ResampleMethod method, const RectF& region) {
    if (pass.model.zoom().isFit() && pass.model.displayImage() && !pass.model.refusal()) {
        pass.steps.push_back(Image{pass.model.displayImage(), pass.frame, region, Interpolation::high});
        return;
    }
    drawResult(pass, method, region);
}

} // namespace

std::vector<Step> build(CompareModel& model, const RectF& dirty, double now) {
    std::vector<Step> steps;
    // Returning here also skips the progress refresh at the end, and the engine is dereferenced
    // below.
    if (!model.engine()) return steps;
    const RectF F = model.imageFrame();
    const CompareModel::DrawState state = model.drawState(now);
    if (state != CompareModel::DrawState::cancelled) model.scheduleMissingTiles();

    const RectF C = F.intersected(dirty);
    if (model.engine()->source().hasAlpha && !C.isEmpty()) steps.push_back(Checkerboard{C, F.origin()});
    const RectF V = F.intersected(dirty);
    Pass pass{model, steps, F, CompareGeometry::interpolation(model.zoom())};

    switch (state) {
    case CompareModel::DrawState::normal:
    case CompareModel::DrawState::rendering: {
        const PointF knob = model.dividerPoint();
        // Without compare the split sits at the frame's left edge, so L is empty and Q takes the
        // whole frame. The max keeps a width from going negative should x fall outside F.
        const double x = model.compare() ? knob.x : F.minX();
        const RectF L = RectF{F.minX(), F.minY(), std::max(x - F.minX(), 0.0), F.height}.intersected(F).intersected(
            dirty);
        const RectF Q = RectF{x, F.minY(), std::max(F.maxX() - x, 0.0), F.height}.intersected(F).intersected(dirty);
        const ResampleMethod method = model.method();
        if (!L.isEmpty()) {
            // For the estimate method the left side shows Exact, so that the estimate on the right
            // is compared with it. For other methods the left side is the display image.
            if (method == ResampleMethod::estimate) drawExactSide(pass, ResampleMethod::exact, L);
            else if (model.displayImage()) steps.push_back(Image{model.displayImage(), F, L, pass.zoomInterpolation});
        }
        if (!Q.isEmpty()) {
            if (method == ResampleMethod::estimate) drawResult(pass, method, Q);
            else drawExactSide(pass, method, Q);
        }
        const double a = model.fadeAlpha(now);
        // The veil comes after both sides and before the frame and divider, so a fading veil
        // leaves those two uncovered.
        if (a > 0 && !V.isEmpty()) steps.push_back(Veil{V, F, model.veilImage(), a});
        steps.push_back(Frame{F});
        if (model.compare()) steps.push_back(Divider{x, F.minY(), F.maxY(), knob.y});
        break;
    }
    // A full veil replaces both sides and the divider; no tile is drawn or queued by the sides
    // here, though missing tiles were already requested above.
    case CompareModel::DrawState::veiled:
        if (!V.isEmpty()) steps.push_back(Veil{V, F, model.veilImage(), 1});
        steps.push_back(Frame{F});
        break;
    case CompareModel::DrawState::cancelled:
        if (model.displayImage() && !V.isEmpty())
            steps.push_back(Image{model.displayImage(), F, V, pass.zoomInterpolation});
        steps.push_back(Frame{F});
        break;
    }
    model.scheduleProgressRefresh();
    return steps;
}

} // namespace pelorin::preview::CompareDrawPlan
