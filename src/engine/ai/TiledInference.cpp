// The pixel work of Enhance (AI): tile grid, per-tile inference, feathered mosaic, resize.
#include "engine/ai/EstimateEngine.h"

#include "engine/LanczosResampler.h"
#include "engine/Parallel.h"

#include <algorithm>
#include <cmath>

namespace pelorin::engine {

namespace {
// In output pixels a tile is 1024 wide. Dropping a margin of 64 on each side leaves the
// contributing window of 896 = 1024 − 2·64, and windows start 768 apart, so neighbours overlap by
// 128. The tile loops and the band handling below depend on these relations, so the engine's
// constants must change together.
constexpr int kTile = EstimateEngine::tileSize;
constexpr int kOut = kTile * EstimateEngine::scale;                           // 1024
constexpr int kMargin = EstimateEngine::context * EstimateEngine::scale;      // 64
constexpr int kWindow = EstimateEngine::reliableSize * EstimateEngine::scale; // 896
constexpr int kStep = EstimateEngine::gridStride * EstimateEngine::scale;     // 768

// The cap comes before the conversion because converting a float above 255 to a byte is undefined.
// An input of 127.5 becomes 128.
std::uint8_t roundByte(float v) {
    // Halves away from zero; v is never negative here.
    return std::uint8_t(std::min(255.0f, std::floor(v + 0.5f)));
}
} // namespace

// Origins start at −context so that the first contributing window begins at pixel 0. The count is
// rounded up until the last window reaches the end: length 500 gives n = (500 − 224 + 191) / 192 =
// 2, hence origins −16, 176 and 368 with windows from 0, 192 and 384. A length up to 224 needs one
// tile. The last tile may run past the image, which tileInput fills with repeated edge pixels.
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
    // Maps the centre of an output pixel back to source coordinates for a fourfold enlargement,
    // then blends the four nearest alphas. Output column 5 gives 5.5·0.25 − 0.5 = 0.875, that is
    // 1/8 of column 0 and 7/8 of column 1. Column 0 gives −0.375, which the clamps turn into
    // column 0 with fraction 0, so the edge value is held and nothing outside the image is read.
    // The 0.25 is tied to the engine's scale.
    float sx = (float(outputX) + 0.5f) * 0.25f - 0.5f;
    float sy = (float(outputY) + 0.5f) * 0.25f - 0.5f;
    int x0 = std::clamp(int(std::floor(sx)), 0, width - 1), x1 = std::min(x0 + 1, width - 1);
    int y0 = std::clamp(int(std::floor(sy)), 0, height - 1), y1 = std::min(y0 + 1, height - 1);
    float fx = std::clamp(sx - float(x0), 0.0f, 1.0f), fy = std::clamp(sy - float(y0), 0.0f, 1.0f);
    auto A = [&](int x, int y) { return float(bytes[std::size_t(y) * rowBytes + std::size_t(x) * 4 + 3]) / 255.0f; };
    return (1 - fy) * ((1 - fx) * A(x0, y0) + fx * A(x1, y0)) + fy * ((1 - fx) * A(x0, y1) + fx * A(x1, y1));
}

// Uses fresh buffers for a single call. The render loops call predictInto with buffers they keep,
// which avoids allocating for each tile.
OwnedPrediction EstimateEngine::predict(const Tensor& input, const EstimateModel& model) {
    Tensor output;
    OwnedPrediction prediction;
    predictInto(input, model, output, prediction);
    return prediction;
}

void EstimateEngine::predictInto(const Tensor& input, const EstimateModel& model, Tensor& output,
                                 OwnedPrediction& prediction) {
    // Accepts only one float32 image laid out as batch, channel, row, column, with a byte count
    // that matches its shape. The network receives bare pointers and two sizes, so this is the
    // last place where a mismatch can be caught.
    if (input.type != ScalarType::float32 || input.shape.size() != 4 || input.shape[0] != 1 ||
        input.shape[1] != model.graph().inputChannels || input.shape[2] < 1 || input.shape[3] < 1 ||
        input.storage.size() != std::size_t(input.elementCount()) * 4) {
        throw EstimateError::badModel("missing tensor description");
    }
    const int h = int(input.shape[2]), w = int(input.shape[3]), r = model.graph().upscale;
    const std::vector<std::int64_t> shape{1, model.graph().outputChannels(), std::int64_t(h) * r, std::int64_t(w) * r};
    // The network writes every value, so a kept buffer of the same shape needs no clearing.
    if (output.type != ScalarType::float32 || output.shape != shape) output = Tensor::float32(shape);
    model.network().run(input.floats(), h, w, output.floats());
    OwnedPrediction::copyInto(output, prediction);
}

