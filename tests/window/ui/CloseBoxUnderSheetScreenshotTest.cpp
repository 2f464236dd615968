// The close box of the tab whose export runs, clicked on a real X server while the progress sheet
// blocks the window (Qt hands that press to no widget): the window says why the tab stays, over
// the sheet, and the export goes on to its end. Light and dark pictures for people to look at.
#include "WindowTestSupport.h"

#include "window/ui/SinglePhotoExportCommand.h"
#include "window/ui/TabStripView.h"

#include "export/ui/ExportProgressWindow.h"
#include "preview/ui/InspectorView.h"
#include "testkit/Process.h"
#include "testkit/TestImages.h"
#include "ui/AppColors.h"

#include <QFileDialog>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace pelorin::window::ui::test {
namespace {

namespace fs = std::filesystem;
using pelorin::ui::ColorScheme;
using pelorin::ui::test::keepCaptured;
using pelorin::ui::test::waitFor;

// A press and release of the first button where the display is at `global`, as a user's click.
void clickAt(QPoint global) {
    const auto clicked = testkit::runProcess({"xdotool", "mousemove", "--sync", std::to_string(global.x()),
                                              std::to_string(global.y()), "click", "1"},
                                             std::chrono::minutes(2));
    EXPECT_EQ(clicked.status, 0) << clicked.errors;
}

class CloseBoxUnderSheetScreenshot : public ::testing::TestWithParam<ColorScheme> {};

TEST_P(CloseBoxUnderSheetScreenshot, TheExportingTabsCloseBoxSaysWhyItStays) {
    pelorin::ui::AppColors::setAppearanceOverride(GetParam());
    const QString scheme = GetParam() == ColorScheme::dark ? "dark" : "light";
    testkit::TempHome home;
    testkit::TempDir photos;
    const fs::path source = photos.path() / "pier.png";
    testkit::writePng(source, {.width = 40, .height = 30});
    Harness h;
    h.reduceMotion = true;
    auto w = h.make();
    if (!pelorin::ui::test::onX11()) GTEST_SKIP() << "a press a sheet blocks is the X server's";
    w->resize(1068, 688);
    w->show();
    ASSERT_TRUE(pelorin::ui::test::waitShown(w.get()));
    w->session().open({source});
    h.decode(source.filename().string());
    auto& inspector = *w->inspector();
    inspector.setMethod(engine::ResampleMethod::exact);
    inspector.onMethod(engine::ResampleMethod::exact);
    inspector.selectFormat(engine::ExportFormat::png);
    inspector.onFormat(engine::ExportFormat::png);
    inspector.setSize(engine::SizeMode::x2, 0, 0, 0);
    inspector.onSizeChanged();

    // The export, held at its text check with the progress sheet up.
    auto& services = SinglePhotoExportCommand::services();
    const pelorin::ui::test::Restored restored(services);
    services.beginExport = [](auto) { return true; };
    services.endExport = [] {};
    Gate reading;
    services.collaborators.text = [hold = reading.hold()](const engine::PixelImage&, std::uint32_t, const fs::path&,
                                                          const subject::TextCheck::TextGeometry&) {
        hold();
        return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
    };
    services.reveal = [](const fs::path&) {};
    w->exportDocument();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = pelorin::ui::test::visibleTopLevel<QFileDialog>()) != nullptr; }));
    saveAs(panel, "pier_80x60.png");
    ASSERT_TRUE(waitFor([&] { return reading.hasEntered(); }));
    exporting::ui::ExportProgressWindow* progress = nullptr;
    ASSERT_TRUE(waitFor([&] { return (progress = exportProgressSheet()) != nullptr; }));
    ASSERT_TRUE(pelorin::ui::test::waitShown(progress));

    // The click on the tab's close box, which the sheet keeps from the strip.
    TabStripView* strip = w->tabStrip();
    ASSERT_EQ(strip->geometry().tabSlots.size(), 1u);
    const auto& box = strip->geometry().tabSlots.front().closeRect;
    clickAt(
        strip->mapToGlobal(QPoint(static_cast<int>(box.x + box.width / 2), static_cast<int>(box.y + box.height / 2))));
    QMessageBox* refusal = nullptr;
    ASSERT_TRUE(waitFor([&] {
        return (refusal = pelorin::ui::test::visibleTopLevel<QMessageBox>("closeRefused")) != nullptr;
    })) << "the close box answered nothing";
    EXPECT_EQ(refusal->text(), "The tab can\u2019t close while \u201cpier.png\u201d is exporting");
    ASSERT_TRUE(pelorin::ui::test::waitShown(refusal));
    EXPECT_TRUE(keepCaptured(w.get(), "window-export-close-box-refused-" + scheme));
    EXPECT_EQ(w->session().tabs().count(), 1u);

    // Answered, the alert goes; the export ends as it would have, and the tab is still there.
    refusal->buttons().value(0)->click();
    ASSERT_TRUE(waitFor([&] { return !pelorin::ui::test::visibleTopLevel<QMessageBox>("closeRefused"); }));
    reading.release();
    QMessageBox* success = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (success = pelorin::ui::test::visibleTopLevel<QMessageBox>("exportSuccessSheet")) != nullptr; }));
    EXPECT_FALSE(pelorin::ui::test::visibleTopLevel<QMessageBox>("closeRefused"));
    EXPECT_TRUE(fs::exists(photos.path() / "pier_80x60.png"));
    EXPECT_EQ(w->session().tabs().count(), 1u);
    success->buttons().value(1)->click();
    pelorin::ui::AppColors::setAppearanceOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Schemes, CloseBoxUnderSheetScreenshot,
                         ::testing::Values(ColorScheme::light, ColorScheme::dark));

} // namespace
} // namespace pelorin::window::ui::test
