/*
 * Shows the photos of a TabSession in one main window: tab strip, compare view, inspector and
 * empty state. The session drives the widgets through the callbacks built in sessionView(), while
 * clicks, keys and menu items go to it as requests; refresh() copies the active document into the
 * widgets and ends with the tab strip and the menus. An application-wide event filter records this
 * window's modal dialogs in sheets_, and that list decides whether tab commands and closing may
 * run. Questions answer through completions, so a close or quit may go on long after the call
 * returned.
 */
#include "window/ui/DocumentWindow.h"

#include "window/TabLabel.h"
#include "window/ui/BlockedClicks.h"
#include "window/ui/BlockedKeys.h"
#include "window/ui/DropView.h"
#include "window/ui/RecentDocuments.h"

#include "engine/EngineTypes.h"
#include "platform/Dispatch.h"
#include "platform/Rounding.h"
#include "preview/CompareOverlays.h"
#include "preview/ui/CompareView.h"
#include "preview/ui/InspectorView.h"
#include "preview/ui/RenderProgress.h"
#include "subject/CanvasConfirmation.h"
#include "ui/Beep.h"
#include "ui/DialogLifetime.h"
#include "ui/FileDialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include <cmath>

namespace pelorin::window::ui {
namespace {

// Set by shared() and cleared by the destructor, so sharedIfMade() gives null again once that
// window is gone and the next shared() makes a new one.
DocumentWindow* sharedInstance = nullptr;

// Reads the bytes as UTF-8. File names go through nameOf() instead, since their bytes follow the
// locale.
QString qs(const std::string& text) { return QString::fromStdString(text); }
// File names keep their bytes; shown through the locale's file-name decoding.
QString nameOf(const std::filesystem::path& path) {
    const std::string bytes = path.filename().string();
    return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

} // namespace

// ---- construction

DocumentWindow::Dependencies DocumentWindow::Dependencies::live() {
    Dependencies d{TabSession::Dependencies::live()};
    d.noteRecentDocument = [](const std::filesystem::path& p) { RecentDocuments::note(p); };
    // Makes the constructor start the timer that runs tendEarlyCheck(); without it the
    // segmentation model is first checked when the canvas preview asks for it.
    d.checkNetworkEarly = true;
    return d;
}

// Creates the window on the first call, with no parent to delete it. A caller that must not bring
// a window into being uses sharedIfMade().
DocumentWindow& DocumentWindow::shared() {
    if (!sharedInstance) sharedInstance = new DocumentWindow();
    return *sharedInstance;
}

DocumentWindow* DocumentWindow::sharedIfMade() { return sharedInstance; }

DocumentWindow::DocumentWindow(Dependencies dependencies, QWidget* parent) : QMainWindow(parent) {
    // An injected function wins; otherwise CompareView is asked anew at each call, so a changed
    // setting is seen without a restart.
    reduceMotion_ = dependencies.reduceMotion ? std::move(dependencies.reduceMotion)
                                              : [] { return preview::ui::CompareView::reduceMotion(); };
    segmenter_ = dependencies.segmenter ? std::move(*dependencies.segmenter) : subject::SegmentationModel::segmenter();
    // Read before the dependencies move into the session on the next line. The two fields above
    // are taken out first for the same reason: nothing may be read from the struct after that
    // move.
    const bool checkNetworkEarly = dependencies.checkNetworkEarly;
    // The session has to exist before wire() and refresh() below, which read its options and its
    // active document.
    session_ = std::make_unique<TabSession>(std::move(dependencies), sessionView());
    setWindowTitle(QStringLiteral("Pelorin"));
    // Closing only hides the window; the tabs stay.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(820, 520);
    resize(1068, 688);
    setContextMenuPolicy(Qt::NoContextMenu);
    if (auto* screen = QGuiApplication::primaryScreen()) {
        // Default placement, done before restoreFrame() so that it cannot overwrite a frame
        // applied there. On a free area of 1920 by 1080 at the origin, the centre (959, 539) less
        // half of 1068 by 688 puts the window at (425, 195).
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    restoreFrame();
    buildToolbar();
    buildContent();
    wire();
    refresh();
    // On the application, not on this window: a dialog is a window of its own, and its show and
    // hide events never pass through its parent. Events of other windows therefore arrive too, and
    // eventFilter() has to sort them out.
    qApp->installEventFilter(this);
    blockedClicks_ = std::make_unique<BlockedClicks>(this, [this](QPoint at) { blockedClick(at); });
    blockedKeys_ = std::make_unique<BlockedKeys>(this);
    if (checkNetworkEarly) {
        earlyCheckTimer_ = new QTimer(this);
        // Polls four times a second for a moment when a photo is loaded, the preview is idle and
        // no sheet is up. While the check runs, the same ticks hold it or let it go on;
        // tendEarlyCheck() stops the timer once there is nothing left to tend.
        earlyCheckTimer_->setInterval(250);
        connect(earlyCheckTimer_, &QTimer::timeout, this, [this] { tendEarlyCheck(); });
        earlyCheckTimer_->start();
    }
}

DocumentWindow::~DocumentWindow() {
    if (earlyCheck_) earlyCheck_->end(); // its thread goes on to its end, held no more
    qApp->removeEventFilter(this);
    // A window constructed directly, not through shared(), must leave the shared one registered.
    if (sharedInstance == this) sharedInstance = nullptr;
}

void DocumentWindow::wire() {
    // The views' callbacks hold a QPointer, which reads null once the window is destroyed, so a
    // late call does nothing.
    QPointer<DocumentWindow> weak(this);
    wireInspector();
    compareView_->onViewChanged = [weak] {
        if (weak) weak->updateZoomTitle();
    };
    wireTabStrip();
    wireRenderStrip();
    connectViewCommands();
    // Last, when the callbacks are in place: the controls and the preview model start from the
    // session's options, before the constructor's first refresh().
    applyOptionsToViews(session_->options());
}

void DocumentWindow::wireTabStrip() {
    QPointer<DocumentWindow> weak(this);
    // Selecting and moving test for a sheet themselves as well as relying on the disabled strip,
    // so a callback that still arrives while one is up changes nothing.
    auto select = [weak](const std::string& id) {
        if (weak && !weak->sheetAttached()) weak->session_->activate(id);
    };
    tabStrip_->onSelect = select;
    tabStrip_->onOverflowSelect = select;
    tabStrip_->onClose = [weak](const std::string& id) {
        if (weak) weak->session_->requestClose(id);
    };
    tabStrip_->onMove = [weak](int from, int to) {
        if (weak && !weak->sheetAttached()) weak->session_->tabs().move(from, to);
    };
    connect(this, &DocumentWindow::sheetWillBegin, this, [this] {
        tabStrip_->setStripEnabled(false);
        validateMenuItems();
    });
    // The state is set now and once more a turn later. QDialog hides before it emits finished(),
    // so code that runs on the answer may open the next sheet after this signal; the second look
    // sees it and keeps the strip disabled. Deferred photos wait for that turn too.
    connect(this, &DocumentWindow::sheetDidEnd, this, [this] {
        tabStrip_->setStripEnabled(!sheetAttached());
        validateMenuItems();
        QPointer<DocumentWindow> again(this);
        platform::asyncMain([again] {
            if (!again) return;
            again->tabStrip_->setStripEnabled(!again->sheetAttached());
            again->validateMenuItems();
            again->session_->openDeferredURLs();
        });
    });
}

void DocumentWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) refresh();
    // The application's palette reaches the window as its own change (light and dark switch).
    if (event->type() == QEvent::PaletteChange && caption_ && statusLeft_ && emptyBody_) applyColours();
}

// ---- state

const engine::SourceImage* DocumentWindow::source() const {
    auto d = session_->activeDocument();
    // Points into the document itself, so it lasts only while the session keeps that document and
    // its source. Do not hold it across a close or a reload.
    return d && d->source ? &*d->source : nullptr;
}

// The maximum is what refreshTabStrip() fixes, 27 with tabs and 0 without, so it is right even
// before the layout has given the strip that height.
int DocumentWindow::tabStripHeight() const { return tabStrip_->maximumHeight(); }

// Null without a decoded photo; keyPressEvent() then falls back on the Open button of the empty
// state.
QPushButton* DocumentWindow::defaultButton() const { return source() ? inspector_->exportButton() : nullptr; }

// ---- presenting

void DocumentWindow::present(const std::exception_ptr& error, const std::string& title) {
    present(PresentableError::from(error), title);
}

// On a visible window the message is a sheet and this returns at once. With the window hidden
// there is nothing to attach a sheet to, so the box has no parent and blocks the whole
// application.
void DocumentWindow::present(const PresentableError& error, const std::string& title) {
    auto* box = new QMessageBox(QMessageBox::Warning, qs(title), {}, QMessageBox::Ok, isVisible() ? this : nullptr);
    // The default, AutoText, guesses: a title or reason that happens to look like HTML would be
    // shown as formatted text.
    box->setTextFormat(Qt::PlainText);
    box->setText(qs(title));
    box->setInformativeText(qs(error.informativeText()));
    // Qt creates this label inside setInformativeText(), so the search has to come after it. The
    // name is internal to Qt; if the label is not found, the text merely keeps its default format.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    // answerAwaited() passes over boxes marked so: a notice blocks the window like any sheet, but
    // it is not a question that other work has to wait for.
    pelorin::ui::markInformational(box);
    if (isVisible()) {
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
    } else {
        box->setWindowModality(Qt::ApplicationModal);
        pelorin::ui::runModal(box, [](QMessageBox&, int) {});
    }
}

// The completion gets true only for the destructive button. On a visible window the box is
// returned while it still asks; on a hidden one the answer has been given and the completion has
// run by the time null is returned.
QMessageBox* DocumentWindow::confirm(const QString& message, const QString& informative, const QString& destructive,
                                     std::function<void(bool)> completion) {
    auto* box = new QMessageBox(QMessageBox::Warning, message, {}, QMessageBox::NoButton, isVisible() ? this : nullptr);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(informative);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    // Roles only order the buttons on screen: one role keeps the destructive button first.
    auto* first = box->addButton(destructive, QMessageBox::AcceptRole);
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::AcceptRole);
    // Return presses the destructive button, while Escape and the close box count as Cancel.
    // reviewQuitQuestion() finds the destructive button through defaultButton(), so changing the
    // default here would change what a withdrawn question answers.
    box->setDefaultButton(first);
    box->setEscapeButton(cancel);
    if (isVisible()) {
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        // Lets the completion run once at most: another finished() from the same box would
        // otherwise repeat the close or the quit.
        auto done = std::make_shared<bool>(false);
        connect(box, &QMessageBox::finished, box, [box, first, completion, done] {
            if (*done) return;
            *done = true;
            // clickedButton() is null when the box was ended by code and not by a button, and that
            // counts as a refusal.
            completion(box->clickedButton() == first);
        });
        box->open();
        // In front and with the keys, also over a sheet that had them (no window manager hands
        // them over).
        box->raise();
        pelorin::ui::activateOnceShown(box);
        return box;
    }
    box->setWindowModality(Qt::ApplicationModal);
    bool confirmed = false;
    // The lambda writes to a local variable and the next line reads it, so this rests on
    // runModal() returning only after the box was answered.
    pelorin::ui::runModal(box, [&](QMessageBox& answered, int) { confirmed = answered.clickedButton() == first; });
    completion(confirmed);
    return nullptr;
}

