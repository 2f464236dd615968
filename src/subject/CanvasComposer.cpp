/*
 * Fits an image to a canvas by cutting a rectangle out of it, padding it with a colour or
 * transparency, or both. Control enters through apply, which checks the confirmation for the two
 * cropping modes, resolves a placement in whole pixels, and only then lets cut or pad build a new
 * image. The placement functions work on numbers alone, so they can be called without an image.
 * Refusals are thrown as CanvasError, which carries both the numbers and the finished message.
 */
#include "subject/CanvasComposer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/WorkingSpace.h"

namespace pelorin::subject {

using engine::ColourSpace;
using engine::PixelImage;
namespace WorkingSpace = engine::WorkingSpace;

// MARK: errors

CanvasError CanvasError::tooLarge(int resampledW, int resampledH, int canvasW, int canvasH) {
    CanvasError e(Kind::tooLarge);
    e.rw_ = resampledW, e.rh_ = resampledH, e.cw_ = canvasW, e.ch_ = canvasH;
    e.describe();
    return e;
}
CanvasError CanvasError::cropOutOfBounds(CropRect cropRect, int resampledW, int resampledH) {
    CanvasError e(Kind::cropOutOfBounds);
    e.crop_ = cropRect, e.rw_ = resampledW, e.rh_ = resampledH;
    e.describe();
    return e;
}
CanvasError CanvasError::cropSizeMismatch(CropRect cropRect, int canvasW, int canvasH) {
    CanvasError e(Kind::cropSizeMismatch);
    e.crop_ = cropRect, e.cw_ = canvasW, e.ch_ = canvasH;
    e.describe();
    return e;
}
CanvasError CanvasError::previewOutOfDate(std::string reason) {
    CanvasError e(Kind::previewOutOfDate);
    e.text_ = std::move(reason);
    e.describe();
    return e;
}
CanvasError CanvasError::invalidMode(std::string mode) {
    CanvasError e(Kind::invalidMode);
    e.text_ = std::move(mode);
    e.describe();
    return e;
}
CanvasError CanvasError::cropNotPreviewed() {
    CanvasError e(Kind::cropNotPreviewed);
    e.describe();
    return e;
}
CanvasError CanvasError::compositingFailed() {
    CanvasError e(Kind::compositingFailed);
    e.describe();
    return e;
}

// Builds the message once from the stored fields, so what() can return a pointer without
// allocating. Each factory has to call this after setting its fields, or the text would show zeros
// and empty strings. Equality leaves the message out because it follows from the fields.
void CanvasError::describe() {
    auto n = [](int v) { return std::to_string(v); };
    const std::string times = "\u00D7";
    switch (kind_) {
    case Kind::tooLarge:
        description_ = "CANVAS-TOO-LARGE \u2014 the resampled image (" + n(rw_) + times + n(rh_) +
                       ") doesn\u2019t fit inside the exact canvas (" + n(cw_) + times + n(ch_) + ").";
        break;
    case Kind::cropOutOfBounds:
        description_ = "The crop (" + n(crop_.w) + times + n(crop_.h) + " at " + n(crop_.x) + "," + n(crop_.y) +
                       ") is outside the resampled image\u2019s bounds (" + n(rw_) + times + n(rh_) + ").";
        break;
    case Kind::cropSizeMismatch:
        description_ = "The crop (" + n(crop_.w) + times + n(crop_.h) + ") doesn\u2019t match the canvas size (" +
                       n(cw_) + times + n(ch_) + ").";
        break;
    case Kind::previewOutOfDate:
        description_ = "The confirmed crop preview no longer matches this export \u2014 " + text_ +
                       ". Pelorin never exports a crop it hasn\u2019t shown you.";
        break;
    case Kind::invalidMode:
        description_ = "\u201C" + text_ + "\u201D isn\u2019t a canvas mode Pelorin understands.";
        break;
    case Kind::cropNotPreviewed:
        description_ = "This crop hasn\u2019t been shown and confirmed yet. Pelorin never exports an implicit crop.";
        break;
    case Kind::compositingFailed: description_ = "Pelorin couldn\u2019t compose the canvas for this export."; break;
    }
}

std::optional<std::string> CanvasError::recoverySuggestion() const {
    switch (kind_) {
    case Kind::tooLarge: return "Choose a larger exact canvas, or switch to Crop, or shrink the target size.";
    case Kind::previewOutOfDate:
        return "Open Canvas again, check the region against this image and size, then confirm.";
    case Kind::cropNotPreviewed: return "Open the crop preview, confirm the region, then export.";
    default: return std::nullopt;
    }
}

namespace CanvasComposer {

namespace {

// MARK: pixels

// Fills the buffer allocation errors into the canvas error, checking the size first so a huge
// canvas fails in order instead of reaching the allocator.
PixelImage allocateCanvas(int w, int h, int channels, int bits, bool alpha, const ColourSpace& cs, bool premultiplied) {
    // A negative w or h becomes a huge size_t in this product, so the tests for values below 1 are
    // needed beside the overflow check. As a worked size, 4000 by 3000 with 4 channels at 16 bits
    // takes 4000 * 3000 * 8 = 96,000,000 bytes.
    auto bytes = engine::checkedProduct(std::size_t(w), std::size_t(h), std::size_t(channels) * (bits / 8));
    if (w < 1 || h < 1 || !bytes || *bytes > engine::kMaxImageBytes) {
        throw CanvasError::compositingFailed();
    }
    try {
        return PixelImage::create(w, h, channels, bits, alpha, cs, premultiplied, true);
    } catch (const engine::ImageAllocationError&) {
        throw CanvasError::compositingFailed();
    } catch (const std::bad_alloc&) {
        throw CanvasError::compositingFailed();
    }
}

// Copies the rectangle row by row into a new image of the same format. Bounds are not checked
// here: the caller must pass a rectangle that lies inside the image, or the copy reads past a row.
// With 4 bytes per pixel and r.x = 10, each row is read from byte 40.
std::shared_ptr<const PixelImage> cut(const PixelImage& image, const CropRect& r) {
    PixelImage out = allocateCanvas(r.w, r.h, image.channels(), image.bitsPerComponent(), image.hasAlpha(),
                                    image.colourSpace(), image.premultiplied());
    const std::size_t bpp = std::size_t(image.bytesPerPixel());
    for (int y = 0; y < r.h; ++y) {
        std::memcpy(out.row(y), image.row(r.y + y) + std::size_t(r.x) * bpp, std::size_t(r.w) * bpp);
    }
    return std::make_shared<const PixelImage>(std::move(out));
}

// The sRGB fill colour as encoded samples (0…1) of the image's colour space.
std::vector<double> fillInSpace(const ColourSpace& cs, const FillColour& fill) {
    auto encoded = WorkingSpace::encodedColour(cs, fill.r, fill.g, fill.b);
    if (!encoded) {
        throw CanvasError::compositingFailed();
    }
    // Grey needs one sample, so the result has as many entries as pad has colour channels.
    if (cs.model == ColourSpace::Model::grey) {
        return {(*encoded)[0]};
    }
    return {(*encoded)[0], (*encoded)[1], (*encoded)[2]};
}

// Places `image` at (pad.left, pad.top) on a canvas filled with the fill (or transparency).
std::shared_ptr<const PixelImage> pad(const PixelImage& image, const Padding& p, const std::optional<Fill>& fill) {
    const ColourSpace& cs = image.colourSpace();
    // cc counts the colour channels without alpha. The image may have exactly one channel more,
    // which is then treated as alpha; other layouts and colour models are refused.
    int cc = 0;
    if (cs.model == ColourSpace::Model::rgb) {
        cc = 3;
    } else if (cs.model == ColourSpace::Model::grey) {
        cc = 1;
    } else {
        throw CanvasError::compositingFailed();
    }
    if (image.channels() != cc && image.channels() != cc + 1) {
        throw CanvasError::compositingFailed();
    }
    const bool srcAlpha = image.channels() == cc + 1;
    const bool transparent = fill && fill->kind == "transparent";
    // Summed as long long because width plus two paddings can exceed an int; the range check has
    // to come before the narrowing below.
    const long long cwl = (long long)image.width() + p.left + p.right;
    const long long chl = (long long)image.height() + p.top + p.bottom;
    if (cwl > INT32_MAX || chl > INT32_MAX) {
        throw CanvasError::compositingFailed();
    }
    const int cw = int(cwl), ch = int(chl);
    const int bits = image.bitsPerComponent();
    const double maxv = bits == 16 ? 65535.0 : 255.0;
    // A colour fill gives an opaque result, so an RGBA source comes out as RGB once its
    // transparency has been blended in. A transparent canvas gains an alpha channel even when the
    // source has none.
    const int outChannels = transparent ? cc + 1 : cc;
    // A transparent canvas keeps the source's own alpha convention; its padding is all zeros.
    PixelImage out = allocateCanvas(cw, ch, outChannels, bits, transparent, cs, transparent && image.premultiplied());

    // Samples are read and written at the image's own depth, 0 to 65535 or 0 to 255. Source and
    // canvas share the same bit depth, so one flag serves both accessors.
    auto get = [&](const PixelImage& img, int x, int y, int c) -> unsigned {
        std::size_t i = std::size_t(x) * img.channels() + c;
        return bits == 16 ? img.row16(y)[i] : img.row(y)[i];
    };
    auto put = [&](int x, int y, int c, unsigned v) {
        std::size_t i = std::size_t(x) * outChannels + c;
        if (bits == 16) {
            out.row16(y)[i] = std::uint16_t(v);
        } else {
            out.row(y)[i] = std::uint8_t(v);
        }
    };

    // Samples are copied without blending, and a source without alpha gets full alpha. Only the
    // area under the image is written, so the padding keeps the zeros the canvas starts with.
    if (transparent) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                for (int c = 0; c < cc; ++c) put(x + p.left, y + p.top, c, get(image, x, y, c));
                put(x + p.left, y + p.top, cc, srcAlpha ? get(image, x, y, cc) : unsigned(maxv));
            }
        }
        return std::make_shared<const PixelImage>(std::move(out));
    }

