// The resident memory the document window keeps once idle after its exports: the real window
// (offscreen, real services: the subject check with the segmentation network, the render, the
// text check, the receipt) exports one photo again and again through Export Full Resolution…, the
// save panel answered with a new name each time and the success sheet with OK. After each export,
// once no sheet is up and the queued work has run, VmRSS of /proc/self/status.
// Prints "resident_mb_<n>" for each export n, as "key value" lines for bench/window-exports-memory.
// With "without-hand-back" the exports keep what the allocator freed, as they did before, for
// comparison.
//   pelorin_window_exports_memory_bench <photo> <folder> [exports] [without-hand-back]
#include "WindowBench.h"
#include "engine/ai/EstimateRender.h"
#include "platform/Dispatch.h"
#include "platform/ProcessInfo.h"
#include "window/ui/DocumentWindow.h"
#include "window/ui/SinglePhotoExportCommand.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace pelorin;
using bench::Clock;
using bench::seconds;
using bench::visible;
using bench::waitUntil;

namespace {

// What stands on screen, for a run that stalls.
void sayWhatIsUp() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            std::fprintf(stderr, "  up: %s \"%s\"\n", w->metaObject()->className(), qPrintable(w->objectName()));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PHOTO FOLDER [exports]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2];
    const int exports = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    if (argc > 4 && std::string(argv[4]) == "without-hand-back")
        window::ui::SinglePhotoExportCommand::services().returnFreeMemory = nullptr;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    bench::useOffscreenPlatform();
    QApplication app(argc, argv);
    bench::installMainQueue();
    engine::installEstimateRenderer();

    window::ui::DocumentWindow::Dependencies deps = window::ui::DocumentWindow::Dependencies::live();
    deps.noteRecentDocument = [](const std::filesystem::path&) {};
    deps.reduceMotion = [] { return true; };
    window::ui::DocumentWindow window(std::move(deps));
    window.resize(1600, 1000);
    window.show();
    window.session().open({argv[1]});
    auto document = [&] { return window.session().activeDocument(); };
    if (!waitUntil([&] { return document() && document()->engine; }, 300)) {
        std::fprintf(stderr, "the photo did not open\n");
        return 1;
    }
    std::printf("photo %dx%d, %s at %s\n", document()->engine->width(), document()->engine->height(),
                std::string(document()->options.method.rawValue()).c_str(), document()->options.sizeLabel().c_str());

    // Answers what comes up: the panel with the name, a text review, the success sheet with OK.
    int answered = 0;
    QString name;
    QTimer answerer;
    answerer.setInterval(20);
    QObject::connect(&answerer, &QTimer::timeout, [&] {
        if (auto* panel = visible<QFileDialog>(); panel && !panel->property("answered").toBool() && !name.isEmpty()) {
            panel->setProperty("answered", true);
            panel->selectFile(name);
            if (auto* field = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) field->setText(name);
            QMetaObject::invokeMethod(panel, "accept", Qt::QueuedConnection);
        }
        if (auto* review = visible<QDialog>("textReviewAlert"))
            if (auto* acknowledge = review->findChild<QPushButton*>(QStringLiteral("acknowledge")))
                acknowledge->click();
        if (auto* done = visible<QMessageBox>("exportSuccessSheet"); done && !done->property("answered").toBool()) {
            done->setProperty("answered", true);
            done->buttons().value(1)->click(); // OK
            ++answered;
        }
        // A notice (the subject check's advisory about the small photo, a text check that could not
        // run): read and closed.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* notice = qobject_cast<QMessageBox*>(w); notice && notice->isVisible() &&
                                                              notice->objectName() != "exportSuccessSheet" &&
                                                              !notice->property("answered").toBool()) {
                notice->setProperty("answered", true);
                std::printf("# notice: %s\n", qPrintable(notice->text()));
                QMetaObject::invokeMethod(notice, "done", Qt::QueuedConnection, Q_ARG(int, 0));
            }
    });
    answerer.start();

    const auto idleResident = [&] {
        if (!waitUntil([&] { return !window.sheetAttached(); }, 600)) sayWhatIsUp();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return double(platform::process::residentMemory()) / (1 << 20);
    };
    std::printf("resident_mb_0 %.1f\n", idleResident());
    for (int n = 1; n <= exports; ++n) {
        name = QString::fromStdString(folder + "/export-" + std::to_string(n) + ".png");
        const auto start = Clock::now();
        window.exportDocument();
        if (!waitUntil([&] { return answered == n; }, 1800)) {
            std::fprintf(stderr, "export %d did not end with its success sheet\n", n);
            sayWhatIsUp();
            return 1;
        }
        const double took = seconds(start, Clock::now());
        std::printf("resident_mb_%d %.1f\n", n, idleResident());
        std::printf("# export %d took %.1f s\n", n, took);
        std::fflush(stdout);
    }
    return 0;
}
