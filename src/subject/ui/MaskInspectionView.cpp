/*
 * Shows a photo with its foreground mask at one widget pixel per image pixel and lets the user
 * correct the mask with a square brush. Each change goes through assign, which saves an undo step
 * where one is due and asks for a rebuild. After a short delay the rebuild derives the mask and
 * its previews on a worker queue from shared, constant inputs, and sends them to the main thread.
 * showResult takes them over only if no newer change has come in. The view's own fields are
 * touched on the main thread alone, and its record can run ahead of the mask on screen until a
 * rebuild arrives.
 */
#include "subject/ui/MaskInspectionView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

#include <stdexcept>
#include <unordered_set>

#include "engine/ColourPolicy.h"
#include "subject/BackgroundRemoval.h"
#include "subject/MaskInspection.h"
#include "subject/ui/DisplayImage.h"

namespace pelorin::subject::ui {

// The flag of one rebuild: set from the main thread, read by the worker; once set it stays set.
struct MaskInspectionView::Cancellation {
    mutable std::mutex lock;
    bool value = false;
    void set() {
        std::lock_guard guard(lock);
        value = true;
    }
    bool isSet() const {
        std::lock_guard guard(lock);
        return value;
    }
};

// One region edit in a chain that runs from the newest edit back to the oldest. Nodes are never
// changed once made, so undo steps can share them: a step with 50 edits and the next with 51
// differ by a single node.
struct MaskInspectionView::EditNode {
    BackgroundRemovalMaskRecord::RegionEdit edit;
    std::shared_ptr<const EditNode> previous;
};

// What a rebuild sends back to the main thread.
struct MaskInspectionView::Result {
    std::shared_ptr<Cancellation> flag;
    long long revision = 0;
    // The record this mask was derived from, kept with it because the view's record may have moved
    // on by the time the result arrives.
    std::shared_ptr<const BackgroundRemovalMaskRecord> record;
    std::optional<ForegroundMask> mask; // none when the mask itself could not be made
    QImage composite;
    QImage white;
    QImage overlay;
    double elapsedMs = 0;
};

MaskInspectionView::Environment MaskInspectionView::Environment::standard() {
    return Environment{platform::Scheduler::system(), platform::Clock::system(),
                       std::make_shared<platform::SerialQueue>(workerLabel), SegmentationModel::segmenter()};
}

namespace {

// Lets the constructor reject a bad mask inside its initialiser list, before any member relies on
// it.
const ForegroundMask& checked(const ForegroundMask& mask) {
    if (!MaskInspection::acceptsMask(mask)) {
        throw std::invalid_argument("a foreground mask needs exactly width × height values");
    }
    return mask;
}

} // namespace

// Copies the mask into `visionMask_`, which stays the untouched starting point of every rebuild,
// and moves it into `mask_`, the one shown. Members are initialised in the order of their
// declaration, so `visionMask_` has to be declared before `mask_`, or it would copy a moved-from
// mask.
MaskInspectionView::MaskInspectionView(std::shared_ptr<const engine::PixelImage> image, ForegroundMask mask,
                                       Environment environment, QWidget* parent)
    : QWidget(parent), image_(std::move(image)), visionMask_(std::make_shared<const ForegroundMask>(checked(mask))),
      environment_(std::move(environment)), record_(environment_.segmenter), displayedRecord_(environment_.segmenter),
      mask_(std::move(mask)) {
    if (!image_) throw std::invalid_argument("the mask inspection needs a photo");
    // A caller may leave parts of the environment null; they are filled in here, before the first
    // use.
    if (!environment_.scheduler) environment_.scheduler = platform::Scheduler::system();
    if (!environment_.clock) environment_.clock = platform::Clock::system();
    if (!environment_.worker) environment_.worker = std::make_shared<platform::SerialQueue>(workerLabel);
    recordSettings_ = std::make_shared<const BackgroundRemovalMaskRecord>(record_);
    // A flag exists from the start, so requestRebuild and the destructor can set it without a null
    // test.
    cancellation_ = std::make_shared<Cancellation>();
    inspectionStarted_ = environment_.clock->monotonicSeconds();
    setFixedSize(image_->width(), image_->height());
    // Tells Qt not to clear the background, so painting has to cover every exposed pixel;
    // paintPreview does so with its first fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // The brush's outline follows the pointer, pressed or not.
    setMouseTracking(true);

    // The photo as the screen shows it, converted once on the worker, ahead of the first rebuild.
    QPointer<MaskInspectionView> self(this);
    // The worker holds the photo by shared pointer and does not look into the view; `self` is
    // tested only back on the main thread, where the view is deleted.
    environment_.worker->async([image = image_, self]() mutable {
        auto shown = std::make_shared<QImage>(displayImage(*image));
        platform::asyncMain([self, shown] {
            if (!self) return;
            self->source_ = std::move(*shown);
            self->update();
        });
    });
    requestRebuild();
}

// Stops the delayed start if it is still waiting and flags a running rebuild. A result already on
// its way finds `self` null and is dropped.
MaskInspectionView::~MaskInspectionView() {
    if (pending_) pending_->cancel();
    cancellation_->set();
    // The worker's queue finishes what it started (the flag makes that quick) before it goes.
}

BackgroundRemovalMaskRecord MaskInspectionView::defaultRecord() const {
    return BackgroundRemovalMaskRecord(environment_.segmenter);
}

ForegroundMask MaskInspectionView::derive(const ForegroundMask& mask, const BackgroundRemovalMaskRecord& record,
                                          const ForegroundMask::Cancelled& cancelled) {
    return record.apply(mask, cancelled);
}

// A step is cheap to keep: a pointer to the settings and the head of the edit chain, not a copy of
// all edits.
MaskInspectionView::Step MaskInspectionView::currentStep() const { return Step{recordSettings_, recordEdits_}; }

// Replaces the whole record while reusing the edit chain where possible. If the current record has
// 3 edits and the new one has 5 that begin with the same 3, two nodes are added. If the new list
// is shorter or begins differently, the chain is built afresh from its first edit.
void MaskInspectionView::setRecord(BackgroundRemovalMaskRecord record) {
    // Share the edits this record has in common with the current one (usually all of them).
    const auto& now = record_.regionEdits;
    const auto& next = record.regionEdits;
    EditList edits;
    if (next.size() >= now.size() && std::equal(now.begin(), now.end(), next.begin())) {
        edits = recordEdits_;
    }
    for (std::size_t i = edits.count; i < next.size(); ++i) {
        edits.last = std::make_shared<const EditNode>(EditNode{next[i], edits.last});
        ++edits.count;
    }
    assign(std::move(record), std::move(edits));
}

// The one place where the record changes. The caller must pass an `edits` chain that matches the
// record's region edits, since undo restores the edits from the chain alone.
void MaskInspectionView::assign(BackgroundRemovalMaskRecord record, EditList edits) {
    // Has to come before the fields change, because it saves the state that undo will return to.
    if (!restoring_) history_.push_back(currentStep());
    const BackgroundRemovalMaskRecord& settings = *recordSettings_;
    if (record.featherPx != settings.featherPx || record.expandPx != settings.expandPx ||
        record.source() != settings.source() || record.model() != settings.model()) {
        // The settings are stored without their region edits, which live in the chain, and a new
        // object is made only if a setting differs. Brush strokes therefore share one settings
        // object across their steps.
        BackgroundRemovalMaskRecord bare = record;
        bare.regionEdits.clear();
        recordSettings_ = std::make_shared<const BackgroundRemovalMaskRecord>(std::move(bare));
    }
    record_ = std::move(record);
    recordEdits_ = std::move(edits);
    requestRebuild();
}

// Rebuilds the last saved record from its settings and its chain, then makes it current. With an
// empty history nothing happens.
void MaskInspectionView::undoCorrection() {
    if (history_.empty()) return;
    Step step = std::move(history_.back());
    history_.pop_back();
    BackgroundRemovalMaskRecord record = *step.settings;
    record.regionEdits.resize(step.edits.count);
    std::size_t i = step.edits.count;
    for (const EditNode* node = step.edits.last.get(); node; node = node->previous.get()) {
        // The chain starts at the newest edit, so the list is filled from its end: with 3 edits,
        // indices 2, 1 and 0.
        record.regionEdits[--i] = node->edit;
    }
    // Keeps assign from saving the state being undone as a new step, which would make the next
    // undo go forward again.
    restoring_ = true;
    // Set before assign, which then finds no difference in the settings and keeps the shared
    // object.
    recordSettings_ = step.settings;
    assign(std::move(record), std::move(step.edits));
    restoring_ = false;
}

// Goes through assign like any other change, so a reset can be undone.
void MaskInspectionView::resetCorrections() { assign(defaultRecord(), EditList{}); }

// Adds one square at `point`, given in view coordinates, which match image pixels. When brushEdit
// yields nothing, neither the record nor the history changes.
void MaskInspectionView::recordBrushEdit(QPointF point) {
    auto edit = MaskInspection::brushEdit({point.x(), point.y()}, brushRadius_, includeMode_, mask_.width,
                                          mask_.height);
    if (!edit) return;
    BackgroundRemovalMaskRecord record = record_;
    record.regionEdits.push_back(*edit);
    EditList edits{std::make_shared<const EditNode>(EditNode{*edit, recordEdits_.last}), recordEdits_.count + 1};
    // The stroke's later squares join the step its first square added.
    const bool joinsStep = inStroke_ && strokeHasStep_;
    // Borrows the flag undo uses: assign saves no step, so a stroke of 40 squares goes away with a
    // single undo.
    if (joinsStep) restoring_ = true;
    assign(std::move(record), std::move(edits));
    restoring_ = false;
    if (inStroke_) strokeHasStep_ = true;
}

void MaskInspectionView::setBrushRadius(double radius) {
    brushRadius_ = radius;
    moveOutline(hover_);
}

void MaskInspectionView::beginStroke() {
    inStroke_ = true;
    // Cleared so that the first square of this stroke saves a step of its own, even right after
    // another stroke.
    strokeHasStep_ = false;
}

void MaskInspectionView::endStroke() {
    inStroke_ = false;
    strokeHasStep_ = false;
}

// Counts the distinct edit nodes held by the undo history, leaving out the current record. Steps
// with 1, 2 and 3 edits on the same chain count as 3, not 6.
std::size_t MaskInspectionView::storedEditCount() const {
    std::unordered_set<const EditNode*> seen;
    auto walk = [&](const EditList& list) {
        // At a node already seen the walk can stop, because everything behind it was counted with
        // it.
        for (const EditNode* node = list.last.get(); node && seen.insert(node).second; node = node->previous.get()) {}
    };
    for (const Step& step : history_) walk(step.edits);
    return seen.size();
}

void MaskInspectionView::setBusy(bool busy) {
    busy_ = busy;
    if (busyChanged_) busyChanged_(busy);
}

// Drops any earlier rebuild and schedules one for the current record. Each call cancels the
// waiting start and begins the delay again, so a quick run of changes ends in one rebuild, for the
// last of them.
void MaskInspectionView::requestRebuild() {
    if (pending_) pending_->cancel();
    cancellation_->set();
    // Each rebuild gets a flag of its own. Clearing the old one instead could revive a job that is
    // still running.
    cancellation_ = std::make_shared<Cancellation>();
    const long long revision = ++revision_;
    // A snapshot, because the main thread may change `record_` while the worker reads this one.
    auto record = std::make_shared<const BackgroundRemovalMaskRecord>(record_);
    setBusy(true);

    QPointer<MaskInspectionView> self(this);
    auto work = [flag = cancellation_, record, vision = visionMask_, image = image_, revision, self,
                 clock = environment_.clock] {
        // A job cancelled while it waited in the queue ends here and sends nothing back.
        if (flag->isSet()) return;
        const double start = clock->monotonicSeconds();
        const ForegroundMask::Cancelled cancelled = [flag] { return flag->isSet(); };
        auto result = std::make_shared<Result>();
        result->flag = flag;
        result->revision = revision;
        result->record = record;
        try {
            result->mask = derive(*vision, *record, cancelled);
        } catch (...) {
            // Out of memory: no mask this time; the shown one stays.
        }
        const engine::ColourPolicy policy;
        // Each preview is made on its own, after another look at the flag. If one fails its image
        // stays null, which drawInto skips, while the mask and the other previews are still used.
        if (result->mask && !flag->isSet()) {
            try {
                result->composite = displayImage(BackgroundRemoval::composite(*image, *result->mask, false, policy));
            } catch (...) {}
        }
        // This composite is made only when photo and mask have the same size; otherwise
        // paintPreview uses the ordinary composite on white.
        if (result->mask && !flag->isSet() && image->width() == result->mask->width &&
            image->height() == result->mask->height) {
            try {
                result->white = displayImage(BackgroundRemoval::compositeWhiteLinear(*image, *result->mask, policy));
            } catch (...) {}
        }
        if (result->mask && !flag->isSet()) {
            try {
                result->overlay = overlayImage(*result->mask);
            } catch (...) {}
        }
        result->elapsedMs = (clock->monotonicSeconds() - start) * 1000;
        platform::asyncMain([self, result] {
            if (self) self->showResult(*result);
        });
    };
    // Held weakly so that a delayed start does not keep the queue alive after the view has let go
    // of it.
    std::weak_ptr<platform::SerialQueue> worker = environment_.worker;
    pending_ = environment_.scheduler->after(platform::Seconds(rebuildDelaySeconds), [worker, work] {
        if (auto queue = worker.lock()) queue->async(work);
    });
}

void MaskInspectionView::showResult(const Result& result) {
    // Added before the test below, so time spent on rebuilds that were overtaken counts as well.
    correctionMs_ += result.elapsedMs;
    // A newer request or cancelRebuild raises the revision, and both set the flag, so an outdated
    // result cannot overwrite a newer one or end its busy state.
    if (result.flag->isSet() || result.revision != revision_) return;
    // Mask, previews and record change together or not at all. Without a mask the old set stays,
    // and the view still stops being busy.
    if (result.mask) {
        compositePreview_ = result.composite;
        whitePreview_ = result.white;
        overlayPreview_ = result.overlay;
        mask_ = *result.mask;
        displayedRecord_ = *result.record;
        update();
    }
    setBusy(false);
}

// Ends the rebuild without starting another. Raising the revision shuts out a result that is
// already waiting for the main thread, and the mask on screen stays.
void MaskInspectionView::cancelRebuild() {
    ++revision_;
    if (pending_) pending_->cancel();
    cancellation_->set();
    setBusy(false);
}

MaskInspectionResult MaskInspectionView::inspectionResult() const {
    MaskInspectionResult result;
    result.mask = mask_;
    // Uses the record that belongs to the shown mask, not `record_`, which may hold changes no
    // finished rebuild has covered.
    result.receiptMask = MaskInspection::receipt(displayedRecord_, mask_);
    result.maskMs = visionMask_->generationMs;
    result.correctionMs = correctionMs_;
    result.inspectionMs = (environment_.clock->monotonicSeconds() - inspectionStarted_) * 1000;
    return result;
}

void MaskInspectionView::setPreviewBackground(const QString& name) {
    previewBackground_ = name;
    update();
}

QSize MaskInspectionView::sizeHint() const { return QSize(image_->width(), image_->height()); }

namespace {

// Draws `image` stretched over `bounds`, only where `exposed` needs it, without smoothing.
void drawInto(QPainter& painter, const QImage& image, const QRect& bounds, const QRect& exposed) {
    if (image.isNull() || bounds.isEmpty()) return;
    const QRectF target = QRectF(exposed.intersected(bounds));
    if (target.isEmpty()) return;
    // Scale from widget to image pixels: for an image 200 wide in bounds 100 wide, sx is 2, and an
    // exposed strip at x 10 with width 20 reads the image from 20 with width 40.
    const double sx = double(image.width()) / bounds.width(), sy = double(image.height()) / bounds.height();
    const QRectF source((target.x() - bounds.x()) * sx, (target.y() - bounds.y()) * sy, target.width() * sx,
                        target.height() * sy);
    painter.drawImage(target, image, source);
}

} // namespace

void MaskInspectionView::paintEvent(QPaintEvent* event) {
    // paintPreview has its own painter, which ends when it returns; Qt allows only one active
    // painter on a widget, so the next one is made afterwards.
    paintPreview(event->rect());
    if (!hover_) return;
    // The brush's square under the pointer, black and white so it shows on any photo and background.
    QPainter painter(this);
    // Half a pixel inwards puts a pen of width 1 on pixel centres, so the line stays within the
    // outline's rectangle.
    const QRectF square = QRectF(outlineRect(*hover_)).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(square);
    QPen dashes(Qt::white, 1, Qt::CustomDashLine);
    dashes.setDashPattern({3, 3});
    painter.setPen(dashes);
    painter.drawRect(square);
}

void MaskInspectionView::paintPreview(const QRect& exposedRect) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect exposed = exposedRect;
    const QRect bounds = rect();
    painter.fillRect(exposed, Qt::white);
    // The overlay is drawn over the photo itself. Until the photo has been converted on the worker
    // `source_` is null and the white fill shows through.
    if (previewBackground_ == QLatin1String("Mask overlay")) {
        drawInto(painter, source_, bounds, exposed);
        drawInto(painter, overlayPreview_, bounds, exposed);
        return;
    }
    // Painted beneath the composite, so it shows wherever the mask has left that transparent.
    painter.fillRect(bounds.intersected(exposed), previewBackground_ == QLatin1String("Black") ? Qt::black : Qt::white);
    if (previewBackground_ == QLatin1String("Checkerboard")) {
        // Cells of 16 counted from the lower-left corner, grey where column + row is even.
        const QColor grey = QColor::fromRgbF(2.0 / 3, 2.0 / 3, 2.0 / 3);
        const int w = bounds.width(), h = bounds.height();
        const int firstRow = std::max(0, (h - exposed.bottom() - 1) / 16);
        const int firstColumn = std::max(0, exposed.left() / 16);
        for (int row = firstRow; row * 16 < h; ++row) {
            const int top = h - row * 16 - 16;
            // Later rows lie higher still, so nothing further can touch the exposed area.
            if (top + 16 <= exposed.top()) break;
            for (int column = firstColumn; column * 16 < w && column * 16 <= exposed.right(); ++column) {
                if ((column + row) % 2 == 0) painter.fillRect(QRect(column * 16, top, 16, 16), grey);
            }
        }
    }
    if (previewBackground_ == QLatin1String("White") && !whitePreview_.isNull()) {
        drawInto(painter, whitePreview_, bounds, exposed);
    } else {
        drawInto(painter, compositePreview_, bounds, exposed);
    }
}

