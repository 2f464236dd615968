// The command-line tool's menu items and alerts as a user meets them: real modal message boxes,
// answered by clicking their buttons. Screenshots (light and dark) under xvfb-session.
#include "app/ui/CLIInstallerUI.h"

#include "testkit/Testkit.h"
#include "ui/AppColors.h"
#include "ui/WindowTestKit.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>

namespace pelorin::app {
namespace {

namespace fs = std::filesystem;

// What one alert showed, copied while it was open, since the box is gone once the call under test
// returns.
struct Seen {
    QString title, text, status;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Answers the alerts that open from now on, in turn, by clicking the named button (after a
// screenshot when a name is given), and records what each showed.
class Answerer {
public:
    // The button is matched by its whole text, ellipsis included; a text that matches none clicks
    // nothing and leaves the box open. An empty screenshot name takes no picture.
    struct Answer {
        QString button;
        QString screenshot;
    };
    // Create it before the call that opens the alert. That call blocks in the box's modal loop,
    // and the timer armed here fires inside that loop.
    explicit Answerer(std::vector<Answer> answers) : answers_(std::move(answers)) { poll(); }
    // One entry per answered alert, in order of opening, so its size tells how many alerts came
    // up.
    std::vector<Seen> seen;

private:
    void poll() {
        // The context ends the polling with this answerer.
        QTimer::singleShot(20, &context_, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // Boxes live on the stack, so a later one may have an earlier one's address.
            if (!box || box->property("answered").toBool()) {
                // No new box yet: look again in 20 ms, but only while an answer is left to give.
                if (next_ < answers_.size()) poll();
                return;
            }
            // The mark is kept on the box and goes away with it, so a new box at the same address
            // starts unmarked.
            box->setProperty("answered", true);
            Seen s;
            s.title = box->text();
            s.text = box->informativeText();
            s.icon = box->icon();
            // An alert without this label leaves the status empty.
            if (auto* status = box->findChild<QLabel*>(QStringLiteral("cliStatusLabel"))) s.status = status->text();
            for (auto* b : box->buttons()) s.buttons << b->text();
            seen.push_back(s);
            // Polls are armed by the constructor or while answers remain, so the index is in range
            // as long as the list starts with at least one answer.
            const Answer answer = answers_[next_++];
            if (!answer.screenshot.isEmpty()) EXPECT_TRUE(pelorin::ui::test::keepShown(box, answer.screenshot));
            for (auto* b : box->buttons())
                if (b->text() == answer.button) b->click();
            if (next_ < answers_.size()) poll();
        });
    }
    QObject context_;
    std::vector<Answer> answers_;
    std::size_t next_ = 0;
};

using Answers = std::vector<Answerer::Answer>;

// A temporary install layout: an executable client under a prefix, an empty home, and a bin
// directory for the link shared by all users. The members are initialised in order and each path
// builds on the ones above, so their order matters.
struct Tree {
    testkit::TempDir dir;
    // Resolves symbolic links in the temporary path. fs::canonical throws for a path that does not
    // exist, so dir has to come first.
    fs::path root = fs::canonical(dir.path());
    fs::path helper = root / "prefix/libexec/pelorin/pelorin";
    fs::path home = root / "home";
    Tree() {
        fs::create_directories(helper.parent_path());
        testkit::writeText(helper, "#!/bin/sh\n");
        ::chmod(helper.c_str(), 0755);
        fs::create_directories(home);
        fs::create_directories(root / "bin");
    }
    // The planner captures this Tree by pointer, so the Tree must be alive whenever the installer
    // asks for a plan.
    CLIInstaller::Environment env(std::optional<std::string> shellPath = std::nullopt) const {
        CLIInstaller::Environment e;
        e.planner = [this] { return CLIInstallPlanner(helper.string(), home.string(), (root / "bin").string()); };
        // Every request for administrator rights ends as if the user had cancelled it, so no real
        // prompt appears.
        e.runAdmin = [](const std::string&) { return CLIInstaller::AdminResult::cancelled(); };
        e.loginShellPath = [shellPath] { return shellPath; };
        return e;
    }
};

class CLIInstallerUITest : public ::testing::Test {
protected:
    void SetUp() override { ui::test::app(); }
    // The installer is shared by the whole process. The test's Tree is already destroyed here, so
    // the environment that points to it must not stay behind.
    void TearDown() override { CLIInstallerUI::shared().setEnvironment(std::nullopt); }
};

TEST_F(CLIInstallerUITest, addsTheCommandsAndAStatusThatFollowsTheFiles) {
    Tree tree;
    CLIInstallerUI::shared().setEnvironment(tree.env());
    QMenu menu;
    CLIInstallerUI::addMenuItems(&menu);
    const auto actions = menu.actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QString::fromUtf8("Install Command-Line Tool…"));
    EXPECT_EQ(actions[1]->text(), QStringLiteral("Uninstall Command-Line Tool"));
    EXPECT_TRUE(actions[0]->shortcut().isEmpty());
    EXPECT_EQ(actions[2]->data().toInt(), 29458);
    EXPECT_FALSE(actions[2]->isEnabled());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Command-line tool: not installed"));
    // The link is made behind the installer's back, after the menu was filled, so only the refresh
    // on aboutToShow can change the status text.
    fs::create_directories(tree.home / ".local/bin");
    fs::create_symlink(tree.helper, tree.home / ".local/bin/pelorin");
    emit menu.aboutToShow();
    EXPECT_EQ(actions[2]->text(), QStringLiteral("Command-line tool: Installed at ~/.local/bin/pelorin"));
}

// Issue: the menu's status line was cut ("Command-line tool: Installed at ~/.local/bin/pelor")
// where the menu had no room for it. It reads whole where the menu, with it, fits across its
// screen, in brief (each place's folder) where it would not; either way the menu fits. The font
// is sized against the screen at hand (xvfb-session runs this on a 1024 × 700 screen too).
TEST_F(CLIInstallerUITest, theStatusLineFitsItsMenu) {
    Tree tree;
    CLIInstallerUI::shared().setEnvironment(tree.env());
    fs::create_directories(tree.home / ".local/bin");
    fs::create_symlink(tree.helper, tree.home / ".local/bin/pelorin");
    // This link leads to some other client than the Tree's, so its place reads as out of date.
    // With two places to report, the whole and brief forms differ clearly in length.
    fs::create_symlink("/opt/old/libexec/pelorin/pelorin", tree.root / "bin/pelorin");
    const auto planner = tree.env().planner();
    const QString whole = QString::fromStdString(planner.statusLine());
    const QString brief = QString::fromStdString(planner.statusLine(CLIInstallPlanner::StatusForm::brief));
    ASSERT_EQ(brief, QStringLiteral("Command-line tool: Out of date in %1; Installed in ~/.local/bin")
                         .arg(QString::fromStdString((tree.root / "bin").string())));
    const struct {
        const char* what;
        double share; // of the screen's width, the whole line's text alone
        bool whole;
    } cases[] = {{"room to spare", 0.5, true}, {"no room for the whole line", 1.05, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QMenu menu;
        CLIInstallerUI::addMenuItems(&menu);
        const int room = menu.screen()->availableGeometry().width();
        QFont font = menu.font();
        font.setPixelSize(std::max(1, int(QFontInfo(font).pixelSize() * c.share * room /
                                          QFontMetrics(font).horizontalAdvance(whole))));
        menu.setFont(font);
        // The items were added under the old font, so the form has to be chosen again here, with
        // the new one.
        emit menu.aboutToShow();
        QAction* status = menu.actions().at(2);
        EXPECT_EQ(status->text(), c.whole ? whole : brief);
        EXPECT_LE(menu.sizeHint().width(), room) << "the menu is wider than its screen";
    }
}

TEST_F(CLIInstallerUITest, installsForTheUserAndCopiesThePathLine) {
    Tree tree;
    CLIInstallerUI::shared().setEnvironment(tree.env());
    QMenu menu;
    CLIInstallerUI::addMenuItems(&menu);
    // A known text beforehand shows that the clipboard's later content came from the button.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    Answerer answers(Answers{{"Install for Me Only", {}}, {"Copy PATH Line", {}}});
    // Returns only after both alerts have been answered, so the checks below need no waiting.
    menu.actions()[0]->trigger();
    ASSERT_EQ(answers.seen.size(), 2u);
    EXPECT_EQ(answers.seen[0].title, QStringLiteral("Install the Pelorin command-line tool"));
    EXPECT_EQ(answers.seen[0].status, QStringLiteral("Command-line tool: not installed"));
    EXPECT_EQ(answers.seen[0].buttons.size(), 3);
    EXPECT_EQ(answers.seen[1].title, QStringLiteral("Command-line tool installed"));
    EXPECT_EQ(answers.seen[1].icon, QMessageBox::Information);
    EXPECT_TRUE(answers.seen[1].text.endsWith(QStringLiteral("export PATH=\"$HOME/.local/bin:$PATH\"")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("export PATH=\"$HOME/.local/bin:$PATH\""));
    // The status item followed at once.
    EXPECT_EQ(menu.actions()[2]->text(), QStringLiteral("Command-line tool: Installed at ~/.local/bin/pelorin"));
}

TEST_F(CLIInstallerUITest, aCancelledPromptShowsNothingMore) {
    // A link for everyone needs a client only root may change.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    // Made directly under the root directory, so that no directory above the client is open to
    // other users' writes, as /tmp is.
    char pattern[] = "/pelorin-ui-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path safe = pattern;
    const fs::path client = safe / "libexec/pelorin/pelorin";
    fs::create_directories(client.parent_path());
    // mkdtemp creates its directory with mode 0700 and the others depend on the umask; this gives
    // all three a fixed mode.
    for (auto p : {safe, safe / "libexec", safe / "libexec/pelorin"}) ::chmod(p.c_str(), 0755);
    testkit::writeText(client, "#!/bin/sh\n");
    ::chmod(client.c_str(), 0755);
    Tree tree;
    auto env = tree.env();
    env.planner = [&] { return CLIInstallPlanner(client.string(), tree.home.string(), (tree.root / "bin").string()); };
    int asked = 0;
    env.runAdmin = [&](const std::string&) {
        ++asked;
        return CLIInstaller::AdminResult::cancelled();
    };
    CLIInstallerUI::shared().setEnvironment(env);
    // The "OK" is a spare. Should another alert follow the cancelled prompt, it gets clicked and
    // counted, and the test fails on the count instead of hanging in a modal box.
    Answerer answers(Answers{{"Install System-Wide…", {}}, {"OK", {}}});
    CLIInstallerUI::shared().installCommandLineTool();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(answers.seen.size(), 1u); // the install dialog, and nothing after the prompt
    // symlink_status does not follow the link, so even a dangling one would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root / "bin/pelorin")));
    fs::remove_all(safe);
}

TEST_F(CLIInstallerUITest, alertsTakeTextsAsPlainText) {
    Answerer answers(Answers{{"OK", {}}});
    // The path contains tags on purpose: they must reach the box as ordinary characters.
    const int chosen = CLIInstallerUI::runAlert({CLIInstaller::Alert::Style::warning,
                                                 "Not installed",
                                                 "/home/<b>x</b>/.local/bin/pelorin already exists",
                                                 {"OK"},
                                                 std::nullopt});
    EXPECT_EQ(chosen, 0);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answers.seen[0].text, QStringLiteral("/home/<b>x</b>/.local/bin/pelorin already exists"));
}

// Runs the alerts once per colour scheme. The scheme override and the installer's environment are
// both process-wide, so TearDown resets the two together.
class CLIInstallerScreenshot : public ::testing::TestWithParam<ui::ColorScheme> {
protected:
    void SetUp() override {
        ui::test::app();
        ui::AppColors::setAppearanceOverride(GetParam());
        ui::test::settle();
    }
    void TearDown() override {
        ui::AppColors::setAppearanceOverride(std::nullopt);
        CLIInstallerUI::shared().setEnvironment(std::nullopt);
    }
    // Goes into the screenshot names, so that the light and dark runs do not overwrite each
    // other's pictures.
    QString scheme() const { return GetParam() == ui::ColorScheme::dark ? "dark" : "light"; }
};

TEST_P(CLIInstallerScreenshot, InstallAndUninstallAlerts) {
    Tree tree;
    CLIInstallerUI::shared().setEnvironment(tree.env());
    {
        // The block ends this answerer before the next one starts, so two never poll for the same
        // box.
        Answerer answers(
            Answers{{"Install for Me Only", "cli-install-" + scheme()}, {"OK", "cli-installed-hint-" + scheme()}});
        CLIInstallerUI::shared().installCommandLineTool();
        ASSERT_EQ(answers.seen.size(), 2u);
    }
    // Puts an ordinary file where the shared link would go. The uninstall still reports that it is
    // done, but with a warning icon.
    testkit::writeText(tree.root / "bin/pelorin", "someone else's");
    {
        Answerer answers(Answers{{"OK", "cli-uninstalled-" + scheme()}});
        CLIInstallerUI::shared().uninstallCommandLineTool();
        ASSERT_EQ(answers.seen.size(), 1u);
        EXPECT_EQ(answers.seen[0].title, QStringLiteral("Command-line tool uninstalled"));
        EXPECT_EQ(answers.seen[0].icon, QMessageBox::Warning);
    }
}

// The last argument names each run by its scheme, so a failure reads as ".../dark" instead of a
// bare index.
INSTANTIATE_TEST_SUITE_P(Schemes, CLIInstallerScreenshot,
                         ::testing::Values(ui::ColorScheme::light, ui::ColorScheme::dark),
                         [](const auto& info) { return info.param == ui::ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::app
