#include "ui/FileDialogs.h"

#include "desktop/FileChooserPortal.h"
#include "ui/ButtonRow.h"
#include "ui/ForeignTransients.h"
#include "ui/PathText.h"
#include "ui/WindowPlacement.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>

#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace pelorin::ui {

namespace {
bool portalChooser = false;

// How often the display is looked at for the desktop's chooser while it is asked.
constexpr int lookEveryMs = 200;
// How long after a request is withdrawn a chooser of it may still come up (its back end starting
// under load).
constexpr int lateChooserLooks = 2 * 60 * 1000 / lookEveryMs;

// The windows named to the portal as parents of the desktop's choosers asked now.
std::multiset<WId>& askedOver() {
    static std::multiset<WId> parents;
    return parents;
}

void noLongerAskedOver(WId parent) {
    auto& parents = askedOver();
    if (const auto it = parents.find(parent); it != parents.end()) parents.erase(it);
}

// A request withdrawn before its chooser came up can still bring it up, and the portal keeps it
// on screen as if it were asked. For a while, a chooser of the desktop's over `parent` while
// nothing is asked over it is asked to close.
void closeLateChoosers(WId parent) {
    if (!parent || QCoreApplication::closingDown() || !foreignTransientsOnScreen(parent)) return;
    auto* watch = new QTimer(qApp);
    watch->setInterval(lookEveryMs);
    auto looks = std::make_shared<int>(0);
    auto asked = std::make_shared<std::set<WId>>();
    QObject::connect(watch, &QTimer::timeout, watch, [watch, parent, looks, asked] {
        if (++*looks > lateChooserLooks) return watch->deleteLater();
        if (askedOver().count(parent)) return;
        const auto shown = foreignTransientsOnScreen(parent);
        if (!shown) return watch->deleteLater();
        for (WId window : *shown)
            if (asked->insert(window).second) askToClose(window);
    });
    watch->start();
}

// Qt's dialog lays itself out in a grid: a line of text goes in a row of its own above everything
// else, so that it is read before the folders and the name. The line named `name`, made when there
// is none yet and its text is not empty; shown while its text is not empty.
void showLine(QFileDialog* dialog, const QString& name, const QString& text) {
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid) return;
    if (auto* label = dialog->findChild<QLabel*>(name)) {
        label->setText(text);
        label->setVisible(!text.isEmpty());
        return;
    }
    if (text.isEmpty()) return;
    struct Placed {
        QLayoutItem* item;
        int row, column, rows, columns;
    };
    std::vector<Placed> placed;
    for (int i = grid->count() - 1; i >= 0; --i) {
        Placed p{nullptr, 0, 0, 0, 0};
        grid->getItemPosition(i, &p.row, &p.column, &p.rows, &p.columns);
        p.item = grid->takeAt(i);
        placed.push_back(p);
    }
    for (int row = grid->rowCount() - 1; row >= 0; --row) grid->setRowStretch(row + 1, grid->rowStretch(row));
    grid->setRowStretch(0, 0);
    for (const Placed& p : placed) grid->addItem(p.item, p.row + 1, p.column, p.rows, p.columns);
    auto* label = new QLabel(text, dialog);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    grid->addWidget(label, 0, 0, 1, grid->columnCount());
}

void setModes(QFileDialog* dialog, Chooser::Kind kind) {
    switch (kind) {
    case Chooser::Kind::openFile:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        break;
    case Chooser::Kind::openFiles:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFiles);
        break;
    case Chooser::Kind::folder:
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        break;
    case Chooser::Kind::save:
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        break;
    }
}

// A folder chooser that takes a folder not made yet. Qt's own dialog greys its accept button for
// a name it cannot find and refuses it on accept; this one lets the button be pressed for a new
// name inside a folder that exists and answers that name as it stands, making nothing.
class NewFolderDialog : public ChooserDialog {
public:
    using ChooserDialog::ChooserDialog;

    void accept() override {
        if (!namesNewFolder()) return ChooserDialog::accept();
        // What Qt's accept tells of a folder it found.
        const QStringList files = selectedFiles();
        emit filesSelected(files);
        emit fileSelected(files.first());
        QDialog::accept();
    }

protected:
    void showEvent(QShowEvent* event) override {
        ChooserDialog::showEvent(event);
        ownOnScreen();
    }