RgbaPixels EstimateEngine::inferTiled(const RgbaPixels& upright, const EstimateModel& model, EstimateCapture* capture,
                                      const TileHook& onTile, const KeepGoing& keepGoing) const {
    if (upright.width < 1 || upright.height < 1 ||
        upright.bytes.size() != upright.rowBytes() * std::size_t(upright.height)) {
        throw EstimateError::badImage();
    }
    RgbaPixels mosaic = RgbaPixels::make(upright.width * scale, upright.height * scale);
    // inferRows delivers the rows from top to bottom in one reused buffer, so each batch is copied
    // to its final place before the callback returns.
    inferRows(upright, model, capture, onTile, keepGoing, [&](int top, int count, const std::uint8_t* rows) {
        std::copy_n(rows, std::size_t(count) * mosaic.rowBytes(), mosaic.pixel(0, top));
    });
    return mosaic;
}

namespace {

// A render's buffers, kept from tile to tile.
struct TileBuffers {
    // The tensors start without the tile's shape, so the first tile allocates them and later tiles
    // of the same size overwrite them. One set must therefore serve one tile at a time.
    Tensor input;
    Tensor output;
    OwnedPrediction prediction;
};

// The model input of the tile at (left, top) into `input`: edge pixels repeat outside the image,
// colour un-premultiplied. Every value is written, so a kept tensor of the tile's shape is reused.
const Tensor& tileInput(const std::uint8_t* src, std::size_t srcRow, int w, int h, int left, int top, Tensor& input) {
    if (input.shape != std::vector<std::int64_t>{1, 3, kTile, kTile}) input = Tensor::float32({1, 3, kTile, kTile});
    float* in = input.floats();
    for (int ty = 0; ty < kTile; ++ty) {
        // The first tile starts at −16, so its first 16 rows all read image row 0. Columns are
        // clamped in the same way.
        const int y = std::clamp(top + ty, 0, h - 1);
        for (int tx = 0; tx < kTile; ++tx) {
            const int x = std::clamp(left + tx, 0, w - 1);
            const std::uint8_t* p = src + std::size_t(y) * srcRow + std::size_t(x) * 4;
            const float a = float(p[3]) / 255.0f;
            const std::size_t at = std::size_t(ty) * kTile + std::size_t(tx);
            for (int c = 0; c < 3; ++c) {
                // Dividing by alpha restores the straight colour: a stored 64 with alpha 128
                // becomes 0.5. Alpha 0 has no colour to restore and gives 0, which also avoids the
                // division by zero. The cap at 1 covers a colour byte larger than its alpha.
                in[std::size_t(c) * kTile * kTile + at] = a <= 0 ? 0.0f : std::min((float(p[c]) / 255.0f) / a, 1.0f);
            }
        }
    }
    return input;
}

// Colour and weight sums of a rectangle of mosaic pixels: (x0, y0) is its top-left corner in the
// mosaic, `width` its row length. Whole and regional inference share these two functions, so a
// pixel's sums are made by the same operations in the same tile order either way.
struct Sums {
    // Three interleaved values for each pixel, already multiplied by the tile weights. They become
    // colours only when compose divides them by the matching entry of `weight`.
    std::vector<float> colour;
    std::vector<float> weight;
    int x0 = 0;
    int y0 = 0;
    int width = 0;
};

// Adds the feathered contributing window of the tile at (left, top) to the sums, for the mosaic
// pixels in [clipX0, clipX1) × [clipY0, clipY1), which the sums must hold.
void accumulate(const OwnedPrediction& prediction, int left, int top, Sums& sums, int clipX0, int clipX1, int clipY0,
                int clipY1) {
    constexpr int scale = EstimateEngine::scale;
    const float* values = prediction.values.data();
    const std::size_t plane = std::size_t(kOut) * kOut;
    for (int oy = kMargin; oy < kMargin + kWindow; ++oy) {
        // The margin cancels the negative first origin: top = −16 and oy = 64 give Y = 0.
        const int Y = scale * top + oy;
        if (Y < clipY0 || Y >= clipY1) {
            continue;
        }
        const int iy = oy - kMargin;
        const std::size_t row = std::size_t(Y - sums.y0) * std::size_t(sums.width);
        for (int ix = 0; ix < kWindow; ++ix) {
            const int X = scale * left + kMargin + ix;
            if (X < clipX0 || X >= clipX1) {
                continue;
            }
            // The weight rises with the distance d to the nearest window edge, from 1 /
            // featherWidth at the edge itself up to 1. It stays above zero across the window, so a
            // pixel covered by one tile alone gets its exact share back after the division in
            // compose. Overlapping weights need not add up to 1 for the same reason: values 0.4
            // and 0.8 with weights 0.25 and 0.5 give (0.1 + 0.4) / 0.75 ≈ 0.67.
            const int d = std::min(std::min(ix, iy), std::min(kWindow - 1 - ix, kWindow - 1 - iy));
            const float wgt = std::min(1.0f, float(d + 1) / float(EstimateEngine::featherWidth));
            const std::size_t at = row + std::size_t(X - sums.x0);
            // The prediction is planar over the full 1024 × 1024 tile, so the index includes the
            // margin, unlike the position used for the feather.
            const std::size_t v = std::size_t(oy) * kOut + std::size_t(kMargin + ix);
            sums.colour[at * 3 + 0] += wgt * values[v];
            sums.colour[at * 3 + 1] += wgt * values[plane + v];
            sums.colour[at * 3 + 2] += wgt * values[2 * plane + v];
            sums.weight[at] += wgt;
        }
    }
}

// Mosaic bytes of `count` rows × `columns` pixels from (x0, y0), from sums that hold them, with
// the source's alpha: rows of `columns` × 4 bytes into `out`.
void compose(const Sums& sums, int x0, int y0, int columns, int count, const std::uint8_t* src, int w, int h,
             std::size_t srcRow, std::uint8_t* out, platform::ThreadPool* pool) {
    // Each chunk writes its own output rows and only reads the sums, so the chunks need no
    // locking.
    parallelChunks(pool, count, 16, [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            const int Y = y0 + r;
            std::uint8_t* o = out + std::size_t(r) * std::size_t(columns) * 4;
            const std::size_t row = std::size_t(Y - sums.y0) * std::size_t(sums.width);
            for (int i = 0; i < columns; ++i) {
                const int X = x0 + i;
                const std::size_t at = row + std::size_t(X - sums.x0);
                // The floor keeps the division defined if a pixel has received no weight; its
                // colour is then 0.
                const float s = std::max(sums.weight[at], 1e-6f);
                const float a = EstimateEngine::sampleAlpha(src, w, h, srcRow, X, Y);
                for (int c = 0; c < 3; ++c) {
                    // The clamp must come before the multiplication by alpha. With v at most 1,
                    // the premultiplied colour cannot round to a byte above the alpha byte.
                    const float v = std::clamp(sums.colour[at * 3 + std::size_t(c)] / s, 0.0f, 1.0f);
                    o[std::size_t(i) * 4 + std::size_t(c)] = roundByte(a * v * 255.0f);
                }
                o[std::size_t(i) * 4 + 3] = roundByte(a * 255.0f);
            }
        }
    });
}

} // namespace

