/*
 * Turns a preflight report into the text and controls of a window-modal sheet and passes the
 * user's answer on through one callback. The headline, the queue button's title and its enabled
 * state take their number from the same helper, so a destination failure brings them all to zero
 * together. A click on Cancel or Queue only closes the dialog; its finished or destroyed signal
 * then runs a shared callback that is emptied on first use. Saving the exclusions opens a second,
 * nested panel and leaves the sheet open.
 */
#include "batch/ui/FolderPreflightSheet.h"

#include "platform/Files.h"
#include "subject/CanvasConfirmation.h"
#include "ui/ActionBox.h"
#include "ui/AppColors.h"
#include "ui/DialogLifetime.h"
#include "ui/FileDialogs.h"
#include "ui/PathText.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"
#include "ui/SystemColors.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace pelorin::batch::ui {

namespace ui = pelorin::ui;
using batch::PreflightException;
using batch::PreflightReport;
namespace fs = std::filesystem;

namespace {

// Adds a bare "s" for every count but one, so it suits only words with a regular plural: 0 gives
// "0 files", 1 gives "1 file".
std::string plural(std::size_t count, const std::string& word) {
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

// Full paths in plain byte order, as every list of files in a batch.
std::vector<fs::path> sortedByPath(std::vector<fs::path> paths) {
    // Comparing native strings is not the same as comparing paths, which goes element by element:
    // here "a-b/x" comes before "a/x" because '-' sorts below '/', while fs::path would put the
    // folder "a" first.
    std::sort(paths.begin(), paths.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
    return paths;
}

QLabel* plainLabel(const QString& text, const char* name) {
    auto* label = new QLabel(text);
    label->setObjectName(name);
    // Without this, Qt guesses the format, and a text that looks like markup would be rendered as
    // rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A failed write of the exclusions list says why instead of passing in silence.
void warnUnsaved(QWidget* parent, const fs::path& target, const std::string& reason) {
    auto* box = new QMessageBox(QMessageBox::Warning, QString(),
                                QStringLiteral("Pelorin couldn’t save the exclusions list"), QMessageBox::Ok, parent);
    box->setInformativeText(QStringLiteral("“") + pelorin::ui::pathString(target.filename()) + QStringLiteral("”: ") +
                            QString::fromStdString(reason));
    box->setObjectName("exclusionsNotSaved");
    box->setTextFormat(Qt::PlainText);
    // The box's own text format does not reach the informative text, which sits in a separate
    // label known only by Qt's internal object name. The label exists once the informative text is
    // set, so this has to come after that call; if the name is not found, the step is skipped.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    pelorin::ui::runModal(box, [](QMessageBox&, int) {});
}

void saveExclusions(QWidget* sheet, const PreflightReport& report) {
    QFileDialog* panel = pelorin::ui::fileDialog(
        sheet, {.kind = pelorin::ui::Chooser::Kind::save,
                .title = QStringLiteral("Save Exclusions"),
                .explanation = QStringLiteral("Save the excluded files, their cause and what to do about them."),
                .name = QStringLiteral("exclusions.tsv")});
    panel->setObjectName("saveExclusionsPanel");
    panel->setWindowModality(Qt::ApplicationModal);
    // The panel goes with its sheet when the sheet closes meanwhile: nothing is saved then.
    QString chosen;
    // The path is copied out inside the callback, while the panel still exists. A cancelled panel
    // leaves it empty, and the check below then returns without writing.
    const bool answered = pelorin::ui::runModal(panel, [&](QFileDialog& p, int result) {
        if (result == QDialog::Accepted && !p.selectedFiles().isEmpty()) chosen = p.selectedFiles().first();
    });
    if (!answered || chosen.isEmpty()) return;
    const fs::path target = pelorin::ui::pathFromString(chosen);
    try {
        platform::files::writeAtomic(target, report.exclusionsExport());
    } catch (const platform::files::FileError& error) {
        // The error carries a system error number, so strerror gives the user a cause such as "No
        // space left on device".
        warnUnsaved(sheet, target, std::strerror(error.code()));
    } catch (const std::exception& error) {
        warnUnsaved(sheet, target, error.what());
    }
}

} // namespace

namespace {

// What can be exported: nothing while the destination takes no files.
std::size_t exportable(const PreflightReport& report) { return report.folderFailure ? 0 : report.queued.size(); }

} // namespace

// The total counts queued files and exceptions alike, even when the destination fails: 3 queued
// and 2 exceptions read "3 of 5 files", and the same report with a folder failure reads "0 of 5
// files".
std::string FolderPreflightSheet::headline(const PreflightReport& report) {
    const std::size_t queued = exportable(report);
    const std::size_t total = report.queued.size() + report.exceptions.size();
    return std::to_string(queued) + " of " + plural(total, "file") + " will be exported";
}

std::string FolderPreflightSheet::queueTitle(const PreflightReport& report) {
    const std::size_t queued = exportable(report);
    return queued == 0 ? "Nothing to Queue" : "Queue " + plural(queued, "File");
}

std::string FolderPreflightSheet::body(const PreflightReport& report) {
    using Cause = PreflightException::Cause;
    // This array decides both the order of the groups and which causes appear at all: files whose
    // cause is not listed here would be left out of the text, so a new cause needs an entry.
    static constexpr Cause order[] = {Cause::targetSmallerThanSource, Cause::memoryLimit, Cause::codecLimit,
                                      Cause::dimensionLimit,          Cause::notAnImage,  Cause::unreadable,
                                      Cause::folderUnreadable};
    std::vector<std::string> lines;
    if (report.folderFailure) {
        lines.push_back(*report.folderFailure);
        lines.emplace_back();
    }
    for (Cause cause : order) {
        std::vector<fs::path> files;
        for (const auto& [path, detail] : report.details)
            if (detail.cause == cause) files.push_back(path);
        if (files.empty()) continue;
        lines.push_back(std::string(PreflightException::groupLabel(cause)) + " (" + std::to_string(files.size()) +
                        "):");
        // The lookup with at() cannot fail, since the files were collected from the keys of the
        // same map. Only the file name is printed although the order follows the full path, so
        // names from different folders may not look alphabetical.
        for (const fs::path& file : sortedByPath(files))
            lines.push_back("  • " + file.filename().string() + " — " + report.details.at(file).message);
        lines.emplace_back();
    }
    if (!report.collisions.empty()) {
        lines.push_back("Possible name collision — a numbered copy will be used (" +
                        std::to_string(report.collisions.size()) + "):");
        for (const fs::path& file : sortedByPath(report.collisions)) lines.push_back("  • " + file.filename().string());
        lines.emplace_back();
    }
    // Each section above adds at least one line, so an empty list means no failure, no listed
    // exclusion and no collision.
    if (lines.empty()) return "Every file passed preflight.";
    std::string text;
    // Line breaks go between the lines only. Since each section ends with an empty line, the text
    // ends with a single break: "A", "b" and "" become "A\nb\n".
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) text += '\n';
        text += lines[i];
    }
    return text;
}

QDialog* FolderPreflightSheet::present(const PreflightReport& report, const std::optional<subject::Canvas>& canvas,
                                       QWidget* window, std::function<void(bool)> done) {
    QDialog* sheet = ui::sheetWindow(480, window);
    sheet->setObjectName("folderPreflightSheet");
    sheet->setWindowTitle(QStringLiteral("Folder Preflight"));
    // The dialog deletes itself after closing, which is why the button actions below hold it
    // through a QPointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);

    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    auto* headlineLabel = plainLabel(QString::fromStdString(headline(report)), "headline");
    headlineLabel->setFont(ui::systemFont(15, QFont::DemiBold));

    auto* text = new QPlainTextEdit(QString::fromStdString(body(report)));
    text->setObjectName("body");
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFont(ui::systemFont(12));
    text->setFixedSize(440, 260);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);