    // The fill covers the whole canvas first, and the image is then written over it. The double
    // values are kept beside the rounded samples so that the blend below does not start from
    // rounded numbers.
    const std::vector<double> fillValue = fillInSpace(cs, resolveFillColourSRGB(fill));
    std::vector<unsigned> fillSamples(cc);
    for (int c = 0; c < cc; ++c) fillSamples[c] = unsigned(std::lround(fillValue[c] * maxv));
    for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
            for (int c = 0; c < cc; ++c) put(x, y, c, fillSamples[c]);
        }
    }
    // Transparency of the placed image is composited over the fill in linear light.
    auto toLinear = [&](double v) { return cc == 1 ? std::pow(v, 2.2) : WorkingSpace::srgbToLinear(v); };
    // This must stay the inverse of toLinear, or partly transparent pixels would shift in
    // brightness. The lower bound of 0 keeps pow from returning NaN for a negative base.
    auto toEncoded = [&](double v) {
        return cc == 1 ? std::pow(std::max(v, 0.0), 1 / 2.2) : WorkingSpace::linearToSrgb(v);
    };
    std::vector<double> fillLinear(cc);
    for (int c = 0; c < cc; ++c) fillLinear[c] = toLinear(fillValue[c]);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            unsigned a = srcAlpha ? get(image, x, y, cc) : unsigned(maxv);
            for (int c = 0; c < cc; ++c) {
                unsigned s = get(image, x, y, c);
                // Opaque samples that are not premultiplied are copied as they are, which keeps
                // their exact values and skips two curve conversions per channel.
                if (a == unsigned(maxv) && !image.premultiplied()) {
                    put(x + p.left, y + p.top, c, s);
                    continue;
                }
                double af = a / maxv;
                double v = s / maxv;
                // The curve applies to the colour itself, so alpha is divided out before
                // converting: a sample of 64 with alpha 128 becomes 0.5. Zero alpha gives 0
                // instead of a division by zero, and the cap at 1 handles samples larger than
                // their alpha.
                if (image.premultiplied()) {
                    v = af > 0 ? std::min(v / af, 1.0) : 0.0;
                }
                // For a black grey sample with alpha 128 over a fill of 1.0, lin is 1 - 128/255,
                // about 0.498. That encodes to about 0.728 and is written as 186, where blending
                // the encoded values would give 127.
                double lin = toLinear(v) * af + fillLinear[c] * (1 - af);
                put(x + p.left, y + p.top, c, unsigned(std::lround(std::clamp(toEncoded(lin), 0.0, 1.0) * maxv)));
            }
        }
    }
    return std::make_shared<const PixelImage>(std::move(out));
}

