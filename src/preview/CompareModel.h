// The compare view without its widget: the settings of the shown photo and the effect of each
// setter, the geometry and zoom, the tiles (wanted, queued, rendered, failed, placeholders, the
// display image and its Fit copies) rendered one at a time on the serial queue
// "com.pelorin.preview", and the render run with its gate, fade, cancel and resume. The Qt view
// (preview/ui/CompareView) owns one, answers its geometry and paints what it holds.
//
// Threads: everything here runs on the main thread, except the work items on the preview queue.
// They carry copies of the settings, the engine (shared), the cancel flag, the work generation and
// the render hold (all lock-guarded) and a weak reference to the model, and hand their results
// back through platform::asyncMain, where results of an older generation are dropped. Gate, fade
// ticks and memory-pressure polls run on the injected scheduler and hop to the main queue the same
// way.
// Errors: a failed render is text in failures(); nothing here throws to the caller.
#pragma once
#include "engine/EngineTypes.h"
#include "engine/ResampleEngine.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "preview/CompareGeometry.h"
#include "preview/DisplayConversion.h"
#include "preview/Geometry.h"
#include "preview/MemoryPressure.h"
#include "preview/PreviewTileStore.h"
#include "preview/RenderProgressModel.h"
#include "preview/TileGrid.h"
#include "preview/TileRenderer.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>

namespace pelorin::preview {

class CompareModel : public std::enable_shared_from_this<CompareModel> {
public:
    static constexpr const char* queueLabel = "com.pelorin.preview";
    static constexpr double gateSlack = 0.02;
    static constexpr double tickSeconds = 1.0 / 60.0;
    static constexpr double dividerMin = 0.02;
    static constexpr double dividerMax = 0.98;

    struct Dependencies {
        TileRenderer renderer;
        std::shared_ptr<platform::Clock> clock;
        std::shared_ptr<platform::Scheduler> scheduler;
        // The platform's reduce-motion setting, asked each time it matters.
        std::function<bool()> reduceMotion;
        // Installs the one model-progress slot of the shared AI runner (at construction).
        std::function<void(std::function<void(int done, int total)>)> takeModelProgress;
        // Model tiles along one side of a source of that length.
        std::function<std::size_t(int length)> modelTileCount;
        MemoryPressure::Readings memory;
        std::int64_t byteBudget = PreviewTileStore::defaultByteBudget;

        // The engine's renders, the system clock and scheduler, the shared AI runner's slot, the
        // machine's memory; reduce motion off (the Qt view sets the desktop's).
        static Dependencies live();
    };

    // What the model asks of its view (main thread). Each may be empty.
    struct ViewHooks {
        struct Geometry {
            SizeF frameSize;         // the view's own size
            RectF visibleRect;       // the part of the view that is visible
            SizeF clipSize;          // the scroll view's visible area (the frame size without one)
            double backingScale = 1; // device pixels per point; 1 without a window
        };
        std::function<Geometry()> geometry;
        std::function<void()> redraw;
        std::function<void(SizeF)> setFrameSize;
        // After every updateOverlays(): the view places its pills.
        std::function<void()> overlaysChanged;
    };

    static std::shared_ptr<CompareModel> make(Dependencies dependencies);
    ~CompareModel();
    CompareModel(const CompareModel&) = delete;
    CompareModel& operator=(const CompareModel&) = delete;

    void setViewHooks(ViewHooks hooks);
    // Called at the end of every updateSize().
    std::function<void()> onViewChanged;
    // Called at the end of every evaluateRender() with the model and its labels.
    std::function<void(const RenderProgressModel&, const RenderStripContext&)> onRenderProgress;

    // ---- state and setters (each with its effect)
    const std::shared_ptr<const engine::ResampleEngine>& engine() const { return engine_; }
    void setEngine(std::shared_ptr<const engine::ResampleEngine> engine);
    double scale() const { return scale_; }
    void setScale(double scale);
    CompareZoom zoom() const { return zoom_; }
    void setZoom(CompareZoom zoom);
    bool fit() const { return zoom_.isFit(); }
    void setFit(bool fit);
    bool compare() const { return compare_; }
    void setCompare(bool compare);
    engine::ResampleMethod method() const { return method_; }
    void setMethod(engine::ResampleMethod method);
    bool keepProfile() const { return keepProfile_; }
    void setKeepProfile(bool keep);
    double estimateStrength() const { return estimateStrength_; }
    void setEstimateStrength(double strength);
    double divider() const { return divider_; }
    // From a horizontal position in view points (clamped to 0.02 … 0.98; NaN gives 0.02).
    void setDivider(double viewX);
    void setDividerFraction(double fraction);
    // The display's profile; a change re-renders everything in it.
    void setDisplayProfile(DisplayConversion::DisplayProfile profile);
    const DisplayConversion::DisplayProfile& displayProfile() const { return displayProfile_; }
    // Why the output at this scale cannot be exported: while set, nothing of it is rendered and
    // every tile of the result says so instead. Nothing: tiles render as usual.
    const std::optional<std::string>& refusal() const { return refusal_; }
    void setRefusal(std::optional<std::string> refusal);

    // ---- geometry
    std::pair<int, int> outputSize() const;
    RectF imageFrame() const;
    SizeF desiredSize() const;
    double zoomFactor() const;
    double backingScale() const;
    RectF visibleRect() const;
    SizeF clipSize() const;
    // The visible image R: the frame within the visible rectangle, or the visible rectangle.
    RectF visibleImage() const;
    PointF dividerPoint() const;
    void updateSize();
    void clipBoundsChanged();
    // Before each draw pass: the visible tiles are pinned (trimming to the budget), pending tiles
    // out of view are stopped, overlays.
    void willDraw();
    // The window moved to a display with another scale.
    void backingChanged();

