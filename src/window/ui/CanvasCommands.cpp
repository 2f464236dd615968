// The document window's export settings sheet and canvas preview: what the user saved or
// confirmed, where it is stored, and the rule that drops a confirmed crop or framing once the
// photo, its output size or its settings no longer match what was confirmed.
#include "window/ui/DocumentWindow.h"

#include "engine/DimensionResolver.h"
#include "engine/WorkingSpace.h"
#include "export/ui/ExportSettingsSheet.h"
#include "platform/Dispatch.h"
#include "preview/ui/CompareView.h"
#include "preview/ui/InspectorView.h"
#include "subject/ui/CanvasPreviewSheet.h"
#include "ui/Beep.h"
#include "ui/BusyBar.h"
#include "ui/DialogLifetime.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace pelorin::window::ui {

namespace {

bool needsConfirmation(const std::optional<subject::Canvas>& canvas) {
    return subject::CanvasPreviewContext::requiresConfirmation(canvas);
}

// The stored format's token: the canvas context resolves sizes as the inspector shows them.
std::optional<engine::ResolvedSize> resolve(const exporting::ExportOptions& o, const engine::ResampleEngine& engine,
                                            int bits) {
    try {
        return o.resolvedSize(engine.width(), engine.height(), bits);
    } catch (const engine::DimensionError&) {
        return std::nullopt;
    }
}

engine::ExportFormat formatFor(const PhotoDocument& d) {
    return d.options.formatFollowsSource ? d.options.resolvedFormat(d.source ? d.source->path : d.path).format
                                         : d.options.format;
}

// The subject centre confirmed with the photo's canvas as it stands now, for the sheet to reopen on.
std::optional<subject::Point> confirmedCentre(const PhotoDocument& d, const std::string& identity, int width,
                                              int height) {
    const auto& confirmation = d.options.canvasConfirmation;
    const subject::CanvasPreviewContext now{
        identity, width, height,
        subject::CanvasPreviewContext::fingerprint(d.options.canvas, std::string(formatFor(d).rawValue()))};
    return confirmation && confirmation->context == now ? confirmation->subjectCentre : std::nullopt;
}

// The window-modal "Preparing the canvas preview…" with a busy bar, why it waits and a Cancel that
// takes the user back, open now. (Given no button at all, a message box adds an OK that does
// nothing.)
QMessageBox* openPreparing(QWidget* window, const QString& why) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), QStringLiteral("Preparing the canvas preview\u2026"),
                                QMessageBox::Cancel, window);
    box->setObjectName(QStringLiteral("canvasPreparing"));
    box->setInformativeText(why);
    auto* spinner = new pelorin::ui::BusyBar(box);
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) grid->addWidget(spinner, grid->rowCount(), 0, 1, -1);
    box->setWindowModality(Qt::WindowModal);
    box->open();
    return box;
}

} // namespace

exporting::ExportOptions DocumentWindow::effectiveOptions() const {
    auto d = session_->activeDocument();
    if (d && d->source) return d->options.resolvedFormat(d->source->path);
    return session_->options();
}

std::optional<subject::CanvasPreviewContext> DocumentWindow::currentCanvasContext() const {
    auto d = session_->activeDocument();
    if (!d || !d->source || !d->engine || !d->sourceIdentity) return std::nullopt;
    const auto o = session_->options();
    const auto size = resolve(o, *d->engine, d->source->bitsPerComponent);
    if (!size) return std::nullopt;
    return subject::CanvasPreviewContext{
        *d->sourceIdentity, size->width, size->height,
        subject::CanvasPreviewContext::fingerprint(o.canvas, std::string(effectiveOptions().format.rawValue()))};
}

void DocumentWindow::invalidateStaleCanvasConfirmation() {
    auto d = session_->activeDocument();
    if (!d || !d->source || !d->engine || !needsConfirmation(d->options.canvas)) return;
    const auto current = currentCanvasContext();
    if (d->options.canvasConfirmation && current && d->options.canvasConfirmation->context == *current) return;
    d->options.canvas.reset();
    d->options.canvasConfirmation.reset();
    d->canvasConfirmed = false;
    inspector_->updateCanvasButtonTitle(std::nullopt);
}

void DocumentWindow::showExportSettings() {
    const auto target = session_->activeDocument();
    const auto o = session_->options();
    QPointer<DocumentWindow> weak(this);
    exporting::ui::ExportSettingsSheet::present(
        this, effectiveOptions().format, o.jpeg, o.webp, o.colourPolicy,
        [weak, target](const engine::JPEGOptions& jpeg, const engine::WebPEncoder::WebPOptions& webp,
                       const engine::ColourPolicy& colour) {
            if (!weak) return;
            auto& w = *weak;
            if (target && !w.session_->tabs().document(target->id)) return; // closed meanwhile: nothing is stored
            auto copy = target ? target->options : w.session_->idleOptions();
            copy.jpeg = jpeg;
            copy.webp = webp;
            copy.colourPolicy = colour;
            if (target) target->options = copy;
            else w.session_->setIdleOptions(copy);
            copy.save();
            const auto active = w.session_->tabs().activeID();
            const bool onScreen = target ? (active && *active == target->id) : !active;
            if (!onScreen) return;
            const bool keep = colour.profilePolicy == engine::ProfilePolicy::keep;
            w.inspector_->setKeepProfile(keep);
            w.inspector_->setStripGPS(colour.gps == engine::MetadataToggle::strip);
            w.compareView_->setKeepProfile(keep);
            w.refresh();
        });
}

