// One open photo of the document window: its file, export settings, decoded source, engine and
// view memory. Shared by identity between the tab list and the window; main thread only.
#pragma once
#include "engine/Image.h"
#include "engine/ResampleEngine.h"
#include "engine/SourceImage.h"
#include "export/ExportOptions.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pelorin::window {

// The view a tab is restored to: the zoom percentage (none: fitted) and the output pixel that
// was at the centre of the visible area.
struct TabViewAnchor {
    std::optional<double> zoom;
    double centreX = 0;
    double centreY = 0;
    bool operator==(const TabViewAnchor&) const = default;
};

class PhotoDocument {
public:
    // `key` as given, or the standardised path of `path` when absent.
    PhotoDocument(std::filesystem::path path, std::optional<std::string> key,
                  exporting::ExportOptions options = exporting::ExportOptions());

    // The absolute, normalised path with symbolic links resolved (as far as they exist), so that
    // "." and ".." segments and links do not open a second tab for one file.
    static std::string standardizedKey(const std::filesystem::path& path);

    const std::string id;
    const std::filesystem::path path;
    const std::string key;

    exporting::ExportOptions options;
    std::optional<std::string> sourceIdentity;
    std::optional<TabViewAnchor> zoomAnchor;
    std::optional<double> shownZoomPercent;
    int loadGeneration = 0;
    int lastActivated = 0;
    bool canvasConfirmed = false;
    bool exportedSinceCanvas = false;
    bool bgMaskInspected = false;
    bool bgCompositeSaved = false;
    // The mask inspection sheet is open on this photo: the mask and the corrections made there
    // exist nowhere else until they are composited or discarded.
    bool bgMaskUnderInspection = false;
    std::optional<engine::SourceImage> source;
    std::shared_ptr<const engine::ResampleEngine> engine;
    struct UprightCache {
        int generation = 0;
        std::shared_ptr<const engine::PixelImage> image;
    };
    std::optional<UprightCache> uprightSourceCache;
    bool loading = false;
    std::shared_ptr<const engine::PixelImage> thumbnail;
    std::int64_t decodedBytes = 0;
    bool backgroundRemovalInFlight = false;

    // The file name, as the tab shows it (the bytes of the path kept).
    std::string displayName() const { return path.filename().string(); }
    bool isDecoded() const { return source.has_value(); }
    bool canvasConfirmationPending() const { return canvasConfirmed && !exportedSinceCanvas; }
    bool bgPending() const { return bgMaskInspected && !bgCompositeSaved; }
};

} // namespace pelorin::window
