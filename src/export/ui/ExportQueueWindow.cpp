#include "export/ui/ExportQueueWindow.h"

#include "engine/EngineTypes.h"
#include "export/ExportController.h"
#include "export/ExportJob.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "queue/BatchAdvisories.h"
#include "queue/ui/BatchReviewWindow.h"
#include "ui/FileDialogs.h"
#include "ui/PathText.h"
#include "ui/StyledText.h"
#include "ui/SystemColors.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace pelorin::exporting::ui {

using namespace pelorin::queue;
using queue::ui::BatchReviewWindow;

namespace fs = std::filesystem;

enum Column { source, state, detail, retryColumn, fixColumn, reviewColumn, columnCount };

namespace {

// The detail cell's second text: the output of a run the row's job writes ("Output 1 of 2").
constexpr int partRole = Qt::UserRole + 1;

// The whole detail of a row, as its tool tip and assistive technology give it: the row's own
// words, then the output it belongs to.
QString wholeDetail(const ExportQueueWindow::Row& row) {
    if (row.part.isEmpty()) return row.detail;
    if (row.detail.isEmpty()) return row.part;
    return row.detail + QStringLiteral(" · ") + row.part;
}

} // namespace

// The table's rows as of the last reload. A reload that lists the same items in the same order
// updates them in place, so the selection, the keyboard focus and the row buttons stay; any other
// reload resets the model.
class QueueTableModel : public QAbstractTableModel {
public:
    explicit QueueTableModel(QObject* parent) : QAbstractTableModel(parent) {}

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows_.size()); }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : int(Column::columnCount);
    }

    const ExportQueueWindow::Row* row(int index) const {
        return index >= 0 && index < int(rows_.size()) ? &rows_[std::size_t(index)] : nullptr;
    }

    // Whether `rows` list the same items in the same order (an update in place, not a reset).
    bool listsSameItems(const std::vector<ExportQueueWindow::Row>& rows) const {
        return std::equal(rows.begin(), rows.end(), rows_.begin(), rows_.end(),
                          [](const auto& a, const auto& b) { return a.item.id == b.item.id; });
    }

    // Answers whether the model was reset (the rows' items changed, not only their contents).
    bool setRows(std::vector<ExportQueueWindow::Row> rows) {
        if (!listsSameItems(rows)) {
            beginResetModel();
            rows_ = std::move(rows);
            endResetModel();
            return true;
        }
        rows_ = std::move(rows);
        if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, Column::columnCount - 1));
        return false;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        const ExportQueueWindow::Row* r = row(index.row());
        if (!r) return {};
        QString text;
        switch (index.column()) {
        case Column::source: text = QString::fromStdString(r->item.sourceName); break;
        case Column::state: text = r->state; break;
        case Column::detail:
            if (role == partRole) return r->part;
            if (role != Qt::DisplayRole) text = wholeDetail(*r);
            else text = r->detail;
            break;
        default: return {};
        }
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return text;
        // Tool tips guess rich text: escaped inside a rich-text frame, names show literally.
        if (role == Qt::ToolTipRole)
            return text.isEmpty() ? QVariant()
                                  : QVariant(QStringLiteral("<qt>") + text.toHtmlEscaped() + QStringLiteral("</qt>"));
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
        switch (section) {
        case Column::source: return QStringLiteral("Source");
        case Column::state: return QStringLiteral("State");
        case Column::detail: return QStringLiteral("Detail");
        case Column::retryColumn: return QStringLiteral("Retry");
        case Column::fixColumn: return QStringLiteral("Repair");
        case Column::reviewColumn: return QStringLiteral("Evidence");
        default: return QString();
        }
    }

private:
    std::vector<ExportQueueWindow::Row> rows_;
};

