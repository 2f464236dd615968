// Remove Background (AI)… of the photo on screen, the parts that run off the main thread: the
// photo turned upright with its foreground mask, and the cut-out composited, written with its
// job receipt and published together with it. The window's command around them asks, inspects
// and reports (window::ui::BackgroundRemovalCommand).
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

// "CLAIM-BGREMOVE", then "WEBP-16BIT-REDUCED" for a 16-bit source to WebP.
std::vector<std::string> disclosureIDs(const engine::SourceImage& source, engine::ExportFormat format);

struct WriteInputs {
    engine::SourceImage source;
    std::shared_ptr<const engine::PixelImage> upright;
    subject::MaskInspectionResult inspection;
    OutputKind kind;
    engine::ColourPolicy colourPolicy;
    std::filesystem::path destination;
};

struct WriteServices {
    // Nothing: the receipts subsystem's journaled publication.
    std::optional<engine::ReceiptPublication> publication;
    std::function<std::chrono::system_clock::time_point()> now;
};

// Composites, writes and publishes with the receipt; returns the encoder's report.
engine::EncodeReport write(const WriteInputs& inputs, const WriteServices& services = {});

} // namespace pelorin::window::BackgroundRemovalWork
