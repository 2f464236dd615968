// A photo handed over by a second launch while the export's success sheet is up, on a real X
// server with no window manager and under metacity (each on a display of its own): the window
// comes to the front as the hand-over shows it, the photo opens at once behind the sheet, the
// sheet stays above the window where a user's click reaches it, and once it has closed the first
// click on the window counts (Canvas… opens its sheet; a photo that waited for the sheet would
// only start loading then, Canvas… off until it has).
#include "WindowTestSupport.h"

#include "window/ui/SinglePhotoExportCommand.h"

#include "preview/ui/InspectorView.h"
#include "testkit/Process.h"
#include "testkit/TestImages.h"
#include "testkit/XWindows.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

namespace pelorin::window::ui::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pelorin::ui::test::settle;
using pelorin::ui::test::waitFor;

// A press and release of the first button at the middle of `widget`, where the display shows it,
// as a user's click: what is on top there takes it.
void clickOn(QWidget* widget) {
    const QPoint at = widget->mapToGlobal(widget->rect().center());
    const auto clicked = testkit::runProcess({"xdotool", "mousemove", "--sync", std::to_string(at.x()),
                                              std::to_string(at.y()), "click", "1"},
                                             2min);
    EXPECT_EQ(clicked.status, 0) << clicked.errors;
}

class HandOverOnX : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        pelorin::ui::test::app();
        if (!pelorin::ui::test::onX11()) GTEST_SKIP() << "stacking and clicks are an X server's";
        if (std::string(GetParam()) == "metacity") {
            if (!testkit::xwindows::metacityInstalled()) GTEST_SKIP() << "metacity is not installed";
            ASSERT_TRUE(testkit::xwindows::startMetacity(wm));
        }
    }
    void TearDown() override {
        settle();
        if (wm) {
            wm->signal(SIGTERM);
            wm->wait(1min);
        }
    }
    std::optional<testkit::Process> wm;
};

TEST_P(HandOverOnX, ThePhotoOpensBehindTheSuccessSheetWhichStaysInFront) {
    testkit::TempHome home;
    testkit::TempDir photos;
    for (const char* name : {"a.png", "b.png"}) testkit::writePng(photos.path() / name, {.width = 80, .height = 60});
    Harness h;
    h.reduceMotion = true;
    auto w = h.make();
    w->resize(1068, 688);
    w->showWindow();
    ASSERT_TRUE(pelorin::ui::test::waitShown(w.get()));
    w->session().open({photos.path() / "a.png"});
    h.decode("a.png");

    // The export has written its file and says so.
    QPointer<QMessageBox> sheet = SinglePhotoExportCommand::successSheet(w.get(), photos.path() / "a_160x120.png",
                                                                         "Saved at full resolution.");
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->open();
    ASSERT_TRUE(pelorin::ui::test::waitShown(sheet));
    settle();

    // The hand-over: the window shown and brought to the front, then the photo opened in it.
    w->showWindow();
    w->session().open({photos.path() / "b.png"});
    EXPECT_EQ(w->session().tabs().count(), 2u) << "the photo waited for a sheet nothing waits on";
    if (h.loadsOf("b.png") > 0) h.decode("b.png");
    settle();
    EXPECT_EQ(nameOfActive(*w), "b.png");
    ASSERT_TRUE(sheet && sheet->isVisible()) << "the sheet went with the hand-over";

    // The user answers the sheet where it shows: the click reaches it, not the window under it.
    clickOn(sheet->button(QMessageBox::Ok));
    EXPECT_TRUE(waitFor([&] { return !sheet || !sheet->isVisible(); }, 30000)) << "the click missed the sheet";
    if (sheet && sheet->isVisible()) sheet->close();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }, 30000));

    // The first click on the window counts: the photo was decoded behind the sheet, so Canvas…
    // is not waiting for it to load.
    QPushButton* canvas = w->inspector()->canvasButton();
    // In view in the inspector's column, which scrolls.
    for (QWidget* p = canvas->parentWidget(); p; p = p->parentWidget())
        if (auto* column = qobject_cast<QScrollArea*>(p)) column->ensureWidgetVisible(canvas);
    settle();
    clickOn(canvas);
    // The click counts when the canvas is prepared (the first Canvas… checks the segmentation
    // network, seconds of one core, minutes on a loaded machine) or its sheet is up.
    QDialog* canvasSheet = nullptr;
    const auto sheetUp = [&] {
        return (canvasSheet = pelorin::ui::test::visibleTopLevel<QDialog>("canvasPreviewSheet")) != nullptr;
    };
    EXPECT_TRUE(
        waitFor([&] { return sheetUp() || pelorin::ui::test::visibleTopLevel<QDialog>("canvasPreparing"); }, 120000))
        << "the first click on Canvas… after the sheet went was lost";
    EXPECT_TRUE(waitFor(sheetUp, 300000)) << "the canvas was prepared but its sheet never came";
    if (canvasSheet) canvasSheet->reject();
    settle();
}

INSTANTIATE_TEST_SUITE_P(WindowManager, HandOverOnX, ::testing::Values("none", "metacity"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
} // namespace pelorin::window::ui::test
