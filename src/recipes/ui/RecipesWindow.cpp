/*
 * Lists the saved recipes in one shared window, where they are ordered, edited, shared and
 * applied. reload() is the hub: it reads the library and the menu order into entries_, builds a
 * row of widgets for each entry and restores the selection by id; changes to the library or the
 * menu end by calling it. entries_ and the table share row numbers, so a row number is good only
 * until the next reload. Applying a recipe turns its outputs into planner inputs, shows the plan
 * and passes it to submit(). Dialog and sheet callbacks run later, so they hold the window weakly.
 */
#include "recipes/ui/RecipesWindow.h"

#include "recipes/RecipeBatchPlanner.h"
#include "recipes/RecipesWindowLogic.h"
#include "recipes/ui/RecipeApplyPreviewSheet.h"
#include "recipes/ui/RecipeSheetKit.h"

#include "batch/FolderBatchWalker.h"
#include "engine/decoders/SourceProbe.h"
#include "export/ExportController.h"
#include "platform/Uuid.h"
#include "ui/ActionBox.h"
#include "ui/Beep.h"
#include "ui/PathText.h"
#include "ui/StyledText.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <unistd.h>

#include <algorithm>

namespace pelorin::recipes::ui {

namespace fs = std::filesystem;
using Entry = RecipeStore::LibraryEntry;
namespace logic = RecipesWindowLogic;

namespace {

// The membership column is drawn by its check box widgets; the model's check state under them is
// what the keyboard (Space on the cell) and assistive technology use, since a table shows its
// cells, not the widgets placed over them. So the cell itself draws only the row's background.
class BackgroundOnlyDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // The style paints from a copy of the option, so the selection background looks as it does in
    // other cells. initStyleOption() fills in the check box and text from the model, which is why
    // they are stripped after it and not before.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem background = option;
        initStyleOption(&background, index);
        background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
        background.features &= ~QStyleOptionViewItem::HasDisplay;
        background.text.clear();
        const QWidget* widget = option.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);
    }
};

QString qs(const std::string& text) { return QString::fromStdString(text); }

RecipeWindowEnvironment& installed() {
    static RecipeWindowEnvironment environment;
    return environment;
}

// The pointer turns null when the window is destroyed, so shared() then creates a new window
// instead of returning a dangling reference, and existing() returns null.
QPointer<RecipesWindow>& sharedWindow() {
    static QPointer<RecipesWindow> window;
    return window;
}

QPushButton* pushButton(const QString& title, const char* name) {
    auto* button = new QPushButton(title);
    button->setObjectName(QLatin1String(name));
    button->setAutoDefault(false);
    return button;
}

} // namespace

RecipesWindow::RecipesWindow(RecipeWindowEnvironment environment)
    : QWidget(nullptr, Qt::Window), environment_(std::move(environment)) {
    // submit and newID are called later without a test, so they must have a value from here on.
    // Hooks such as reveal, activePhoto and presentRecursionChoice may stay empty, as they are
    // tested where they are used.
    if (!environment_.submit)
        environment_.submit = [](exporting::Submission job) {
            exporting::ExportController::shared().submit(std::move(job));
        };
    if (!environment_.newID) environment_.newID = [] { return platform::makeUuid(); };
    setObjectName("recipesWindow");
    setWindowTitle(QStringLiteral("Recipes"));
    setMinimumSize(680, 560);
    resize(680, 560);
    // 340 and 280 are half of the 680 by 560 size, so the window is centred on the screen's free
    // area. With a free area of 1920 by 1080 at the origin, the centre is (959, 539) and the
    // window goes to (619, 259). Both places must change if the size does.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(340, 280));
    buildContent();
    // Escape closes the window, as it closes a sheet; Ctrl+W does as in every window of Pelorin.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // Comes last because it fills the table, labels and buttons that buildContent() creates.
    reload();
}

RecipesWindow::~RecipesWindow() {
    // The closures sit in the shared action box, not in this window, so they would stay registered
    // after the check boxes are gone. The boxes still exist here: Qt deletes child widgets after
    // this body has run.
    for (QWidget* control : membershipControls_) pelorin::ui::ActionBox::shared().unregister(control);
}

void RecipesWindow::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // updateRowColours() writes fixed colours into the check boxes' own palettes, and those do not
    // follow a change of theme. Its setPalette() calls go to the boxes and not to this window, so
    // they do not bring the event back here.
    if (event->type() == QEvent::PaletteChange) updateRowColours();
}

RecipesWindow& RecipesWindow::shared() {
    if (!sharedWindow()) sharedWindow() = new RecipesWindow(installed());
    return *sharedWindow();
}

// Reaches only a window created afterwards: shared() copies the environment into the window when
// it makes it, and a window already open keeps its own copy.
void RecipesWindow::installEnvironment(RecipeWindowEnvironment environment) { installed() = std::move(environment); }

RecipesWindow* RecipesWindow::existing() { return sharedWindow().data(); }