    void ownOnScreen() override {
        // The button is Qt's own dialog's; the desktop's chooser (up but not drawn) and the line
        // saying it has not answered have none.
        if (choose_ || testAttribute(Qt::WA_DontShowOnScreen) || stalled()) return;
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        choose_ = buttons && buttons->isVisibleTo(this) ? buttons->button(QDialogButtonBox::Open) : nullptr;
        if (!choose_) return;
        choose_->installEventFilter(this);
        if (namesNewFolder()) choose_->setEnabled(true);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == choose_ && event->type() == QEvent::EnabledChange && !choose_->isEnabled() && namesNewFolder()) {
            // After Qt's own update, which greyed it.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (choose_ && namesNewFolder()) choose_->setEnabled(true);
                },
                Qt::QueuedConnection);
        }
        return ChooserDialog::eventFilter(watched, event);
    }

private:
    // Only in Qt's own dialog: Qt takes the desktop's chooser's answer as it stands.
    bool namesNewFolder() const {
        if (!choose_) return false;
        const QStringList files = selectedFiles();
        if (files.isEmpty()) return false;
        const QFileInfo chosen(files.first());
        return !chosen.fileName().isEmpty() && !chosen.exists() && chosen.dir().exists();
    }

    QPointer<QPushButton> choose_;
};

} // namespace

void setDesktopFileChooser(bool allowed) { portalChooser = allowed; }

bool desktopFileChooser() { return portalChooser; }

Chooser& Chooser::proposingFolder(const std::filesystem::path& proposed) {
    std::error_code ec;
    if (std::filesystem::is_directory(proposed, ec)) {
        folder = proposed;
        name.clear();
    } else {
        folder = proposed.parent_path();
        name = pathString(proposed.filename());
    }
    return *this;
}

bool desktopCanAsk(const Chooser& chooser) { return chooser.kind == Chooser::Kind::save || chooser.folder.empty(); }

std::filesystem::path startingFolder(const std::filesystem::path& proposed, const std::filesystem::path& pictures,
                                     const std::filesystem::path& home) {
    for (const auto* candidate : {&proposed, &pictures, &home}) {
        std::error_code ec;
        // A relative folder would be the working folder's.
        if (candidate->is_absolute() && std::filesystem::is_directory(*candidate, ec)) return *candidate;
    }
    return "/";
}

std::filesystem::path startingFolder(const Chooser& chooser) {
    return startingFolder(chooser.folder,
                          pathFromString(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)),
                          pathFromString(QDir::homePath()));
}

namespace {

// Qt's "Name (*.a *.b)" filters as the portal's: a name and its glob patterns; `current` is the
// one of them that `selected` names.
std::vector<desktop::FileChooserRequest::Filter> portalFilters(const QStringList& nameFilters, const QString& selected,
                                                               std::optional<std::size_t>& current) {
    static const QRegularExpression form(QStringLiteral("^(.*)\\(([^()]*)\\)$"));
    std::vector<desktop::FileChooserRequest::Filter> filters;
    for (const QString& text : nameFilters) {
        desktop::FileChooserRequest::Filter filter;
        const QRegularExpressionMatch match = form.match(text.trimmed());
        QStringList patterns;
        if (match.hasMatch()) {
            filter.name = match.captured(1).trimmed().toStdString();
            patterns = match.captured(2).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        } else {
            filter.name = text.toStdString();
            patterns = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        }
        for (const QString& pattern : patterns) filter.patterns.push_back(pattern.toStdString());
        if (filter.patterns.empty()) continue;
        if (text == selected) current = filters.size();
        filters.push_back(std::move(filter));
    }
    return filters;
}

} // namespace