namespace {

// The table: Tab from it goes to the selected row's buttons first (the focus chain would start at
// the first row's), and Shift+Tab from the first of them back to it.
class QueueTable : public QTableView {
public:
    std::function<QWidget*()> selectedRowButton;

protected:
    bool focusNextPrevChild(bool next) override {
        // A row button's Tab comes here too, through its parents.
        QWidget* button = selectedRowButton ? selectedRowButton() : nullptr;
        if (button && next && hasFocus()) {
            button->setFocus(Qt::TabFocusReason);
            return true;
        }
        if (button && !next && button->hasFocus()) {
            setFocus(Qt::BacktabFocusReason);
            return true;
        }
        return QTableView::focusNextPrevChild(next);
    }
};

// A row's button: Enter and Return press it as Space does (outside a dialog Qt gives them to no
// button), and taking the focus selects its row, so the selection follows the keyboard.
class RowButton : public QPushButton {
public:
    using QPushButton::QPushButton;
    std::function<void()> focused;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            if (!event->isAutoRepeat() && isEnabled()) click();
            event->accept();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override {
        QPushButton::focusInEvent(event);
        if (focused) focused();
    }
};

// The detail cell: the row's own words first, and the output of a run it belongs to at the
// cell's end in the secondary colour, so that neither hides the other: the words are cut short
// before it. A cell too narrow for both keeps the words (the tool tip has the whole text).
class DetailDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Room the words keep before the output is shown beside them, in average characters.
    static constexpr int wordsKept = 12;
    static constexpr int gap = 12;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString part = index.data(partRole).toString();
        if (part.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QString words = cell.text;
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        const int margin = textMargin(style, widget);
        const QRect area =
            style->subElementRect(QStyle::SE_ItemViewItemText, &cell, widget).adjusted(margin, 0, -2 * margin, 0);
        const QFontMetrics metrics(cell.font);
        const int partWidth = metrics.horizontalAdvance(part);
        const int kept = words.isEmpty()
                             ? 0
                             : std::min(metrics.horizontalAdvance(words), metrics.averageCharWidth() * wordsKept);
        const bool partShown = area.width() >= partWidth + (words.isEmpty() ? 0 : gap + kept);

        // The row's background and selection as any cell has them, then the two texts.
        cell.text.clear();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        const bool selected = cell.state & QStyle::State_Selected;
        const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
                                           : (cell.state & QStyle::State_Active) ? QPalette::Active
                                                                                 : QPalette::Inactive;
        painter->save();
        painter->setFont(cell.font);
        const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
        QRect wordsArea = area;
        if (partShown) {
            painter->setPen(
                cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::PlaceholderText));
            painter->drawText(area, flags | Qt::AlignRight, part);
            wordsArea.setRight(area.right() - partWidth - gap);
        }
        if (!words.isEmpty() && wordsArea.width() > 0) {
            painter->setPen(cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
            painter->drawText(wordsArea, flags | Qt::AlignLeft,
                              metrics.elidedText(words, Qt::ElideRight, wordsArea.width()));
        }
        painter->restore();
    }

    // The width a detail cell wants: some forty characters of the row's own, then a run's output.
    static int roomWanted(const QWidget* view) {
        const QFontMetrics metrics = view->fontMetrics();
        return metrics.averageCharWidth() * 40 + gap + metrics.horizontalAdvance(QStringLiteral("Output 10 of 10")) +
               3 * textMargin(view->style(), view);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString part = index.data(partRole).toString();
        if (!part.isEmpty()) size.rwidth() += QFontMetrics(option.font).horizontalAdvance(part) + gap;
        return size;
    }

private:
    static int textMargin(const QStyle* style, const QWidget* widget) {
        return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    }
};

struct ButtonFace {
    QString title;
    bool shown = false;
    bool enabled = false;
};

ButtonFace faceOf(const ExportQueueWindow::Row& row, int column) {
    switch (column) {
    case Column::retryColumn: return {QStringLiteral("Retry"), row.retryShown, row.retryShown};
    case Column::fixColumn: return {QStringLiteral("Fix…"), row.fixShown, row.fixShown};
    case Column::reviewColumn: return {QStringLiteral("Receipt…"), true, row.receiptEnabled};
    default: return {};
    }
}

const char* buttonNames[] = {"retry", "fix", "receipt"};

