// Which chooser a question gets: with the desktop portal in use, the desktop's own, except an
// open chooser that proposes a folder, which the portal cannot open there (Qt's own, with its
// explanation above the folders); without the portal always Qt's own. And where a chooser
// proposing a folder opens: there when the folder exists, else at its parent with the name.
#include "ui/FileDialogs.h"
#include "ui/ChooserAsks.h"
#include "ui/WindowTestKit.h"

#include "testkit/Testkit.h"

#include <QFileDialog>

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

} // namespace
} // namespace pelorin::ui
