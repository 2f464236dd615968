#include "window/ui/SinglePhotoExportCommand.h"

#include "desktop/FileOpener.h"
#include "engine/EngineTypes.h"
#include "export/ExportController.h"
#include "export/ExportPreflight.h"
#include "export/ExportProgressController.h"
#include "export/NamingEngine.h"
#include "export/ui/ExportProgressWindow.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "platform/ProcessInfo.h"
#include "queue/ReceiptLocation.h"
#include "subject/SegmentationModel.h"
#include "subject/ui/NoticeAlerts.h"
#include "subject/ui/TextCheckReview.h"
#include "ui/Beep.h"
#include "ui/DialogLifetime.h"
#include "ui/PathText.h"

#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace pelorin::window::ui::SinglePhotoExportCommand {

namespace {

namespace SPE = SinglePhotoExport;
namespace fs = std::filesystem;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QMessageBox* alert(QWidget* parent, const QString& message, const QString& informative) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(informative);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    return box;
}

// Asks an application-modal question in front and deletes it; true when `go` was the answer
// (Escape and closing give `cancel`).
bool answeredWith(QMessageBox* box, QPushButton* cancel, QPushButton* go) {
    box->setEscapeButton(cancel);
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
    box->raise();
    box->activateWindow();
    bool answered = false;
    pelorin::ui::runModal(box, [&](QMessageBox& asked, int) { answered = asked.clickedButton() == go; });
    return answered;
}

