// Helpers of the subject window tests: the Qt application draining the platform main queue,
// a clock for durations that moves one millisecond per reading, views on a manual scheduler
// with a real worker, small photos and masks, and screenshots kept for people to look at.
#pragma once
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMetaObject>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "engine/Image.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "subject/ForegroundMask.h"
#include "subject/SegmentationModel.h"
#include "subject/ui/MaskInspectionView.h"
#include "ui/QtTestApp.h"
#include "ui/WindowTestKit.h"

namespace pelorin::subject::ui::test {

// The application, with the platform main queue drained by its event loop (as the program does).
inline QApplication& app() { return pelorin::ui::test::appDrainingMainQueue(); }

inline void settle() { pelorin::ui::test::settle(); }

// Durations without time: every reading is one millisecond after the one before.
class SteppingClock : public platform::Clock {
public:
    platform::WallTime now() const override { return platform::WallTime{} + std::chrono::milliseconds(ticks_.load()); }
    double monotonicSeconds() const override { return 0.001 * double(++ticks_); }

private:
    mutable std::atomic<long long> ticks_{0};
};

// A segmenter that names a model without running one (the records' provenance).
inline ForegroundSegmenter namedSegmenter() {
    return ForegroundSegmenter{
        {},
        [] { return std::optional<std::string>(); },
        [] {
            return std::optional<SegmentationModelInfo>(
                SegmentationModelInfo{"isnet-general-use", std::string(64, 'a'), "OpenCV DNN", "4.6.0"});
        },
    };
}

// A view's collaborators under the test's control: rebuilds wait for advance(), run on a real
// worker, and come back on the next settle().
struct Rig {
    std::shared_ptr<platform::ManualClock> scheduler = std::make_shared<platform::ManualClock>();
    std::shared_ptr<SteppingClock> clock = std::make_shared<SteppingClock>();
    std::shared_ptr<platform::SerialQueue> worker = std::make_shared<platform::SerialQueue>(
        MaskInspectionView::workerLabel);

    MaskInspectionView::Environment environment() const {
        return MaskInspectionView::Environment{scheduler, clock, worker, namedSegmenter()};
    }
    // Lets `seconds` pass, waits for the worker to finish what that started, and delivers its
    // results on the main thread.
    void pass(double seconds = MaskInspectionView::rebuildDelaySeconds) {
        scheduler->advance(platform::Seconds(seconds));
        worker->sync([] {});
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
};

inline engine::ColourSpace srgb() { return engine::ColourSpace::sRGB(); }

// An 8-bit RGB photo of one colour.
inline std::shared_ptr<const engine::PixelImage> solidPhoto(int w, int h, int r, int g, int b) {
    auto img = engine::PixelImage::create(w, h, 3, 8, false, srgb());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + std::size_t(x) * 3;
            p[0] = std::uint8_t(r), p[1] = std::uint8_t(g), p[2] = std::uint8_t(b);
        }
    return std::make_shared<const engine::PixelImage>(std::move(img));
}

// Foreground (255) in the columns [from, to), background elsewhere.
inline ForegroundMask columnsMask(int w, int h, int from, int to) {
    ForegroundMask mask{w, h, 4.5, std::vector<std::uint8_t>(std::size_t(w) * h, 0)};
    for (int y = 0; y < h; ++y)
        for (int x = from; x < to; ++x) mask.values[std::size_t(y) * w + x] = 255;
    return mask;
}

inline int value(const ForegroundMask& mask, int x, int y) { return mask.values[std::size_t(y) * mask.width + x]; }

inline ::testing::AssertionResult near(QColor actual, QColor expected, int tolerance = 2) {
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

inline bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Waits until the window is mapped and painted; X11 maps windows asynchronously.
inline void waitShown(QWidget* window) { ASSERT_TRUE(::pelorin::ui::test::waitShown(window)); }

// Lets the window system catch up with a changed window (new size, new content) before a
// screenshot: X11 resizes and repaints asynchronously.
inline void caughtUp(QWidget* window) { ASSERT_TRUE(::pelorin::ui::test::waitShown(window)); }

// The window as the screen shows it, kept and checked (the window suites' own helpers).
using pelorin::ui::test::capture;
using pelorin::ui::test::keep;
using pelorin::ui::test::keepCaptured;
using pelorin::ui::test::shows;

} // namespace pelorin::subject::ui::test
