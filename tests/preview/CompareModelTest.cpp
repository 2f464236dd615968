// The compare view's model on a manual clock with a renderer the test holds: setters and their
// effects, queuing, cancelling, superseded work, failures, the Fit rule, the byte cap, the render
// run and its texts, memory pressure, panning within the byte budget, and a render that outlives
// its model into the process's exit.
#include "PreviewTestSupport.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace pelorin::preview {
namespace {

using engine::ResampleMethod;
using Phase = RenderProgressModel::Phase;
using test::ModelHarness;

// 250 × 175 at 4× is a 1000 × 700 output: four 512-pixel tiles at 100 %.
std::shared_ptr<const engine::ResampleEngine> photo() {
    static auto engine = test::flatEngine(250, 175);
    return engine;
}

void showAt100(ModelHarness& h, std::shared_ptr<const engine::ResampleEngine> engine = photo()) {
    h.model->setZoom(CompareZoom::percent(100));
    h.model->setEngine(std::move(engine));
}

std::vector<std::string> labels(const std::vector<CompareDrawPlan::Step>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps)
        if (auto* l = std::get_if<CompareDrawPlan::Label>(&s)) out.push_back(l->text);
    return out;
}

TEST(CompareModelTest, WithoutAnEngineTheViewTakesTheClipSize) {
    ModelHarness h;
    h.geometry.clipSize = {640, 480};
    h.model->updateSize();
    EXPECT_EQ(h.model->imageFrame(), RectF{});
    EXPECT_EQ(h.model->outputSize(), (std::pair<int, int>{0, 0}));
    EXPECT_DOUBLE_EQ(h.model->zoomFactor(), 1.0);
    EXPECT_EQ(h.geometry.frameSize, (SizeF{640, 480}));
    EXPECT_TRUE(h.draw().empty());
    EXPECT_EQ(h.model->renderModel().phase, Phase::idle);
}

