// Helpers of the preview window tests: the Qt application draining the platform main queue (as
// the program does), and a test window that hosts the compare view in its scroll area with the
// progress strip and the inspector, wired as the main window wires them.
#pragma once
#include "engine/ai/EstimateEngine.h"
#include "preview/PreviewTestSupport.h"
#include "preview/ui/CompareView.h"
#include "preview/ui/InspectorView.h"
#include "preview/ui/RenderProgress.h"
#include "ui/QtTestApp.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace pelorin::preview::ui::test {

inline QApplication& app() { return pelorin::ui::test::appDrainingMainQueue(); }

inline void settle() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// A window as the main window builds it: the compare view in a scroll area, the strip under it,
// the inspector at the side; the view's progress goes to the strip and the strip's buttons back.
// The view and the strip run on a manual clock; tiles render through `renderer`.
struct TestWindow {
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::unique_ptr<QWidget> window;
    QScrollArea* scroll = nullptr;
    CompareView* view = nullptr;
    RenderProgressStrip* strip = nullptr;
    InspectorView* inspector = nullptr;
    bool reduceMotion = false;

    explicit TestWindow(TileRenderer renderer, QSize size = QSize(1100, 700), bool withInspector = true,
                        std::function<DisplayConversion::DisplayProfile(const QScreen*)> profile = {}) {
        app();
        window = std::make_unique<QWidget>();
        window->resize(size);
        auto* row = new QHBoxLayout(window.get());
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        auto* column = new QVBoxLayout;
        column->setContentsMargins(0, 0, 0, 0);
        row->addLayout(column, 1);
        scroll = new QScrollArea;
        scroll->setFrameShape(QFrame::NoFrame);
        column->addWidget(scroll, 1);

        CompareView::Dependencies deps;
        deps.model.renderer = std::move(renderer);
        deps.model.clock = clock;
        deps.model.scheduler = clock;
        deps.model.reduceMotion = [this] { return reduceMotion; };
        deps.model.modelTileCount = [](int length) { return engine::EstimateEngine::gridOrigins(length).size(); };
        deps.displayProfile = std::move(profile);
        view = new CompareView(std::move(deps));
        view->placeIn(scroll);

        strip = new RenderProgressStrip(
            RenderProgressStrip::Dependencies{clock, clock, [this] { return reduceMotion; }});
        auto* stripRow = new QHBoxLayout;
        stripRow->setContentsMargins(12, 8, 12, 12);
        stripRow->addWidget(strip);
        column->addLayout(stripRow);
        view->onRenderProgress = [this](const RenderProgressModel& m, const RenderStripContext& c) {
            strip->apply(m, c);
        };
        strip->onCancel = [this] { view->cancelRendering(); };
        strip->onRender = [this] { view->resumeRendering(); };
        if (withInspector) {
            inspector = new InspectorView;
            inspector->setFixedWidth(280);
            row->addWidget(inspector);
        }
    }
    ~TestWindow() {
        view->model().waitForQueue();
        settle();
    }

    void show() {
        window->show();
        window->activateWindow();
        QApplication::setActiveWindow(window.get());
        settle();
    }
    // Lets time pass on the manual clock, then delivers what that started.
    void advance(double seconds) {
        clock->advance(platform::Seconds(seconds));
        settle();
    }
    // Waits for the preview queue (every held tile must be released) and delivers its results.
    void finish() {
        view->model().waitForQueue();
        settle();
        view->repaint();
        settle();
        view->model().waitForQueue();
        settle();
    }
};

} // namespace pelorin::preview::ui::test
