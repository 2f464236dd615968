/*
 * Takes the user from a folder to a submitted export job through a chain of window-modal sheets. A
 * dropped or chosen folder enters at begin(), which asks about subfolders, then the destination,
 * then the naming template; beginPreflight() then walks the folder, sorts its files and shows the
 * report, and a yes there submits the queued ones. Every question hands its answer to a callback,
 * and an empty optional ends the chain. The sheets return at once, so callbacks carry copies of
 * earlier answers and a guarded window pointer. Settings, probing and submission go through one
 * shared Environment.
 */
#include "batch/ui/FolderBatchController.h"

#include "batch/FolderBatchWalker.h"
#include "batch/ui/FolderPreflightSheet.h"
#include "export/ExportController.h"
#include "export/NamingEngine.h"
#include "ui/ButtonRow.h"
#include "ui/FileDialogs.h"
#include "ui/PathText.h"
#include "ui/SheetHelpers.h"
#include "ui/StyledText.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace pelorin::batch::ui {

namespace ui = pelorin::ui;
namespace fs = std::filesystem;
using exporting::ExportOptions;

namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// Message boxes take their text from outside (folder names, sentences): never read as markup.
void plainTexts(QMessageBox* box) {
    box->setTextFormat(Qt::PlainText);
    // Qt creates this label only when the informative text is set, so plainTexts has to run after
    // setInformativeText; before it, the search finds nothing and the text could still be read as
    // markup.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
}

// A warning or notice as a sheet on the window with one default button; `then` runs however it
// ends.
void sheetAlert(QWidget* window, QMessageBox::Icon icon, const QString& message, const QString& informative,
                const char* name, std::function<void()> then = nullptr) {
    auto* box = new QMessageBox(icon, QString(), message, QMessageBox::Ok, window);
    box->setObjectName(name);
    box->setInformativeText(informative);
    plainTexts(box);
    box->setWindowModality(Qt::WindowModal);
    // open() returns while the box is still showing, so it lives on the heap and deletes itself
    // when closed; callers hold no pointer to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [then = std::move(then)](int) {
        if (then) then();
    });
    box->open();
}

// Accepts any widget of the window, since window() climbs to the top-level one; null is passed
// over.
void activate(QWidget* window) {
    if (!window) return;
    window->window()->raise();
    window->window()->activateWindow();
}

void presentNamingChoice(QWidget* window, std::function<void(std::optional<std::string>)> done);
void beginPreflight(const fs::path& inputFolder, bool recurse, const fs::path& destination,
                    const std::string& templateText, const std::string& sku, QWidget* window);

// Runs the three questions in order, nesting each in the callback of the one before. By the time a
// callback runs this function has returned, so folder and answers are captured by value, and the
// QPointer turns null if the window is destroyed while a sheet is up, which ends the flow.
void begin(const fs::path& folder, QWidget* window) {
    QPointer<QWidget> guard(window);
    FolderBatchController::presentRecursionChoice(window, [folder, guard](std::optional<bool> recurse) {
        // This asks whether there was an answer, not what it was: an optional holding false goes
        // on to a one-level walk, and only an empty one stops.
        if (!recurse || !guard) return;
        FolderBatchController::presentDestinationChoice(
            folder, guard, std::nullopt, [folder, guard, recurse](std::optional<fs::path> destination) {
                if (!destination || !guard) return;
                presentNamingChoice(guard, [folder, guard, recurse, destination](std::optional<std::string> templ) {
                    if (!templ || !guard) return;
                    beginPreflight(folder, *recurse, *destination, *templ, "", guard);
                });
            });
    });
}

