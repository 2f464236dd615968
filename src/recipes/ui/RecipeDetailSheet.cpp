/*
 * Lets the user edit a recipe's name, outputs and folder settings on a working copy. One shared
 * Presentation holds that copy and the controls on show; the closures of the buttons reach it
 * through weak pointers, and the sheet's finished handler owns it. A change to the outputs runs
 * through rebuildRows(), which also rebuilds the folder section. Save validates a new draft and
 * accepts the sheet; the finished handler then passes that draft, or none after a cancel, to
 * `done`.
 */
#include "recipes/ui/RecipeDetailSheet.h"

#include "recipes/RecipeStore.h"
#include "recipes/RecipesWindowLogic.h"
#include "recipes/ui/RecipeOutputEditorSheet.h"
#include "recipes/ui/RecipeSheetKit.h"

#include "ui/ActionBox.h"
#include "ui/ButtonRow.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <memory>

namespace pelorin::recipes::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

std::string trimmedName(const QString& text) {
    // Spaces and tabs only: a line break in a name is kept (and refused by validation).
    const std::string name = text.toStdString();
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return name.substr(first, name.find_last_not_of(" \t") - first + 1);
}

// One presentation: the given draft, the working outputs and the controls now shown.
struct Presentation {
    // Starts as the caller's draft and supplies the id and creation time. A successful Save
    // replaces it with the edited draft, which the finished handler hands back.
    RecipeDraft given;
    // The copy that the rows show and edit. Cancel simply drops it.
    std::vector<RecipeOutputDraft> outputs;
    FolderControlsBuilder folderControls;
    kit::Wired fixed;
    // Kept apart from `fixed` because these registrations are replaced with each rebuild of the
    // rows, while those last until the sheet closes.
    kit::Wired rowControls;
    // The controls the folder builder reported, remembered so that they can be unregistered before
    // their widgets are deleted.
    std::vector<QWidget*> folderWired;
    FolderControls folderShown; // the controls now in the folder section
    QPointer<QDialog> sheet;
    QWidget* list = nullptr;
    QWidget* folderSection = nullptr;

    void unregisterFolder() {
        for (QWidget* control : folderWired) pelorin::ui::ActionBox::shared().unregister(control);
        folderWired.clear();
    }
    void rebuildRows(const std::shared_ptr<Presentation>& self);
    void rebuildFolderControls();
    void edit(const std::shared_ptr<Presentation>& self, std::size_t index, const RecipeOutputDraft& output);
};

void Presentation::rebuildRows(const std::shared_ptr<Presentation>& self) {
    auto* layout = static_cast<QVBoxLayout*>(list->layout());
    // takeAt() hands over the layout item but not its widget, so each is disposed of separately.
    // The widget goes through deleteLater() because a rebuild can start from the Remove button of
    // the very row being cleared, whose click is still being handled. Hiding it takes it off the
    // screen until then. The stretch at the end is an item without a widget.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
        delete item;
    }
    // The old buttons are still alive at this point, since deleteLater() waits for the event loop,
    // so their pointers are valid for unregistering.
    rowControls.unregisterAll();
    // The closures are stored in rowControls, a member of this object. A shared pointer in them
    // would form a cycle and keep the presentation alive for good.
    std::weak_ptr<Presentation> weak = self;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        auto* summary = kit::label(qs(outputs[i].summary()), 12);
        summary->setObjectName(QStringLiteral("summary%1").arg(i));
        summary->setWordWrap(true);
        summary->setFixedWidth(250);
        auto* editButton = kit::button(QStringLiteral("Edit…"), "");
        editButton->setObjectName(QStringLiteral("edit%1").arg(i));
        auto* removeButton = kit::button(QStringLiteral("Remove"), "");
        removeButton->setObjectName(QStringLiteral("remove%1").arg(i));
        auto* row = kit::hrow(8, {summary, editButton, removeButton});
        row->setFixedWidth(420);
        layout->addWidget(row);
        // The index fits because a change to `outputs` is followed by a rebuild that numbers the
        // rows afresh: removing row 0 of three turns rows 1 and 2 into 0 and 1.
        rowControls.wire(editButton, [weak, i, output = outputs[i]] {
            if (auto p = weak.lock()) p->edit(p, i, output);
        });
        rowControls.wire(removeButton, [weak, i] {
            auto p = weak.lock();
            if (!p || i >= p->outputs.size()) return;
            p->outputs.erase(p->outputs.begin() + static_cast<std::ptrdiff_t>(i));
            p->rebuildRows(p);
        });
    }
    layout->addStretch();
    // An added, changed or removed output can alter whether all of them share one folder, so the
    // folder section must follow the rows.
    rebuildFolderControls();
}

