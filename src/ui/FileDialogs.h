// Pelorin's file choosers, all made here to one rule: a short title (title bars cut long ones),
// the chooser's explanation where the user reads it before choosing, and opening where the user is:
// at the folder it proposes (the current value of what it chooses, or a folder it suggests), else
// at the Pictures folder, else at home; never at the process's working folder.
//
// A chooser is the desktop's own, through the XDG desktop portal (desktop/FileChooserPortal.h),
// when the portal serves the session and can open it as asked; Qt's own dialog otherwise. Whether
// the portal serves is asked as the chooser opens: while the answer is on its way (a portal the bus
// starts for the question takes seconds) the chooser is up but not yet drawn, its window blocked as
// under any chooser, the pointer busy; then the desktop's chooser, or Qt's own. The desktop's gets
// the title, the accept label, the file mode and filters; a save chooser also its folder and
// proposed name. An open chooser gets no folder (the portal's OpenFile takes none before its
// version 4), so an open chooser that proposes a folder is Qt's own even with the portal. The
// portal carries no explanation: the desktop's chooser shows the title only. Its answer is taken as
// it stands, as Qt takes a platform chooser's: selectedFiles() and the selection signals give it.
// A desktop's chooser may never answer (a portal whose back end cannot reach the display takes the
// request and shows nothing): after a few seconds without an answer and without the desktop's
// chooser on screen, the chooser shows a line of its own saying so, with Pelorin's own chooser at
// the same folder and name, and Cancel; Escape and its close box cancel. The desktop's chooser is
// told on screen by what the display shows (on X11 a window of another program transient for the
// window Pelorin named to the portal), and by the keyboard (the desktop's chooser, once up, takes
// it): the line waits while it is up, and goes at once when it comes up late. The desktop's answer
// is still taken whenever it comes, until the user leaves it for Pelorin's own, which closes the
// desktop's request: a late answer to it is ignored, and a chooser of it that comes up late is
// asked to close. A desktop chooser that ends neither by a choice nor by Cancel, without having
// come up, failed: Pelorin's own asks instead, over its window as any chooser, with a line saying
// the desktop's could not open, and the portal is not asked again in this process (nor after one
// left without ever coming up); one that came up and ended so was closed by the user (GTK's close
// box and Escape answer so): a Cancel. A folder chooser may take a folder not made yet (see
// Chooser::newFolder); it never makes one. Main thread only.
#pragma once
#include "desktop/FileChooserPortal.h"

#include <QFileDialog>
#include <QPointer>
#include <QSize>
#include <QString>

#include <chrono>

#include <filesystem>
#include <memory>
#include <vector>

class QTimer;

namespace pelorin::ui {

// Start-up: whether the desktop's chooser may be used at all (not when the user set a platform
// theme of their own). Off until set.
void setDesktopFileChooser(bool allowed);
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
    // an empty folder: the desktop's chooser decides, Qt's own opens at startingFolder().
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

// Whether the desktop's chooser can ask what `chooser` asks (an open chooser proposing a folder it
// cannot); whether the portal serves is asked when the chooser opens.
bool desktopCanAsk(const Chooser& chooser);

// Where Qt's own chooser opens: the folder proposed while it is an existing absolute folder, else
// `pictures`, else `home` when they exist, else the root. Never the working folder.
std::filesystem::path startingFolder(const std::filesystem::path& proposed, const std::filesystem::path& pictures,
                                     const std::filesystem::path& home);
// The same with this user's Pictures folder (XDG_PICTURES_DIR of user-dirs.dirs, else ~/Pictures)
// and home.
std::filesystem::path startingFolder(const Chooser& chooser);

// A chooser asking what its Chooser asks, the desktop's or Qt's own (see above). Show it as any
// QFileDialog (open(), exec(), show()); subclasses keep Qt's own behaviour in accept() (the
// desktop's answer does not pass through it, as a platform chooser's does not).
class ChooserDialog : public QFileDialog {
    Q_OBJECT
public:
    ChooserDialog(QWidget* parent, Chooser chooser);
    ~ChooserDialog() override;

    const Chooser& chooser() const { return chooser_; }
    // Which chooser is up: none, the question to the portal in flight, the desktop's, Qt's own.
    enum class Showing { none, asking, desktop, own };
    Showing showing() const { return showing_; }
    // Whether the line saying the desktop's chooser has not answered is up (asking or desktop).
    bool stalled() const { return stalledLine_ != nullptr; }
    // Whether the desktop's chooser is seen on screen now.
    bool desktopOnScreen() const { return desktopOnScreen_; }
    // Whether the desktop's chooser came up and has gone from the screen, looking now, and its
    // answer has not come yet: keys typed meanwhile are meant for the window again.
    bool answerOnItsWay() const;

    // How long the desktop's chooser may take before the line is shown.
    static constexpr std::chrono::milliseconds stallAfter{4000};

    void setVisible(bool visible) override;

protected:
    // Qt's own chooser has come on screen (shown, or in place of the line).
    virtual void ownOnScreen() {}

private:
    void askDesktop();
    void openOnDesktop();
    void showOwn();
    // Qt's own in place of a desktop chooser that failed, saying so.
    void showOwnForFailedDesktop();
    // Up but not drawn until now: on screen, over its window.
    void bringOnScreen();
    void answeredByDesktop(desktop::FileChooserRequest::Answer answer);
    void endWaiting();
    void stallDue();
    void showStalled();
    void leaveStalled();
    void chooseOwnInstead();
    void lookForDesktopChooser();
    void withdrawRequest();
    bool desktopShowedNothing() const { return !desktopCameUp_ && !desktopTookKeyboard_; }
    bool awaitingDesktop() const { return showing_ == Showing::asking || showing_ == Showing::desktop; }

    Chooser chooser_;
    Showing showing_ = Showing::none;
    bool waiting_ = false; // the busy pointer is ours
    std::shared_ptr<desktop::FileChooserRequest> request_;
    QTimer* stall_ = nullptr;
    bool stallDue_ = false;
    bool desktopTookKeyboard_ = false;
    // The X window named to the portal as the chooser's parent (X11 only), and what the display
    // shows of the desktop's chooser there.
    WId namedParent_ = 0;
    QTimer* look_ = nullptr;
    bool desktopOnScreen_ = false;
    bool desktopCameUp_ = false;
    QPointer<QWidget> stalledLine_;
    std::vector<QPointer<QWidget>> coveredByLine_;
    QSize sizeBeforeLine_;
};

// A chooser on `parent` asking what `chooser` asks. A chooser that takes a new folder is made to:
// Qt's own dialog would grey its accept button for a folder name it cannot find and answer
// "Directory not found"; this one takes the name. With the desktop's chooser, the desktop decides.
ChooserDialog* fileDialog(QWidget* parent, const Chooser& chooser);

} // namespace pelorin::ui
