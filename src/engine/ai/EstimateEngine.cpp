/*
 * Makes an enlarged estimate of a photo: the network turns the upright pixels into a mosaic four
 * times as wide and high, which is resized to the target where the sizes differ and, below full
 * strength, blended with a base image the caller supplies. There are three ways in: the whole
 * image, bands from top to bottom, or one region. Each first takes the render lock and holds it to
 * the end, then looks for a finished estimate under a key built from the photo and the target
 * size. The whole-image path stores its estimate for later calls, while the other two read that
 * cache without filling it. The counters and the progress observer have mutexes of their own, so
 * they can be reached while a render holds the lock.
 */
#include "engine/ai/EstimateEngine.h"

#include "engine/LanczosResampler.h"
#include "engine/ResampleEngine.h"
#include "engine/ai/ModelGraph.h"
#include "platform/Format.h"
#include "platform/Paths.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace pelorin::engine {

// The policy is fixed for the life of the network, so a different policy needs a new
// EstimateModel; model() therefore compares it before reusing one.
EstimateModel::EstimateModel(std::filesystem::path location, std::shared_ptr<const ai::ModelGraph> graph,
                             ai::KernelPolicy policy)
    : location_(std::move(location)), network_(std::move(graph), policy) {}

EstimateEngine& EstimateEngine::shared() {
    static EstimateEngine instance; // thread-safe one-time initialisation
    return instance;
}

EstimateEngine::EstimateEngine() = default;

void EstimateEngine::setOnModelProgress(ProgressObserver observer) {
    std::lock_guard lock(progressLock_);
    modelProgressHandler_ = std::move(observer);
}

// Returns a copy taken under the lock, so the caller can invoke the observer after progressLock_
// is released. A replacement set meanwhile does not affect a copy already handed out.
EstimateEngine::ProgressObserver EstimateEngine::onModelProgress() const {
    std::lock_guard lock(progressLock_);
    return modelProgressHandler_;
}

// The environment variable wins over the installed model and is returned even if nothing exists at
// that path, so a wrong setting shows up when loading instead of falling back unnoticed. An empty
// variable counts as unset. The installed path is returned only when it is a directory.
std::optional<std::filesystem::path> EstimateEngine::configuredPath() {
    if (const char* env = std::getenv("PELORIN_ESTIMATE_MODEL"); env && *env) {
        std::error_code ec;
        auto p = std::filesystem::absolute(env, ec);
        return ec ? std::filesystem::path(env) : p;
    }
    auto installed = platform::paths::modelsDir() / resourceName;
    std::error_code ec;
    if (std::filesystem::is_directory(installed, ec)) {
        return installed;
    }
    return std::nullopt;
}

// Keeps one loaded model. Without a path the configured one is looked up on each call, so a
// changed setting takes effect at the next call. This function takes no lock itself: the render
// functions call it while holding the render lock, and that is what guards the three cached fields
// there.
std::shared_ptr<const EstimateModel> EstimateEngine::model(const std::optional<std::filesystem::path>& path,
                                                           ai::KernelPolicy policy) {
    auto location = path ? path : configuredPath();
    if (!location) {
        throw EstimateError::modelMissing();
    }
    // Location and policy decide a hit; the contents of the model files are not compared.
    if (cachedModel_ && cachedPath_ == location && cachedPolicy_ == policy) {
        return cachedModel_;
    }
    auto pair = ai::ModelFile::locate(*location);
    auto graph = ai::ModelFile::load(pair.param, pair.bin);
    auto loaded = std::make_shared<const EstimateModel>(*location, std::move(graph), policy);
    // The fields are set after loading has succeeded, so a load that throws leaves the previous
    // model cached. Replacing the pointer does not end a model that a caller still holds.
    cachedModel_ = loaded;
    cachedPath_ = location;
    cachedPolicy_ = policy;
    return loaded;
}

double EstimateEngine::clampStrength(double s) {
    return ExportSettingsTable::clamped(ExportSetting::estimateStrength, s);
}

// Matches the test the render functions use: a non-finite strength, or one at or above the
// maximum, means the estimate goes out without a base. Values under the minimum are raised to it
// when blending, so they count as blended.
bool EstimateEngine::isUnblended(double s) {
    if (!std::isfinite(s)) {
        return true;
    }
    if (s < minimumStrength) {
        return false;
    }
    return std::min(s, maximumStrength) >= maximumStrength;
}

