/*
 * Runs the one sheet that sets method, AI-detail strength and format for each enlarge size.
 * Opening it copies the stored options of the three sizes into a shared working state, and the
 * controls' actions change that copy and mark what is to become of the size; loading goes the
 * other way and shows the current size in the controls. Saving turns the marks into store calls.
 * Save, Cancel, closing and destruction all meet in one dismissal, which runs the callers'
 * completions once. A weak pointer to the open state lets a later request join the sheet instead
 * of building another.
 */
#include "filesmenu/ui/EnlargeSetupSheet.h"

#include "engine/AIDetailWording.h"
#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"
#include "export/ExportOptions.h"
#include "filesmenu/EnlargeOptionsSnapshot.h"
#include "filesmenu/FilesMenu.h"
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/ui/FilesSetupControls.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "ui/ActionBox.h"
#include "ui/ButtonRow.h"
#include "ui/DialogLifetime.h"
#include "ui/SegmentedControl.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"
#include "ui/TextLabel.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace pelorin::filesmenu::ui {

namespace ui = pelorin::ui;
using engine::ExportFormat;
using engine::ResampleMethod;
using exporting::ExportOptions;

namespace {

// The order is that of the size control's segments: segment 1 is sizes[1], so 4×. The size action
// clamps its index to 2, which has to change along with the number of entries.
constexpr int sizes[] = {2, 4, 8};
const std::vector<ResampleMethod>& methods() {
    // Also in segment order: load turns a method into its position here and the method action
    // turns the position back, clamped to 2 for these three entries.
    static const std::vector<ResampleMethod> list = {ResampleMethod::exact, ResampleMethod::clarity,
                                                     ResampleMethod::estimate};
    return list;
}

// What save does with a size: leave the store alone, store a snapshot of the working options, or
// drop the stored ones. The last mark set before Save wins.
enum class SizeIntent { unchanged, edited, reset };

// A string_view need not end in a null character, so the length is passed along.
QString text(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// The layout makes the items children of the returned widget, which has no parent itself until the
// caller places it. A column aligns its items left so that they are not stretched to its width; a
// row takes up spare room at its end unless `stretch` is false.
QWidget* box(bool vertical, int spacing, std::initializer_list<QWidget*> items, bool stretch = true) {
    auto* widget = new QWidget();
    QBoxLayout* layout = vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(widget))
                                  : static_cast<QBoxLayout*>(new QHBoxLayout(widget));
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* item : items) layout->addWidget(item, 0, vertical ? Qt::AlignLeft : Qt::Alignment());
    if (!vertical && stretch) layout->addStretch();
    return widget;
}

// One open sheet: working options and intents per size, the current size and the controls.
struct Working {
    // Keyed by size, not by segment index. Edits stay here when another size is shown, which is
    // how each size keeps its own until Save.
    std::map<int, ExportOptions> options;
    std::map<int, SizeIntent> intents;
    int current = 2;
    // Settled when the sheet opens, and read again to bring it forward and to choose the parent of
    // the confirmation.
    bool attached = false;
    bool fromApp = false;
    // Everyone who asked for the sheet while it was open: each hears its end.
    std::vector<std::function<void()>> completions;
    // Run and emptied by a save without failures; after Cancel or a failed save they are not
    // called.
    std::vector<std::function<void()>> onSaves;
    // The controls whose actions dismiss unregisters. Those actions capture a shared pointer to
    // this state.
    std::vector<QWidget*> wired;
    // Turns null by itself when the dialog is destroyed, so it can be tested before use.
    QPointer<QDialog> window;
    // Set once and not cleared: a dismissed sheet takes no further requests, and present builds a
    // new one.
    bool dismissed = false;

    // Plain pointers into the dialog's widgets, which the dialog owns: they are of use only as
    // long as it lives.
    QWidget* destinationGroup = nullptr;
    QWidget* chooseDestination = nullptr;
    QWidget* includeSubfolders = nullptr;

    ui::SegmentedControl* sizeControl = nullptr;
    ui::SegmentedControl* methodControl = nullptr;
    QSlider* slider = nullptr;
    QLabel* strengthValue = nullptr;
    QWidget* strengthGroup = nullptr;
    QComboBox* format = nullptr;
    QLabel* formatNote = nullptr;

