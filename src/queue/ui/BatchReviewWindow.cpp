#include "queue/ui/BatchReviewWindow.h"

#include "engine/AIDetailWording.h"
#include "engine/ResampleEngine.h"
#include "platform/Json.h"
#include "platform/UniqueFd.h"
#include "queue/BatchAdvisories.h"
#include "queue/ReceiptWriter.h"
#include "ui/ButtonRow.h"
#include "ui/DialogLifetime.h"
#include "ui/PathText.h"

#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTextCursor>
#include <QVBoxLayout>
#include <QWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace pelorin::queue::ui {

namespace fs = std::filesystem;

namespace {

BatchReviewWindow::ComparisonView& comparisonFactory() {
    static BatchReviewWindow::ComparisonView view;
    return view;
}

// An open descriptor of a regular file, or none: a FIFO, a device or a folder is never read (a
// FIFO with no writer would block the main thread for good).
class RegularFile {
public:
    explicit RegularFile(const fs::path& path) : file_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        struct stat info {};
        if (file_.fd >= 0 && (::fstat(file_.fd, &info) != 0 || !S_ISREG(info.st_mode))) ::close(file_.release());
    }
    explicit operator bool() const { return file_.fd >= 0; }
    // The very file that was checked, whatever happens at its path meanwhile.
    fs::path path() const { return fs::path("/proc/self/fd") / std::to_string(file_.fd); }

private:
    platform::UniqueFd file_;
};

std::optional<std::string> stringAt(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

QString joined(const std::vector<std::string>& lines) {
    QStringList parts;
    for (const std::string& line : lines) parts << QString::fromStdString(line);
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace

BatchReviewWindow& BatchReviewWindow::shared() {
    static BatchReviewWindow* instance = new BatchReviewWindow();
    return *instance;
}

void BatchReviewWindow::setComparisonView(ComparisonView view) { comparisonFactory() = std::move(view); }

const QString& BatchReviewWindow::receiptNote() {
    static const QString text = QStringLiteral(
        "Claims describe this operation only. colour.flatten_colour is a policy value; transparent PNG output was not "
        "necessarily flattened. Timings exclude save panels, receipt IO and publication. A receipt does not prove "
        "correct masking or preserved text.");
    return text;
}

const QString& BatchReviewWindow::mismatchWarning() {
    static const QString text = QStringLiteral(
        "Pending or mismatched receipt: these settings do not describe the current output bytes. Retry the "
        "interrupted export.");
    return text;
}

const QString& BatchReviewWindow::sourceChangedWarning() {
    static const QString text = QStringLiteral(
        "Source has changed; saved comparison crops cannot be reconstructed honestly.");
    return text;
}

BatchReviewWindow::BatchReviewWindow() {
    window_ = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                       Qt::WindowMaximizeButtonHint | Qt::CustomizeWindowHint);
    window_->setObjectName("batchReview");
    // It only tells what came of work: a question waiting elsewhere stays over it.
    pelorin::ui::markInformational(window_);
    window_->resize(700, 480);
    scroll_ = new QScrollArea();
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    text_ = new QPlainTextEdit();
    text_->setObjectName("reviewText");
    text_->setReadOnly(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidget(text_);
    auto* closeButton = new QPushButton(QStringLiteral("Close"));
    closeButton->setObjectName("close");
    close_ = closeButton;
    QObject::connect(closeButton, &QPushButton::clicked, window_, &QWidget::close);
    // Escape closes the window too, as it closes a sheet; Return and Enter press "Close", the
    // default button it is drawn as (a plain window has no default button of its own).
    for (const int key : {int(Qt::Key_Escape), int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), window_);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, window_, &QWidget::close);
    }
    auto* footer = new QWidget();
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(12, 10, 12, 12);
    footerLayout->addWidget(pelorin::ui::buttonRow({closeButton}));
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(scroll_);
    layout->addWidget(footer);
}

BatchReviewWindow& BatchReviewWindow::showSummary(const QString& title, const std::vector<std::string>& lines) {
    // The shared window first, then the ones made for summaries, never released (as the shared one).
    // Each opens centred; the window placement moves it off any spot another window stands at.
    static auto& extra = *new std::vector<BatchReviewWindow*>(); // outlives exit, as the windows do
    BatchReviewWindow* chosen = &shared();
    if (chosen->window_->isVisible()) {
        chosen = nullptr;
        for (BatchReviewWindow* candidate : extra)
            if (!candidate->window_->isVisible()) chosen = candidate;
        if (!chosen) chosen = extra.emplace_back(new BatchReviewWindow());
    }
    chosen->show(title, lines);
    return *chosen;
}