void Presentation::rebuildFolderControls() {
    auto* layout = folderSection->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* view = item->widget()) {
            view->hide();
            view->deleteLater();
        }
        delete item;
    }
    unregisterFolder();
    // Without a builder the section stays empty.
    if (!folderControls) return;
    FolderControls built = folderControls(given.id, RecipeSheetRules::ownDestination(outputs));
    // The list of controls moves to folderWired, so folderShown's own list is not to be relied on.
    // Its single pointers remain valid for present() to scroll to.
    folderWired = std::move(built.controls);
    folderShown = built;
    if (built.view) {
        built.view->setFixedWidth(440);
        layout->addWidget(built.view);
    }
}

void Presentation::edit(const std::shared_ptr<Presentation>& self, std::size_t index, const RecipeOutputDraft& output) {
    if (!sheet) return;
    std::weak_ptr<Presentation> weak = self;
    RecipeOutputEditorSheet::present(sheet, output, [weak, index](const RecipeOutputDraft& edited) {
        auto p = weak.lock();
        if (!p || !p->sheet) return;
        // An index equal to the size means a new output: with two outputs, 2 appends and 1
        // replaces the second. A larger index is ignored. The presentation and the sheet are
        // checked first, as either may have gone while the editor was open.
        if (index == p->outputs.size()) p->outputs.push_back(edited); // Add Output…
        else if (index < p->outputs.size()) p->outputs[index] = edited;
        else return;
        p->rebuildRows(p);
    });
}

} // namespace

std::optional<std::string> RecipeDetailSheet::ownDestination(const std::vector<RecipeOutputDraft>& outputs) {
    return RecipeSheetRules::ownDestination(outputs);
}

