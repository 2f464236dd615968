// The window Quit shows while work runs: what it waits for (kept current), "Keep Running" and
// "Stop and Quit". Screenshots light and dark under xvfb-session.
#include "app/ui/QuitWaitWindow.h"

#include "ui/AppColors.h"
#include "ui/WindowTestKit.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

TEST(QuitWaitWindow, ListsTheWorkAndAnswersItsTwoButtons) {
    ui::test::app();
    WorkInFlight work{.exportRunning = true, .agentJobs = 2};
    int kept = 0, stopped = 0;
    QPointer<QDialog> window = showQuitWaitWindow({[&] { return work; }, [&] { ++kept; }, [&] { ++stopped; }});
    ui::test::waitShown(window);
    auto* list = window->findChild<QLabel*>("work");
    EXPECT_EQ(list->textFormat(), Qt::PlainText);
    EXPECT_EQ(list->text(), "• An export is running.\n• 2 jobs from scripts are running.");
    // Kept current while it shows; a second Quit raises the same window.
    work = WorkInFlight{.busCalls = 1};
    EXPECT_TRUE(ui::test::waitFor([&] { return list->text() == "• 1 automation call is being answered."; }));
    EXPECT_EQ(showQuitWaitWindow({[&] { return work; }, {}, {}}), window.data());

    window->findChild<QPushButton*>("stopAndQuit")->click();
    EXPECT_EQ(stopped, 1);
    EXPECT_FALSE(window->findChild<QPushButton*>("keepRunning")->isEnabled()); // the stop is under way
    window->close();
    ui::test::settle();

    QPointer<QDialog> again = showQuitWaitWindow({[&] { return work; }, [&] { ++kept; }, [&] { ++stopped; }});
    ui::test::waitShown(again);
    again->findChild<QPushButton*>("keepRunning")->click();
    ui::test::settle();
    EXPECT_EQ(kept, 1);
    EXPECT_TRUE(!again || !again->isVisible());
}

// A request taken while the quit waits calls the quit off: the window goes by itself.
TEST(QuitWaitWindow, GoesWhenTheQuitWasCalledOff) {
    ui::test::app();
    bool waiting = true;
    QPointer<QDialog> window = showQuitWaitWindow(
        {[] { return WorkInFlight{.exportRunning = true}; }, {}, {}, [&] { return waiting; }});
    ui::test::waitShown(window);
    waiting = false;
    EXPECT_TRUE(ui::test::waitFor([&] { return !window || !window->isVisible(); }));
    ui::test::settle();
}

class QuitWaitScreenshot : public ::testing::TestWithParam<ui::ColorScheme> {};

TEST_P(QuitWaitScreenshot, WhileAnExportAndAJobRun) {
    ui::test::app();
    ui::AppColors::setAppearanceOverride(GetParam());
    ui::test::settle();
    const WorkInFlight work{.exportRunning = true, .exportsWaiting = 1, .agentJobs = 1};
    QPointer<QDialog> window = showQuitWaitWindow({[work] { return work; }, {}, {}});
    EXPECT_TRUE(ui::test::keepShown(window, GetParam() == ui::ColorScheme::dark ? "quit-wait-dark" : "quit-wait-light",
                                    {"keepRunning"}));
    window->close();
    ui::test::settle();
    ui::AppColors::setAppearanceOverride(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Schemes, QuitWaitScreenshot, ::testing::Values(ui::ColorScheme::light, ui::ColorScheme::dark),
                         [](const auto& info) { return info.param == ui::ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::app
