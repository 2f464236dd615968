#include "filesmenu/ui/FilesRunPresentationWindows.h"

#include "filesmenu/FilesRunNotifier.h"
#include "filesmenu/FirstRunSummaryFormatter.h"
#include "filesmenu/ui/EnlargeSetupSheet.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "ui/ButtonRow.h"
#include "ui/DialogLifetime.h"
#include "ui/StyledText.h"
#include "ui/TextLabel.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <vector>

namespace pelorin::filesmenu::ui {

namespace ui = pelorin::ui;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The newest window of each kind still open.
FirstRunPromptWindow* activePrompt = nullptr;
FilesRunErrorWindow* activeError = nullptr;

// On the main window as a sheet when it is visible; otherwise free-standing and brought forward:
// centred, or at `at`.
void showAsSheetOrAlone(QDialog* window, bool attached, std::optional<QPoint> at = std::nullopt) {
    window->adjustSize();
    if (at) window->move(*at);
    if (attached) window->open();
    else bringForward(window, !at);
}

// Where a Files run's window stands when others are up (other runs waiting for their answers, or
// saying why they cannot start): below and to the right of the lowest of them, never exactly over
// one, where no window manager places it. A burst of requests shows every answer at once.
std::optional<QPoint> besideOthers(const QWidget* window) {
    std::optional<QPoint> at;
    for (QWidget* other : QApplication::topLevelWidgets()) {
        if (other == window || !other->isVisible() || !dynamic_cast<FilesRunWindow*>(other)) continue;
        const QPoint next = other->pos() + QPoint(28, 28);
        if (!at || next.y() > at->y()) at = next;
    }
    return at;
}

} // namespace

// ---- both windows

FilesRunWindow::FilesRunWindow(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Pelorin"));
    setSizeGripEnabled(false);
    setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    // Free-standing it blocks no window, yet waits for its answer all the same.
    pelorin::ui::markQuestion(this);
}

void FilesRunWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        escapePressed();
        return;
    }
    QDialog::keyPressEvent(event);
}

// ---- first-run prompt

int FirstRunPromptWindow::listHeight(std::size_t rows) {
    const long long h = static_cast<long long>(rows) * 18 + 16;
    return static_cast<int>(std::clamp<long long>(h, 60, 360));
}

FirstRunPromptWindow* FirstRunPromptWindow::active() { return activePrompt; }

FirstRunPromptWindow* FirstRunPromptWindow::present(const FilesFirstRunContext& context,
                                                    std::function<void(FilesFirstRunDecision)> completion) {
    QWidget* main = FilesWindowHooks::shared().mainWindow();
    auto* window = new FirstRunPromptWindow(context, main);
    window->completion_ = std::move(completion);
    activePrompt = window;
    showAsSheetOrAlone(window, main != nullptr, besideOthers(window));
    return window;
}

