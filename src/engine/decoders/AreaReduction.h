// Area averaging of an image arriving one row at a time, into a smaller one: each output pixel is
// the mean of the source area it covers (fractional at its edges), so a decoder can hand rows over
// as it reads them and never hold the whole source. Sides are only ever reduced.
// Thread-safety: one reduction per thread.
#pragma once
#include <cstdint>
#include <vector>

#include "engine/Image.h"

namespace pelorin::engine::decoders {

class AreaReduction {
public:
    // Rows of `sourceWidth` pixels of `channels` samples of `bits` (8 or 16), reduced to
    // width × height (each at most the source's side); the result keeps alpha and colour space.
    AreaReduction(int sourceWidth, int sourceHeight, int width, int height, int channels, int bits, bool hasAlpha,
                  ColourSpace colourSpace, bool premultiplied = false);
    // The same, for source rows that cover only `extentWidth` × `extentHeight` of their pixels (a
    // JPEG scaled in its DCT has a last column and row that stand for part of a pixel): the
    // output covers that extent, and what lies beyond it counts for nothing.
    AreaReduction(int sourceWidth, int sourceHeight, double extentWidth, double extentHeight, int width, int height,
                  int channels, int bits, bool hasAlpha, ColourSpace colourSpace, bool premultiplied = false);

    // A whole image reduced the same way.
    static PixelImage reduce(const PixelImage& image, int width, int height);

    // The next source row, top to bottom, in the layout's samples.
    void add(const std::uint8_t* row);
    // The reduced image, once every source row was added.
    PixelImage finish();

private:
    void emit(int y);

    int sourceWidth_, sourceHeight_, channels_, bits_;
    double extentHeight_;
    int nextRow_ = 0;
    double fy_;
    // For each output column, the source columns it covers and their weights.
    struct Span {
        int first;
        std::vector<float> weights;
    };
    std::vector<Span> columns_;
    std::vector<float> horizontal_;
    std::vector<double> sums_; // the output row in progress, per sample
    int pendingRow_ = 0;       // the output row `sums_` belongs to
    PixelImage out_;
};

// The least of the side pairs a reader asks for: `width` × `height`, or the image's own sides where
// they are smaller.
inline int reducedSide(int side, int wanted) { return wanted > 0 && wanted < side ? wanted : side; }

} // namespace pelorin::engine::decoders