// Runs once, from the constructor. The content is 640 wide, the 680 of the window less two margins
// of 20. Texts that depend on the library or on Files are left empty or provisional here and set
// by updateHeader().
void RecipesWindow::buildContent() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* title = kit::label(QStringLiteral("Files menu"), 17, QFont::DemiBold);
    title->setObjectName("title");
    titleLabel_ = title;
    headerCountLabel_ = kit::secondary(QString(), 12);
    headerCountLabel_->setObjectName("headerCount");
    auto* header = new QWidget();
    header->setFixedWidth(640);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->addWidget(title);
    headerLayout->addStretch(1);
    headerLayout->addWidget(headerCountLabel_);

    helperLabel_ = kit::secondary(QString(), 12, 640);
    helperLabel_->setObjectName("helper");

    model_ = new QStandardItemModel(0, 2, this);
    table_ = new QTableView();
    table_->setObjectName("table");
    table_->setModel(model_);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(52);
    // The two widths add up to the table's 640. recipeCell() uses the same 368 to size and shorten
    // its text, so the numbers must change together.
    table_->setColumnWidth(0, 368);
    table_->setColumnWidth(1, 272);
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setShowGrid(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setItemDelegateForColumn(1, new BackgroundOnlyDelegate(table_));
    table_->installEventFilter(this);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    table_->setFixedWidth(640);
    table_->setMinimumHeight(260);
    table_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    connect(table_, &QTableView::doubleClicked, this, [this] { editSelected(); });
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateMoveButtons(); });
    // No row is drawn as chosen but the selected one, which the buttons act on: the view makes the
    // first row current as it takes the focus without selecting it, and a selection cleared leaves
    // the current row drawn. A click makes its row current before selecting it, so the current row
    // is looked at once the event is over. The arrow keys still select from the top.
    const auto dropUnselectedCurrent = [this] {
        // NoUpdate clears the current index and leaves the selection as it is. The change makes
        // currentRowChanged fire once more, this time with an invalid index, and the isValid()
        // test ends the cycle there.
        const QModelIndex current = table_->currentIndex();
        if (current.isValid() && !table_->selectionModel()->isRowSelected(current.row(), QModelIndex()))
            table_->selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    };
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, dropUnselectedCurrent,
            Qt::QueuedConnection);
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, dropUnselectedCurrent,
            Qt::QueuedConnection);

    emptyStack_ = new QWidget();
    emptyStack_->setObjectName("empty");
    emptyStack_->setFixedSize(640, 260);
    auto* emptyLayout = new QVBoxLayout(emptyStack_);
    emptyLayout->setSpacing(4);
    emptyLayout->addStretch(1);
    auto* none = kit::label(QStringLiteral("No recipes yet."), 13, QFont::DemiBold);
    none->setAlignment(Qt::AlignHCenter);
    auto* hint = kit::secondary(QStringLiteral("Create a recipe, then show it in Files."), 12);
    hint->setObjectName("emptyHint");
    hint->setAlignment(Qt::AlignHCenter);
    emptyHintLabel_ = hint;
    emptyLayout->addWidget(none);
    emptyLayout->addWidget(hint);
    emptyLayout->addStretch(1);

    moveUpButton_ = pushButton(QStringLiteral("Move Up"), "moveUp");
    moveDownButton_ = pushButton(QStringLiteral("Move Down"), "moveDown");
    auto* newButton = pushButton(QStringLiteral("New…"), "newRecipe");
    auto* editButton = pushButton(QStringLiteral("Edit…"), "editRecipe");
    auto* deleteButton = pushButton(QStringLiteral("Delete"), "deleteRecipe");
    auto* importButton = pushButton(QStringLiteral("Import…"), "importRecipe");
    auto* exportButton = pushButton(QStringLiteral("Export…"), "exportRecipe");
    auto* revealButton = pushButton(QStringLiteral("Show in Files"), "showInFiles");
    auto* photoButton = pushButton(QStringLiteral("Apply to This Photo…"), "applyToPhoto");
    auto* folderButton = pushButton(QStringLiteral("Apply to Folder…"), "applyToFolder");
    resetButton_ = pushButton(QStringLiteral("Show first-run prompts again"), "resetPrompts");
    resetFeedbackLabel_ = kit::secondary(QString(), 11);
    resetFeedbackLabel_->setObjectName("resetFeedback");
    resetFeedbackLabel_->hide();
    // Plain connections are enough for these buttons, which live as long as the window. The
    // membership boxes go through the action box instead, since their own click leads to a reload
    // that discards them.
    const std::pair<QPushButton*, void (RecipesWindow::*)()> actions[] = {
        {moveUpButton_, &RecipesWindow::moveRecipeUp},
        {moveDownButton_, &RecipesWindow::moveRecipeDown},
        {newButton, &RecipesWindow::newRecipe},
        {editButton, &RecipesWindow::editSelected},
        {deleteButton, &RecipesWindow::deleteSelected},
        {importButton, &RecipesWindow::importRecipe},
        {exportButton, &RecipesWindow::exportSelected},
        {revealButton, &RecipesWindow::showSelectedInFiles},
        {photoButton, &RecipesWindow::applyToPhoto},
        {folderButton, &RecipesWindow::applyToFolder},
        {resetButton_, &RecipesWindow::resetFirstRunPrompts},
    };
    for (const auto& [button, action] : actions) connect(button, &QPushButton::clicked, this, action);
    // Greyed while no row is chosen: they act on the selected recipe.
    selectionButtons_ = {editButton, deleteButton, exportButton, revealButton, photoButton, folderButton};

    auto* separator = new QFrame();
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setFixedWidth(640);
    auto* resetRow = kit::hrow(10, {resetButton_, resetFeedbackLabel_});
    static_cast<QHBoxLayout*>(resetRow->layout())->setAlignment(Qt::AlignVCenter);
    auto* footnote = kit::note(QStringLiteral("Enlarge shares one prompt. Each recipe has its own."), 640);

    layout->addWidget(header, 0, Qt::AlignLeft);
    layout->addWidget(helperLabel_, 0, Qt::AlignLeft);
    // Only the table has a stretch factor, so extra window height goes to the list and the rows of
    // buttons keep their size.
    layout->addWidget(table_, 1, Qt::AlignLeft);
    layout->addWidget(emptyStack_, 0, Qt::AlignLeft);
    auto* moveRow = kit::hrow(8, {moveUpButton_, moveDownButton_});
    layout->addWidget(moveRow, 0, Qt::AlignLeft);
    layout->addWidget(kit::hrow(8, {newButton, editButton, deleteButton, importButton, exportButton, revealButton}), 0,
                      Qt::AlignLeft);
    layout->addWidget(kit::hrow(8, {photoButton, folderButton}), 0, Qt::AlignLeft);
    layout->addWidget(separator, 0, Qt::AlignLeft);
    layout->addWidget(resetRow, 0, Qt::AlignLeft);
    layout->addWidget(footnote, 0, Qt::AlignLeft);
    // updateHeader() shows or hides these as a group. The list itself and the buttons for editing,
    // sharing and applying stay, since they are useful without Files.
    filesOnly_ = {headerCountLabel_, moveRow, separator, resetRow, footnote};
}

