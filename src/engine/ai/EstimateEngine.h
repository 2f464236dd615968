// The Enhance (AI) method: the one shared AI model runner. It loads the AI-detail network,
// turns a source into a 4× estimate by tiled inference, fits it to the target, blends it with
// the Clarity rendering at a strength and cuts out the asked rectangle; estimates and blends
// are cached so previews and exports of one source and target infer once.
//
// Threads: `shared` is used by preview and export threads at once. renderLock is held for the
// whole of every render (model loading and inference included); progressLock guards only the
// progress observer, which is called on the rendering thread. Cancellation is polled between
// tiles. Errors: EstimateError; EngineError::cancelled and EngineError::tooLarge from render.
#pragma once
#include "engine/EngineTypes.h"
#include "engine/ExportSettingsTable.h"
#include "engine/Image.h"
#include "engine/ai/DnnlNetwork.h"
#include "engine/ai/EstimateError.h"
#include "engine/ai/EstimateTypes.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::engine {

// A loaded model: the network compiled for one policy, and where it came from.
// Thread-safety: immutable; predict() is re-entrant.
class EstimateModel {
public:
    EstimateModel(std::filesystem::path location, std::shared_ptr<const ai::ModelGraph> graph, ai::KernelPolicy policy);

    const std::filesystem::path& location() const { return location_; }
    ai::KernelPolicy kernelPolicy() const { return network_.policy(); }
    const ai::ModelGraph& graph() const { return network_.graph(); }
    ai::ExecutionInfo executionInfo() const { return network_.info(); }
    const ai::DnnlNetwork& network() const { return network_; }

private:
    std::filesystem::path location_;
    ai::DnnlNetwork network_;
};

class EstimateEngine {
public:
    static constexpr const char* modelName = "Real-ESRGAN General x4v3";
    static constexpr const char* modelVersion = "realesr-general-x4v3/8dc7edb9";
    static constexpr const char* precision =
        "float32 I/O; FP16 model weights widened to float32, float32 compute; 8-bit sRGB source encoding; "
        "8-bit premultiplied sRGB/alpha mosaic";
    static constexpr int tileSize = 256;
    static constexpr int context = 16;
    static constexpr int reliableSize = 224;
    static constexpr int gridStride = 192;
    static constexpr int scale = 4;
    static constexpr int featherWidth = 128;
    static_assert(reliableSize == tileSize - 2 * context, "a tile's contributing window is the tile less its context");
    static_assert(gridStride <= reliableSize, "neighbouring contributing windows meet or overlap");
    static constexpr double defaultStrength = ExportSettingsTable::row(ExportSetting::estimateStrength).byDefault;
    static constexpr double minimumStrength = ExportSettingsTable::row(ExportSetting::estimateStrength).minimum;
    static constexpr double maximumStrength = ExportSettingsTable::row(ExportSetting::estimateStrength).maximum;
    // The resource folder of the installed model, under the models folder.
    static constexpr const char* resourceName = "RealESRGAN_General_x4_v3_256x256";

    using ProgressObserver = std::function<void(int done, int total)>;
    using TileHook = std::function<void(const TileTiming&)>;
    using ImageProducer = std::function<RgbaPixels()>;
    using KeepGoing = std::function<bool()>;
    // Finished rows of the 4× mosaic: the first row's index, how many, and their bytes.
    using MosaicRows = std::function<void(int top, int count, const std::uint8_t* rows)>;
    // Rows [top, top + count) of the whole target (the blend base of a banded render).
    using RowsProducer = std::function<RgbaPixels(int top, int count)>;
    // Finished rows of a banded render, in order from the top.
    using RowsSink = std::function<void(int top, const RgbaPixels& rows)>;
    // Target rows a banded render blends and hands on at a time.
    static constexpr int outputBandRows = 256;
    // Target rows resized from the mosaic at a time (whole and banded renders alike).
    static constexpr int resizeBandRows = 128;

    // The process-wide instance (previews, exports, the parity mode).
    static EstimateEngine& shared();
    // A further, independent instance with empty caches (the timing mode makes its own).
    EstimateEngine();
    EstimateEngine(const EstimateEngine&) = delete;
    EstimateEngine& operator=(const EstimateEngine&) = delete;

