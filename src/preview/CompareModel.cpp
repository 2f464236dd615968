/*
 * Turns the settings of a photo preview into tiles rendered on a serial queue, and keeps a
 * progress run in step with them. Setters that change the rendered output go through
 * invalidateTiles(), which raises the generation; scheduleMissingTiles() then queues what the view
 * lacks, and tileFinished() stores each result on the main thread and asks for a redraw. Queue
 * items work from copied settings and shared flags, and tile or display results with an older
 * generation or token are dropped. updateOverlays() first runs evaluateRender(), which starts,
 * advances or ends the run by counting the tiles in view.
 */
#include "preview/CompareModel.h"

#include "engine/ai/EstimateEngine.h"
#include "preview/CompareOverlays.h"

#include <algorithm>
#include <cmath>

namespace pelorin::preview {

using engine::ResampleMethod;
using Phase = RenderProgressModel::Phase;

namespace {

// Equal, counting two NaNs as equal: assigning an unchanged value does nothing.
bool same(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// A view's frame is whole points: a desired size of 666.67 points is met by a frame of 667.
bool sameFrame(SizeF a, SizeF b) {
    return std::ceil(a.width) == std::ceil(b.width) && std::ceil(a.height) == std::ceil(b.height);
}

} // namespace

CompareModel::Dependencies CompareModel::Dependencies::live() {
    Dependencies d;
    d.renderer = TileRenderer::live();
    d.clock = platform::Clock::system();
    d.scheduler = platform::Scheduler::system();
    d.reduceMotion = [] { return false; };
    d.takeModelProgress = [](std::function<void(int, int)> observer) {
        engine::EstimateEngine::shared().setOnModelProgress(std::move(observer));
    };
    d.modelTileCount = [](int length) { return engine::EstimateEngine::gridOrigins(length).size(); };
    d.memory = MemoryPressure::Readings::live();
    return d;
}

// Construction and start() are two steps because weak_from_this() yields nothing until a
// shared_ptr owns the object; callbacks installed from the constructor would never reach the
// model.
std::shared_ptr<CompareModel> CompareModel::make(Dependencies dependencies) {
    std::shared_ptr<CompareModel> model(new CompareModel(std::move(dependencies)));
    model->start();
    return model;
}

CompareModel::CompareModel(Dependencies dependencies)
    : deps_(std::move(dependencies)), queue_(std::make_shared<platform::SerialQueue>(queueLabel)),
      cache_(deps_.byteBudget) {
    // now() dereferences the clock and the gate and fade use the scheduler without a check, so
    // empty ones are replaced here.
    if (!deps_.clock) deps_.clock = platform::Clock::system();
    if (!deps_.scheduler) deps_.scheduler = platform::Scheduler::system();
}

void CompareModel::start() {
    std::weak_ptr<CompareModel> weak = weak_from_this();
    // Without both readings no polling starts, and memoryPressure_ stays null, which the
    // destructor allows for.
    if (deps_.memory.available && deps_.memory.physical) {
        memoryPressure_ = MemoryPressure::start(deps_.memory, deps_.scheduler, [weak](MemoryPressure::Level) {
            if (auto self = weak.lock()) self->memoryPressureEvent();
        });
    }
    // The shared AI runner has one progress slot; the compare view made last takes it.
    if (deps_.takeModelProgress) {
        // The observer holds only a weak reference, so a slot that outlives this model calls into
        // nothing. The hop to the main thread is needed because modelProgress() touches state
        // without a lock.
        deps_.takeModelProgress([weak](int done, int total) {
            platform::asyncMain([weak, done, total] {
                if (auto self = weak.lock()) self->modelProgress(done, total);
            });
        });
    }
}

CompareModel::~CompareModel() {
    if (fadeTimer_) fadeTimer_->cancel();
    if (gateWork_) gateWork_->cancel();
    if (memoryPressure_) memoryPressure_->cancel();
    // Queued work skips its render; the queue ends on its own once the item that is rendering now
    // has finished, so closing a view never waits for a render (the program does, before it exits).
    cancelFlag_->set(true);
    // One past the current number matches no queued item, so items still waiting see themselves as
    // outdated. The flags are set before the hold ends: an item that wakes from waitWhileHeld()
    // then finds that it must stop.
    workGeneration_->set(generation_ + 1);
    displayGeneration_->set(displayToken_ + 1);
    hold_->end();
    platform::retire(std::move(queue_));
}

void CompareModel::setViewHooks(ViewHooks hooks) { hooks_ = std::move(hooks); }

// ---- setters

void CompareModel::setEngine(std::shared_ptr<const engine::ResampleEngine> engine) {
    // The engine is replaced first because invalidateAll() already evaluates the render run
    // against it. prepareDisplayImage() has to follow, since invalidateAll() sets the display
    // state back to none and would wipe out the pending mark.
    engine_ = std::move(engine);
    invalidateAll();
    prepareDisplayImage();
    updateSize();
    redraw();
}

void CompareModel::setScale(double scale) {
    if (same(scale, scale_)) return;
    scale_ = scale;
    previous_.clear();
    invalidateTiles();
    updateSize();
}

void CompareModel::setZoom(CompareZoom zoom) {
    // A tile request carries no zoom, so the generation stays and cached tiles remain usable; only
    // the frame and the set of tiles in view change.
    zoom_ = zoom;
    updateSize();
    redraw();
}

void CompareModel::setFit(bool fit) { setZoom(fit ? CompareZoom::fit() : CompareZoom::percent(100)); }

void CompareModel::setCompare(bool compare) {
    compare_ = compare;
    updateOverlays();
    redraw();
}

void CompareModel::setMethod(ResampleMethod method) {
    // Choosing the current method again stops here, so it does not force the AI method's compare
    // mode and 100 percent zoom back on after the user has changed them.
    if (method == method_) return;
    method_ = method;
    invalidateTiles();
    updateOverlays();
    if (method == ResampleMethod::estimate) {
        setCompare(true);
        setZoom(CompareZoom::percent(100));
    }
}

void CompareModel::setKeepProfile(bool keep) {
    if (keep == keepProfile_) return;
    keepProfile_ = keep;
    invalidateTiles();
}

void CompareModel::setRefusal(std::optional<std::string> refusal) {
    if (refusal == refusal_) return;
    refusal_ = std::move(refusal);
    // Work queued for the refused output stops; what was rendered before stays as placeholders.
    invalidateTiles();
}

void CompareModel::setEstimateStrength(double strength) {
    if (same(strength, estimateStrength_)) return;
    estimateStrength_ = strength;
    invalidateTiles();
}

void CompareModel::setDivider(double viewX) {
    const RectF r = visibleImage();
    // The fraction is measured along the visible image, not the whole frame. With the visible
    // image starting at x = 100 and 400 wide, viewX 300 gives 0.5, and viewX 100 gives 0, which is
    // then raised to 0.02. The lower bound of 1 on the width prevents a division by zero.
    setDividerFraction((viewX - r.minX()) / std::max(r.width, 1.0));
}

void CompareModel::setDividerFraction(double fraction) {
    // NaN is handled apart because std::clamp compares with <, which is false for NaN, and would
    // pass it through.
    divider_ = std::isnan(fraction) ? dividerMin : std::clamp(fraction, dividerMin, dividerMax);
    redraw();
}

void CompareModel::setDisplayProfile(DisplayConversion::DisplayProfile profile) {
    if (DisplayConversion::sameProfile(profile, displayProfile_)) return;
    displayProfile_ = std::move(profile);
    // Without a photo the profile is only stored; setEngine() later prepares the display image
    // with it.
    if (!engine_) return;
    // The reduced copies were made from images in the old profile, so they cannot be reused.
    reduced_.clear();
    invalidateTiles();
    prepareDisplayImage();
}

// ---- geometry

CompareModel::ViewHooks::Geometry CompareModel::geometry() const {
    return hooks_.geometry ? hooks_.geometry() : ViewHooks::Geometry{};
}

void CompareModel::redraw() const {
    if (hooks_.redraw) hooks_.redraw();
}

double CompareModel::backingScale() const {
    // A missing or zero scale counts as 1, which keeps the zoom arithmetic free of a zero factor.
    const double s = geometry().backingScale;
    return s > 0 ? s : 1;
}

RectF CompareModel::visibleRect() const { return geometry().visibleRect; }
SizeF CompareModel::clipSize() const { return geometry().clipSize; }

std::pair<int, int> CompareModel::outputSize() const {
    if (!engine_) return {0, 0};
    const auto t = engine_->targetSize(scale_);
    return {t.width, t.height};
}

RectF CompareModel::imageFrame() const {
    if (!engine_) return {};
    const auto [W, H] = outputSize();
    const auto g = geometry();
    return CompareGeometry::imageFrame(RectF{0, 0, g.frameSize.width, g.frameSize.height}, W, H, zoom_,
                                       g.backingScale > 0 ? g.backingScale : 1);
}

SizeF CompareModel::desiredSize() const {
    const auto [W, H] = outputSize();
    return CompareGeometry::desiredSize(engine_ != nullptr, W, H, zoom_, backingScale(), clipSize());
}

double CompareModel::zoomFactor() const {
    const auto [W, H] = outputSize();
    return CompareGeometry::zoomFactor(engine_ != nullptr, W, zoom_, backingScale(), imageFrame().width);
}

RectF CompareModel::visibleImage() const {
    const RectF visible = visibleRect();
    // When the image lies wholly outside the visible part, or has no size, the visible rectangle
    // stands in, so the divider still has a place.
    auto r = imageFrame().intersection(visible);
    return r && !r->isEmpty() ? *r : visible;
}

PointF CompareModel::dividerPoint() const { return CompareGeometry::dividerHandlePoint(divider_, visibleImage()); }

void CompareModel::updateSize() {
    const SizeF size = desiredSize();
    // The frame is set before the overlays are updated, because evaluateRender() counts tiles from
    // the geometry the view reports. Sizes that round up to the same whole points are left alone,
    // which avoids setting the frame again and again.
    if (!sameFrame(size, geometry().frameSize) && hooks_.setFrameSize) hooks_.setFrameSize(size);
    updateOverlays();
    if (onViewChanged) onViewChanged();
}

void CompareModel::clipBoundsChanged() {
    // Scrolling usually leaves the size as it is; then onViewChanged is not called, only the
    // overlays move.
    if (sameFrame(geometry().frameSize, desiredSize())) updateOverlays();
    else updateSize();
    redraw();
}

void CompareModel::willDraw() {
    // A dropped tile stays in pending_ until its queue item hands the key back. If it scrolls into
    // view again before that, it is not queued twice: the hand-back asks for a redraw, and the
    // tile can then be requested afresh.
    const auto visible = visibleTileKeys();
    cache_.pin(visible);
    // Tiles the view no longer shows (a zoom or a scroll moved on) stop: an AI render within
    // one model tile, a queued one before it starts. They are asked for again when they show.
    for (auto& [key, dropped] : leftView_)
        if (!visible.count(key)) dropped->set(true);
    updateOverlays();
}

void CompareModel::backingChanged() {
    updateSize();
    redraw();
}

// ---- tiles

TileGrid::ViewportInput CompareModel::viewportInput() const {
    const auto [W, H] = outputSize();
    return {W, H, imageFrame(), visibleRect(), zoom_.isFit(), method_, keepProfile_, estimateStrength_, displayState_};
}

bool CompareModel::tileWanted(ResampleMethod tileMethod) const {
    return TileGrid::tileWanted(viewportInput(), tileMethod);
}

std::vector<ViewportTile> CompareModel::viewportTiles() const {
    if (!engine_) return {};
    return TileGrid::viewportTiles(viewportInput());
}

std::unordered_set<std::string> CompareModel::visibleTileKeys() const {
    std::unordered_set<std::string> keys;
    for (const auto& tile : viewportTiles()) keys.insert(tile.key);
    return keys;
}

void CompareModel::scheduleMissingTiles() {
    for (const auto& tile : viewportTiles()) {
        if (!cache_.contains(tile.key)) schedule(tile.key, tile.slot, tile.method);
    }
}

void CompareModel::schedule(const std::string& key, const TileSlot& slot, ResampleMethod method) {
    // A key that is already pending is not queued twice. A failed key is not retried until
    // invalidateTiles() clears the failures; otherwise a redraw after each failure could render
    // the same broken tile without end. After Stop, nothing is queued while the phase is
    // cancelled.
    if (!engine_ || refusal_ || pending_.count(key) || failures_.count(key) || renderModel_.phase == Phase::cancelled)
        return;
    pending_.insert(key);
    const auto [W, H] = outputSize();
    // The settings are copied now, on the main thread, so the queue item never reads the model's
    // own fields.
    TileRequest request{engine::ResampleTarget(W, H),
                        engine::Rect{double(slot.x), double(slot.y), double(slot.w), double(slot.h)},
                        method,
                        keepProfile_,
                        estimateStrength_,
                        displayProfile_};
    std::weak_ptr<CompareModel> weak = weak_from_this();
    const auto cancel = cancelFlag_;
    const auto current = workGeneration_;
    const int generation = generation_;
    const auto leftView = std::make_shared<CancelFlag>();
    leftView_[key] = leftView;
    // A long render (the AI method's) asks between model tiles: Stop, new settings, another
    // photo, a closed view or a tile that left the view abandon it within one model tile, and a
    // hold keeps it waiting there.
    request.keepGoing = [cancel, current, generation, leftView, hold = hold_] {
        const auto goOn = [&] { return !cancel->value() && current->isCurrent(generation) && !leftView->value(); };
        // The first check lets an abandoned item leave without waiting on a hold. The second is
        // needed because Stop or a new setting may have come during the wait.
        if (!goOn()) return false;
        hold->waitWhileHeld();
        return goOn();
    };
    // Capturing the engine by shared pointer keeps the old photo alive until this item ends, even
    // if setEngine() replaces it meanwhile.
    queue_->async([weak, generation, key, engine = engine_, request, cancel, current, render = deps_.renderer.tile] {
        auto handBack = [&] {
            platform::asyncMain([weak, generation, key] {
                auto self = weak.lock();
                // After a new generation the sets were cleared and the same key may be pending
                // again; erasing it here would remove the newer request's entry.
                if (!self || self->generation_ != generation) return;
                self->pending_.erase(key);
                self->leftView_.erase(key);
                // A run resumed meanwhile asks for the tile again at the next draw.
                self->redraw();
            });
        };
        // Cancelled, or the settings moved on: hand the key back without rendering.
        if (!request.keepGoing()) {
            handBack();
            return;
        }
        SharedPreviewImage image;
        std::optional<std::string> failure;
        try {
            image = render(*engine, request);
            // A missing image counts as a failure, so the tile is recorded as settled and the run
            // can end.
            if (!image) failure = "the renderer returned no image";
        } catch (const engine::EngineError& e) {
            // Abandoned mid-render: nothing is stored and the tile may be asked for again.
            if (e.kind() == engine::EngineError::Kind::cancelled) {
                handBack();
                return;
            }
            failure = e.what();
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            // No exception may leave the queue item, so even one of unknown type becomes a text
            // for failures_.
            failure = "an unknown error";
        }
        platform::asyncMain([weak, generation, key, image = std::move(image), failure = std::move(failure)]() mutable {
            if (auto self = weak.lock()) self->tileFinished(generation, key, std::move(image), std::move(failure));
        });
    });
}

void CompareModel::tileFinished(int generation, const std::string& key, SharedPreviewImage image,
                                std::optional<std::string> failure) {
    // A late result belongs to older settings. Its key was already cleared by invalidateTiles(),
    // so nothing needs undoing.
    if (generation != generation_) return;
    pending_.erase(key);
    leftView_.erase(key);
    if (image && !failure) cache_.setObject(std::move(image), key);
    else failures_[key] = failure.value_or("");
    redraw();
    // The tile just stored or failed may be the last one missing; evaluating the run here is what
    // lets it finish.
    updateOverlays();
}

void CompareModel::invalidateTiles() {
    generation_ += 1;
    // Publishing the number makes queued and running items of earlier generations give up at their
    // next keepGoing() check.
    workGeneration_->set(generation_);
    const double t = now();
    if (renderModel_.phase == Phase::cancelled || renderModel_.phase == Phase::rendering) {
        // A run that was stopped, or whose gate had passed, was already showing its veil. The new
        // run skips the gate so the veil does not vanish and return a moment later; a run still
        // within its gate starts a fresh one.
        const bool skipGate = renderModel_.phase == Phase::cancelled || renderModel_.isGatePassed(t);
        cancelFlag_->set(false);
        beginRender(t, skipGate);
    }
    // The finished tiles become placeholders under their slot, replacing an older placeholder of
    // the same slot; slots with no finished tile keep the one they had. This must come before the
    // cache is emptied.
    for (auto& [key, image] : cache_.allEntries()) previous_[TileGrid::slotKey(key)] = image;
    cache_.removeAllObjects();
    pending_.clear();
    leftView_.clear();
    failures_.clear();
    updateOverlays();
    redraw();
}

void CompareModel::invalidateAll() {
    // The run is reset before invalidateTiles(), which would otherwise restart the old photo's
    // run, perhaps without a gate.
    renderModel_.reset();
    cancelFlag_->set(false);
    modelTiles_.reset();
    cancelGate();
    stopFade();
    invalidateTiles();
    // Cleared after invalidateTiles(), which has just filled it with tiles of the old photo.
    previous_.clear();
    displayImage_.reset();
    veilImage_.reset();
    displayState_ = DisplayImageState::none;
    reduced_.clear();
}

void CompareModel::prepareDisplayImage() {
    if (!engine_) return;
    // Each request takes a new token. An outdated one is skipped on the queue through
    // displayGeneration_, or, if it was already rendering, dropped on the main thread by the
    // comparison with displayToken_.
    const int token = ++displayToken_;
    displayGeneration_->set(token);
    // A ready state is kept, so after a profile change the old display image can still be drawn
    // until the new one arrives.
    if (displayState_ != DisplayImageState::ready) displayState_ = DisplayImageState::pending;
    std::weak_ptr<CompareModel> weak = weak_from_this();
    queue_->async([weak, token, engine = engine_, display = displayProfile_, current = displayGeneration_,
                   render = deps_.renderer.displayImage] {
        // A photo replaced before its display image started is not rendered at all.
        if (!current->isCurrent(token)) return;
        std::optional<DisplayImages> images;
        try {
            if (render) images = render(*engine, display);
        } catch (...) {
            images.reset();
        }
        platform::asyncMain([weak, token, images = std::move(images)] {
            auto self = weak.lock();
            if (!self || token != self->displayToken_) return;
            // An empty renderer, an exception and a null image all end in the failed state.
            if (images && images->image) {
                self->displayImage_ = images->image;
                self->veilImage_ = images->veil;
                self->displayState_ = DisplayImageState::ready;
            } else {
                self->displayImage_.reset();
                self->veilImage_.reset();
                self->displayState_ = DisplayImageState::failed;
            }
            self->redraw();
        });
    });
}

SharedPreviewImage CompareModel::reducedCopy(const SharedPreviewImage& image, int width, int height) {
    if (!image || width < 1 || height < 1 || !deps_.renderer.reduce) return nullptr;
    // Entries are keyed by address, and a later image may get the address of a freed one. Expired
    // sources are removed first, and the source is compared again below.
    for (auto it = reduced_.begin(); it != reduced_.end();) {
        if (it->second.source.expired()) it = reduced_.erase(it);
        else ++it;
    }
    Reduced& entry = reduced_[image.get()];
    // The returned image may still be null: the copy is queued, and returning here keeps each
    // redraw from queuing it again.
    if (entry.source.lock() == image && entry.width == width && entry.height == height) return entry.image;
    // The entry records the newest size asked for. If 800 × 600 is queued and the view then asks
    // for 400 × 300, the first copy no longer matches when it arrives and is dropped.
    entry = Reduced{image, width, height, nullptr};
    std::weak_ptr<CompareModel> weak = weak_from_this();
    queue_->async([weak, image, width, height, reduce = deps_.renderer.reduce] {
        SharedPreviewImage copy;
        try {
            copy = reduce(*image, width, height);
        } catch (...) {
            copy.reset();
        }
        if (!copy) return;
        platform::asyncMain([weak, source = image.get(), width, height, copy] {
            auto self = weak.lock();
            if (!self) return;
            auto it = self->reduced_.find(source);
            if (it == self->reduced_.end() || it->second.width != width || it->second.height != height) return;
            it->second.image = copy;
            self->redraw();
        });
    });
    return nullptr;
}

void CompareModel::memoryPressureEvent() {
    // Pinned tiles are those of the last willDraw(), so what is on screen survives.
    cache_.trimUnpinned();
    previous_.clear();
}

// ---- the render run

double CompareModel::now() const { return RenderClock::now(*deps_.clock); }

bool CompareModel::reduceMotion() const { return deps_.reduceMotion && deps_.reduceMotion(); }

void CompareModel::cancelGate() {
    if (gateWork_) gateWork_->cancel();
    gateWork_.reset();
}

void CompareModel::beginRender(double t, bool skipGate) {
    renderModel_.begin(t, skipGate);
    // Counts reported during an earlier run must not enter this one.
    modelTiles_.reset();
    stopFade();
    cancelGate();
    if (!skipGate) {
        std::weak_ptr<CompareModel> weak = weak_from_this();
        // The timer does not decide anything: the render model judges the gate by time, and this
        // only wakes the view to look. The slack puts the wake-up just after the gate, so the
        // check does not fall short by a hair.
        gateWork_ = deps_.scheduler->after(platform::Seconds(RenderProgressModel::gateDelay + gateSlack), [weak] {
            platform::asyncMain([weak] {
                if (auto self = weak.lock()) {
                    self->redraw();
                    self->updateOverlays();
                }
            });
        });
    }
}

std::pair<int, int> CompareModel::renderProgress(const std::vector<TileSlot>& slots,
                                                 const std::function<bool(const TileSlot&)>& isRendered) {
    int done = 0;
    for (const auto& slot : slots)
        if (isRendered(slot)) ++done;
    return {done, int(slots.size())};
}

std::pair<int, int> CompareModel::viewportProgress() const {
    const auto tiles = viewportTiles();
    int done = 0;
    // Refused and failed tiles count as done because no render will follow for them; otherwise the
    // run would never end. With 12 tiles in view, 9 cached and 1 failed, the result is 10 of 12.
    for (const auto& tile : tiles)
        if (refusal_ || cache_.contains(tile.key) || failures_.count(tile.key)) ++done;
    return {done, int(tiles.size())};
}

void CompareModel::evaluateRender() {
    const double t = now();
    if (!engine_) {
        if (renderModel_.phase != Phase::idle) {
            renderModel_.reset();
            modelTiles_.reset();
        }
        notifyRender();
        return;
    }
    const auto [done, total] = viewportProgress();
    // No tiles in view gives 0 of 0, which is not incomplete, so no run starts.
    const bool incomplete = progressIsVisible(done, total);
    switch (renderModel_.phase) {
    case Phase::idle:
    case Phase::done:
    case Phase::hidden:
        if (incomplete) beginRender(t, false);
        break;
    case Phase::cancelled:
        if (incomplete) {
            // A stopped run stays stopped while tiles are missing; only its state is reported.
            notifyRender();
            return;
        }
        renderModel_.reset();
        redraw();
        break;
    case Phase::rendering:
        if (!incomplete) finishRender(t);
        break;
    }
    if (renderModel_.phase != Phase::rendering) {
        notifyRender();
        return;
    }
    double d = done, n = total;
    // Model tiles count only for the AI method: the one slot also reports other AI renders (an
    // export), which would falsify an Exact or Clarity run.
    if (method_ == ResampleMethod::estimate) {
        // Model tiles are added to the view's tiles. With 0 of 1 view tiles done and 5 of 20 model
        // tiles reported, progress is 5 of 21; at 20 of 20 it is 20 of 21, so it is complete only
        // once the tile itself has landed.
        if (modelTiles_) {
            d += std::min(modelTiles_->first, modelTiles_->second);
            n += std::max(modelTiles_->second, 1);
        } else {
            bool anyAI = false;
            for (const auto& tile : viewportTiles())
                if (tile.method == ResampleMethod::estimate && cache_.contains(tile.key)) anyAI = true;
            // Before the first report the work is estimated from the source size: 3 rows and 4
            // columns of model tiles add 12 to the total. Without this the total would jump when
            // the first report came. Once an AI tile is cached, no estimate is added.
            if (!anyAI && deps_.modelTileCount) {
                n += double(deps_.modelTileCount(engine_->height())) * double(deps_.modelTileCount(engine_->width()));
            }
        }
    }
    renderModel_.update(d, n, t);
    notifyRender();
}

void CompareModel::finishRender(double t) {
    // Read before finish() changes the model's phase. A run that ended within its gate never
    // showed a veil, so there is nothing to fade out.
    const bool gatePassed = renderModel_.isGatePassed(t);
    renderModel_.finish(t);
    cancelGate();
    if (gatePassed && !reduceMotion()) startFade(t);
    redraw();
}

void CompareModel::startFade(double t) {
    fadeStart_ = t;
    if (fadeTimer_) fadeTimer_->cancel();
    std::weak_ptr<CompareModel> weak = weak_from_this();
    fadeTimer_ = deps_.scheduler->every(platform::Seconds(tickSeconds), [weak] {
        platform::asyncMain([weak] {
            auto self = weak.lock();
            if (!self) return;
            // The fade lasts a quarter of a second, about 15 ticks at 60 per second, and stops its
            // own timer. The redraw after it paints the image without the veil.
            if (!self->fadeStart_ || (self->now() - *self->fadeStart_) * 4 >= 1) self->stopFade();
            self->redraw();
        });
    });
}

void CompareModel::stopFade() {
    if (fadeTimer_) fadeTimer_->cancel();
    fadeTimer_.reset();
    fadeStart_.reset();
    redraw();
}

std::shared_ptr<void> CompareModel::holdRendering() { return RenderHold::take(hold_); }

void CompareModel::cancelRendering() {
    if (renderModel_.phase != Phase::rendering) return;
    // The phase changes before the redraw, so schedule() refuses new tiles during it. Finished
    // tiles stay in the cache.
    renderModel_.cancel(now());
    cancelFlag_->set(true);
    cancelGate();
    redraw();
    updateOverlays();
}

void CompareModel::resumeRendering() {
    if (renderModel_.phase != Phase::cancelled) return;
    // Cleared before the redraw asks for tiles, or their queue items would hand the keys back at
    // once. The gate is skipped because the veil was already showing while stopped.
    cancelFlag_->set(false);
    beginRender(now(), true);
    redraw();
    updateOverlays();
}

void CompareModel::scheduleProgressRefresh() {
    // Several calls before the main queue gets its turn lead to one update. The flag is cleared
    // before updateOverlays(), so a call made during that update queues another.
    if (progressRefreshQueued_) return;
    progressRefreshQueued_ = true;
    std::weak_ptr<CompareModel> weak = weak_from_this();
    platform::asyncMain([weak] {
        if (auto self = weak.lock()) {
            self->progressRefreshQueued_ = false;
            self->updateOverlays();
        }
    });
}

RenderStripContext CompareModel::stripContext() const {
    if (!engine_) return {};
    const auto [W, H] = outputSize();
    return {std::string(method_.title()),
            CompareOverlays::scaleLabel(scale_) + "×",
            engine_->width(),
            engine_->height(),
            W,
            H,
            true};
}

void CompareModel::notifyRender() {
    if (onRenderProgress) onRenderProgress(renderModel_, stripContext());
}

void CompareModel::updateOverlays() {
    // The run is evaluated first so that the view places its overlays by the current phase, not
    // the one before.
    evaluateRender();
    if (hooks_.overlaysChanged) hooks_.overlaysChanged();
}

void CompareModel::modelProgress(int done, int total) {
    // The pair is stored for any method, but evaluateRender() counts it only for the AI one.
    modelTiles_ = std::make_pair(done, total);
    updateOverlays();
}

CompareModel::DrawState CompareModel::drawState(double t) const {
    switch (renderModel_.phase) {
    case Phase::rendering:
        // Rendering turns into veiled once the time since the start reaches the gate, with no
        // change of phase.
        return renderModel_.gate <= t - renderModel_.startedAt ? DrawState::veiled : DrawState::rendering;
    case Phase::cancelled: return DrawState::cancelled;
    default: return DrawState::normal;
    }
}

bool CompareModel::veiled(double t) const {
    // A stopped run keeps its veil even if it was stopped within the gate; veilNoteDue() looks at
    // the gate alone.
    return renderModel_.isGatePassed(t) || renderModel_.phase == Phase::cancelled;
}

bool CompareModel::veilNoteDue(double t) const { return renderModel_.isGatePassed(t); }

double CompareModel::fadeAlpha(double t) const {
    if (!fadeStart_) return 0;
    // Falls from 1 to 0 in a quarter of a second: 0.1 seconds in, it is 0.6. The lower bound
    // covers a draw that comes after the end but before the tick that stops the fade.
    return std::max(0.0, 1 - 4 * (t - *fadeStart_));
}

void CompareModel::waitForQueue() {
    // An empty item on a serial queue runs after those queued before it. Results they posted to
    // the main thread may still be waiting there when this returns, and a render hold prolongs the
    // wait.
    if (queue_) queue_->sync([] {});
}

} // namespace pelorin::preview
