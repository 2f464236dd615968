#include "filesmenu/ui/FilesRunPresentationWindows.h"

#include "filesmenu/FilesRunNotifier.h"
#include "filesmenu/FirstRunSummaryFormatter.h"
#include "filesmenu/ui/EnlargeSetupSheet.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "ui/ButtonRow.h"
#include "ui/StyledText.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace pelorin::filesmenu::ui {

namespace ui = pelorin::ui;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The windows of Files runs: titled and closable. Escape does what `onEscape` says, or nothing
// (the error window with a single button has no cancel); the close box rejects.
class RunWindow : public QDialog {
public:
    explicit RunWindow(QWidget* parent)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
        setWindowTitle(QStringLiteral("Pelorin"));
        setSizeGripEnabled(false);
        setWindowModality(parent ? Qt::WindowModal : Qt::NonModal);
    }
    std::function<void()> onEscape;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            event->accept();
            if (onEscape) onEscape();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

QLabel* label(const QString& s, double points, QFont::Weight weight, bool secondary, int width) {
    auto* l = new QLabel(s);
    l->setTextFormat(Qt::PlainText);
    l->setFont(ui::systemFont(points, weight));
    if (secondary) l->setForegroundRole(QPalette::PlaceholderText);
    if (width > 0) {
        l->setWordWrap(true);
        l->setFixedWidth(width);
    }
    return l;
}

// Every live controller of a class, kept until its completion ran; `active` is the newest.
template <class Controller> struct Live {
    std::vector<std::unique_ptr<Controller>> all;
    Controller* active = nullptr;

    Controller* adopt(std::unique_ptr<Controller> controller) {
        active = controller.get();
        all.push_back(std::move(controller));
        return active;
    }
    // Dropped once the current event is over: the controller may still be on the stack.
    void release(Controller* controller) {
        if (active == controller) active = nullptr;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, controller] { std::erase_if(all, [controller](const auto& c) { return c.get() == controller; }); },
            Qt::QueuedConnection);
    }
};

Live<FirstRunPromptWindow>& prompts() {
    static Live<FirstRunPromptWindow> live;
    return live;
}

Live<FilesRunErrorWindow>& errors() {
    static Live<FilesRunErrorWindow> live;
    return live;
}

// On the main window as a sheet when it is visible; otherwise free-standing and brought forward.
void show(QDialog* window, bool attached) {
    window->adjustSize();
    if (attached) window->open();
    else bringForward(window, true);
}

void closeWindow(QDialog* window) {
    if (!window) return;
    window->hide();
    window->deleteLater();
}

} // namespace

// ---- first-run prompt

int FirstRunPromptWindow::listHeight(std::size_t rows) {
    const long long h = static_cast<long long>(rows) * 18 + 16;
    return static_cast<int>(std::clamp<long long>(h, 60, 360));
}

FirstRunPromptWindow* FirstRunPromptWindow::active() { return prompts().active; }

FirstRunPromptWindow::~FirstRunPromptWindow() {
    QObject::disconnect(gone_);
    closeWindow(window_);
}

FirstRunPromptWindow* FirstRunPromptWindow::present(const FilesFirstRunContext& context,
                                                    std::function<void(FilesFirstRunDecision)> completion) {
    std::unique_ptr<FirstRunPromptWindow> owned(new FirstRunPromptWindow());
    FirstRunPromptWindow* controller = owned.get();
    QWidget* main = FilesWindowHooks::shared().mainWindow();
    auto* window = new RunWindow(main);
    window->setObjectName("firstRunPrompt");
    controller->window_ = window;
    controller->completion_ = std::move(completion);

    const FirstRunSummaryText words = FirstRunSummaryFormatter::text(context);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = label(text(words.title), 15, QFont::DemiBold, false, 0);
    title->setObjectName("title");
    title->setFixedWidth(512);
    // One line, cut at the tail.
    title->setText(title->fontMetrics().elidedText(text(words.title), Qt::ElideRight, 512));
    title->setToolTip(text(words.title));
    auto* intro = label(text(words.intro), 12, QFont::Normal, true, 512);
    intro->setObjectName("intro");
    QStringList rows;
    for (const auto& row : words.rows) rows << text(row);
    auto* list = new QPlainTextEdit(rows.join(QLatin1Char('\n')));
    list->setObjectName("settingsList");
    list->setReadOnly(true);
    list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    list->setFont(ui::systemFont(12));
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->document()->setDocumentMargin(4);
    list->setFixedSize(512, listHeight(words.rows.size()));
    auto* footer = label(text(words.footer), 11, QFont::Normal, true, 512);
    footer->setObjectName("footer");
    auto* setUp = new QPushButton(QStringLiteral("Set up options…"));
    setUp->setObjectName("setUp");
    auto* useDefaults = new QPushButton(QStringLiteral("Use default settings"));
    useDefaults->setObjectName("useDefaults");
    QWidget* buttons = ui::buttonRow({useDefaults}, {.width = 512, .leading = setUp});
    for (QWidget* item : {static_cast<QWidget*>(title), static_cast<QWidget*>(intro), static_cast<QWidget*>(list),
                          static_cast<QWidget*>(footer), buttons})
        layout->addWidget(item, 0, Qt::AlignLeft);

    QObject::connect(setUp, &QPushButton::clicked, window, [controller] { controller->clickedSetUp(); });
    QObject::connect(useDefaults, &QPushButton::clicked, window, [controller] { controller->clickedUseDefaults(); });
    window->onEscape = [controller] { controller->clickedCancel(); };
    // The close box rejects: cancel.
    QObject::connect(window, &QDialog::finished, window, [controller](int) { controller->clickedCancel(); });
    // A sheet goes with its main window; the run still hears an answer.
    // The dialog is half destroyed by then: nothing may be done to it.
    controller->gone_ = QObject::connect(window, &QObject::destroyed, [controller] {
        controller->window_.clear();
        controller->clickedCancel();
    });

    prompts().adopt(std::move(owned));
    show(window, main != nullptr);
    return controller;
}

