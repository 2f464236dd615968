// The welcome window of a plain launch before onboarding: the methods and the privacy stance, the
// Files menu with a switch that shows the extension's live state, the quick-export settings, and
// the way on to the main window or to opening a photo.
#pragma once
#include "filesmenu/FilesMenu.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace pelorin::welcome::ui {

namespace FilesMenu = filesmenu::FilesMenu;

// A painted on/off switch.
class ToggleSwitch : public QWidget {
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget* parent = nullptr);
    bool isOn() const { return on_; }
    // By code: no signal.
    void setOn(bool on);
    QSize sizeHint() const override { return {38, 22}; }

signals:
    // The user flipped it; isOn() is the new position.
    void toggled();

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool on_ = false;
};

// A small painted spinner, hidden while stopped.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget* parent = nullptr);
    void start();
    void stop();
    bool spinning() const { return timer_ != 0; }
    QSize sizeHint() const override { return {16, 16}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void timerEvent(QTimerEvent*) override;

private:
    int timer_ = 0;
    int angle_ = 0;
};

// The window: made by present(), closing it hides it (the next plain launch shows it again), and
// it goes once the user continues or work dismisses it. Main thread only. Object names for tests:
// "firstLaunchWindow", "filesMenuSwitch", "filesMenuDescription", "filesMenuStatus", "settingsButton",
// "filesMenuSpinner", "quickExportSettings", "continue", "openPhoto".
class WelcomeWindow : public QWidget {
public:
    // What the window reaches outside its area; the application wires it.
    struct Environment {
        std::function<void()> markFirstLaunchDone;
        std::function<void()> markFilesMenuOffered;
        std::function<void()> showMainWindow;
        std::function<void()> openDocument; // the main window's open panel
    };
    static Environment& environment();

    // Shows the welcome window; one already open is raised instead of a second one made.
    static void present();
    static WelcomeWindow* current();
    // With a welcome window open: clears current, marks first launch done (or runs `markDone`),
    // closes it and answers true. Otherwise false, and nothing happens.
    static bool dismissForWork(std::function<void()> markDone = nullptr);

    // The state display of the Files menu row.
    void showState(const FilesMenu::State& state, bool checking);

    // Actions.
    void toggleFilesMenu();
    void openSettings();
    void openQuickExportSettings();
    void openPhoto();
    void finish();

    int filesMenuToggles() const { return filesMenuToggles_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    WelcomeWindow();
    void build();
    void startFilesMenuCheck();
    // Closes the window and lets it go once the current event is over.
    void dismiss();
    // Still the window on screen: results of checks started before it went are dropped.
    bool isCurrent() const { return current() == this; }

    ToggleSwitch* filesMenuSwitch_ = nullptr;
    QLabel* filesMenuDescription_ = nullptr;
    QLabel* filesMenuStatus_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QPushButton* quickExportButton_ = nullptr;
    QPushButton* openPhotoButton_ = nullptr;
    Spinner* filesMenuSpinner_ = nullptr;
    int filesMenuToggles_ = 0;
};

} // namespace pelorin::welcome::ui
