/*
 * Turns a foreground mask into the point that framing centres on. The detection step gets the mask
 * from the segmenter, rejects one with no firm foreground and takes its weighted centroid.
 * Failures there come back as an empty result, so resolve falls back to the image's middle for
 * them just as for an empty photo.
 */
#include "subject/SubjectAwareFraming.h"

#include <algorithm>

namespace pelorin::subject {

namespace SubjectAwareFraming {

std::string unavailableReason() {
    return "Suggested framing unavailable \u2014 the on-device segmentation model is not installed. Run "
           "scripts/fetch-models to install it.";
}

CanvasStepAvailability availability(const ForegroundSegmenter& segmenter) {
    // A segmenter with no check callback counts as unavailable here, whereas detectSubjectCentre
    // goes on to try the mask.
    if (!segmenter.unavailableReason || segmenter.unavailableReason()) {
        return CanvasStepAvailability::unavailable(unavailableReason());
    }
    return CanvasStepAvailability::available();
}

std::optional<Point> centre(const MaskPixelBuffer& mask) {
    ForegroundMaskBuffer::Coverage c = ForegroundMaskBuffer::decode(mask);
    double s = 0, sx = 0, sy = 0;
    for (int y = 0; y < c.height; ++y) {
        const float* row = &c.values[std::size_t(y) * c.width];
        for (int x = 0; x < c.width; ++x) {
            const double v = row[x];
            s += v;
            sx += x * v;
            sy += y * v;
        }
    }
    // Guards the division below; written as a negation so that a NaN sum is refused too.
    if (!(s > 0)) {
        return std::nullopt;
    }
    // Positions are pixel indices: a row of 0, 1, 1, 0 gives x = (1 + 2) / 2 = 1.5.
    return Point{sx / s, sy / s};
}

std::optional<Point> detectSubjectCentre(const engine::PixelImage& image, const ForegroundSegmenter& segmenter) {
    try {
        if (segmenter.unavailableReason && segmenter.unavailableReason()) {
            return std::nullopt;
        }
        MaskPixelBuffer mask = segmenter.scaledMask(image);
        // No pixel at half coverage or more: the network found no subject.
        ForegroundMaskBuffer::Coverage c = ForegroundMaskBuffer::decode(mask);
        if (std::none_of(c.values.begin(), c.values.end(), [](float v) { return v >= 0.5f; })) {
            return std::nullopt;
        }
        return centre(mask);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace SubjectAwareFraming

namespace SuggestedFramingProposal {

Result resolve(const CanvasStepAvailability& availability, int resampledW, int resampledH,
               const std::function<std::optional<Point>()>& detect) {
    if (availability.isAvailable && detect) {
        if (auto p = detect()) {
            return {p->x, p->y, true};
        }
    }
    // Dividing by 2.0 keeps the half pixel of an odd size: 1001 gives 500.5.
    return {resampledW / 2.0, resampledH / 2.0, false};
}

} // namespace SuggestedFramingProposal

} // namespace pelorin::subject