    auto* notice = plainLabel(QString::fromStdString(subject::BatchCanvasPolicy::limitationNotice()), "notice");
    notice->setWordWrap(true);
    notice->setFont(ui::systemFont(11));
    notice->setFixedWidth(440);
    QPalette palette = notice->palette();
    palette.setColor(QPalette::WindowText, ui::SystemColors::orange().resolve(notice));
    notice->setPalette(palette);
    // Decided once from the canvas passed in; the sheet does not follow later changes to it.
    notice->setVisible(subject::BatchCanvasPolicy::decide(canvas).kind ==
                       subject::BatchCanvasPolicy::Decision::Kind::needsPerImagePreview);

    auto* save = new QPushButton(QStringLiteral("Save Exclusions…"));
    save->setObjectName("saveExclusions");
    // Push buttons in a dialog are auto-default unless told otherwise, and would take over the
    // Return key when focused. Save and Cancel opt out, so Return stays with the queue button.
    save->setAutoDefault(false);
    save->setVisible(!report.details.empty());
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("cancel");
    cancel->setAutoDefault(false);
    auto* queue = new QPushButton(QString::fromStdString(queueTitle(report)));
    queue->setObjectName("queue");
    // With nothing to export the button is disabled and is not the default either, so Return
    // cannot queue an empty batch.
    queue->setEnabled(exportable(report) > 0);
    queue->setDefault(exportable(report) > 0);
    auto* buttons = new QWidget();
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(save);
    row->addWidget(cancel);
    row->addWidget(queue);
    row->addStretch();

    for (QWidget* item :
         {static_cast<QWidget*>(headlineLabel), static_cast<QWidget*>(notice), static_cast<QWidget*>(text)})
        layout->addWidget(item, 0, Qt::AlignLeft);

    ui::ActionBox& box = ui::ActionBox::shared();
    QPointer<QDialog> guard(sheet);
    box.wire(cancel, [guard] {
        if (guard) guard->reject();
    });
    box.wire(queue, [guard] {
        if (guard) guard->accept();
    });
    // The report is captured by value: present() returns while the sheet is still open, and the
    // caller's report may be gone when the button is clicked.
    box.wire(save, [guard, report] {
        if (guard) saveExclusions(guard, report);
    });
    // Every way the sheet ends (buttons, Escape, the parent closing or going) lands here once.
    auto finish = std::make_shared<std::function<void(bool)>>(
        [controls = std::vector<QPointer<QWidget>>{save, cancel, queue}, done = std::move(done)](bool queueIt) {
            // The action box is shared and outlives this sheet, so the controls must be taken out
            // of it. When the sheet is destroyed without finishing, the buttons may already be
            // gone, hence the null check.
            for (const auto& control : controls)
                if (control) ui::ActionBox::shared().unregister(control);
            // The sheet is off the screen by now.
            if (done) done(queueIt);
        });
    QObject::connect(sheet, &QDialog::finished, sheet, [finish](int result) {
        // The callback is moved out before it runs, so a second signal finds it empty. This
        // matters because a normal close emits finished and then, through delete-on-close,
        // destroyed as well.
        if (auto once = std::exchange(*finish, nullptr)) once(result == QDialog::Accepted);
    });
    // Covers a sheet deleted without ever finishing, which counts as Cancel. The lambda owns a
    // share of the callback and touches nothing of the dying dialog.
    QObject::connect(sheet, &QObject::destroyed, [finish] {
        if (auto once = std::exchange(*finish, nullptr)) once(false);
    });
    ui::pin(stack, sheet, buttons);
    sheet->open();
    return sheet;
}

} // namespace pelorin::batch::ui
