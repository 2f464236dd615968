/*
 * Builds the widgets that edit a command's folder-run settings and routes their changes to one of
 * two places: the Held record if the caller passes one, otherwise the shared store at once.
 * Starting values are read in the same order, a held choice first and the store second. Held
 * choices reach the store only through keep(), which needs the identity they are to be saved
 * under. The handlers registered with ActionBox share ownership of the record, so it outlives
 * build().
 */
#include "filesmenu/ui/FilesSetupControls.h"

#include "filesmenu/FilesMenuStore.h"
#include "ui/ActionBox.h"
#include "ui/DialogLifetime.h"
#include "ui/FileDialogs.h"
#include "ui/PathText.h"
#include "ui/TextLabel.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace pelorin::filesmenu::ui {

namespace ui = pelorin::ui;

namespace {

QLabel* secondaryNote(const QString& text, const char* name) {
    QLabel* label = ui::textLabel(text, {.points = 11, .secondary = true, .width = 380});
    label->setObjectName(name);
    return label;
}

// A held destination wins even when it holds no folder: with /exports in the store and a record on
// which "Clear" was used, the outer optional is set and the inner one empty, so this gives "Not
// set". The store is asked only while the record has no choice at all.
QString shownDestination(const FilesMenuIdentity& identity, const FilesSetupControls::Held* held) {
    const auto stored = held && held->destination ? *held->destination
                                                  : FilesMenuStore::shared().folderDestination(identity);
    return stored ? ui::pathString(*stored) : QStringLiteral("Not set");
}

} // namespace

// An unset field means the control was never used, so the store's value stays. A set field is
// written only if it differs: a held true over a stored true causes no write, while a held "no
// folder" over a stored folder clears it.
void FilesSetupControls::Held::keep(const FilesMenuIdentity& identity) const {
    FilesMenuStore& store = FilesMenuStore::shared();
    if (includeSubfolders && *includeSubfolders != store.includeSubfolders(identity))
        store.setIncludeSubfolders(*includeSubfolders, identity);
    if (destination && *destination != store.folderDestination(identity))
        store.setFolderDestination(*destination, identity);
}

FilesSetupControls::Built FilesSetupControls::build(const FilesMenuIdentity& identity,
                                                    const std::optional<std::string>& ownDestination,
                                                    std::shared_ptr<Held> held) {
    auto* view = new QWidget();
    view->setObjectName("filesSetupControls");
    auto* stack = new QVBoxLayout(view);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    auto* include = new QCheckBox(QStringLiteral("Include subfolders"));
    include->setObjectName("includeSubfolders");
    // Set before the toggled signal is connected below, so showing the starting value doesn't
    // count as a change and writes nothing.
    include->setChecked(held && held->includeSubfolders ? *held->includeSubfolders
                                                        : FilesMenuStore::shared().includeSubfolders(identity));

    QLabel* heading = ui::textLabel(QStringLiteral("Folder runs save to"), {.points = 11, .weight = QFont::DemiBold});
    // A recipe's own destination takes precedence over both the held record and the store.
    auto* path = secondaryNote(ownDestination ? ui::pathString(*ownDestination)
                                              : shownDestination(identity, held.get()),
                               "destinationPath");
    auto* choose = new QPushButton(QStringLiteral("Choose…"));
    choose->setObjectName("chooseDestination");
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then open
    // the folder panel.
    choose->setAutoDefault(false);
    auto* clear = new QPushButton(QStringLiteral("Clear"));
    clear->setObjectName("clearDestination");
    clear->setAutoDefault(false);
    auto* buttons = new QWidget();
    auto* buttonRow = new QHBoxLayout(buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(8);
    buttonRow->addWidget(choose);
    buttonRow->addWidget(clear);
    buttonRow->addStretch();
    auto* note = secondaryNote(ownDestination
                                   ? QStringLiteral("This recipe saves to ") + QString::fromStdString(*ownDestination) +
                                         QStringLiteral(".")
                                   : QStringLiteral(
                                         "Used when you run this from Files on a folder. New files never go inside the "
                                         "folders being read."),
                               "destinationNote");
    if (ownDestination) {
        choose->setEnabled(false);
        clear->setEnabled(false);
        // An explicit hide lasts when the parent is shown later, so the row stays out of sight
        // once the caller places the view.
        buttons->hide();
    }

    auto* destination = new QWidget();
    destination->setObjectName("destinationGroup");
    auto* group = new QVBoxLayout(destination);
    group->setContentsMargins(0, 0, 0, 0);
    group->setSpacing(6);
    for (QWidget* item :
         {static_cast<QWidget*>(heading), static_cast<QWidget*>(path), buttons, static_cast<QWidget*>(note)})
        group->addWidget(item, 0, Qt::AlignLeft);
    stack->addWidget(include, 0, Qt::AlignLeft);
    stack->addWidget(destination, 0, Qt::AlignLeft);

    ui::ActionBox& box = ui::ActionBox::shared();
    box.connect(include, &QCheckBox::toggled);
    // Captures the checkbox as a raw pointer, so the action must not run after the view is
    // deleted.
    box.registerAction(include, [identity, include, held] {
        if (held) held->includeSubfolders = include->isChecked();
        else FilesMenuStore::shared().setIncludeSubfolders(include->isChecked(), identity);
    });
    // The label can be destroyed while the folder panel is open. The QPointer then turns null, and
    // the choice is still recorded without touching the label.
    QPointer<QLabel> pathLabel(path);
    box.wire(choose, [identity, pathLabel, choose, held] {
        // A new folder is made by the first run that saves there.
        pelorin::ui::Chooser chooser{.kind = pelorin::ui::Chooser::Kind::folder,
                                     .title = QStringLiteral("Destination for Folder Runs"),
                                     .explanation = QStringLiteral("Choose where folder runs from Files save to."),
                                     .newFolder = true};
        // At the destination the runs have now, when there is one.
        if (const auto current = FilesMenuStore::shared().folderDestination(identity))
            chooser.proposingFolder(*current);
        QFileDialog* panel = pelorin::ui::fileDialog(choose->window(), chooser);
        panel->setObjectName("folderRunDestination");
        // The sheet under the panel may close meanwhile (its run ended): the panel then goes with it.
        QString chosen;
        pelorin::ui::runModal(panel, [&](QFileDialog& answered, int result) {
            if (result == QDialog::Accepted && !answered.selectedFiles().isEmpty())
                chosen = answered.selectedFiles().first();
        });
        // Still empty when the panel was cancelled or gave no file: record, store and label keep
        // their values.
        if (chosen.isEmpty()) return;
        if (held) held->destination.emplace(ui::pathFromString(chosen));
        else FilesMenuStore::shared().setFolderDestination(ui::pathFromString(chosen), identity);
        if (pathLabel) pathLabel->setText(chosen);
    });
    box.wire(clear, [identity, pathLabel, held] {
        // emplace() sets the outer optional around an empty inner one. Assigning std::nullopt
        // would reset the outer one instead, which reads as "never used" and would let the stored
        // folder show again and survive keep().
        if (held) held->destination.emplace(); // chosen: no folder
        else FilesMenuStore::shared().setFolderDestination(std::nullopt, identity);
        if (pathLabel) pathLabel->setText(QStringLiteral("Not set"));
    });
    // All three controls are listed even when the button row is hidden, since their actions are
    // registered either way.
    return {.view = view,
            .controls = {include, choose, clear},
            .destinationGroup = destination,
            .chooseDestination = choose,
            .includeSubfolders = include};
}

} // namespace pelorin::filesmenu::ui
