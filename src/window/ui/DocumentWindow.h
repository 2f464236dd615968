// The application's one document window: the compare view, the inspector, the tab strip, the
// toolbar and the empty state, and the tab commands. What happens to the tabs (opening and
// decoding, activation, the memory policy, closing) is its TabSession's, which callers reach
// through session(); the window shows it and asks the user its questions. Its widgets are built
// in DocumentWindowLayout.cpp; its view and inspector commands live in DocumentWindowCommands.cpp,
// its export settings and canvas preview in CanvasCommands.cpp.
//
// Threads: every field, document and view is used on the main thread. Errors reach the user
// through present().
#pragma once
#include "window/DocumentTabs.h"
#include "window/ExportAllTabs.h"
#include "window/PresentableError.h"
#include "window/TabCommands.h"
#include "window/TabSession.h"
#include "window/ui/TabStripView.h"

#include "engine/ResampleEngine.h"
#include "engine/SourceImage.h"
#include "export/ExportOptions.h"
#include "preview/CompareGeometry.h"
#include "preview/PreviewTileStore.h"
#include "subject/CanvasConfirmation.h"
#include "subject/SegmentationModel.h"

#include <QMainWindow>
#include <QPointer>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QMenu;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QTimer;
class QToolBar;
class QToolButton;
class QVariantAnimation;

namespace pelorin::preview::ui {
class CompareView;
class InspectorView;
class RenderProgressStrip;
} // namespace pelorin::preview::ui

namespace pelorin::window::ui {

class BlockedClicks;
class BlockedKeys;
class DropView;

class DocumentWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Dependencies : TabSession::Dependencies {
        // The desktop's reduce-motion setting (the inspector column then shows and hides at once);
        // absent: the settings portal's.
        std::function<bool()> reduceMotion;
        // The segmentation network the canvas sheet's suggested framing asks; absent: the shared one.
        std::optional<subject::ForegroundSegmenter> segmenter;
        // Whether the network's check starts early, once a photo is shown and its preview is idle,
        // so that the first Canvas… finds it done (live: yes).
        bool checkNetworkEarly = false;
        // The session's live dependencies, with the recently used files list.
        static Dependencies live();
    };

    // What the window asks of the application's other windows; each absent member leaves the
    // window's own behaviour. The application sets them once (app::wiredDocumentWindow).
    struct Hooks {
        // Asked, once no sheet is attached, whether the folder batch takes the dropped or opened
        // paths; absent: none are taken, and a folder reaches the loader, which refuses it.
        std::function<bool(const std::vector<std::filesystem::path>&, QWidget*)> takesFolderBatch;
        // Open Folder…'s panel on the window; absent: the command beeps.
        std::function<void(QWidget*)> presentOpenFolder;
        // Closes a welcome window still open (and marks onboarding done) as the window shows.
        std::function<void()> closeWelcomeWindow;
        // Export All Tabs' folder question (suggested folder, window, answer: a folder or none);
        // absent: the command beeps.
        std::function<void(const std::filesystem::path&, QWidget*,
                           std::function<void(std::optional<std::filesystem::path>)>)>
            chooseExportAllFolder;
        // Where Export All Tabs' jobs go; absent: the export controller.
        std::function<void(const ExportAllJob&)> submitExportAll;
    };

    explicit DocumentWindow(Dependencies dependencies = Dependencies::live(), QWidget* parent = nullptr);
    ~DocumentWindow() override;

    // Made on first use (main thread, after the QApplication) and kept until the process ends.
    static DocumentWindow& shared();
    static DocumentWindow* sharedIfMade();

    // The tabs and what happens to them: opening, activation, closing, the photos' settings.
    TabSession& session() { return *session_; }
    const TabSession& session() const { return *session_; }

    const Hooks& hooks() const { return hooks_; }
    void setHooks(Hooks hooks) { hooks_ = std::move(hooks); }