// Seconds on the steady clock, which changes to the system time do not move. Only the difference
// between two readings has a meaning.
double EstimateEngine::now() {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
    return double(ns.count()) / 1e9;
}

// Strength and crop are left out of the key on purpose: the cache holds the whole, unblended
// estimate, which serves every strength and crop. If stat fails, the placeholders stay, so a file
// "a.jpg" without a hash gives a key starting "a.jpg|-1.0|-1|-|".
std::string EstimateEngine::renderKey(const EstimateSource& source, ResampleTarget target) {
    std::string mtime = "-1.0", size = "-1";
    struct stat st {};
    if (::stat(source.path.c_str(), &st) == 0) {
        double seconds = double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
        mtime = platform::format::shortestDouble(seconds);
        // Whole seconds may print without a decimal point, so "12" becomes "12.0" while "12.5"
        // stays. The letters in the search leave exponents, "inf" and "nan" as they are.
        if (mtime.find_first_of(".eEn") == std::string::npos) {
            mtime += ".0";
        }
        size = std::to_string((long long)st.st_size);
    }
    // The content hash keeps two photos that share a path, time and size apart.
    return source.path.string() + "|" + mtime + "|" + size + "|" + source.sourceHash.value_or("-") + "|" +
           std::to_string(source.orientation) + "|" + std::to_string(target.width) + "x" +
           std::to_string(target.height) + "|" + modelVersion;
}

// Without a crop the whole image is copied. Edges are rounded outwards, so a crop from x 1.2 to
// 3.5 takes columns 1 to 3, three in all. Taking the smaller and larger edge first also accepts a
// rectangle with negative width or height.
RgbaPixels EstimateEngine::cropImage(const RgbaPixels& image, const std::optional<Rect>& crop) {
    if (!crop) {
        return image;
    }
    // The smallest whole-pixel rectangle holding the crop, intersected with the image.
    double x0 = std::floor(std::min(crop->minX(), crop->maxX()));
    double y0 = std::floor(std::min(crop->minY(), crop->maxY()));
    double x1 = std::ceil(std::max(crop->minX(), crop->maxX()));
    double y1 = std::ceil(std::max(crop->minY(), crop->maxY()));
    // This has to come before the clamping, which would turn an infinite edge into the image's
    // border and hide it.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
        throw EstimateError::badImage();
    }
    x0 = std::max(x0, 0.0);
    y0 = std::max(y0, 0.0);
    x1 = std::min(x1, double(image.width));
    y1 = std::min(y1, double(image.height));
    // A crop that is empty or wholly outside the image is an error, not an empty result.
    if (x1 <= x0 || y1 <= y0) {
        throw EstimateError::badImage();
    }
    int cx = int(x0), cy = int(y0), cw = int(x1 - x0), ch = int(y1 - y0);
    RgbaPixels out = RgbaPixels::make(cw, ch);
    for (int y = 0; y < ch; ++y) {
        std::copy_n(image.pixel(cx, cy + y), out.rowBytes(), out.pixel(0, y));
    }
    return out;
}

// Four bytes for each pixel of the larger of mosaic and target, not of their sum. A 1000 × 500
// source with a 2000 × 1000 target has 8,000,000 mosaic pixels against 2,000,000, which gives
// 32,000,000 bytes. The long long factors come first so the products do not overflow int.
long long EstimateEngine::workingBytes(int sourceWidth, int sourceHeight, ResampleTarget target) {
    long long mosaic = 16LL * sourceWidth * sourceHeight;
    long long out = (long long)target.width * target.height;
    return 4 * std::max(mosaic, out);
}