    // Shows the current size's working options; code changes fire no actions.
    void load() {
        auto it = options.find(current);
        if (it == options.end()) return;
        const ExportOptions& o = it->second;
        const auto m = std::find(methods().begin(), methods().end(), o.method);
        // A method that is not in the list shows as the first segment; the working options
        // themselves stay as they are.
        const int methodIndex = m == methods().end() ? 0 : static_cast<int>(m - methods().begin());
        methodControl->setSelectedSegment(methodIndex);
        strengthValue->setText(QString::fromStdString(engine::EstimatePresentation::strengthLabel(o.estimateStrength)));
        {
            // The slider's valueChanged also fires for changes made by code. Unblocked, merely
            // showing a size would run the strength action and mark that size edited.
            const QSignalBlocker quiet(slider);
            // Rounded rather than cut: 0.29 * 100 falls just below 29 in floating point and would
            // otherwise show as 28.
            slider->setValue(static_cast<int>(std::lround(o.estimateStrength * 100)));
        }
        strengthGroup->setVisible(o.method == ResampleMethod::estimate);
        const auto formats = ExportFormat::menuFormats();
        int item = 0;
        if (!o.formatFollowsSource) {
            const auto f = std::find(formats.begin(), formats.end(), o.format);
            // Item 0 is "same as source" and item 1 the separator, so the formats start at 2: the
            // third one is item 4. A format missing from the menu shows as the first.
            item = 2 + (f == formats.end() ? 0 : static_cast<int>(f - formats.begin()));
        }
        {
            const QSignalBlocker quiet(format);
            format->setCurrentIndex(item);
        }
        formatNote->setVisible(o.formatFollowsSource);
    }
};

// The single way a sheet ends, reached from Cancel, Save, the dialog's finished signal and its
// destruction. Several of these can follow one another for the same sheet, so the flag is set
// before anything else and later calls return at once.
void dismiss(const std::shared_ptr<Working>& w) {
    if (w->dismissed) return;
    w->dismissed = true;
    for (QWidget* control : w->wired) ui::ActionBox::shared().unregister(control);
    w->wired.clear();
    if (w->window) {
        w->window->hide();
        // Deleted later, not here, because the call may come from a signal of this dialog or a
        // click on one of its buttons that is still being handled.
        w->window->deleteLater();
    }
    // The list is emptied before the calls, so a completion that asks for the sheet again does not
    // disturb the loop; with `dismissed` set, it gets a new sheet. Callers may pass null, hence
    // the test.
    for (auto& completion : std::exchange(w->completions, {}))
        if (completion) completion();
}

