// Subject-aware framing: the coverage-weighted centre of all foreground in an upright image,
// and the rule that turns a detection (or none) into the point the framing centres on.
// Synchronous on the calling thread; nothing cached.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "engine/Image.h"
#include "subject/ForegroundMaskBuffer.h"
#include "subject/Geometry.h"
#include "subject/SegmentationModel.h"
#include "subject/StepAvailability.h"

namespace pelorin::subject {

namespace SubjectAwareFraming {

// "Suggested framing unavailable — …" naming the missing model and how to install it.
std::string unavailableReason();
CanvasStepAvailability availability(const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// The subject centre in pixels of `image` (x from the left, y from the top), or nothing when
// detection fails or finds no foreground. The image must already be upright.
std::optional<Point> detectSubjectCentre(const engine::PixelImage& image,
                                         const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// Coverage-weighted centroid of a mask buffer in mask pixels; nothing for an empty mask.
// Throws ForegroundMaskBuffer::DecodeError.
std::optional<Point> centre(const MaskPixelBuffer& mask);

} // namespace SubjectAwareFraming

namespace SuggestedFramingProposal {

struct Result {
    double originX = 0;
    double originY = 0;
    bool usedDetection = false;
    bool operator==(const Result&) const = default;
};

// The detected point when the step is available and detection finds one; otherwise the
// image centre (width ÷ 2, height ÷ 2). `detect` is never called when unavailable.
Result resolve(const CanvasStepAvailability& availability, int resampledW, int resampledH,
               const std::function<std::optional<Point>()>& detect);

} // namespace SuggestedFramingProposal

} // namespace pelorin::subject