// Handles the image one row of tiles at a time and hands finished output rows to the sink, so the
// float sums take the same height however tall the image is. Batches arrive in order without gaps,
// packed at W × 4 bytes per row. The row buffer is reused for the next batch, so the sink must be
// done with it when it returns.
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
        // Counted once the image has passed its checks, so a refused image does not change the
        // number. The lock guards the counter against renders on other threads.
        std::lock_guard lock(countersLock_);
        ++inferences_;
    }

    // Sums of one row of tiles: its windows cover output rows [768k, 768k + 896). Rows before
    // 768(k + 1) are final once row k is done, so only those 896 rows are ever held.
    const std::size_t bandPixels = std::size_t(W) * kWindow;
    Sums sums;
    sums.width = W;
    RgbaPixels finished; // the rows of one tile row that no later tile touches
    try {
        // Allocated at full window height even for a shorter image, because the shift at the end
        // of each tile row assumes that size.
        sums.colour.assign(bandPixels * 3, 0.0f);
        sums.weight.assign(bandPixels, 0.0f);
        finished = RgbaPixels::make(W, kWindow);
    } catch (const std::bad_alloc&) {
        throw EstimateError::badImage();
    }
    const std::uint8_t* src = upright.bytes.data();
    const std::size_t srcRow = upright.rowBytes();
    TileBuffers buffers;
    auto& pool = platform::ThreadPool::shared();
    int done = 0;

    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
        const int top = rows[ri];
        const int bandTop = scale * top + kMargin; // 768·ri
        sums.y0 = bandTop;
        for (int left : columns) {
            // Stop and Cancel answer between tiles.
            if (keepGoing && !keepGoing()) {
                // Batches already given to the sink are not taken back, so a sink must expect an
                // incomplete image after a cancel.
                throw EngineError::cancelled();
            }
            const double t0 = now();
            const Tensor& input = tileInput(src, srcRow, w, h, left, top, buffers.input);
            // Recorded here because the next tile overwrites the same input buffer.
            if (capture) {
                capture->record(input, "input", left, top);
            }
            const double t1 = now();
            predictInto(input, model, buffers.output, buffers.prediction);
            const OwnedPrediction& prediction = buffers.prediction;
            const double t2 = now();
            if (capture) {
                capture->record(prediction, "prediction", left, top);
            }
            // Feathered accumulation of the contributing 896 × 896 window.
            accumulate(prediction, left, top, sums, 0, W, 0, H);
            ++done;
            if (onTile) {
                const double t3 = now();
                // The first duration covers the prediction alone, the second the whole tile with
                // input preparation, capture and accumulation. Time spent in the two callbacks is
                // in neither.
                onTile(TileTiming{left, top, (t2 - t1) * 1000.0, (t3 - t0) * 1000.0});
            }
            if (observer) {
                observer(done, total);
            }
        }
        // Compose the rows no later tile row touches, then keep the overlap for the next row.
        const bool last = ri + 1 == rows.size();
        // Rows below kStep will still receive weight from the next tile row, so they wait unless
        // this is the last one. For a height of 500, H is 2000 and the bands start at 0, 768 and
        // 1536, giving 768 + 768 + 464 = 2000 rows.
        const int finalRows = std::min(last ? kWindow : kStep, H - bandTop);
        compose(sums, 0, bandTop, W, finalRows, src, w, h, srcRow, finished.bytes.data(), &pool);
        sink(bandTop, finalRows, finished.bytes.data());
        if (!last) {
            // Moves the lowest 128 rows of sums to the top, where the next band expects them once
            // y0 has advanced by 768. The rest must be zeroed because accumulate only adds. Colour
            // and weight have to move together.
            const std::size_t keep = std::size_t(kWindow - kStep) * std::size_t(W);
            const std::size_t from = std::size_t(kStep) * std::size_t(W);
            std::copy(sums.colour.begin() + std::ptrdiff_t(from * 3), sums.colour.end(), sums.colour.begin());
            std::fill(sums.colour.begin() + std::ptrdiff_t(keep * 3), sums.colour.end(), 0.0f);
            std::copy(sums.weight.begin() + std::ptrdiff_t(from), sums.weight.end(), sums.weight.begin());
            std::fill(sums.weight.begin() + std::ptrdiff_t(keep), sums.weight.end(), 0.0f);
        }
    }
}