BatchReviewWindow::~BatchReviewWindow() { delete window_; }

void BatchReviewWindow::show(const QString& title, const std::vector<std::string>& lines) {
    // A receipt review may have put a container with the comparison in the scroll view.
    if (scroll_->widget() != text_) {
        text_->setParent(nullptr);
        scroll_->setWidgetResizable(true);
        scroll_->setWidget(text_); // deletes the container, and the comparison with it
    }
    text_->setMinimumSize(0, 0);
    text_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window_->setWindowTitle(title);
    text_->setPlainText(joined(lines));
    if (QScreen* screen = QGuiApplication::primaryScreen())
        window_->move(screen->availableGeometry().center() - window_->rect().center());
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void BatchReviewWindow::prepend(const QString& warning) {
    QTextCursor cursor(text_->document());
    cursor.movePosition(QTextCursor::Start);
    cursor.insertText(warning + QStringLiteral("\n\n"));
}

void BatchReviewWindow::showReceipt(const fs::path& output) {
    const std::optional<nlohmann::json> receipt = BatchAdvisories::receipt(output);
    if (!receipt) return;
    std::string json;
    try {
        json = platform::json::write(*receipt, {.pretty = true});
    } catch (const std::exception&) {
        return; // not UTF-8 text
    }
    std::vector<std::string> lines{receiptNote().toStdString(), json};
    for (std::string& line : engine::EstimatePresentation::disclosureLines(*receipt)) lines.push_back(std::move(line));
    show(QStringLiteral("Receipt — ") + pelorin::ui::pathString(output.filename()), lines);

    // The output as it is now: the receipt must still describe its bytes.
    if (const auto recorded = stringAt(*receipt, "output_sha256")) {
        std::optional<std::string> now;
        if (RegularFile file(output); file) now = Receipt::sha256(file.path());
        if (!now || *now != *recorded) {
            prepend(mismatchWarning());
            return;
        }
    }

    const auto textCheck = receipt->find("text_check");
    if (textCheck == receipt->end() || !textCheck->is_object()) return;
    const auto comparisons = textCheck->find("comparisons");
    if (comparisons == textCheck->end() || !comparisons->is_array() ||
        !std::all_of(comparisons->begin(), comparisons->end(), [](const auto& e) { return e.is_object(); }))
        return;
    const auto source = receipt->find("source");
    if (source == receipt->end() || !source->is_object()) return;
    const auto sourceText = stringAt(*source, "path");
    if (!sourceText) return;
    const auto sourcePath = std::optional<std::string>(platform::json::pathBytes(*sourceText));

    std::optional<engine::SourceImage> loaded;
    {
        RegularFile file{fs::path(*sourcePath)};
        if (!file) return;
        try {
            loaded = engine::ResampleEngine::load(file.path());
        } catch (const std::exception&) {
            return;
        }
    }
    loaded->path = *sourcePath;
    if (stringAt(*source, "hash") != loaded->sourceHash) {
        prepend(sourceChangedWarning());
        return;
    }
    const ComparisonView& factory = comparisonFactory();
    if (!factory) return;
    QWidget* view = factory(*loaded, loaded->orientation, output, subject::TextCheck::comparisonRegions(*comparisons));
    if (!view) return;

    // A 680 × 850 container: the comparison above, keeping its size, and the text in its own
    // scrolling view below (the bottom-up frames (10, 500) and (10, 0, 660, 490) in Qt's terms).
    auto* container = new QWidget();
    container->setFixedSize(680, 850);
    view->setParent(container);
    view->resize(view->sizeHint().expandedTo(view->size()));
    view->move(10, std::max(0, 850 - 500 - view->height()));
    scroll_->takeWidget();
    text_->setParent(container);
    text_->setGeometry(10, 850 - 490, 660, 490);
    scroll_->setWidgetResizable(false);
    scroll_->setWidget(container);
    view->show();
    text_->show();
    comparison_ = view;
}

} // namespace pelorin::queue::ui