// ---- refresh

void DocumentWindow::refresh() {
    // First, because it may reset the document's canvas and confirmation; everything below then
    // shows the options as they are after that.
    invalidateStaleCanvasConfirmation();
    auto d = session_->activeDocument();
    const engine::SourceImage* src = d && d->source ? &*d->source : nullptr;
    emptyBox_->setVisible(!d);
    scrollView_->setVisible(src != nullptr);
    caption_->setVisible(src != nullptr);
    inspector_->refresh(src, src && src->bitsPerComponent == 16);
    // A document that is being loaded again can still have its earlier source, so having a photo
    // is not enough to enable the controls.
    inspector_->setControlsEnabled(src && !d->loading);
    // The panel leaves its Canvas… button alone; it frames the photo on screen, so waits for one.
    inspector_->canvasButton()->setEnabled(src != nullptr);
    if (d) {
        const QString name = nameOf(d->path);
        setWindowTitle(d->loading ? QStringLiteral("Opening ") + name + QStringLiteral("\u2026") : name);
        setWindowFilePath(QFile::decodeName(QByteArray::fromStdString(d->path.string())));
    } else {
        setWindowTitle(QStringLiteral("Pelorin"));
        setWindowFilePath({});
    }
    // Return and Enter press Export with a decoded photo; otherwise the empty state's "Open…".
    inspector_->exportButton()->setDefault(src != nullptr);
    openButton_->setDefault(src == nullptr);
    // previewScaleKept_ comes from the last updatePreviewScale(): the chosen size was refused and
    // the preview stays at its former scale. The caption names that scale only then.
    const auto zoom = compareView_->model().zoom();
    caption_->setText(
        previewScaleKept_
            ? QString::fromStdString(preview::CompareOverlays::keptScaleCaption(zoom, compareView_->model().scale()))
            : preview::ui::CompareView::captionText(zoom));
    updateZoomTitle();
}