// Renders a rectangle given in output pixels by running just the tiles that reach it. The
// rectangle is cut to the image, so the result can be smaller than requested, and one that misses
// the image entirely is refused.
RgbaPixels EstimateEngine::inferRegion(const RgbaPixels& upright, const EstimateModel& model, int x, int y, int width,
                                       int height, const KeepGoing& keepGoing) const {
    const int w = upright.width, h = upright.height;
    if (w < 1 || h < 1 || upright.bytes.size() != upright.rowBytes() * std::size_t(h)) {
        throw EstimateError::badImage();
    }
    const int W = w * scale, H = h * scale;
    // The far edges are computed before x and y are clamped. With x = −10 and width = 50 the
    // region ends at 40; clamping first would move that end to 50.
    const int x1 = std::min(x + width, W), y1 = std::min(y + height, H);
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (x >= x1 || y >= y1) {
        throw EstimateError::badImage();
    }
    {
        std::lock_guard lock(countersLock_);
        ++inferences_;
    }
    Sums sums;
    sums.x0 = x;
    sums.y0 = y;
    sums.width = x1 - x;
    RgbaPixels out;
    try {
        const std::size_t pixels = std::size_t(x1 - x) * std::size_t(y1 - y);
        sums.colour.assign(pixels * 3, 0.0f);
        sums.weight.assign(pixels, 0.0f);
        out = RgbaPixels::make(x1 - x, y1 - y);
    } catch (const std::bad_alloc&) {
        throw EstimateError::badImage();
    }
    // Only the tiles whose contributing window meets the region, in the whole grid's order.
    auto meets = [](int origin, int from, int to) {
        // Both ranges are half open, so touching edges do not count. For output columns 800 to
        // 1000, the windows starting at 0 and 768 qualify, and the one at 1536 does not.
        const int start = scale * origin + kMargin;
        return start < to && start + kWindow > from;
    };
    std::vector<int> rowsUnder, columnsUnder;
    for (int top : gridOrigins(h))
        if (meets(top, y, y1)) rowsUnder.push_back(top);
    for (int left : gridOrigins(w))
        if (meets(left, x, x1)) columnsUnder.push_back(left);
    // The model's progress counts the tiles of this region, as a whole render counts all of them.
    const int total = int(rowsUnder.size() * columnsUnder.size());
    const ProgressObserver observer = onModelProgress();
    int done = 0;
    const std::uint8_t* src = upright.bytes.data();
    const std::size_t srcRow = upright.rowBytes();
    TileBuffers buffers;
    for (int top : rowsUnder) {
        for (int left : columnsUnder) {
            if (keepGoing && !keepGoing()) {
                throw EngineError::cancelled();
            }
            predictInto(tileInput(src, srcRow, w, h, left, top, buffers.input), model, buffers.output,
                        buffers.prediction);
            accumulate(buffers.prediction, left, top, sums, x, x1, y, y1);
            ++done;
            if (observer) {
                observer(done, total);
            }
        }
    }
    // Alpha is sampled from the whole source image at mosaic coordinates, so the region's edges
    // get the same alpha as in a full render.
    compose(sums, x, y, x1 - x, y1 - y, src, w, h, srcRow, out.bytes.data(), &platform::ThreadPool::shared());
    return out;
}