void FirstRunPromptWindow::finish(FilesFirstRunDecision decision) {
    if (finished_) return;
    finished_ = true;
    closeWindow(window_);
    auto completion = std::move(completion_);
    completion_ = nullptr;
    prompts().release(this);
    if (completion) completion(decision);
}

// ---- blocking error window

FilesRunErrorWindow* FilesRunErrorWindow::active() { return errors().active; }

FilesRunErrorWindow::~FilesRunErrorWindow() {
    QObject::disconnect(gone_);
    closeWindow(window_);
}

FilesRunErrorWindow* FilesRunErrorWindow::present(const FilesRunErrorPresentation& presentation,
                                                  std::function<void(std::optional<int>)> completion) {
    std::unique_ptr<FilesRunErrorWindow> owned(new FilesRunErrorWindow());
    FilesRunErrorWindow* controller = owned.get();
    QWidget* main = FilesWindowHooks::shared().mainWindow();
    auto* window = new RunWindow(main);
    window->setObjectName("blockingError");
    // The last of two or more buttons carries Escape.
    if (presentation.buttons.size() >= 2) {
        const int last = static_cast<int>(presentation.buttons.size()) - 1;
        window->onEscape = [controller, last] { controller->clickedButton(last); };
    }
    controller->window_ = window;
    controller->completion_ = std::move(completion);

    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* title = label(text(presentation.title), 14, QFont::DemiBold, false, 360);
    title->setObjectName("title");
    auto* body = label(text(presentation.body), 12, QFont::Normal, true, 360);
    body->setObjectName("body");
    std::vector<QPushButton*> reversed;
    // Reversed: the first (default) button is the rightmost.
    for (int i = static_cast<int>(presentation.buttons.size()) - 1; i >= 0; --i) {
        auto* button = new QPushButton(text(presentation.buttons[static_cast<std::size_t>(i)]));
        button->setObjectName(QStringLiteral("button%1").arg(i));
        button->setProperty("tag", i);
        button->setAutoDefault(false);
        reversed.push_back(button);
        QObject::connect(button, &QPushButton::clicked, window, [controller, i] { controller->clickedButton(i); });
    }
    QWidget* buttons = ui::buttonRow(reversed);
    for (QWidget* item : {static_cast<QWidget*>(title), static_cast<QWidget*>(body), buttons})
        layout->addWidget(item, 0, Qt::AlignLeft);
    // The close box: no button.
    QObject::connect(window, &QDialog::finished, window, [controller](int) { controller->finish(std::nullopt); });
    controller->gone_ = QObject::connect(window, &QObject::destroyed, [controller] {
        controller->window_.clear(); // half destroyed: nothing may be done to it
        controller->finish(std::nullopt);
    });

    errors().adopt(std::move(owned));
    show(window, main != nullptr);
    return controller;
}

void FilesRunErrorWindow::finish(std::optional<int> index) {
    if (finished_) return;
    finished_ = true;
    closeWindow(window_);
    auto completion = std::move(completion_);
    completion_ = nullptr;
    errors().release(this);
    if (completion) completion(index);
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
        EnlargeSetupSheet::present(context.scale.value_or(4), false, nullptr, nullptr);
        return;
    }
    FilesWindowHooks::shared().showRecipes(context.identity.id, true);
}

void RealFilesRunPresenter::performAffirmativeAction(const FilesRunError& error, const FilesRunContext& context) {
    using Case = FilesRunError::Case;
    switch (error.kind) {
    case Case::noImagesFound:
    case Case::folderNeedsDestination:
    case Case::folderDestinationInsideInput: presentSetup(context); return;
    case Case::folderUnreadable: return;
    case Case::recipeMissing:
    case Case::recipeInvalid:
        if (context.identity.kind == FilesMenuIdentity::Kind::enlarge)
            FilesWindowHooks::shared().showRecipes(std::nullopt, false);
        else FilesWindowHooks::shared().showRecipes(context.identity.id, false);
        return;
    }
}

} // namespace pelorin::filesmenu::ui
