/*
 * Shows the welcome window with its Files menu card, and closes it when the user continues, opens
 * a photo or other work begins. present() makes the window or raises the open one, then starts a
 * check whose replies reach the card through showState. Clicks on the switch and the restart
 * button go to FilesMenu and come back the same way, with filesMenuToggles_ counting the requests
 * still out. Replies arrive through callbacks, so they hold the window by QPointer and do nothing
 * once it is gone or no longer current. The painted switch, spinner and row symbols come first, as
 * the window is built from them.
 */
#include "welcome/ui/WelcomeWindow.h"

#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/ui/EnlargeSetupSheet.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "ui/AppColors.h"
#include "ui/Brand.h"
#include "ui/StyledText.h"
#include "ui/TextLabel.h"
#include "ui/ViewLayer.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::welcome::ui {

namespace ui = pelorin::ui;
using namespace pelorin::filesmenu;
using namespace pelorin::filesmenu::ui;
using FilesMenu::State;

// ---- painted controls

ToggleSwitch::ToggleSwitch(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    // Strong focus lets Tab and a click reach the switch, which it needs to receive the Space key.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

// Emits no toggled(): showState can set the switch from a reported state without starting another
// request through toggleFilesMenu.
void ToggleSwitch::setOn(bool on) {
    if (on_ == on) return;
    on_ = on;
    update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The track is inset by one pixel so that the focus ring, drawn last, has the edge of the
    // widget to itself.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    QColor fill = on_ ? palette().color(QPalette::Highlight) : ui::AppColors::track().resolve(this);
    if (!isEnabled()) fill.setAlphaF(0.45);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob keeps 2 pixels from the track on the sides it rests against: in a track 20 high it
    // is 16 across, starting 2 in from the left when off and ending 2 short of the right when on.
    const qreal d = track.height() - 4;
    const qreal x = on_ ? track.right() - 2 - d : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(240, 240, 240));
    p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), height() / 2.0, height() / 2.0);
    }
}

void ToggleSwitch::mouseReleaseEvent(QMouseEvent* event) {
    // A press dragged off the switch before its release changes nothing, as with an ordinary
    // button.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
    // The state flips before the signal goes out, because toggleFilesMenu reads the wanted state
    // from isOn().
    on_ = !on_;
    update();
    emit toggled();
}

void ToggleSwitch::keyPressEvent(QKeyEvent* event) {
    // Keys other than Space go to QWidget, which leaves them unhandled; Return can then climb to
    // the window and press its Open a Photo button.
    if (event->key() != Qt::Key_Space) return QWidget::keyPressEvent(event);
    on_ = !on_;
    update();
    emit toggled();
}

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    hide();
}

// Starts are not counted: a second one keeps the running timer, and a single stop() ends them all.
// Callers with overlapping work must keep their own count, as the window does with
// filesMenuToggles_.
void Spinner::start() {
    if (!timer_) timer_ = startTimer(80);
    show();
}

void Spinner::stop() {
    if (timer_) killTimer(timer_);
    // Back to 0, which start() reads as no timer; with the old id left here the spinner would show
    // again but stand still.
    timer_ = 0;
    hide();
}

void Spinner::timerEvent(QTimerEvent*) {
    // A step of 30 degrees is the gap between two of the 12 spokes, so each tick moves the shading
    // on by exactly one spoke. At 80 ms a tick, a full turn takes 960 ms.
    angle_ = (angle_ + 30) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(width() / 2.0, height() / 2.0);
    p.rotate(angle_);
    const QColor ink = palette().color(QPalette::WindowText);
    for (int i = 0; i < 12; ++i) {
        QColor c = ink;
        // The spokes fade in along the turn: the first has an opacity of 0.15, the last 0.15 +
        // 0.85 = 1.0. The bright end leads, since the rotation runs clockwise.
        c.setAlphaF(0.15 + 0.85 * (i / 11.0));
        p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -4), QPointF(0, -7));
        p.rotate(30);
    }
}