std::optional<int> RecipesWindow::selectedRow() const {
    const QModelIndexList rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty()) return std::nullopt;
    const int row = rows.front().row();
    // The table and entries_ can be briefly out of step: reload() replaces entries_ before it
    // removes the old rows, and removing them can signal a selection change that ends up here. If
    // row 4 is still selected while entries_ already holds only 3 items, the answer is nullopt and
    // not a read past the end.
    if (row < 0 || row >= static_cast<int>(entries_.size())) return std::nullopt;
    return row;
}

void RecipesWindow::reload() {
    // The id is kept and not the row, because sorting may put the same recipe elsewhere: one at
    // row 2 can come back at row 0. It is copied out because entries_ is replaced just below.
    std::optional<std::string> remembered;
    if (auto row = selectedRow()) remembered = entries_[static_cast<std::size_t>(*row)].id();

    const std::vector<Entry> library = RecipeStore::entries(RecipeStore::availableMethods());
    const std::vector<std::string> ordered = menu().orderedRecipeIDs();
    entries_ = logic::sortedEntries(library, ordered);

    // Done before the old boxes leave the table, so that the action box keeps no closure for a
    // widget about to be deleted. membershipCell() fills the list again for the new rows.
    for (QWidget* control : membershipControls_) pelorin::ui::ActionBox::shared().unregister(control);
    membershipControls_.clear();

    // The cells leave the view before their rows (deleted later, so a box may still be finishing
    // its own click): a cell the view still knew after its row was gone made the next focus change,
    // such as an alert closing, clear the selected recipe.
    for (int row = 0; row < model_->rowCount(); ++row)
        for (int column = 0; column < 2; ++column) table_->setIndexWidget(model_->index(row, column), nullptr);
    model_->removeRows(0, model_->rowCount());
    model_->setRowCount(static_cast<int>(entries_.size()));
    for (int row = 0; row < static_cast<int>(entries_.size()); ++row) {
        const Entry& entry = entries_[static_cast<std::size_t>(row)];
        // No display text (the cell widget draws the row); the name for assistive technology.
        model_->setData(model_->index(row, 0), qs(entry.name), Qt::AccessibleTextRole);
        // The pointer is kept because the row height comes from the finished cell. 52 is the least
        // height: a size hint of 40 gives max(52, 48), so 52, while a hint of 70 gives 78.
        QWidget* cell = recipeCell(entry, row);
        table_->setIndexWidget(model_->index(row, 0), cell);
        table_->setIndexWidget(model_->index(row, 1), membershipCell(entry, row));
        // A refused recipe's row is as tall as its reason needs.
        table_->setRowHeight(row, std::max(52, cell->sizeHint().height() + 8));
    }

    // Just one of the two is visible, depending on whether the library has entries; refused
    // recipes count as entries and keep the table in view.
    table_->setVisible(!entries_.empty());
    emptyStack_->setVisible(entries_.empty());

    if (remembered) {
        // The first match wins, since two files can carry the same id. If the recipe is gone, no
        // row is selected and the buttons that need one turn grey.
        for (int row = 0; row < static_cast<int>(entries_.size()); ++row)
            if (entries_[static_cast<std::size_t>(row)].id() == *remembered) {
                table_->selectRow(row);
                break;
            }
    }
    updateHeader();
    // Called here as well as from selectionChanged: a reload that selects nothing may send no
    // signal, and the new cells still need their colours.
    updateMoveButtons();
    resetButton_->setEnabled(menu().hasAcknowledgements());
}

void RecipesWindow::updateHeader() {
    // An environment without this hook is treated as having Files installed; only a hook that
    // answers false switches the window to its reduced form.
    const bool files = !environment_.filesInstalled || environment_.filesInstalled();
    const std::size_t members = menu().orderedRecipeIDs().size();
    titleLabel_->setText(files ? QStringLiteral("Files menu") : QStringLiteral("Recipes"));
    headerCountLabel_->setText(qs(logic::headerCountText(members, menu().limit)));
    helperLabel_->setText(qs(files ? logic::helperText(members, menu().limit) : logic::helperTextWithoutFiles()));
    emptyHintLabel_->setText(files ? QStringLiteral("Create a recipe, then show it in Files.")
                                   : QStringLiteral("Create a recipe, then apply it to a photo or a folder."));
    for (QWidget* widget : filesOnly_) widget->setVisible(files);
    // The column is only hidden. Its cells and their closures are still built at each reload, so
    // showing it again needs no rebuild.
    table_->setColumnHidden(1, !files);
}

