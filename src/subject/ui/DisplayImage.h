// Engine images as Qt images to paint: converted to sRGB once, premultiplied ARGB32.
#pragma once
#include <QImage>

#include "engine/Image.h"
#include "subject/ForegroundMask.h"

namespace pelorin::subject::ui {

// The image in sRGB, 8 bits, premultiplied ARGB32 (what QPainter draws fastest). RGB images are
// tagged with their profile (QColorSpace) and converted by Qt; other colour models, and profiles
// Qt cannot use, go through the subject tools' own conversion to sRGB. A null image when the
// pixels cannot be converted. Any thread (QImage, not QPixmap).
QImage displayImage(const engine::PixelImage& image);

// The mask's green overlay tint (MaskInspection::overlayPixel), premultiplied, sRGB. Any thread.
QImage overlayImage(const ForegroundMask& mask);

} // namespace pelorin::subject::ui
