/*
 * Spreads each arriving source row over the output rows it overlaps, so memory holds the output
 * image and one row of sums, not the source. The constructor works out the horizontal weights
 * once; `add` applies them to a row and adds the result to `sums_` with a vertical weight; `emit`
 * writes `sums_` out when the next output row begins. Rows must come in order, and `finish` wants
 * the full count before it hands over the image.
 */
#include "engine/decoders/AreaReduction.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pelorin::engine::decoders {

AreaReduction::AreaReduction(int sourceWidth, int sourceHeight, int width, int height, int channels, int bits,
                             bool hasAlpha, ColourSpace colourSpace, bool premultiplied)
    : AreaReduction(sourceWidth, sourceHeight, sourceWidth, sourceHeight, width, height, channels, bits, hasAlpha,
                    std::move(colourSpace), premultiplied) {}

// `fy_` divides by at least 1 because it is computed before the body can refuse a height of 0. It
// reads `extentHeight_`, which must therefore stay declared before it.
AreaReduction::AreaReduction(int sourceWidth, int sourceHeight, double extentWidth, double extentHeight, int width,
                             int height, int channels, int bits, bool hasAlpha, ColourSpace colourSpace,
                             bool premultiplied)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), channels_(channels), bits_(bits),
      extentHeight_(std::min(extentHeight, double(sourceHeight))), fy_(extentHeight_ / std::max(height, 1)) {
    if (width < 1 || height < 1 || width > extentWidth || height > extentHeight || extentWidth > sourceWidth ||
        extentHeight_ <= 0)
        throw std::invalid_argument("an area reduction only makes an image smaller");
    out_ = PixelImage::create(width, height, channels_, bits_, hasAlpha, std::move(colourSpace), premultiplied);
    const double fx = extentWidth / width;
    columns_.resize(std::size_t(width));
    for (int x = 0; x < width; ++x) {
        // Five columns into two give fx = 2.5: output 0 takes source columns 0 to 2 with weights
        // 0.4, 0.4, 0.2, and output 1 takes columns 2 to 4 with 0.2, 0.4, 0.4.
        const double from = x * fx, to = (x + 1) * fx;
        Span& span = columns_[std::size_t(x)];
        span.first = int(std::floor(from));
        // The 1e-9 stops a `to` that rounded just above a whole number from pulling in another
        // column of almost no weight.
        const int last = std::min(sourceWidth, int(std::ceil(to - 1e-9)));
        for (int s = span.first; s < last; ++s)
            span.weights.push_back(float((std::min(to, s + 1.0) - std::max(from, double(s))) / fx));
    }
    horizontal_.resize(std::size_t(width) * std::size_t(channels_));
    sums_.assign(horizontal_.size(), 0);
}

void AreaReduction::add(const std::uint8_t* row) {
    if (nextRow_ >= sourceHeight_) throw std::logic_error("more rows than the source has");
    const int width = out_.width();
    for (int x = 0; x < width; ++x) {
        const Span& span = columns_[std::size_t(x)];
        for (int c = 0; c < channels_; ++c) {
            float sum = 0;
            for (std::size_t k = 0; k < span.weights.size(); ++k) {
                const std::size_t at = (std::size_t(span.first) + k) * std::size_t(channels_) + std::size_t(c);
                const float v = bits_ == 16 ? float(reinterpret_cast<const std::uint16_t*>(row)[at]) : float(row[at]);
                sum += v * span.weights[k];
            }
            horizontal_[std::size_t(x) * std::size_t(channels_) + std::size_t(c)] = sum;
        }
    }
    // The source row [r, r + 1) in output rows: it may straddle two. Beyond the extent it counts
    // for nothing.
    const int r = nextRow_++;
    double from = r, to = std::min(r + 1.0, extentHeight_);
    while (from < to) {
        // With fy_ = 2.5, source row 2 adds weight 0.2 to output row 0 (up to 2.5), then 0.2 to
        // row 1. The 1e-9 keeps a `from` on a boundary out of the row just completed.
        const int y = std::min(int(std::floor(from / fy_ + 1e-9)), out_.height() - 1);
        const double end = std::min(to, (y + 1) * fy_);
        if (y != pendingRow_) {
            emit(pendingRow_);
            pendingRow_ = y;
        }
        const double weight = (end - from) / fy_;
        for (std::size_t i = 0; i < sums_.size(); ++i) sums_[i] += horizontal_[i] * weight;
        // For the last output row, (y + 1) * fy_ can round to just below the extent; the next turn
        // then makes no progress and would repeat for ever.
        if (end <= from) break;
        from = end;
    }
}

void AreaReduction::emit(int y) {
    const double top = bits_ == 16 ? 65535.0 : 255.0;
    std::uint8_t* row = out_.row(y);
    for (std::size_t i = 0; i < sums_.size(); ++i) {
        const double v = std::clamp(std::round(sums_[i]), 0.0, top);
        if (bits_ == 16) reinterpret_cast<std::uint16_t*>(row)[i] = std::uint16_t(v);
        else row[i] = std::uint8_t(v);
        sums_[i] = 0;
    }
}

PixelImage AreaReduction::reduce(const PixelImage& image, int width, int height) {
    AreaReduction reduction(image.width(), image.height(), width, height, image.channels(), image.bitsPerComponent(),
                            image.hasAlpha(), image.colourSpace(), image.premultiplied());
    for (int y = 0; y < image.height(); ++y) reduction.add(image.row(y));
    return reduction.finish();
}

PixelImage AreaReduction::finish() {
    if (nextRow_ != sourceHeight_) throw std::logic_error("fewer rows than the source has");
    // `add` emits a row only when a later one begins, so the last is still in `sums_`.
    emit(pendingRow_);
    return std::move(out_);
}

} // namespace pelorin::engine::decoders
