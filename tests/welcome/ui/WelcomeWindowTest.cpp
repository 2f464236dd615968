// The welcome window against a Files extension of the test's making: each state's words, the
// switch's flow, refreshes ignored while it runs, and the ways out.
#include "filesmenu/ui/FilesWindowFixture.h"

#include "filesmenu/FilesMenu.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "welcome/ui/WelcomeWindow.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <deque>

#include <gtest/gtest.h>

namespace pelorin::welcome::ui {

using namespace pelorin::filesmenu;
using namespace pelorin::filesmenu::ui;
namespace {

using FilesMenu::State;

// Switch results and refresh results are handed out by the test, one job at a time.
struct FakeFiles {
    // Jobs from both the work and background hooks, in the order they were handed over; none runs
    // until a test takes it off, so a test can look at the window between any two steps.
    std::deque<std::function<void()>> work;
    std::deque<std::function<void()>> main;
    // What the flag hook reports. It starts off, and tests set it before opening the window to
    // begin from another state.
    std::optional<bool> flag = false;
    // When false, the setFlag hook drops the write, so a later read still gives the old value, as
    // when the system did not carry the switch out.
    bool flagSticks = true;
    // What each scan reports: {1, 1} is Files running with the module loaded, {1, 0} is Files
    // running without it. A test may change it between polls.
    FilesMenu::ProcessScan files{1, 1};
    // Every command passed to runTool or launch, in one sequence, so a test can check what was
    // started and in which order.
    std::vector<std::vector<std::string>> tools;

    // Resets FilesMenu, then starts from a blank Environment so that no real hook is left behind
    // by accident. Most hooks capture this object, so it has to stay at its address until the
    // destructor takes them out again.
    FakeFiles() {
        FilesMenu::resetForTesting();
        auto& env = FilesMenu::environment();
        env = FilesMenu::Environment{};
        // The command is recorded, not run. Whatever the arguments, the answer is the same
        // listing, in which p.desktop is both the default and a registered application;
        // ensureOwnEntry gives that same id.
        env.runTool = [this](const std::vector<std::string>& args) {
            tools.push_back(args);
            return FilesMenu::ToolResult{0, "Default application for ?x?: p.desktop\nRegistered applications:\n"
                                            "\tp.desktop\n"};
        };
        // Only recorded, so "Restart Files" can be clicked in a test without touching the Files of
        // the desktop it runs on.
        env.launch = [this](const std::vector<std::string>& args) { tools.push_back(args); };
        env.extensionPresent = [] { return true; };
        env.flag = [this] { return flag; };
        env.setFlag = [this](bool on) {
            if (flagSticks) flag = on;
        };
        env.scanFiles = [this] { return files; };
        // Every entry leads to the same path as ownExecutable below, so the handler found is this
        // copy and not another one.
        env.entry = [](const std::string&) { return FilesMenu::DesktopEntry{"/own/pelorin", true}; };
        env.ensureOwnEntry = [](const FilesMenu::MimeListing&) { return std::string("p.desktop"); };
        env.removeEntriesOf = [](const std::string&) {};
        env.exists = [](const std::string&) { return true; };
        env.ownExecutable = "/own/pelorin";
        // This folder and the ownModule path below appear word for word in the "sudo ln -s" line
        // that EachStatesWords expects; change them together.
        env.extensionFolder = "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4";
        env.ownModule = [] {
            return std::optional<std::string>("/usr/local/lib/x86_64-linux-gnu/nautilus/extensions-4/PelorinFinder.so");
        };
        env.changeableWithoutAdministrator = [](const std::string&) { return false; };
        // The home folder is what shortens a path in the status: /home/u/opt is shown as ~/opt in
        // the "other copy" case.
        env.home = "/home/u";
        env.underTests = [] { return true; };
        // Work and background jobs share one queue while main jobs have their own, so results wait
        // separately from the work that produced them.
        env.work = [this](std::function<void()> job) { work.push_back(std::move(job)); };
        env.main = [this](std::function<void()> job) { main.push_back(std::move(job)); };
        env.background = [this](std::function<void()> job) { work.push_back(std::move(job)); };
        auto clock = std::make_shared<platform::ManualClock>();
        // One manual clock serves as both clock and scheduler: time stands still until a test
        // advances it, and advancing it is also what makes delayed polls due.
        env.clock = clock;
        env.scheduler = clock;
    }
    // The hooks point into this object, so the real environment has to be back before it goes;
    // otherwise a later call would reach freed queues.
    ~FakeFiles() {
        FilesMenu::resetForTesting();
        FilesMenu::environment() = FilesMenu::Environment::real();
    }
    // Runs jobs until both queues are empty, all work first and then all main jobs, going round
    // again because a job may queue more. It does not move the clock, so polls waiting for a later
    // time stay waiting; tests alternate advance() and drain() to get through them.
    void drain() {
        while (!work.empty() || !main.empty()) {
            while (!work.empty()) {
                // Taken off the queue before it runs, so whatever the job does to the queue, it is
                // not found there a second time.
                auto job = std::move(work.front());
                work.pop_front();
                job();
            }
            while (!main.empty()) {
                auto job = std::move(main.front());
                main.pop_front();
                job();
            }
        }
        test::settle();
    }
};

// Members are built in order and destroyed in reverse, so the fake hooks are in place before a
// window opens and still there while the destructor's body dismisses it.
struct Welcome {
    FilesWindowFixture f;
    FakeFiles files;
    std::vector<std::string> calls;
    // A copy, taken before the constructor's body puts its recorders in, so the destructor can
    // restore what was there.
    WelcomeWindow::Environment saved = WelcomeWindow::environment();