// Estimates the memory of the banded path, which holds the upright photo whole but mosaic and
// target only in strips. With a mosaic height of 4000 and a target height of 2000, one resize band
// reads about twice its own rows, plus 8 spare. The divisor is at least 1, so a zero target height
// does not divide by zero.
long long EstimateEngine::bandedWorkingBytes(int sourceWidth, int sourceHeight, ResampleTarget target) {
    const long long W = 4LL * sourceWidth, H = 4LL * sourceHeight;
    const long long upright = 4LL * sourceWidth * sourceHeight;
    const long long sums = 16LL * W * reliableSize * scale; // colour and weight of 896 rows
    // Mosaic rows waiting: one row of tiles (896) plus what one resize band reads.
    const long long readRows = H * resizeBandRows / std::max(target.height, 1) + 8;
    const long long waiting = 4LL * W * (reliableSize * scale + readRows);
    // The resize's float window and band, and the band being blended with its base.
    const long long resizing = 16LL * W * readRows + 16LL * target.width * resizeBandRows;
    // Three bands exist at once while blending: the estimate's, the base's and the new one
    // blendedPixels returns.
    const long long blending = 3 * 4LL * target.width * outputBandRows;
    return upright + sums + 2 * waiting + resizing + blending;
}

// Waits for the render lock, asking every 50 ms whether the caller still wants the result. The
// callback returns false to stop, and an empty one never stops. If the lock is free at once, it is
// not asked at all. The mutex is not recursive, so callbacks that run during a render must not
// start another render on this engine.
std::unique_lock<std::timed_mutex> EstimateEngine::lockRender(const KeepGoing& stopWhileWaiting) {
    std::unique_lock lock(renderLock_, std::try_to_lock);
    if (lock.owns_lock()) {
        return lock;
    }
    while (!lock.try_lock_for(std::chrono::milliseconds(50))) {
        if (stopWhileWaiting && !stopWhileWaiting()) {
            throw EngineError::cancelled();
        }
    }
    // Stopped while waiting: not even a cached estimate is handed on.
    if (stopWhileWaiting && !stopWhileWaiting()) {
        // The exception destroys the unique_lock, which releases the mutex for the next waiter.
        throw EngineError::cancelled();
    }
    return lock;
}