    // The tile-progress observer: (tiles done, tiles in all) after each tile.
    void setOnModelProgress(ProgressObserver observer);
    ProgressObserver onModelProgress() const;

    // The model at `path`, or at the configured location; cached by location and policy.
    // Throws modelMissing without a location, badModel when it cannot be read.
    std::shared_ptr<const EstimateModel> model(const std::optional<std::filesystem::path>& path,
                                               ai::KernelPolicy policy);

    // The Enhance (AI) rendering of `source` at `target`, blended at `strength` with what
    // `exactMosaic` produces (the Clarity rendering of the whole target), cut to `crop`.
    // `keepGoing` is asked between tiles; false stops with EngineError::cancelled.
    std::shared_ptr<const RgbaPixels> render(const EstimateSource& source, ResampleTarget target,
                                             std::optional<Rect> crop, double strength,
                                             const ImageProducer& exactMosaic, const KeepGoing& keepGoing = {},
                                             const KeepGoing& stopWhileWaiting = {});

    // The same image as render(…, crop: nothing, …), made in bands of target rows: the mosaic is
    // inferred a row of tiles at a time and resized straight into the target, each band blended
    // with `exactRows` of the same rows, so memory follows the bands rather than the 4× mosaic.
    // A whole estimate cached by an earlier render is used instead of inferring again. Nothing
    // is cached. Throws EngineError::tooLarge when even the bands cannot fit.
    void renderBands(const EstimateSource& source, ResampleTarget target, double strength,
                     const RowsProducer& exactRows, const RowsSink& sink, const KeepGoing& keepGoing = {},
                     const KeepGoing& stopWhileWaiting = {});

    // The same image as render(…, crop, …) for a crop, made from only the part of the mosaic
    // that the crop reads and blended with `exactRect` of the crop's rectangle (the blend base
    // cut to it): a preview tile at 100 % costs the few model tiles under it, not the whole
    // photo. A whole estimate cached by an earlier render is cut instead. Nothing is cached.
    using RectProducer = std::function<RgbaPixels(int x, int y, int width, int height)>;
    std::shared_ptr<const RgbaPixels> renderRegion(const EstimateSource& source, ResampleTarget target, Rect crop,
                                                   double strength, const RectProducer& exactRect,
                                                   const KeepGoing& keepGoing = {},
                                                   const KeepGoing& stopWhileWaiting = {});

    static double clampStrength(double s);
    static bool isUnblended(double s);
    // Monotonic seconds.
    static double now();
    // The crop rule of render: integral rectangle, intersected with the image; badImage when empty.
    static RgbaPixels cropImage(const RgbaPixels& image, const std::optional<Rect>& crop);
    // The render key: path | mtime | size | source hash | orientation | WxH | model version.
    static std::string renderKey(const EstimateSource& source, ResampleTarget target);