TEST(CompareModelTest, SettersApplyTheirEffectsOnlyOnChange) {
    ModelHarness h;
    showAt100(h);
    h.draw();
    h.settle();
    ASSERT_EQ(h.model->cache().count(), 4u);
    const int generation = h.model->generation();
    h.model->setScale(4.0);
    h.model->setMethod(ResampleMethod::clarity);
    h.model->setKeepProfile(true);
    h.model->setEstimateStrength(0.5);
    EXPECT_EQ(h.model->generation(), generation);
    EXPECT_EQ(h.model->cache().count(), 4u);

    h.model->setEstimateStrength(std::numeric_limits<double>::quiet_NaN());
    h.model->setEstimateStrength(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(h.model->generation(), generation + 1);
    EXPECT_EQ(h.model->previous().size(), 4u); // the tiles stand in for their slots

    // A new scale empties the placeholders too: no earlier tile fits the new grid.
    h.model->setScale(2.0);
    EXPECT_TRUE(h.model->previous().empty());

    // The AI method turns compare on and shows exact pixels; leaving it changes neither.
    h.model->setCompare(false);
    h.model->setZoom(CompareZoom::fit());
    h.model->setMethod(ResampleMethod::estimate);
    EXPECT_TRUE(h.model->compare());
    EXPECT_EQ(h.model->zoom(), CompareZoom::percent(100));
    h.model->setCompare(false);
    h.model->setZoom(CompareZoom::percent(150));
    h.model->setMethod(ResampleMethod::exact);
    EXPECT_FALSE(h.model->compare());
    EXPECT_EQ(h.model->zoom(), CompareZoom::percent(150));

    h.model->setFit(true);
    EXPECT_TRUE(h.model->fit());
    h.model->setFit(false);
    EXPECT_EQ(h.model->zoom(), CompareZoom::percent(100));
}

TEST(CompareModelTest, AssigningTheSameEngineStartsAfresh) {
    ModelHarness h;
    showAt100(h);
    h.draw();
    h.settle();
    h.model->setKeepProfile(false);
    h.draw();
    h.settle();
    ASSERT_FALSE(h.model->previous().empty());
    ASSERT_TRUE(h.model->displayImage());
    h.model->setEngine(photo());
    EXPECT_EQ(h.model->cache().count(), 0u);
    EXPECT_TRUE(h.model->previous().empty());
    EXPECT_FALSE(h.model->displayImage());
    EXPECT_EQ(h.model->displayImageState(), DisplayImageState::pending);
    h.settle();
    EXPECT_EQ(h.model->displayImageState(), DisplayImageState::ready);
}

TEST(CompareModelTest, TilesRenderInGridOrderAfterTheDisplayImage) {
    ModelHarness h;
    showAt100(h);
    h.draw();
    EXPECT_EQ(h.model->pending().size(), 4u);
    h.draw(); // asking again queues nothing twice
    h.settle();
    const auto calls = h.held.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(h.held.displayCalls(), 1);
    EXPECT_EQ(calls[0].rect, (engine::Rect{0, 0, 512, 512}));
    EXPECT_EQ(calls[1].rect, (engine::Rect{512, 0, 488, 512}));
    EXPECT_EQ(calls[2].rect, (engine::Rect{0, 512, 512, 188}));
    EXPECT_EQ(calls[3].rect, (engine::Rect{512, 512, 488, 188}));
    EXPECT_EQ(h.model->cache().count(), 4u);
    EXPECT_TRUE(h.model->pending().empty());
    // All within the gate: the run ends without ever showing the strip.
    EXPECT_EQ(h.model->renderModel().phase, Phase::done);
    EXPECT_FALSE(h.model->renderModel().stripWasShown());
    EXPECT_FALSE(h.model->fading());
    const auto& [model, context] = h.reports.back();
    EXPECT_EQ(context, (RenderStripContext{"Clarity", "4×", 250, 175, 1000, 700, true}));
}

TEST(CompareModelTest, SlowRunVeilsThenFadesOut) {
    for (bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion);
        ModelHarness h;
        h.reduceMotion = reduceMotion;
        h.held.hold(true);
        showAt100(h);
        h.draw();
        EXPECT_EQ(h.model->drawState(h.model->now()), CompareModel::DrawState::rendering);
        h.advance(0.32); // the gate work redraws and re-evaluates by itself
        EXPECT_EQ(h.model->drawState(h.model->now()), CompareModel::DrawState::veiled);
        EXPECT_TRUE(h.model->veilNoteDue(h.model->now()));
        EXPECT_EQ(h.reports.back().first.stripState(h.model->now(), false),
                  RenderProgressModel::StripState::rendering());
        const auto veiled = h.draw();
        EXPECT_TRUE(std::holds_alternative<CompareDrawPlan::Veil>(veiled.front()));
        EXPECT_TRUE(labels(veiled).empty()); // neither side nor divider under the veil
        h.held.hold(false);
        h.settle();
        EXPECT_EQ(h.model->renderModel().phase, Phase::done);
        EXPECT_TRUE(h.model->renderModel().stripWasShown());
        if (reduceMotion) {
            EXPECT_FALSE(h.model->fading());
            continue;
        }
        ASSERT_TRUE(h.model->fading());
        EXPECT_DOUBLE_EQ(h.model->fadeAlpha(h.model->now()), 1.0);
        h.advance(0.1);
        EXPECT_NEAR(h.model->fadeAlpha(h.model->now()), 0.6, 0.05);
        h.advance(0.2);
        EXPECT_FALSE(h.model->fading());
        EXPECT_EQ(h.model->fadeAlpha(h.model->now()), 0);
    }
}

