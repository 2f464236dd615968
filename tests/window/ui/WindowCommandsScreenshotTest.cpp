// Screenshots of the window's commands on a real X server, light and dark, for people to look
// at: the inspector shown and hidden, the export's subject-check sheet, its save panel, its
// progress sheet and its success sheet.
#include "WindowTestSupport.h"

#include "window/ui/SinglePhotoExportCommand.h"

#include "export/ui/ExportProgressWindow.h"
#include "preview/ui/InspectorView.h"
#include "testkit/TestImages.h"
#include "ui/AppColors.h"

#include <QFileDialog>
#include <QLabel>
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
using pelorin::ui::test::waitFor;

// Walks one window through the inspector's two states and a whole export, taking a picture at each
// stop. The export's checks run against two gates, which hold the quality and text steps until the
// sheet shown meanwhile has been captured. The order is therefore fixed: wait for the sheet,
// capture it, release its gate, then wait for the next one. Apart from the captures succeeding,
// the test asserts only that each stage is reached.
class WindowCommandsScreenshot : public ::testing::TestWithParam<ColorScheme> {};

TEST_P(WindowCommandsScreenshot, InspectorProgressAndSuccess) {
    pelorin::ui::AppColors::setAppearanceOverride(GetParam());
    const QString scheme = GetParam() == ColorScheme::dark ? "dark" : "light";
    testkit::TempHome home;
    testkit::TempDir photos;
    const fs::path source = photos.path() / "coffee.png";
    if (testkit::haveSamplePhotos())
        testkit::writePng(source, {.width = 1600, .height = 1200, .from = testkit::samplePhoto("coffee")});
    else testkit::writePng(source, {.width = 1600, .height = 1200});
    Harness h;
    // The window reads this through a callback; setting it before make() means that it sees true
    // from the start.
    h.reduceMotion = true;
    auto w = h.make();
    w->resize(1068, 688);
    w->show();
    pelorin::ui::test::waitShown(w.get());
    w->session().open({source});
    h.decode(source.filename().string());
    // As the user sets them: the controls, then their callbacks.
    auto& inspector = *w->inspector();
    inspector.setMethod(engine::ResampleMethod::exact);
    inspector.onMethod(engine::ResampleMethod::exact);
    inspector.selectFormat(engine::ExportFormat::png);
    inspector.onFormat(engine::ExportFormat::png);
    // Four times 1600 by 1200 gives 6400 by 4800, the size in the file name typed into the save
    // panel later.
    inspector.setSize(engine::SizeMode::x4, 0, 0, 0);
    inspector.onSizeChanged();
    pelorin::ui::test::waitShown(w.get());
    EXPECT_TRUE(keepCaptured(w.get(), "window-inspector-shown-" + scheme));
    w->toggleInspector();
    pelorin::ui::test::waitShown(w.get());
    EXPECT_TRUE(keepCaptured(w.get(), "window-inspector-hidden-" + scheme));
    // Brings the inspector back, so the export pictures show the window with it.
    w->toggleInspector();

    // The export: the subject-check sheet (the check held until it is pictured), the progress
    // sheet (held at the text check, its rendering done), then the success sheet.
    auto& services = SinglePhotoExportCommand::services();
    const pelorin::ui::test::Restored restored(services);
    services.beginExport = [](auto) { return true; };
    services.endExport = [] {};
    // Declared after `restored`, so on an early return from a failed ASSERT the gate is destroyed,
    // and so opened, before that object goes. A step still waiting is let go, and the state it
    // waits on is shared, so it outlives the gate.
    Gate checking;
    // Blocks whichever thread calls it, then returns an empty optional. The closure keeps its own
    // copy of the hold function.
    services.collaborators.quality = [hold = checking.hold()](const engine::PixelImage&, std::uint32_t) {
        hold();
        return std::optional<std::vector<subject::QualityFlags::QualityFlag>>();
    };
    Gate reading;
    // Reports an empty list of regions once released, so this run does not depend on text
    // recognition being available.
    services.collaborators.text = [hold = reading.hold()](const engine::PixelImage&, std::uint32_t, const fs::path&,
                                                          const subject::TextCheck::TextGeometry&) {
        hold();
        return subject::TextCheck::TextCheckOutcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt};
    };
    // Does nothing, so answering the success sheet cannot bring up a file manager on the test's
    // display.
    services.reveal = [](const fs::path&) {};
    w->exportDocument();
    QWidget* check = nullptr;
    ASSERT_TRUE(waitFor([&] { return (check = pelorin::ui::test::visibleTopLevel("subjectCheckSheet")) != nullptr; }));
    pelorin::ui::test::waitShown(check);
    EXPECT_TRUE(keepCaptured(w.get(), "window-export-check-" + scheme));
    EXPECT_TRUE(keepCaptured(check, "window-export-check-sheet-" + scheme));
    // The quality step cannot return before this, so both pictures of its sheet have to be taken
    // above.
    checking.release();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = pelorin::ui::test::visibleTopLevel<QFileDialog>()) != nullptr; }));
    pelorin::ui::test::waitShown(panel);
    EXPECT_TRUE(keepCaptured(panel, "window-export-panel-" + scheme));
    saveAs(panel, "coffee_6400x4800.png");
    // True once the text step has reached its gate. The limit is long because the enlarged picture
    // is rendered first.
    ASSERT_TRUE(waitFor([&] { return reading.hasEntered(); }, 120000));
    exporting::ui::ExportProgressWindow* progress = nullptr;
    // Reaching the gate does not prove that the sheet's label has been updated, so the text is
    // awaited too. The sheet is looked up afresh on each poll and may be null. The ellipsis is the
    // single character U+2026, and three dots would not match.
    ASSERT_TRUE(waitFor([&] {
        progress = exportProgressSheet();
        return progress && progress->countLabel()->text() == "Checking the text of the export\u2026";
    }));
    pelorin::ui::test::waitShown(progress);
    EXPECT_TRUE(keepCaptured(w.get(), "window-export-progress-" + scheme));
    // Lets the text step return; until then the export cannot finish and the success sheet cannot
    // come up.
    reading.release();
    QMessageBox* success = nullptr;
    ASSERT_TRUE(waitFor(
        [&] { return (success = pelorin::ui::test::visibleTopLevel<QMessageBox>("exportSuccessSheet")) != nullptr; },
        120000));
    pelorin::ui::test::waitShown(success);
    EXPECT_TRUE(keepCaptured(w.get(), "window-export-success-" + scheme));
    EXPECT_TRUE(keepCaptured(success, "window-export-success-sheet-" + scheme));
    success->buttons().value(1)->click();
    // The override is shared by the whole process, so it is cleared for the tests that follow.
    pelorin::ui::AppColors::setAppearanceOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Schemes, WindowCommandsScreenshot, ::testing::Values(ColorScheme::light, ColorScheme::dark));

} // namespace
} // namespace pelorin::window::ui::test
