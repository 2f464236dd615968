// Which chooser a question gets: with the desktop portal in use, the desktop's own, except an
// open chooser that proposes a folder, which the portal cannot open there (Qt's own, with its
// explanation above the folders); without the portal always Qt's own. And where a chooser
// proposing a folder opens: there when the folder exists, else at its parent with the name. A
// folder chooser that takes a new folder takes its name and makes nothing.
#include "ui/FileDialogs.h"
#include "ui/ChooserAsks.h"
#include "ui/WindowTestKit.h"

#include "testkit/Testkit.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

namespace fs = std::filesystem;

struct PortalInUse {
    explicit PortalInUse(bool inUse) { setDesktopFileChooser(inUse); }
    ~PortalInUse() { setDesktopFileChooser(false); }
};

TEST(FileDialogs, TheDesktopsChooserServesWhereItCanOpenAsProposed) {
    test::app();
    using Kind = Chooser::Kind;
    struct Case {
        const char* name;
        bool portal;
        Kind kind;
        bool folder;
        bool desktop;
    };
    for (const Case& c : {Case{"no portal: open", false, Kind::openFile, false, false},
                          Case{"no portal: save", false, Kind::save, true, false},
                          Case{"open, no folder", true, Kind::openFiles, false, true},
                          Case{"folder, no folder proposed", true, Kind::folder, false, true},
                          Case{"folder proposing one", true, Kind::folder, true, false},
                          Case{"open proposing a folder", true, Kind::openFile, true, false},
                          Case{"save in a folder", true, Kind::save, true, true}}) {
        SCOPED_TRACE(c.name);
        PortalInUse portal(c.portal);
        testkit::TempDir dir;
        Chooser chooser{.kind = c.kind, .title = "Short", .explanation = "What it is for."};
        if (c.folder) chooser.folder = dir.path();
        EXPECT_EQ(servedByDesktop(chooser), c.desktop);
        QFileDialog dialog;
        prepareFileDialog(&dialog, chooser);
        EXPECT_EQ(dialog.testOption(QFileDialog::DontUseNativeDialog), !c.desktop);
        EXPECT_EQ(dialog.windowTitle(), "Short");
        // Nothing of Qt's own dialog is made for the desktop's.
        EXPECT_EQ(dialog.findChild<QWidget*>("explanation") != nullptr, !c.desktop);
    }
}

TEST(FileDialogs, AProposedFolderOpensThereOrAtItsParentWithItsName) {
    test::app();
    testkit::TempDir dir;
    fs::create_directories(dir.path() / "made");
    for (const char* name : {"made", "not yet"}) {
        SCOPED_TRACE(name);
        const bool made = std::string(name) == "made";
        Chooser chooser{.kind = Chooser::Kind::folder, .title = "Destination", .explanation = "Pick one."};
        chooser.proposingFolder(dir.path() / name);
        EXPECT_EQ(chooser.folder, made ? dir.path() / name : dir.path());
        EXPECT_EQ(chooser.name, made ? "" : name);
        QFileDialog dialog;
        prepareFileDialog(&dialog, chooser);
        dialog.show();
        test::waitShown(&dialog);
        EXPECT_EQ(test::asks(&dialog), (test::ChooserAsks{.title = "Destination",
                                                          .explanation = "Pick one.",
                                                          .folder = test::shownFolder(chooser.folder),
                                                          .name = made ? "" : name,
                                                          .acceptLabel = "Choose"}));
        // What Choose answers: the proposed folder (made by the caller when it is new).
        EXPECT_EQ(dialog.selectedFiles().value(0).toStdString(), (dir.path() / name).string());
    }
}

// Qt's own dialog greys Choose for a folder name it cannot find and answers "Directory not found";
// a chooser that takes a new folder lets Choose answer the name as it stands (proposed, typed, or
// a whole path), without making the folder. A name inside no folder is refused still, and so is
// a new name where only folders that exist are asked for.
TEST(FileDialogs, ANewFoldersNameIsTakenAsItStandsAndNothingIsMade) {
    test::app();
    struct Case {
        const char* name;
        bool newFolder;
        std::string typed;  // into the name field; empty: the proposed "Enlarged" stands
        std::string answer; // inside the temporary folder; empty: refused
    };
    for (const Case& c : {Case{"the proposed new folder", true, "", "Enlarged"},
                          Case{"a typed new name", true, "Prints 2024", "Prints 2024"},
                          Case{"a typed whole path", true, "<dir>/Elsewhere", "Elsewhere"},
                          Case{"a folder that exists", true, "made", "made"},
                          Case{"a name inside no folder", true, "nowhere/deeper", ""},
                          Case{"only folders that exist", false, "", ""}}) {
        SCOPED_TRACE(c.name);
        testkit::TempDir dir;
        fs::create_directories(dir.path() / "made");
        Chooser chooser{.kind = Chooser::Kind::folder,
                        .title = "Destination",
                        .acceptLabel = "Choose",
                        .newFolder = c.newFolder};
        chooser.proposingFolder(dir.path() / "Enlarged");
        std::unique_ptr<QFileDialog> dialog(fileDialog(nullptr, chooser));
        QSignalSpy selected(dialog.get(), &QFileDialog::filesSelected);
        test::AlertAnswerer alerts;
        dialog->show();
        test::waitShown(dialog.get());
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_TRUE(field);
        if (!c.typed.empty()) {
            std::string typed = c.typed;
            field->clear();
            // The folder's path goes in whole: key clicks type ASCII only, and the test's folder may
            // hold other letters.
            if (typed.rfind("<dir>", 0) == 0) {
                field->insert(QString::fromStdString(dir.path().string()));
                typed = typed.substr(5);
            }
            QTest::keyClicks(field, QString::fromStdString(typed));
        }
        auto* choose =
            dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Open);
        const bool taken = !c.answer.empty();
        if (taken) {
            ASSERT_TRUE(test::waitFor([&] { return choose->isEnabled(); })) << "Choose is greyed";
            choose->click();
        } else {
            test::settle();
            EXPECT_FALSE(choose->isEnabled());
            static_cast<QDialog*>(dialog.get())->accept(); // the dialog's own accept, as Return tries
        }
        test::settle();
        EXPECT_EQ(dialog->result() == QDialog::Accepted, taken);
        if (taken) {
            const QString answered = QString::fromStdString((dir.path() / c.answer).string());
            EXPECT_EQ(dialog->selectedFiles(), QStringList{answered});
            ASSERT_EQ(selected.size(), 1);
            EXPECT_EQ(selected.front().front().toStringList(), QStringList{answered});
            EXPECT_TRUE(alerts.seen.empty()) << alerts.seen.front().text.toStdString();
        } else {
            EXPECT_EQ(selected.size(), 0);
        }
        // Made by nobody here.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    }
}

} // namespace
} // namespace pelorin::ui