QLabel* plainLabel() {
    auto* label = new QLabel();
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// The window; closing it stops the reloads (the controller keeps it for the next show).
class QueueWindowWidget : public QWidget {
public:
    explicit QueueWindowWidget(ExportQueueWindow* owner) : owner_(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        owner_->windowClosed();
        QWidget::closeEvent(event);
    }
    void changeEvent(QEvent* event) override {
        // The orange follows the appearance.
        if (event->type() == QEvent::PaletteChange && owner_->banner_) {
            QPalette palette = owner_->banner_->palette();
            palette.setColor(QPalette::WindowText, pelorin::ui::SystemColors::orange().resolve(this));
            owner_->banner_->setPalette(palette);
        }
        QWidget::changeEvent(event);
    }

private:
    ExportQueueWindow* owner_;
};

ExportQueueWindow::Environment ExportQueueWindow::Environment::standard() {
    Environment environment;
    environment.controller = []() -> ExportController& { return ExportController::shared(); };
    environment.scheduler = platform::Scheduler::system();
    environment.receipt = [](const fs::path& output) { return BatchAdvisories::receipt(output); };
    environment.showReceipt = [](const fs::path& output) { BatchReviewWindow::shared().showReceipt(output); };
    return environment;
}

ExportQueueWindow& ExportQueueWindow::shared() {
    static ExportQueueWindow* instance = new ExportQueueWindow(Environment::standard());
    return *instance;
}

ExportQueueWindow::ExportQueueWindow(Environment environment)
    : environment_(std::move(environment)), life_(std::make_shared<ExportQueueWindow*>(this)) {
    banner_ = nullptr;
    auto* widget = new QueueWindowWidget(this);
    window_ = widget;
    window_->setObjectName("exportQueue");
    window_->setWindowTitle(QStringLiteral("Export Queue"));
    window_->setMinimumSize(480, 240);

    banner_ = plainLabel();
    banner_->setObjectName("banner");
    banner_->setWordWrap(true);
    banner_->setFont(pelorin::ui::systemFont(11));
    QPalette palette = banner_->palette();
    palette.setColor(QPalette::WindowText, pelorin::ui::SystemColors::orange().resolve(window_));
    banner_->setPalette(palette);
    banner_->hide();

    auto* table = new QueueTable();
    table->selectedRowButton = [this]() -> QWidget* {
        const int row = table_->currentIndex().row();
        if (row < 0) return nullptr;
        for (int c = Column::retryColumn; c < Column::columnCount; ++c) {
            QWidget* button = table_->indexWidget(model_->index(row, c));
            if (button && button->isVisibleTo(table_) && button->isEnabled()) return button;
        }
        return nullptr;
    };
    table_ = table;
    table_->setObjectName("queueTable");
    table_->setAlternatingRowColors(true);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    table_->setTextElideMode(Qt::ElideRight);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(24);
    table_->setMouseTracking(true);
    table_->setFont(pelorin::ui::systemFont(12));
    // Tab leaves the table for the row buttons (arrows move the selection).
    table_->setTabKeyNavigation(false);
    model_ = new QueueTableModel(table_);
    table_->setModel(model_);
    table_->setItemDelegateForColumn(Column::detail, new DetailDelegate(table_));

    empty_ = plainLabel();
    empty_->setObjectName("emptyLabel");
    empty_->setText(QStringLiteral("No exports queued yet."));
    empty_->setForegroundRole(QPalette::PlaceholderText);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(12, 10, 12, 12);
    layout->setSpacing(0);
    layout->addWidget(banner_);
    auto* area = new QGridLayout();
    area->setContentsMargins(0, 8, 0, 0);
    area->addWidget(table_, 0, 0);
    area->addWidget(empty_, 0, 0, Qt::AlignCenter);
    layout->addLayout(area, 1);

    // The columns fit the window: the buttons' columns as wide as their buttons, Detail takes
    // what is left, Source and State keep widths the user may change.
    QHeaderView* header = table_->horizontalHeader();
    header->setMinimumSectionSize(24);
    table_->setColumnWidth(Column::source, 160);
    table_->setColumnWidth(Column::state, 84);
    header->setSectionResizeMode(Column::detail, QHeaderView::Stretch);
    for (int c = Column::retryColumn; c < Column::columnCount; ++c) {
        QPushButton probe(faceOf(Row{}, c).title);
        probe.setFont(pelorin::ui::systemFont(11));
        const int title = header->fontMetrics().horizontalAdvance(
            model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString());
        header->setSectionResizeMode(c, QHeaderView::Fixed);
        table_->setColumnWidth(c, std::max(probe.sizeHint().width(), title + 16) + 8);
    }
    // It opens wide enough for a row's own detail (a file's name, an error's first words) and the
    // output of a run after it, beside the other columns, on a screen that has the room.
    int width = layout->contentsMargins().left() + layout->contentsMargins().right() + 2 * table_->frameWidth() +
                table_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, table_) +
                DetailDelegate::roomWanted(table_);
    for (int c = 0; c < Column::columnCount; ++c)
        if (c != Column::detail) width += table_->columnWidth(c);
    width = std::max(width, 640);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen) width = std::min(width, screen->availableGeometry().width());
    window_->resize(width, 360);
    if (screen) window_->move(screen->availableGeometry().center() - window_->rect().center());
    reload();
}

