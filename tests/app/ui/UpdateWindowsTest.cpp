// The update alert as a message box: its texts, buttons in order, the one-time checkbox, what
// counts as a sheet or a modal window, and alerts from outside a window's flow that outlive the
// progress window in front. Screenshots light and dark under xvfb-session.
#include "app/ui/UpdateWindows.h"

#include "app/ui/CLIInstallerUI.h"
#include "app/ui/MainMenuBar.h"
#include "export/ui/ExportProgressWindow.h"
#include "queue/ui/BatchReviewWindow.h"
#include "subject/ui/NoticeAlerts.h"
#include "testkit/Testkit.h"
#include "ui/AppColors.h"
#include "ui/WindowTestKit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;

const UpdateController::Alert offer{"Pelorin 2.0 is available",
                                    "You have version 1.0.",
                                    {"Download", "Release Notes", "Skip This Version", "Later"},
                                    "Also check for updates when Pelorin is closed"};

// Clicks `button` in the next message box (ticking its checkbox first when asked).
void answerNext(const QString& button, bool tick, const QString& screenshot = {}) {
    QTimer::singleShot(20, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            answerNext(button, tick, screenshot);
            return;
        }
        if (tick && box->checkBox()) box->checkBox()->setChecked(true);
        if (!screenshot.isEmpty()) EXPECT_TRUE(pelorin::ui::test::keepShown(box, screenshot));
        for (auto* b : box->buttons())
            if (b->text() == button) b->click();
    });
}

TEST(UpdateWindows, TheAlertAnswersItsButtonAndCheckbox) {
    ui::test::app();
    struct Case {
        QString button;
        bool tick;
        int index;
    };
    for (const auto& c : {Case{"Later", true, 3}, Case{"Download", false, 0}, Case{"Release Notes", false, 1}}) {
        answerNext(c.button, c.tick);
        const auto answer = runUpdateAlert(offer);
        EXPECT_EQ(answer.button, c.index);
        EXPECT_EQ(answer.checked, c.tick);
    }
    // Without an offer there is no checkbox to tick.
    answerNext("OK", true);
    const auto plain = runUpdateAlert({"You’re up to date (version 1.0)", "", {"OK"}, std::nullopt});
    EXPECT_EQ(plain.button, 0);
    EXPECT_FALSE(plain.checked);
}

TEST(UpdateWindows, SheetsAndModalWindowsAreNoGoodMoment) {
    ui::test::app();
    const auto w = updateWindows();
    EXPECT_FALSE(w.sheetShowing());
    EXPECT_FALSE(w.modalActive());
    QWidget window;
    window.show();
    QDialog sheet(&window);
    sheet.setWindowModality(Qt::WindowModal);
    sheet.show();
    EXPECT_TRUE(w.sheetShowing());
    EXPECT_FALSE(w.modalActive());
    sheet.hide();
    QDialog modal;
    modal.setWindowModality(Qt::ApplicationModal);
    modal.show();
    EXPECT_TRUE(w.modalActive());
    modal.hide();
    EXPECT_FALSE(w.modalActive());
}

// A manual check says at once that it runs, and the window goes with its answer.
TEST(UpdateWindows, CheckingShowsAtOnceAndGoes) {
    ui::test::app();
    const auto w = updateWindows();
    w.showChecking(true);
    w.showChecking(true); // still one window
    int shown = 0;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QStringLiteral("updateChecking") && top->isVisible()) ++shown;
    ASSERT_EQ(shown, 1);
    auto* window = ui::test::visibleTopLevel<QDialog>(QStringLiteral("updateChecking"));
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->isModal());
    auto* label = window->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "Checking for updates\u2026");
    w.showChecking(false);
    ui::test::settle();
    EXPECT_EQ(ui::test::visibleTopLevel<QDialog>(QStringLiteral("updateChecking")), nullptr);
}

// An export's progress window in front: a sheet on the document window (a single-photo export)
// or a window of its own (a queued batch).
struct ProgressShown {
    QMainWindow main;
    std::shared_ptr<exporting::ExportProgressController> progress =
        std::make_shared<exporting::ExportProgressController>("Exporting a.png");
    QPointer<exporting::ui::ExportProgressWindow> window;
    explicit ProgressShown(bool sheet) {
        main.show();
        progress->show();
        window = sheet ? exporting::ui::ExportProgressWindow::beginSheet(progress, &main)
                       : exporting::ui::ExportProgressWindow::show(progress);
        QApplication::setActiveWindow(window);
        ui::test::settle();
    }
};

QMessageBox* visibleBox(const QString& text) {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible() && box->text() == text) return box;
    return nullptr;
}