    // ---- tiles
    int generation() const { return generation_; }
    const PreviewTileStore& cache() const { return cache_; }
    const std::map<std::string, SharedPreviewImage>& previous() const { return previous_; }
    const std::set<std::string>& pending() const { return pending_; }
    const std::map<std::string, std::string>& failures() const { return failures_; }
    DisplayImageState displayImageState() const { return displayState_; }
    const SharedPreviewImage& displayImage() const { return displayImage_; }
    const SharedPreviewImage& veilImage() const { return veilImage_; }
    TileGrid::ViewportInput viewportInput() const;
    bool tileWanted(engine::ResampleMethod tileMethod) const;
    std::unordered_set<std::string> visibleTileKeys() const;
    std::vector<ViewportTile> viewportTiles() const;
    void scheduleMissingTiles();
    void schedule(const std::string& key, const TileSlot& slot, engine::ResampleMethod method);
    void invalidateTiles();
    void invalidateAll();
    void prepareDisplayImage();
    // An area-averaged copy of `image` at width × height when one is ready; otherwise nothing,
    // and the copy is queued (the Fit view draws from it).
    SharedPreviewImage reducedCopy(const SharedPreviewImage& image, int width, int height);
    // A memory warning: only pinned tiles stay, placeholders go.
    void memoryPressureEvent();

    // ---- the render run
    const RenderProgressModel& renderModel() const { return renderModel_; }
    const std::optional<std::pair<int, int>>& modelTiles() const { return modelTiles_; }
    std::optional<double> fadeStart() const { return fadeStart_; }
    bool fading() const { return fadeTimer_ != nullptr; }
    bool gateScheduled() const { return gateWork_ != nullptr; }
    bool cancelled() const { return cancelFlag_->value(); }
    double now() const;
    bool reduceMotion() const;
    void beginRender(double now, bool skipGate);
    void evaluateRender();
    std::pair<int, int> viewportProgress() const;
    static std::pair<int, int> renderProgress(const std::vector<TileSlot>& slots,
                                              const std::function<bool(const TileSlot&)>& isRendered);
    static bool progressIsVisible(int done, int total) { return total > 0 && done < total; }
    void finishRender(double now);
    void startFade(double now);
    void stopFade();
    void cancelRendering();
    void resumeRendering();
    // While the returned value is held (by any thread), the render waits before its next tile and
    // between the AI's model tiles, then goes on where it stopped: a step the user waits on (the
    // canvas sheet's first check) has the processor meanwhile. Holds may overlap.
    std::shared_ptr<void> holdRendering();
    const RenderHold& renderHold() const { return *hold_; }
    void scheduleProgressRefresh();
    void notifyRender();
    RenderStripContext stripContext() const;
    // evaluateRender(), then the view's overlays.
    void updateOverlays();
    // Model-tile progress of the shared AI runner, on the main thread.
    void modelProgress(int done, int total);

    enum class DrawState { normal, rendering, veiled, cancelled };
    DrawState drawState(double now) const;
    bool veiled(double now) const;
    bool veilNoteDue(double now) const;
    // Opacity of the fading veil over the finished image (0 when none).
    double fadeAlpha(double now) const;

    // Waits for the preview queue to finish what it holds (tests and teardown of benchmarks).
    void waitForQueue();

private:
    explicit CompareModel(Dependencies dependencies);
    void start();
    ViewHooks::Geometry geometry() const;
    void redraw() const;
    void tileFinished(int generation, const std::string& key, SharedPreviewImage image,
                      std::optional<std::string> failure);
    void cancelGate();

    Dependencies deps_;
    ViewHooks hooks_;
    std::shared_ptr<platform::SerialQueue> queue_;

    std::shared_ptr<const engine::ResampleEngine> engine_;
    double scale_ = 4.0;
    CompareZoom zoom_ = CompareZoom::fit();
    bool compare_ = true;
    engine::ResampleMethod method_ = engine::ResampleMethod::clarity;
    bool keepProfile_ = true;
    double estimateStrength_ = 0.5;
    double divider_ = 0.5;
    DisplayConversion::DisplayProfile displayProfile_;
    std::optional<std::string> refusal_;

    int generation_ = 0;
    PreviewTileStore cache_;
    std::map<std::string, SharedPreviewImage> previous_;
    std::set<std::string> pending_;
    // Per pending tile: set when a draw finds it no longer in view (its render then stops).
    std::map<std::string, std::shared_ptr<CancelFlag>> leftView_;
    std::map<std::string, std::string> failures_;
    std::shared_ptr<CancelFlag> cancelFlag_ = std::make_shared<CancelFlag>();
    std::shared_ptr<WorkGeneration> workGeneration_ = std::make_shared<WorkGeneration>();
    std::shared_ptr<RenderHold> hold_ = std::make_shared<RenderHold>();

    DisplayImageState displayState_ = DisplayImageState::none;
    SharedPreviewImage displayImage_;
    SharedPreviewImage veilImage_;
    int displayToken_ = 0;
    std::shared_ptr<WorkGeneration> displayGeneration_ = std::make_shared<WorkGeneration>();
    struct Reduced {
        std::weak_ptr<const PreviewImage> source;
        int width = 0;
        int height = 0;
        SharedPreviewImage image; // null while queued
    };
    std::map<const PreviewImage*, Reduced> reduced_;

    RenderProgressModel renderModel_;
    std::optional<std::pair<int, int>> modelTiles_;
    std::shared_ptr<platform::Cancellable> gateWork_;
    std::optional<double> fadeStart_;
    std::shared_ptr<platform::Cancellable> fadeTimer_;
    bool progressRefreshQueued_ = false;
    std::shared_ptr<MemoryPressure> memoryPressure_;
};

} // namespace pelorin::preview