void DocumentWindow::showCanvasPreview() {
    auto d = session_->activeDocument();
    if (!d || !d->source || !d->engine) {
        pelorin::ui::beep();
        return;
    }
    const auto size = resolve(d->options, *d->engine, d->source->bitsPerComponent);
    if (!size) {
        auto* box = new QMessageBox(QMessageBox::Warning, QString(),
                                    QStringLiteral("Resolve a valid target size first"), QMessageBox::Ok, this);
        box->setInformativeText(QStringLiteral(
            "Canvas is configured against the output size \u2014 fix the Size fields, then open Canvas again."));
        pelorin::ui::markInformational(box);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return;
    }
    const std::string identity = d->sourceIdentity ? *d->sourceIdentity
                                                   : subject::CanvasSourceIdentity::of(d->source->path);
    QPointer<DocumentWindow> weak(this);
    const int width = size->width, height = size->height;
    auto apply = [weak, d, width, height, identity](std::optional<subject::Canvas> canvas,
                                                    std::optional<subject::Point> centre) {
        if (!weak || !weak->session_->tabs().document(d->id)) return;
        d->options.canvas = canvas;
        const std::string token(formatFor(*d).rawValue());
        d->options.canvasConfirmation = subject::CanvasConfirmation{
            {identity, width, height, subject::CanvasPreviewContext::fingerprint(canvas, token)}, centre};
        d->canvasConfirmed = needsConfirmation(canvas);
        d->exportedSinceCanvas = false;
        const auto active = weak->session_->tabs().activeID();
        if (active && *active == d->id) weak->inspector_->updateCanvasButtonTitle(canvas);
        weak->refreshTabStrip(); // the tab's unsaved dot, now
    };
    withUprightSource(d, *d->source, [weak, d, width, height, identity, apply](auto upright) {
        if (!weak) return;
        weak->withCheckedSegmenter([weak, d, width, height, identity, apply, upright](auto segmenter) {
            // The photo may have closed, or left the screen, while the network was checked.
            if (!weak || !weak->session_->tabs().document(d->id)) return;
            const auto active = weak->session_->tabs().activeID();
            if (!active || *active != d->id) return;
            subject::ui::CanvasPreviewSheet::present(weak, upright, width, height, d->options.canvas,
                                                     confirmedCentre(*d, identity, width, height), formatFor(*d), apply,
                                                     segmenter);
        });
    });
}

void DocumentWindow::withCheckedSegmenter(std::function<void(subject::ForegroundSegmenter)> continuation) {
    // The answer travels with the segmenter: the sheet asks it again and must not load anything.
    const auto answered = [](subject::ForegroundSegmenter segmenter, const subject::SegmentationCheck& check) {
        segmenter.unavailableReason = [reason = check.unavailableReason] { return reason; };
        segmenter.checked = [check] { return std::optional<subject::SegmentationCheck>(check); };
        return segmenter;
    };
    if (!segmenter_.unavailableReason) {
        continuation(segmenter_);
        return;
    }
    if (segmenter_.checked)
        if (auto check = segmenter_.checked()) {
            continuation(answered(segmenter_, *check));
            return;
        }
    // The first check loads the network and hashes its file: seconds of one core, which the user
    // waits for.
    QPointer<DocumentWindow> weak(this);
    prepareCanvas(QStringLiteral("Checking the on-device segmentation model that suggests a framing."),
                  [weak, segmenter = segmenter_, answered, continuation]() -> std::function<void(bool)> {
                      subject::SegmentationCheck check;
                      try {
                          check.unavailableReason = segmenter.unavailableReason();
                      } catch (const std::exception& e) {
                          check.unavailableReason = e.what();
                      }
                      return [weak, segmenter, answered, continuation, check](bool waiting) {
                          if (weak && waiting) continuation(answered(segmenter, check));
                      };
                  });
}

