// The sheet in which the user sets a photo's canvas step (None, Exact, Crop, Suggested framing
// (AI)) and sees it on that very photo before confirming.
#pragma once
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "engine/ExportFormat.h"
#include "engine/Image.h"
#include "subject/CanvasRecords.h"
#include "subject/Geometry.h"
#include "subject/SegmentationModel.h"

class QDialog;
class QLabel;
class QWidget;

namespace pelorin::subject::ui {

// Main thread only; the subject detection runs on a worker while the sheet says so and offers
// Stop, and Confirm waits for it. The sheet works in pixels of the resampled image (the size the export enlarges to)
// but never renders an enlargement: every preview is the upright source, scaled into a 200-pixel box.
namespace CanvasPreviewSheet {

// Called at most once, after the sheet has closed, on Confirm: the canvas (none for None) and,
// for Suggested framing, the subject centre in resampled pixels.
using Apply = std::function<void(std::optional<Canvas> canvas, std::optional<Point> centre)>;

// Builds the sheet, opens it window-modal on `parent` and returns it at once. `canvas` is the
// photo's current canvas, if any, and `centre` the subject centre confirmed with it: the sheet
// opens on them (a crop at its confirmed place, a framing on its confirmed centre without seeking
// the subject again), so Confirm without a change hands them back unchanged. Cancel, Escape and
// every other way out but Confirm end it without calling `apply`. `segmenter` decides (once)
// whether suggested framing can run.
QDialog* present(QWidget* parent, std::shared_ptr<const engine::PixelImage> uprightSource, int resampledW,
                 int resampledH, const std::optional<Canvas>& canvas, std::optional<Point> centre,
                 engine::ExportFormat format, Apply apply,
                 const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// A wrapping secondary-coloured label at 11 points, 480 wide.
QLabel* note(const QString& text);

} // namespace CanvasPreviewSheet

} // namespace pelorin::subject::ui