// Hands the target to the sink from top to bottom, at most outputBandRows rows at a time: with
// bands of 400, a height of 1000 arrives as 400, 400 and 200. The sink has already received
// earlier bands if a later step throws, so its output is complete only when this returns normally.
void EstimateEngine::renderBands(const EstimateSource& source, ResampleTarget target, double strength,
                                 const RowsProducer& exactRows, const RowsSink& sink, const KeepGoing& keepGoing,
                                 const KeepGoing& stopWhileWaiting) {
    const auto lock = lockRender(stopWhileWaiting);
    const int width = target.width, height = target.height;
    const bool blend = std::isfinite(strength) && strength < maximumStrength && exactRows;
    // Used only when blend is true, so a non-finite strength never reaches the arithmetic.
    const double s = std::max(strength, minimumStrength);
    RgbaPixels band = RgbaPixels::make(width, std::min(outputBandRows, height));
    int bandTop = 0, bandFilled = 0;
    // Blends the collected rows with the same rows of the base and hands them on.
    auto flush = [&] {
        band.height = bandFilled;
        band.bytes.resize(band.rowBytes() * std::size_t(bandFilled));
        if (blend) {
            RgbaPixels base = exactRows(bandTop, bandFilled);
            {
                // A separate lock lets blendBaseCount() answer without waiting for the running
                // render.
                std::lock_guard counters(countersLock_);
                ++blendBases_;
            }
            // Checked here because blendedPixels returns the estimate unchanged when the sizes
            // differ, which would hide a wrong base.
            if (base.width != width || base.height != bandFilled) {
                throw EstimateError::badImage();
            }
            band.bytes = blendedPixels(band.bytes, base.bytes, s);
        }
        sink(bandTop, band);
        bandTop += bandFilled;
        bandFilled = 0;
        // Sizes the buffer for the next band, which may be shorter than the rest. After the last
        // one this gives zero rows.
        band.height = std::min(outputBandRows, height - bandTop);
        band.bytes.resize(band.rowBytes() * std::size_t(std::max(band.height, 0)));
    };

    const std::string key = renderKey(source, target);
    // The cached estimate is unblended, so its rows pass through the same flush as new ones. They
    // are copied into the band because flush may replace the band's bytes.
    if (renderCache_ && renderCache_->key == key) {
        const auto cached = renderCache_->image;
        while (bandTop < height) {
            bandFilled = std::min(outputBandRows, height - bandTop);
            std::copy_n(cached->pixel(0, bandTop), band.rowBytes() * std::size_t(bandFilled), band.bytes.data());
            flush();
        }
        return;
    }
    // Tested before the photo's pixels are requested, so a job that is too large fails before the
    // big buffers are made.
    const long long bytes = bandedWorkingBytes(source.uprightWidth, source.uprightHeight, target);
    if (bytes > ResampleEngine::maxOutputBytes) {
        throw EngineError::tooLarge(target.width, target.height, bytes);
    }
    RgbaPixels upright = source.uprightPixels();
    auto loaded = model(std::nullopt, ai::KernelPolicy::jitAllThreads);
    const int mosaicWidth = upright.width * scale, mosaicHeight = upright.height * scale;
    const bool same = mosaicWidth == width && mosaicHeight == height;
    const std::size_t mosaicRowBytes = std::size_t(mosaicWidth) * 4;
    // Mosaic rows from `waitingTop` on that the next resize bands still read.
    std::vector<std::uint8_t> waiting;
    int waitingTop = 0;
    int resized = 0; // target rows made so far
    // The rows have to arrive from the top down without gaps: they are appended to the waiting
    // buffer, whose first row is mosaic row waitingTop, and top + count is taken as the end of
    // what has arrived.
    inferRows(upright, *loaded, nullptr, {}, keepGoing, [&](int top, int count, const std::uint8_t* rows) {
        if (same) {
            for (int r = 0; r < count;) {
                // One delivery can span several bands. With 300 of 400 rows filled and 250
                // arriving, 100 complete the band and the other 150 start the next.
                const int n = std::min(count - r, int(band.height) - bandFilled);
                std::copy_n(rows + std::size_t(r) * mosaicRowBytes, std::size_t(n) * mosaicRowBytes,
                            band.pixel(0, bandFilled));
                bandFilled += n;
                r += n;
                if (bandFilled == band.height) {
                    flush();
                }
            }
            return;
        }
        waiting.insert(waiting.end(), rows, rows + std::size_t(count) * mosaicRowBytes);
        const int available = top + count;
        while (resized < height) {
            // Limited by the room left in the band as well, so one resize step never crosses from
            // one output band into the next.
            const int n = std::min({resizeBandRows, height - resized, band.height - bandFilled});
            const auto window = LanczosResampler::window(mosaicHeight, height, resized, n);
            // The last mosaic row these target rows read has not arrived yet. A window starting at
            // row 90 with 40 rows needs 130, so with 120 available it stays pending until the next
            // delivery.
            if (window.start + window.count > available) {
                break;
            }
            resizeRows(waiting.data(), waitingTop, mosaicWidth, mosaicHeight, width, height, resized, n,
                       band.pixel(0, bandFilled));
            resized += n;
            bandFilled += n;
            if (bandFilled == band.height) {
                flush();
            }
            // Rows before the next window are never read again.
            if (resized < height) {
                const auto next = LanczosResampler::window(mosaicHeight, height, resized,
                                                           std::min(resizeBandRows, height - resized));
                // A strong reduction can make the next window start beyond the rows that have
                // arrived, so the drop stops at those. With waitingTop 100, a next start of 160
                // and 150 available, 50 rows go, the buffer is empty and waitingTop is 150, the
                // number of the next row to arrive.
                const int drop = std::min(next.start, available) - waitingTop;
                if (drop > 0) {
                    waiting.erase(waiting.begin(),
                                  waiting.begin() + std::ptrdiff_t(std::size_t(drop) * mosaicRowBytes));
                    waitingTop += drop;
                }
            }
        }
    });
    // Fewer rows than the target needs is an error, so a short image is not taken for a finished
    // one.
    if (bandTop != height) {
        throw EstimateError::badImage();
    }
}