// Ends in refreshTabStrip(), so a zoom or scroll reported by the view also updates the tab labels,
// the menus and the listeners of tabsChanged().
void DocumentWindow::updateZoomTitle() {
    const long long pct = platform::rounding::halfAway(compareView_->zoomFactor() * 100);
    // Entry 0 is Fit, but with a photo on screen it shows the real percentage: a factor of 0.333
    // reads 33%.
    if (zoomPopup_->count() > 0)
        zoomPopup_->setItemText(0, source() ? QString::number(pct) + QLatin1Char('%') : QStringLiteral("Fit"));
    const auto zoom = compareView_->model().zoom();
    // The ladder's steps follow the Fit entry, so step k is entry k + 1: a match at k = 2 selects
    // entry 3. A zoom that is on no step stays at 0, whose text was just set to the actual
    // percentage.
    int index = 0;
    if (!zoom.isFit()) {
        const auto& ladder = preview::CompareGeometry::zoomLadder;
        for (std::size_t k = 0; k < ladder.size(); ++k)
            if (ladder[k] == zoom.percentValue()) index = static_cast<int>(k) + 1;
    }
    {
        // setCurrentIndex() signals changes made by code as well as the user's. Here the box only
        // follows the view, and must not set the zoom in turn.
        const QSignalBlocker block(zoomPopup_);
        zoomPopup_->setCurrentIndex(index);
    }
    refreshTabStrip();
}