FirstRunPromptWindow::FirstRunPromptWindow(const FilesFirstRunContext& context, QWidget* parent)
    : FilesRunWindow(parent) {
    setObjectName("firstRunPrompt");
    const FirstRunSummaryText words = FirstRunSummaryFormatter::text(context);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = ui::textLabel(text(words.title), {.points = 15, .weight = QFont::DemiBold});
    title->setObjectName("title");
    title->setFixedWidth(512);
    // One line, cut at the tail.
    title->setText(title->fontMetrics().elidedText(text(words.title), Qt::ElideRight, 512));
    title->setToolTip(text(words.title));
    auto* intro = ui::textLabel(text(words.intro), {.points = 12, .secondary = true, .width = 512});
    intro->setObjectName("intro");
    QStringList rows;
    for (const auto& row : words.rows) rows << text(row);
    auto* list = new QPlainTextEdit(rows.join(QLatin1Char('\n')));
    list->setObjectName("settingsList");
    // A list to read, not a field to type in: no caret (keyboard selection would blink one), the
    // window's colour rather than a field's, and a scroll bar only when the rows do not fit.
    list->setReadOnly(true);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse);
    list->setFocusPolicy(Qt::ClickFocus); // Ctrl+C after a selection; Tab passes it by
    list->viewport()->setBackgroundRole(QPalette::Window);
    list->viewport()->setCursor(Qt::ArrowCursor);
    list->setFont(ui::systemFont(12));
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->document()->setDocumentMargin(4);
    list->setFixedSize(512, listHeight(words.rows.size()));
    auto* footer = ui::textLabel(text(words.footer), {.points = 11, .secondary = true, .width = 512});
    footer->setObjectName("footer");
    auto* setUp = new QPushButton(QStringLiteral("Set up options…"));
    setUp->setObjectName("setUp");
    auto* useDefaults = new QPushButton(QStringLiteral("Use default settings"));
    useDefaults->setObjectName("useDefaults");
    QWidget* buttons = ui::buttonRow({useDefaults}, {.width = 512, .leading = setUp});
    for (QWidget* item : {static_cast<QWidget*>(title), static_cast<QWidget*>(intro), static_cast<QWidget*>(list),
                          static_cast<QWidget*>(footer), buttons})
        layout->addWidget(item, 0, Qt::AlignLeft);

    connect(setUp, &QPushButton::clicked, this, [this] { clickedSetUp(); });
    connect(useDefaults, &QPushButton::clicked, this, [this] { clickedUseDefaults(); });
    // The close box rejects: cancel.
    connect(this, &QDialog::finished, this, [this](int) { clickedCancel(); });
}

FirstRunPromptWindow::~FirstRunPromptWindow() {
    if (activePrompt == this) activePrompt = nullptr;
    // The dialog still hides as it goes: no second ending.
    disconnect(this, &QDialog::finished, this, nullptr);
    if (finished_) return;
    // A sheet goes with its main window; the run still hears an answer.
    finished_ = true;
    if (auto completion = std::move(completion_)) completion(FilesFirstRunDecision::cancel);
}

void FirstRunPromptWindow::finish(FilesFirstRunDecision decision) {
    if (finished_) return;
    finished_ = true;
    if (activePrompt == this) activePrompt = nullptr;
    hide();
    // Let go once the current event is over: a click may still be on the stack.
    deleteLater();
    if (auto completion = std::move(completion_)) completion(decision);
}

// ---- blocking error window

FilesRunErrorWindow* FilesRunErrorWindow::active() { return activeError; }

FilesRunErrorWindow* FilesRunErrorWindow::present(const FilesRunErrorPresentation& presentation,
                                                  std::function<void(std::optional<int>)> completion) {
    QWidget* main = FilesWindowHooks::shared().mainWindow();
    auto* window = new FilesRunErrorWindow(presentation, main);
    window->completion_ = std::move(completion);
    activeError = window;
    showAsSheetOrAlone(window, main != nullptr, besideOthers(window));
    return window;
}

FilesRunErrorWindow::FilesRunErrorWindow(const FilesRunErrorPresentation& presentation, QWidget* parent)
    : FilesRunWindow(parent), buttonCount_(static_cast<int>(presentation.buttons.size())) {
    setObjectName("blockingError");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = ui::textLabel(text(presentation.title), {.points = 14, .weight = QFont::DemiBold, .width = 360});
    title->setObjectName("title");
    auto* body = ui::textLabel(text(presentation.body), {.points = 12, .secondary = true, .width = 360});
    body->setObjectName("body");
    std::vector<QPushButton*> reversed;
    // Reversed: the first (default) button is the rightmost.
    for (int i = buttonCount_ - 1; i >= 0; --i) {
        auto* button = new QPushButton(text(presentation.buttons[static_cast<std::size_t>(i)]));
        button->setObjectName(QStringLiteral("button%1").arg(i));
        button->setProperty("tag", i);
        button->setAutoDefault(false);
        reversed.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, i] { clickedButton(i); });
    }
    QWidget* buttons = ui::buttonRow(reversed);
    for (QWidget* item : {static_cast<QWidget*>(title), static_cast<QWidget*>(body), buttons})
        layout->addWidget(item, 0, Qt::AlignLeft);
    // The close box: no button.
    connect(this, &QDialog::finished, this, [this](int) { finish(std::nullopt); });
}