// Infers just the mosaic part the crop depends on. The crop is in target pixels, and the result
// has the size of the crop after rounding outwards. The result is not put in the render cache,
// since a part cannot stand in for the whole estimate.
std::shared_ptr<const RgbaPixels> EstimateEngine::renderRegion(const EstimateSource& source, ResampleTarget target,
                                                               Rect crop, double strength,
                                                               const RectProducer& exactRect,
                                                               const KeepGoing& keepGoing,
                                                               const KeepGoing& stopWhileWaiting) {
    const auto lock = lockRender(stopWhileWaiting);
    const int width = target.width, height = target.height;
    // The crop as render cuts it: whole pixels, within the target.
    const double x0 = std::max(std::floor(std::min(crop.minX(), crop.maxX())), 0.0);
    const double y0 = std::max(std::floor(std::min(crop.minY(), crop.maxY())), 0.0);
    const double x1 = std::min(std::ceil(std::max(crop.minX(), crop.maxX())), double(width));
    const double y1 = std::min(std::ceil(std::max(crop.minY(), crop.maxY())), double(height));
    // A NaN that reaches these values survives the clamps, because std::max and std::min return
    // their first argument when the comparison is false, and is rejected here. Unlike in
    // cropImage, an infinite outer edge has already been cut to the target's border.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1) || x1 <= x0 || y1 <= y0) {
        throw EstimateError::badImage();
    }
    const int cx = int(x0), cy = int(y0), cw = int(x1 - x0), ch = int(y1 - y0);

    RgbaPixels estimate;
    const std::string key = renderKey(source, target);
    if (renderCache_ && renderCache_->key == key) {
        estimate = cropImage(*renderCache_->image, Rect{double(cx), double(cy), double(cw), double(ch)});
    } else {
        std::shared_ptr<const RgbaPixels> upright = source.sharedUpright
                                                        ? source.sharedUpright()
                                                        : std::make_shared<const RgbaPixels>(source.uprightPixels());
        // The mosaic size, and with it each resampling position below, is derived from these
        // dimensions, so a shared image of another size cannot be used.
        if (!upright || upright->width != source.uprightWidth || upright->height != source.uprightHeight) {
            throw EstimateError::badImage();
        }
        auto loaded = model(std::nullopt, ai::KernelPolicy::jitAllThreads);
        const int mosaicWidth = upright->width * scale, mosaicHeight = upright->height * scale;
        if (mosaicWidth == width && mosaicHeight == height) {
            estimate = inferRegion(*upright, *loaded, cx, cy, cw, ch, keepGoing);
        } else {
            // The mosaic's part that the resize of these target pixels reads; the resampler's
            // weights follow absolute positions, so the pixels are those of the whole resize.
            const auto columns = LanczosResampler::window(mosaicWidth, width, cx, cw);
            const auto rows = LanczosResampler::window(mosaicHeight, height, cy, ch);
            RgbaPixels part = inferRegion(*upright, *loaded, columns.start, rows.start, columns.count, rows.count,
                                          keepGoing);
            if (part.width != columns.count || part.height != rows.count) {
                throw EstimateError::badImage();
            }
            estimate = RgbaPixels::make(cw, ch);
            // The part's origin and the full sizes are passed along so that each weight is
            // computed from the position in the whole mosaic, not from the position within the
            // part.
            resizeRegion(part, columns.start, rows.start, mosaicWidth, mosaicHeight, width, height, cx, cy, cw, ch,
                         estimate.bytes.data());
        }
    }
    if (std::isfinite(strength) && strength < maximumStrength && exactRect) {
        RgbaPixels base = exactRect(cx, cy, cw, ch);
        {
            std::lock_guard counters(countersLock_);
            ++blendBases_;
        }
        if (base.width != cw || base.height != ch) {
            throw EstimateError::badImage();
        }
        estimate.bytes = blendedPixels(estimate.bytes, base.bytes, std::max(strength, minimumStrength));
    }
    return std::make_shared<const RgbaPixels>(std::move(estimate));
}