ExportQueueWindow::~ExportQueueWindow() {
    if (timer_) timer_->cancel();
    life_.reset();
    delete window_;
}

QString ExportQueueWindow::recoveryText(const ExportQueueLoadFailure& failure, bool quarantineFailed) {
    std::string text = failure.headline() + " " + failure.recovery();
    if (quarantineFailed) text += " " + ExportQueueLoadFailure::quarantineFailedNote();
    return QString::fromStdString(text);
}

QString ExportQueueWindow::stateText(ExportQueueItemState state) {
    QString raw = QString::fromUtf8(rawValue(state).data(), qsizetype(rawValue(state).size()));
    if (!raw.isEmpty()) raw[0] = raw[0].toUpper();
    return raw;
}

QString ExportQueueWindow::detailText(const PersistedExportItem& item,
                                      const std::function<std::optional<nlohmann::json>(const fs::path&)>& receipt) {
    std::string base;
    if (item.errorText) base = *item.errorText;
    // The rows a stop left unstarted read as the one it stopped in hand, whose error is the stop's.
    else if (item.state == ExportQueueItemState::stopped) base = engine::EngineError::cancelled().what();
    else if (item.outputPath) base = fs::path(*item.outputPath).filename().string();
    else if (item.assignedOutputPath) base = fs::path(*item.assignedOutputPath).filename().string();
    std::string advisories;
    if (item.outputPath && receipt) {
        if (const auto found = receipt(fs::path(*item.outputPath)))
            advisories = BatchAdvisories::joined(BatchAdvisories::lines(*found));
    }
    if (!advisories.empty()) base += " — " + advisories;
    return QString::fromStdString(base);
}

QString ExportQueueWindow::repairText(const PersistedExportItem& item) {
    std::string text = item.errorText.value_or("This export could not run.");
    text += "\n\nChoose the file again, or choose where it should be saved. ";
    // Only a name assigned ahead is kept (while it fits the size it was planned for); any other is
    // made when the item runs, by its job's naming, from the file it then runs with.
    if (!item.assignedOutputPath)
        text += "No filename was reserved for it yet: Pelorin names its output when it runs, from the file it runs "
                "with.";
    else if (!plannedSize(item)) text += "Pelorin keeps the filename it already reserved.";
    else
        text += "Pelorin keeps the filename it already reserved, unless the file you choose comes out at another "
                "size: then its output gets a new name.";
    return QString::fromStdString(text);
}

const ExportQueueWindow::Row* ExportQueueWindow::rowFor(const std::string& itemID) const {
    for (const Row& row : rows_)
        if (row.item.id == itemID) return &row;
    return nullptr;
}