void RecipesWindow::updateMoveButtons() {
    std::optional<std::string> id;
    // A refused recipe passes no id, just like an empty selection, in line with moveSelected(),
    // which does nothing for a refused recipe.
    if (auto row = selectedRow(); row && entries_[static_cast<std::size_t>(*row)].isUsable())
        id = entries_[static_cast<std::size_t>(*row)].id();
    const auto enablement = logic::moveEnablement(id, menu().orderedRecipeIDs());
    moveUpButton_->setEnabled(enablement.up);
    moveDownButton_->setEnabled(enablement.down);
    // These need only a selected row, usable or not. Delete and Show in Files work on a refused
    // recipe; for the others selected() explains why it is unavailable.
    for (QPushButton* button : selectionButtons_) button->setEnabled(selectedRow().has_value());
    updateRowColours();
}

void RecipesWindow::updateRowColours() {
    // The cells are widgets over the table: on the selected row their text takes the selection's
    // text colour, as the table's own text would.
    const auto selected = selectedRow();
    for (int row = 0; row < model_->rowCount(); ++row) {
        const bool highlighted = selected && *selected == row;
        for (int column = 0; column < 2; ++column) {
            QWidget* cell = table_->indexWidget(model_->index(row, column));
            if (!cell) continue;
            for (QCheckBox* box : cell->findChildren<QCheckBox*>()) {
                // The box is drawn in the base colour, which is the table's own: in the dark
                // appearance an unticked box would vanish into the row.
                QPalette boxPalette = box->palette();
                boxPalette.setColor(QPalette::Base, palette().color(QPalette::Button));
                box->setPalette(boxPalette);
            }
            for (QWidget* part : cell->findChildren<QWidget*>()) {
                // recipeCell() marks the quieter labels with this property. The role cannot serve
                // as the mark, because highlighting overwrites it and a row losing the selection
                // would not know which labels to turn grey again.
                const bool secondary = part->property("secondary").toBool();
                part->setForegroundRole(highlighted ? QPalette::HighlightedText
                                        : secondary ? QPalette::PlaceholderText
                                                    : QPalette::WindowText);
            }
        }
    }
}