TEST(CompareModelTest, CancelMidTileKeepsThatTileAndQueuesNothingUntilResumed) {
    ModelHarness h;
    h.held.hold(true);
    showAt100(h);
    h.draw();
    h.held.waitForCalls(1);
    h.model->cancelRendering();
    EXPECT_EQ(h.model->renderModel().phase, Phase::cancelled);
    EXPECT_TRUE(h.model->cancelled());
    h.held.release(1);
    h.settle();
    EXPECT_EQ(h.held.calls().size(), 1u); // the queued tiles came back unrendered
    EXPECT_EQ(h.model->cache().count(), 1u);
    EXPECT_TRUE(h.model->pending().empty());
    const auto cancelledPlan = h.draw();
    EXPECT_TRUE(h.model->pending().empty()); // nothing is queued while cancelled
    EXPECT_TRUE(labels(cancelledPlan).empty());
    EXPECT_EQ(h.model->renderModel().phase, Phase::cancelled);

    h.model->resumeRendering();
    EXPECT_EQ(h.model->renderModel().phase, Phase::rendering);
    EXPECT_EQ(h.model->renderModel().gate, 0); // a resumed run shows at once
    h.held.hold(false);
    h.draw();
    h.settle();
    EXPECT_EQ(h.held.calls().size(), 4u);
    EXPECT_EQ(h.model->renderModel().phase, Phase::done);
}

TEST(CompareModelTest, CancelledRunEndsIdleWhenTheViewportCompletesOtherwise) {
    ModelHarness h;
    h.held.hold(true);
    showAt100(h);
    h.draw();
    h.held.waitForCalls(1);
    h.model->cancelRendering();
    h.held.hold(false);
    h.settle();
    // At Fit the display image stands for the Clarity result: nothing is missing any more.
    h.model->setZoom(CompareZoom::fit());
    EXPECT_EQ(h.model->renderModel().phase, Phase::idle);
}

TEST(CompareModelTest, StrengthChangeDropsOldResultsKeepsPlaceholdersAndSkipsStaleWork) {
    ModelHarness h;
    h.held.hold(true);
    h.model->setMethod(ResampleMethod::estimate); // 100 %, compare on
    h.model->setEngine(photo());
    h.draw();
    ASSERT_EQ(h.model->pending().size(), 8u); // Exact and AI per slot
    h.held.release(2);
    h.held.waitForCalls(3); // the first two finished and posted their results
    while (platform::drainMain() > 0) {}
    ASSERT_EQ(h.model->cache().count(), 2u);
    EXPECT_EQ(h.held.calls()[0].method, ResampleMethod::exact);
    EXPECT_EQ(h.held.calls()[1].method, ResampleMethod::estimate);

    h.model->setEstimateStrength(0.8);
    EXPECT_EQ(h.model->cache().count(), 0u);
    EXPECT_EQ(h.model->previous().size(), 2u);
    EXPECT_EQ(h.model->renderModel().phase, Phase::rendering); // a new run at once
    h.held.hold(false);
    h.settle();
    EXPECT_EQ(h.held.calls().size(), 3u);    // the five queued behind were never rendered
    EXPECT_EQ(h.model->cache().count(), 0u); // the third, of the old generation, was dropped

    const auto plan = h.draw();
    int placeholders = 0;
    for (const auto& s : plan)
        if (auto* image = std::get_if<CompareDrawPlan::Image>(&s))
            for (const auto& [slot, old] : h.model->previous())
                if (image->image == old) ++placeholders;
    EXPECT_GE(placeholders, 1);
    EXPECT_FALSE(labels(plan).empty());
    h.settle();
    const auto calls = h.held.calls();
    ASSERT_EQ(calls.size(), 11u);
    EXPECT_DOUBLE_EQ(calls.back().strength, 0.8);
    EXPECT_EQ(h.model->cache().count(), 8u);
}

// An AI render of many model tiles, one permit per tile: it asks keepGoing before each tile as
// the runner does, and records how many tiles it ran and how it ended.
class ModelTileRenderer {
public:
    explicit ModelTileRenderer(int tiles) : tiles_(tiles) {}