RgbaPixels EstimateEngine::resize(const RgbaPixels& image, int width, int height) {
    if (image.width < 1 || image.height < 1 || width < 1 || height < 1) {
        throw EstimateError::badImage();
    }
    RgbaPixels out = RgbaPixels::make(width, height);
    // Working in bands limits the float buffers to the rows one band reads and writes. The last
    // band takes what is left.
    for (int y0 = 0; y0 < height; y0 += resizeBandRows) {
        resizeRows(image.bytes.data(), 0, image.width, image.height, width, height, y0,
                   std::min(resizeBandRows, height - y0), out.pixel(0, y0));
    }
    return out;
}

void EstimateEngine::resizeRows(const std::uint8_t* rows, int rowsTop, int imageWidth, int imageHeight, int width,
                                int height, int y0, int n, std::uint8_t* out) {
    // `rows` holds full-width image rows without padding, the first being image row rowsTop. The
    // pointer is moved to the first column the filter reads because resizePart expects its data to
    // start at columnsStart.
    const auto columns = LanczosResampler::window(imageWidth, width, 0, width);
    resizePart(rows + std::size_t(columns.start) * 4, std::size_t(imageWidth) * 4, columns.start, rowsTop, imageWidth,
               imageHeight, width, height, 0, y0, width, n, out);
}

