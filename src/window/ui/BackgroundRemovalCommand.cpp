#include "window/ui/BackgroundRemovalCommand.h"

#include "window/TabCommands.h"
#include "window/ui/DocumentWindow.h"
#include "window/ui/SinglePhotoExportCommand.h"

#include "platform/Dispatch.h"
#include "platform/ProcessInfo.h"
#include "queue/ReceiptLocation.h"
#include "subject/BackgroundRemoval.h"
#include "subject/SegmentationModel.h"
#include "ui/AlertAccessory.h"
#include "ui/Beep.h"
#include "ui/BusyBar.h"
#include "ui/ButtonRow.h"
#include "ui/DialogLifetime.h"
#include "ui/PathText.h"

#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <atomic>

namespace pelorin::window::ui::BackgroundRemovalCommand {

namespace {

namespace BRW = BackgroundRemovalWork;
namespace fs = std::filesystem;
using Document = DocumentTabs::Document;

QString qs(const std::string& text) { return QString::fromStdString(text); }

QMessageBox* alert(QWidget* parent, const QString& message, const QString& informative) {
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setInformativeText(informative);
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

// The cut-out is written. It only tells: a photo handed over while it is up opens at once, behind it.
void sayRemoved(QWidget* window) {
    QMessageBox* box = alert(window, QStringLiteral("Background removed"),
                             qs(std::string(subject::BackgroundRemoval::disclosure) + " " +
                                subject::BackgroundRemoval::inspectionCaution + "\n\n" +
                                queue::ReceiptLocation::savedSentence(1)));
    box->setObjectName(QStringLiteral("backgroundRemoved"));
    pelorin::ui::markInformational(box);
    box->open();
}

void clearFlags(PhotoDocument& d) {
    d.backgroundRemovalInFlight = false;
    d.bgMaskUnderInspection = false;
    d.bgMaskInspected = false;
    d.bgCompositeSaved = false;
}

// The run has ended: the photo holds no mask to lose any more, and its tab's mark of unsaved work
// goes. The window hears of it after the step that ended the run (the inspection sheet also closes
// as the window goes, whose parts are gone by then), if it is still there.
void endRun(const QPointer<DocumentWindow>& weak, PhotoDocument& d) {
    clearFlags(d);
    platform::asyncMain([weak] {
        if (weak) weak->refresh();
    });
}

// The inspection sheet open on the window, one at a time, with its photo.
struct OpenInspection {
    QPointer<QDialog> sheet;
    Document document;
};
OpenInspection& openInspection() {
    static OpenInspection shared;
    return shared;
}
bool inspecting() { return openInspection().sheet && openInspection().sheet->isVisible(); }

// A question over the inspection sheet (one at a time): the mask and the corrections would go
// with it. `discard` runs after the sheet has closed as cancelled, only for the first button.
void askBeforeDiscarding(const QString& message, const QString& informative, const QString& destructive,
                         std::function<void()> discard) {
    static QPointer<QMessageBox> asked;
    if (asked && asked->isVisible()) {
        asked->raise();
        asked->activateWindow();
        return;
    }
    QPointer<QDialog> sheet = openInspection().sheet;
    QMessageBox* box = alert(sheet, message, informative);
    box->setObjectName(QStringLiteral("inspectionCloseQuestion"));
    box->setIcon(QMessageBox::Warning);
    // Roles only order the buttons on screen: one role keeps the destructive button first.
    QPushButton* first = box->addButton(destructive, QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::AcceptRole);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, first, sheet, discard = std::move(discard)] {
        if (box->clickedButton() != first) return; // the sheet stays as it was
        if (sheet) sheet->reject();
        platform::asyncMain(discard);
    });
    asked = box;
    box->open();
    box->raise();
    pelorin::ui::activateOnceShown(box);
}

// The window manager's close of the inspection sheet asks first; its own Cancel and Escape do not.
class AskBeforeClosing final : public QObject {
public:
    AskBeforeClosing(QDialog* sheet, Document d) : QObject(sheet), document_(std::move(d)) {
        sheet->installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::Close || !event->spontaneous()) return false;
        event->ignore();
        askBeforeDiscarding(QStringLiteral("Discard the AI mask?"),
                            QStringLiteral("The AI background mask for \u201c") +
                                pelorin::ui::pathString(document_->path.filename()) +
                                QStringLiteral("\u201d has not been saved. Closing the inspection discards the mask "
                                               "and your corrections. The original photo file is not changed."),
                            QStringLiteral("Discard"), [] {});
        return true;
    }

private:
    Document document_;
};

bool isOpen(DocumentWindow& window, const Document& d) { return window.session().tabs().document(d->id) != nullptr; }

