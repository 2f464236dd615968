// A real export in the window (offscreen) with the real subject check, text check and writer on
// a sample photo, from the command to the success sheet. The loop must keep turning while the
// checks and the writer work; the longest gap between two turns and the most the main thread
// worked in one (its own CPU time) are reported with the test's properties, not held to a time.
#include "WindowTestSupport.h"

#include "window/ui/SinglePhotoExportCommand.h"

#include "testkit/TestImages.h"

#include <QDialog>
#include <QFileDialog>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <iostream>

namespace pelorin::window::ui::test {
namespace {

namespace fs = std::filesystem;
namespace Command = SinglePhotoExportCommand;
using pelorin::ui::test::AlertAnswerer;
using pelorin::ui::test::waitFor;

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The loop's turns: the longest wall gap between two, and the most CPU the thread spent in one.
class LoopWatch {
public:
    LoopWatch() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(2);
        QObject::connect(&timer_, &QTimer::timeout, [this] { turn(); });
    }
    void start() {
        lastWall_.start();
        lastCpu_ = threadCpuMs();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    double longestWallMs() const { return longestWall_; }
    double mostCpuMs() const { return mostCpu_; }
    long turns() const { return turns_; }

private:
    void turn() {
        const double cpu = threadCpuMs();
        longestWall_ = std::max(longestWall_, lastWall_.nsecsElapsed() / 1e6);
        mostCpu_ = std::max(mostCpu_, cpu - lastCpu_);
        lastWall_.restart();
        lastCpu_ = cpu;
        ++turns_;
    }
    QTimer timer_;
    QElapsedTimer lastWall_;
    double lastCpu_ = 0;
    double longestWall_ = 0, mostCpu_ = 0;
    long turns_ = 0;
};

TEST(ExportMainLoop, NothingInARealExportHoldsUpTheWindow) {
    testkit::TempHome home;
    testkit::TempDir photos;
    const fs::path source = photos.path() / "coffee.png";
    if (testkit::haveSamplePhotos())
        testkit::writePng(source, {.width = 1200, .height = 800, .from = testkit::samplePhoto("coffee")});
    else testkit::writePng(source, {.width = 1200, .height = 800});
    Harness h;
    auto window = h.make();
    window->show();
    pelorin::ui::test::waitShown(window.get());
    window->session().open({source});
    std::move(h.loads.back().completion)(TabSession::decode(source));
    auto document = window->session().activeDocument();
    ASSERT_TRUE(document && document->engine);
    document->options.formatFollowsSource = false;
    document->options.format = engine::ExportFormat::png;
    document->options.method = engine::ResampleMethod::exact;
    document->options.sizeMode = engine::SizeMode::x2;

    // The real checks and writer; only the busy flag and "Show in Files" are the test's.
    const Command::Services saved = Command::services();
    bool busy = false;
    Command::services().beginExport = [&](auto) { return !std::exchange(busy, true); };
    Command::services().endExport = [&] { busy = false; };
    Command::services().reveal = [](const fs::path&) {};

    AlertAnswerer answerer;
    answerer.answers = {0, 0, 1}; // a quality notice, a text notice, then OK on the success sheet
    QTimer reviewer;              // a text review, should one come, is acknowledged
    reviewer.setInterval(10);
    QObject::connect(&reviewer, &QTimer::timeout, [] {
        if (auto* review = pelorin::ui::test::visibleTopLevel<QDialog>("textReviewAlert"))
            if (auto* acknowledge = review->findChild<QPushButton*>("acknowledge")) acknowledge->click();
    });
    reviewer.start();

    LoopWatch watch;
    watch.start();
    QTimer::singleShot(0, window.get(), [&] { window->exportDocument(); });
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(
        waitFor([&] { return (panel = pelorin::ui::test::visibleTopLevel<QFileDialog>()) != nullptr; }, 300000));
    saveAs(panel, "coffee_2400x1600.png");
    const long turnsBeforeTheWork = watch.turns();
    ASSERT_TRUE(waitFor(
        [&] {
            return std::any_of(answerer.seen.begin(), answerer.seen.end(),
                               [](const auto& s) { return s.text.startsWith("Exported "); });
        },
        600000));
    watch.stop();
    Command::services() = saved;

    EXPECT_TRUE(fs::exists(photos.path() / "coffee_2400x1600.png"));
    std::cout << "longest main-loop gap " << watch.longestWallMs() << " ms, most main-thread work in one gap "
              << watch.mostCpuMs() << " ms\n";
    RecordProperty("longest_gap_ms", std::to_string(watch.longestWallMs()));
    RecordProperty("most_work_in_a_gap_ms", std::to_string(watch.mostCpuMs()));
    // A check or a render on the main thread would hold the loop from the panel to the result.
    EXPECT_GT(watch.turns(), turnsBeforeTheWork + 1) << "the loop did not turn while the export worked";
}

} // namespace
} // namespace pelorin::window::ui::test
