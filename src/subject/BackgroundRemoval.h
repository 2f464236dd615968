// Background removal: the foreground mask of a photo from the on-device segmentation model,
// and compositing a photo with a (corrected) mask — a cut-out with transparency, or flattened
// onto white in linear light. Stateless; any thread (the model itself takes its own lock).
// Errors: BackgroundRemovalError, the decoder's DecodeError, the model's SegmentationError.
#pragma once
#include <cstdint>
#include <exception>
#include <string>

#include "engine/AIDetailWording.h"
#include "engine/ColourPolicy.h"
#include "engine/Image.h"
#include "subject/ForegroundMask.h"
#include "subject/ForegroundMaskBuffer.h"
#include "subject/SegmentationModel.h"

namespace pelorin::subject {

class BackgroundRemovalError : public std::exception {
public:
    enum class Kind { unexpectedMaskPixelFormat, noForeground, maskSize, composite };

    static BackgroundRemovalError unexpectedMaskPixelFormat(std::uint32_t format);
    static BackgroundRemovalError noForeground() { return BackgroundRemovalError(Kind::noForeground, 0); }
    static BackgroundRemovalError maskSize() { return BackgroundRemovalError(Kind::maskSize, 0); }
    static BackgroundRemovalError composite() { return BackgroundRemovalError(Kind::composite, 0); }

    Kind kind() const { return kind_; }
    std::uint32_t pixelFormat() const { return format_; }
    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& errorDescription() const { return description_; }
    bool operator==(const BackgroundRemovalError& o) const { return kind_ == o.kind_ && format_ == o.format_; }

private:
    BackgroundRemovalError(Kind kind, std::uint32_t format);
    Kind kind_;
    std::uint32_t format_;
    std::string description_;
};

namespace BackgroundRemoval {

inline constexpr const char* disclosure = engine::EstimatePresentation::backgroundRemovalDisclosure;
inline constexpr const char inspectionCaution[] =
    "AI estimated the mask; no new product detail was generated. Mask edges, colour conversion and the chosen "
    "export format can change the result. Inspect before use.";

// The mask of all foreground at the upright image's pixel size, timed (segmentation, scaling
// and decoding). `orientation` is the EXIF code of `image` (1 when already upright).
// Throws SegmentationError (model missing or failing), DecodeError, noForeground, maskSize.
ForegroundMask generateMask(const engine::PixelImage& image, std::uint32_t orientation,
                            const ForegroundSegmenter& segmenter = SegmentationModel::segmenter());

// An already scaled mask buffer as a mask with generationMs 0; throws DecodeError.
ForegroundMask mask(const MaskPixelBuffer& buffer);

// The cut-out (premultiplied RGBA, transparent background, the image's depth) or, with
// `onWhite`, the image flattened onto white in linear light (opaque RGBA). Only the colour
// policy's profile choice is read. Throws maskSize before anything is drawn, composite when
// the colours cannot be converted or a buffer cannot be made.
engine::PixelImage composite(const engine::PixelImage& image, const ForegroundMask& mask, bool onWhite,
                             const engine::ColourPolicy& colourPolicy);

// The flattening onto white (also the white preview of the mask inspection).
engine::PixelImage compositeWhiteLinear(const engine::PixelImage& image, const ForegroundMask& mask,
                                        const engine::ColourPolicy& colourPolicy);

} // namespace BackgroundRemoval

} // namespace pelorin::subject