// The network's run and the write leave their buffers freed in the pool threads' arenas.
void returnFreeMemory() {
    if (services().returnFreeMemory) services().returnFreeMemory();
}

// The write finishes and reports whatever happens to the tab; only a window that is gone (the
// program ending) hears nothing.
void write(QPointer<DocumentWindow> weak, Document d, BRW::WriteInputs inputs) {
    platform::ThreadPool::shared().async(
        [weak, d, inputs = std::move(inputs), collaborators = services().collaborators] {
            std::exception_ptr error;
            try {
                BRW::write(inputs, collaborators);
            } catch (...) {
                error = std::current_exception();
            }
            platform::asyncMain([weak, d, error] {
                returnFreeMemory();
                endRun(weak, *d);
                DocumentWindow* held = weak.data();
                if (!held) return;
                if (error) {
                    held->present(error, "Background removal failed");
                    return;
                }
                sayRemoved(held);
            });
        });
}

void chooseLocation(QPointer<DocumentWindow> weak, Document d, BRW::WriteInputs inputs) {
    QFileDialog* panel = SinglePhotoExportCommand::savePanel(
        weak,
        {.title = QStringLiteral("Remove Background (AI)"),
         .folder = inputs.source.path.parent_path(),
         .name = pelorin::ui::pathString(BRW::suggestedName(inputs.source.path, inputs.kind.format))},
        inputs.kind.format);
    panel->setObjectName(QStringLiteral("backgroundRemovalSavePanel"));
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QFileDialog::finished, panel, [weak, d, panel, inputs](int result) mutable {
        const QStringList chosen = panel->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty() || !weak) {
            endRun(weak, *d);
            return;
        }
        inputs.destination = pelorin::ui::pathFromString(chosen.first());
        write(weak, d, std::move(inputs));
    });
    panel->open();
}

void commit(QPointer<DocumentWindow> weak, Document d, engine::SourceImage source,
            std::shared_ptr<const engine::PixelImage> upright, subject::MaskInspectionResult inspection) {
    if (!weak) {
        clearFlags(*d);
        return;
    }
    BRW::WriteInputs inputs;
    inputs.source = std::move(source);
    inputs.upright = std::move(upright);
    inputs.inspection = std::move(inspection);
    inputs.colourPolicy = d->options.colourPolicy; // later edits of the photo do not reach this run
    QMessageBox* box = alert(weak, QStringLiteral("Composite background"),
                             QStringLiteral("Commit the inspected AI mask. Background removed using AI masking."));
    box->setObjectName(QStringLiteral("backgroundRemovalFormat"));
    box->setIcon(QMessageBox::Question);
    std::vector<QPushButton*> buttons;
    for (const auto& kind : BRW::outputKinds())
        buttons.push_back(box->addButton(QString::fromUtf8(kind.title), QMessageBox::AcceptRole));
    QPushButton* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::AcceptRole);
    box->setDefaultButton(buttons.front());
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, box, [weak, d, box, buttons, inputs](int) mutable {
        if (!weak) return;
        // Escape and the window manager's close count as Cancel: no TIFF nobody chose.
        const auto it = std::find(buttons.begin(), buttons.end(), box->clickedButton());
        if (it == buttons.end()) {
            endRun(weak, *d);
            return;
        }
        inputs.kind = BRW::outputKinds()[std::size_t(it - buttons.begin())];
        // After the alert has gone, so the panel is the window's only sheet.
        platform::asyncMain([weak, d, inputs]() mutable { chooseLocation(weak, d, std::move(inputs)); });
    });
    box->open();
}

} // namespace

bool askToCloseInspectedTab(DocumentWindow& window, const std::optional<std::string>& id) {
    if (!inspecting()) return false;
    const Document d = openInspection().document;
    if (!d || (id && *id != d->id) || !isOpen(window, d)) return false;
    QPointer<DocumentWindow> weak(&window);
    askBeforeDiscarding(QStringLiteral("Close without exporting?"), qs(TabCommands::closeConfirmText(*d)),
                        QStringLiteral("Close"), [weak, d] {
                            if (weak && isOpen(*weak, d)) weak->session().closeTab(d->id);
                        });
    return true;
}

Services Services::live() {
    Services s;
    s.unavailableReason = [] { return subject::SegmentationModel::segmenter().unavailableReason(); };
    s.uprightMask = [](const engine::SourceImage& source) { return BRW::uprightMask(source); };
    s.inspect = [](QWidget* parent, std::shared_ptr<const engine::PixelImage> image, subject::ForegroundMask mask,
                   subject::ui::MaskInspectionSheet::Done done) {
        return subject::ui::MaskInspectionSheet::present(parent, std::move(image), std::move(mask), std::move(done));
    };
    s.returnFreeMemory = [] { platform::process::returnFreeMemory(); };
    return s;
}

