// Times the first Canvas… of the real document window (offscreen, 1600 × 1000) on one photo: from
// the command until the canvas sheet is on screen, the segmentation network checked from the start
// each time (the shared network let go and the heap trimmed before every run, its file already in
// the page cache).
// Alternately with the window's Enhance (AI) preview rendering and with that preview stopped, the
// photo, the window and the network the same. Prints each run, with when the check started and
// how long it took on its own thread, then the medians as "key value" lines for bench/canvas-first.
//   pelorin_canvas_first_bench <photo> [runs]
#include "WindowBench.h"
#include "engine/ai/EstimateRender.h"
#include "platform/Dispatch.h"
#include "preview/ui/CompareView.h"
#include "subject/SegmentationModel.h"
#include "window/ui/DocumentWindow.h"

#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace pelorin;
using bench::Clock;
using bench::seconds;
using bench::visible;
using bench::waitUntil;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// When the last check started and ended (steady clock, nanoseconds since its epoch).
std::atomic<long long> checkStarted{0}, checkEnded{0}, checkCpu{0}, checkFaults{0};
long long stamp() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}
Clock::time_point fromStamp(long long ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PHOTO [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    bench::installMainQueue();
    engine::installEstimateRenderer();

    auto& network = subject::SegmentationModel::shared();
    if (auto reason = network.unavailableReason()) { // also brings the file into the page cache
        std::fprintf(stderr, "the segmentation network is unavailable: %s\n", reason->c_str());
        return 1;
    }
    subject::ForegroundSegmenter segmenter = subject::SegmentationModel::segmenter();
    segmenter.unavailableReason = [] {
        checkStarted = stamp();
        rusage before{}, after{};
        getrusage(RUSAGE_THREAD, &before);
        auto answer = subject::SegmentationModel::shared().unavailableReason();
        getrusage(RUSAGE_THREAD, &after);
        checkEnded = stamp();
        const auto us = [](const timeval& t) { return t.tv_sec * 1000000LL + t.tv_usec; };
        checkCpu = us(after.ru_utime) + us(after.ru_stime) - us(before.ru_utime) - us(before.ru_stime);
        checkFaults = after.ru_minflt - before.ru_minflt;
        return answer;
    };

    window::ui::DocumentWindow::Dependencies deps = window::ui::DocumentWindow::Dependencies::live();
    deps.segmenter = segmenter;
    deps.noteRecentDocument = [](const std::filesystem::path&) {};
    deps.reduceMotion = [] { return true; };
    deps.checkNetworkEarly = false; // each run times the check itself
    window::ui::DocumentWindow window(std::move(deps));
    window.resize(1600, 1000);
    window.show();
    window.session().open({argv[1]});
    auto& model = window.compareView()->model();
    auto document = [&] { return window.session().activeDocument(); };
    if (!waitUntil([&] { return document() && document()->engine; }, 300)) {
        std::fprintf(stderr, "the photo did not open\n");
        return 1;
    }
    const auto& engine = *document()->engine;
    const auto target = engine.targetSize(4);
    std::printf("photo %dx%d, Enhance (AI) preview at Fit of %dx%d, threads %u\n", engine.width(), engine.height(),
                target.width, target.height, platform::ThreadPool::shared().size());
    if (document()->options.method != engine::ResampleMethod::estimate) {
        std::fprintf(stderr, "the photo opened without Enhance (AI)\n");
        return 1;
    }
    using Phase = preview::RenderProgressModel::Phase;
    const auto rendering = [&] { return model.renderModel().phase == Phase::rendering; };
    // The render is under way once the network has finished a tile of it.
    const auto tilesDone = [&] { return model.modelTiles() ? model.modelTiles()->first : 0; };
    const auto aiUnderWay = [&] { return rendering() && tilesDone() >= 1; };

    // One first Canvas…: the seconds until the sheet shows, or a negative number when it never did.
    const auto firstCanvas = [&](const char* label, bool busy) -> double {
        if (!network.release()) return -1;
        // The heap's free pages go back to the system, as none of a check before are there for the
        // first of a process: the network's few hundred megabytes are paged in afresh each run.
        ::malloc_trim(0);
        checkStarted = checkEnded = 0;
        const auto start = Clock::now();
        window.showCanvasPreview();
        QDialog* sheet = nullptr;
        if (!waitUntil([&] { return (sheet = visible<QDialog>("canvasPreviewSheet")) != nullptr; }, 900)) return -1;
        const double took = seconds(start, Clock::now());
        const bool stillRendering = rendering();
        const long long started = checkStarted, ended = checkEnded;
        std::printf("%-5s first Canvas… %.3f s (check began after %.3f s, ran %.3f s, %.3f s of processor, %lld page "
                    "faults)%s\n",
                    label, took, started ? seconds(start, fromStamp(started)) : -1.0,
                    started && ended ? seconds(fromStamp(started), fromStamp(ended)) : -1.0, checkCpu.load() / 1e6,
                    checkFaults.load(), busy && !stillRendering ? " — the preview had finished: not counted" : "");
        std::fflush(stdout);
        sheet->findChild<QPushButton*>("cancel")->click();
        waitUntil([&] { return !window.sheetAttached(); }, 60);
        return busy && !stillRendering ? -1 : took;
    };

    std::vector<double> busyTimes, idleTimes;
    for (int run = 0; run < runs; ++run) {
        if (!waitUntil(aiUnderWay, 900)) {
            std::fprintf(stderr, "the Enhance (AI) preview did not get under way\n");
            return 1;
        }
        if (const double t = firstCanvas("busy", true); t >= 0) busyTimes.push_back(t);
        // Stopped, as the strip's Cancel stops it: nothing of the preview runs.
        model.cancelRendering();
        model.waitForQueue();
        if (const double t = firstCanvas("idle", false); t >= 0) idleTimes.push_back(t);
        model.resumeRendering();
    }
    model.cancelRendering();
    model.waitForQueue();
    if (busyTimes.empty() || idleTimes.empty()) {
        std::fprintf(stderr, "no complete pair of runs\n");
        return 1;
    }
    std::printf("busy_seconds %.3f\nidle_seconds %.3f\nbusy_runs %zu\nidle_runs %zu\n", median(busyTimes),
                median(idleTimes), busyTimes.size(), idleTimes.size());
    return 0;
}