QDialog* RecipeDetailSheet::present(QWidget* parent, const RecipeDraft& draft, FolderControlsBuilder folderControls,
                                    Done done, Reveal reveal) {
    auto p = std::make_shared<Presentation>();
    p->given = draft;
    p->outputs = draft.outputs;
    p->folderControls = std::move(folderControls);

    QDialog* sheet = pelorin::ui::sheetWindow(480, parent);
    sheet->setObjectName("detailSheet");
    sheet->setWindowTitle(QStringLiteral("Edit Recipe"));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    p->sheet = sheet;

    auto* name = new QLineEdit(qs(draft.name));
    name->setObjectName("name");
    name->setFont(pelorin::ui::systemFont(15, QFont::DemiBold));
    name->setFixedWidth(420);

    p->list = new QWidget();
    p->list->setObjectName("outputs");
    auto* listLayout = new QVBoxLayout(p->list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(6);
    p->list->setFixedWidth(420);
    auto* scroll = new QScrollArea();
    scroll->setObjectName("outputsScroll");
    scroll->setWidget(p->list);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::StyledPanel);
    scroll->setFixedSize(440, 220);

    p->folderSection = new QWidget();
    p->folderSection->setObjectName("folderSection");
    auto* folderLayout = new QVBoxLayout(p->folderSection);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    folderLayout->setSpacing(0);

    // Both containers and their layouts must exist before this call, because it empties and
    // refills them.
    p->rebuildRows(p);

    auto* add = kit::button(QStringLiteral("Add Output…"), "addOutput");
    auto* cancel = kit::button(QStringLiteral("Cancel"), "cancel");
    auto* save = kit::button(QStringLiteral("Save Recipe"), "save");
    auto* error = kit::errorLine("error", 440);
    QWidget* buttons = pelorin::ui::buttonRow({cancel, save}, {.width = 440});

    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    // A braced list in a range-for needs one element type, so the label, field, scroll area and
    // button are cast to QWidget*.
    for (QWidget* item :
         {static_cast<QWidget*>(kit::label(QStringLiteral("Name"), 11, QFont::DemiBold)), static_cast<QWidget*>(name),
          static_cast<QWidget*>(kit::label(QStringLiteral("Outputs"), 11, QFont::DemiBold)),
          static_cast<QWidget*>(scroll), static_cast<QWidget*>(add), p->folderSection})
        layout->addWidget(item, 0, Qt::AlignLeft);
    // The error line and the buttons stay in view; the rest scrolls.
    QWidget* footer = kit::vstack(12, {error, buttons});

    std::weak_ptr<Presentation> weak = p;
    // The name field's closure is empty: Save reads the field; it is listed so closing unregisters it.
    p->fixed.add(name);
    p->fixed.wire(add, [weak] {
        // Passing the current size as the index marks this as an addition. Nothing joins `outputs`
        // until the editor hands back a result, so abandoning it leaves the list as it was.
        if (auto s = weak.lock()) s->edit(s, s->outputs.size(), RecipeOutputDraft{});
    });
    p->fixed.wire(cancel, [weak] {
        if (auto s = weak.lock(); s && s->sheet) s->sheet->reject();
    });
    p->fixed.wire(save, [weak, name, error] {
        auto s = weak.lock();
        if (!s || !s->sheet) return;
        // Clears the message of an earlier attempt. The checks then run from the simplest to the
        // full validation, and the first failure shows its message and leaves the sheet open with
        // the edits intact.
        error->hide();
        const std::string trimmed = trimmedName(name->text());
        if (trimmed.empty()) return kit::showError(error, QStringLiteral("Name this recipe before saving."));
        if (s->outputs.empty()) return kit::showError(error, QStringLiteral("A recipe needs at least one output."));
        RecipeDraft result{.id = s->given.id, .name = trimmed, .outputs = s->outputs, .created = s->given.created};
        try {
            // The document exists only for this check and is dropped; the caller receives the
            // draft.
            result.toDocument(std::nullopt).validate(RecipeStore::availableMethods());
        } catch (const std::exception& e) {
            return kit::showError(error, QString::fromUtf8(e.what()));
        }
        // The order matters: accept() emits finished before it returns, and that handler reads
        // `given`.
        s->given = result; // handed back by the closing step
        s->sheet->accept();
    });

    // This closure holds the one lasting shared pointer to the presentation, so the state lives as
    // long as the sheet's connection. Controls are unregistered before `done` runs, and `done` is
    // emptied first so that it is called once at most.
    QObject::connect(sheet, &QDialog::finished, sheet, [p, done = std::move(done)](int result) mutable {
        p->fixed.unregisterAll();
        p->rowControls.unregisterAll();
        p->unregisterFolder();
        auto call = std::move(done);
        done = nullptr;
        if (!call) return;
        if (result == QDialog::Accepted) call(p->given);
        else call(std::nullopt);
    });

    pelorin::ui::pinScrolling(stack, sheet, parent, 560, 480, footer);
    sheet->open();
    // The folder section lies under the outputs, below the fold of a sheet on a window of the
    // Recipes window's height: the control a Files run's error names is scrolled into view.
    const FolderControls& folder = p->folderShown;
    // folderShown was filled when rebuildRows() ran above. Subfolders has no surrounding group to
    // show, so the control itself is passed for both arguments; for another value of `reveal`
    // nothing scrolls.
    if (reveal == Reveal::folderDestination)
        pelorin::ui::revealInSheet(folder.destinationGroup, folder.chooseDestination);
    else if (reveal == Reveal::includeSubfolders)
        pelorin::ui::revealInSheet(folder.includeSubfolders, folder.includeSubfolders);
    return sheet;
}

} // namespace pelorin::recipes::ui