    TileRenderer renderer() {
        TileRenderer r = held_.renderer();
        r.tile = [this](const engine::ResampleEngine&, const TileRequest& request) -> SharedPreviewImage {
            if (request.method == ResampleMethod::estimate) {
                for (int t = 0; t < tiles_; ++t) {
                    if (!request.keepGoing()) {
                        end("abandoned");
                        throw engine::EngineError::cancelled();
                    }
                    std::unique_lock lock(mutex_);
                    ++started_;
                    cv_.notify_all();
                    cv_.wait(lock, [&] { return permits_ > 0; });
                    --permits_;
                    ++run_;
                }
                end("finished");
            }
            return std::make_shared<const PreviewImage>(PreviewImage::create(int(request.rect.width) / 10 + 1, 1));
        };
        return r;
    }
    void release(int n) {
        std::lock_guard lock(mutex_);
        permits_ += n;
        cv_.notify_all();
    }
    void waitForStarted(int n) {
        std::unique_lock lock(mutex_);
        ASSERT_TRUE(cv_.wait_for(lock, std::chrono::minutes(2), [&] { return started_ >= n; }));
    }
    // How the render ended, waiting for it (bounded generously).
    std::string waitForEnd() {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::minutes(2), [&] { return !ended_.empty(); });
        return ended_;
    }
    int run() {
        std::lock_guard lock(mutex_);
        return run_;
    }

private:
    void end(const char* how) {
        std::lock_guard lock(mutex_);
        ended_ = how;
        cv_.notify_all();
    }
    test::HeldRenderer held_;
    const int tiles_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int permits_ = 0;
    int started_ = 0;
    int run_ = 0;
    std::string ended_;
};

void showAIAtFit(ModelHarness& h, std::shared_ptr<const engine::ResampleEngine> engine = photo()) {
    h.model->setMethod(ResampleMethod::estimate);
    h.model->setZoom(CompareZoom::fit());
    h.model->setEngine(std::move(engine));
    h.draw();
}

const std::string fitAIKey = "0_0_1000x700_1000x700_estimate_true_s50";

TEST(CompareModelTest, CancelMidRenderStoresNothingAndFreesTheQueue) {
    ModelTileRenderer ai(40);
    ModelHarness h(PreviewTileStore::defaultByteBudget, ai.renderer());
    showAIAtFit(h);
    ai.waitForStarted(1);
    h.model->cancelRendering();
    ai.release(1); // the model tile that was running finishes; the next one is never begun
    EXPECT_EQ(ai.waitForEnd(), "abandoned");
    h.settle(); // the queue is free again long before the 40 model tiles would have run
    EXPECT_EQ(ai.run(), 1);
    EXPECT_FALSE(h.model->cache().contains(fitAIKey));
    EXPECT_TRUE(h.model->failures().empty()); // an abandoned render is not a failure
    EXPECT_TRUE(h.model->pending().empty());
    EXPECT_EQ(h.model->renderModel().phase, Phase::cancelled);

    // Render again: the tile is asked for anew and stored when it completes.
    h.model->resumeRendering();
    h.draw();
    EXPECT_EQ(h.model->pending().count(fitAIKey), 1u);
    ai.release(1000);
    h.settle();
    EXPECT_TRUE(h.model->cache().contains(fitAIKey));
}

TEST(CompareModelTest, AClosedViewsRenderEndsWithinOneModelTile) {
    ModelTileRenderer ai(40);
    ModelHarness h(PreviewTileStore::defaultByteBudget, ai.renderer());
    showAIAtFit(h);
    ai.waitForStarted(1);
    h.model.reset(); // the tab closes
    ai.release(1);
    EXPECT_EQ(ai.waitForEnd(), "abandoned");
    EXPECT_EQ(ai.run(), 1);
}

