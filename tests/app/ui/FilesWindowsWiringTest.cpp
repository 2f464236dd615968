// The Files windows as the application wires them: the delegate's hooks, the main window the
// sheets attach to, the welcome window's onboarding flags and the folder batch's options.
#include "app/ui/FilesWindowsWiring.h"

#include "batch/ui/FolderBatchController.h"
#include "filesmenu/FilesMenu.h"
#include "filesmenu/FilesRunPresenter.h"
#include "filesmenu/ui/FilesRunPresentationWindows.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"
#include "ui/WindowTestKit.h"
#include "welcome/ui/WelcomeWindow.h"

#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

namespace test = pelorin::ui::test;
using welcome::ui::WelcomeWindow;

TEST(FilesWindowsWiring, FillsTheDelegatesHooksAndTheWindowsOwn) {
    test::useQtMainQueue();
    testkit::TempHome home;
    auto settings = std::make_shared<platform::Settings>(home.root() / "defaults.json");
    OnboardingState onboarding(settings);
    // The Files extension's check stays pending: no tool runs here.
    auto& menu = filesmenu::FilesMenu::environment();
    const auto savedMenu = menu;
    menu.work = [](std::function<void()>) {};
    menu.background = [](std::function<void()>) {};
    const auto savedHooks = filesmenu::ui::FilesWindowHooks::shared();
    const auto savedWelcome = WelcomeWindow::environment();
    const auto savedBatch = batch::ui::FolderBatchController::environment();

    QMainWindow main;
    std::vector<std::string> calls;
    FilesWindowsWiring wiring;
    wiring.mainWindow = [&main] { return &main; };
    wiring.showMainWindow = [&] { calls.push_back("main"); };
    wiring.openDocument = [&] { calls.push_back("open"); };
    wiring.folderBatchOptions = [] {
        exporting::ExportOptions o;
        o.sizeMode = engine::SizeMode::x8;
        return o;
    };
    AppDelegate::Hooks hooks;
    wireFilesWindows(wiring, hooks, onboarding);
    for (const auto* hook : {&hooks.installFilesRunPresenter, &hooks.refreshFilesExtension,
                             &hooks.showFirstLaunchWindow, &hooks.closeFirstLaunchWindow, &hooks.showExportQueueWindow})
        EXPECT_TRUE(*hook);
    EXPECT_TRUE(hooks.firstLaunchWindowOpen && hooks.presentFilesRunReceipt);

    hooks.installFilesRunPresenter();
    EXPECT_EQ(filesmenu::FilesRunPresenter::shared(), filesmenu::ui::RealFilesRunPresenter::shared());

    // Sheets attach only to a visible main window.
    EXPECT_EQ(filesmenu::ui::FilesWindowHooks::shared().mainWindow(), nullptr);
    main.show();
    test::waitShown(&main);
    EXPECT_EQ(filesmenu::ui::FilesWindowHooks::shared().mainWindow(), &main);
    EXPECT_EQ(batch::ui::FolderBatchController::environment().options().sizeMode, engine::SizeMode::x8);

    // The welcome window: the delegate closes it for work (it marks first launch itself)…
    EXPECT_FALSE(hooks.firstLaunchWindowOpen());
    hooks.showFirstLaunchWindow();
    EXPECT_TRUE(hooks.firstLaunchWindowOpen());
    hooks.closeFirstLaunchWindow();
    EXPECT_FALSE(hooks.firstLaunchWindowOpen());
    EXPECT_FALSE(onboarding.firstLaunchDone());
    // …and its Continue marks it and shows the main window.
    hooks.showFirstLaunchWindow();
    WelcomeWindow::current()->findChild<QPushButton*>("continue")->click();
    EXPECT_TRUE(onboarding.firstLaunchDone());
    EXPECT_EQ(calls, std::vector<std::string>{"main"});

    filesmenu::FilesRunPresenter::setShared(std::make_shared<filesmenu::DefaultFilesRunPresenter>());
    filesmenu::ui::FilesWindowHooks::shared() = savedHooks;
    WelcomeWindow::environment() = savedWelcome;
    batch::ui::FolderBatchController::environment() = savedBatch;
    filesmenu::FilesMenu::resetForTesting();
    menu = savedMenu;
    test::settle();
}

} // namespace
} // namespace pelorin::app