// Works in a fixed order: whole estimate, then blend, then crop. Because cropping comes last, the
// caches hold whole images, and a moved crop on the same photo costs only a copy.
std::shared_ptr<const RgbaPixels> EstimateEngine::render(const EstimateSource& source, ResampleTarget target,
                                                         std::optional<Rect> crop, double strength,
                                                         const ImageProducer& exactMosaic, const KeepGoing& keepGoing,
                                                         const KeepGoing& stopWhileWaiting) {
    const auto lock = lockRender(stopWhileWaiting);
    const std::string key = renderKey(source, target);
    std::shared_ptr<const RgbaPixels> estimate;
    if (renderCache_ && renderCache_->key == key) {
        estimate = renderCache_->image;
    } else {
        long long bytes = workingBytes(source.uprightWidth, source.uprightHeight, target);
        if (bytes > ResampleEngine::maxOutputBytes) {
            throw EngineError::tooLarge(target.width, target.height, bytes);
        }
        RgbaPixels upright = source.uprightPixels();
        auto loaded = model(std::nullopt, ai::KernelPolicy::jitAllThreads);
        RgbaPixels mosaic = inferTiled(upright, *loaded, nullptr, {}, keepGoing);
        if (mosaic.width != target.width || mosaic.height != target.height) {
            mosaic = resize(mosaic, target.width, target.height);
        }
        estimate = std::make_shared<const RgbaPixels>(std::move(mosaic));
        // Reached only after inference and resizing succeed, so a cancelled or failed render keeps
        // the previous entry. The blend caches carry their own keys; clearing them here frees
        // images that belong to the replaced estimate.
        renderCache_ = RenderCache{key, estimate};
        blendSources_.reset();
        blendCache_.reset();
    }
    std::shared_ptr<const RgbaPixels> result = estimate;
    if (std::isfinite(strength) && strength < maximumStrength && exactMosaic) {
        result = blended(estimate, key, std::max(strength, minimumStrength), exactMosaic);
    }
    if (crop) {
        return std::make_shared<const RgbaPixels>(cropImage(*result, crop));
    }
    // Without a crop the caller shares the cached image itself, not a copy; it is const, so the
    // cache cannot be changed through it.
    return result;
}

// Two levels of reuse: the last blended image for the same key and strength, and the pair of
// source images for the same key. A change of strength alone therefore repeats the arithmetic but
// does not call exactMosaic again.
std::shared_ptr<const RgbaPixels> EstimateEngine::blended(const std::shared_ptr<const RgbaPixels>& estimate,
                                                          const std::string& key, double strength,
                                                          const ImageProducer& exactMosaic) {
    // Exact comparison of the strengths is enough, as a near miss only costs another blend.
    if (blendCache_ && blendCache_->key == key && blendCache_->strength == strength) {
        return blendCache_->image;
    }
    if (!blendSources_ || blendSources_->key != key) {
        RgbaPixels base = exactMosaic();
        {
            std::lock_guard lock(countersLock_);
            ++blendBases_;
        }
        if (base.width != estimate->width || base.height != estimate->height) {
            throw EstimateError::badImage();
        }
        blendSources_ = BlendSources{key, estimate, std::make_shared<const RgbaPixels>(std::move(base))};
    }
    RgbaPixels out;
    out.width = estimate->width;
    out.height = estimate->height;
    out.bytes = blendedPixels(blendSources_->estimate->bytes, blendSources_->exact->bytes, strength);
    auto image = std::make_shared<const RgbaPixels>(std::move(out));
    blendCache_ = BlendCache{key, strength, image};
    return image;
}

// Mixes the colours as (1 − s) · exact + s · estimate and keeps the estimate's alpha. At s = 0.25,
// 100 in the base and 200 in the estimate give 125.
std::vector<std::uint8_t> EstimateEngine::blendedPixels(const std::vector<std::uint8_t>& estimate,
                                                        const std::vector<std::uint8_t>& exact, double strength) {
    // Buffers that do not match, are empty or do not hold whole four-byte pixels give the estimate
    // back unchanged, without an error; the callers compare dimensions first.
    if (!std::isfinite(strength) || strength >= maximumStrength || estimate.size() != exact.size() ||
        estimate.size() % 4 != 0 || estimate.empty()) {
        return estimate;
    }
    const double s = std::max(strength, minimumStrength);
    std::vector<std::uint8_t> out = estimate;
    for (std::size_t i = 0; i < out.size(); i += 4) {
        const double alpha = estimate[i + 3];
        for (std::size_t c = 0; c < 3; ++c) {
            double v = std::round((1.0 - s) * double(exact[i + c]) + s * double(estimate[i + c]));
            // No colour value may exceed its pixel's alpha, as in premultiplied colour: a result
            // of 125 under an alpha of 120 is stored as 120.
            out[i + c] = std::uint8_t(std::min(std::max(v, 0.0), alpha));
        }
    }
    return out;
}

// Takes only the counters' lock, so it can be read from another thread during a render.
int EstimateEngine::inferenceCount() const {
    std::lock_guard lock(countersLock_);
    return inferences_;
}

int EstimateEngine::blendBaseCount() const {
    std::lock_guard lock(countersLock_);
    return blendBases_;
}

} // namespace pelorin::engine