// Asks for the template until it is valid or the user cancels. `done` gets a template that passed
// validateTemplate, or nothing. The retry opens a new sheet, whose field starts from the default
// again rather than from the rejected text.
void presentNamingChoice(QWidget* window, std::function<void(std::optional<std::string>)> done) {
    activate(window);
    QDialog* sheet = ui::sheetWindow(420, window);
    sheet->setObjectName("namingQuestion");
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    auto* stack = new QWidget();
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);
    auto* message = new QLabel(QStringLiteral("Name the enlarged files"));
    message->setTextFormat(Qt::PlainText);
    message->setFont(ui::systemFont(13, QFont::Bold));
    auto* informative = new QLabel(QStringLiteral(
        "Naming template -- tokens: {source} {sku} {w} {h} {method} {format} {scale} {date} {index} {n}"));
    informative->setTextFormat(Qt::PlainText);
    informative->setWordWrap(true);
    informative->setFont(ui::systemFont(11));
    informative->setFixedWidth(380);
    auto* field = new QLineEdit(QString::fromLatin1(FolderBatchController::defaultTemplate));
    field->setObjectName("template");
    field->setFixedSize(280, 22);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName("cancel");
    auto* proceed = new QPushButton(QStringLiteral("Continue"));
    proceed->setObjectName("continue");
    QWidget* buttons = ui::buttonRow({cancel, proceed});
    // The casts give the braced list a single element type; from three different pointer types the
    // loop could not deduce one.
    for (QWidget* item :
         {static_cast<QWidget*>(message), static_cast<QWidget*>(informative), static_cast<QWidget*>(field)})
        layout->addWidget(item, 0, Qt::AlignLeft);
    QObject::connect(cancel, &QPushButton::clicked, sheet, &QDialog::reject);
    QObject::connect(proceed, &QPushButton::clicked, sheet, &QDialog::accept);

    QPointer<QWidget> guard(window);
    // The field can still be read here although the sheet deletes itself on close, because Qt
    // defers that deletion to the event loop.
    QObject::connect(sheet, &QDialog::finished, sheet, [field, guard, done = std::move(done)](int result) {
        if (result != QDialog::Accepted) return done(std::nullopt);
        // As typed, not trimmed; only an empty field means the default.
        std::string templ = field->text().toStdString();
        if (templ.empty()) templ = FolderBatchController::defaultTemplate;
        // validateTemplate reports a bad template by throwing, and the exception's text becomes
        // the alert's explanation.
        try {
            exporting::NamingEngine::validateTemplate(templ);
        } catch (const std::exception& error) {
            if (!guard) return done(std::nullopt);
            sheetAlert(guard, QMessageBox::Warning, QStringLiteral("That naming template isn’t valid"),
                       text(error.what()), "invalidTemplate", [guard, done] {
                           if (guard) presentNamingChoice(guard, done);
                           else done(std::nullopt);
                       });
            return;
        }
        // Kept outside the try block: `done` goes on to the walk and the preflight, and an
        // exception from there must not be reported as an invalid template.
        done(templ);
    });
    ui::pin(stack, sheet, buttons);
    sheet->open();
}