void ExportQueueWindow::reload() {
    ExportController& controller = environment_.controller();
    std::vector<Row> rows;
    for (const PersistedExportJob& job : controller.durableQueue().jobs()) {
        // The rows of a run's outputs tell apart as its progress did: "Output 1 of 2".
        QString part;
        if (job.runOutput && job.runOutputs)
            part = QString::fromStdString(
                RunPart{.output = int(*job.runOutput), .outputs = int(*job.runOutputs)}.label());
        for (const PersistedExportItem& item : job.items) {
            Row row{job.id, item};
            row.state = stateText(item.state);
            row.detail = detailText(item, environment_.receipt);
            row.part = part;
            row.retryShown = item.state == ExportQueueItemState::failed || item.state == ExportQueueItemState::stopped;
            row.fixShown = item.state == ExportQueueItemState::failed;
            row.receiptEnabled = item.outputPath.has_value();
            rows.push_back(std::move(row));
        }
    }

    // The selected item stays selected (by its id) through a reset; the scroll position and the
    // widths the user gave stay as they were.
    std::optional<std::string> selected;
    if (const auto* current = model_->row(table_->currentIndex().row())) selected = current->item.id;
    const int vertical = table_->verticalScrollBar()->value();
    const int horizontal = table_->horizontalScrollBar()->value();
    const int sourceWidth = table_->columnWidth(Column::source), stateWidth = table_->columnWidth(Column::state);
    // A row button that goes with its row would hand the focus, and with it the selection, to
    // whichever button comes next: the table keeps it.
    QWidget* focused = QApplication::focusWidget();
    if (!model_->listsSameItems(rows) && dynamic_cast<RowButton*>(focused) && table_->isAncestorOf(focused))
        table_->setFocus(Qt::OtherFocusReason);
    rows_ = rows;
    if (model_->setRows(std::move(rows))) {
        table_->setColumnWidth(Column::source, sourceWidth);
        table_->setColumnWidth(Column::state, stateWidth);
        if (selected) {
            for (std::size_t i = 0; i < rows_.size(); ++i) {
                if (rows_[i].item.id != *selected) continue;
                table_->selectionModel()->setCurrentIndex(model_->index(int(i), Column::source),
                                                          QItemSelectionModel::ClearAndSelect |
                                                              QItemSelectionModel::Rows);
                break;
            }
        }
        table_->verticalScrollBar()->setValue(vertical);
        table_->horizontalScrollBar()->setValue(horizontal);
    }
    updateButtons();

    const auto failure = controller.queueLoadFailure();
    if (failure) {
        banner_->setText(recoveryText(*failure, controller.queueQuarantineFailed()));
        banner_->show();
    } else {
        banner_->hide();
    }
    empty_->setVisible(rows_.empty() && !failure);
}

void ExportQueueWindow::updateButtons() {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        for (int c = Column::retryColumn; c < Column::columnCount; ++c) {
            const QModelIndex index = model_->index(int(i), c);
            const ButtonFace face = faceOf(row, c);
            QWidget* widget = table_->indexWidget(index);
            auto* button = dynamic_cast<RowButton*>(widget);
            // A button belongs to one item: rows updated in place keep theirs, a reset makes new ones.
            const bool kept = button && face.shown &&
                              button->property("itemID").toString() == QString::fromStdString(row.item.id);
            // A row without the button has an empty cell, not a hidden button: the table shows
            // every cell widget again each time it lays out (opening, resizing, scrolling).
            if (widget && !kept) {
                // A focused button that goes away (a retried or repaired row loses its buttons)
                // would pass the focus to the next row's, which selects that row: the table takes it.
                if (widget->hasFocus()) table_->setFocus(Qt::OtherFocusReason);
                // The table deletes it later: off the screen now.
                widget->hide();
                table_->setIndexWidget(index, nullptr);
                button = nullptr;
            }
            if (!face.shown) continue;
            if (!button) {
                button = new RowButton(face.title);
                button->setObjectName(QLatin1String(buttonNames[c - Column::retryColumn]));
                button->setProperty("itemID", QString::fromStdString(row.item.id));
                button->setFont(pelorin::ui::systemFont(11));
                button->setAutoDefault(false);
                std::weak_ptr<ExportQueueWindow*> weak = life_;
                QObject::connect(button, &QPushButton::clicked, button, [weak, itemID = row.item.id, c] {
                    // After the click returns: an action reloads, and a reload may remove this button.
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(),
                        [weak, itemID, c] {
                            const auto alive = weak.lock();
                            if (!alive) return;
                            if (c == Column::retryColumn) (*alive)->retry(itemID);
                            else if (c == Column::fixColumn) (*alive)->fix(itemID);
                            else (*alive)->review(itemID);
                        },
                        Qt::QueuedConnection);
                });
                button->focused = [this, itemID = row.item.id] {
                    for (std::size_t k = 0; k < rows_.size(); ++k) {
                        if (rows_[k].item.id != itemID) continue;
                        if (table_->currentIndex().row() != int(k))
                            table_->selectionModel()->setCurrentIndex(model_->index(int(k), Column::source),
                                                                      QItemSelectionModel::ClearAndSelect |
                                                                          QItemSelectionModel::Rows);
                        return;
                    }
                };
                table_->setIndexWidget(index, button);
            }
            // A focused button disabled would pass the focus on the same way.
            if (button->hasFocus() && !face.enabled) table_->setFocus(Qt::OtherFocusReason);
            button->setEnabled(face.enabled);
        }
    }
}

