// The windowed half of the program: the Qt application that drains the main queue, the desktop
// identity and appearance, the document window behind the delegate's window hooks, its menus,
// and the export presenter's screen members. Made by main() when there is a display.
// Main thread only.
#pragma once
#include "app/AppDelegate.h"
#include "export/ExportPresenter.h"

#include <functional>
#include <memory>
#include <string>

class QApplication;

namespace pelorin::window::ui {
class DocumentWindow;
}

namespace pelorin::app {

// Quit, as the menu and its key run it: ends the program at once when nothing runs; otherwise
// the quit window says what it waits for, with "Keep Running" and "Stop and Quit".
std::function<void()> quitCommand(std::function<std::shared_ptr<AppDelegate>()> delegate);

// Quit and Close in every window until the document window's menu bar takes them over (a window
// shown without the document window, the welcome window): `quit`, and the active window closed
// unless it is, or carries, a sheet or an alert.
void answerKeysWithoutMenuBar(std::function<void()> quit);

class WindowedApplication {
public:
    // Makes the QApplication (the main queue then runs on its loop), applies the identity, the
    // stored appearance override and the desktop's colour scheme. Call on the main thread first.
    WindowedApplication(int& argc, char** argv);
    ~WindowedApplication();
    WindowedApplication(const WindowedApplication&) = delete;
    WindowedApplication& operator=(const WindowedApplication&) = delete;

    // Fills the delegate's window hooks: showMainWindow, mainWindowVisible, openFiles, activate,
    // presentError (a modal alert) and windowless (nothing: windows can be shown). `delegate`
    // answers the delegate once it exists. The welcome window's hooks are the Files windows'
    // (wireFilesWindowsIntoMainWindow). Quit and Close answer in every window from now on.
    void install(AppDelegate::Hooks& hooks, std::function<std::shared_ptr<AppDelegate>()> delegate);
    // The presenter with the windows' members, the main window's refresh and visibility.
    exporting::ExportPresenter presenter(exporting::ExportPresenter base) const;
    // Builds the menu bar on the document window once (MainMenuBar); Quit asks the delegate to
    // end once no work is in flight.
    static void buildMenus(window::ui::DocumentWindow& window, std::function<void()> quit = nullptr);

    int exec();
    void exit(int status);

private:
    std::unique_ptr<QApplication> application_;
    std::function<std::shared_ptr<AppDelegate>()> delegate_;
};

} // namespace pelorin::app
