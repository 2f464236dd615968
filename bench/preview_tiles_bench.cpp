// Times the compare view's preview tiles against libvips in one process: the real CompareView
// offscreen, a 1600 × 1000 viewport at backing 1, 100 %, scale 4, centred on the output (12 tiles
// of 512), Exact and then Clarity, each on a freshly built engine; from assigning the engine to the
// first and to the last viewport tile (the display image, queued first, included and its share
// shown), median of the runs. The peer: vips_resize ×4 (lanczos3) of the same decoded pixels, then
// vips_crop and write to memory of the same 12 rectangles in order, operation cache off, as many
// worker threads as our pool. Prints "ratio preview-tiles = R.RR" (our Exact viewport / vips's).
// vips (and glib) before Qt: Qt's keyword macros would rewrite glib's "signals".
#include <vips/vips.h>

#include "WindowBench.h"
#include "engine/ResampleEngine.h"
#include "platform/Dispatch.h"
#include "preview/TileGrid.h"
#include "preview/ui/CompareView.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace pelorin;
using bench::Clock;
using bench::seconds;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Run {
    double first = 0;
    double last = 0;
    double display = 0;
    int tiles = 0;
};

// One run of the view: the engine is assigned, the viewport centred at once, and the event loop
// turned until every viewport tile is in the store.
Run runView(const engine::SourceImage& source, engine::ResampleMethod method) {
    auto engine = std::make_shared<const engine::ResampleEngine>(source);
    std::atomic<double> displayDone{0};
    Clock::time_point start;

    preview::ui::CompareView::Dependencies deps = preview::ui::CompareView::Dependencies::live();
    auto displayImage = deps.model.renderer.displayImage;
    deps.model.renderer.displayImage = [&](const engine::ResampleEngine& e, const auto& profile) {
        auto images = displayImage(e, profile);
        displayDone = seconds(start, Clock::now());
        return images;
    };
    deps.model.takeModelProgress = {};
    deps.model.memory = {};
    deps.displayProfile = {};
    QScrollArea scroll;
    scroll.setFrameShape(QFrame::NoFrame);
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll.resize(1600, 1000);
    auto* view = new preview::ui::CompareView(deps);
    view->placeIn(&scroll);
    view->setMethod(method);
    view->setScale(4);
    view->setZoom(preview::CompareZoom::percent(100));
    scroll.show();
    QCoreApplication::processEvents();

    start = Clock::now();
    view->setEngine(engine);
    scroll.horizontalScrollBar()->setValue((view->width() - 1600) / 2);
    scroll.verticalScrollBar()->setValue((view->height() - 1000) / 2);

    Run run;
    const auto wanted = view->model().viewportTiles();
    run.tiles = int(wanted.size());
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        int stored = 0;
        for (const auto& tile : wanted) stored += view->model().cache().contains(tile.key) ? 1 : 0;
        for (const auto& tile : wanted)
            if (view->model().failures().count(tile.key)) {
                std::fprintf(stderr, "tile failed: %s\n", view->model().failures().at(tile.key).c_str());
                std::exit(1);
            }
        if (stored > 0 && run.first == 0) run.first = seconds(start, Clock::now());
        if (stored == run.tiles) {
            run.last = seconds(start, Clock::now());
            break;
        }
    }
    run.display = displayDone;
    view->model().waitForQueue();
    return run;
}

// vips: the same decoded pixels resized ×4 with lanczos3, then the same 12 rectangles cut and
// written to memory in order.
double runVips(const engine::SourceImage& source, const std::vector<preview::TileSlot>& rects) {
    const engine::PixelImage& pixels = *source.image;
    const int channels = pixels.channels();
    std::vector<std::uint8_t> packed(std::size_t(pixels.width()) * pixels.height() * channels);
    for (int y = 0; y < pixels.height(); ++y)
        std::copy_n(pixels.row(y), pixels.rowBytes(), packed.data() + std::size_t(y) * pixels.rowBytes());
    const auto start = Clock::now();
    VipsImage* in = vips_image_new_from_memory(packed.data(), packed.size(), pixels.width(), pixels.height(), channels,
                                               VIPS_FORMAT_UCHAR);
    VipsImage* big = nullptr;
    if (vips_resize(in, &big, 4.0, "kernel", VIPS_KERNEL_LANCZOS3, nullptr)) {
        std::fprintf(stderr, "vips_resize: %s\n", vips_error_buffer());
        std::exit(1);
    }
    for (const auto& s : rects) {
        VipsImage* tile = nullptr;
        if (vips_crop(big, &tile, s.x, s.y, s.w, s.h, nullptr)) {
            std::fprintf(stderr, "vips_crop: %s\n", vips_error_buffer());
            std::exit(1);
        }
        std::size_t size = 0;
        void* memory = vips_image_write_to_memory(tile, &size);
        g_free(memory);
        g_object_unref(tile);
    }
    const double elapsed = seconds(start, Clock::now());
    g_object_unref(big);
    g_object_unref(in);
    return elapsed;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PHOTO.jpg [runs]\n", argv[0]);
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    bench::installMainQueue();
    if (VIPS_INIT(argv[0])) return 1;
    const unsigned threads = platform::ThreadPool::shared().size();
    vips_concurrency_set(int(threads));
    vips_cache_set_max(0);

    const engine::SourceImage source = engine::ResampleEngine::load(argv[1]);
    std::printf("photo %dx%d, output %dx%d, viewport 1600x1000 at 100 %%, threads %u\n", source.pixelWidth(),
                source.pixelHeight(), source.pixelWidth() * 4, source.pixelHeight() * 4, threads);

    std::vector<preview::TileSlot> rects;
    double exactLast = 0;
    for (auto method : {engine::ResampleMethod::exact, engine::ResampleMethod::clarity}) {
        std::vector<double> first, last, display;
        int tiles = 0;
        for (int i = 0; i < runs; ++i) {
            Run r = runView(source, method);
            first.push_back(r.first);
            last.push_back(r.last);
            display.push_back(r.display);
            tiles = r.tiles;
        }
        const double l = median(last), d = median(display);
        std::printf("%-8s tiles %2d  first %.3f s  last %.3f s  display image %.3f s (%.0f %%)  per tile %.3f s\n",
                    std::string(engine::ResampleMethod(method).title()).c_str(), tiles, median(first), l, d,
                    l > 0 ? 100 * d / l : 0, tiles ? (l - d) / tiles : 0);
        if (method == engine::ResampleMethod::exact) exactLast = l;
    }
    // The same 12 rectangles as the view's tiles (centred viewport of the 4× output).
    {
        const int W = source.pixelWidth() * 4, H = source.pixelHeight() * 4;
        const double x0 = (W - 1600) / 2, y0 = (H - 1000) / 2;
        rects = preview::TileGrid::tileSlots({x0, y0, 1600, 1000}, {0, 0, double(W), double(H)}, W, H, 1.0, 512);
    }
    std::vector<double> vips;
    for (int i = 0; i < runs; ++i) vips.push_back(runVips(source, rects));
    const double v = median(vips);
    std::printf("vips     rects %2zu  all %.3f s  per rect %.3f s\n", rects.size(), v,
                rects.empty() ? 0 : v / double(rects.size()));
    std::printf("ratio preview-tiles = %.2f\n", v > 0 ? exactLast / v : 0);
    vips_shutdown();
    return 0;
}