void DocumentWindow::prepareCanvas(const QString& why, std::function<std::function<void(bool)>()> step) {
    struct Wait {
        QPointer<QMessageBox> box;
        std::shared_ptr<void> hold;
        bool settled = false;   // the step's end closes the box
        bool cancelled = false; // the user did
    };
    auto wait = std::make_shared<Wait>();
    // The preview's render gives the processor to the step until the sheet is up (an AI render
    // would otherwise share it with all of its threads); it goes on where it stopped.
    wait->hold = compareView_->model().holdRendering();
    if (earlyCheck_) tendEarlyCheck(); // the early check in flight, which the step waits on, is held no more
    wait->box = openPreparing(this, why);
    connect(wait->box, &QMessageBox::finished, wait->box, [wait] {
        if (wait->settled) return;
        // Cancel, Escape or the close box: back to the window at once, the preview going on; the
        // step ends on its own and what it found is dropped.
        wait->cancelled = true;
        wait->hold.reset();
        if (wait->box) wait->box->deleteLater();
    });
    // Never queued behind the pool's work (a preview's tiles, a photo decoding).
    platform::asyncOnOwnThread("com.pelorin.canvas.prepare", [wait, step = std::move(step)]() mutable {
        std::function<void(bool)> finish = step();
        platform::asyncMain([wait = std::move(wait), finish = std::move(finish)] {
            wait->settled = true;
            if (wait->box) {
                wait->box->done(0);
                wait->box->deleteLater();
            }
            if (finish) finish(!wait->cancelled);
            wait->hold.reset();
        });
    });
}

void DocumentWindow::tendEarlyCheck() {
    if (!earlyCheckTimer_) return;
    auto& model = compareView_->model();
    const bool previewRenders = (!model.pending().empty() || model.gateScheduled()) && !model.renderHold().held();
    if (earlyCheck_) {
        // Someone waiting on a sheet may be waiting on the check too: it goes on then.
        const bool hold = previewRenders && !sheetAttached();
        if (!hold) earlyCheckHeld_.reset();
        else if (!earlyCheckHeld_) earlyCheckHeld_ = preview::RenderHold::take(earlyCheck_);
        return;
    }
    // Once per process, whichever window starts it: the network and its answer are the process's.
    static bool started = false;
    if (started) {
        if (earlyCheckTimer_) earlyCheckTimer_->stop();
        return;
    }
    const auto d = session_->activeDocument();
    if (!d || !d->engine || previewRenders || sheetAttached()) return;
    started = true;
    if (segmenter_.checked && segmenter_.checked()) return; // checked already
    auto hold = std::make_shared<preview::RenderHold>();
    earlyCheck_ = hold;
    QPointer<DocumentWindow> weak(this);
    // A thread of its own, as the canvas's check: nothing of the pool's work waits behind it. The
    // answer stays with the network, where the first Canvas… finds it, or waits for it to come.
    platform::asyncOnOwnThread("com.pelorin.canvas.early-check", [weak, hold, segmenter = segmenter_] {
        try {
            if (segmenter.pacedCheck) segmenter.pacedCheck([hold] { hold->waitWhileHeld(); });
            else if (segmenter.unavailableReason) segmenter.unavailableReason();
        } catch (...) {
            // Canvas… asks again and says why.
        }
        platform::asyncMain([weak, hold] {
            if (!weak || weak->earlyCheck_ != hold) return;
            weak->earlyCheck_.reset();
            weak->earlyCheckHeld_.reset();
            if (weak->earlyCheckTimer_) weak->earlyCheckTimer_->stop();
        });
    });
}

void DocumentWindow::withUprightSource(const DocumentTabs::Document& d, const engine::SourceImage& source,
                                       std::function<void(std::shared_ptr<const engine::PixelImage>)> continuation) {
    if (source.orientation < 2 || source.orientation > 8) {
        continuation(source.image);
        return;
    }
    if (d->uprightSourceCache && d->uprightSourceCache->generation == d->loadGeneration) {
        continuation(d->uprightSourceCache->image);
        return;
    }
    const int generation = d->loadGeneration;
    QPointer<DocumentWindow> weak(this);
    prepareCanvas(QStringLiteral(
                      "Applying this photo\u2019s rotation so the region you confirm is exactly the region exported."),
                  [weak, d, generation, image = source.image, orientation = source.orientation,
                   continuation]() -> std::function<void(bool)> {
                      std::shared_ptr<const engine::PixelImage> upright;
                      std::exception_ptr error;
                      try {
                          upright = std::make_shared<const engine::PixelImage>(
                              engine::WorkingSpace::upright(*image, orientation));
                      } catch (...) {
                          error = std::current_exception();
                      }
                      return [weak, d, generation, upright, error, continuation](bool waiting) {
                          if (!weak || !weak->session_->tabs().document(d->id) || d->loadGeneration != generation)
                              return;
                          if (error) {
                              // After Cancel the user hears no more of the command.
                              if (waiting) weak->present(error, "Couldn\u2019t prepare the canvas preview");
                              return;
                          }
                          const auto active = weak->session_->tabs().activeID();
                          if (!active || *active != d->id) return;
                          if (d->source) d->uprightSourceCache = PhotoDocument::UprightCache{generation, upright};
                          if (waiting) continuation(upright);
                      };
                  });
}

} // namespace pelorin::window::ui