    // ---- the window's commands
    void present(const PresentableError& error, const std::string& title);
    void present(const std::exception_ptr& error, const std::string& title);
    void refresh();
    void showWindow();
    void openDocument();
    void openFolder();
    void closePhoto();
    // Before the program quits: true at once without unexported work, else the user's answer to
    // one question about every photo that has some.
    void confirmQuit(std::function<void(bool)> completion);
    // What Quit does once the user has answered its question (the menu bar sets it). The window
    // manager's close of this window (its close box, Alt+F4) is Quit: ignored under a sheet; with
    // unexported work, the question, and on "Quit" this; absent, the window hides, as it does at
    // once without unexported work.
    void setQuitCommand(std::function<void()> quit) { quit_ = std::move(quit); }
    // Export Full Resolution… of the photo on screen (SinglePhotoExportCommand, handed what it may
    // touch of the window; DocumentWindowCommands.cpp).
    void exportDocument();
    // The photo whose export runs behind the progress sheet, else null (set by that command).
    const DocumentTabs::Document& exporting() const { return exporting_; }
    void setExporting(DocumentTabs::Document document) { exporting_ = std::move(document); }
    // Close found nothing it may close here: while a photo's export runs, an alert over the
    // progress sheet says why its tab stays, and the answer is true; otherwise false.
    bool refuseCloseDuringExport();
    // A press of the first button released at `at` (window coordinates) while a sheet blocks the
    // window, which Qt hands to no widget: on the close box of the tab whose export runs it is
    // answered as Close is (refuseCloseDuringExport), on that of the photo under the mask
    // inspection too (askCloseDuringInspection); elsewhere nothing.
    void blockedClick(QPoint at);
    // Remove Background (AI)… of the photo on screen (BackgroundRemovalCommand.cpp).
    void removeBackground();
    // Close found nothing it may close here: while the mask inspection sheet is open on the photo
    // `id` (or on any photo when none is named), the window asks whether to discard it and close
    // the tab, and the answer is true; otherwise false (BackgroundRemovalCommand.cpp).
    bool askCloseDuringInspection(const std::optional<std::string>& id = std::nullopt);
    // Export All Tabs…: every open photo queued into one chosen folder (DocumentWindowCommands).
    void exportAllTabs();

    // ---- export settings and the canvas preview (CanvasCommands.cpp)
    void showExportSettings();
    void showCanvasPreview();
    // What a canvas confirmation of the active photo would be made against now; none without a
    // decoded photo, its identity or a valid size.
    std::optional<subject::CanvasPreviewContext> currentCanvasContext() const;
    // The options with the format resolved for the active photo.
    exporting::ExportOptions effectiveOptions() const;

    // ---- view commands (toolbar and View menu; DocumentWindowCommands.cpp)
    void zoomChanged();
    void viewFit();
    void viewActualSize();
    void zoomIn();
    void zoomOut();
    // `fromButton`: the button's press already set its state; any other sender flips it.
    void toggleCompare(bool fromButton = false);
    void toggleInspector(bool fromButton = false);
    // The inspector column's width animation while it runs, else none.
    QVariantAnimation* inspectorAnimation() const;
    bool sheetAttached() const;
    // A sheet of this window or an alert that must be answered is up (not a notice nothing waits
    // on): photos opened meanwhile wait for the answer.
    bool answerAwaited() const;
    void performTabCommand(const TabCommand& command);
    // The enabling rule for one menu item (its "pelorinAction" property, a TabCommand::Kind, and
    // "pelorinDocumentID").
    bool validateMenuItem(QAction* action) const;
    // Sets every tab-command item's enabled state (tab changes, sheets, menu show).
    void validateMenuItems();
    void registerMenu(QMenu* menu);
    std::optional<std::pair<double, double>> centerOutputPoint() const;
    void scrollToOutputPoint(double x, double y);

    // ---- views (tests and the application's menus)
    TabStripView* tabStrip() const { return tabStrip_; }
    preview::ui::CompareView* compareView() const { return compareView_; }
    preview::ui::InspectorView* inspector() const { return inspector_; }
    QScrollArea* scrollView() const { return scrollView_; }
    QLabel* caption() const { return caption_; }
    QWidget* emptyBox() const { return emptyBox_; }
    QPushButton* openButton() const { return openButton_; }
    QLabel* statusLeft() const { return statusLeft_; }
    QComboBox* zoomPopup() const { return zoomPopup_; }
    QToolButton* compareButton() const { return compareButton_; }
    QToolButton* inspectorButton() const { return inspectorButton_; }
    QToolBar* toolbar() const { return toolbar_; }
    QWidget* inspectorBox() const { return inspectorBox_; }
    DropView* dropView() const { return dropView_; }
    int tabStripHeight() const;
    // The button Return and Enter press: the inspector's Export with a decoded photo, else none
    // (the empty state's "Open…" takes them while it shows).
    QPushButton* defaultButton() const;

signals:
    void sheetWillBegin();
    void sheetDidEnd();
    // After every change of the tab list or of a tab's label (the Window menu's photo list).
    void tabsChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // ---- layout (DocumentWindowLayout.cpp)
    void buildToolbar();
    void buildContent();
    // The captions follow the palette (light and dark).
    void applyColours();
    void saveFrame();
    void restoreFrame();

