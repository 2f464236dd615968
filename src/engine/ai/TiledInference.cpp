// The pixel work of Enhance (AI): tile grid, per-tile inference, feathered mosaic, resize.
#include "engine/ai/EstimateEngine.h"

#include "engine/LanczosResampler.h"
#include "engine/Parallel.h"

#include <algorithm>
#include <cmath>

namespace pelorin::engine {

namespace {
constexpr int kTile = EstimateEngine::tileSize;
constexpr int kOut = kTile * EstimateEngine::scale;             // 1024
constexpr int kMargin = EstimateEngine::context * EstimateEngine::scale; // 64
constexpr int kWindow = EstimateEngine::reliableSize * EstimateEngine::scale; // 896
constexpr int kStep = EstimateEngine::gridStride * EstimateEngine::scale;   // 768

std::uint8_t roundByte(float v) {
    // Halves away from zero; v is never negative here.
    return std::uint8_t(std::min(255.0f, std::floor(v + 0.5f)));
}
} // namespace

std::vector<int> EstimateEngine::gridOrigins(int length) {
    int n = 0;
    if (length > reliableSize) {
        n = (length - reliableSize + gridStride - 1) / gridStride;
    }
    std::vector<int> origins;
    origins.reserve(std::size_t(n) + 1);
    for (int k = 0; k <= n; ++k) {
        origins.push_back(-context + gridStride * k);
    }
    return origins;
}

float EstimateEngine::sampleAlpha(const std::uint8_t* bytes, int width, int height, std::size_t rowBytes, int outputX,
                                  int outputY) {
    float sx = (float(outputX) + 0.5f) * 0.25f - 0.5f;
    float sy = (float(outputY) + 0.5f) * 0.25f - 0.5f;
    int x0 = std::clamp(int(std::floor(sx)), 0, width - 1), x1 = std::min(x0 + 1, width - 1);
    int y0 = std::clamp(int(std::floor(sy)), 0, height - 1), y1 = std::min(y0 + 1, height - 1);
    float fx = std::clamp(sx - float(x0), 0.0f, 1.0f), fy = std::clamp(sy - float(y0), 0.0f, 1.0f);
    auto A = [&](int x, int y) { return float(bytes[std::size_t(y) * rowBytes + std::size_t(x) * 4 + 3]) / 255.0f; };
    return (1 - fy) * ((1 - fx) * A(x0, y0) + fx * A(x1, y0)) + fy * ((1 - fx) * A(x0, y1) + fx * A(x1, y1));
}

OwnedPrediction EstimateEngine::predict(const Tensor& input, const EstimateModel& model) {
    if (input.type != ScalarType::float32 || input.shape.size() != 4 || input.shape[0] != 1 ||
        input.shape[1] != model.graph().inputChannels || input.shape[2] < 1 || input.shape[3] < 1 ||
        input.storage.size() != std::size_t(input.elementCount()) * 4) {
        throw EstimateError::badModel("missing tensor description");
    }
    const int h = int(input.shape[2]), w = int(input.shape[3]), r = model.graph().upscale;
    Tensor output = Tensor::float32({1, model.graph().outputChannels(), std::int64_t(h) * r, std::int64_t(w) * r});
    model.network().run(input.floats(), h, w, output.floats());
    return OwnedPrediction::copying(output);
}

RgbaPixels EstimateEngine::inferTiled(const RgbaPixels& upright, const EstimateModel& model, EstimateCapture* capture,
                                      const TileHook& onTile, const KeepGoing& keepGoing) const {
    if (upright.width < 1 || upright.height < 1 || upright.bytes.size() != upright.rowBytes() * std::size_t(upright.height)) {
        throw EstimateError::badImage();
    }
    RgbaPixels mosaic = RgbaPixels::make(upright.width * scale, upright.height * scale);
    inferRows(upright, model, capture, onTile, keepGoing, [&](int top, int count, const std::uint8_t* rows) {
        std::copy_n(rows, std::size_t(count) * mosaic.rowBytes(), mosaic.pixel(0, top));
    });
    return mosaic;
}

void EstimateEngine::inferRows(const RgbaPixels& upright, const EstimateModel& model, EstimateCapture* capture,
                               const TileHook& onTile, const KeepGoing& keepGoing, const MosaicRows& sink) const {
    const int w = upright.width, h = upright.height;
    if (w < 1 || h < 1 || upright.bytes.size() != upright.rowBytes() * std::size_t(h)) {
        throw EstimateError::badImage();
    }
    const int W = w * scale, H = h * scale;
    const auto rows = gridOrigins(h), columns = gridOrigins(w);
    const int total = int(rows.size() * columns.size());
    const ProgressObserver observer = onModelProgress();
    {
        std::lock_guard lock(countersLock_);
        ++inferences_;
    }

    // Sums of one row of tiles: its windows cover output rows [768k, 768k + 896). Rows before
    // 768(k + 1) are final once row k is done, so only those 896 rows are ever held.
    const std::size_t bandPixels = std::size_t(W) * kWindow;
    std::vector<float> colour, weight;
    RgbaPixels finished; // the rows of one tile row that no later tile touches
    try {
        colour.assign(bandPixels * 3, 0.0f);
        weight.assign(bandPixels, 0.0f);
        finished = RgbaPixels::make(W, kWindow);
    } catch (const std::bad_alloc&) {
        throw EstimateError::badImage();
    }
    const std::uint8_t* src = upright.bytes.data();
    const std::size_t srcRow = upright.rowBytes();
    auto& pool = platform::ThreadPool::shared();
    int done = 0;

    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
        const int top = rows[ri];
        const int bandTop = scale * top + kMargin; // 768·ri
        for (int left : columns) {
            // Stop and Cancel answer between tiles.
            if (keepGoing && !keepGoing()) {
                throw EngineError::cancelled();
            }
            const double t0 = now();
            Tensor input = Tensor::float32({1, 3, kTile, kTile});
            float* in = input.floats();
            for (int ty = 0; ty < kTile; ++ty) {
                const int y = std::clamp(top + ty, 0, h - 1);
                for (int tx = 0; tx < kTile; ++tx) {
                    const int x = std::clamp(left + tx, 0, w - 1);
                    const std::uint8_t* p = src + std::size_t(y) * srcRow + std::size_t(x) * 4;
                    const float a = float(p[3]) / 255.0f;
                    const std::size_t at = std::size_t(ty) * kTile + std::size_t(tx);
                    for (int c = 0; c < 3; ++c) {
                        in[std::size_t(c) * kTile * kTile + at] =
                            a <= 0 ? 0.0f : std::min((float(p[c]) / 255.0f) / a, 1.0f);
                    }
                }
            }
            if (capture) {
                capture->record(input, "input", left, top);
            }
            const double t1 = now();
            OwnedPrediction prediction = predict(input, model);
            const double t2 = now();
            if (capture) {
                capture->record(prediction, "prediction", left, top);
            }
            // Feathered accumulation of the contributing 896 × 896 window.
            const float* values = prediction.values.data();
            const std::size_t plane = std::size_t(kOut) * kOut;
            for (int oy = kMargin; oy < kMargin + kWindow; ++oy) {
                const int Y = scale * top + oy;
                if (Y < 0 || Y >= H) {
                    continue;
                }
                const int iy = oy - kMargin;
                const std::size_t bandRow = std::size_t(Y - bandTop) * std::size_t(W);
                for (int ix = 0; ix < kWindow; ++ix) {
                    const int X = scale * left + kMargin + ix;
                    if (X < 0 || X >= W) {
                        continue;
                    }
                    const int d = std::min(std::min(ix, iy), std::min(kWindow - 1 - ix, kWindow - 1 - iy));
                    const float wgt = std::min(1.0f, float(d + 1) / float(featherWidth));
                    const std::size_t at = bandRow + std::size_t(X);
                    const std::size_t v = std::size_t(oy) * kOut + std::size_t(kMargin + ix);
                    colour[at * 3 + 0] += wgt * values[v];
                    colour[at * 3 + 1] += wgt * values[plane + v];
                    colour[at * 3 + 2] += wgt * values[2 * plane + v];
                    weight[at] += wgt;
                }
            }
            ++done;
            if (onTile) {
                const double t3 = now();
                onTile(TileTiming{left, top, (t2 - t1) * 1000.0, (t3 - t0) * 1000.0});
            }
            if (observer) {
                observer(done, total);
            }
        }
        // Compose the rows no later tile row touches, then keep the overlap for the next row.
        const bool last = ri + 1 == rows.size();
        const int finalRows = std::min(last ? kWindow : kStep, H - bandTop);
        parallelChunks(&pool, finalRows, 16, [&](int begin, int end) {
            for (int r = begin; r < end; ++r) {
                const int Y = bandTop + r;
                std::uint8_t* out = finished.pixel(0, r);
                const std::size_t bandRow = std::size_t(r) * std::size_t(W);
                for (int X = 0; X < W; ++X) {
                    const std::size_t at = bandRow + std::size_t(X);
                    const float s = std::max(weight[at], 1e-6f);
                    const float a = sampleAlpha(src, w, h, srcRow, X, Y);
                    for (int c = 0; c < 3; ++c) {
                        const float v = std::clamp(colour[at * 3 + std::size_t(c)] / s, 0.0f, 1.0f);
                        out[std::size_t(X) * 4 + std::size_t(c)] = roundByte(a * v * 255.0f);
                    }
                    out[std::size_t(X) * 4 + 3] = roundByte(a * 255.0f);
                }
            }
        });
        sink(bandTop, finalRows, finished.bytes.data());
        if (!last) {
            const std::size_t keep = std::size_t(kWindow - kStep) * std::size_t(W);
            const std::size_t from = std::size_t(kStep) * std::size_t(W);
            std::copy(colour.begin() + std::ptrdiff_t(from * 3), colour.end(), colour.begin());
            std::fill(colour.begin() + std::ptrdiff_t(keep * 3), colour.end(), 0.0f);
            std::copy(weight.begin() + std::ptrdiff_t(from), weight.end(), weight.begin());
            std::fill(weight.begin() + std::ptrdiff_t(keep), weight.end(), 0.0f);
        }
    }
}