// Polls until `done` holds; false only after a bound that a hung render alone reaches.
bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// While a step the user waits on holds the render (the canvas sheet's first check), the AI render
// waits after the model tile it was running; let go, it goes on from the next tile and runs each
// once. A view closing while the hold is kept ends the render all the same.
TEST(CompareModelTest, AHeldRenderWaitsBetweenModelTilesAndGoesOnWhereItStopped) {
    {
        ModelTileRenderer ai(5);
        ModelHarness h(PreviewTileStore::defaultByteBudget, ai.renderer());
        showAIAtFit(h);
        ai.waitForStarted(1);
        auto hold = h.model->holdRendering();
        auto second = h.model->holdRendering(); // holds may overlap
        EXPECT_TRUE(h.model->renderHold().held());
        ai.release(1000);
        ASSERT_TRUE(eventually([&] { return h.model->renderHold().waiting() == 1; }));
        EXPECT_EQ(ai.run(), 1);
        hold.reset();
        EXPECT_TRUE(h.model->renderHold().held());
        second.reset();
        EXPECT_EQ(ai.waitForEnd(), "finished");
        EXPECT_EQ(ai.run(), 5);
        h.settle();
        EXPECT_TRUE(h.model->cache().contains(fitAIKey));
    }
    {
        ModelTileRenderer ai(5);
        ModelHarness h(PreviewTileStore::defaultByteBudget, ai.renderer());
        showAIAtFit(h);
        ai.waitForStarted(1);
        auto hold = h.model->holdRendering();
        ai.release(1000);
        ASSERT_TRUE(eventually([&] { return h.model->renderHold().waiting() == 1; }));
        h.model.reset(); // the tab closes while the step still runs
        EXPECT_EQ(ai.waitForEnd(), "abandoned");
        EXPECT_EQ(ai.run(), 1);
    }
}

// Zooming to 100 % while the Fit view's AI picture renders: the view no longer shows it, so it
// stops after the model tile that was running and the visible tiles render next.
TEST(CompareModelTest, ATileThatLeftTheViewStopsAndTheVisibleTilesRenderNext) {
    ModelTileRenderer ai(40);
    ModelHarness h(PreviewTileStore::defaultByteBudget, ai.renderer());
    showAIAtFit(h);
    ai.waitForStarted(1);
    h.model->setZoom(CompareZoom::percent(100));
    h.draw();
    ai.release(1);
    EXPECT_EQ(ai.waitForEnd(), "abandoned");
    EXPECT_EQ(ai.run(), 1);
    ai.release(1000);
    h.settle();
    h.draw();
    h.settle();
    EXPECT_FALSE(h.model->cache().contains(fitAIKey));
    for (const auto& tile : h.model->viewportTiles()) EXPECT_TRUE(h.model->cache().contains(tile.key)) << tile.key;
    EXPECT_TRUE(h.model->failures().empty());
    // Back at Fit the whole picture is asked for anew.
    h.model->setZoom(CompareZoom::fit());
    h.draw();
    EXPECT_EQ(h.model->pending().count(fitAIKey), 1u);
    h.settle();
    EXPECT_TRUE(h.model->cache().contains(fitAIKey));
}

TEST(CompareModelTest, TheNextPhotosPreviewDoesNotWaitForAnAbandonedAIRender) {
    ModelTileRenderer ai(40);
    ModelHarness h(PreviewTileStore::defaultByteBudget, ai.renderer());
    showAIAtFit(h);
    ai.waitForStarted(1);
    // Another photo, shown with Exact: its display image is the whole Fit view.
    auto next = test::flatEngine(60, 40);
    h.model->setMethod(ResampleMethod::exact);
    h.model->setEngine(next);
    ai.release(1);
    h.settle();
    EXPECT_EQ(h.model->displayImageState(), DisplayImageState::ready);
    EXPECT_EQ(h.model->displayImage()->width(), 60);
    EXPECT_EQ(ai.waitForEnd(), "abandoned");
    EXPECT_EQ(ai.run(), 1); // 39 model tiles of the old render were never run
    h.draw();
    EXPECT_EQ(h.model->renderModel().phase, Phase::idle);
}

TEST(CompareModelTest, FailedTilesAreNotRetriedUntilInvalidated) {
    ModelHarness h;
    h.held.failAt(512, 0);
    showAt100(h);
    h.draw();
    h.settle();
    ASSERT_EQ(h.model->failures().size(), 1u);
    EXPECT_EQ(h.model->failures().begin()->second, "boom");
    EXPECT_EQ(h.model->renderModel().phase, Phase::done); // a failure counts as finished
    const auto plan = h.draw();
    h.settle();
    EXPECT_EQ(h.held.calls().size(), 4u);
    EXPECT_EQ(labels(plan), (std::vector<std::string>{"Clarity unavailable: boom"}));
    bool denser = false;
    for (const auto& s : plan)
        if (auto* f = std::get_if<CompareDrawPlan::Fill>(&s))
            denser = denser || f->colour == CompareDrawPlan::Colour::failedPlaceholderVeil;
    EXPECT_TRUE(denser);

    h.model->setKeepProfile(false);
    h.draw();
    h.settle();
    EXPECT_EQ(h.held.calls().size(), 8u);
}