Services& services() {
    static Services shared = Services::live();
    return shared;
}

QMessageBox* progressSheet(QWidget* window, std::function<void()> stopped) {
    QMessageBox* progress = alert(window,
                                  QStringLiteral("Finding foreground with the on-device segmentation model\u2026"),
                                  QStringLiteral("The image stays on this computer. The segmentation model runs on "
                                                 "this computer."));
    progress->setObjectName(QStringLiteral("backgroundRemovalProgress"));
    QPushButton* stop = progress->addButton(QStringLiteral("Stop"), QMessageBox::RejectRole);
    stop->setObjectName(QStringLiteral("stop"));
    progress->setEscapeButton(stop);
    // Stop is a click or Escape: a Return pressed by habit must not throw the wait away.
    pelorin::ui::passReturnToWindow(stop);
    QObject::connect(stop, &QPushButton::clicked, progress, std::move(stopped));
    auto* bar = new pelorin::ui::BusyBar();
    bar->setObjectName(QStringLiteral("busyBar"));
    pelorin::ui::addAlertAccessory(*progress, bar);
    return progress;
}

void removeBackground(DocumentWindow& window) {
    const Document d = window.session().activeDocument();
    if (!d || !d->source) {
        pelorin::ui::beep();
        return;
    }
    // The segmentation network is one call that cannot be interrupted inside: Stop abandons its
    // result and gives the window back at once; the call ends in the background and what it made
    // is dropped.
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    QPointer<DocumentWindow> weak(&window);
    QMessageBox* progress = progressSheet(&window, [abandoned, d, weak] {
        abandoned->store(true);
        endRun(weak, *d);
    });
    progress->open();
    d->backgroundRemovalInFlight = true;

    QPointer<QMessageBox> sheet(progress);
    // The network is loaded and checked against its manifest on first use, seconds for a file of
    // this size: asked in the background, under the progress sheet, the window never freezes.
    platform::ThreadPool::shared().async([weak, sheet, d, abandoned, source = *d->source,
                                          unavailable = services().unavailableReason,
                                          generate = services().uprightMask] {
        std::optional<std::string> reason;
        std::optional<BRW::Upright> upright;
        std::exception_ptr error;
        try {
            if (unavailable) reason = unavailable();
            if (!reason) upright = generate(source);
        } catch (...) {
            error = std::current_exception();
        }
        platform::asyncMain([weak, sheet, d, abandoned, source, reason, upright = std::move(upright), error]() mutable {
            returnFreeMemory();
            if (abandoned->load()) return; // stopped: the window has moved on
            if (sheet) sheet->done(0);
            if (!weak || !isOpen(*weak, d)) return;
            if (reason) {
                endRun(weak, *d);
                auto* box = alert(weak, QStringLiteral("Remove Background requires the on-device segmentation model"),
                                  qs(*reason + " No substitute mask was made."));
                box->setObjectName(QStringLiteral("backgroundRemovalUnavailable"));
                box->setIcon(QMessageBox::Warning);
                pelorin::ui::markInformational(box);
                box->open();
                return;
            }
            if (error) {
                endRun(weak, *d);
                weak->present(error, "Couldn\u2019t create AI mask");
                return;
            }
            auto image = upright->image;
            QDialog* inspection = services().inspect(weak, image, std::move(upright->mask),
                                                     [weak, d, source, image](subject::MaskInspectionResult result,
                                                                              bool accepted) mutable {
                                                         d->bgMaskUnderInspection = false;
                                                         if (openInspection().document == d) openInspection() = {};
                                                         if (!accepted) {
                                                             endRun(weak, *d);
                                                             return;
                                                         }
                                                         if (!weak || !isOpen(*weak, d)) {
                                                             clearFlags(*d);
                                                             return;
                                                         }
                                                         d->bgMaskInspected = true;
                                                         d->bgCompositeSaved = false;
                                                         weak->refresh(); // the tab's mark of unsaved work
                                                         commit(weak, d, std::move(source), image, std::move(result));
                                                     });
            // Until it closes, the sheet holds the photo's unsaved work: Quit and Close ask first.
            if (inspection && inspection->isVisible()) {
                d->bgMaskUnderInspection = true;
                openInspection() = {inspection, d};
                new AskBeforeClosing(inspection, d);
                if (weak) weak->refresh();
            }
        });
    });
}

} // namespace pelorin::window::ui::BackgroundRemovalCommand

namespace pelorin::window::ui {

void DocumentWindow::removeBackground() { BackgroundRemovalCommand::removeBackground(*this); }

bool DocumentWindow::askCloseDuringInspection(const std::optional<std::string>& id) {
    return BackgroundRemovalCommand::askToCloseInspectedTab(*this, id);
}

} // namespace pelorin::window::ui
