// The canvas step: fits the resampled image to an exact canvas (padding), a confirmed crop,
// or a subject-aware framing, only against a confirmation that matches the export at hand.
// Stateless; every function may run on any thread. Errors: CanvasError.
#pragma once
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/Image.h"
#include "subject/CanvasConfirmation.h"
#include "subject/CanvasRecords.h"

namespace pelorin::subject {

class CanvasError : public std::exception {
public:
    enum class Kind {
        tooLarge,
        cropOutOfBounds,
        cropSizeMismatch,
        previewOutOfDate,
        invalidMode,
        cropNotPreviewed,
        compositingFailed,
    };

    static CanvasError tooLarge(int resampledW, int resampledH, int canvasW, int canvasH);
    static CanvasError cropOutOfBounds(CropRect cropRect, int resampledW, int resampledH);
    static CanvasError cropSizeMismatch(CropRect cropRect, int canvasW, int canvasH);
    static CanvasError previewOutOfDate(std::string reason);
    static CanvasError invalidMode(std::string mode);
    static CanvasError cropNotPreviewed();
    static CanvasError compositingFailed();

    Kind kind() const { return kind_; }
    const CropRect& cropRect() const { return crop_; }
    int resampledW() const { return rw_; }
    int resampledH() const { return rh_; }
    int canvasW() const { return cw_; }
    int canvasH() const { return ch_; }
    const std::string& text() const { return text_; } // the reason or the mode

    const char* what() const noexcept override { return description_.c_str(); }
    const std::string& errorDescription() const { return description_; }
    std::optional<std::string> recoverySuggestion() const;

    bool operator==(const CanvasError& o) const {
        return kind_ == o.kind_ && crop_ == o.crop_ && rw_ == o.rw_ && rh_ == o.rh_ && cw_ == o.cw_ && ch_ == o.ch_ &&
               text_ == o.text_;
    }

private:
    explicit CanvasError(Kind kind) : kind_(kind) {}
    void describe();

    Kind kind_;
    CropRect crop_;
    int rw_ = 0, rh_ = 0, cw_ = 0, ch_ = 0;
    std::string text_;
    std::string description_;
};

struct Padding {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    bool operator==(const Padding&) const = default;
    bool isZero() const { return left == 0 && top == 0 && right == 0 && bottom == 0; }
};

using ExactPlacement = Padding;

struct SubjectAwarePlacement {
    int cropX = 0, cropY = 0, cropW = 0, cropH = 0;
    int padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
    bool operator==(const SubjectAwarePlacement&) const = default;
};

struct AxisPlacement {
    int cropOrigin = 0;
    int cropLength = 0;
    int padBefore = 0;
    int padAfter = 0;
    bool operator==(const AxisPlacement&) const = default;
};

// The result of the canvas step.
struct Applied {
    // The input image itself when nothing changed, otherwise a new image.
    std::shared_ptr<const engine::PixelImage> image;
    std::optional<Canvas> canvas;
    std::optional<CropRect> resolvedCropRect;
    std::optional<Padding> resolvedPad;
};

namespace CanvasComposer {

inline constexpr const char suggestedFramingLabel[] = "Suggested framing";

Applied apply(const std::optional<Canvas>& canvas, std::shared_ptr<const engine::PixelImage> image,
              const std::optional<CanvasConfirmation>& confirmation,
              const std::optional<CanvasPreviewContext>& context);

ExactPlacement resolveExactPlacement(int resampledW, int resampledH, int canvasW, int canvasH);

// The size of the file `apply` writes: every canvas mode writes the canvas, no canvas the image.
std::pair<int, int> writtenSize(const std::optional<Canvas>& canvas, int resampledW, int resampledH);

void validateCropRect(const CropRect& cropRect, int resampledW, int resampledH, std::optional<int> canvasW,
                      std::optional<int> canvasH);

// A missing coordinate means the image centre on that axis. A centre that is not finite or
// lies outside the image is refused with compositingFailed.
SubjectAwarePlacement suggestSubjectAwarePlacement(int resampledW, int resampledH, int canvasW, int canvasH,
                                                   std::optional<double> subjectCX, std::optional<double> subjectCY);

AxisPlacement axisPlacement(int resampledDim, int canvasDim, double subjectCentre);

struct FillColour {
    double r = 1, g = 1, b = 1;
    bool operator==(const FillColour&) const = default;
};
// The sRGB colour that fills padding: white without a colour fill; throws compositingFailed
// for a value that is not six hexadecimal digits (one leading "#" allowed).
FillColour resolveFillColourSRGB(const std::optional<Fill>& fill);

} // namespace CanvasComposer

} // namespace pelorin::subject