ChooserDialog::ChooserDialog(QWidget* parent, Chooser chooser) : QFileDialog(parent), chooser_(std::move(chooser)) {
    // Qt's own dialog, always: the desktop's chooser is opened here (below), never by a platform
    // theme's dialog helper.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setModes(this, chooser_.kind);
    setWindowTitle(chooser_.title);
    if (!chooser_.acceptLabel.isEmpty()) setLabelText(QFileDialog::Accept, chooser_.acceptLabel);
    // The name is proposed inside the folder: the folder first.
    setDirectory(pathString(startingFolder(chooser_)));
    if (!chooser_.name.isEmpty()) selectFile(chooser_.name);
    showLine(this, QStringLiteral("explanation"), chooser_.explanation);
    stall_ = new QTimer(this);
    stall_->setSingleShot(true);
    stall_->setInterval(stallAfter);
    connect(stall_, &QTimer::timeout, this, [this] {
        stallDue_ = true;
        stallDue();
    });
    look_ = new QTimer(this);
    look_->setInterval(lookEveryMs);
    connect(look_, &QTimer::timeout, this, &ChooserDialog::lookForDesktopChooser);
    // A program that ends with the desktop's chooser asked withdraws it: the desktop would keep it
    // on screen.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &ChooserDialog::withdrawRequest);
    // The desktop's chooser takes the keyboard when it comes up: the line waits until the user is
    // back in Pelorin, so that it never covers a chooser in use.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (!awaitingDesktop()) return;
        if (state != Qt::ApplicationActive) desktopTookKeyboard_ = true;
        else stallDue();
    });
}

ChooserDialog::~ChooserDialog() {
    // The window it belongs to went while the desktop's chooser was up: it goes too.
    withdrawRequest();
    endWaiting();
}

void ChooserDialog::setVisible(bool visible) {
    if (!visible) {
        withdrawRequest();
        endWaiting();
        stall_->stop();
        stallDue_ = false;
        showing_ = Showing::none;
        QFileDialog::setVisible(false);
        leaveStalled();
        showLine(this, QStringLiteral("desktopChooserFailed"), {});
        setAttribute(Qt::WA_DontShowOnScreen, false);
        return;
    }
    if (showing_ != Showing::none) return QFileDialog::setVisible(true);
    if (!portalChooser || !desktopCanAsk(chooser_)) return showOwn();
    const std::optional<bool> known = desktop::FileChooserAvailability::shared().known();
    if (known == false) return showOwn();
    // Up but not drawn, as Qt keeps a platform chooser's dialog: its window is blocked meanwhile,
    // and exec() waits for the answer.
    setAttribute(Qt::WA_DontShowOnScreen, true);
    showing_ = Showing::asking;
    desktopTookKeyboard_ = false;
    desktopOnScreen_ = false;
    desktopCameUp_ = false;
    stall_->start();
    QFileDialog::setVisible(true);
    if (known == true) return openOnDesktop();
    askDesktop();
}

void ChooserDialog::askDesktop() {
    waiting_ = true;
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    QPointer<ChooserDialog> guard(this);
    desktop::FileChooserAvailability::shared().ask([guard](bool serves) {
        if (!guard || guard->showing_ != Showing::asking) return;
        guard->endWaiting();
        if (serves) guard->openOnDesktop();
        else guard->showOwn();
    });
}

void ChooserDialog::endWaiting() {
    if (!std::exchange(waiting_, false)) return;
    QGuiApplication::restoreOverrideCursor();
}

void ChooserDialog::openOnDesktop() {
    showing_ = Showing::desktop;
    desktop::FileChooserRequest::Options options;
    options.save = chooser_.kind == Chooser::Kind::save;
    options.directory = chooser_.kind == Chooser::Kind::folder;
    options.multiple = chooser_.kind == Chooser::Kind::openFiles;
    options.modal = windowModality() != Qt::NonModal || isModal();
    // The window it is attached to, as the desktop knows it (X11 only: elsewhere the desktop
    // places it itself).
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    namedParent_ = 0;
    if (owner && QGuiApplication::platformName() == QLatin1String("xcb")) {
        namedParent_ = owner->winId();
        options.parentWindow = "x11:" + QString::number(namedParent_, 16).toStdString();
    }
    options.title = windowTitle().toStdString();
    options.acceptLabel = chooser_.acceptLabel.toStdString();
    if (options.save) {
        options.currentFolder = chooser_.folder;
        options.currentName = chooser_.name.toStdString();
    }
    options.filters = portalFilters(nameFilters(), selectedNameFilter(), options.currentFilter);
    QPointer<ChooserDialog> guard(this);
    request_ = desktop::FileChooserRequest::open(std::move(options),
                                                 [guard](desktop::FileChooserRequest::Answer answer) {
                                                     if (guard && guard->showing_ == Showing::desktop)
                                                         guard->answeredByDesktop(std::move(answer));
                                                 });
    if (namedParent_) {
        askedOver().insert(namedParent_);
        look_->start();
    }
}