// Accepts a centre from 0 to r, both ends included. NaN and infinity have to be stopped here
// because axisPlacement converts the values derived from s to int.
void checkCentre(double s, int r) {
    if (!std::isfinite(s) || s < 0 || s > double(r)) {
        throw CanvasError::compositingFailed();
    }
}

} // namespace

FillColour resolveFillColourSRGB(const std::optional<Fill>& fill) {
    if (!fill || fill->kind != "colour" || !fill->value) {
        return {1, 1, 1};
    }
    // A view into the fill's own text, so dropping the leading "#" copies nothing.
    std::string_view v = *fill->value;
    if (!v.empty() && v.front() == '#') {
        v.remove_prefix(1);
    }
    if (v.size() != 6) {
        throw CanvasError::compositingFailed();
    }
    unsigned n = 0;
    for (char ch : v) {
        int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                : (ch >= 'a' && ch <= 'f')                   ? ch - 'a' + 10
                : (ch >= 'A' && ch <= 'F')                   ? ch - 'A' + 10
                                                             : -1;
        if (d < 0) {
            throw CanvasError::compositingFailed();
        }
        // Each digit moves the earlier ones up by four bits, so six digits fill 24 bits with red
        // on top. "#FF8000" gives 0xFF8000, which splits into 1.0, 128/255 and 0.
        n = n * 16 + unsigned(d);
    }
    return {((n >> 16) & 0xFF) / 255.0, ((n >> 8) & 0xFF) / 255.0, (n & 0xFF) / 255.0};
}