void MaskInspectionView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    beginStroke();
    moveOutline(event->position());
    recordBrushEdit(event->position());
}

void MaskInspectionView::mouseMoveEvent(QMouseEvent* event) {
    moveOutline(event->position());
    // Without the left button held, a move only shifts the outline; with it, each move adds a
    // square to the stroke.
    if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
    recordBrushEdit(event->position());
}

void MaskInspectionView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) endStroke();
    QWidget::mouseReleaseEvent(event);
}

void MaskInspectionView::leaveEvent(QEvent* event) {
    moveOutline(std::nullopt);
    QWidget::leaveEvent(event);
}

// The square the brush would paint at `point`, as drawn: its full side, not clipped to the mask.
QRect MaskInspectionView::outlineRect(QPointF point) const {
    // The outline never gets smaller than a radius of 0.5, so the square stays at least one pixel
    // wide.
    const double r = std::max(brushRadius_, 0.5);
    // Rounds outwards to whole pixels: radius 0.5 at x 10.2 spans 9.7 to 10.7 and is drawn from 9
    // to 11.
    return QRectF(point.x() - r, point.y() - r, 2 * r, 2 * r).toAlignedRect();
}

// No point means the pointer has left, which hides the outline. Repainting is limited to the
// square with a margin of 2 pixels, not the whole photo, as this runs on every mouse move.
void MaskInspectionView::moveOutline(std::optional<QPointF> point) {
    if (hover_) update(outlineRect(*hover_).adjusted(-2, -2, 2, 2));
    hover_ = point;
    if (hover_) update(outlineRect(*hover_).adjusted(-2, -2, 2, 2));
}

} // namespace pelorin::subject::ui