    // The active photo's decoded source, else none.
    const engine::SourceImage* source() const;
    // The session's tab list and tab changes as the tab commands' key and menu handling use them.
    DocumentTabs& tabs() { return session_->tabs(); }
    const DocumentTabs& tabs() const { return session_->tabs(); }
    void activate(std::string id) { session_->activate(std::move(id)); }
    void requestClose(std::string id) { session_->requestClose(std::move(id)); }
    void closeAllTabs() { session_->closeAllTabs(); }
    void wire();
    void wireTabStrip();
    void wireInspector();
    void wireRenderStrip();
    void connectViewCommands();
    void applyZoom(preview::CompareZoom zoom);
    void stepZoom(bool increasing);
    // Writes the settings as the defaults once per event-loop turn (a slider sends many changes).
    void saveOptionsSoon();
    void invalidateStaleCanvasConfirmation();
    void withUprightSource(const DocumentTabs::Document& document, const engine::SourceImage& source,
                           std::function<void(std::shared_ptr<const engine::PixelImage>)> continuation);
    // Hands the continuation, on the main thread, the segmenter with its answer at hand: at once
    // when the network was checked, else after a check on a worker behind a progress sheet.
    void withCheckedSegmenter(std::function<void(subject::ForegroundSegmenter)> continuation);
    // A step the canvas sheet waits for: `step` runs on a thread of its own behind the window-modal
    // "Preparing the canvas preview…" (`why` under it), the preview holding its render meanwhile;
    // the function it returns then runs on the main thread, told whether the user still waits
    // (false once they cancelled the wait).
    void prepareCanvas(const QString& why, std::function<std::function<void(bool waiting)>()> step);
    // Starts the network's check, once per process, when a photo is shown, its preview idle and no
    // sheet up; while it runs, holds it between its steps whenever the preview renders and nothing
    // else waits for the check. Asked on a timer and as the canvas's own wait begins.
    void tendEarlyCheck();
    // What the session shows and asks through this window.
    TabSession::View sessionView();
    TabViewAnchor currentAnchor() const;
    void detachEngine();
    void showEngine(const PhotoDocument& document);
    void applyOptionsToViews(const exporting::ExportOptions& options);
    void updateZoomTitle();
    void refreshTabStrip();
    void updatePreviewScale();
    void presentCloseConfirm(const PhotoDocument& document, std::function<void(bool)> completion);
    void presentCloseAllConfirm(std::size_t total, const std::vector<DocumentTabs::Document>& unsaved,
                                std::function<void(bool)> completion);
    // A warning with a destructive first button: a sheet on the visible window (answered: that
    // sheet), else modal (answered once the user has: none).
    QMessageBox* confirm(const QString& message, const QString& informative, const QString& destructive,
                         std::function<void(bool)> completion);
    void sheetShown(QWidget* dialog);
    void sheetHidden(QWidget* dialog);

    std::unique_ptr<TabSession> session_;
    Hooks hooks_;
    std::function<bool()> reduceMotion_;
    subject::ForegroundSegmenter segmenter_;
    QTimer* earlyCheckTimer_ = nullptr;
    std::shared_ptr<preview::RenderHold> earlyCheck_; // this window's early check, while it runs
    std::shared_ptr<void> earlyCheckHeld_;
    std::vector<QPointer<QWidget>> sheets_;
    std::vector<QPointer<QMenu>> menus_;
    DocumentTabs::Document exporting_;
    QPointer<QMessageBox> quitQuestion_;
    // The quit question up says what is still unexported, or is withdrawn once nothing is.
    void reviewQuitQuestion();
    std::function<void()> quit_;
    // Reads the presses the display server delivers to this window while a sheet blocks it.
    std::unique_ptr<BlockedClicks> blockedClicks_;
    // Keeps the keys the display server delivers to this window while a sheet comes up.
    std::unique_ptr<BlockedKeys> blockedKeys_;
    bool frameRestored_ = false;
    std::optional<exporting::ExportOptions> pendingSave_;
    // The inspector's size was refused: the view keeps the last scale it could render, and says so.
    bool previewScaleKept_ = false;
    QPointer<QVariantAnimation> inspectorAnimation_;

    TabStripView* tabStrip_ = nullptr;
    preview::ui::CompareView* compareView_ = nullptr;
    QScrollArea* scrollView_ = nullptr;
    preview::ui::RenderProgressStrip* renderStrip_ = nullptr;
    preview::ui::InspectorView* inspector_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* statusLeft_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptyBody_ = nullptr;
    QWidget* emptyBox_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QComboBox* zoomPopup_ = nullptr;
    QToolButton* compareButton_ = nullptr;
    QToolButton* inspectorButton_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QWidget* inspectorBox_ = nullptr;
    DropView* dropView_ = nullptr;
    QWidget* previewPane_ = nullptr;
};

} // namespace pelorin::window::ui