    // Tiled inference (the pixel work).
    static std::vector<int> gridOrigins(int length);
    // The 4× mosaic of an upright image. Accumulates one row of tiles at a time, so its working
    // memory is the mosaic plus 896 rows of sums.
    RgbaPixels inferTiled(const RgbaPixels& upright, const EstimateModel& model, EstimateCapture* capture,
                          const TileHook& onTile, const KeepGoing& keepGoing = {}) const;
    // The same rows as inferTiled, handed to `sink` a row of tiles at a time instead of kept.
    void inferRows(const RgbaPixels& upright, const EstimateModel& model, EstimateCapture* capture,
                   const TileHook& onTile, const KeepGoing& keepGoing, const MosaicRows& sink) const;
    // The rectangle (x, y, width, height) of inferTiled's mosaic, clipped to it, made from only the
    // tiles whose contributing windows meet it: the same bytes as that part of the whole mosaic.
    // Reports the model's progress over those tiles.
    RgbaPixels inferRegion(const RgbaPixels& upright, const EstimateModel& model, int x, int y, int width, int height,
                           const KeepGoing& keepGoing = {}) const;
    static OwnedPrediction predict(const Tensor& input, const EstimateModel& model);
    // predict() into buffers the caller keeps from tile to tile: `output` holds the network's
    // result and `prediction` its copy. A render's tiles then allocate nothing; fresh 12 MB
    // buffers per tile cost a third of a cold render in page faults and zero-filling.
    static void predictInto(const Tensor& input, const EstimateModel& model, Tensor& output,
                            OwnedPrediction& prediction);
    static float sampleAlpha(const std::uint8_t* bytes, int width, int height, std::size_t rowBytes, int outputX,
                             int outputY);
    static RgbaPixels resize(const RgbaPixels& image, int width, int height);
    // Output rows [y0, y0 + n) of resize() to width × height, written to `out`, from `rows`: the
    // rows of the imageWidth × imageHeight image from row `rowsTop` on, which must hold every
    // row those output rows read.
    static void resizeRows(const std::uint8_t* rows, int rowsTop, int imageWidth, int imageHeight, int width,
                           int height, int y0, int n, std::uint8_t* out);
    // Target pixels (x, y, w, h) of resize() to width × height, written to `out` (rows of w × 4
    // bytes), from `part`: the rectangle of the image at (partX, partY) that they read.
    static void resizeRegion(const RgbaPixels& part, int partX, int partY, int imageWidth, int imageHeight, int width,
                             int height, int x, int y, int w, int h, std::uint8_t* out);
    static std::vector<std::uint8_t> blendedPixels(const std::vector<std::uint8_t>& estimate,
                                                   const std::vector<std::uint8_t>& exact, double strength);
    // Bytes of the largest image the AI path holds for a source and target (mosaic or target,
    // 4 bytes per pixel); above the engine's byte cap the render is refused.
    static long long workingBytes(int sourceWidth, int sourceHeight, ResampleTarget target);
    // Bytes a banded render holds besides its output: the upright source, one row of tiles'
    // sums and the mosaic rows waiting for the resize.
    static long long bandedWorkingBytes(int sourceWidth, int sourceHeight, ResampleTarget target);

    // Counters for tests: inferences run and blend bases produced by this instance.
    int inferenceCount() const;
    int blendBaseCount() const;

private:
    // Waits for another render (the preview's, say) while `stopWhileWaiting` can still answer
    // Stop; it is asked only when the engine is busy, and counts no tile.
    std::unique_lock<std::timed_mutex> lockRender(const KeepGoing& stopWhileWaiting);
    std::shared_ptr<const RgbaPixels> blended(const std::shared_ptr<const RgbaPixels>& estimate, const std::string& key,
                                              double strength, const ImageProducer& exactMosaic);
    static std::optional<std::filesystem::path> configuredPath();
    // The one resize loop: target pixels (x, y0, w, n) from image rows that start at column
    // columnsStart of row rowsTop, rowBytes apart.
    static void resizePart(const std::uint8_t* rows, std::size_t rowBytes, int columnsStart, int rowsTop,
                           int imageWidth, int imageHeight, int width, int height, int x, int y0, int w, int n,
                           std::uint8_t* out);

    // Guarded by renderLock_ (model() also when called from render).
    std::shared_ptr<const EstimateModel> cachedModel_;
    std::optional<std::filesystem::path> cachedPath_;
    std::optional<ai::KernelPolicy> cachedPolicy_;
    std::timed_mutex renderLock_;
    mutable std::mutex progressLock_;
    ProgressObserver modelProgressHandler_;
    struct RenderCache {
        std::string key;
        std::shared_ptr<const RgbaPixels> image;
    };
    struct BlendSources {
        std::string key;
        std::shared_ptr<const RgbaPixels> estimate;
        std::shared_ptr<const RgbaPixels> exact;
    };
    struct BlendCache {
        std::string key;
        double strength = 0;
        std::shared_ptr<const RgbaPixels> image;
    };
    std::optional<RenderCache> renderCache_;
    std::optional<BlendSources> blendSources_;
    std::optional<BlendCache> blendCache_;
    mutable std::mutex countersLock_;
    mutable int inferences_ = 0;
    int blendBases_ = 0;
};

} // namespace pelorin::engine