// The 16-bit question, application-modal: only "Continue" goes on (Escape and closing cancel).
bool confirmSixteenToEight(const engine::SourceImage& source, engine::ExportFormat format) {
    QMessageBox* box = alert(nullptr, qs(exporting::ExportPreflight::sixteenBitMessage(source, format)),
                             qs(exporting::ExportPreflight::sixteenBitInformative(format)));
    QPushButton* go = box->addButton(QStringLiteral("Continue"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::AcceptRole);
    box->setDefaultButton(go);
    return answeredWith(box, cancel, go);
}

// The size and format checks with the 16-bit question; nothing when they refuse (said in an
// alert) or the user answers Cancel.
std::optional<engine::ResolvedSize> preflight(const Window& window, const engine::ResampleEngine& engine,
                                              const engine::SourceImage& source,
                                              const exporting::ExportOptions& options) {
    try {
        return exporting::ExportPreflight::run(engine.width(), engine.height(), source.bitsPerComponent, options,
                                               [&] { return confirmSixteenToEight(source, options.format); });
    } catch (const exporting::ExportPreflightError&) {
        return std::nullopt; // the user has just answered Cancel
    } catch (...) {
        window.present(std::current_exception(), "Can\u2019t export at this size");
        return std::nullopt;
    }
}

// A name the rule changed after a panel that could not show it (the desktop's own chooser), when
// a file already has it: only "Replace" goes on.
bool confirmReplace(const fs::path& file) {
    QMessageBox* box = alert(nullptr,
                             QStringLiteral("\u201c") + pelorin::ui::pathString(file.filename()) +
                                 QStringLiteral("\u201d already exists. Do you want to replace it?"),
                             QStringLiteral("A file with the same name already exists in \u201c") +
                                 pelorin::ui::pathString(file.parent_path().filename()) +
                                 QStringLiteral("\u201d. Replacing it will overwrite its current contents."));
    QPushButton* replace = box->addButton(QStringLiteral("Replace"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(cancel);
    return answeredWith(box, cancel, replace);
}

// Qt's own save panel puts the name the export will write in its name field before it closes,
// so the panel's own replace question is asked of that name.
class ExportSavePanel final : public pelorin::ui::ChooserDialog {
public:
    ExportSavePanel(QWidget* parent, pelorin::ui::Chooser chooser, engine::ExportFormat format)
        : pelorin::ui::ChooserDialog(parent, std::move(chooser)), format_(format) {}

    void accept() override {
        auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        const QStringList chosen = selectedFiles();
        if (field && field->isVisible() && chosen.size() == 1) {
            const fs::path typed = pelorin::ui::pathFromString(chosen.first());
            const SPE::SavedAs saved = SPE::savedAs(typed, format_);
            if (saved.path != typed) {
                // The rule only appends: the field keeps what was typed, folders included.
                QString text = field->text();
                while (text.endsWith(QLatin1Char('.'))) text.chop(1);
                field->setText(text + QLatin1Char('.') + qs(std::string(format_.fileExtension())));
            }
        }
        pelorin::ui::ChooserDialog::accept();
    }

private:
    engine::ExportFormat format_;
};

// The work's threads are done with its memory: without the hand-back every export left tens of
// megabytes more resident than the last.
void returnFreeMemory() {
    if (services().returnFreeMemory) services().returnFreeMemory();
}

// Ends the progress sheet and releases the busy flag: both hops do this first.
void finishRun(const std::shared_ptr<exporting::ExportProgressController>& progress) {
    progress->end();
    services().endExport();
    returnFreeMemory();
}

void showSuccess(QWidget* window, const fs::path& destination, std::pair<int, int> planned,
                 const engine::EncodeReport& report) {
    std::optional<nlohmann::json> receipt;
    if (auto at = queue::ReceiptLocation::existingPath(destination)) {
        try {
            receipt = nlohmann::json::parse(platform::files::readFile(*at));
        } catch (...) {
            receipt.reset(); // an unreadable receipt adds no lines
        }
    }
    const std::string text = SPE::successInformative(destination, SPE::publishedSize(receipt, planned), report,
                                                     queue::ReceiptLocation::savedSentence(1), receipt,
                                                     [](std::int64_t bytes) {
                                                         return platform::format::byteCountFile(
                                                             std::uint64_t(std::max<std::int64_t>(bytes, 0)));
                                                     });
    QMessageBox* sheet = successSheet(window, destination, text);
    if (window) {
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        sheet->open();
    } else {
        sheet->setWindowModality(Qt::ApplicationModal);
        pelorin::ui::runModal(sheet, [](QMessageBox&, int) {});
    }
}

void refuseBusy(QWidget* window) {
    QMessageBox* busy = alert(window, QStringLiteral("An export is already running"),
                              QStringLiteral("Wait for it to finish, then export again."));
    busy->addButton(QMessageBox::Ok);
    pelorin::ui::markInformational(busy);
    busy->setAttribute(Qt::WA_DeleteOnClose);
    busy->setWindowModality(Qt::WindowModal);
    busy->open();
}

// The alert Close answers with while an export runs; one at a time.
QPointer<QMessageBox>& closeRefusal() {
    static QPointer<QMessageBox> shown;
    return shown;
}

void begin(const Window& window, DocumentTabs::Document document, SPE::Inputs inputs) {
    if (!window.widget) return;
    auto progress = std::make_shared<exporting::ExportProgressController>("Exporting " +
                                                                          inputs.destination.filename().string());
    // An export that began while the panel was open.
    if (!services().beginExport(progress)) return refuseBusy(window.widget);
    progress->show();
    exporting::ui::ExportProgressWindow::beginSheet(progress, window.widget);
    window.setExporting(document);
    inputs.progress = progress;
    const fs::path destination = inputs.destination;
    const auto source = inputs.source;
    const auto planned = SPE::writtenSize(inputs);
    // The export ends and reports even when its tab has closed; a window that is gone (the program
    // ending) only gets the busy flag back.
    SPE::start(
        std::move(inputs),
        [window, document, progress, destination, source, planned](SPE::Outcome outcome) {
            if (!window.widget) {
                finishRun(progress);
                if (std::holds_alternative<SPE::Success>(outcome)) document->exportedSinceCanvas = true;
                return;
            }
            window.setExporting(nullptr);
            if (auto* success = std::get_if<SPE::Success>(&outcome)) {
                // The progress sheet goes first: a notice never covers it and its Stop.
                finishRun(progress);
                // Written: from here nothing of the photo is lost, the text review included.
                document->exportedSinceCanvas = true;
                subject::ui::NoticeAlerts::presentTextOutcome(success->text, source.image, source.orientation,
                                                              destination);
                if (window.activeDocument() == document) window.refresh();
                showSuccess(window.widget->isVisible() ? window.widget.data() : nullptr, destination, planned,
                            success->report);
                return;
            }
            const auto error = std::get<std::exception_ptr>(outcome);
            finishRun(progress);
            try {
                std::rethrow_exception(error);
            } catch (const engine::EngineError& e) {
                if (e.kind() == engine::EngineError::Kind::cancelled) {
                    if (window.activeDocument() == document) window.refresh();
                    return;
                }
            } catch (...) {}
            window.present(error, "Export failed");
        },
        services().collaborators);
}

// The save panel for the checked photo; the export begins once a destination is chosen.
void chooseDestination(const Window& window, DocumentTabs::Document document, SPE::Inputs inputs, bool sameSize) {
    const engine::SourceImage& source = inputs.source;
    const exporting::ExportOptions& options = inputs.options;
    const fs::path folder = source.path.parent_path();
    // Named and described by the size of the file written, the canvas's when there is one.
    const auto [writtenWidth, writtenHeight] = SPE::writtenSize(inputs);
    fs::path suggested;
    try {
        suggested = exporting::NamingEngine::defaultOutputPath(source.path, writtenWidth, writtenHeight, options.format,
                                                               [](const fs::path& p) {
                                                                   std::error_code ec;
                                                                   return fs::symlink_status(p, ec).type() !=
                                                                          fs::file_type::not_found;
                                                               });
    } catch (const exporting::NamingError& e) {
        if (e.kind() != exporting::NamingError::Case::nameTooLong) throw;
        // Offered as it is, for the user to shorten: saving under it says why it cannot be.
        suggested = folder / e.detail();
    }
    QFileDialog* panel =
        savePanel(window.widget,
                  {.title = QStringLiteral("Export Full Resolution"),
                   .explanation = qs(SPE::panelMessage(writtenWidth, writtenHeight, sameSize, options.format)),
                   .folder = folder,
                   .name = pelorin::ui::pathString(suggested.filename())},
                  options.format);
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QFileDialog::finished, panel, [window, panel, document, inputs](int result) mutable {
        const QStringList chosen = panel->selectedFiles();
        if (result != QDialog::Accepted || !window.widget || chosen.isEmpty()) {
            returnFreeMemory(); // what the subject check held
            return;
        }
        const fs::path typed = pelorin::ui::pathFromString(chosen.first());
        // After the panel has gone, so the progress sheet is the window's only sheet.
        platform::asyncMain([window, document, inputs, typed]() mutable {
            if (!window.widget) return;
            // The file is what its name says: the name's format, or the chosen one's extension.
            const SPE::SavedAs saved = SPE::savedAs(typed, inputs.options.format);
            if (saved.path != typed) {
                std::error_code ec;
                if (fs::symlink_status(saved.path, ec).type() != fs::file_type::not_found &&
                    !confirmReplace(saved.path))
                    return;
            }
            if (saved.format != inputs.options.format) {
                // Another format asks its own questions (16 bits to 8, WebP's side limit).
                inputs.options = SPE::inFormat(inputs.options, saved.format);
                if (!window.widget || !preflight(window, *inputs.engine, inputs.source, inputs.options)) return;
            }
            inputs.destination = saved.path;
            begin(window, document, std::move(inputs));
        });
    });
    panel->open();
}

// The photo's canvas identity and its subject check, off the main thread behind a sheet with what
// it does, a bar of unknown length and Stop; then the quality alert when it raised flags, and the save panel.
// Stop ends the export there, before any panel: the check's answer, when it comes, is dropped.
void checkThenChoose(const Window& window, DocumentTabs::Document document, SPE::Inputs inputs, bool sameSize) {
    const std::string name = inputs.source.path.filename().string();
    auto check = std::make_shared<exporting::ExportProgressController>("Checking " + name);
    check->showWaiting(name, "Checking the subject for blur or clipping\u2026");
    auto* sheet = exporting::ui::ExportProgressWindow::beginSheet(check, window.widget);
    sheet->setObjectName(QStringLiteral("subjectCheckSheet"));
    QObject::connect(sheet->stopButton(), &QPushButton::clicked, sheet, [check] { check->end(); });

    platform::ThreadPool::shared().async([window, document, inputs = std::move(inputs), sameSize, check,
                                          identity = document->sourceIdentity,
                                          collaborators = services().collaborators]() mutable {
        // A stopped check's network gives way too, so the thread is free for what comes next.
        const SPE::Checked checked = [&] {
            const subject::SegmentationModel::StopWhen giveWay([check] { return check->stopped(); });
            return SPE::checkSource(inputs.source, identity, collaborators);
        }();
        platform::asyncMain(
            [window, document = std::move(document), inputs = std::move(inputs), sameSize, check, checked]() mutable {
                if (check->stopped()) {
                    returnFreeMemory();
                    return;
                }
                check->end();
                if (!window.widget) return;
                inputs.canvasSourceIdentity = checked.canvasSourceIdentity;
                inputs.qualityFlags = checked.qualityFlags;
                inputs.qualityMs = checked.qualityMs;
                if (checked.qualityFlags && !checked.qualityFlags->empty())
                    subject::ui::NoticeAlerts::presentQualityAdvisory(checked.qualityFlags);
                if (!window.widget) return;
                chooseDestination(window, document, std::move(inputs), sameSize);
            });
    });
}

} // namespace

Services Services::live() {
    Services s;
    s.beginExport = [](std::shared_ptr<exporting::ExportProgressController> progress) {
        return exporting::ExportController::shared().beginWindowExport(std::move(progress));
    };
    s.endExport = [] { exporting::ExportController::shared().endWindowExport(); };
    s.reveal = [](const fs::path& file) { desktop::FileOpener::shared().revealInBackground(file); };
    s.returnFreeMemory = [] { platform::process::returnFreeMemory(); };
    return s;
}

Services& services() {
    static Services shared = Services::live();
    return shared;
}

QFileDialog* savePanel(QWidget* window, pelorin::ui::Chooser chooser, engine::ExportFormat format) {
    chooser.kind = pelorin::ui::Chooser::Kind::save;
    auto* panel = new ExportSavePanel(window, std::move(chooser), format);
    panel->setObjectName(QStringLiteral("exportSavePanel"));
    const QString extension = qs(std::string(format.fileExtension()));
    panel->setNameFilter(qs(std::string(format.title())) + QStringLiteral(" image (*.") + extension + QLatin1Char(')'));
    panel->setDefaultSuffix(extension);
    // The filter puts its own extension on the name in hand: the proposed name as it stands.
    if (!panel->chooser().name.isEmpty()) panel->selectFile(panel->chooser().name);
    panel->setOption(QFileDialog::DontConfirmOverwrite, false);
    panel->setWindowModality(Qt::WindowModal);
    return panel;
}

QMessageBox* successSheet(QWidget* window, const fs::path& destination, const std::string& informative) {
    QMessageBox* sheet = alert(window, QStringLiteral("Exported ") + pelorin::ui::pathString(destination.filename()),
                               qs(informative));
    sheet->setObjectName(QStringLiteral("exportSuccessSheet"));
    // It only tells: a photo handed over while it is up opens at once, behind it.
    pelorin::ui::markInformational(sheet);
    sheet->setIcon(QMessageBox::Information);
    QPushButton* show = sheet->addButton(QStringLiteral("Show in Files"), QMessageBox::AcceptRole);
    QPushButton* ok = sheet->addButton(QMessageBox::Ok);
    sheet->setDefaultButton(show);
    sheet->setEscapeButton(ok);
    QObject::connect(show, &QPushButton::clicked, sheet, [destination] {
        if (services().reveal) services().reveal(destination);
    });
    return sheet;
}

void exportDocument(const Window& window) {
    const auto document = window.activeDocument();
    if (!document || !document->source || !document->engine) {
        pelorin::ui::beep();
        return;
    }
    const engine::SourceImage& source = *document->source;
    const auto engine = document->engine;
    const exporting::ExportOptions options = document->options.resolvedFormat(source.path);

    // An export already running refuses at once, before any question or the save panel; the flag
    // is only tested here (taken and given back), and taken for real once the destination is chosen.
    if (!services().beginExport(nullptr)) return refuseBusy(window.widget);
    services().endExport();

    const auto size = preflight(window, *engine, source, options);
    if (!size) return;

    SPE::Inputs inputs;
    inputs.engine = engine;
    inputs.source = source;
    inputs.options = options;
    inputs.width = size->width;
    inputs.height = size->height;
    checkThenChoose(window, document, std::move(inputs), size->sameSize);
}

void refuseClose(QWidget* window, const fs::path& photo) {
    auto& shown = closeRefusal();
    if (shown && shown->isVisible()) {
        shown->raise();
        shown->activateWindow();
        return;
    }
    const std::string name = pelorin::ui::pathString(photo.filename()).toStdString();
    QMessageBox* box = alert(window, qs(SinglePhotoExport::closeRefusedMessage(name)),
                             QString::fromUtf8(SinglePhotoExport::closeRefusedInformative));
    box->setObjectName(QStringLiteral("closeRefused"));
    box->addButton(QMessageBox::Ok);
    pelorin::ui::markInformational(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    shown = box;
}

} // namespace pelorin::window::ui::SinglePhotoExportCommand