void ChooserDialog::withdrawRequest() {
    look_->stop();
    if (!request_) return;
    std::exchange(request_, nullptr)->close();
    if (!namedParent_) return;
    noLongerAskedOver(namedParent_);
    closeLateChoosers(namedParent_);
}

void ChooserDialog::lookForDesktopChooser() {
    const auto shown = foreignTransientsOnScreen(namedParent_);
    if (!shown || showing_ != Showing::desktop) return look_->stop();
    const bool onScreen = !shown->empty();
    if (onScreen == desktopOnScreen_) return;
    desktopOnScreen_ = onScreen;
    if (!onScreen) {
        // Gone without an answer yet (hidden, or its answer on the way): the line may come again.
        stallDue_ = false;
        stall_->start();
        return;
    }
    desktopCameUp_ = true;
    stall_->stop();
    stallDue_ = false;
    if (!stalledLine_) return;
    // The desktop's chooser came after the line: the line goes, and the chooser stays up but not
    // drawn, its window still blocked.
    leaveStalled();
    QWidget::setVisible(false);
    setAttribute(Qt::WA_DontShowOnScreen, true);
    QFileDialog::setVisible(true);
}

bool ChooserDialog::answerOnItsWay() const {
    if (showing_ != Showing::desktop || !desktopCameUp_ || !namedParent_) return false;
    const auto shown = foreignTransientsOnScreen(namedParent_);
    return shown && shown->empty();
}

void ChooserDialog::showOwn() {
    showing_ = Showing::own;
    stall_->stop();
    look_->stop();
    if (stalledLine_) {
        // The line's window becomes Qt's own chooser where it stands, placed and sized as one.
        leaveStalled();
        adjustPosition(parentWidget());
        fitToScreen(this);
        if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); name && name->isVisible())
            name->setFocus();
        ownOnScreen();
        return;
    }
    if (testAttribute(Qt::WA_DontShowOnScreen)) return bringOnScreen();
    QFileDialog::setVisible(true);
}

void ChooserDialog::showOwnForFailedDesktop() {
    const QString name = QStringLiteral("desktopChooserFailed");
    showLine(this, name, QStringLiteral("The desktop’s file chooser couldn’t open, so this is Pelorin’s own."));
    // Set apart from the explanation under it.
    if (auto* line = findChild<QLabel*>(name)) line->setContentsMargins(0, 0, 0, 6);
    showOwn();
}

void ChooserDialog::bringOnScreen() {
    // Taken down without ending it (a dialog's own hide would end exec()).
    QWidget::setVisible(false);
    setAttribute(Qt::WA_DontShowOnScreen, false);
    layout()->activate();
    adjustPosition(parentWidget());
    // Qt moved the widget over its window, but not the window it had made for it off screen: a
    // dialog's window is placed only as it is made, and then left to the window manager. Without
    // one it would map where it was made, at the screen's corner.
    if (QWindow* handle = windowHandle()) handle->setGeometry(geometry());
    QFileDialog::setVisible(true);
}

void ChooserDialog::stallDue() {
    if (!stallDue_ || stalledLine_ || desktopOnScreen_ || !awaitingDesktop()) return;
    if (QGuiApplication::applicationState() != Qt::ApplicationActive) return;
    showStalled();
}

