// Turning the engine's preview pixels into what the screen shows: the colour conversion to the
// display's profile (Qt paints unmanaged, so a Display P3 tile would otherwise look washed out),
// the area-averaged copy the Fit view draws from (a painter's smooth scaling aliases on large
// reductions), and the veil picture of a slow render (colours 40 % toward their luminosity).
//
// Runs on the preview queue. Thread-safety: every function may be called from any thread; the
// colour transforms are cached behind one lock.
#pragma once
#include "engine/Image.h"
#include "preview/PreviewImage.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace pelorin::preview::DisplayConversion {

// The display's ICC profile; null or empty means sRGB.
using DisplayProfile = std::shared_ptr<const std::vector<std::uint8_t>>;

// An 8-bit RGB or RGBA image (straight or premultiplied alpha) in its colour space → premultiplied
// display pixels. Throws engine::ImageAllocationError, or std::runtime_error for an image it cannot
// convert (not 8-bit RGB, or a profile lcms2 refuses).
PreviewImage toDisplay(const engine::PixelImage& image, const DisplayProfile& display);
// The same into rows y ..< y + image.height() of `out`, which is as wide as the image.
void toDisplayRows(const engine::PixelImage& image, const DisplayProfile& display, PreviewImage& out, int y);

// Whether lcms2 can use these bytes as a display profile (an RGB profile it reads).
bool usableDisplayProfile(const std::vector<std::uint8_t>& icc);

// Whether two display profiles convert alike (same bytes, or both sRGB).
bool sameProfile(const DisplayProfile& a, const DisplayProfile& b);

// The image at width × height, each output pixel the coverage-weighted mean of the source pixels
// under it (premultiplied, so edges of transparent areas keep their colour).
PreviewImage areaAverage(const PreviewImage& image, int width, int height);

// areaAverage of a picture that arrives in bands of rows, top first, holding only the reduced
// picture and the few output rows a band leaves unfinished (the Fit view's Enhance (AI) picture,
// reduced as its bands come). Input and output: 8-bit RGBA, premultiplied, in one colour space.
// The result has the values areaAverage gives for the same pixels. Not thread-safe.
class AreaReduction {
public:
    AreaReduction(int fromWidth, int fromHeight, int width, int height);
    ~AreaReduction();
    AreaReduction(const AreaReduction&) = delete;
    AreaReduction& operator=(const AreaReduction&) = delete;
    // Source rows top ..< top + rows.height(), following the rows added before.
    void add(const engine::PixelImage& rows, int top);
    // Every output row is finished.
    bool complete() const;
    // The reduced picture (sRGB, premultiplied RGBA); throws std::logic_error before it is complete.
    engine::PixelImage take();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Every colour moved 40 % toward its luminosity 0.3 R + 0.59 G + 0.11 B; alpha kept.
PreviewImage veil(const PreviewImage& image);
// The veil of rows y0 ..< y1 of `image` into the same rows of `out` (of the image's size).
void veilRows(const PreviewImage& image, PreviewImage& out, int y0, int y1);

} // namespace pelorin::preview::DisplayConversion