bool RecipesWindow::eventFilter(QObject* watched, QEvent* event) {
    // Space on a membership cell (where keyboard and screen-reader users are) acts as a click on
    // its box, after the key returns: the click reloads the rows.
    if (watched == table_ && event->type() == QEvent::KeyPress) {
        const auto key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex current = table_->currentIndex();
        if ((key == Qt::Key_Space || key == Qt::Key_Select) && current.isValid() && current.column() == 1) {
            // Found by the name membershipCell() gave it, such as membership3 for row 3. The weak
            // pointer matters because the click is queued, and a reload in between may delete the
            // box.
            QPointer<QCheckBox> box = findChild<QCheckBox*>(QStringLiteral("membership%1").arg(current.row()));
            QMetaObject::invokeMethod(
                this,
                [box] {
                    if (box && box->isEnabled()) box->click();
                },
                Qt::QueuedConnection);
            // The key is consumed even when the box is disabled. Otherwise the table would handle
            // Space itself and could flip the model's check state without the menu being changed.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* RecipesWindow::recipeCell(const Entry& entry, int row) {
    auto* cell = new QWidget();
    auto* outer = new QHBoxLayout(cell);
    outer->setContentsMargins(12, 0, 12, 0);
    auto* stack = new QVBoxLayout();
    stack->setSpacing(2);
    stack->addStretch(1);
    auto* name = kit::label(QString(), 13);
    name->setObjectName(QStringLiteral("name%1").arg(row));
    name->setFixedWidth(368 - 24);
    // QLabel cuts off long text without a mark, so the name is shortened here with an ellipsis.
    // The room is 368 less the two side margins of 12, which is 344. The tool tip and the
    // accessible name keep the full name.
    name->setText(name->fontMetrics().elidedText(qs(entry.name), Qt::ElideRight, 368 - 24));
    name->setToolTip(qs(entry.name));
    name->setAccessibleName(qs(entry.name));
    // The draft is read only when the entry is usable; a refused one gets a fixed text in place of
    // the output count.
    auto* detail = kit::secondary(entry.isUsable() ? qs(logic::outputCountText(entry.draft->outputs.size()))
                                                   : QStringLiteral("Unavailable on this computer"),
                                  12);
    detail->setObjectName(QStringLiteral("detail%1").arg(row));
    detail->setProperty("secondary", true);
    stack->addWidget(name);
    stack->addWidget(detail);
    if (!entry.isUsable()) {
        // Why the file was refused, in the list itself: the user mends the file or deletes it.
        const QString why = qs(logic::unavailableReason(entry.refusal));
        // The note wraps at 344, so a longer reason adds lines to the cell's size hint, from which
        // reload() takes the row height.
        auto* reason = kit::note(why, 368 - 24);
        reason->setObjectName(QStringLiteral("reason%1").arg(row));
        reason->setProperty("secondary", true);
        reason->setToolTip(why);
        detail->setToolTip(why);
        stack->addWidget(reason);
    }
    stack->addStretch(1);
    outer->addLayout(stack);
    outer->addStretch(1);
    return cell;
}

QWidget* RecipesWindow::membershipCell(const Entry& entry, int row) {
    const std::vector<std::string> ordered = menu().orderedRecipeIDs();
    // isUsable() is asked first, so a refused file is shown unticked even when its id is in the
    // menu.
    const bool member = entry.isUsable() && std::find(ordered.begin(), ordered.end(), entry.id()) != ordered.end();
    auto* box = new QCheckBox(QStringLiteral("Show in Files menu"));
    box->setObjectName(QStringLiteral("membership%1").arg(row));
    box->setAccessibleName(QStringLiteral("Show ") + qs(entry.name) + QStringLiteral(" in Files menu"));
    box->setChecked(member);
    box->setEnabled(logic::isMembershipControlEnabled(entry.isUsable(), member, ordered.size(), menu().limit));
    // The same control as the table's cell, for the keyboard and assistive technology.
    auto* item = new QStandardItem();
    item->setData(box->accessibleName(), Qt::AccessibleTextRole);
    item->setCheckable(true);
    item->setCheckState(member ? Qt::Checked : Qt::Unchecked);
    item->setEnabled(box->isEnabled());
    item->setEditable(false);
    // The model takes ownership of the item, and it goes away with its row in reload(). Its state
    // is a copy taken now; a later change to the menu shows up through the next reload and not by
    // updating this item.
    model_->setItem(row, 1, item);
    membershipControls_.push_back(box);
    pelorin::ui::ActionBox& actions = pelorin::ui::ActionBox::shared();
    actions.connect(box, &QCheckBox::clicked);
    QPointer<RecipesWindow> weak(this);
    QPointer<QCheckBox> weakBox(box);
    // The entry is captured by value because reload() replaces entries_, and a reference would
    // dangle. The weak pointers cover a window or a box destroyed before the action runs.
    actions.registerAction(box, [weak, weakBox, entry] {
        if (!weak || !weakBox || !entry.isUsable()) return;
        // A click reaches here after the box has toggled, so isChecked() is the state the user
        // wants, not the one before.
        if (!weakBox->isChecked()) {
            weak->menu().remove(entry.id());
        } else if (!weak->menu().add(entry.id())) {
            // The menu did not take the recipe, so the tick is withdrawn. setChecked() does not
            // emit clicked, so this does not start the action again.
            weakBox->setChecked(false);
            pelorin::ui::beep();
        }
        weak->reload();
    });

    auto* cell = new QWidget();
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(12, 0, 0, 0);
    layout->addWidget(box, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return cell;
}

// An empty result covers two cases: no row is selected, which is silent, or the recipe is refused,
// in which case the user has already been shown a warning. Callers simply return in both and need
// no message of their own.
std::optional<RecipeDraft> RecipesWindow::selected() {
    auto row = selectedRow();
    if (!row) return std::nullopt;
    const Entry& entry = entries_[static_cast<std::size_t>(*row)];
    if (entry.isUsable()) return entry.draft;
    showUnavailable(entry);
    return std::nullopt;
}

void RecipesWindow::showUnavailable(const Entry& entry) {
    kit::warning(this, qs(logic::unavailableTitle(entry.name)), qs(logic::unavailableText(entry.refusal)));
}

void RecipesWindow::showRecipeError(const std::exception& error) {
    kit::warning(this, QStringLiteral("That recipe can’t be used"), QString::fromUtf8(error.what()));
}

void RecipesWindow::show(const std::optional<std::string>& selecting, bool openEditSheet,
                         RecipeDetailSheet::Reveal reveal) {
    QWidget::show();
    raise();
    activateWindow();
    // Reloaded before the search below, so a recipe added to the library since the last reload can
    // be found, and so the row worked out there matches the table.
    reload();
    // Records whether the requested id was found. Without a requested id, the selection that
    // reload() kept is used for the edit sheet. A refused recipe can be selected here, but
    // selected() then shows a warning and no sheet opens.
    bool listed = false;
    // A recipe the library now refuses is still found by the id a Files run names it with.
    if (const Entry* entry = selecting ? RecipeStore::named(entries_, *selecting) : nullptr) {
        // The subtraction relies on named() returning a pointer into entries_ itself: a pointer to
        // entries_[3] gives row 3.
        const int row = static_cast<int>(entry - entries_.data());
        table_->clearSelection();
        table_->selectRow(row);
        table_->scrollTo(model_->index(row, 0));
        updateMoveButtons();
        listed = true;
    }
    // An id that is not listed opens no sheet on whatever row happens to be selected.
    if (openEditSheet && (listed || !selecting))
        if (auto draft = selected())
            presentDetail(*draft, entries_[static_cast<std::size_t>(*selectedRow())].path, reveal);
}

// Negative moves the recipe up, positive down. A recipe outside the menu has no place in its
// order, so nothing happens for it. The reload finds the recipe again by id, so pressing the
// button repeatedly keeps moving the same one.
void RecipesWindow::moveSelected(long long offset) {
    auto row = selectedRow();
    if (!row) return;
    const Entry& entry = entries_[static_cast<std::size_t>(*row)];
    const auto ordered = menu().orderedRecipeIDs();
    if (!entry.isUsable() || std::find(ordered.begin(), ordered.end(), entry.id()) == ordered.end()) return;
    menu().move(entry.id(), offset);
    reload();
}

void RecipesWindow::moveRecipeUp() { moveSelected(-1); }
void RecipesWindow::moveRecipeDown() { moveSelected(1); }

void RecipesWindow::resetFirstRunPrompts() {
    menu().resetAcknowledgements();
    resetFeedbackLabel_->setText(QStringLiteral("First-run prompts will appear again."));
    resetFeedbackLabel_->show();
    // A full reload is not needed, as the rows do not depend on the acknowledgements. Only the
    // button is brought up to date, and it turns grey when nothing is left to reset.
    resetButton_->setEnabled(menu().hasAcknowledgements());
}

// The file tells the two uses apart: with a path, the draft is an existing recipe that is saved
// back there; without one, it is new and RecipeStore chooses where it goes. The closure copies the
// path, since the argument may refer into entries_, which a reload replaces while the sheet is
// open.
void RecipesWindow::presentDetail(const RecipeDraft& draft, const std::optional<fs::path>& file,
                                  RecipeDetailSheet::Reveal reveal) {
    QPointer<RecipesWindow> weak(this);
    // A new recipe's folder-run choices are held back and stored with the recipe: one never saved
    // leaves nothing in the defaults. An existing recipe's are stored as they change.
    FolderControlsBuilder controls = environment_.folderControls;
    std::function<void(const std::string&)> keep;
    // build and keep must come from the same held object, so that the choices made in the sheet
    // are the ones stored on saving. Without this hook a new recipe gets the ordinary controls and
    // keep stays empty.
    if (!file && environment_.heldFolderControls) {
        HeldFolderControls held = environment_.heldFolderControls();
        controls = std::move(held.build);
        keep = std::move(held.keep);
    }
    RecipeDetailSheet::present(
        this, draft, std::move(controls),
        [weak, file, keep](const std::optional<RecipeDraft>& edited) {
            // An empty result means there is nothing to save, so neither the library nor the list
            // is touched.
            if (!edited || !weak) return;
            try {
                // An edited recipe goes back to the file it was read from.
                if (file) RecipeStore::save(*edited, *file);
                else RecipeStore::save(*edited);
                // Placed after the save, which leaves this block by an exception when it fails:
                // choices are not stored for a recipe that was not written.
                if (keep) keep(edited->id);
            } catch (const std::exception& error) {
                weak->showRecipeError(error);
            }
            // Runs after a failed save too, so the list shows what the library really holds.
            weak->reload();
        },
        reveal);
}

// Nothing is written yet. The draft lives only in the sheet until it is accepted, so cancelling
// leaves no file behind.
void RecipesWindow::newRecipe() { presentDetail(logic::newRecipe(environment_.newID()), std::nullopt); }

void RecipesWindow::editSelected() {
    auto draft = selected();
    if (!draft) return;
    // The row can be dereferenced without a test, because selected() has just returned a draft and
    // that requires a selected row.
    presentDetail(*draft, entries_[static_cast<std::size_t>(*selectedRow())].path);
}

void RecipesWindow::deleteSelected() {
    auto row = selectedRow();
    if (!row) return;
    // A copy, because the question stays open while the window may reload. The entry named in the
    // question is then the one deleted, even if its row has moved.
    const Entry entry = entries_[static_cast<std::size_t>(*row)];
    auto* box = new QMessageBox(this);
    box->setObjectName("deleteAlert");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Delete “") + qs(entry.name) + QStringLiteral("”?"));
    box->setInformativeText(
        QStringLiteral("This only removes the saved recipe. It never touches anything already exported."));
    QPushButton* remove = box->addButton(QStringLiteral("Delete"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    // Enter deletes and Escape cancels. The cancel button is named explicitly so that closing the
    // box in other ways also counts as cancelling.
    box->setDefaultButton(remove);
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    QPointer<RecipesWindow> weak(this);
    connect(box, &QMessageBox::buttonClicked, this, [weak, entry, remove](QAbstractButton* clicked) {
        // The signal comes for either button, so the one clicked is compared with Delete before
        // anything is removed.
        if (!weak || clicked != remove) return;
        if (entry.isUsable()) {
            // The row's own file: another file carrying the same id is not this recipe.
            RecipeStore::removeFile(entry.path);
            // Gone from the library, it leaves the Files menu now: the menu's own republish comes
            // after this reload, and the count would name it until the window reloaded again.
            const auto left = RecipeStore::entries(RecipeStore::availableMethods());
            // Looks for another usable file with the same id. If two files share an id and one is
            // deleted, the other still stands for that id, so the menu keeps it; only when none is
            // left is the id removed.
            const bool listed = std::any_of(left.begin(), left.end(),
                                            [&](const Entry& e) { return e.isUsable() && e.id() == entry.id(); });
            if (!listed && weak->menu().remove) weak->menu().remove(entry.id());
        } else {
            // This entry alone: never a link's target, never a folder; a failure stays silent.
            ::unlink(entry.path.c_str());
        }
        weak->reload();
    });
    box->open();
}

void RecipesWindow::showSelectedInFiles() {
    // Any recipe's file, a refused one's too: the user may mend it by hand.
    auto row = selectedRow();
    // Without a reveal hook the button has no effect. The path comes straight from the entry and
    // not through selected(), which would answer a refused recipe with a warning.
    if (!row || !environment_.reveal) return;
    environment_.reveal(entries_[static_cast<std::size_t>(*row)].path);
}

void RecipesWindow::importRecipe() {
    QFileDialog* dialog = kit::fileDialog(this,
                                          {.kind = pelorin::ui::Chooser::Kind::openFile,
                                           .title = QStringLiteral("Import Recipe"),
                                           .explanation = QStringLiteral("Choose a shared Pelorin recipe to import.")});
    dialog->setObjectName("importDialog");
    dialog->setNameFilter(kit::recipeFilter());
    QPointer<RecipesWindow> weak(this);
    connect(dialog, &QFileDialog::fileSelected, this, [weak](const QString& file) {
        if (!weak || file.isEmpty()) return;
        try {
            // Throws when the file cannot be imported, and the message is shown to the user. The
            // list is reloaded either way, and the earlier selection is kept, so a newly imported
            // recipe is not selected by itself.
            RecipeStore::importFile(pelorin::ui::pathFromString(file), RecipeStore::availableMethods());
        } catch (const std::exception& error) {
            weak->showRecipeError(error);
        }
        weak->reload();
    });
    dialog->open();
}

void RecipesWindow::exportSelected() {
    auto draft = selected();
    if (!draft) return;
    QFileDialog* dialog = kit::fileDialog(this, {.kind = pelorin::ui::Chooser::Kind::save,
                                                 .title = QStringLiteral("Export Recipe"),
                                                 .explanation = QStringLiteral("Save “") + qs(draft->name) +
                                                                QStringLiteral("” to share it."),
                                                 .name = qs(logic::proposedFileName(draft->name))});
    dialog->setObjectName("exportDialog");
    dialog->setNameFilter(kit::recipeFilter());
    // Added when the typed name has no ending: “Soft light” comes back as “Soft
    // light.pelorinrecipe”.
    dialog->setDefaultSuffix(QStringLiteral("pelorinrecipe"));
    QPointer<RecipesWindow> weak(this);
    // The draft is copied when the dialog opens, so a change to the selection meanwhile does not
    // alter what is exported. No reload follows, as the library itself does not change.
    connect(dialog, &QFileDialog::fileSelected, this, [weak, recipe = *draft](const QString& file) {
        if (!weak || file.isEmpty()) return;
        try {
            RecipeStore::exportFile(recipe, pelorin::ui::pathFromString(file));
        } catch (const std::exception& error) {
            weak->showRecipeError(error);
        }
    });
    dialog->open();
}

// The last step shared by both ways of applying. The plan is copied into the callback, so what is
// submitted is the plan that was previewed and not one worked out again after files may have
// changed.
void RecipesWindow::previewAndSubmit(const RecipeDraft& recipe, const RecipeBatchPlan& plan) {
    QPointer<RecipesWindow> weak(this);
    RecipeApplyPreviewSheet::present(this, recipe.name, plan, [weak, plan](bool confirmed) {
        if (weak && confirmed) weak->submit(plan);
    });
}

// Makes one input per output of the recipe, each with the open photo as its only file. An unusable
// recipe or a missing photo ends it with a warning before anything is planned.
void RecipesWindow::applyToPhoto() {
    auto recipe = selected();
    if (!recipe) return;
    const auto photo = environment_.activePhoto ? environment_.activePhoto() : std::nullopt;
    if (!photo) {
        kit::warning(this, QStringLiteral("Open a photo first"),
                     QStringLiteral("Apply a recipe to the photo currently open in the main window."));
        return;
    }
    // From memory: the photo's file is not read again.
    engine::SourceProbe probe;
    probe.readable = true;
    probe.supportedFormat = true;
    probe.width = static_cast<int>(photo->width);
    probe.height = static_cast<int>(photo->height);
    probe.bitDepth = photo->bitsPerComponent;
    probe.orientation = 1;
    probe.notAnImage = false;
    std::vector<RecipeBatchPlanner::Input> inputs;
    for (std::size_t i = 0; i < recipe->outputs.size(); ++i) {
        const RecipeOutputDraft& output = recipe->outputs[i];
        // An output without a destination of its own goes beside the photo: for /photos/a.jpg that
        // is /photos. A folder run does not use this fallback and asks for a separate folder
        // instead.
        inputs.push_back(
            {.outputIndex = static_cast<std::int64_t>(i),
             .output = output,
             .destination = output.destinationPath ? fs::path(*output.destinationPath) : photo->path.parent_path(),
             .files = {photo->path}});
    }
    if (!destinationsTakeFiles(inputs)) return;
    // The planner asks for facts about a path through this function. The same prepared answer for
    // any path is right here only because each input lists this one photo.
    const RecipeBatchPlan plan = RecipeBatchPlanner::plan(
        inputs, [probe](const fs::path&) { return probe; }, RecipeBatchPlanner::itemExists);
    previewAndSubmit(*recipe, plan);
}

// Stops at the first folder that is refused, so the user sees one warning and not one per output.
// When it returns false the user has already been told, and the caller only has to return.
bool RecipesWindow::destinationsTakeFiles(const std::vector<RecipeBatchPlanner::Input>& inputs) {
    // Said before the preview, so a folder that takes nothing is not found after the rendering.
    for (const auto& input : inputs) {
        if (auto refusal = batch::FolderBatchWalker::destinationWriteRefusal(input.destination)) {
            kit::warning(this, QStringLiteral("This recipe’s destination folder cannot be used here"), qs(*refusal));
            return false;
        }
    }
    return true;
}

// Works in steps that each wait for the user: the folder dialog, then the question about
// subfolders, then previewFolderApply(). Giving up at any of them ends the run with nothing
// planned.
void RecipesWindow::applyToFolder() {
    auto recipe = selected();
    if (!recipe) return;
    QFileDialog* dialog = kit::fileDialog(this, {.kind = pelorin::ui::Chooser::Kind::folder,
                                                 .title = QStringLiteral("Apply to Folder"),
                                                 .explanation = QStringLiteral("Choose a folder to apply “") +
                                                                qs(recipe->name) + QStringLiteral("” to."),
                                                 .acceptLabel = QStringLiteral("Choose")});
    dialog->setObjectName("folderDialog");
    QPointer<RecipesWindow> weak(this);
    connect(dialog, &QFileDialog::filesSelected, this, [weak, recipe = *recipe](const QStringList& files) {
        if (!weak || files.isEmpty() || !weak->environment_.presentRecursionChoice) return;
        const fs::path folder = pelorin::ui::pathFromString(files.front());
        // An empty answer means the question was dismissed, while false is a real answer: only
        // this folder. So the optional is tested for a value and not for true.
        weak->environment_.presentRecursionChoice(weak, [weak, recipe, folder](std::optional<bool> recurse) {
            if (weak && recurse) weak->previewFolderApply(recipe, folder, *recurse, std::nullopt);
        });
    });
    dialog->open();
}

// May run twice for one request. If an output has no destination, the first pass asks for a folder
// and returns; the answer calls this method again with chosenDestination set, which skips the
// question, so it is asked only once. All checks and the reading of the folder happen in the pass
// that gets beyond it.
void RecipesWindow::previewFolderApply(const RecipeDraft& recipe, const fs::path& folder, bool recurse,
                                       const std::optional<fs::path>& chosenDestination) {
    const bool needsDestination = std::any_of(recipe.outputs.begin(), recipe.outputs.end(),
                                              [](const auto& o) { return !o.destinationPath; });
    if (needsDestination && !chosenDestination) {
        if (!environment_.presentDestinationChoice) return;
        const std::string message = "“" + recipe.name +
                                    "” saves alongside each source, which a folder batch cannot do — the next run "
                                    "would read its own output. Choose (or create) a separate destination folder "
                                    "for this run. It cannot be this folder, or a folder above it.";
        QPointer<RecipesWindow> weak(this);
        environment_.presentDestinationChoice(folder, this, message,
                                              [weak, recipe, folder, recurse](const std::optional<fs::path>& chosen) {
                                                  if (weak && chosen)
                                                      weak->previewFolderApply(recipe, folder, recurse, chosen);
                                              });
        return;
    }
    // destinations[i] belongs to recipe.outputs[i], and the inputs below rely on that. With
    // outputs set to /out/web and to nothing, and /out/run chosen, the list is /out/web, /out/run.
    // The chosen folder is dereferenced only for an output without a path, and in that case the
    // block above has made sure it is set.
    std::vector<fs::path> destinations;
    for (const auto& output : recipe.outputs)
        destinations.push_back(output.destinationPath ? fs::path(*output.destinationPath) : *chosenDestination);
    // Checked before the walk, so a destination that cannot be used costs no reading of a possibly
    // large folder.
    for (const auto& destination : destinations) {
        if (auto refusal = batch::FolderBatchWalker::destinationRejection(folder, destination)) {
            kit::warning(this, QStringLiteral("This recipe’s destination folder cannot be used here"), qs(*refusal));
            return;
        }
    }
    const auto walk = batch::FolderBatchWalker::walkDetailed(folder, recurse, destinations);
    // Tested before the empty list, because a folder that could not be read would otherwise be
    // reported as one without files.
    if (walk.failure) {
        kit::warning(this,
                     QStringLiteral("Cannot read “") + pelorin::ui::pathString(folder.filename()) + QStringLiteral("”"),
                     qs(*walk.failure));
        return;
    }
    if (walk.files.empty()) {
        kit::warning(this,
                     recurse ? QStringLiteral("No files found in this folder or its subfolders")
                             : QStringLiteral("No files found directly inside this folder"),
                     QStringLiteral("Nothing to preflight for “") + qs(recipe.name) + QStringLiteral("”."));
        return;
    }
    std::vector<RecipeBatchPlanner::Input> inputs;
    // Every output gets the full list of files: 2 outputs and 30 files make two inputs and 60
    // source and output pairs to plan.
    for (std::size_t i = 0; i < recipe.outputs.size(); ++i)
        inputs.push_back({.outputIndex = static_cast<std::int64_t>(i),
                          .output = recipe.outputs[i],
                          .destination = destinations[i],
                          .files = walk.files});
    if (!destinationsTakeFiles(inputs)) return;
    // Unlike applyToPhoto(), each path is probed from disk here, as these files are not open in
    // the window.
    const RecipeBatchPlan plan = RecipeBatchPlanner::plan(
        inputs, [](const fs::path& path) { return engine::SourceProbe::probe(path); }, RecipeBatchPlanner::itemExists);
    previewAndSubmit(recipe, plan);
}

// Queues one job for each unit of the plan, under a run id made afresh at each call, so applying
// the same recipe twice gives two separate runs. Each job carries its part of the run next to its
// own files and options.
void RecipesWindow::submit(const RecipeBatchPlan& plan) {
    // The jobs are parts of one run: Stop on any of them stops them all.
    for (const auto& [unit, part] : plan.batches(platform::makeUuid())) {
        // Not made here: the job makes its folder when it is queued, and it is taken away again
        // when the run ends with nothing written in it.
        exporting::Submission job;
        job.options = unit->output.exportOptions();
        job.unattended = false;
        job.quitWhenDone = false;
        job.folderBatch = exporting::FolderBatchNaming{unit->destination, unit->output.namingTemplate, "",
                                                       std::nullopt};
        job.part = part;
        // job.paths, outputs and sizes run in parallel: position k in each describes the same
        // planned row. They are filled in one loop for that reason, and leaving a row out of one
        // list would pair the later files with the wrong names and sizes.
        std::vector<fs::path> outputs;
        std::vector<std::pair<long long, long long>> sizes;
        for (const auto& row : unit->rows) {
            job.paths.push_back(row.source);
            outputs.emplace_back(row.outputPath);
            sizes.emplace_back(row.width, row.height);
        }
        job.assignedOutputs = std::move(outputs);
        job.plannedSizes = std::move(sizes);
        // Needs no test for an empty hook, because the constructor put in the shared export
        // controller where none was given.
        environment_.submit(std::move(job));
    }
}

} // namespace pelorin::recipes::ui