TEST(CompareModelTest, AtFitTheDisplayImageStandsForExactRenderings) {
    ModelHarness h;
    h.model->setEngine(photo()); // Fit, Clarity
    h.draw();                    // the display image is still on its way
    EXPECT_TRUE(h.model->pending().empty());
    EXPECT_EQ(labels(h.draw()), (std::vector<std::string>{"Rendering Clarity…"}));
    h.settle();
    h.draw();
    h.settle();
    EXPECT_TRUE(h.held.calls().empty());
    EXPECT_EQ(h.model->viewportProgress(), (std::pair<int, int>{0, 0}));

    // With the AI method only the AI tile of the whole output is wanted; the display image is
    // the Exact side.
    h.model->setMethod(ResampleMethod::estimate);
    h.model->setZoom(CompareZoom::fit());
    h.draw();
    h.settle();
    ASSERT_EQ(h.held.calls().size(), 1u);
    EXPECT_EQ(h.held.calls()[0].method, ResampleMethod::estimate);
    EXPECT_EQ(h.held.calls()[0].rect, (engine::Rect{0, 0, 1000, 700}));

    // Once the display image failed, the Exact tiles are wanted after all.
    h.held.failDisplay(true);
    h.model->setEngine(photo());
    h.settle();
    EXPECT_EQ(h.model->displayImageState(), DisplayImageState::failed);
    h.draw();
    h.settle();
    const auto calls = h.held.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1].method, ResampleMethod::exact);
}

TEST(CompareModelTest, TilesBeyondTheByteCapFailWithTheirText) {
    TileRenderer renderer = TileRenderer::live();
    renderer.displayImage = [](const engine::ResampleEngine&,
                               const DisplayConversion::DisplayProfile&) -> DisplayImages {
        throw std::runtime_error("no display image");
    };
    ModelHarness h(PreviewTileStore::defaultByteBudget, renderer);
    h.model->setMethod(ResampleMethod::exact);
    h.model->setZoom(CompareZoom::fit());
    h.model->setScale(8);
    h.model->setEngine(test::flatEngine(1000, 1000)); // one Exact tile of 8000 × 8000 at Fit
    h.settle();
    h.draw();
    h.settle();
    ASSERT_EQ(h.model->failures().size(), 1u);
    const std::string text = h.model->failures().begin()->second;
    EXPECT_EQ(text.rfind("This export would be 8,000 × 8,000 pixels", 0), 0u) << text;
    EXPECT_EQ(labels(h.draw()).front(), "Exact unavailable: " + text);
}

TEST(CompareModelTest, ModelTilesCountOnlyForTheAIMethod) {
    ModelHarness h;
    h.held.hold(true);
    showAt100(h);
    h.draw();
    ASSERT_TRUE(h.modelProgressSlot);
    h.modelProgressSlot(3, 10); // an AI export elsewhere in the process
    while (platform::drainMain() > 0) {}
    EXPECT_EQ(h.model->modelTiles(), (std::optional<std::pair<int, int>>{{3, 10}}));
    EXPECT_EQ(h.reports.back().first.totalUnits, 4);

    h.model->setMethod(ResampleMethod::estimate);
    // No model progress yet and no AI tile stored: the whole source's model tiles count
    // (2 across × 1 down for 250 × 175).
    EXPECT_EQ(h.reports.back().first.totalUnits, 8 + 2);
    h.modelProgressSlot(1, 2);
    while (platform::drainMain() > 0) {}
    EXPECT_EQ(h.reports.back().first.totalUnits, 8 + 2);
    EXPECT_EQ(h.reports.back().first.doneUnits, 1);
    EXPECT_EQ(h.reports.back().second.method, "Enhance (AI)");
    h.held.hold(false);
    h.settle();
}