namespace {

// The row symbols, painted in the accent colour: a square with an arrow out of its corner, and a
// shield with a lock.
class RowSymbol : public QWidget {
public:
    enum class Kind { resize, lockShield };
    // The drawing below uses fixed coordinates within this 22 by 22 square, so another size would
    // need the shapes redrawn.
    explicit RowSymbol(Kind kind) : kind_(kind) { setFixedSize(22, 22); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = palette().color(QPalette::Highlight);
        p.setPen(QPen(accent, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        if (kind_ == Kind::resize) {
            p.drawRoundedRect(QRectF(3, 7, 12, 12), 2, 2);
            p.drawLine(QPointF(10, 12), QPointF(19, 3));
            p.drawLine(QPointF(13, 3), QPointF(19, 3));
            p.drawLine(QPointF(19, 3), QPointF(19, 9));
            return;
        }
        QPainterPath shield;
        shield.moveTo(11, 2);
        shield.lineTo(19, 5);
        shield.cubicTo(19, 13, 16, 18, 11, 21);
        shield.cubicTo(6, 18, 3, 13, 3, 5);
        shield.closeSubpath();
        p.drawPath(shield);
        p.setBrush(accent);
        p.drawRoundedRect(QRectF(8, 10, 6, 5), 1, 1);
        p.setBrush(Qt::NoBrush);
        // drawArc counts in sixteenths of a degree, so 180 * 16 is a half turn, from the right
        // over the top to the left. The ellipse has its middle at y = 7 + 3 = 10, where the lock's
        // body begins, so the shackle's ends meet it.
        p.drawArc(QRectF(9, 7, 4, 6), 0, 180 * 16);
    }

private:
    Kind kind_;
};

// The row is returned without a parent; the caller must add it to a layout, whose widget then owns
// it. In a column 480 wide, the symbol and the gap take 22 + 12, leaving 446 for the 400-wide
// text, and the stretch takes up the rest.
QWidget* featureRow(RowSymbol::Kind kind, const QString& title, const QString& text) {
    auto* row = new QWidget();
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    h->addWidget(new RowSymbol(kind), 0, Qt::AlignTop);
    auto* words = new QWidget();
    auto* v = new QVBoxLayout(words);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(2);
    v->addWidget(ui::textLabel(title, {.weight = QFont::DemiBold}));
    v->addWidget(ui::textLabel(text, {.points = 12, .secondary = true, .width = 400}));
    h->addWidget(words, 0, Qt::AlignTop);
    h->addStretch();
    return row;
}

QPushButton* smallButton(const QString& title, const char* name) {
    auto* b = new QPushButton(title);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setFont(ui::systemFont(11));
    return b;
}

// A QPointer turns null by itself when the window is deleted, so current() cannot hand out a
// dangling pointer even if nobody cleared it.
QPointer<WelcomeWindow>& currentRef() {
    static QPointer<WelcomeWindow> current;
    return current;
}

} // namespace

// One set of hooks for the whole process, returned by reference so that it can be filled in. The
// code here tests a hook before calling it, so one left empty is skipped.
WelcomeWindow::Environment& WelcomeWindow::environment() {
    static Environment env;
    return env;
}

WelcomeWindow* WelcomeWindow::current() { return currentRef().data(); }

WelcomeWindow::WelcomeWindow()
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    build();
}

void WelcomeWindow::present() {
    // An open welcome window is raised, never replaced: an orphan's "Continue" would clear the
    // new one.
    if (WelcomeWindow* existing = current()) {
        bringForward(existing, false);
        return;
    }
    auto* window = new WelcomeWindow();
    // Made current before the check starts, because the check's replies are dropped unless
    // isCurrent() holds.
    currentRef() = window;
    window->startFilesMenuCheck();
    bringForward(window, true);
}

// Closes the welcome window because other work takes over. Unlike finish(), it does not call
// showMainWindow. A given `markDone` runs in place of the environment's markFirstLaunchDone, not
// as well as it; with no window open neither runs and the result is false.
bool WelcomeWindow::dismissForWork(std::function<void()> markDone) {
    WelcomeWindow* window = current();
    if (!window) return false;
    // Cleared before the callback, so code it runs finds no current welcome window. If that code
    // presents a new one, dismiss() below leaves the new reference alone.
    currentRef().clear();
    if (markDone) markDone();
    else if (environment().markFirstLaunchDone) environment().markFirstLaunchDone();
    window->dismiss();
    return true;
}

void WelcomeWindow::dismiss() {
    if (isCurrent()) currentRef().clear();
    close();
    // Deletion waits for the event loop: finish() gets here from the click of a button this window
    // owns, and deleting at once would destroy that button while its signal is still being
    // delivered.
    deleteLater();
}

void WelcomeWindow::keyPressEvent(QKeyEvent* event) {
    // A push button's default role answers Return by itself just inside a QDialog, and this is a
    // plain QWidget. The window therefore clicks the button for a Return or Enter that the focused
    // child left unhandled.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && openPhotoButton_) {
        openPhotoButton_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void WelcomeWindow::build() {
    setObjectName("firstLaunchWindow");
    setWindowTitle(QStringLiteral("Welcome"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 28, 40, 24);
    layout->setSpacing(18);
    // The window follows its contents: when showState shows or hides a button or changes the
    // status text, the window resizes to fit, and the user cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    auto* mark = new QLabel();
    mark->setPixmap(QPixmap::fromImage(ui::Brand::markImage(88, devicePixelRatioF())));
    mark->setFixedSize(88, 88);
    auto* heading = ui::textLabel(QStringLiteral("Welcome to Pelorin"), {.points = 22, .weight = QFont::Bold});
    auto* intro = ui::textLabel(QStringLiteral(
                                    "Enlarge photos on your computer. Exact and Clarity change nothing: they enlarge "
                                    "only what is already in your photo. Enhance (AI) adds estimated detail. Your "
                                    "photos stay on your computer."),
                                {.secondary = true, .width = 420});
    intro->setAlignment(Qt::AlignHCenter);

    auto* rows = new QWidget();
    rows->setFixedWidth(480);
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    rowsLayout->setSpacing(14);
    rowsLayout->addWidget(featureRow(RowSymbol::Kind::resize, QStringLiteral("Three methods"),
                                     QStringLiteral("Exact and Clarity: Lanczos 3 in linear light, colour-managed. "
                                                    "Enhance (AI) adds estimated detail; check it at 100% before you "
                                                    "export.")));
    rowsLayout->addWidget(
        featureRow(RowSymbol::Kind::lockShield, QStringLiteral("Private by design"),
                   QStringLiteral("Photos are processed on this computer. No account or analytics.")));

    auto* card = new QWidget();
    card->setObjectName("filesMenuCard");
    // The 452 used for the top row and the texts is this width less the side margins, 480 - 2 *
    // 14. Change them together, or the contents no longer fit the card.
    card->setFixedWidth(480);
    ui::bindLayerColours(card, &ui::AppColors::filesMenuCard(), &ui::AppColors::border());
    ui::ViewLayer::ensure(card)->setBorderWidth(1);
    ui::ViewLayer::ensure(card)->setCornerRadius(8);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(14, 12, 14, 12);
    cardLayout->setSpacing(6);
    filesMenuSwitch_ = new ToggleSwitch();
    filesMenuSwitch_->setObjectName("filesMenuSwitch");
    filesMenuSwitch_->setAccessibleName(QStringLiteral("Files menu"));
    filesMenuSpinner_ = new Spinner();
    filesMenuSpinner_->setObjectName("filesMenuSpinner");
    auto* top = new QWidget();
    top->setFixedWidth(452);
    auto* topRow = new QHBoxLayout(top);
    topRow->setContentsMargins(0, 0, 0, 0);
    topRow->setSpacing(8);
    topRow->addWidget(ui::textLabel(QStringLiteral("Files menu"), {.weight = QFont::DemiBold}));
    topRow->addStretch();
    topRow->addWidget(filesMenuSpinner_);
    topRow->addWidget(filesMenuSwitch_);
    filesMenuDescription_ = ui::textLabel(QStringLiteral(
                                              "Right-click any photo in Files and choose Pelorin ▸ Enlarge 2×, 4× or "
                                              "8×. Exports land next to the originals."),
                                          {.points = 12, .secondary = true, .width = 452});
    filesMenuDescription_->setObjectName("filesMenuDescription");
    // Empty for now; startFilesMenuCheck sets the text before present() brings the window forward.
    filesMenuStatus_ = ui::textLabel(QString(), {.points = 11, .secondary = true, .width = 452});
    filesMenuStatus_->setObjectName("filesMenuStatus");
    // The not-installed status carries a command to copy.
    filesMenuStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    settingsButton_ = smallButton(QStringLiteral("Restart Files"), "settingsButton");
    // Hidden until showState finds a state in which restarting Files may help.
    settingsButton_->hide();
    quickExportButton_ = smallButton(QStringLiteral("Quick export settings…"), "quickExportSettings");
    // The casts give the list a single element type, which a braced list in a range-for needs.
    for (QWidget* item : {top, static_cast<QWidget*>(filesMenuDescription_), static_cast<QWidget*>(filesMenuStatus_),
                          static_cast<QWidget*>(settingsButton_), static_cast<QWidget*>(quickExportButton_)})
        cardLayout->addWidget(item, 0, Qt::AlignLeft);

    auto* proceed = new QPushButton(QStringLiteral("Continue"));
    proceed->setObjectName("continue");
    proceed->setAutoDefault(false);
    auto* openPhoto = new QPushButton(QStringLiteral("Open a Photo…"));
    openPhoto->setObjectName("openPhoto");
    openPhoto->setDefault(true);
    openPhotoButton_ = openPhoto;
    auto* buttons = new QWidget();
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    buttonRow->addWidget(proceed);
    buttonRow->addWidget(openPhoto);

    layout->addWidget(mark, 0, Qt::AlignHCenter);
    // 6 points under the heading instead of the stack's 18.
    auto* words = new QWidget();
    auto* wordsLayout = new QVBoxLayout(words);
    wordsLayout->setContentsMargins(0, 0, 0, 0);
    wordsLayout->setSpacing(6);
    wordsLayout->addWidget(heading, 0, Qt::AlignHCenter);
    wordsLayout->addWidget(intro, 0, Qt::AlignHCenter);
    layout->addWidget(words, 0, Qt::AlignHCenter);
    layout->addWidget(rows, 0, Qt::AlignHCenter);
    layout->addWidget(card, 0, Qt::AlignHCenter);
    layout->addWidget(buttons, 0, Qt::AlignHCenter);
    // The 480-wide rows and card plus the two side margins of 40.
    setMinimumWidth(560);

    // Connected to toggled, which a click or Space emits and setOn does not, so showing a state
    // cannot loop back into a request.
    connect(filesMenuSwitch_, &ToggleSwitch::toggled, this, &WelcomeWindow::toggleFilesMenu);
    connect(settingsButton_, &QPushButton::clicked, this, &WelcomeWindow::openSettings);
    connect(quickExportButton_, &QPushButton::clicked, this, &WelcomeWindow::openQuickExportSettings);
    connect(proceed, &QPushButton::clicked, this, &WelcomeWindow::finish);
    connect(openPhoto, &QPushButton::clicked, this, &WelcomeWindow::openPhoto);
}

void WelcomeWindow::startFilesMenuCheck() {
    // Without Files there is nothing to check nor to switch: the card says so at once.
    if (!FilesMenu::filesInstalled()) {
        showState(FilesMenu::cached(), false);
        return;
    }
    filesMenuStatus_->setText(QStringLiteral("Checking the Files menu…"));
    filesMenuSpinner_->start();
    QPointer<WelcomeWindow> self(this);
    // The first callback brings a state while the check is still running, so the spinner goes on;
    // the second brings the final one and stops it. Both stand aside while a switch or restart is
    // pending: that request's reply will set the card and, with the count back at 0, stop the
    // spinner.
    FilesMenu::refresh(
        [self](State state) {
            if (!self || !self->isCurrent() || self->filesMenuToggles_ != 0) return;
            self->showState(state, true);
        },
        [self](State state) {
            if (!self || !self->isCurrent() || self->filesMenuToggles_ != 0) return;
            self->filesMenuSpinner_->stop();
            self->showState(state, false);
        });
}

// Sets the whole card from `state`. `checking` says that a final answer is still to come, which
// changes the wording where the menu is on but not confirmed as loaded.
void WelcomeWindow::showState(const State& state, bool checking) {
    // Starts from the same ground each time, undoing what toggleFilesMenu or an earlier state
    // left, so a case below has to name just what differs.
    filesMenuSwitch_->setEnabled(true);
    settingsButton_->hide();
    const QString hint = QString::fromUtf8(FilesMenu::settingsHint.data(),
                                           static_cast<int>(FilesMenu::settingsHint.size()));
    const QString notLoaded = QString::fromUtf8(FilesMenu::notLoadedHint.data(),
                                                static_cast<int>(FilesMenu::notLoadedHint.size()));
    switch (state.kind) {
    case State::Case::on:
        filesMenuSwitch_->setOn(true);
        filesMenuStatus_->setText(QStringLiteral("On. Right-click a photo in Files and look for Pelorin ▸."));
        break;
    case State::Case::enabledNotLoaded:
        filesMenuSwitch_->setOn(true);
        // The restart is offered once the check has ended, since until then Files may still turn
        // out to have loaded the menu.
        if (checking) {
            filesMenuStatus_->setText(QStringLiteral("On. Checking that Files has loaded it…"));
        } else {
            filesMenuStatus_->setText(notLoaded + QLatin1Char(' ') + hint);
            settingsButton_->show();
        }
        break;
    case State::Case::off:
        filesMenuSwitch_->setOn(false);
        filesMenuStatus_->setText(
            QStringLiteral("Off. Switch it on to add the menu; you can change this later from Pelorin’s menus."));
        break;
    case State::Case::unavailable:
        filesMenuSwitch_->setOn(false);
        // This hint can carry a command, which is why the status text can be selected with the
        // mouse.
        filesMenuStatus_->setText(QString::fromStdString(FilesMenu::notInstalledHint()));
        settingsButton_->show();
        break;
    case State::Case::otherCopy:
        // The switch shows on although the menu belongs to another copy; once the check ends, the
        // hint is built from that copy's path and this program's own.
        filesMenuSwitch_->setOn(true);
        if (checking) filesMenuStatus_->setText(QStringLiteral("On. Checking that Files has loaded it…"));
        else
            filesMenuStatus_->setText(
                QString::fromStdString(FilesMenu::otherCopyHint(state.appPath, FilesMenu::environment().ownExecutable,
                                                                FilesMenu::environment().home)));
        break;
    }
    // Without Files there is no Files to restart, nor a menu that it could load or a switch could
    // add, nor a photo to right-click in it; the quick-export settings are only for that menu.
    const bool filesInstalled = FilesMenu::filesInstalled();
    // Worked out anew on each call, so these controls come back if Files is installed while the
    // window is up.
    filesMenuSwitch_->setVisible(filesInstalled);
    filesMenuDescription_->setVisible(filesInstalled);
    quickExportButton_->setVisible(filesInstalled);
    // Has to follow the switch above, because it overrides the text and the restart button that
    // the case has just set.
    if (!filesInstalled) {
        filesMenuStatus_->setText(QString::fromUtf8(FilesMenu::filesMissingHint.data(),
                                                    static_cast<int>(FilesMenu::filesMissingHint.size())));
        settingsButton_->hide();
    }
}

void WelcomeWindow::toggleFilesMenu() {
    // Files went while the window was up: nothing is switched or recorded.
    if (!FilesMenu::filesInstalled()) {
        // The click has already flipped the switch; showing the cached state replaces that with
        // what is known and hides the switch.
        showState(FilesMenu::cached(), false);
        return;
    }
    const bool wanted = filesMenuSwitch_->isOn();
    // Keeps a second click from sending an opposite request; showState enables the switch again
    // when the reply comes.
    filesMenuSwitch_->setEnabled(false);
    // A count rather than a flag, because a restart leaves the switch usable and the two can
    // overlap. With both pending it goes 2, 1, 0, and the spinner stops at the last reply,
    // whichever that is.
    ++filesMenuToggles_;
    filesMenuSpinner_->start();
    filesMenuStatus_->setText(wanted ? QStringLiteral("Switching on…") : QStringLiteral("Switching off…"));
    QPointer<WelcomeWindow> self(this);
    FilesMenu::setEnabled(wanted, [self, wanted](State state) {
        if (!self || !self->isCurrent()) return;
        if (--self->filesMenuToggles_ == 0) self->filesMenuSpinner_->stop();
        // The switch now shows the reported state, not the wish: if switching off failed and the
        // state is still on, it moves back to on.
        self->showState(state, false);
        // Restarting Files is left to a click: doing it unasked would close the user's windows.
        const bool stillElected = state.isElected();
        // The outcome is compared with the wish: wanted on but not elected, or wanted off but
        // still elected, is a failure. This follows showState because it replaces the status set
        // there, and it is skipped without Files so that the message about Files missing stays.
        if (FilesMenu::filesInstalled() && ((!wanted && stillElected) || (wanted && !stillElected))) {
            self->filesMenuStatus_->setText(
                QStringLiteral("Pelorin couldn’t switch it ") +
                (wanted ? QStringLiteral("on") : QStringLiteral("off")) + QStringLiteral(". ") +
                QString::fromUtf8(FilesMenu::settingsHint.data(), static_cast<int>(FilesMenu::settingsHint.size())));
            self->settingsButton_->show();
        }
    });
    // Runs once the request has been handed over, whatever the reply turns out to be, so a switch
    // that failed counts as offered too.
    if (environment().markFilesMenuOffered) environment().markFilesMenuOffered();
}

void WelcomeWindow::openSettings() {
    // Files restarts, then the status says what it loaded (the menu, once it has).
    ++filesMenuToggles_;
    filesMenuSpinner_->start();
    // The last known state fills the card during the restart. Passing true puts the checking text
    // in place of the not-loaded hint and takes the restart button away in that case, until the
    // reply brings the final state.
    showState(FilesMenu::cached(), true);
    QPointer<WelcomeWindow> self(this);
    FilesMenu::openSettings([self](State state) {
        if (!self || !self->isCurrent()) return;
        if (--self->filesMenuToggles_ == 0) self->filesMenuSpinner_->stop();
        self->showState(state, false);
    });
}

void WelcomeWindow::openQuickExportSettings() {
    // The menu store owns the acknowledgement: saving here is the Enlarge command's first run.
    EnlargeSetupSheet::present(std::nullopt, true, nullptr,
                               [] { FilesMenuStore::shared().acknowledge(FilesMenuIdentity::enlarge()); });
}

void WelcomeWindow::finish() {
    if (environment().markFirstLaunchDone) environment().markFirstLaunchDone();
    // The first launch is recorded before the window goes and the main window shows, so code run
    // by showMainWindow finds it already done.
    dismiss();
    if (environment().showMainWindow) environment().showMainWindow();
}

void WelcomeWindow::openPhoto() {
    // Goes through the same steps as Continue first, so the main window has been asked to show
    // before openDocument runs. The window object outlasts this call, as dismiss() defers its
    // deletion.
    finish();
    if (environment().openDocument) environment().openDocument();
}

} // namespace pelorin::welcome::ui