// Walks, probes and classifies on the calling thread, then shows either an alert or the preflight
// sheet. Only the submission waits for the sheet's answer.
void beginPreflight(const fs::path& inputFolder, bool recurse, const fs::path& destination,
                    const std::string& templateText, const std::string& sku, QWidget* window) {
    auto& env = FolderBatchController::environment();
    // Copied once: the preflight and the job see the same settings.
    const ExportOptions options = env.options ? env.options() : ExportOptions::saved();
    // The destination is left out of the walk because it may lie inside the input folder, as the
    // proposed "Enlarged" does. Without this, a second deep run over the same folder would take
    // the first run's copies as sources.
    const auto walk = batch::FolderBatchWalker::walkDetailed(inputFolder, recurse, {destination});
    // Tested before the emptiness check: a failed walk also has no files, and would otherwise be
    // announced as an empty folder.
    if (walk.failure) {
        sheetAlert(window, QMessageBox::Warning,
                   QStringLiteral("Cannot read “") + pelorin::ui::pathString(inputFolder.filename()) +
                       QStringLiteral("”"),
                   text(*walk.failure), "walkFailed");
        return;
    }
    auto nothingToPreflight = [&] {
        sheetAlert(window, QMessageBox::Information,
                   recurse ? QStringLiteral("No files found in this folder or its subfolders")
                           : QStringLiteral("No files found directly inside this folder"),
                   QStringLiteral("Nothing to preflight."), "emptyFolder");
    };
    // Entries named like photos that are none are named in the sheet, as the other roads name them.
    if (walk.files.empty() && walk.leftOut.empty()) {
        nothingToPreflight();
        return;
    }
    batch::FolderBatchWalker::PreflightRequest request;
    request.mode = options.sizeMode;
    request.value = options.sizeValue;
    request.boxWidth = options.boxWidth;
    request.boxHeight = options.boxHeight;
    request.outputFormat = std::string(options.format.rawValue());
    request.explicit8Bit = false;
    request.method = options.method;
    request.outputFolder = destination;
    request.templateText = templateText;
    request.sku = std::nullopt;
    request.methodLabel = std::string(options.method.rawValue());
    // The error-code form of exists keeps a file-system error from throwing out of the preflight.
    request.exists = [](const std::string& path) {
        std::error_code ec;
        return fs::exists(path, ec);
    };
    request.writeRefusal = env.writeRefusal;
    request.leftOut = walk.leftOut;
    // When the format follows the source, one name cannot serve the whole folder: a.jpg and b.png
    // may need different outputs, so the format is worked out per file. canWrite is copied into
    // the function, which therefore does not depend on the environment staying unchanged.
    if (options.formatFollowsSource) {
        auto canWrite = env.canWrite;
        request.outputFormatFor = [canWrite](const fs::path& source) {
            const auto format = canWrite ? engine::ExportFormat::matching(source, canWrite)
                                         : engine::ExportFormat::matching(source);
            return std::string(format.rawValue());
        };
    }
    // An environment with no probe set still has headers read, through SourceProbe itself.
    auto probe = env.probe ? env.probe : [](const fs::path& path) { return engine::SourceProbe::probe(path); };
    const batch::PreflightReport report = batch::FolderBatchWalker::runPreflight(walk.files, probe, request);
    // Only what every road passes over without a word (notes, sidecars): no file of the batch.
    if (report.queued.empty() && report.details.empty()) {
        nothingToPreflight();
        return;
    }

    FolderPreflightSheet::present(
        report, options.canvas, window, [report, options, destination, templateText, sku](bool queue) {
            // A yes is not enough: with nothing queued, or a destination that takes no files, no
            // job is made.
            if (!queue || report.queued.empty() || report.folderFailure) return;
            exporting::Submission submission;
            // Only files that passed go to the job; the exclusions stay behind in the report.
            submission.paths = report.queued;
            submission.options = options;
            submission.unattended = false;
            submission.quitWhenDone = false;
            submission.folderBatch = exporting::FolderBatchNaming{destination, templateText, sku, std::nullopt};
            // Fetched again when the answer arrives, so the submit function in place at that
            // moment is the one called.
            auto& env = FolderBatchController::environment();
            if (env.submit) env.submit(std::move(submission));
        });
}

} // namespace

FolderBatchController::Environment FolderBatchController::Environment::real() {
    Environment env;
    // Calls saved() whenever a batch asks for its options, not once here, so settings changed
    // between two batches reach the second.
    env.options = [] { return ExportOptions::saved(); };
    env.submit = [](exporting::Submission submission) {
        exporting::ExportController::shared().submit(std::move(submission));
    };
    env.probe = [](const fs::path& path) { return engine::SourceProbe::probe(path); };
    env.canWrite = [](engine::ExportFormat format) { return format.isWritable(); };
    env.writeRefusal = [](const fs::path& folder) { return batch::FolderBatchWalker::destinationWriteRefusal(folder); };
    return env;
}

// Built on first use and returned by reference, so a replaced function stays in effect for later
// batches. Nothing locks it: change it on the thread that runs the sheets.
FolderBatchController::Environment& FolderBatchController::environment() {
    static Environment env = Environment::real();
    return env;
}

void FolderBatchController::presentOpenFolder(QWidget* window) {
    QFileDialog* panel =
        pelorin::ui::fileDialog(window, {.kind = pelorin::ui::Chooser::Kind::folder,
                                         .title = QStringLiteral("Open Folder"),
                                         .explanation = QStringLiteral("Choose a folder of photos to enlarge."),
                                         .acceptLabel = QStringLiteral("Choose")});
    panel->setObjectName("openFolderPanel");
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> guard(window);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, guard](int result) {
        // The emptiness test has to come before first(), which may not be called on an empty list.
        if (result != QDialog::Accepted || panel->selectedFiles().isEmpty() || !guard) return;
        begin(pelorin::ui::pathFromString(panel->selectedFiles().first()), guard);
    });
    panel->open();
}

