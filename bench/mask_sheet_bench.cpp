// The mask inspection sheet on a large photo: the three previews of one rebuild (cut-out,
// white composite, overlay tint), then the sheet opened on the photo with a brush stroke and a
// feather change rebuilt, and the process's peak resident memory.
// Usage: pelorin_mask_sheet_bench <photo.png> [repetitions]. Run with a throwaway HOME: the
// sheet stores its size in the settings file.
#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/decoders/Decoder.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "subject/BackgroundRemoval.h"
#include "subject/SegmentationModel.h"
#include "subject/ui/DisplayImage.h"
#include "subject/ui/MaskInspectionSheet.h"
#include "subject/ui/MaskInspectionView.h"

using namespace pelorin;

namespace {

// Decodes a photo, makes a mask for it and times three preview renderings, then drives the sheet
// through the Qt event loop and prints times and memory. The previews go through bestOf, which
// keeps the shortest repetition and needs at least one, or it would return its 1e300 start value.
// The sheet is timed once, from before it is opened until its view is no longer busy. Both halves
// use the same photo and mask, and the current resident size is read once these are ready.
template <class F> double bestOf(int reps, F&& f) {
    double best = 1e300;
    for (int i = 0; i < reps; ++i) {
        const auto t = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count());
    }
    return best;
}

// The second field of statm counts resident pages, so 51200 pages of 4096 bytes give 200 MB. If
// the file cannot be read, both counts stay 0 and so does the result.
long residentMB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE) / (1024 * 1024);
}

// Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so it also covers
// decoding, the mask and the previews that ran before the sheet.
long peakMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <photo> [repetitions]\n", argv[0]);
        return 2;
    }
    // Qt picks its platform plugin while QApplication is built, so the variable must be set before
    // that; a value already in the environment wins.
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    platform::markMainThread();
    platform::installMainExecutor(
        [](platform::Task task) { QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection); });
    const int reps = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;

    auto decoded = engine::decoders::decode(platform::files::readBytes(argv[1]));
    if (!decoded.image || decoded.image->bitsPerComponent() != 8 || decoded.image->channels() < 3) {
        std::fprintf(stderr, "cannot use %s (an 8-bit RGB photo is needed)\n", argv[1]);
        return 1;
    }
    auto photo = std::make_shared<const engine::PixelImage>(std::move(*decoded.image));

    // The network's mask when installed, else the photo's brightness above its mean.
    subject::ForegroundMask mask;
    const char* origin = "network";
    if (!subject::SegmentationModel::shared().unavailableReason()) {
        mask = subject::BackgroundRemoval::generateMask(*photo, 1);
    } else {
        origin = "brightness";
        // Wraps the photo's own rows without copying, the stride skipping any padding. The
        // const_cast is needed because cv::Mat takes a mutable pointer; the pixels are only read.
        cv::Mat rgb(photo->height(), photo->width(), CV_8UC(photo->channels()),
                    const_cast<std::uint8_t*>(photo->row(0)), photo->strideBytes());
        cv::Mat grey, binary;
        cv::cvtColor(rgb, grey, photo->channels() == 4 ? cv::COLOR_RGBA2GRAY : cv::COLOR_RGB2GRAY);
        // Strictly above the mean becomes 255, the rest 0: with a mean of 120, a pixel of 120
        // gives 0 and one of 121 gives 255.
        cv::threshold(grey, binary, cv::mean(grey)[0], 255, cv::THRESH_BINARY);
        mask = subject::ForegroundMask{photo->width(), photo->height(), 0,
                                       std::vector<std::uint8_t>(binary.datastart, binary.dataend)};
    }
    const long before = residentMB();

    // The three previews of a rebuild, as its worker makes them.
    const engine::ColourPolicy policy;
    QImage image;
    const double cutOut = bestOf(reps, [&] {
        image = subject::ui::displayImage(subject::BackgroundRemoval::composite(*photo, mask, false, policy));
    });
    const double white = bestOf(reps, [&] {
        image = subject::ui::displayImage(subject::BackgroundRemoval::compositeWhiteLinear(*photo, mask, policy));
    });
    const double overlay = bestOf(reps, [&] { image = subject::ui::overlayImage(mask); });
    image = QImage();

    // The sheet: opened, its first rebuild, a brush stroke and a feather change.
    QWidget parent;
    parent.resize(1200, 900);
    parent.show();
    bool doneCalled = false;
    const auto opened = std::chrono::steady_clock::now();
    QDialog* sheet = subject::ui::MaskInspectionSheet::present(&parent, photo, mask,
                                                               [&](subject::MaskInspectionResult, bool) {
                                                                   doneCalled = true;
                                                               });
    if (!sheet) {
        std::fprintf(stderr, "the sheet refused the mask\n");
        return 1;
    }
    auto* view = sheet->findChild<subject::ui::MaskInspectionView*>("maskView");
    // Waiting turns the event loop, which the tasks queued by the main executor need in order to
    // run; after ten minutes it gives up and the program ends with 1.
    auto idle = [&] { return QTest::qWaitFor([view] { return !view->isBusy(); }, 600000); };
    if (!idle()) return 1;
    const double firstShown = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    for (int i = 0; i < 20; ++i) view->recordBrushEdit(QPointF(100 + 10 * i, 100 + 5 * i));
    if (!idle()) return 1;
    // Changes a copy of the view's current record, taken after the stroke's rebuild, so that only
    // two fields differ when it is set back.
    subject::BackgroundRemovalMaskRecord record = view->record();
    record.featherPx = 8;
    record.expandPx = 4;
    view->setRecord(record);
    if (!idle()) return 1;
    const long peak = peakMB();
    // Read before rejecting, while the view, a child of the sheet, still exists.
    const double correctionMs = view->inspectionResult().correctionMs;
    sheet->reject();
    (void)QTest::qWaitFor([&] { return doneCalled; }, 10000);

    std::printf("photo %dx%d mask=%s reps=%d\n", photo->width(), photo->height(), origin, reps);
    std::printf("previews_s: cut-out %.3f white %.3f overlay %.3f (sum %.3f)\n", cutOut, white, overlay,
                cutOut + white + overlay);
    std::printf("sheet: first result shown after %.3f s; three rebuilds %.0f ms of worker time\n", firstShown,
                correctionMs);
    std::printf("memory: %ld MB with photo and mask, peak %ld MB with the sheet open\n", before, peak);
    return doneCalled ? 0 : 1;
}
