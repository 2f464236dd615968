// The update alert as a message box: its texts, buttons in order, the one-time checkbox, and
// what counts as a sheet or a modal window. Screenshots light and dark under xvfb-session.
#include "app/ui/UpdateWindows.h"

#include "ui/AppColors.h"
#include "ui/WindowTestKit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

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
