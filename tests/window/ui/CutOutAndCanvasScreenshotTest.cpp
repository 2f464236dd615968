// Screenshots on a real X server, light and dark, for people to look at: Remove Background's
// format alert over the window, and the canvas preview being prepared for a photo stored turned.
#include "WindowTestSupport.h"

#include "window/ui/BackgroundRemovalCommand.h"

#include "testkit/TestImages.h"
#include "ui/AppColors.h"

#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace pelorin::window::ui::test {
namespace {

namespace fs = std::filesystem;
using pelorin::ui::ColorScheme;
using pelorin::ui::test::capture;
using pelorin::ui::test::keep;
using pelorin::ui::test::keepCaptured;
using pelorin::ui::test::visibleTopLevel;
using pelorin::ui::test::waitFor;

class CutOutAndCanvasScreenshot : public ::testing::TestWithParam<ColorScheme> {};

TEST_P(CutOutAndCanvasScreenshot, FormatAlertAndCanvasPreparation) {
    pelorin::ui::AppColors::setAppearanceOverride(GetParam());
    const QString scheme = GetParam() == ColorScheme::dark ? "dark" : "light";
    testkit::TempHome home;
    testkit::TempDir photos;
    Harness h;
    h.reduceMotion = true;
    auto w = h.make();
    w->resize(1068, 688);
    w->show();
    pelorin::ui::test::waitShown(w.get());

    // The format alert, with the mask and its inspection stood in for.
    const fs::path photo = photos.path() / "IMG_1.png";
    if (testkit::haveSamplePhotos())
        testkit::writePng(photo, {.width = 900, .height = 600, .from = testkit::samplePhoto("coffee")});
    else testkit::writePng(photo, {.width = 900, .height = 600});
    w->session().open({photo});
    std::move(h.loads.back().completion)(TabSession::decode(photo));
    auto& services = BackgroundRemovalCommand::services();
    const pelorin::ui::test::Restored restored(services);
    services.unavailableReason = [] { return std::optional<std::string>(); };
    services.uprightMask = [](const engine::SourceImage& source) -> BackgroundRemovalWork::Upright {
        subject::ForegroundMask mask;
        mask.width = source.image->width();
        mask.height = source.image->height();
        mask.values.assign(std::size_t(mask.width) * mask.height, 255);
        return {source.image, mask};
    };
    services.inspect = [](QWidget*, std::shared_ptr<const engine::PixelImage>, subject::ForegroundMask mask,
                          subject::ui::MaskInspectionSheet::Done done) {
        platform::asyncMain([mask, done] {
            subject::MaskInspectionResult r;
            r.mask = mask;
            done(r, true);
        });
        return nullptr;
    };
    w->removeBackground();
    QWidget* format = nullptr;
    ASSERT_TRUE(waitFor([&] { return (format = visibleTopLevel("backgroundRemovalFormat")) != nullptr; }, 60000));
    pelorin::ui::test::waitShown(format);
    EXPECT_TRUE(keepCaptured(w.get(), "window-cutout-format-" + scheme));
    EXPECT_TRUE(keepCaptured(format, "window-cutout-format-alert-" + scheme));
    for (QAbstractButton* b : qobject_cast<QMessageBox*>(format)->buttons())
        if (b->text() == "Cancel") b->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    pelorin::ui::test::settle();

    // The canvas preview of a large photo stored turned: the preparation sheet comes first.
    const fs::path turned = photos.path() / "turned.jpg";
    testkit::writeJpeg(turned, {.width = 6000, .height = 4000, .orientation = 6});
    w->session().open({turned});
    std::move(h.loads.back().completion)(TabSession::decode(turned));
    w->session().activeDocument()->options.sizeMode = engine::SizeMode::x2;
    {
        // The photo is turned upright on a worker, and the sheet goes with its result: held here,
        // so the sheet stays for its pictures.
        pelorin::ui::test::HeldMainQueue held;
        w->showCanvasPreview();
        QWidget* preparing = visibleTopLevel("canvasPreparing");
        ASSERT_TRUE(preparing) << "the preparation sheet shows at once";
        ASSERT_TRUE(pelorin::ui::test::waitShown(preparing));
        EXPECT_TRUE(keepCaptured(w.get(), "window-canvas-preparing-" + scheme));
        EXPECT_TRUE(keepCaptured(preparing, "window-canvas-preparing-sheet-" + scheme));
    }
    QWidget* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = visibleTopLevel("canvasPreviewSheet")) != nullptr; }, 60000));
    sheet->findChild<QPushButton*>("cancel")->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    pelorin::ui::AppColors::setAppearanceOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Schemes, CutOutAndCanvasScreenshot, ::testing::Values(ColorScheme::light, ColorScheme::dark));

} // namespace
} // namespace pelorin::window::ui::test