RgbaPixels EstimateEngine::resize(const RgbaPixels& image, int width, int height) {
    if (image.width < 1 || image.height < 1 || width < 1 || height < 1) {
        throw EstimateError::badImage();
    }
    RgbaPixels out = RgbaPixels::make(width, height);
    for (int y0 = 0; y0 < height; y0 += resizeBandRows) {
        resizeRows(image.bytes.data(), 0, image.width, image.height, width, height, y0,
                   std::min(resizeBandRows, height - y0), out.pixel(0, y0));
    }
    return out;
}

void EstimateEngine::resizeRows(const std::uint8_t* rows, int rowsTop, int imageWidth, int imageHeight, int width,
                                int height, int y0, int n, std::uint8_t* out) {
    // Lanczos-3 on the 8-bit premultiplied values as they are (no linear light on this path);
    // only the window of the image that these output rows read is held as floats.
    const auto columns = LanczosResampler::window(imageWidth, width, 0, width);
    const std::size_t imageRowBytes = std::size_t(imageWidth) * 4;
    const std::size_t outRowBytes = std::size_t(width) * 4;
    try {
        const auto rowsWin = LanczosResampler::window(imageHeight, height, y0, n);
        if (rowsWin.start < rowsTop) {
            throw EstimateError::badImage();
        }
        RgbaF window = RgbaF::create(columns.count, rowsWin.count);
        for (int y = 0; y < rowsWin.count; ++y) {
            const std::uint8_t* s =
                rows + std::size_t(rowsWin.start - rowsTop + y) * imageRowBytes + std::size_t(columns.start) * 4;
            float* d = window.row(y);
            for (int i = 0; i < columns.count * 4; ++i) {
                d[i] = float(s[i]) / 255.0f;
            }
        }
        RgbaF band = RgbaF::create(width, n);
        LanczosResampler::resampleRGBA(window.view(), columns.start, rowsWin.start, imageWidth, imageHeight, width,
                                       height, 0, y0, band.view(), &platform::ThreadPool::shared());
        for (int y = 0; y < n; ++y) {
            const float* s = band.row(y);
            std::uint8_t* d = out + std::size_t(y) * outRowBytes;
            for (int x = 0; x < width; ++x) {
                const float a = std::clamp(s[x * 4 + 3], 0.0f, 1.0f);
                const std::uint8_t ab = roundByte(a * 255.0f);
                for (int c = 0; c < 3; ++c) {
                    d[x * 4 + c] = std::min(roundByte(std::clamp(s[x * 4 + c], 0.0f, 1.0f) * 255.0f), ab);
                }
                d[x * 4 + 3] = ab;
            }
        }
    } catch (const ImageAllocationError&) {
        throw EstimateError::badImage();
    } catch (const EngineError&) {
        throw EstimateError::badImage();
    }
}

} // namespace pelorin::engine