// True means the paths were dealt with here, by a batch or by the warning; false leaves them to
// the caller. One folder starts a batch, two image files (or an empty list) give false, and a
// folder together with a file, or two folders, bring up the warning. is_directory follows links,
// so a link to a folder counts as one.
bool FolderBatchController::handle(const std::vector<fs::path>& paths, QWidget* window) {
    bool anyFolder = false;
    for (const fs::path& path : paths) {
        std::error_code ec;
        // Unreadable: not a folder.
        if (fs::is_directory(path, ec)) anyFolder = true;
    }
    if (!anyFolder) return false;
    // A single path with anyFolder set must itself be the folder.
    if (paths.size() == 1) {
        begin(paths.front(), window);
        return true;
    }
    sheetAlert(window, QMessageBox::Warning,
               QStringLiteral("Drop a single folder, or drop image files — not both together"),
               QStringLiteral("A folder batch's input is one folder at a time."), "mixedDrop");
    return true;
}

// `done` gets true or false from the check box on Continue, and nothing on Cancel. The box starts
// unticked, so going straight on means a one-level walk.
void FolderBatchController::presentRecursionChoice(QWidget* window, std::function<void(std::optional<bool>)> done) {
    activate(window);
    auto* box = new QMessageBox(QMessageBox::Information, QString(), QStringLiteral("Include subfolders?"),
                                QMessageBox::NoButton, window);
    box->setObjectName("recursionQuestion");
    box->setInformativeText(QStringLiteral(
        "Pelorin can enlarge just the photos directly inside this folder, or walk every subfolder too."));
    plainTexts(box);
    auto* include = new QCheckBox(QStringLiteral("Include subfolders"));
    box->setCheckBox(include);
    QPushButton* proceed = box->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(proceed);
    // Named explicitly so that pressing Escape counts as Cancel.
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The result number is ignored because Qt gives no standard value for buttons added by hand;
    // clickedButton() tells which one it was.
    QObject::connect(box, &QMessageBox::finished, box, [box, proceed, include, done = std::move(done)](int) {
        if (box->clickedButton() == proceed) done(include->isChecked());
        else done(std::nullopt);
    });
    box->open();
}

// Asks for a destination until destinationRejection accepts it or the user cancels. `message`
// replaces the standard explanation and is carried into each retry. Whether the folder can be
// written to is not asked here; that comes with the preflight, as the report's folderFailure.
void FolderBatchController::presentDestinationChoice(const fs::path& inputFolder, QWidget* window,
                                                     const std::optional<QString>& message,
                                                     std::function<void(std::optional<fs::path>)> done) {
    pelorin::ui::Chooser chooser{
        .kind = pelorin::ui::Chooser::Kind::folder,
        .title = QStringLiteral("Destination Folder"),
        .explanation = message ? *message
                               : QStringLiteral("Choose (or create) a separate folder for the enlarged copies. It "
                                                "cannot be the folder you are enlarging, or a folder above it — a "
                                                "batch never reads its own output."),
        .acceptLabel = QStringLiteral("Choose"),
        .newFolder = true};
    // Not made here: the job makes it when it starts, so a flow cancelled later leaves nothing.
    chooser.proposingFolder(inputFolder / "Enlarged");
    QFileDialog* panel = pelorin::ui::fileDialog(window, chooser);
    panel->setObjectName("destinationPanel");
    panel->setWindowModality(Qt::WindowModal);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<QWidget> guard(window);
    QObject::connect(panel, &QFileDialog::finished, panel,
                     [panel, guard, inputFolder, message, done = std::move(done)](int result) {
                         if (result != QDialog::Accepted || panel->selectedFiles().isEmpty() || !guard)
                             return done(std::nullopt);
                         const fs::path chosen = pelorin::ui::pathFromString(panel->selectedFiles().first());
                         // Picking the input folder itself, for example, leads to the alert with
                         // the reason, and closing that alert opens the chooser again.
                         const auto rejection = batch::FolderBatchWalker::destinationRejection(inputFolder, chosen);
                         if (!rejection) return done(chosen);
                         sheetAlert(guard, QMessageBox::Warning,
                                    QStringLiteral("Choose a different destination folder"), text(*rejection),
                                    "destinationRejected", [guard, inputFolder, message, done] {
                                        // The window may have gone while the alert was up; `done`
                                        // is then still called, with nothing, so the waiting flow
                                        // ends.
                                        if (guard) presentDestinationChoice(inputFolder, guard, message, done);
                                        else done(std::nullopt);
                                    });
                     });
    panel->open();
}

} // namespace pelorin::batch::ui