void ChooserDialog::showStalled() {
    endWaiting();
    sizeBeforeLine_ = size();
    // Everything of Qt's own dialog goes out of sight while the line is up.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isWindow() || child->isHidden()) continue;
        child->hide();
        coveredByLine_.emplace_back(child);
    }
    // As wide as an alert; the sentence wraps to its own height.
    constexpr int width = 400;
    auto* line = new QWidget(this);
    line->setObjectName(QStringLiteral("desktopChooserStalled"));
    line->setFixedWidth(width);
    auto* column = new QVBoxLayout(line);
    column->setContentsMargins(8, 8, 8, 4);
    column->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("The desktop’s file chooser hasn’t answered."), line);
    title->setTextFormat(Qt::PlainText);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* detail = new QLabel(QStringLiteral("It may be behind another window, or it may not open at all. Pelorin’s "
                                             "own chooser opens at the same place."),
                              line);
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    detail->setFixedHeight(detail->heightForWidth(width - 16));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), line);
    auto* own = new QPushButton(QStringLiteral("Use Pelorin’s Chooser"), line);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(own, &QPushButton::clicked, this, &ChooserDialog::chooseOwnInstead);
    column->addWidget(title);
    column->addWidget(detail);
    column->addSpacing(10);
    column->addWidget(buttonRow({cancel, own}));
    if (auto* grid = qobject_cast<QGridLayout*>(layout())) grid->addWidget(line, grid->rowCount(), 0, 1, -1);
    stalledLine_ = line;
    line->show();
    // Up but not drawn until now: shown on screen over its window, as small as the line.
    layout()->activate();
    resize(minimumSizeHint());
    bringOnScreen();
    own->setFocus();
}

void ChooserDialog::leaveStalled() {
    if (!stalledLine_) return;
    delete stalledLine_.data();
    for (const QPointer<QWidget>& covered : coveredByLine_)
        if (covered) covered->show();
    coveredByLine_.clear();
    if (sizeBeforeLine_.isValid()) resize(sizeBeforeLine_);
}

void ChooserDialog::chooseOwnInstead() {
    // A desktop chooser that never came up is not asked again: every later chooser would keep the
    // user waiting for nothing.
    if (showing_ == Showing::desktop && desktopShowedNothing()) desktop::FileChooserAvailability::shared().passOver();
    withdrawRequest();
    showOwn();
}

void ChooserDialog::answeredByDesktop(desktop::FileChooserRequest::Answer answer) {
    look_->stop();
    request_.reset();
    noLongerAskedOver(namedParent_);
    using Outcome = desktop::FileChooserRequest::Answer::Outcome;
    if (answer.outcome == Outcome::cancelled) return reject();
    if (answer.outcome == Outcome::failed) {
        // A chooser the user saw and closed (its close box, Escape) ends "in some other way" too.
        if (!desktopShowedNothing()) return reject();
        // It failed without showing anything (the portal went, refused the call, or its back end
        // could not show it): Qt's own asks instead, and the desktop's would fail again.
        desktop::FileChooserAvailability::shared().passOver();
        return showOwnForFailedDesktop();
    }
    const std::vector<std::filesystem::path>& paths = answer.paths;
    // Qt's own dialog holds the answer as a typed one, so that selectedFiles() reads it, with the
    // default suffix added as Qt adds it to a platform chooser's.
    QStringList chosen;
    for (const auto& path : paths) chosen << pathString(path);
    setDirectory(pathString(paths.front().parent_path()));
    if (chosen.size() == 1) {
        selectFile(chosen.front());
    } else {
        QString quoted;
        for (const QString& file : chosen) quoted += QLatin1Char('"') + file + QStringLiteral("\" ");
        selectFile(quoted.trimmed());
    }
    // What QFileDialog::accept() tells of a platform chooser's answer.
    const QStringList files = selectedFiles();
    QList<QUrl> urls;
    for (const QString& file : files) urls << QUrl::fromLocalFile(file);
    emit urlsSelected(urls);
    emit filesSelected(files);
    if (files.size() == 1) {
        emit urlSelected(urls.front());
        emit fileSelected(files.front());
    }
    done(QDialog::Accepted);
}

ChooserDialog* fileDialog(QWidget* parent, const Chooser& chooser) {
    if (chooser.newFolder && chooser.kind == Chooser::Kind::folder) return new NewFolderDialog(parent, chooser);
    return new ChooserDialog(parent, chooser);
}

} // namespace pelorin::ui
