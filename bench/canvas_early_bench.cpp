// The first Canvas… of a process against the second, as a user meets them: the real document
// window (offscreen, 1600 × 1000, Fit) opens one photo with the real segmentation network, the
// preview renders until idle, the user looks at the photo for a while (`think` seconds), then
// chooses Canvas…, cancels the sheet and chooses it again. Each Canvas… is timed from the command
// until the canvas sheet is on screen. One pair a process: the network's check is the process's.
// Prints the times as "key value" lines for bench/canvas-early, with when the early check ended.
// With "without-early-check" the network is checked at the first Canvas… only, as it was before.
//   pelorin_canvas_early_bench <photo> <think seconds> [without-early-check]
#include "WindowBench.h"
#include "engine/ai/EstimateRender.h"
#include "platform/Dispatch.h"
#include "preview/ui/CompareView.h"
#include "subject/SegmentationModel.h"
#include "window/ui/DocumentWindow.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace pelorin;
using bench::Clock;
using bench::seconds;
using bench::visible;
using bench::waitUntil;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PHOTO THINK_SECONDS\n", argv[0]);
        return 2;
    }
    const double think = std::atof(argv[2]);
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    bench::installMainQueue();
    engine::installEstimateRenderer();

    auto& network = subject::SegmentationModel::shared();
    window::ui::DocumentWindow::Dependencies deps = window::ui::DocumentWindow::Dependencies::live();
    deps.noteRecentDocument = [](const std::filesystem::path&) {};
    deps.reduceMotion = [] { return true; };
    deps.checkNetworkEarly = !(argc > 3 && std::string(argv[3]) == "without-early-check");
    window::ui::DocumentWindow window(std::move(deps));
    window.resize(1600, 1000);
    window.show();
    const auto opened = Clock::now();
    window.session().open({argv[1]});
    auto& model = window.compareView()->model();
    auto document = [&] { return window.session().activeDocument(); };
    if (!waitUntil([&] { return document() && document()->engine; }, 300)) {
        std::fprintf(stderr, "the photo did not open\n");
        return 1;
    }
    using Phase = preview::RenderProgressModel::Phase;
    const auto idle = [&] {
        return model.pending().empty() && !model.gateScheduled() && model.renderModel().phase != Phase::rendering;
    };
    if (!waitUntil(idle, 900)) {
        std::fprintf(stderr, "the preview did not finish\n");
        return 1;
    }
    const auto previewIdle = Clock::now();
    Clock::time_point checked{};
    waitUntil(
        [&] {
            if (checked == Clock::time_point{} && network.checked()) checked = Clock::now();
            return seconds(previewIdle, Clock::now()) >= think;
        },
        think + 1);
    const auto& engine = *document()->engine;
    std::printf(
        "photo %dx%d, %s preview idle %.3f s after opening; the early check %s\n", engine.width(), engine.height(),
        std::string(document()->options.method.rawValue()).c_str(), seconds(opened, previewIdle),
        checked == Clock::time_point{}
            ? "had not ended (or not begun) when Canvas… was chosen"
            : ("ended " + std::to_string(seconds(previewIdle, checked)) + " s after the preview was idle").c_str());

    const auto canvas = [&]() -> double {
        const auto start = Clock::now();
        window.showCanvasPreview();
        QDialog* sheet = nullptr;
        if (!waitUntil([&] { return (sheet = visible<QDialog>("canvasPreviewSheet")) != nullptr; }, 900)) return -1;
        const double took = seconds(start, Clock::now());
        sheet->findChild<QPushButton*>("cancel")->click();
        waitUntil([&] { return !window.sheetAttached(); }, 60);
        return took;
    };
    const double first = canvas();
    const double second = canvas();
    if (first < 0 || second < 0) {
        std::fprintf(stderr, "the canvas sheet did not open\n");
        return 1;
    }
    std::printf("first_seconds %.3f\nsecond_seconds %.3f\n", first, second);
    return 0;
}
