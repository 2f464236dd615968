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

// The window-modal "Preparing the canvas preview…" with a busy bar and why it waits, open now.
QMessageBox* openPreparing(QWidget* window, const QString& why) {
    auto* box = new QMessageBox(QMessageBox::NoIcon, QString(), QStringLiteral("Preparing the canvas preview\u2026"),
                                QMessageBox::NoButton, window);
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
    // The first check loads the network and hashes its file, seconds: on a worker, the window
    // answering meanwhile and saying why the sheet waits.
    QPointer<QMessageBox> progress(
        openPreparing(this, QStringLiteral("Checking the on-device segmentation model that suggests a framing.")));
    QPointer<DocumentWindow> weak(this);
    platform::ThreadPool::shared().async([weak, progress, segmenter = segmenter_, answered, continuation] {
        subject::SegmentationCheck check;
        try {
            check.unavailableReason = segmenter.unavailableReason();
        } catch (const std::exception& e) {
            check.unavailableReason = e.what();
        }
        platform::asyncMain([weak, progress, segmenter, answered, continuation, check] {
            if (progress) {
                progress->done(0);
                progress->deleteLater();
            }
            if (weak) continuation(answered(segmenter, check));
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
    QPointer<QMessageBox> progress(openPreparing(
        this, QStringLiteral(
                  "Applying this photo\u2019s rotation so the region you confirm is exactly the region exported.")));
    QPointer<DocumentWindow> weak(this);
    platform::ThreadPool::shared().async([weak, progress, d, generation, image = source.image,
                                          orientation = source.orientation, continuation] {
        std::shared_ptr<const engine::PixelImage> upright;
        std::exception_ptr error;
        try {
            upright = std::make_shared<const engine::PixelImage>(engine::WorkingSpace::upright(*image, orientation));
        } catch (...) {
            error = std::current_exception();
        }
        platform::asyncMain([weak, progress, d, generation, upright, error, continuation] {
            if (progress) {
                progress->done(0);
                progress->deleteLater();
            }
            if (!weak || !weak->session_->tabs().document(d->id) || d->loadGeneration != generation) return;
            if (error) {
                weak->present(error, "Couldn\u2019t prepare the canvas preview");
                return;
            }
            const auto active = weak->session_->tabs().activeID();
            if (!active || *active != d->id) return;
            if (d->source) d->uprightSourceCache = PhotoDocument::UprightCache{generation, upright};
            continuation(upright);
        });
    });
}

} // namespace pelorin::window::ui
