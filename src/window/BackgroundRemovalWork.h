// Remove Background (AI)… of the photo on screen, the parts that run off the main thread: the
// photo turned upright with its foreground mask, and the cut-out written as a one-run job of the
// export run's item steps (the composite in place of the enlargement, then the staged write, the
// receipt and the publication of both together). The window's command around them asks,
// inspects and reports (window::ui::BackgroundRemovalCommand).
//
// Threads: both functions run on the caller's thread (the command calls them on the shared pool)
// and touch nothing but their inputs. Errors: the orientation's, the segmentation's and
// BackgroundRemovalError from uprightMask; the composite's, the writer's (SourceProtectionError,
// EngineError), the receipt's and the publication's from write, after which no output, receipt
// or staged file of the run exists.
#pragma once
#include "engine/ColourPolicy.h"
#include "engine/ExportFormat.h"
#include "engine/OutputWriter.h"
#include "engine/SourceImage.h"
#include "export/ExportJob.h"
#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/ForegroundMask.h"
#include "subject/SegmentationModel.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::window::BackgroundRemovalWork {

// The four outputs the format question offers, in its button order.
struct OutputKind {
    engine::ExportFormat format = engine::ExportFormat::png;
    bool transparent = true;
    const char* title = "";
};
const std::vector<OutputKind>& outputKinds();

// "<source name>_background-removed.<extension>".
std::string suggestedName(const std::filesystem::path& source, engine::ExportFormat format);

struct Upright {
    std::shared_ptr<const engine::PixelImage> image;
    subject::ForegroundMask mask; // generationMs: turning upright and finding the foreground
};
Upright uprightMask(const engine::SourceImage& source,
                    const subject::ForegroundSegmenter& segmenter = subject::SegmentationModel::segmenter());

struct WriteInputs {
    engine::SourceImage source;
    std::shared_ptr<const engine::PixelImage> upright;
    subject::MaskInspectionResult inspection;
    OutputKind kind;
    engine::ColourPolicy colourPolicy;
    std::filesystem::path destination;
};

// The one-run job of a cut-out: the upright photo held with its inspected mask, written at the
// destination with the cut-out's own settings (JPEG at its defaults, lossy WebP 85 at effort 4),
// whatever the photo's.
exporting::Job job(const WriteInputs& inputs);

// Composites, writes and publishes with the receipt; returns the encoder's report.
engine::EncodeReport write(const WriteInputs& inputs, const exporting::Dependencies& collaborators = {});

} // namespace pelorin::window::BackgroundRemovalWork
