// Times the compare view's Fit view of one photo with Enhance (AI): the real CompareView offscreen,
// a 1600 × 1000 viewport at backing 1, Fit, the given scale, the shared AI runner as the program
// installs it. From assigning the engine until every wanted tile of the viewport is in the store
// (the whole-output AI picture at Fit; the display image stands for the Exact side). Prints the
// seconds, the peak resident memory of the process (VmHWM) and, with --export, the seconds of the
// same photo's Enhance export through the engine in the same process (a cross-check of the
// agent's figure that bench/preview-ai prints beside it).
#include "WindowBench.h"
#include "engine/ResampleEngine.h"
#include "engine/ai/EstimateRender.h"
#include "platform/Dispatch.h"
#include "preview/ui/CompareView.h"

#include <QApplication>
#include <QEventLoop>
#include <QScrollArea>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace pelorin;
using bench::Clock;
using bench::seconds;

namespace {

// The process's peak resident set in MB (VmHWM).
double peakMB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PHOTO SCALE [--export]\n", argv[0]);
        return 2;
    }
    const double scale = std::atof(argv[2]);
    const bool alsoExport = argc > 3 && std::strcmp(argv[3], "--export") == 0;
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    bench::installMainQueue();
    engine::installEstimateRenderer();

    const auto loadStart = Clock::now();
    auto engine = std::make_shared<const engine::ResampleEngine>(engine::ResampleEngine::load(argv[1]));
    const double load = seconds(loadStart, Clock::now());
    const auto target = engine->targetSize(scale);
    std::printf("photo %dx%d, output %dx%d (%.0f MP), viewport 1600x1000 at Fit, threads %u, load %.2f s\n",
                engine->width(), engine->height(), target.width, target.height,
                double(target.width) * target.height / 1e6, platform::ThreadPool::shared().size(), load);

    {
        preview::ui::CompareView::Dependencies deps = preview::ui::CompareView::Dependencies::live();
        deps.displayProfile = {};
        QScrollArea scroll;
        scroll.setFrameShape(QFrame::NoFrame);
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.resize(1600, 1000);
        auto* view = new preview::ui::CompareView(deps);
        view->placeIn(&scroll);
        view->setScale(scale);
        view->setMethod(engine::ResampleMethod::estimate);
        view->setZoom(preview::CompareZoom::fit());
        scroll.show();
        QCoreApplication::processEvents();

        const auto start = Clock::now();
        view->setEngine(engine);
        auto& model = view->model();
        // Checked ten times a second from a timer, as a window would: a loop that asked after
        // every event kept the main thread busy against the AI's threads.
        const auto complete = [&] {
            const auto tiles = model.viewportTiles();
            for (const auto& tile : tiles) {
                if (model.failures().count(tile.key)) {
                    std::fprintf(stderr, "tile failed: %s\n", model.failures().at(tile.key).c_str());
                    std::exit(1);
                }
                if (!model.cache().contains(tile.key)) return false;
            }
            return !tiles.empty() && model.displayImageState() == preview::DisplayImageState::ready;
        };
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(100);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (complete()) loop.quit();
        });
        poll.start();
        loop.exec();
        const double fit = seconds(start, Clock::now());
        std::printf("preview Fit view with Enhance (AI) at %gx: %.2f s, peak %.0f MB\n", scale, fit, peakMB());
        std::printf("preview_seconds %.3f\npreview_peak_mb %.0f\n", fit, peakMB());
        model.waitForQueue();
    }

    if (alsoExport) {
        const auto start = Clock::now();
        try {
            engine::PixelImage image = engine->exportImage(
                {.target = target, .method = engine::ResampleMethod::estimate});
            std::printf("export in this process: %.2f s (%dx%d)\n", seconds(start, Clock::now()), image.width(),
                        image.height());
        } catch (const std::exception& e) {
            std::printf("export in this process: refused: %s\n", e.what());
        }
    }
    return 0;
}