void FilesRunErrorWindow::escapePressed() {
    if (buttonCount_ >= 2) clickedButton(buttonCount_ - 1);
}

FilesRunErrorWindow::~FilesRunErrorWindow() {
    if (activeError == this) activeError = nullptr;
    // The dialog still hides as it goes: no second ending.
    disconnect(this, &QDialog::finished, this, nullptr);
    if (finished_) return;
    finished_ = true;
    if (auto completion = std::move(completion_)) completion(std::nullopt);
}

void FilesRunErrorWindow::finish(std::optional<int> index) {
    if (finished_) return;
    finished_ = true;
    if (activeError == this) activeError = nullptr;
    hide();
    deleteLater();
    if (auto completion = std::move(completion_)) completion(index);
}

// ---- presenter

std::shared_ptr<RealFilesRunPresenter> RealFilesRunPresenter::shared() {
    static auto presenter = std::make_shared<RealFilesRunPresenter>();
    return presenter;
}

void RealFilesRunPresenter::presentFirstRun(const FilesFirstRunContext& context,
                                            std::function<void(FilesFirstRunDecision)> completion) {
    FirstRunPromptWindow::present(context, std::move(completion));
}

void RealFilesRunPresenter::presentError(const FilesRunError& error, const FilesRunContext& context) {
    const FilesRunErrorPresentation presentation = FilesRunErrorFormatter::presentation(error);
    std::weak_ptr<RealFilesRunPresenter> weak = weak_from_this();
    const std::size_t buttons = presentation.buttons.size();
    FilesRunErrorWindow::present(presentation, [weak, buttons, error, context](std::optional<int> index) {
        const auto presenter = weak.lock();
        if (!presenter || !index || buttons < 2 || *index != 0) return;
        presenter->performAffirmativeAction(error, context);
    });
}

void RealFilesRunPresenter::runFinished(const FilesRunSummary& summary) { (void)FilesRunNotifier::notify(summary); }

void RealFilesRunPresenter::presentSetup(const FilesRunContext& context) {
    if (context.identity.kind == FilesMenuIdentity::Kind::enlarge) {
        EnlargeSetupSheet::present(context.scale.value_or(4), false, nullptr, nullptr, SetupReveal::folderGroup);
        return;
    }
    FilesWindowHooks::shared().showRecipes(context.identity.id, true, SetupReveal::top);
}

void RealFilesRunPresenter::performAffirmativeAction(const FilesRunError& error, const FilesRunContext& context) {
    using Case = FilesRunError::Case;
    switch (error.kind) {
    case Case::noImagesFound:
    case Case::folderNeedsDestination:
    case Case::folderDestinationInsideInput:
    case Case::folderDestinationUnwritable: {
        // The setup opens where the error points: the destination, or for a folder without photos
        // the choice to include subfolders.
        const SetupReveal reveal = error.kind == Case::noImagesFound ? SetupReveal::includeSubfolders
                                                                     : SetupReveal::folderDestination;
        if (context.identity.kind == FilesMenuIdentity::Kind::enlarge)
            EnlargeSetupSheet::present(context.scale.value_or(4), false, nullptr, nullptr, reveal);
        else FilesWindowHooks::shared().showRecipes(context.identity.id, true, reveal);
        return;
    }
    case Case::folderUnreadable: return;
    case Case::recipeMissing:
    case Case::recipeInvalid:
        if (context.identity.kind == FilesMenuIdentity::Kind::enlarge)
            FilesWindowHooks::shared().showRecipes(std::nullopt, false, SetupReveal::top);
        else FilesWindowHooks::shared().showRecipes(context.identity.id, false, SetupReveal::top);
        return;
    }
}

} // namespace pelorin::filesmenu::ui