void DocumentWindow::refreshTabStrip() {
    const auto& model = compareView_->model();
    const DocumentTabs& tabs = session_->tabs();
    // The view's zoom belongs to the displayed document alone, so only that one is updated; the
    // other tabs keep the value stored when they were last on display.
    if (const auto& displayed = session_->displayedID()) {
        if (auto d = tabs.document(*displayed)) {
            double z = 100;
            const auto zoom = model.zoom();
            if (!zoom.isFit()) {
                z = zoom.percentValue();
            } else if (auto e = model.engine()) {
                // Percentage for Fit: device pixels on screen for one output pixel. A source 4000
                // wide at scale 4 gives w = 16000; drawn 800 wide on a display with a ratio of 2,
                // it shows at 800 / 16000 * 2 * 100 = 10. The lower bound of 1 keeps the division
                // defined.
                const double w =
                    std::max(1.0, static_cast<double>(platform::rounding::halfAway(model.scale() * e->width())));
                // There is no window handle until the native window has been created, so a refresh
                // before the first show assumes a ratio of 1.
                const double backing = windowHandle() ? windowHandle()->devicePixelRatio() : 1.0;
                z = compareView_->imageFrame().width / w * backing * 100;
                // A frame not laid out yet has no width and gives 0. Written as a negation so that
                // NaN is caught too; the tab then keeps its last percentage, or 100.
                if (!(z > 0)) z = d->shownZoomPercent.value_or(100);
            }
            d->shownZoomPercent = z;
        }
    }
    std::vector<TabItemModel> items;
    for (const auto& d : tabs.documents()) {
        double zoom = 100;
        // A tab never displayed has no measured zoom, so the one in its saved anchor is used. An
        // anchor without a zoom means Fit, which cannot be measured off screen, and leaves 100.
        if (d->shownZoomPercent) zoom = *d->shownZoomPercent;
        else if (d->zoomAnchor && d->zoomAnchor->zoom) zoom = *d->zoomAnchor->zoom;
        const QString name = nameOf(d->path);
        const std::string label = TabLabel::label(name.toStdString(), zoom, 40);
        items.emplace_back(d->id, qs(label), tabs.activeID() == d->id, TabCloseRule::needsCloseConfirm(*d), name);
    }
    tabStrip_->setTabs(std::move(items));
    const bool any = !tabs.isEmpty();
    // isHidden() tells whether the strip itself was hidden, whereas isVisible() would also be
    // false while the whole window is hidden. Equal values mean a mismatch: tabs exist and the
    // strip is hidden, or the reverse.
    if (tabStrip_->isHidden() == any) tabStrip_->setHidden(!any);
    const int height = any ? 27 : 0;
    // Set only on a change, as this runs at each view change and a new fixed height makes the
    // layout run again.
    if (tabStrip_->maximumHeight() != height) tabStrip_->setFixedHeight(height);
    validateMenuItems();
    emit tabsChanged();
    // After this refresh, not inside it: a withdrawn question lets the close or the quit go on.
    if (quitQuestion_ && quitQuestion_->isVisible()) QTimer::singleShot(0, this, [this] { reviewQuitQuestion(); });
}

void DocumentWindow::reviewQuitQuestion() {
    // Tested again because this runs from a timer: the question may have been answered since
    // refreshTabStrip() queued it.
    if (!quitQuestion_ || !quitQuestion_->isVisible()) return;
    const auto unsaved = session_->unsavedDocuments();
    // Its reason gone (the work exported, or ended, while it asked): withdrawn, answered as Quit
    // is without unexported work.
    if (unsaved.empty()) {
        // The default button is the destructive one that confirm() set, so the click goes the
        // ordinary way and the waiting completion gets true.
        if (auto* proceed = quitQuestion_->defaultButton()) proceed->click();
        return;
    }
    const QString text = qs(TabCommands::closeAllText(unsaved, session_->tabs().count()));
    if (quitQuestion_->informativeText() != text) quitQuestion_->setInformativeText(text);
}

// ---- opening

void DocumentWindow::showWindow() {
    // The hook is optional, as are the others in hooks_; one that is not set is skipped.
    if (hooks_.closeWelcomeWindow) hooks_.closeWelcomeWindow();
    show();
    raise();
    activateWindow();
}

