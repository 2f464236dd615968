/*
 * Builds and opens the sheet that shows a batch plan before it runs. The plan is turned into text
 * and counts while present() executes, and the buttons' closures keep copies of what they need.
 * present() returns while the sheet is still open, so the choice arrives through `done`, which the
 * finished handler calls after unregistering the buttons. Saving the exclusions goes through a
 * separate file dialog and leaves the sheet open.
 */
#include "recipes/ui/RecipeApplyPreviewSheet.h"

#include "recipes/RecipeBatchPlanner.h"
#include "recipes/RecipesWindowLogic.h"
#include "recipes/ui/RecipeSheetKit.h"

#include "platform/Files.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"

#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace pelorin::recipes::ui {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Saves the exclusions where the user says; a failed write is told, the sheet stays.
void saveExclusions(QDialog* sheet, const std::string& recipeName, const std::string& text) {
    QFileDialog* dialog = kit::fileDialog(
        sheet, {.kind = pelorin::ui::Chooser::Kind::save,
                .title = QStringLiteral("Save Exclusions"),
                .explanation = QStringLiteral("Save the excluded files, their cause and what to do about them."),
                .name = qs(RecipesWindowLogic::proposedFileName(recipeName) + " exclusions.tsv")});
    dialog->setObjectName("exclusionsDialog");
    // The file dialog does not block, so the sheet may be gone by the time a file is chosen. The
    // guard is then null: the file is still written, and only a warning about failure is dropped.
    QPointer<QDialog> guard(sheet);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [guard, text](const QString& file) {
        if (file.isEmpty()) return;
        // An exception must not leave a slot and pass through Qt's event handling, so a failed
        // write ends here as a message.
        try {
            platform::files::writeAtomic(file.toStdString(), text);
        } catch (const std::exception& e) {
            if (guard)
                kit::warning(guard, QStringLiteral("The exclusions couldn’t be saved"), QString::fromUtf8(e.what()));
        }
    });
    dialog->open();
}

} // namespace

QDialog* RecipeApplyPreviewSheet::present(QWidget* parent, const std::string& recipeName, const RecipeBatchPlan& plan,
                                          std::function<void(bool)> done) {
    const std::size_t planned = RecipeSheetRules::plannedCount(plan);
    const std::size_t excluded = plan.exceptions.size();

    QDialog* sheet = pelorin::ui::sheetWindow(560, parent);
    sheet->setObjectName("applyPreviewSheet");
    sheet->setWindowTitle(QStringLiteral("Apply Recipe"));
    // The sheet deletes itself once closed, so a caller that keeps the returned pointer must allow
    // for it to dangle.
    sheet->setAttribute(Qt::WA_DeleteOnClose);

    auto* heading = kit::label(qs(RecipeSheetRules::previewHeading(recipeName, plan)), 15, QFont::DemiBold);
    heading->setObjectName("heading");
    // One line, cut at its end when too long.
    heading->setFixedWidth(520);
    // The cut width has to match the fixed width set above. The label no longer holds the full
    // heading afterwards, so the tooltip builds it again.
    heading->setText(heading->fontMetrics().elidedText(heading->text(), Qt::ElideRight, 520));
    heading->setToolTip(qs(RecipeSheetRules::previewHeading(recipeName, plan)));

    std::string lines;
    for (const auto& line : RecipeBatchPlanner::previewLines(plan)) {
        if (!lines.empty()) lines += '\n';
        lines += line;
    }
    auto* text = new QPlainTextEdit(qs(lines));
    text->setObjectName("planText");
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Qt 6.4 has no tabular-digit feature switch: the fixed-pitch system font keeps columns aligned.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSizeF(pelorin::ui::systemFont(12).pointSizeF());
    text->setFont(mono);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Selectable, but no caret blinking in it when the sheet opens.
    text->setFocusPolicy(Qt::ClickFocus);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setFixedSize(520, 280);

    auto* saveButton = kit::button(QStringLiteral("Save Exclusions…"), "saveExclusions");
    saveButton->setVisible(excluded > 0);
    auto* cancel = kit::button(QStringLiteral("Cancel"), "cancel");
    auto* exportButton = kit::button(qs(RecipeSheetRules::exportButtonTitle(planned)), "export");
    exportButton->setDefault(true);
    // With nothing planned the button is disabled, and its closure tests the count once more
    // before accepting.
    exportButton->setEnabled(planned > 0);

    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(heading, 0, Qt::AlignLeft);
    layout->addWidget(text, 0, Qt::AlignLeft);

    auto wired = std::make_shared<kit::Wired>();
    QPointer<QDialog> guard(sheet);
    // The export text is made now, because `plan` is a reference that may not outlive this call
    // while the closure does. The guard keeps the closure from holding a bare pointer to the
    // sheet.
    wired->wire(saveButton, [guard, recipeName, exclusions = plan.exclusionsExport()] {
        if (guard) saveExclusions(guard, recipeName, exclusions);
    });
    wired->wire(cancel, [guard] {
        if (guard) guard->reject();
    });
    wired->wire(exportButton, [guard, planned] {
        if (guard && planned > 0) guard->accept();
    });
    // Capturing `wired` keeps the registrations' owner alive until the sheet goes. `done` is moved
    // out and cleared before the call, so it cannot run a second time, even if the callback leads
    // back here. Only accept() yields true.
    QObject::connect(sheet, &QDialog::finished, sheet, [wired, done = std::move(done)](int result) mutable {
        wired->unregisterAll();
        auto call = std::move(done);
        done = nullptr;
        if (call) call(result == QDialog::Accepted);
    });

    pelorin::ui::pin(stack, sheet, kit::hrow(8, {saveButton, cancel, exportButton}));
    sheet->open();
    return sheet;
}

} // namespace pelorin::recipes::ui
