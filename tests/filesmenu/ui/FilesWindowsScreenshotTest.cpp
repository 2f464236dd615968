// Screenshots of every Files-menu window, light and dark, kept in PELORIN_SCREENSHOT_DIR for
// people to look at.
#include "FilesWindowFixture.h"

#include "batch/ui/FolderPreflightSheet.h"
#include "filesmenu/FilesMenu.h"
#include "filesmenu/FilesRunErrorFormatter.h"
#include "filesmenu/ui/EnlargeSetupSheet.h"
#include "filesmenu/ui/FilesRunPresentationWindows.h"
#include "filesmenu/ui/FilesRunReceiptSheet.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "ui/AppColors.h"
#include "welcome/ui/WelcomeWindow.h"

#include <QPushButton>

#include <gtest/gtest.h>

namespace pelorin::filesmenu::ui {

using namespace pelorin::batch::ui;
using namespace pelorin::welcome::ui;
namespace {

using pelorin::ui::AppColors;
using pelorin::ui::ColorScheme;

// Every case runs once per colour scheme. The scheme parameter decides both the forced appearance
// and the suffix of the image names. The window hooks and the appearance override outlive a case,
// so whatever SetUp changes has to be put back in TearDown.
class FilesWindowsScreenshot : public ::testing::TestWithParam<ColorScheme> {
protected:
    void SetUp() override {
        // The appearance is forced before the case body builds a window, so nothing is first
        // created in the desktop's own scheme.
        AppColors::setAppearanceOverride(GetParam());
        test::settle();
        // This is a copy of the whole hooks object, taken before the next line replaces one hook.
        // Assigning it back in TearDown also undoes hooks that a case changes itself.
        saved = FilesWindowHooks::shared();
        FilesWindowHooks::shared().visibleMainWindow = [] { return nullptr; };
    }
    void TearDown() override {
        FilesWindowHooks::shared() = saved;
        AppColors::setAppearanceOverride(std::nullopt);
        test::settle();
    }
    // Turns "files-run-receipt" into "files-run-receipt-dark" or "files-run-receipt-light", so the
    // two runs of a case keep separate images.
    QString name(const char* window) const {
        return QString::fromLatin1(window) + (GetParam() == ColorScheme::dark ? "-dark" : "-light");
    }
    // Waits for the window before capturing it, and keeps the image before checking it, so a
    // failed check still leaves a picture to look at. The checks do not end the case, which goes
    // on to close the window. An empty image has width 0 and fails the width check.
    void shoot(QWidget* window, const char* what, std::initializer_list<const char*> controls = {}) {
        test::waitShown(window);
        const QImage shot = test::capture(window);
        test::keep(shot, name(what));
        EXPECT_GT(shot.width(), 300);
        EXPECT_TRUE(test::shows(window, shot, controls)) << what;
    }
    FilesWindowHooks saved;
};

// The prompt is cancelled before the error window is presented. Neither raw pointer is used again
// after the click that answers its window.
TEST_P(FilesWindowsScreenshot, FirstRunPromptAndErrorWindow) {
    FilesWindowFixture f;
    FilesFirstRunContext context;
    context.itemTitle = "Enlarge 4×";
    context.outputs.push_back({"Enhance (AI)", "4×", "Same as source", "Next to the originals", 50});
    // The counts agree with each other: 11 ready and 1 skipped make the 12 unique sources.
    context.uniqueSourceCount = 12;
    context.includesFolderSelection = true;
    context.readyCount = 11;
    context.skippedCount = 1;
    context.isQuickExport = true;
    auto* prompt = FirstRunPromptWindow::present(context, [](auto) {});
    shoot(prompt, "files-first-run-prompt");
    prompt->clickedCancel();
    auto* error =
        FilesRunErrorWindow::present(FilesRunErrorFormatter::presentation(FilesRunError::folderNeedsDestination()),
                                     [](auto) {});
    shoot(error, "files-blocking-error");
    error->clickedButton(1);
    test::settle();
}

TEST_P(FilesWindowsScreenshot, SetupSheetPreflightAndReceipt) {
    FilesWindowFixture f;
    // QPointer turns null if the sheet is deleted, so the variable cannot dangle once its button
    // has been clicked.
    QPointer<QDialog> setup = EnlargeSetupSheet::present(4, true, nullptr, nullptr);
    shoot(setup, "files-quick-export-setup", {"cancel"});
    setup->findChild<QPushButton*>("cancel")->click();

    // The next two sheets are given the main window, so it has to be on screen before they are
    // presented.
    f.showMain();
    batch::PreflightReport report;
    // Both refused paths appear in exceptions and in details under the same key and with the same
    // class. The colliding b.jpg is also one of the three queued files.
    report.queued = {"/photos/a.jpg", "/photos/b.jpg", "/photos/c.jpg"};
    report.exceptions["/photos/huge.tif"] = batch::PreflightExceptionClass::overCodecLimit;
    report.details["/photos/huge.tif"] = {batch::PreflightExceptionClass::overCodecLimit,
                                          batch::PreflightException::Cause::memoryLimit,
                                          "Needs more working memory than a batch may use."};
    report.exceptions["/photos/notes.txt"] = batch::PreflightExceptionClass::unsupportedFormat;
    report.details["/photos/notes.txt"] = {batch::PreflightExceptionClass::unsupportedFormat,
                                           batch::PreflightException::Cause::notAnImage,
                                           "Not a photo Pelorin can read."};
    report.collisions = {"/photos/b.jpg"};
    QPointer<QDialog> preflight =
        FolderPreflightSheet::present(report, subject::Canvas{"crop", 100, 100, std::nullopt, std::nullopt},
                                      f.main.get(), [](bool) {});
    shoot(preflight, "files-folder-preflight", {"cancel"});
    preflight->findChild<QPushButton*>("cancel")->click();

    FilesRunReceipt receipt;
    receipt.id = "7C4A1C39-5E0F-4A47-9F3A-2B6A7F1D0C11";
    receipt.itemTitle = "Enlarge 4×";
    receipt.exported = 11;
    receipt.skipped = 1;
    receipt.failed = 2;
    // Two reasons, matching the failed count of 2.
    receipt.reasons = {"harbour.tif: The file ends before its image data does.",
                       "DSC_0042.jpg: The output couldn’t be saved: Read-only file system."};
    receipt.usedEnhance = true;
    QPointer<QDialog> sheet = FilesRunReceiptSheet::present(f.main.get(), receipt);
    shoot(sheet, "files-run-receipt", {"close"});
    sheet->findChild<QPushButton*>("close")->click();
    test::settle();
}

// With GNOME Files (switched on, not loaded yet), and on a computer without it.
TEST_P(FilesWindowsScreenshot, WelcomeFrame) {
    // Both variants run inside one case, so each pass builds its own fixture and undoes its own
    // changes before the next begins.
    for (const bool filesInstalled : {true, false}) {
        FilesWindowFixture f;
        auto& env = FilesMenu::environment();
        // A copy, although env is a reference to the shared environment. Inside the loop this name
        // hides the member that holds the window hooks.
        const auto saved = env;
        env.work = [](std::function<void()>) {}; // the check never answers: the window shows it checking
        env.background = [](std::function<void()>) {};
        // Captured by value, so the stored function does not depend on the loop variable still
        // being alive.
        env.filesInstalled = [filesInstalled] { return filesInstalled; };
        WelcomeWindow::present();
        auto* window = WelcomeWindow::current();
        // The state is set by hand because the stubs above drop the work handed to them.
        window->showState(FilesMenu::State::enabledNotLoaded(), false);
        if (filesInstalled) shoot(window, "files-welcome", {"continue", "openPhoto", "filesMenuSwitch"});
        else shoot(window, "files-welcome-without-files", {"continue", "openPhoto", "filesMenuStatus"});
        // The window is dismissed before the saved environment goes back, so the stubs are still
        // in place while it closes.
        WelcomeWindow::dismissForWork([] {});
        FilesMenu::resetForTesting();
        env = saved;
        test::settle();
    }
}

// The last argument names the runs, giving WelcomeFrame/dark rather than an index. GoogleTest
// needs these names to be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Schemes, FilesWindowsScreenshot, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const auto& info) { return info.param == ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::filesmenu::ui