void ExportQueueWindow::showWindow() {
    window_->show();
    window_->raise();
    window_->activateWindow();
    reload();
    if (timer_) timer_->cancel();
    std::weak_ptr<ExportQueueWindow*> weak = life_;
    timer_ = environment_.scheduler->every(platform::Seconds(1.0), [weak] {
        // The scheduler's own thread, which ticks on while the program ends: the reload runs on
        // the main queue, which drops it once the application is gone.
        platform::asyncMain([weak] {
            const auto alive = weak.lock();
            if (alive && (*alive)->timer_) (*alive)->reload();
        });
    });
}

void ExportQueueWindow::windowClosed() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void ExportQueueWindow::retry(const std::string& itemID) {
    if (!rowFor(itemID)) return;
    environment_.controller().retry(itemID);
    reload();
}

void ExportQueueWindow::review(const std::string& itemID) {
    const Row* row = rowFor(itemID);
    if (!row || !row->item.outputPath) return;
    if (environment_.showReceipt) environment_.showReceipt(fs::path(*row->item.outputPath));
}

void ExportQueueWindow::fix(const std::string& itemID) {
    const Row* row = rowFor(itemID);
    if (!row || !window_) return;
    const PersistedExportItem item = row->item;
    const QString name = QString::fromStdString(item.sourceName);
    auto* box = new QMessageBox(window_);
    box->setObjectName("repairAlert");
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setText(QStringLiteral("Repair “") + name + QStringLiteral("”"));
    box->setInformativeText(repairText(item));
    box->setTextFormat(Qt::PlainText);
    // Qt leaves the informative label guessing rich text; error texts name files.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QPushButton* chooseSource = box->addButton(QStringLiteral("Choose Source…"), QMessageBox::AcceptRole);
    QPushButton* chooseDestination = box->addButton(QStringLiteral("Choose Destination…"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::AcceptRole);
    box->setDefaultButton(chooseSource);
    box->setEscapeButton(cancel);
    std::weak_ptr<ExportQueueWindow*> weak = life_;
    QObject::connect(box, &QMessageBox::buttonClicked, box,
                     [weak, item, chooseSource, chooseDestination](QAbstractButton* clicked) {
                         const auto alive = weak.lock();
                         if (!alive) return;
                         if (clicked == chooseSource) (*alive)->chooseReplacement(item, false);
                         else if (clicked == chooseDestination) (*alive)->chooseReplacement(item, true);
                     });
    box->open();
}

void ExportQueueWindow::chooseReplacement(const PersistedExportItem& item, bool directories) {
    if (!window_) return;
    using pelorin::ui::Chooser;
    const QString name = QString::fromStdString(item.sourceName);
    QFileDialog* panel = pelorin::ui::fileDialog(
        window_, directories ? Chooser{.kind = Chooser::Kind::folder,
                                       .title = QStringLiteral("Destination Folder"),
                                       .explanation = QStringLiteral("Choose the folder “") + name +
                                                      QStringLiteral("” should be saved into."),
                                       .newFolder = true}
                             : Chooser{.kind = Chooser::Kind::openFile,
                                       .title = QStringLiteral("Locate Source"),
                                       .explanation = QStringLiteral("Choose “") + name + QStringLiteral("” again.")});
    panel->setObjectName(directories ? "chooseDestination" : "chooseSource");
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    if (!directories) panel->setOption(QFileDialog::ReadOnly); // no new folders
    std::weak_ptr<ExportQueueWindow*> weak = life_;
    const std::string itemID = item.id;
    QObject::connect(panel, &QFileDialog::filesSelected, panel, [weak, itemID, directories](const QStringList& files) {
        const auto alive = weak.lock();
        if (!alive || files.isEmpty()) return;
        const fs::path chosen = pelorin::ui::pathFromString(files.first());
        std::error_code ec;
        // A new folder's name: the item resumes at once, into the folder made for it now.
        if (directories && !fs::exists(chosen, ec)) platform::files::createOutputFolder(chosen);
        // Only a folder is a destination, and only a file a source.
        if (fs::is_directory(chosen, ec) != directories) return;
        if (directories) (*alive)->environment_.controller().reselect(itemID, std::nullopt, chosen);
        else (*alive)->environment_.controller().reselect(itemID, chosen, std::nullopt);
        (*alive)->reload();
    });
    panel->open();
}

} // namespace pelorin::exporting::ui