void DocumentWindow::openDocument() {
    showWindow();
    QFileDialog* panel =
        pelorin::ui::fileDialog(this, {.kind = pelorin::ui::Chooser::Kind::openFiles,
                                       .title = QStringLiteral("Open Photos"),
                                       .explanation = QStringLiteral(
                                           "Choose one or more photos. Every photo you choose opens in its own tab.")});
    panel->setObjectName(QStringLiteral("openPanel"));
    panel->setNameFilter(QStringLiteral("Images (*.jpg *.jpeg *.jpe *.png *.tif *.tiff *.webp *.heic *.heif *.avif "
                                        "*.hif *.JPG *.JPEG *.PNG *.TIF *.TIFF *.WEBP *.HEIC *.HEIF *.AVIF)"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    QPointer<DocumentWindow> weak(this);
    // The selection is read here, while the panel still exists. It deletes itself on closing, so
    // the queued call below gets its own copy of the paths and never touches the panel.
    connect(panel, &QFileDialog::finished, panel, [weak, panel](int result) {
        if (result != QDialog::Accepted || !weak) return;
        std::vector<std::filesystem::path> chosen;
        for (const QString& file : panel->selectedFiles()) {
            // The reverse of decodeName() in nameOf(): the path gets the file name's bytes in the
            // locale's encoding, not UTF-8 by assumption.
            const QByteArray bytes = QFile::encodeName(file);
            chosen.emplace_back(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        }
        // After the sheet has ended, so the files do not wait behind it.
        platform::asyncMain([weak, chosen] {
            if (weak) weak->session_->open(chosen);
        });
    });
    panel->open();
}

void DocumentWindow::openFolder() {
    showWindow();
    if (hooks_.presentOpenFolder) hooks_.presentOpenFolder(this);
    else pelorin::ui::beep();
}

void DocumentWindow::closePhoto() {
    if (auto id = session_->tabs().activeID()) session_->requestClose(*id);
}

// ---- what the session shows and asks

TabSession::View DocumentWindow::sessionView() {
    // These callbacks hold a bare this, which is valid because the window owns the session through
    // session_. Do not hand the struct to anything that may outlive the window.
    TabSession::View v;
    v.sheetAttached = [this] { return sheetAttached(); };
    v.answerAwaited = [this] { return answerAwaited(); };
    v.refresh = [this] { refresh(); };
    v.refreshTabStrip = [this] { refreshTabStrip(); };
    v.currentAnchor = [this] { return currentAnchor(); };
    v.detach = [this] { detachEngine(); };
    v.showEngine = [this](const PhotoDocument& d) { showEngine(d); };
    v.scrollToAnchor = [this](const TabViewAnchor& anchor) {
        // The scroll area lays its widget out on the next pass; scroll once the size is known.
        QCoreApplication::sendPostedEvents(scrollView_, QEvent::LayoutRequest);
        scrollToOutputPoint(anchor.centreX, anchor.centreY);
    };
    v.applyOptions = [this](const exporting::ExportOptions& o) { applyOptionsToViews(o); };
    v.showEmpty = [this] {
        compareView_->setZoom(preview::CompareZoom::fit());
        compareView_->update();
    };
    v.takesFolderBatch = [this](const std::vector<std::filesystem::path>& paths) {
        // Without the hook the answer is false: nobody took the paths.
        return hooks_.takesFolderBatch && hooks_.takesFolderBatch(paths, this);
    };
    v.confirmClose = [this](const PhotoDocument& d, std::function<void(bool)> completion) {
        presentCloseConfirm(d, std::move(completion));
    };
    v.confirmCloseAll = [this](std::size_t total, const std::vector<DocumentTabs::Document>& unsaved,
                               std::function<void(bool)> completion) {
        presentCloseAllConfirm(total, unsaved, std::move(completion));
    };
    v.presentError = [this](const std::exception_ptr& error, const std::string& title) { present(error, title); };
    return v;
}

// An unset zoom stands for Fit, and showEngine() reads it back that way. The centre is in output
// pixels, not view coordinates, so it does not depend on the window's size; without an engine or a
// laid-out frame it stays unset.
TabViewAnchor DocumentWindow::currentAnchor() const {
    TabViewAnchor anchor;
    const auto zoom = compareView_->model().zoom();
    if (!zoom.isFit()) anchor.zoom = zoom.percentValue();
    if (auto centre = centerOutputPoint()) {
        anchor.centreX = centre->first;
        anchor.centreY = centre->second;
    }
    return anchor;
}

void DocumentWindow::detachEngine() {
    // Cancelled before the engine is taken away, so that no render goes on for a photo the view
    // has let go.
    compareView_->cancelRendering();
    compareView_->setEngine(nullptr);
    compareView_->update();
}

void DocumentWindow::showEngine(const PhotoDocument& document) {
    // Scale first, then zoom, then engine, so the view has both settled when the photo arrives.
    // The scale is worked out from the session's active document, not from the argument, so the
    // document shown has to be the active one by now.
    updatePreviewScale();
    const auto& anchor = document.zoomAnchor;
    const bool fit = !anchor || !anchor->zoom;
    // The stored zoom is fractional and the view takes whole percentages: 66.6 becomes 67. The
    // lower bound keeps a tiny zoom such as 0.3 from turning into 0 percent.
    compareView_->setZoom(fit ? preview::CompareZoom::fit()
                              : preview::CompareZoom::percent(static_cast<int>(
                                    std::clamp<long long>(platform::rounding::halfAway(*anchor->zoom), 1, 100000))));
    compareView_->setEngine(document.engine);
    compareView_->update();
}

// The output pixel under the middle of the visible area. With a frame 1000 wide from 0, an output
// 4000 wide, a scroll position of 300 and a viewport of 400, the middle is at 500 and the result
// 500 / 1000 * 4000 = 2000.
std::optional<std::pair<double, double>> DocumentWindow::centerOutputPoint() const {
    const auto frame = compareView_->imageFrame();
    const auto e = compareView_->model().engine();
    if (!e) return std::nullopt;
    const auto target = e->targetSize(compareView_->model().scale());
    const double tw = target.width, th = target.height;
    // Positive sizes are required, and NaN fails the test as well; the division below would
    // otherwise give a meaningless point.
    if (!(frame.width > 0 && frame.height > 0 && tw > 0 && th > 0)) return std::nullopt;
    const QRect clip(QPoint(scrollView_->horizontalScrollBar()->value(), scrollView_->verticalScrollBar()->value()),
                     scrollView_->viewport()->size());
    const double midX = clip.x() + clip.width() / 2.0, midY = clip.y() + clip.height() / 2.0;
    return std::make_pair((midX - frame.minX()) / frame.width * tw, (midY - frame.minY()) / frame.height * th);
}

// Undoes centerOutputPoint(): 2000 of 4000 lies at 500 in a frame 1000 wide, and less half a
// viewport of 400 that scrolls to 300. Both use the model's current scale, so a point returns to
// its place only at the scale it was read at.
void DocumentWindow::scrollToOutputPoint(double px, double py) {
    const auto frame = compareView_->imageFrame();
    const auto e = compareView_->model().engine();
    if (!e) return;
    const auto target = e->targetSize(compareView_->model().scale());
    const double tw = target.width, th = target.height;
    if (!(frame.width > 0 && frame.height > 0 && tw > 0 && th > 0)) return;
    const QSize clip = scrollView_->viewport()->size();
    const double x = frame.minX() + px / tw * frame.width;
    const double y = frame.minY() + py / th * frame.height;
    // A point near the left or top edge would need a negative position and stops at 0. The scroll
    // bar limits the other end itself, so points near an edge are not centred.
    scrollView_->horizontalScrollBar()->setValue(static_cast<int>(std::lround(std::max(x - clip.width() * 0.5, 0.0))));
    scrollView_->verticalScrollBar()->setValue(static_cast<int>(std::lround(std::max(y - clip.height() * 0.5, 0.0))));
}

void DocumentWindow::applyOptionsToViews(const exporting::ExportOptions& o) {
    inspector_->setSize(o.sizeMode, o.sizeValue, o.boxWidth, o.boxHeight);
    // No format stands for "follow the source".
    inspector_->selectFormat(o.formatFollowsSource ? std::nullopt : std::optional<engine::ExportFormat>(o.format));
    inspector_->updateSettingsButtonTitle();
    inspector_->updateCanvasButtonTitle(o.canvas);
    inspector_->setKeepProfile(o.colourPolicy.profilePolicy == engine::ProfilePolicy::keep);
    inspector_->setStripGPS(o.colourPolicy.gps == engine::MetadataToggle::strip);
    inspector_->setMethod(o.method);
    inspector_->setEstimateStrength(o.estimateStrength);
    auto& model = compareView_->model();
    model.setEstimateStrength(o.estimateStrength);
    // Only the x2 and x8 modes give their scale directly; all others start at 4, until
    // updatePreviewScale() works out the real factor from the photo's dimensions.
    const double scale = o.sizeMode == engine::SizeMode::x2 ? 2.0 : o.sizeMode == engine::SizeMode::x8 ? 8.0 : 4.0;
    model.setScale(scale);
    model.setMethod(o.method);
    // Choosing the AI method turns the comparison on; the button (and the menu's check) follow.
    compareButton_->setChecked(model.compare());
    model.setKeepProfile(o.colourPolicy.profilePolicy == engine::ProfilePolicy::keep);
}

// Ends in one of three states: the size resolves and sets the scale; it is refused but the former
// scale could be exported, so previewScaleKept_ is set; or that scale is refused too, and the
// model gets a refusal text in place of a render.
void DocumentWindow::updatePreviewScale() {
    auto d = session_->activeDocument();
    previewScaleKept_ = false;
    if (!d || !d->engine) return;
    const auto o = session_->options();
    const int bits = d->source ? d->source->bitsPerComponent : 8;
    try {
        const auto resolved = o.resolvedSize(d->engine->width(), d->engine->height(), bits);
        compareView_->model().setScale(resolved.scaleFactor);
        previewScaleKept_ = false;
        // Clears the refusal an earlier size may have left, which would keep the tiles from
        // rendering.
        compareView_->model().setRefusal(std::nullopt);
    } catch (const engine::DimensionError&) {
        // A size the resolver refuses keeps the preview at its scale; the caption says so. A kept
        // scale whose output could not be exported either (the mode's own, never resolved for this
        // photo) is not rendered: the tiles say why and which size can be.
        const auto kept = d->engine->targetSize(compareView_->model().scale());
        auto refusal = preview::CompareOverlays::unexportableText(d->engine->width(), d->engine->height(), kept.width,
                                                                  kept.height, bits, std::string(o.format.rawValue()));
        // No refusal text means that the kept scale can be exported. It is read before the move on
        // the next line.
        previewScaleKept_ = !refusal;
        compareView_->model().setRefusal(std::move(refusal));
    }
}

// ---- closing

void DocumentWindow::presentCloseConfirm(const PhotoDocument& d, std::function<void(bool)> completion) {
    confirm(QStringLiteral("Close without exporting?"), qs(TabCommands::closeConfirmText(d)), QStringLiteral("Close"),
            std::move(completion));
}

// Calls back with true at once if nothing is unsaved; otherwise the answer comes when the question
// is settled, by the user or by reviewQuitQuestion().
void DocumentWindow::confirmQuit(std::function<void(bool)> completion) {
    const auto unsaved = session_->unsavedDocuments();
    if (unsaved.empty()) {
        completion(true);
        return;
    }
    // Quit again while it asks (its key works under sheets): the same question, in front.
    if (quitQuestion_ && quitQuestion_->isVisible()) {
        // The new completion is dropped here: the question on screen still answers to the caller
        // that opened it.
        quitQuestion_->raise();
        quitQuestion_->activateWindow();
        return;
    }
    // Kept so that refreshTabStrip() can have the question reviewed as work gets exported. It is
    // null when the window was hidden, as confirm() has then finished already.
    quitQuestion_ = confirm(QStringLiteral("Quit without exporting?"),
                            qs(TabCommands::closeAllText(unsaved, session_->tabs().count())), QStringLiteral("Quit"),
                            std::move(completion));
}

void DocumentWindow::closeEvent(QCloseEvent* event) {
    // Under a sheet the window takes no close, as its tabs take none.
    if (sheetAttached()) {
        event->ignore();
        return;
    }
    // Nothing to lose: the window hides, and the program ends once nothing else shows or runs.
    if (session_->unsavedDocuments().empty()) {
        // The base class accepts the close, and with WA_DeleteOnClose off that only hides the
        // window.
        QMainWindow::closeEvent(event);
        return;
    }
    // The close box is the most natural way out: it asks what Quit asks, and quits as Quit does.
    event->ignore();
    QPointer<DocumentWindow> weak(this);
    // The event is over by the time the answer comes, so the lambda has to hide the window or quit
    // by itself; it cannot accept the close any more.
    confirmQuit([weak](bool quit) {
        if (!quit || !weak) return;
        // Nothing left to lose by now (the question withdrawn): the close goes on as it does at once.
        if (weak->quit_ && !weak->session_->unsavedDocuments().empty()) weak->quit_();
        else weak->hide();
    });
}

void DocumentWindow::presentCloseAllConfirm(std::size_t total, const std::vector<DocumentTabs::Document>& unsaved,
                                            std::function<void(bool)> completion) {
    confirm(qs(TabCommands::closeAllTitle(total)), qs(TabCommands::closeAllText(unsaved, total)),
            QStringLiteral("Close All"), std::move(completion));
}

// ---- sheets

void DocumentWindow::blockedClick(QPoint at) {
    // Unblocked, the strip takes its own presses.
    if (!sheetAttached()) return;
    // The point comes in window coordinates, while rect() and the strip's own layout start at the
    // strip's corner.
    const QPoint local = tabStrip_->mapFrom(this, at);
    if (!tabStrip_->isVisible() || !tabStrip_->rect().contains(local)) return;
    const auto hit = TabStripLayout::hitTest(tabStrip_->geometry(), {local.x() + 0.0, local.y() + 0.0});
    const auto& tabs = tabStrip_->tabs();
    if (hit.kind != TabStripLayout::Hit::Kind::close || hit.index < 0 ||
        static_cast<std::size_t>(hit.index) >= tabs.size())
        return;
    const std::string& id = tabs[static_cast<std::size_t>(hit.index)].id;
    // Only a click on a tab's close box gets this far. The tab being exported refuses to close;
    // another one asks about closing while the sheet stays up.
    if (exporting_ && id == exporting_->id) refuseCloseDuringExport();
    else askCloseDuringInspection(id);
}

bool DocumentWindow::sheetAttached() const {
    // Visibility is asked afresh and not taken from the list's length, since an entry may be null
    // or already hidden before sheetHidden() removes it.
    for (const auto& s : sheets_)
        if (s && s->isVisible()) return true;
    return false;
}

// Narrower than sheetAttached() in that notices do not count, and wider in that a visible
// application-modal dialog counts even if it does not belong to this window.
bool DocumentWindow::answerAwaited() const {
    for (const auto& s : sheets_)
        if (s && s->isVisible() && !pelorin::ui::isInformational(s)) return true;
    // An alert of the whole application blocks this window as well.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->windowModality() == Qt::ApplicationModal && qobject_cast<QDialog*>(w) &&
            !pelorin::ui::isInformational(w))
            return true;
    return false;
}

void DocumentWindow::sheetShown(QWidget* dialog) {
    for (const auto& s : sheets_)
        if (s == dialog) return;
    // Taken before the dialog joins the list, so a sheet opened over another does not announce
    // itself: sheetWillBegin marks the step from none to one.
    const bool first = !sheetAttached();
    sheets_.emplace_back(dialog);
    if (first) emit sheetWillBegin();
}

void DocumentWindow::sheetHidden(QWidget* dialog) {
    // Hide and Destroy may both report the same dialog; the second call finds nothing and signals
    // nothing. With sheets A and B up, hiding A is silent because B still shows, and hiding B
    // emits sheetDidEnd. Entries whose dialog has been deleted are dropped on the way.
    bool found = false;
    std::vector<QPointer<QWidget>> kept;
    for (const auto& s : sheets_) {
        if (s == dialog) found = true;
        else if (s) kept.push_back(s);
    }
    sheets_ = std::move(kept);
    if (found && !sheetAttached()) emit sheetDidEnd();
    // Keys typed while it came up, and it went before it had the focus: the window takes them, once
    // Qt no longer counts it as blocked.
    if (found)
        QTimer::singleShot(0, this, [this] {
            if (blockedKeys_) blockedKeys_->handOn();
        });
}

bool DocumentWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Destroy) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // A sheet is a window-modal dialog of this window.
        if (widget && widget->isWindow() && widget != this && qobject_cast<QDialog*>(widget) &&
            widget->windowModality() == Qt::WindowModal && widget->parentWidget() &&
            widget->parentWidget()->window() == this) {
            // Destroy is treated like Hide, so a dialog that goes away without hiding first does
            // not stay in the list.
            if (type == QEvent::Show) sheetShown(widget);
            else sheetHidden(widget);
        }
        // Photos handed over while a question was up open once it is answered, also when a
        // notice stays up (a sheet the window does not wait on) or the question was an alert of
        // the whole application.
        if (type != QEvent::Show && widget && widget->isWindow() && qobject_cast<QDialog*>(widget) &&
            widget->windowModality() != Qt::NonModal && !session_->deferredOpenURLs().empty()) {
            QPointer<DocumentWindow> again(this);
            // Queued because the dialog is only just hiding: its finished() handlers have yet to
            // run and may open another question.
            platform::asyncMain([again] {
                if (again) again->session_->openDeferredURLs();
            });
        }
    } else if (type == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        // A dialog's widgets have the dialog as their window, so keys typed into a sheet never
        // turn into tab commands here.
        if (widget && widget->window() == this) {
            auto* key = static_cast<QKeyEvent*>(event);
            std::string text;
            // commandForKey() takes characters, not key codes. Letters are passed in lower case
            // whatever Shift does, since Shift travels in the modifiers: Ctrl+Shift+A gives "a"
            // with ctrl and shift set. Qt reports Shift+Tab as a key of its own, Backtab.
            switch (key->key()) {
            case Qt::Key_Tab: text = "\t"; break;
            case Qt::Key_Backtab: text = std::string(1, '\x19'); break;
            case Qt::Key_BracketRight: text = "]"; break;
            case Qt::Key_BracketLeft: text = "["; break;
            case Qt::Key_BraceRight: text = "}"; break;
            case Qt::Key_BraceLeft: text = "{"; break;
            default:
                if (key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z)
                    text = std::string(1, static_cast<char>('a' + (key->key() - Qt::Key_A)));
            }
            // Ctrl+PgUp and Ctrl+PgDn step through the tabs as in other tabbed windows here,
            // before a focused control (the zoom box) takes the keys.
            const auto page = key->modifiers() & ~Qt::KeypadModifier;
            // The keypad flag is masked out above, so the keypad's PgUp and PgDn count too. Ctrl
            // has to be the only other modifier: Ctrl+Shift+PgDn is left to the focused control.
            if ((key->key() == Qt::Key_PageUp || key->key() == Qt::Key_PageDown) && page == Qt::ControlModifier) {
                const auto command = TabCommand::of(key->key() == Qt::Key_PageDown ? TabCommand::Kind::next
                                                                                   : TabCommand::Kind::previous);
                if (TabCommands::isEnabled(command, tabs().count(), !sheetAttached())) performTabCommand(command);
                // Taken even when the command is disabled, as under a sheet; otherwise the focused
                // control would act on a key that belongs to the tabs.
                return true;
            }
            if (!text.empty()) {
                const auto m = key->modifiers();
                const TabCommands::Modifiers mods{.ctrl = (m & Qt::ControlModifier) != 0,
                                                  .alt = (m & Qt::AltModifier) != 0,
                                                  .shift = (m & Qt::ShiftModifier) != 0};
                if (auto command = TabCommands::commandForKey(text, mods)) {
                    if (TabCommands::isEnabled(*command, tabs().count(), !sheetAttached())) performTabCommand(*command);
                    return true;
                }
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void DocumentWindow::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // Qt lets Return press a default button only inside a QDialog, so in this main window
        // setDefault() in refresh() changes the look and the press is made here. It is reached
        // when the focused widget has not used the key itself.
        QPushButton* button = defaultButton();
        if (!button && emptyBox_->isVisible()) button = openButton_;
        if (button && button->isEnabled() && button->isVisible()) {
            button->click();
            return;
        }
    }
    QMainWindow::keyPressEvent(event);
}

// ---- tab commands

void DocumentWindow::performTabCommand(const TabCommand& command) {
    // Repeated here although the key handler and the menus check it too, so that other callers
    // cannot change tabs under a sheet.
    if (sheetAttached()) return;
    switch (command.kind) {
    case TabCommand::Kind::activate: activate(command.id); break;
    case TabCommand::Kind::next:
    case TabCommand::Kind::previous: {
        const auto active = tabs().activeIndex();
        const auto i = TabCommands::wrappedIndex(active ? std::optional<long long>(static_cast<long long>(*active))
                                                        : std::nullopt,
                                                 static_cast<long long>(tabs().count()),
                                                 command.kind == TabCommand::Kind::next ? 1 : -1);
        // Without an index, nothing happens.
        if (i) activate(tabs().documents()[*i]->id);
        break;
    }
    case TabCommand::Kind::closeActive:
        if (auto id = tabs().activeID()) requestClose(*id);
        break;
    case TabCommand::Kind::closeAll: closeAllTabs(); break;
    case TabCommand::Kind::exportAll: exportAllTabs(); break;
    }
}

bool DocumentWindow::validateMenuItem(QAction* action) const {
    const QVariant kind = action->property("pelorinAction");
    const QVariant id = action->property("pelorinDocumentID");
    // The stored type is compared before reading, because value() gives a default-constructed kind
    // for a property that is unset or of another type, and that would pass for a real command.
    const auto command = TabCommands::commandForItem(kind.metaType() == QMetaType::fromType<TabCommand::Kind>()
                                                         ? std::optional(kind.value<TabCommand::Kind>())
                                                         : std::nullopt,
                                                     id.isValid()
                                                         ? std::optional<std::string>(id.toString().toStdString())
                                                         : std::nullopt);
    // An action that stands for no tab command is not this method's concern and stays enabled.
    if (!command) return true;
    return TabCommands::isEnabled(*command, tabs().count(), !sheetAttached());
}

void DocumentWindow::registerMenu(QMenu* menu) {
    menus_.emplace_back(menu);
    // Validated as the menu opens and also at once below: a disabled action ignores its shortcut,
    // so the state matters even if the menu is never opened.
    connect(menu, &QMenu::aboutToShow, this, [this] { validateMenuItems(); });
    validateMenuItems();
}

void DocumentWindow::validateMenuItems() {
    for (const auto& menu : menus_) {
        if (!menu) continue;
        // Actions without the property keep whatever state they were given elsewhere. Only the
        // menu's direct entries are visited, so a submenu with tab commands has to be registered
        // itself.
        for (QAction* action : menu->actions())
            if (action->property("pelorinAction").isValid()) action->setEnabled(validateMenuItem(action));
    }
}

} // namespace pelorin::window::ui