// Comes after the sheet is dismissed, so the message stands on the main window and not on the
// sheet. An empty list of failures means success.
void confirm(const std::shared_ptr<Working>& w, const std::vector<std::pair<int, std::string>>& failures) {
    QWidget* main = FilesWindowHooks::shared().mainWindow();
    // The main window is asked for anew; if there is none by now, even a sheet that was attached
    // gets the free-standing message.
    QWidget* parent = w->attached ? main : nullptr;
    QMessageBox* alert = nullptr;
    if (failures.empty()) {
        alert = new QMessageBox(QMessageBox::Information, QString(),
                                w->fromApp ? EnlargeSetupSheet::savedFromApp() : EnlargeSetupSheet::savedFromFiles(),
                                QMessageBox::Ok, parent);
        alert->setObjectName("setupSaved");
    } else {
        // A size that could not be stored is named: it keeps what it had before.
        QStringList names;
        QStringList reasons;
        for (const auto& [size, reason] : failures) {
            names << QStringLiteral("%1×").arg(size);
            reasons << QStringLiteral("%1×: ").arg(size) + QString::fromStdString(reason);
        }
        // Failures for 2 and 8 read "2×, 8×" in the message, with one line of reason for each
        // below it.
        alert = new QMessageBox(QMessageBox::Warning, QString(),
                                QStringLiteral("Pelorin couldn’t save the settings for ") +
                                    names.join(QStringLiteral(", ")) + QStringLiteral("."),
                                QMessageBox::Ok, parent);
        alert->setObjectName("setupNotSaved");
        alert->setInformativeText(reasons.join(QLatin1Char('\n')));
    }
    // The reasons can be exception texts, and plain text shows any markup in them literally.
    alert->setTextFormat(Qt::PlainText);
    // The informative text has a label of its own, which setTextFormat does not reach and which
    // exists only once that text is set. This step therefore follows setInformativeText, and after
    // a success the search finds nothing.
    if (auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    if (parent) {
        // open returns at once, so the box has to delete itself when it is closed.
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
    } else {
        pelorin::ui::runModal(alert, [](QMessageBox&, int) {});
    }
}

// Each size is handled on its own: a failure is noted and the loop goes on, so the sizes that
// could be stored stay stored. The sheet is dismissed either way, and the message afterwards tells
// which sizes failed.
void save(const std::shared_ptr<Working>& w) {
    FilesMenuStore& store = FilesMenuStore::shared();
    std::vector<std::pair<int, std::string>> failures;
    for (int size : sizes) {
        // A size without an entry counts as unchanged; the check also keeps operator[] from adding
        // one.
        const SizeIntent intent = w->intents.count(size) ? w->intents[size] : SizeIntent::unchanged;
        try {
            if (intent == SizeIntent::edited) {
                const EnlargeOptionsSnapshot snapshot = EnlargeOptionsSnapshot::take(w->options[size]);
                // Encoding is tried before the store is touched, so options that cannot be encoded
                // leave the size's stored settings alone and get a reason the user can read.
                if (!snapshot.encode()) {
                    failures.emplace_back(size, "These settings hold a value that cannot be stored.");
                    continue;
                }
                store.storeSnapshot(snapshot, size);
            } else if (intent == SizeIntent::reset) {
                store.resetEnlargeOptions(size);
            }
        } catch (const std::exception& error) {
            failures.emplace_back(size, error.what());
        }
    }
    // Only a whole save counts as done: a Files command whose settings were not stored keeps its
    // first-run prompt.
    if (failures.empty())
        for (auto& onSave : std::exchange(w->onSaves, {}))
            if (onSave) onSave();
    // `w` refers to the pointer held by the Save button's action, and dismiss unregisters that
    // action. This copy keeps the state alive for confirm.
    auto keep = w;
    dismiss(w);
    confirm(keep, failures);
}

// The sheet open now, if any.
std::weak_ptr<Working>& openSheet() {
    // Weak, so this slot does not prolong a sheet's life: once the last shared owner lets go, lock
    // gives null and present builds anew.
    static std::weak_ptr<Working> open;
    return open;
}

// Shows `size` as the size control's choice would; each size keeps its edits.
void showSize(Working& w, int size) {
    // An unknown size, or the one already shown, changes nothing. For 8 the index is 2, the third
    // segment.
    const auto index = std::find(std::begin(sizes), std::end(sizes), size);
    if (index == std::end(sizes) || size == w.current) return;
    // Set before load, which reads it to find the options to show.
    w.current = size;
    w.sizeControl->setSelectedSegment(static_cast<int>(index - std::begin(sizes)));
    w.load();
}

// With Enhance (AI) the strength takes the room above: the control the user was sent to may lie
// below the fold, so it is scrolled into view and holds the focus. A run's setup never has the
// fold cut through where folder runs save to (at 700 pixels it fell across Choose… and Clear);
// asked for from a menu, the sheet opens at its heading.
void revealAsked(Working& w, EnlargeSetupSheet::Reveal reveal) {
    if (reveal == EnlargeSetupSheet::Reveal::folderDestination)
        ui::revealInSheet(w.destinationGroup, w.chooseDestination);
    else if (reveal == EnlargeSetupSheet::Reveal::includeSubfolders)
        ui::revealInSheet(w.includeSubfolders, w.includeSubfolders);
    else if (reveal == EnlargeSetupSheet::Reveal::folderGroup) ui::showWholeInSheet(w.destinationGroup);
}

} // namespace