    // Each way out of the window only adds a word to calls, which lets tests check both which
    // callbacks ran and their order.
    Welcome() {
        auto& env = WelcomeWindow::environment();
        env.markFirstLaunchDone = [this] { calls.push_back("done"); };
        env.markFilesMenuOffered = [this] { calls.push_back("offered"); };
        env.showMainWindow = [this] { calls.push_back("main"); };
        env.openDocument = [this] { calls.push_back("open"); };
    }
    // The window is dismissed while the recorders are still installed, so nothing it reports on
    // the way out reaches the saved callbacks.
    ~Welcome() {
        WelcomeWindow::dismissForWork([] {});
        WelcomeWindow::environment() = saved;
        test::settle();
    }
    // With a window already open, present() keeps it, so this returns the same one again.
    WelcomeWindow& open() {
        WelcomeWindow::present();
        return *WelcomeWindow::current();
    }
    // Needs a current window: after Continue or dismissForWork, current() is null and neither this
    // nor the helpers below may be called. A name that is not found gives null, which the helpers
    // do not check.
    template <class T> T* find(const char* name) { return WelcomeWindow::current()->findChild<T*>(name); }
    QString status() { return find<QLabel>("filesMenuStatus")->text(); }
    // isHidden() asks about the button itself; isVisible() would also be false whenever the window
    // around it is not shown.
    bool settingsShown() { return !find<QPushButton>("settingsButton")->isHidden(); }
    ToggleSwitch* toggle() { return find<ToggleSwitch>("filesMenuSwitch"); }
    Spinner* spinner() { return find<Spinner>("filesMenuSpinner"); }
};

// The shared ending of three messages: switched on but not loaded, and the two failed switches.
const QString hint = "Files reads its extensions when it starts: restart Files, or log out and back in.";

// States are handed straight to showState(), and the window's own check stays queued because
// nothing drains it, so it cannot overwrite the words under test.
TEST(FirstLaunchWindow, EachStatesWords) {
    struct Case {
        const char* name;
        State state;
        // The same state reads differently while a check runs: enabledNotLoaded with true says it
        // is checking and hides the settings button, with false it gives the hint and shows it.
        bool checking;
        // The switch follows the setting, not whether the menu works: it is on for "not loaded"
        // and "other copy" too.
        bool on;
        QString text;
        bool settings;
    };
    for (const Case& c : {
             Case{"on", State::on(), false, true, "On. Right-click a photo in Files and look for Pelorin ▸.", false},
             Case{"not loaded, checking", State::enabledNotLoaded(), true, true,
                  "On. Checking that Files has loaded it…", false},
             Case{"not loaded", State::enabledNotLoaded(), false, true,
                  "It is switched on, but Files hasn’t loaded it yet. " + hint, true},
             Case{"off", State::off(), false, false,
                  "Off. Switch it on to add the menu; you can change this later from Pelorin’s menus.", false},
             Case{"unavailable", State::unavailable(), false, false,
                  "Pelorin’s Files extension isn’t installed on this computer. An administrator links it into "
                  "Files’ folder once with “sudo ln -s "
                  "/usr/local/lib/x86_64-linux-gnu/nautilus/extensions-4/PelorinFinder.so "
                  "/usr/lib/x86_64-linux-gnu/nautilus/extensions-4/” (see Pelorin’s README), then restart Files.",
                  true},
             Case{"other copy, checking", State::otherCopy("/home/u/opt"), true, true,
                  "On. Checking that Files has loaded it…", false},
             Case{"other copy", State::otherCopy("/home/u/opt"), false, true,
                  "Files is using the Pelorin in ~/opt. Install this copy and open it from there to use it for the "
                  "Files menu.",
                  false},
         }) {
        SCOPED_TRACE(c.name);
        Welcome w;
        auto& controller = w.open();
        controller.showState(c.state, c.checking);
        EXPECT_EQ(w.toggle()->isOn(), c.on);
        // Enabled in every case, even when the extension is unavailable; only a running switch
        // disables it.
        EXPECT_TRUE(w.toggle()->isEnabled());
        EXPECT_EQ(w.status(), c.text);
        EXPECT_EQ(w.settingsShown(), c.settings);
        // The not-installed line is there to be copied.
        EXPECT_TRUE(w.find<QLabel>("filesMenuStatus")->textInteractionFlags() & Qt::TextSelectableByMouse);
    }
}

// Where GNOME Files is not installed there is no Files to restart and no menu to switch: every
// state says so instead, and neither "Restart Files" nor the switch is offered.
TEST(FirstLaunchWindow, WithoutFilesNoRestartIsOffered) {
    const QString missing = "GNOME Files (nautilus) isn’t installed on this computer, so there is no Files menu to "
                            "add. Pelorin works without it: open photos from its own window.";
    for (const State& state : {State::unavailable(), State::enabledNotLoaded(), State::off(), State::on()}) {
        SCOPED_TRACE(static_cast<int>(state.kind));
        Welcome w;
        // Set after Welcome is built, because its FakeFiles replaces the whole environment, and
        // before open(), so the window starts out without Files.
        FilesMenu::environment().filesInstalled = [] { return false; };
        auto& controller = w.open();
        controller.showState(state, false);
        EXPECT_EQ(w.status(), missing);
        EXPECT_FALSE(w.settingsShown());
        EXPECT_TRUE(w.toggle()->isHidden());
    }
}

// The window opened without Files: it says so at once, checks nothing, says nothing of a Files it
// cannot reach (no right-click in Files, no settings only its menu uses), and no use of the switch
// (were it reached) writes the flag or counts as the offer used.
TEST(FirstLaunchWindow, WithoutFilesTheSwitchIsNotOfferedAndNothingIsWritten) {
    Welcome w;
    FilesMenu::environment().filesInstalled = [] { return false; };
    w.files.flag = true; // a flag left from before Files was removed stays as it is
    std::vector<bool> written;
    FilesMenu::environment().setFlag = [&](bool on) { written.push_back(on); };
    auto& controller = w.open();
    // Until the window is on screen isVisible() is false for everything in it, and the checks
    // below for hidden controls would pass without proving anything.
    test::waitShown(&controller);
    EXPECT_TRUE(w.toggle()->isHidden());
    EXPECT_FALSE(w.toggle()->isVisible());
    EXPECT_FALSE(w.spinner()->spinning());
    EXPECT_EQ(w.status(), "GNOME Files (nautilus) isn’t installed on this computer, so there is no Files menu to "
                          "add. Pelorin works without it: open photos from its own window.");
    EXPECT_FALSE(w.settingsShown());
    EXPECT_FALSE(w.find<QLabel>("filesMenuDescription")->isVisible());
    EXPECT_FALSE(w.find<QPushButton>("quickExportSettings")->isVisible());
    // Only labels on screen count; a hidden one may keep its words.
    for (const QLabel* label : controller.findChildren<QLabel*>())
        if (label->isVisible()) EXPECT_FALSE(label->text().contains("Right-click")) << label->text().toStdString();
    // The ways on stay.
    EXPECT_TRUE(w.find<QPushButton>("continue")->isVisible());
    EXPECT_TRUE(w.find<QPushButton>("openPhoto")->isVisible());

    // A hidden switch cannot be clicked, so the toggle is called directly. The flag is true, so a
    // switch set to off would be a real change to write.
    w.toggle()->setOn(false);
    controller.toggleFilesMenu();
    // Runs whatever the toggle may have queued, so a write made later would be caught as well.
    w.files.drain();
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(w.files.flag, true);
    EXPECT_TRUE(w.calls.empty()) << "the offer was recorded as used";
    EXPECT_EQ(controller.filesMenuToggles(), 0);
    EXPECT_FALSE(w.spinner()->spinning());
    EXPECT_TRUE(w.toggle()->isHidden());
    EXPECT_FALSE(w.find<QPushButton>("quickExportSettings")->isVisible());

    // Files installed while the window is up: the next state shown offers it all again.
    FilesMenu::environment().filesInstalled = [] { return true; };
    controller.showState(State::off(), false);
    EXPECT_TRUE(w.toggle()->isVisible());
    EXPECT_TRUE(w.find<QLabel>("filesMenuDescription")->isVisible());
    EXPECT_TRUE(w.find<QPushButton>("quickExportSettings")->isVisible());
}

// Follows the three texts in turn: the opening one while the check is only queued, the quick state
// after the first drain, and the full state once the polls have run out.
TEST(FirstLaunchWindow, OpensCheckingThenShowsTheQuickThenTheFullState) {
    Welcome w;
    w.files.flag = true;
    w.files.files = {1, 0}; // Files runs without the module
    w.open();
    EXPECT_EQ(w.status(), "Checking the Files menu…");
    EXPECT_TRUE(w.spinner()->spinning());
    EXPECT_EQ(WelcomeWindow::current()->windowTitle(), "Welcome");
    w.files.drain();
    // The full query polls on the manual clock; the quick state is already shown.
    EXPECT_EQ(w.status(), "On. Checking that Files has loaded it…");
    // The cast is unchecked; it holds because FakeFiles put a ManualClock there.
    auto clock = std::static_pointer_cast<platform::ManualClock>(FilesMenu::environment().clock);
    // Five steps of 0.4 come to 2 seconds of manual time. Each step can make a poll due, and the
    // drain after it runs the jobs that poll queues.
    for (int i = 0; i < 5; ++i) {
        clock->advance(platform::Seconds(0.4));
        w.files.drain();
    }
    EXPECT_EQ(w.status(), "It is switched on, but Files hasn’t loaded it yet. " + hint);
    EXPECT_FALSE(w.spinner()->spinning());
}

TEST(FirstLaunchWindow, TheSwitchFlowAndARefreshIgnoredMeanwhile) {
    Welcome w;
    w.open(); // its check is queued, not run
    ASSERT_FALSE(w.toggle()->isOn());
    QTest::mouseClick(w.toggle(), Qt::LeftButton);
    EXPECT_FALSE(w.toggle()->isEnabled());
    EXPECT_TRUE(w.spinner()->spinning());
    EXPECT_EQ(w.status(), "Switching on…");
    // The offer is recorded at the click itself, before any queued job has run.
    EXPECT_EQ(w.calls, std::vector<std::string>{"offered"});
    // Counts switches under way, not all those made: it is 1 here and back to 0 once the result is
    // shown.
    EXPECT_EQ(WelcomeWindow::current()->filesMenuToggles(), 1);
    // The check's provisional and final results arrive while the switch runs: nothing changes on
    // screen until the switch's own result.
    std::vector<QString> seen;
    // Done by hand instead of with drain(), so the status can be read after each main job. Work
    // goes first, so each main job runs only when no work is left.
    while (!w.files.work.empty() || !w.files.main.empty()) {
        if (!w.files.work.empty()) {
            auto job = std::move(w.files.work.front());
            w.files.work.pop_front();
            job();
            continue;
        }
        auto job = std::move(w.files.main.front());
        w.files.main.pop_front();
        job();
        seen.push_back(w.status());
    }
    ASSERT_GE(seen.size(), 3u); // provisional, refresh, switch
    // Every entry but the last: with three seen, 0 and 1 must still read "Switching on…" and 2 is
    // the switch's own result.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], "Switching on…");
    EXPECT_EQ(seen.back(), "On. Right-click a photo in Files and look for Pelorin ▸.");
    EXPECT_TRUE(w.toggle()->isEnabled());
    EXPECT_TRUE(w.toggle()->isOn());
    EXPECT_FALSE(w.spinner()->spinning());
    EXPECT_EQ(WelcomeWindow::current()->filesMenuToggles(), 0);
}

// The click asks for the opposite of startOn and the write is dropped. Starting from false, the
// flag still reads false after switching on, so the window says it couldn't switch it on.
TEST(FirstLaunchWindow, ASwitchTheSystemDidNotCarryOutSaysSo) {
    struct Case {
        const char* name;
        bool startOn;
        QString text;
    };
    for (const Case& c : {Case{"on that failed", false, "Pelorin couldn’t switch it on. " + hint},
                          Case{"off that failed", true, "Pelorin couldn’t switch it off. " + hint}}) {
        SCOPED_TRACE(c.name);
        Welcome w;
        w.files.flag = c.startOn;
        w.files.flagSticks = false;
        w.open();
        // Lets the opening check deliver its quick state first, so the switch shows the starting
        // flag and the click goes the intended way.
        w.files.drain();
        auto clock = std::static_pointer_cast<platform::ManualClock>(FilesMenu::environment().clock);
        QTest::mouseClick(w.toggle(), Qt::LeftButton);
        w.files.drain();
        // Up to 8 seconds of manual time, so the window can stop waiting for the flag to change
        // and report the failure.
        for (int i = 0; i < 20; ++i) {
            clock->advance(platform::Seconds(0.4));
            w.files.drain();
        }
        EXPECT_EQ(w.status(), c.text);
        EXPECT_TRUE(w.settingsShown());
        EXPECT_TRUE(w.toggle()->isEnabled());
        // "Restart Files", on a click only.
        const auto before = w.files.tools.size();
        w.find<QPushButton>("settingsButton")->click();
        w.files.drain();
        // Quitting Files must be followed by at least one more command; the assertion also keeps
        // the index below in range.
        ASSERT_GE(w.files.tools.size(), before + 2);
        EXPECT_EQ(w.files.tools[before], (std::vector<std::string>{"nautilus", "-q"}));
    }
}

// Switched on but not loaded; "Restart Files" brings Files back with the module: the status
// follows what Files loaded, not what it had before.
TEST(FirstLaunchWindow, RestartFilesShowsWhatTheNewFilesLoaded) {
    Welcome w;
    w.files.flag = true;
    w.files.files = {1, 0};
    w.open();
    auto clock = std::static_pointer_cast<platform::ManualClock>(FilesMenu::environment().clock);
    for (int i = 0; i < 10; ++i) {
        clock->advance(platform::Seconds(0.4));
        w.files.drain();
    }
    ASSERT_EQ(w.status(), "It is switched on, but Files hasn’t loaded it yet. " + hint);
    ASSERT_TRUE(w.settingsShown());
    w.find<QPushButton>("settingsButton")->click();
    EXPECT_EQ(w.status(), "On. Checking that Files has loaded it…");
    EXPECT_TRUE(w.spinner()->spinning());
    // The scan still gives {1, 0} here, so anything that looks now finds Files without the module;
    // only the poll after the next advance sees the new one.
    w.files.drain();
    w.files.files = {1, 1}; // the new Files mapped the module
    clock->advance(platform::Seconds(0.4));
    w.files.drain();
    EXPECT_EQ(w.status(), "On. Right-click a photo in Files and look for Pelorin ▸.");
    EXPECT_FALSE(w.settingsShown());
    EXPECT_FALSE(w.spinner()->spinning());
    // The cached state has to follow too, so that other readers of it agree with the window.
    EXPECT_EQ(FilesMenu::cached(), State::on());
}

TEST(FirstLaunchWindow, ContinueOpenPhotoAndDismissForWork) {
    {
        Welcome w;
        // With no window open there is nothing to dismiss: it returns false and first launch is
        // not marked done.
        EXPECT_FALSE(WelcomeWindow::dismissForWork());
        EXPECT_TRUE(w.calls.empty());
        w.open();
        // A QPointer turns null when the widget is deleted, which tells a window that is gone from
        // one that is merely hidden.
        QPointer<QWidget> window = WelcomeWindow::current();
        w.find<QPushButton>("continue")->click();
        test::settle();
        EXPECT_EQ(w.calls, (std::vector<std::string>{"done", "main"}));
        EXPECT_FALSE(WelcomeWindow::current());
        EXPECT_TRUE(!window || !window->isVisible());
        EXPECT_TRUE(test::waitFor([&] { return !window; })) << "the window goes";
        // The late result of its check is dropped.
        w.files.drain();
    }
    {
        Welcome w;
        w.open();
        QTest::keyClick(WelcomeWindow::current(), Qt::Key_Return);
        test::settle();
        // Return takes the open-photo way: first launch is marked done and the main window shown
        // before the document is asked for.
        EXPECT_EQ(w.calls, (std::vector<std::string>{"done", "main", "open"}));
    }
    {
        Welcome w;
        w.open();
        QPointer<QWidget> window = WelcomeWindow::current();
        EXPECT_TRUE(WelcomeWindow::dismissForWork());
        // Dismissing for work marks first launch done but does not show the main window, unlike
        // Continue.
        EXPECT_EQ(w.calls, std::vector<std::string>{"done"});
        EXPECT_FALSE(WelcomeWindow::current());
        EXPECT_TRUE(!window || !window->isVisible());
        EXPECT_TRUE(test::waitFor([&] { return !window; })) << "the window goes";
    }
}

// A second show() raises the open window: replacing it would let the first one's Continue clear
// the new one.
TEST(FirstLaunchWindow, ShowWithOneOpenRaisesIt) {
    Welcome w;
    auto& first = w.open();
    first.close(); // the close box: still current, first launch not done
    EXPECT_EQ(WelcomeWindow::current(), &first);
    WelcomeWindow::present();
    EXPECT_EQ(WelcomeWindow::current(), &first);
    EXPECT_TRUE(first.isVisible());
    EXPECT_TRUE(w.calls.empty());
}

// Saving the quick-export settings from the welcome window acknowledges Enlarge through the store.
TEST(FirstLaunchWindow, QuickExportSaveAcknowledgesEnlarge) {
    Welcome w;
    w.open();
    EXPECT_FALSE(FilesMenuStore::shared().isAcknowledged(FilesMenuIdentity::enlarge()));
    w.find<QPushButton>("quickExportSettings")->click();
    auto* sheet = waitForDialog<QDialog>("enlargeSetupSheet");
    ASSERT_TRUE(sheet);
    // In place before Save is clicked, because saving brings up the alert it has to answer.
    test::AlertAnswerer answerer;
    sheet->findChild<QPushButton*>("save")->click();
    ASSERT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
    EXPECT_TRUE(FilesMenuStore::shared().isAcknowledged(FilesMenuIdentity::enlarge()));
    // The acknowledgement must reach the stored settings, not just the store object's memory.
    EXPECT_TRUE(platform::Settings::standard()->contains(std::string(FilesMenuStore::acknowledgedKey)));
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, "Settings saved. Pelorin ▸ Enlarge in Files will use them.");
}

} // namespace
} // namespace pelorin::welcome::ui