void EstimateEngine::resizeRegion(const RgbaPixels& part, int partX, int partY, int imageWidth, int imageHeight,
                                  int width, int height, int x, int y, int w, int h, std::uint8_t* out) {
    // `part` is a cut-out whose top-left pixel lies at (partX, partY) in the image, while x, y, w
    // and h describe a rectangle of the resized result. Filter positions are worked out from the
    // full image sizes, not from the cut-out.
    for (int y0 = 0; y0 < h; y0 += resizeBandRows) {
        const int n = std::min(resizeBandRows, h - y0);
        const auto columns = LanczosResampler::window(imageWidth, width, x, w);
        // The cut-out must contain each column the filter reads, including those beyond the
        // rectangle's own edges.
        if (columns.start < partX || columns.start + columns.count > partX + part.width) {
            throw EstimateError::badImage();
        }
        resizePart(part.pixel(columns.start - partX, 0), part.rowBytes(), columns.start, partY, imageWidth, imageHeight,
                   width, height, x, y + y0, w, n, out + std::size_t(y0) * std::size_t(w) * 4);
    }
}

void EstimateEngine::resizePart(const std::uint8_t* rows, std::size_t rowBytes, int columnsStart, int rowsTop,
                                int imageWidth, int imageHeight, int width, int height, int x, int y0, int w, int n,
                                std::uint8_t* out) {
    // Lanczos-3 on the 8-bit premultiplied values as they are (no linear light on this path);
    // only the window of the image that these output pixels read is held as floats. `rows`
    // starts at column columnsStart of image row rowsTop.
    const auto columns = LanczosResampler::window(imageWidth, width, x, w);
    const std::size_t outRowBytes = std::size_t(w) * 4;
    try {
        const auto rowsWin = LanczosResampler::window(imageHeight, height, y0, n);
        // A window that starts before the supplied data would make the offsets below negative. The
        // caller must also supply rows down to the window's last one.
        if (rowsWin.start < rowsTop || columns.start < columnsStart) {
            throw EstimateError::badImage();
        }
        RgbaF window = RgbaF::create(columns.count, rowsWin.count);
        for (int yy = 0; yy < rowsWin.count; ++yy) {
            const std::uint8_t* s = rows + std::size_t(rowsWin.start - rowsTop + yy) * rowBytes +
                                    std::size_t(columns.start - columnsStart) * 4;
            float* d = window.row(yy);
            for (int i = 0; i < columns.count * 4; ++i) {
                d[i] = float(s[i]) / 255.0f;
            }
        }
        RgbaF band = RgbaF::create(w, n);
        LanczosResampler::resampleRGBA(window.view(), columns.start, rowsWin.start, imageWidth, imageHeight, width,
                                       height, x, y0, band.view(), &platform::ThreadPool::shared());
        for (int yy = 0; yy < n; ++yy) {
            const float* s = band.row(yy);
            std::uint8_t* d = out + std::size_t(yy) * outRowBytes;
            for (int i = 0; i < w; ++i) {
                // Lanczos has negative lobes and can overshoot near sharp edges, so results are
                // brought back to 0 to 1 before rounding.
                const float a = std::clamp(s[i * 4 + 3], 0.0f, 1.0f);
                const std::uint8_t ab = roundByte(a * 255.0f);
                for (int c = 0; c < 3; ++c) {
                    // Colour and alpha overshoot separately, so colour is also limited to the
                    // alpha byte to remain valid premultiplied data: colour 0.52 rounds to 133,
                    // but with alpha 0.50 it is stored as 128.
                    d[i * 4 + c] = std::min(roundByte(std::clamp(s[i * 4 + c], 0.0f, 1.0f) * 255.0f), ab);
                }
                d[i * 4 + 3] = ab;
            }
        }
    } catch (const ImageAllocationError&) {
        // Callers get the same error for a failed allocation or resampling step as for bad sizes.
        throw EstimateError::badImage();
    } catch (const EngineError&) {
        throw EstimateError::badImage();
    }
}

} // namespace pelorin::engine
