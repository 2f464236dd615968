// The interactive surface of the mask inspection sheet: the photo at one pixel per image pixel
// with its foreground mask, a square brush, expand/contract and feather with undo, and the
// corrected mask rebuilt off the main thread after every change.
#pragma once
#include <QImage>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/Image.h"
#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/ForegroundMask.h"
#include "subject/SegmentationModel.h"

namespace pelorin::subject::ui {

// Every member is used on the main thread. Rebuilds run on the view's serial worker: a request
// waits 0.075 s on the scheduler (a newer request replaces it), then expands, edits and feathers
// a copy of the untouched mask and makes the three previews; the result comes back through the
// main queue (platform::asyncMain) and is shown only when it is the newest and not cancelled.
// The worker sees copies of the record, the shared (never copied) image and mask, and the
// rebuild's own cancellation flag; a result for a view that is gone is dropped. No exception
// leaves a rebuild: a preview that cannot be made stays empty and the result is still sent.
class MaskInspectionView : public QWidget {
    Q_OBJECT
public:
    static constexpr double rebuildDelaySeconds = 0.075;
    static constexpr const char workerLabel[] = "com.pelorin.mask-corrections";

    // Collaborators; standard() is the system scheduler and clock, a worker queue of the view's
    // own and the installed segmentation model (which names the model in the records).
    struct Environment {
        std::shared_ptr<platform::Scheduler> scheduler;
        std::shared_ptr<platform::Clock> clock;
        std::shared_ptr<platform::SerialQueue> worker;
        ForegroundSegmenter segmenter;
        static Environment standard();
    };

    // Throws std::invalid_argument for a missing image or a mask whose value count is not
    // width × height. Busy at once: the first rebuild is requested here.
    MaskInspectionView(std::shared_ptr<const engine::PixelImage> image, ForegroundMask mask,
                       Environment environment = Environment::standard(), QWidget* parent = nullptr);
    ~MaskInspectionView() override;

    // The corrections asked for so far. Every assignment (also of an equal value) adds an undo
    // step and requests a rebuild.
    const BackgroundRemovalMaskRecord& record() const { return record_; }
    void setRecord(BackgroundRemovalMaskRecord record);
    // Restores the previous record (no redo); nothing without history.
    void undoCorrection();
    // A new default record; the reset itself can be undone.
    void resetCorrections();
    // One square edit at a point in view (image pixel) coordinates; nothing when the square
    // does not overlap the mask.
    void recordBrushEdit(QPointF point);
    // A stroke (press, drags, release) is one undo step however many squares it records: the
    // first square of a stroke adds the step, the later ones extend it.
    void beginStroke();
    void endStroke();
    // Stops the rebuild in flight; no earlier result is shown afterwards. Busy ends.
    void cancelRebuild();

    // The shown mask with its record's receipt (and the mask's digest) and the three timings.
    MaskInspectionResult inspectionResult() const;

    bool isBusy() const { return busy_; }
    // Told every new busy state.
    void setBusyChanged(std::function<void(bool)> observer) { busyChanged_ = std::move(observer); }

    // The brush: its mode (include paints foreground) and half-side in image pixels; they take
    // effect at the next brush event and request nothing.
    void setIncludeMode(bool include) { includeMode_ = include; }
    bool includeMode() const { return includeMode_; }
    void setBrushRadius(double radius);
    double brushRadius() const { return brushRadius_; }

    // "Mask overlay", "White", "Black" or "Checkerboard"; any other text draws like "White"
    // without the white composite.
    void setPreviewBackground(const QString& name);
    const QString& previewBackground() const { return previewBackground_; }

    // The corrected mask: the record's rule (expand, edits, feather) applied to a copy.
    static ForegroundMask derive(const ForegroundMask& mask, const BackgroundRemovalMaskRecord& record,
                                 const ForegroundMask::Cancelled& cancelled = {});

    // What is shown now.
    const ForegroundMask& mask() const { return mask_; }
    const BackgroundRemovalMaskRecord& displayedRecord() const { return displayedRecord_; }
    const QImage& compositePreview() const { return compositePreview_; }
    const QImage& whitePreview() const { return whitePreview_; }
    const QImage& overlayPreview() const { return overlayPreview_; }
    const QImage& sourceImage() const { return source_; }
    double correctionMs() const { return correctionMs_; }
    long long revision() const { return revision_; }
    std::size_t historyCount() const { return history_.size(); }
    // The region edits held by the history; records share the edits they have in common.
    std::size_t storedEditCount() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    struct Cancellation;
    struct EditNode;
    // Edits as a shared list, newest first: undo steps share their common older edits.
    struct EditList {
        std::shared_ptr<const EditNode> last;
        std::size_t count = 0;
    };
    struct Step {
        std::shared_ptr<const BackgroundRemovalMaskRecord> settings; // the record without its edits
        EditList edits;
    };
    struct Result;

    Step currentStep() const;
    void assign(BackgroundRemovalMaskRecord record, EditList edits);
    void requestRebuild();
    void setBusy(bool busy);
    void showResult(const Result& result);
    BackgroundRemovalMaskRecord defaultRecord() const;

    std::shared_ptr<const engine::PixelImage> image_;
    std::shared_ptr<const ForegroundMask> visionMask_;
    Environment environment_;

    BackgroundRemovalMaskRecord record_;
    EditList recordEdits_;
    std::shared_ptr<const BackgroundRemovalMaskRecord> recordSettings_;
    std::vector<Step> history_;
    bool restoring_ = false;
    // Within a stroke after its first square: squares add no undo step.
    bool inStroke_ = false;
    bool strokeHasStep_ = false;
    // The pointer over the view, for the brush's outline; none when it is elsewhere.
    std::optional<QPointF> hover_;
    QRect outlineRect(QPointF point) const;
    void paintPreview(const QRect& exposed);
    void moveOutline(std::optional<QPointF> point);

    QString previewBackground_ = QStringLiteral("Mask overlay");
    QImage source_;
    QImage compositePreview_;
    QImage whitePreview_;
    QImage overlayPreview_;

    std::shared_ptr<platform::Cancellable> pending_;
    long long revision_ = 0;
    std::shared_ptr<Cancellation> cancellation_;
    bool busy_ = false;
    std::function<void(bool)> busyChanged_;

    BackgroundRemovalMaskRecord displayedRecord_;
    ForegroundMask mask_;
    double inspectionStarted_ = 0;
    double correctionMs_ = 0;
    bool includeMode_ = true;
    double brushRadius_ = 18;
};

} // namespace pelorin::subject::ui