TEST(CompareModelTest, MemoryWarningKeepsOnlyPinnedTiles) {
    ModelHarness h;
    showAt100(h);
    h.draw();
    h.settle();
    h.model->setKeepProfile(false); // the old tiles become placeholders
    h.draw();
    h.settle();
    ASSERT_EQ(h.model->cache().count(), 4u);
    ASSERT_EQ(h.model->previous().size(), 4u);
    h.geometry.visibleRect = {0, 0, 400, 300}; // only the first slot is on screen now
    h.draw();
    EXPECT_EQ(h.model->cache().pinned().size(), 1u);
    EXPECT_EQ(h.model->cache().count(), 4u); // within budget nothing goes

    h.available = 9; // 9 % of memory left: a warning
    h.advance(1.0);
    EXPECT_EQ(h.model->cache().count(), 1u);
    EXPECT_TRUE(h.model->cache().contains(*h.model->cache().pinned().begin()));
    EXPECT_TRUE(h.model->previous().empty());

    // The level must fall and rise again before the next event.
    h.model->setKeepProfile(true);
    h.draw();
    h.settle();
    h.advance(1.0);
    EXPECT_EQ(h.model->previous().size(), 1u);
    h.available = 4; // critical is handled alike
    h.advance(1.0);
    EXPECT_TRUE(h.model->previous().empty());
    EXPECT_EQ(MemoryPressure::level(0, 100), MemoryPressure::Level::normal); // unknown counts as normal
    EXPECT_EQ(MemoryPressure::level(10, 100), MemoryPressure::Level::normal);
}

// A scheduler whose thread ticks at once, while start() is still storing its timer: the tick reads
// the timer as start() sets it, and the pressure it finds still reaches the handler
// (ThreadSanitizer sees the timer stored unguarded).
TEST(CompareModelTest, MemoryPressureTickingAsItStartsReportsTheRise) {
    struct Ticking : platform::Scheduler {
        struct Stop : platform::Cancellable {
            std::atomic<bool> stopped{false};
            void cancel() override { stopped = true; }
        };
        std::vector<std::thread> threads;
        std::shared_ptr<platform::Cancellable> after(platform::Seconds, std::function<void()>) override {
            return std::make_shared<Stop>();
        }
        std::shared_ptr<platform::Cancellable> every(platform::Seconds, std::function<void()> work) override {
            auto stop = std::make_shared<Stop>();
            threads.emplace_back([stop, work = std::move(work)] {
                while (!stop->stopped) {
                    work();
                    std::this_thread::yield();
                }
            });
            return stop;
        }
    };
    auto scheduler = std::make_shared<Ticking>();
    std::atomic<int> rises{0};
    auto pressure = MemoryPressure::start({[] { return std::uint64_t(1); }, [] { return std::uint64_t(100); }},
                                          scheduler, [&](MemoryPressure::Level level) {
                                              if (level == MemoryPressure::Level::critical) ++rises;
                                          });
    const auto bound = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (rises == 0 && std::chrono::steady_clock::now() < bound) {
        platform::drainMain();
        std::this_thread::yield();
    }
    pressure->cancel();
    for (auto& t : scheduler->threads) t.join();
    platform::drainMain();
    EXPECT_EQ(rises.load(), 1);
}

TEST(CompareModelTest, PanningStaysWithinTheByteBudget) {
    const std::int64_t budget = 8 << 20;
    ModelHarness h(budget);
    h.geometry.clipSize = {600, 400};
    h.geometry.visibleRect = {0, 0, 600, 400};
    showAt100(h, test::flatEngine(1000, 1000)); // 4000 × 4000 output, 1 MiB per full tile
    ASSERT_EQ(h.geometry.frameSize, (SizeF{4000, 4000}));
    for (int step = 0; step < 40; ++step) {
        h.geometry.visibleRect = {double(step) * 85, double(step) * 80, 600, 400};
        h.model->clipBoundsChanged();
        h.draw();
        h.settle();
        h.draw();
        EXPECT_LE(h.model->cache().bytes(), budget) << "step " << step;
        for (const auto& key : h.model->visibleTileKeys()) EXPECT_TRUE(h.model->cache().contains(key)) << key;
    }
    EXPECT_GT(h.held.calls().size(), 20u);
}

