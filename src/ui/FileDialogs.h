// Pelorin's file choosers, all made here to one rule: a short title (title bars cut long ones),
// the chooser's explanation where the user reads it before choosing, and opening at the folder
// it proposes.
//
// A chooser is the desktop's own, through the XDG desktop portal, when Pelorin runs with Qt's
// portal theme (chosen at start-up when a portal serves the session) and the portal can open it
// where it proposes; Qt's own widget dialog otherwise. What Qt's portal theme hands the portal
// (Qt 6.4): the window title as the chooser's title, the accept label when one is set, the file
// mode and filters; a save chooser also gets its folder and proposed name (SaveFile's
// current_folder, current_name). An open chooser gets no folder (nor does the portal's OpenFile
// take one before its version 4), so an open chooser that proposes a folder is Qt's own even
// with the portal. The portal carries no explanation: the desktop's chooser shows the title only.
// A folder chooser may take a folder not made yet (see Chooser::newFolder); it never makes one.
// Main thread only.
#pragma once
#include <QString>

#include <filesystem>

class QFileDialog;
class QWidget;

namespace pelorin::ui {

// Start-up: whether the portal's chooser is in use (Qt's "xdgdesktopportal" theme loaded).
void setDesktopFileChooser(bool inUse);
bool desktopFileChooser();

// What a chooser asks and where it opens.
struct Chooser {
    enum class Kind { openFile, openFiles, folder, save };
    Kind kind = Kind::openFile;
    QString title;
    // What the chooser is for, in a sentence; empty when the title says it all.
    QString explanation;
    // The accept button's text; empty: the toolkit's own.
    QString acceptLabel;
    // Where it opens, and the name proposed there (the file to save, or a folder not made yet);
    // an empty folder leaves it to the toolkit.
    std::filesystem::path folder;
    QString name;
    // A folder chooser only: it also takes a folder not made yet, a name typed (or proposed)
    // inside a folder that exists. The chooser makes nothing: the work that saves there makes the
    // folder, so a flow cancelled after the choice leaves nothing behind.
    bool newFolder = false;

    // Proposes `folder`: it opens there when the folder exists, else at its parent with the
    // folder's name proposed.
    Chooser& proposingFolder(const std::filesystem::path& folder);
};

// Whether the desktop's chooser serves `chooser` (see above); else it is Qt's own.
bool servedByDesktop(const Chooser& chooser);

// A chooser on `parent` asking what `chooser` asks (prepareFileDialog below). A chooser that takes
// a new folder is made here: Qt's own dialog would grey its accept button for a folder name it
// cannot find and answer "Directory not found"; this one takes the name. With the desktop's
// chooser, the desktop decides.
QFileDialog* fileDialog(QWidget* parent, const Chooser& chooser);

// Makes the dialog ask what `chooser` asks: its file and accept modes, title, explanation,
// folder and proposed name, as the desktop's chooser or Qt's own. Qt's own dialog shows the
// explanation above its file list.
void prepareFileDialog(QFileDialog* dialog, const Chooser& chooser);

} // namespace pelorin::ui