QString EnlargeSetupSheet::savedFromApp() {
    return QStringLiteral("Settings saved. Pelorin ▸ Enlarge in Files will use them.");
}

QString EnlargeSetupSheet::savedFromFiles() {
    return QStringLiteral("Settings saved. Run the command again from Files.");
}

// Hands back the open dialog whether it was just built or already there. The dialog belongs to the
// sheet, which deletes it on dismissal, so a caller must not delete it or count on it after its
// completion has run.
QDialog* EnlargeSetupSheet::present(std::optional<int> scale, bool fromApp, std::function<void()> completion,
                                    std::function<void()> onSave, Reveal reveal) {
    // One sheet at a time: a second would stand exactly over the first where no window manager
    // places it, each storing over the other. The open one comes forward where it was asked to.
    if (auto open = openSheet().lock(); open && open->window && !open->dismissed) {
        open->fromApp = fromApp;
        open->completions.push_back(std::move(completion));
        open->onSaves.push_back(std::move(onSave));
        if (scale) showSize(*open, *scale);
        if (open->attached) {
            if (QWidget* main = open->window->parentWidget()) {
                main->window()->raise();
                main->window()->activateWindow();
            }
            open->window->raise();
            open->window->activateWindow();
        } else {
            // Not centred this time: the window stays where the user may have moved it.
            bringForward(open->window, false);
        }
        revealAsked(*open, reveal);
        return open->window;
    }

    auto working = std::make_shared<Working>();
    openSheet() = working;
    Working& w = *working;
    QWidget* main = FilesWindowHooks::shared().mainWindow();
    w.attached = main != nullptr;
    w.fromApp = fromApp;
    w.completions.push_back(std::move(completion));
    w.onSaves.push_back(std::move(onSave));
    for (int size : sizes) {
        // Read once, at opening. The store hears of a size again only at Save, and then only if it
        // was edited or reset.
        w.options[size] = FilesMenuStore::shared().enlargeOptions(size);
        w.intents[size] = SizeIntent::unchanged;
    }
    w.current = scale.value_or(2);

    QDialog* window = w.attached ? ui::sheetWindow(560, main)
                                 : new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                                            Qt::WindowCloseButtonHint);
    window->setObjectName("enlargeSetupSheet");
    window->setWindowTitle(QStringLiteral("Pelorin"));
    // Closing must not delete the dialog, as dismiss hides it and schedules its deletion itself.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    w.window = window;

    // ---- sections
    auto* title = ui::textLabel(QStringLiteral("Files quick exports"),
                                {.points = 12, .weight = QFont::DemiBold, .width = 520});
    // Without GNOME Files there is no right-click menu to speak of.
    auto* intro = ui::textLabel(FilesMenu::filesInstalled()
                                    ? QStringLiteral("Each size in Files’ right-click menu can use its own settings.")
                                    : QStringLiteral("Each size can use its own settings."),
                                {.points = 11, .secondary = true, .width = 520});
    intro->setObjectName("intro");

    QStringList sizeTitles;
    for (int size : sizes) sizeTitles << QStringLiteral("%1×").arg(size);
    const auto sizeIndex = std::find(std::begin(sizes), std::end(sizes), w.current);
    w.sizeControl = new ui::SegmentedControl(QStringLiteral("sizes"), sizeTitles,
                                             {.selected = sizeIndex == std::end(sizes)
                                                              ? 0
                                                              : static_cast<int>(sizeIndex - std::begin(sizes)),
                                              .accessibleName = QStringLiteral("Size")});
    auto* useApp = new QPushButton(QStringLiteral("Use app settings"));
    useApp->setObjectName("useAppSettings");
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter could then press
    // this one and replace the size's edits.
    useApp->setAutoDefault(false);
    useApp->setFont(ui::systemFont(11));
    auto* sizeSection = box(true, 8,
                            {ui::textLabel(QStringLiteral("Size"), {.points = 11, .weight = QFont::DemiBold}),
                             box(false, 12, {w.sizeControl, useApp})});

    QStringList methodTitles;
    for (ResampleMethod m : methods()) methodTitles << text(m.title());
    w.methodControl = new ui::SegmentedControl(QStringLiteral("methods"), methodTitles,
                                               {.accessibleName = QStringLiteral("Method")});
    w.slider = new QSlider(Qt::Horizontal);
    w.slider->setObjectName("strength");
    w.slider->setRange(0, 100);
    w.slider->setFixedWidth(260);
    w.strengthValue = new QLabel();
    w.strengthValue->setObjectName("strengthValue");
    w.strengthValue->setTextFormat(Qt::PlainText);
    QFont digits = ui::systemFont(11);
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(QStringLiteral("monospace"));
    w.strengthValue->setFont(digits);
    w.strengthGroup = box(
        true, 4,
        {box(false, 8, {ui::textLabel(text(engine::EstimatePresentation::strengthTitle)), w.slider, w.strengthValue}),
         ui::textLabel(text(engine::EstimatePresentation::strengthHelp),
                       {.points = 11, .secondary = true, .width = 520})});
    w.strengthGroup->setObjectName("strengthGroup");
    auto* methodSection = box(true, 8,
                              {ui::textLabel(QStringLiteral("Method"), {.points = 11, .weight = QFont::DemiBold}),
                               w.methodControl, w.strengthGroup});

    w.format = new QComboBox();
    w.format->setObjectName("format");
    w.format->addItem(QString::fromStdString(ExportFormat::sameAsSourceTitle()));
    // Takes index 1 in the box. Both load and the format action count on it with their offset of
    // 2.
    w.format->insertSeparator(1);
    for (ExportFormat f : ExportFormat::menuFormats()) w.format->addItem(text(f.title()));
    w.formatNote = ui::textLabel(QString::fromStdString(ExportFormat::sameAsSourceNote()),
                                 {.points = 11, .secondary = true, .width = 520});
    w.formatNote->setObjectName("formatNote");
    auto* formatSection = box(true, 8,
                              {ui::textLabel(QStringLiteral("Format"), {.points = 11, .weight = QFont::DemiBold}),
                               w.format, w.formatNote});

    // Built without a size, as these settings hold for all of them. They store their changes
    // themselves, so save does not deal with them and Cancel does not take them back.
    const FilesSetupControls::Built folder = FilesSetupControls::build(FilesMenuIdentity::enlarge(), std::nullopt);
    w.destinationGroup = folder.destinationGroup;
    w.chooseDestination = folder.chooseDestination;
    w.includeSubfolders = folder.includeSubfolders;
    auto* allSection = box(true, 8,
                           {ui::textLabel(QStringLiteral("All sizes"), {.points = 11, .weight = QFont::DemiBold}),
                            folder.view});

    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("cancel");
    auto* saveButton = new QPushButton(QStringLiteral("Save"));
    saveButton->setObjectName("save");
    QWidget* buttons = ui::buttonRow({cancel, saveButton}, {.width = 512});

    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    for (QWidget* item : {static_cast<QWidget*>(title), static_cast<QWidget*>(intro), sizeSection, methodSection,
                          formatSection, allSection})
        layout->addWidget(item, 0, Qt::AlignLeft);

    // ---- actions: user changes only
    ui::ActionBox& actions = ui::ActionBox::shared();
    actions.connect(w.sizeControl, &ui::SegmentedControl::selectionChanged);
    actions.registerAction(w.sizeControl, [working] {
        const int index = std::max(0, working->sizeControl->selectedSegment());
        // No selection counts as the first segment. Switching sizes leaves the intents alone, so
        // looking at a size does not cause it to be stored.
        working->current = sizes[std::min(index, 2)];
        working->load();
    });
    actions.wire(useApp, [working] {
        // The copy is there to be shown: Save removes the size's stored options instead of storing
        // this copy. If the user then moves the slider, the mark becomes edited and all of the
        // copied options are stored with the new strength.
        working->options[working->current] = ExportOptions::saved();
        working->intents[working->current] = SizeIntent::reset;
        working->load();
    });
    actions.connect(w.methodControl, &ui::SegmentedControl::selectionChanged);
    actions.registerAction(w.methodControl, [working] {
        const int index = std::max(0, working->methodControl->selectedSegment());
        const ResampleMethod m = methods()[static_cast<std::size_t>(std::min(index, 2))];
        working->options[working->current].method = m;
        working->intents[working->current] = SizeIntent::edited;
        // Nothing else depends on the method, so a full load is not needed. The strength keeps its
        // value while hidden and returns with the estimate method.
        working->strengthGroup->setVisible(m == ResampleMethod::estimate);
    });
    actions.connect(w.slider, &QSlider::valueChanged);
    actions.registerAction(w.slider, [working] {
        double s = working->slider->value() / 100.0;
        // The strength is held between 0.1 and 1: slider position 35 gives 0.35, while 5 gives
        // 0.05 and is raised to 0.1. The label shows the value after this step.
        s = std::isfinite(s) ? std::min(std::max(s, 0.1), 1.0) : 1.0;
        working->options[working->current].estimateStrength = s;
        working->intents[working->current] = SizeIntent::edited;
        working->strengthValue->setText(QString::fromStdString(engine::EstimatePresentation::strengthLabel(s)));
    });
    // The box sends activated for the user's choices and not for setCurrentIndex, so load does not
    // set off this action.
    actions.connect(w.format, qOverload<int>(&QComboBox::activated));
    actions.registerAction(w.format, [working] {
        const int i = working->format->currentIndex();
        ExportOptions& o = working->options[working->current];
        o.formatFollowsSource = i == 0;
        const auto formats = ExportFormat::menuFormats();
        // Index 3 picks formats[1]. At index 0 the format chosen earlier stays in place and just
        // goes unused while the source's format is followed.
        if (i >= 2 && static_cast<std::size_t>(i - 2) < formats.size())
            o.format = formats[static_cast<std::size_t>(i - 2)];
        working->formatNote->setVisible(i == 0);
        working->intents[working->current] = SizeIntent::edited;
    });
    actions.wire(cancel, [working] { dismiss(working); });
    actions.wire(saveButton, [working] { save(working); });
    // Has to name each control given an action above, since dismiss unregisters exactly this list;
    // a new control belongs here too. The folder controls are added from the list their builder
    // returns.
    w.wired = {w.sizeControl, useApp, w.methodControl, w.slider, w.format, cancel, saveButton};
    for (QWidget* control : folder.controls) w.wired.push_back(control);

    // Escape, the close box and the parent closing all end as Cancel.
    QObject::connect(window, &QDialog::finished, window, [working](int) { dismiss(working); });
    // A sheet that goes with its main window is dismissed too (once: dismiss checks).
    // The dialog is half destroyed by then: nothing may be done to it.
    QObject::connect(window, &QObject::destroyed, [weak = std::weak_ptr<Working>(working)] {
        // The handler holds a weak pointer so that the dialog's connection does not keep the state
        // alive; if the state is already gone, there is nothing left to end.
        if (auto w = weak.lock()) {
            // With the pointer cleared, dismiss skips hiding and deleting and still unregisters
            // the actions and runs the completions.
            w->window.clear();
            dismiss(w);
        }
    });

    // Writes to the controls of all sections, so it has to wait until they are built; it runs
    // before the window is shown.
    w.load();
    if (w.attached) {
        ui::pinScrolling(stack, window, main, 480, 560, buttons);
        main->window()->raise();
        main->window()->activateWindow();
        window->open();
    } else {
        ui::pin(stack, window, buttons);
        bringForward(window, true);
    }
    // Last, once the contents are pinned and the window is up, because it scrolls to a control and
    // gives it the focus.
    revealAsked(w, reveal);
    return window;
}

namespace FilesSetupRouting {

void openRecipeSetup(const std::string& id) { FilesWindowHooks::shared().showRecipes(id, true, SetupReveal::top); }

// Counts as asked for from Files, so the confirmation tells the user to run the command again. The
// null callbacks are skipped when the sheet ends.
void openEnlargeSetup(int scale) { EnlargeSetupSheet::present(scale, false, nullptr, nullptr); }

} // namespace FilesSetupRouting

} // namespace pelorin::filesmenu::ui
