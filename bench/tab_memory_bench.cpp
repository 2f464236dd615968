// The document window's memory policy in the real window (offscreen): twenty photos opened at
// once, activated one by one, then revisited. After each first paint: decoded_count,
// decoded_bytes, first_paint_ms (the window's own activation line) and the resident growth over
// the empty window. Run with the machine's memory, or with physical memory injected (argv[3]) so
// the policy's budget (a quarter) binds. Prints the ratio of the peak resident growth after a
// first paint (the photo shown with its preview's display image) to the policy's budget, and, on
// the line before, the process's high-water growth (VmHWM), which adds what decoding and the
// preview hold only for a moment.
#include "window/ui/DocumentWindow.h"

#include "export/ExportOptions.h"
#include "platform/Dispatch.h"
#include "platform/ProcessInfo.h"
#include "preview/ui/CompareView.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThread>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pelorin;

namespace {

long long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
    return 0;
}

bool waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder of JPEGs> <label> [physical memory bytes]\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    platform::markMainThread();
    platform::installMainExecutor([](platform::Task task) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
    });
    std::vector<std::filesystem::path> photos;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
        if (entry.path().extension() == ".jpg") photos.push_back(entry.path());
    std::sort(photos.begin(), photos.end());

    // Exact previews: the AI runner is not what this measures.
    auto options = exporting::ExportOptions::saved();
    options.method = engine::ResampleMethod::exact;
    options.save();

    auto dependencies = window::ui::DocumentWindow::Dependencies::live();
    dependencies.noteRecentDocument = nullptr;
    if (argc > 3) dependencies.physicalMemory = std::strtoull(argv[3], nullptr, 10);
    const double budget = 0.25 * static_cast<double>(dependencies.physicalMemory);
    window::ui::DocumentWindow window(dependencies);
    std::string lastLine;
    window.session().tabsLog = [&](const std::string& line) { lastLine = line; };
    window.resize(1068, 688);
    window.show();
    waitFor([] { return false; }, 300);
    malloc_trim(0);
    const long long baseKiB = statusKiB("VmRSS");
    std::printf("%s: physical memory %llu, budget %.0f bytes, empty window resident %lld KiB\n", argv[2],
                static_cast<unsigned long long>(dependencies.physicalMemory), budget, baseKiB);
    std::printf("%-5s %-28s %8s %14s %8s %14s\n", "step", "photo", "decoded", "decoded_bytes", "paint_ms",
                "growth_bytes");

    long long peakGrowth = 0;
    auto settle = [&](const std::string& name, int step) {
        const bool painted = waitFor(
            [&] {
                return lastLine.find("first_paint_ms=-1") == std::string::npos && !lastLine.empty() &&
                       window.session().displayedID() == window.session().tabs().activeID();
            },
            120000);
        // The preview's own display image is part of what a shown photo costs.
        waitFor(
            [&] { return window.compareView()->model().displayImageState() != preview::DisplayImageState::pending; },
            60000);
        const long long growth = (statusKiB("VmRSS") - baseKiB) * 1024;
        peakGrowth = std::max(peakGrowth, growth);
        const auto& m = window.session().lastActivationMetrics();
        std::printf("%-5d %-28s %8lld %14lld %8lld %14lld%s\n", step, name.c_str(), m ? m->decodedCount : -1,
                    m ? static_cast<long long>(m->decodedBytes) : -1LL, m && m->firstPaintMs ? *m->firstPaintMs : -1LL,
                    growth, painted ? "" : "  (no paint)");
        std::fflush(stdout);
        lastLine.clear();
    };
    window.session().open(photos);
    settle(photos.back().filename().string(), 0);
    int step = 1;
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& d : std::vector<window::DocumentTabs::Document>(window.session().tabs().documents())) {
            if (window.session().tabs().activeID() == d->id) continue;
            window.session().activate(d->id);
            settle(d->path.filename().string(), step++);
        }
    }
    const long long hwmGrowth = (statusKiB("VmHWM") - baseKiB) * 1024;
    std::printf("%s: peak resident growth after paint %lld bytes, high-water growth %lld bytes, budget %.0f\n", argv[2],
                peakGrowth, hwmGrowth, budget);
    std::printf("high-water growth over the budget: %.2f\n", static_cast<double>(hwmGrowth) / budget);
    std::printf("ratio %s = %.2f\n", argv[2], static_cast<double>(peakGrowth) / budget);
    return 0;
}