std::pair<int, int> writtenSize(const std::optional<Canvas>& canvas, int resampledW, int resampledH) {
    if (!canvas) return {resampledW, resampledH};
    return {canvas->width, canvas->height};
}

// Centres the image without scaling it. When the spare space is odd, the extra pixel goes to the
// right or bottom: 101 pixels on a canvas of 104 leave 3, split into 1 before and 2 after.
ExactPlacement resolveExactPlacement(int resampledW, int resampledH, int canvasW, int canvasH) {
    long long dx = (long long)canvasW - resampledW, dy = (long long)canvasH - resampledH;
    if (dx < 0 || dy < 0) {
        throw CanvasError::tooLarge(resampledW, resampledH, canvasW, canvasH);
    }
    int left = int(dx / 2), top = int(dy / 2);
    return {left, top, int(dx - left), int(dy - top)};
}

void validateCropRect(const CropRect& r, int resampledW, int resampledH, std::optional<int> canvasW,
                      std::optional<int> canvasH) {
    // The sums are widened so that a large x and w cannot wrap round and pass. A rectangle may
    // touch the far edge: x = 10 with w = 90 fits a width of 100.
    if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1 || (long long)r.x + r.w > resampledW ||
        (long long)r.y + r.h > resampledH) {
        throw CanvasError::cropOutOfBounds(r, resampledW, resampledH);
    }
    // The size is compared only when both canvas dimensions are given; with one of them missing,
    // just the bounds are checked.
    if (canvasW && canvasH && (r.w != *canvasW || r.h != *canvasH)) {
        throw CanvasError::cropSizeMismatch(r, *canvasW, *canvasH);
    }
}

// Solves one axis. An image at least as long as the canvas is cut to c pixels around s; a shorter
// one is kept whole and padded. In both cases the crop length plus the two paddings equals c,
// which is what makes the final image match the canvas.
AxisPlacement axisPlacement(int r, int c, double s) {
    checkCentre(s, r);
    if (r >= c) {
        // The window is centred on s and then pushed back inside the image. With r = 1000, c = 400
        // and s = 900 the origin would be 700, and the clamp brings it to 600.
        double origin = std::round(s - c / 2.0);
        origin = std::max(std::min(origin, double(r - c)), 0.0);
        return {int(origin), c, 0, 0};
    }
    // The padding moves s to the canvas middle as far as the spare space allows. With r = 300, c =
    // 500 and s = 100, before is 150 and after is 50, so the centre lands on 250.
    double before = std::round(c / 2.0 - s);
    before = std::max(std::min(before, double(c - r)), 0.0);
    int b = int(before);
    return {0, r, b, (c - r) - b};
}