// The notification's default action on a computer without a web browser puts "No web browser
// could be opened" up while an export runs. The export ends with the alert still open: its
// progress window goes, a quality notice runs its own loop, the summary comes. Nothing is freed
// under the alert, and it is still there to be answered.
TEST(UpdateWindows, TheNoBrowserAlertOutlivesTheProgressWindowUnderIt) {
    ui::test::useQtMainQueue();
    for (const bool sheet : {true, false}) {
        SCOPED_TRACE(sheet ? "progress sheet" : "progress window");
        ProgressShown shown(sheet);
        ASSERT_EQ(QApplication::activeWindow(), shown.window.data());
        UpdateController::Environment env;
        env.alert = updateWindows().alert;
        env.openURL = [](const std::string&, std::function<void(bool)> done) { done(false); };
        auto controller = UpdateController::make(env);

        bool outlived = false, summaryShown = false;
        QPointer<QMessageBox> alert;
        QTimer driver;
        driver.setInterval(5);
        int step = 0;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            switch (step) {
            case 0: // the alert is up over the export: the export ends
                alert = visibleBox(QString::fromUtf8(UpdatePrompt::noBrowserTitle));
                if (!alert) return;
                EXPECT_EQ(alert->parentWidget(), nullptr);
                EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("https://pelorin.app/notes")));
                shown.progress->end();
                step = 1;
                return;
            case 1: // its window is deleted
                if (shown.window) return;
                step = 2;
                // Another alert's nested loop: the item's quality notice, answered when it shows.
                QTimer::singleShot(0, [] {
                    if (auto* notice = visibleBox(QStringLiteral("Possible blur or clipping")))
                        notice->buttons().first()->click();
                });
                subject::ui::NoticeAlerts::show("Possible blur or clipping", "Subject detail is broadly soft.");
                queue::ui::BatchReviewWindow::showSummary(QStringLiteral("1 of 1 exported"), {"a.png: exported"});
                summaryShown = queue::ui::BatchReviewWindow::shared().window()->isVisible();
                outlived = alert && alert->isVisible();
                if (alert) alert->buttons().first()->click();
                return;
            default: return;
            }
        });
        driver.start();
        controller->handleNotification("default", {{"version", "2.0"},
                                                   {"download", "https://pelorin.app/download"},
                                                   {"notes", "https://pelorin.app/notes"}});
        ASSERT_TRUE(ui::test::waitFor([&] { return step == 2 && !alert; }, 60000)) << "step " << step;
        driver.stop();
        EXPECT_TRUE(outlived);
        EXPECT_TRUE(summaryShown);
        queue::ui::BatchReviewWindow::shared().window()->hide();
    }
}

// Every alert raised from outside a window's flow (an update check's, the notification's, a menu
// command's: the Files-menu switch, the command-line tool) and the checking window are windows of
// their own, never children of the progress window in front, which may end under them.
TEST(UpdateWindows, AlertsFromOutsideNeverSitOnATransientWindow) {
    ui::test::useQtMainQueue();
    const auto menuAlert = MainMenuHooks::live({}).alert;
    // The command-line tool's first question, from a client not yet linked anywhere.
    testkit::TempDir dir;
    const fs::path root = fs::canonical(dir.path()), client = root / "prefix/libexec/pelorin/pelorin";
    testkit::writeText(client, "#!/bin/sh\n");
    fs::permissions(client, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(root / "home");
    fs::create_directories(root / "bin");
    CLIInstaller::Environment installer;
    installer.planner = [&] {
        return CLIInstallPlanner(client.string(), (root / "home").string(), (root / "bin").string());
    };
    installer.runAdmin = [](const std::string&) { return CLIInstaller::AdminResult::cancelled(); };
    installer.loginShellPath = [] { return std::optional<std::string>(); };
    CLIInstallerUI::shared().setEnvironment(installer);
    struct Road {
        const char* name;
        std::function<void()> raise;
        QString text;
    };
    const Road roads[] = {
        {"update alert",
         [] {
             updateWindows().alert({"You’re up to date (version 1.0)", "", {"OK"}, std::nullopt});
         },
         QStringLiteral("You’re up to date (version 1.0)")},
        {"Files-menu switch",
         [&] {
             menuAlert({"Pelorin couldn’t switch the Files menu on", "", {"OK"}});
         },
         QStringLiteral("Pelorin couldn’t switch the Files menu on")},
        {"command-line tool", [] { CLIInstallerUI::shared().installCommandLineTool(); },
         QStringLiteral("Install the Pelorin command-line tool")},
    };
    for (const bool sheet : {true, false}) {
        for (const Road& road : roads) {
            SCOPED_TRACE(std::string(road.name) + (sheet ? " over a progress sheet" : " over a progress window"));
            ProgressShown shown(sheet);
            bool seen = false;
            QTimer driver;
            driver.setInterval(5);
            QObject::connect(&driver, &QTimer::timeout, [&] {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (!box) return;
                if (!seen) {
                    EXPECT_EQ(box->text(), road.text);
                    seen = true;
                    EXPECT_EQ(box->parentWidget(), nullptr);
                    shown.progress->end(); // the run ends under the alert
                    return;
                }
                if (shown.window) return;
                (box->escapeButton() ? box->escapeButton() : box->buttons().first())->click();
            });
            driver.start();
            road.raise();
            EXPECT_TRUE(seen);
            EXPECT_TRUE(shown.window.isNull());
        }
        // The checking window of a manual check, too.
        ProgressShown shown(sheet);
        updateWindows().showChecking(true);
        auto* checking = ui::test::visibleTopLevel<QDialog>(QStringLiteral("updateChecking"));
        ASSERT_NE(checking, nullptr);
        EXPECT_EQ(checking->parentWidget(), nullptr);
        QPointer<QDialog> guard(checking);
        shown.progress->end();
        ASSERT_TRUE(ui::test::waitFor([&] { return shown.window.isNull(); }));
        EXPECT_TRUE(guard && guard->isVisible());
        updateWindows().showChecking(false);
        ui::test::settle();
    }
    CLIInstallerUI::shared().setEnvironment(std::nullopt);
}

class UpdateAlertScreenshot : public ::testing::TestWithParam<ui::ColorScheme> {};

TEST_P(UpdateAlertScreenshot, TheAutomaticAlertWithItsOffer) {
    ui::test::app();
    ui::AppColors::setAppearanceOverride(GetParam());
    ui::test::settle();
    const QString scheme = GetParam() == ui::ColorScheme::dark ? "dark" : "light";
    answerNext("Later", false, "update-alert-" + scheme);
    EXPECT_EQ(runUpdateAlert(offer).button, 3);
    ui::AppColors::setAppearanceOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Schemes, UpdateAlertScreenshot,
                         ::testing::Values(ui::ColorScheme::light, ui::ColorScheme::dark),
                         [](const auto& info) { return info.param == ui::ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::app
