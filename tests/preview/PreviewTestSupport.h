// Test helpers of the preview suites: small engines, a tile renderer the test holds and releases,
// and a compare model on a manual clock with a view geometry the test sets.
#pragma once
#include "engine/ResampleEngine.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "preview/CompareDrawPlan.h"
#include "preview/CompareModel.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace pelorin::preview::test {

// An engine of a flat grey photo of the given size (alpha when asked).
inline std::shared_ptr<const engine::ResampleEngine> flatEngine(int width, int height, bool alpha = false) {
    engine::SourceImage source;
    const int channels = alpha ? 4 : 3;
    auto pixels = engine::PixelImage::create(width, height, channels, 8, alpha, engine::ColourSpace::sRGB(), false,
                                             true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * channels; ++x) pixels.row(y)[x] = 128;
    source.image = std::make_shared<const engine::PixelImage>(std::move(pixels));
    source.hasAlpha = alpha;
    source.path = "/tmp/flat.png";
    return std::make_shared<const engine::ResampleEngine>(std::move(source));
}

// A renderer whose tiles wait until the test releases them; it records every tile it was asked
// for, and fails the keys (by rectangle and method) the test names.
class HeldRenderer {
public:
    struct Call {
        engine::Rect rect;
        engine::ResampleMethod method;
        double strength;
    };

    TileRenderer renderer() {
        TileRenderer r;
        r.tile = [this](const engine::ResampleEngine&, const TileRequest& request) -> SharedPreviewImage {
            std::unique_lock lock(mutex_);
            calls_.push_back({request.rect, request.method, request.estimateStrength});
            cv_.notify_all();
            cv_.wait(lock, [&] { return !hold_ || permits_ > 0; });
            if (hold_) --permits_;
            ++finished_;
            cv_.notify_all();
            if (failing_.count(int(request.rect.x) * 100000 + int(request.rect.y))) throw std::runtime_error("boom");
            return std::make_shared<const PreviewImage>(
                PreviewImage::create(int(request.rect.width), int(request.rect.height)));
        };
        r.displayImage = [this](const engine::ResampleEngine& engine, const DisplayConversion::DisplayProfile&) {
            std::unique_lock lock(mutex_);
            ++displayCalls_;
            if (failDisplay_) throw std::runtime_error("no display image");
            auto image = std::make_shared<const PreviewImage>(PreviewImage::create(engine.width(), engine.height()));
            return DisplayImages{image, image};
        };
        r.reduce = [](const PreviewImage&, int w, int h) -> SharedPreviewImage {
            return std::make_shared<const PreviewImage>(PreviewImage::create(w, h));
        };
        return r;
    }

    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
        cv_.notify_all();
    }
    void release(int n = 1) {
        std::lock_guard lock(mutex_);
        permits_ += n;
        cv_.notify_all();
    }
    // Waits until `n` tiles were asked for in all.
    void waitForCalls(std::size_t n) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return calls_.size() >= n; });
    }
    void failAt(int x, int y) {
        std::lock_guard lock(mutex_);
        failing_.insert(x * 100000 + y);
    }
    void failDisplay(bool on) {
        std::lock_guard lock(mutex_);
        failDisplay_ = on;
    }
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int displayCalls() const {
        std::lock_guard lock(mutex_);
        return displayCalls_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool hold_ = false;
    int permits_ = 0;
    int finished_ = 0;
    bool failDisplay_ = false;
    int displayCalls_ = 0;
    std::set<int> failing_;
    std::vector<Call> calls_;
};

// A compare model on a manual clock and scheduler, its view geometry held here.
struct ModelHarness {
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    HeldRenderer held;
    CompareModel::ViewHooks::Geometry geometry{{1000, 700}, {0, 0, 1000, 700}, {1000, 700}, 1};
    std::shared_ptr<CompareModel> model;
    int redraws = 0;
    std::vector<std::pair<RenderProgressModel, RenderStripContext>> reports;
    std::uint64_t available = 50;
    std::uint64_t physical = 100;
    bool reduceMotion = false;
    std::function<void(int, int)> modelProgressSlot;

    explicit ModelHarness(std::int64_t byteBudget = PreviewTileStore::defaultByteBudget,
                          std::optional<TileRenderer> renderer = std::nullopt) {
        platform::markMainThread();
        CompareModel::Dependencies deps;
        deps.renderer = renderer ? *renderer : held.renderer();
        deps.clock = clock;
        deps.scheduler = clock;
        deps.reduceMotion = [this] { return reduceMotion; };
        deps.takeModelProgress = [this](std::function<void(int, int)> slot) { modelProgressSlot = std::move(slot); };
        deps.modelTileCount = [](int length) { return std::size_t((length + 191) / 192); };
        deps.memory = {[this] { return available; }, [this] { return physical; }};
        deps.byteBudget = byteBudget;
        model = CompareModel::make(std::move(deps));
        CompareModel::ViewHooks hooks;
        hooks.geometry = [this] { return geometry; };
        hooks.redraw = [this] { ++redraws; };
        hooks.setFrameSize = [this](SizeF size) { geometry.frameSize = size; };
        model->setViewHooks(std::move(hooks));
        model->onRenderProgress = [this](const RenderProgressModel& m, const RenderStripContext& c) {
            reports.emplace_back(m, c);
        };
    }
    ~ModelHarness() {
        held.hold(false);
        if (model) model->waitForQueue();
        model.reset();
        while (platform::drainMain() > 0) {}
    }

    // Runs the preview queue dry (every held tile must be released) and delivers its results.
    void settle() {
        model->waitForQueue();
        while (platform::drainMain() > 0) {}
    }
    // One draw pass over the visible rectangle.
    std::vector<CompareDrawPlan::Step> draw() {
        model->willDraw();
        return CompareDrawPlan::build(*model, geometry.visibleRect, clock->monotonicSeconds());
    }
    void advance(double seconds) {
        clock->advance(platform::Seconds(seconds));
        while (platform::drainMain() > 0) {}
    }
};

} // namespace pelorin::preview::test