// The axes are solved separately, so an image wider but shorter than the canvas is cut
// horizontally and padded vertically.
SubjectAwarePlacement suggestSubjectAwarePlacement(int rw, int rh, int cw, int ch, std::optional<double> cx,
                                                   std::optional<double> cy) {
    AxisPlacement x = axisPlacement(rw, cw, cx.value_or(rw / 2.0));
    AxisPlacement y = axisPlacement(rh, ch, cy.value_or(rh / 2.0));
    return {x.cropOrigin, y.cropOrigin, x.cropLength, y.cropLength, x.padBefore, y.padBefore, x.padAfter, y.padAfter};
}

Applied apply(const std::optional<Canvas>& canvas, std::shared_ptr<const PixelImage> image,
              const std::optional<CanvasConfirmation>& confirmation,
              const std::optional<CanvasPreviewContext>& context) {
    // Returned before the image is looked at, so without a canvas even a null image passes through
    // unchanged.
    if (!canvas) {
        return Applied{std::move(image), std::nullopt, std::nullopt, std::nullopt};
    }
    if (!image || image->empty()) {
        throw CanvasError::compositingFailed();
    }
    const Canvas& cv = *canvas;
    // Exact placement loses no pixels and goes ahead without a confirmation. The two modes that
    // can cut need one, and its whole context has to equal the current one.
    const bool needsConfirmation = cv.mode == Canvas::modeCrop || cv.mode == Canvas::modeSubjectAware;
    if (needsConfirmation) {
        if (!confirmation || !context) {
            throw CanvasError::cropNotPreviewed();
        }
        if (!(confirmation->context == *context)) {
            throw CanvasError::previewOutOfDate(CanvasPreviewContext::staleReason(confirmation->context, *context));
        }
    }
    const int rw = image->width(), rh = image->height();

    if (cv.mode == Canvas::modeExact) {
        ExactPlacement p = resolveExactPlacement(rw, rh, cv.width, cv.height);
        if (p.isZero()) {
            return Applied{std::move(image), cv, std::nullopt, p};
        }
        return Applied{pad(*image, p, cv.fill), cv, std::nullopt, p};
    }
    if (cv.mode == Canvas::modeCrop) {
        CropRect r = cv.cropRect.value_or(CropRect{});
        // The empty rectangle above only fills in the error; a crop is never made up when none was
        // given.
        if (!cv.cropRect) {
            throw CanvasError::cropOutOfBounds(r, rw, rh);
        }
        // Has to run before cut, which copies rows without checking bounds.
        validateCropRect(r, rw, rh, cv.width, cv.height);
        return Applied{cut(*image, r), cv, r, std::nullopt};
    }
    if (cv.mode == Canvas::modeSubjectAware) {
        double sx = rw / 2.0, sy = rh / 2.0;
        // The optional is dereferenced without a test because this mode is covered by
        // needsConfirmation above; the two conditions have to stay in step.
        if (confirmation->subjectCentre) {
            sx = confirmation->subjectCentre->x;
            sy = confirmation->subjectCentre->y;
        }
        SubjectAwarePlacement pl = suggestSubjectAwarePlacement(rw, rh, cv.width, cv.height, sx, sy);
        CropRect r{pl.cropX, pl.cropY, pl.cropW, pl.cropH};
        Padding p{pl.padLeft, pl.padTop, pl.padRight, pl.padBottom};
        // A crop that covers the whole image shares the input instead of copying it. Cropping
        // comes before padding, so r is in pixels of the input image, while p surrounds the
        // cropped one.
        std::shared_ptr<const PixelImage> cropped = (r == CropRect{0, 0, rw, rh}) ? image : cut(*image, r);
        if (p.isZero()) {
            return Applied{std::move(cropped), cv, r, p};
        }
        return Applied{pad(*cropped, p, cv.fill), cv, r, p};
    }
    throw CanvasError::invalidMode(cv.mode);
}

} // namespace CanvasComposer

} // namespace pelorin::subject
