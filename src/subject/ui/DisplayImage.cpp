/*
 * Turns engine photos and foreground masks into QImages ready to paint, in sRGB and premultiplied
 * ARGB32. A photo's samples are copied into a four-channel QImage tagged with its profile, and Qt
 * then converts the colours. Pixels that cannot go that way are first converted to sRGB by the
 * project's own code and then take the same path. A mask needs no colour conversion, since its
 * tint is only tagged as sRGB.
 */
#include "subject/ui/DisplayImage.h"

#include <QColorSpace>

#include "engine/WorkingSpace.h"
#include "subject/MaskInspection.h"
#include "subject/PixelConvert.h"

namespace pelorin::subject::ui {

namespace {

// RGB or RGBA samples (8 or 16 bits) as a QImage of four channels, tagged with `space`.
QImage wrapRGB(const engine::PixelImage& image, const QColorSpace& space) {
    const int w = image.width(), h = image.height(), channels = image.channels();
    const bool sixteen = image.bitsPerComponent() == 16;
    // A fourth channel counts as alpha only if the image says so; otherwise it is skipped and the
    // pixel becomes opaque.
    const bool alpha = image.hasAlpha() && channels == 4;
    QImage::Format format =
        sixteen ? (alpha ? (image.premultiplied() ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64)
                         : QImage::Format_RGBX64)
                : (alpha ? (image.premultiplied() ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888)
                         : QImage::Format_RGBX8888);
    QImage out(w, h, format);
    if (out.isNull()) return {};
    for (int y = 0; y < h; ++y) {
        if (sixteen) {
            const std::uint16_t* in = image.row16(y);
            auto* o = reinterpret_cast<std::uint16_t*>(out.scanLine(y));
            for (int x = 0; x < w; ++x) {
                // Input steps by its own channel count, output by four: pixel 5 of an RGB row
                // reads samples 15 to 17 and writes 20 to 22.
                for (int c = 0; c < 3; ++c) o[4 * x + c] = in[std::size_t(x) * channels + c];
                o[4 * x + 3] = alpha ? in[std::size_t(x) * channels + 3] : 65535;
            }
        } else {
            const std::uint8_t* in = image.row(y);
            std::uint8_t* o = out.scanLine(y);
            for (int x = 0; x < w; ++x) {
                for (int c = 0; c < 3; ++c) o[4 * x + c] = in[std::size_t(x) * channels + c];
                o[4 * x + 3] = alpha ? in[std::size_t(x) * channels + 3] : 255;
            }
        }
    }
    out.setColorSpace(space);
    return out;
}

QImage finish(QImage image) {
    if (image.isNull()) return image;
    // Colours are converted before the reduction to 8 bits, so 16-bit samples keep their depth
    // through the conversion.
    if (image.colorSpace() != QColorSpace(QColorSpace::SRgb)) image.convertToColorSpace(QColorSpace::SRgb);
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    return image;
}

} // namespace

QImage displayImage(const engine::PixelImage& image) {
    try {
        if (image.empty()) return {};
        const engine::ColourSpace& space = image.colourSpace();
        const bool rgb = space.model == engine::ColourSpace::Model::rgb &&
                         (image.channels() == 3 || image.channels() == 4);
        if (rgb) {
            if (engine::WorkingSpace::isSRGB(space)) return finish(wrapRGB(image, QColorSpace(QColorSpace::SRgb)));
            const QColorSpace tagged = QColorSpace::fromIccProfile(
                QByteArray(reinterpret_cast<const char*>(space.icc->data()), qsizetype(space.icc->size())));
            if (tagged.isValid()) return finish(wrapRGB(image, tagged));
        }
        // Grey, CMYK, Lab, or a profile Qt cannot read: our own conversion into sRGB.
        const auto converted = pixels::toRGBA(image, engine::ColourSpace::sRGB());
        if (!converted) return {};
        return finish(wrapRGB(*converted, QColorSpace(QColorSpace::SRgb)));
    } catch (const std::exception&) {
        // A buffer that cannot be made (size or memory): nothing to show.
        return {};
    }
}

QImage overlayImage(const ForegroundMask& mask) {
    // A malformed mask must stop here, because the loop below indexes values by width and height
    // without further checks.
    if (!mask.isWellFormed()) return {};
    QImage out(mask.width, mask.height, QImage::Format_RGBA8888_Premultiplied);
    if (out.isNull()) return {};
    for (int y = 0; y < mask.height; ++y)
        MaskInspection::overlayRow(&mask.values[std::size_t(y) * mask.width], mask.width, out.scanLine(y));
    out.setColorSpace(QColorSpace(QColorSpace::SRgb));
    // overlayRow writes RGBA8888 bytes, so the change to the paint format has to wait until the
    // rows are filled.
    out.convertTo(QImage::Format_ARGB32_Premultiplied);
    return out;
}

} // namespace pelorin::subject::ui