TEST(CompareModelTest, DividerClampsAndFollowsTheVisibleImage) {
    ModelHarness h;
    showAt100(h);
    h.geometry.visibleRect = {100, 0, 400, 700};
    h.model->setDivider(100 + 200);
    EXPECT_DOUBLE_EQ(h.model->divider(), 0.5);
    h.model->setDivider(-1000);
    EXPECT_DOUBLE_EQ(h.model->divider(), 0.02);
    h.model->setDivider(5000);
    EXPECT_DOUBLE_EQ(h.model->divider(), 0.98);
    h.model->setDivider(std::numeric_limits<double>::quiet_NaN());
    EXPECT_DOUBLE_EQ(h.model->divider(), 0.02);
    h.model->setDividerFraction(0.5);
    EXPECT_EQ(h.model->dividerPoint(), (PointF{300.5, 350}));
    h.settle();
}

// A model released while its display image renders leaves that render to finish on the queue's
// own thread. When the process exits meanwhile, exit() destroys the statics the render uses (the
// shared pool, the transform cache, the sRGB tables) while it still runs: the child below holds the
// render until every one of them made after its first line has been destroyed, then lets it finish.
struct ExitGate {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool open = false;
    bool finished = false;
    bool grey = false;
};

ExitGate& exitGate() {
    static auto& gate = *new ExitGate;
    return gate;
}

[[noreturn]] void renderWhileTheProcessExits() {
    // Registered first, so it runs after the destructors of everything made below.
    std::atexit([] {
        auto& g = exitGate();
        std::unique_lock lock(g.mutex);
        g.open = true;
        g.cv.notify_all();
        g.cv.wait(lock, [&] { return g.finished; });
        if (!g.grey) std::_Exit(3);
    });
    // Freed memory is overwritten, so a use after free shows without a sanitizer too.
    ::mallopt(M_PERTURB, 0xa5);
    platform::markMainThread();
    const TileRenderer live = TileRenderer::live();
    // One render first makes them all: the pool, the transform cache and the tables. A display
    // other than sRGB takes the conversion through a cached transform.
    const auto grey = test::flatEngine(600, 400);
    const DisplayConversion::DisplayProfile p3 = engine::ColourSpace::displayP3().icc;
    live.displayImage(*grey, p3);
    CompareModel::Dependencies deps;
    deps.renderer = live;
    deps.renderer.displayImage = [live](const engine::ResampleEngine& shown,
                                        const DisplayConversion::DisplayProfile& display) {
        auto& g = exitGate();
        {
            std::unique_lock lock(g.mutex);
            g.started = true;
            g.cv.notify_all();
            g.cv.wait(lock, [&] { return g.open; });
        }
        std::optional<DisplayImages> images;
        try {
            images = live.displayImage(shown, display);
        } catch (...) {}
        std::lock_guard lock(g.mutex);
        // Flat grey 128 stays 128 on a Display P3 screen (BGRA, opaque).
        const std::uint8_t* p = images && images->image ? images->image->bytes() : nullptr;
        g.grey = p && std::abs(p[0] - 128) <= 1 && std::abs(p[1] - 128) <= 1 && std::abs(p[2] - 128) <= 1 &&
                 p[3] == 255;
        g.finished = true;
        g.cv.notify_all();
        return images ? *images : DisplayImages{};
    };
    auto clock = std::make_shared<platform::ManualClock>();
    deps.clock = clock;
    deps.scheduler = clock;
    auto model = CompareModel::make(std::move(deps));
    model->setDisplayProfile(p3);
    model->setEngine(grey);
    {
        auto& g = exitGate();
        std::unique_lock lock(g.mutex);
        g.cv.wait(lock, [&] { return g.started; });
    }
    model.reset(); // the view closes while its display image renders
    std::exit(0);
}

TEST(CompareModelTeardownTest, ARenderRunningWhileTheProcessExitsStillFindsWhatItUses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(renderWhileTheProcessExits(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace pelorin::preview
