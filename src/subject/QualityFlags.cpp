/*
 * Judges whether a photo's subject looks soft or clipped by reading brightness at a sparse grid of
 * points that lie on the subject. Both qualityFlags overloads build the same grid, gather one mask
 * value per grid point and three grey rows per grid row, and leave the decision to judge. An
 * absent result means that no judgement could be made, while an empty list means that the subject
 * was judged and nothing was found. The functions for upright sources and for presenting sit on
 * top, keep that distinction and turn flags into text. No state is kept between calls.
 */
#include "subject/QualityFlags.h"

#include <algorithm>
#include <cstdlib>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "engine/WorkingSpace.h"
#include "subject/PixelConvert.h"

namespace pelorin::subject::QualityFlags {

using engine::PixelImage;

namespace {
// The details are fragments without a capital or full stop because qualityWarningText joins them
// with "; " and ends the sentence itself.
const QualityFlag blurFlag{"blur", "subject detail is broadly soft"};
const QualityFlag clippingFlag{"clipping", "subject highlights or shadows may be clipped"};
} // namespace

std::string qualityUnavailable() {
    return "Subject quality preflight unavailable \u2014 the on-device segmentation model is not installed. Run "
           "scripts/fetch-models to install it.";
}

// A segmenter without an unavailableReason callback counts as unavailable. Any reason it does give
// is replaced by the fixed text of qualityUnavailable.
CheckAvailability qualityAvailability(const ForegroundSegmenter& segmenter) {
    if (!segmenter.unavailableReason || segmenter.unavailableReason()) {
        return CheckAvailability::unavailable(qualityUnavailable());
    }
    return CheckAvailability::available();
}

ForegroundMaskBuffer::Coverage qualityCoverage(const MaskPixelBuffer& buffer) {
    return ForegroundMaskBuffer::decode(buffer);
}

namespace {

// Every eighth pixel from 1, so that both neighbours exist (none when the extent is below 3).
std::vector<int> gridLine(int extent) {
    std::vector<int> at;
    // An extent of 20 gives 1, 9 and 17. The last value is at most extent - 2, so v + 1 is still
    // inside.
    for (int v = 1; v < extent - 1; v += 8) at.push_back(v);
    return at;
}

// The rows y − 1, y and y + 1 of every grid row y of the grey copy, three rows per grid row.
struct GreyBands {
    std::vector<std::uint8_t> bytes;
    int width = 0;
    const std::uint8_t* row(std::size_t gridRow, int dy) const {
        // dy must be -1, 0 or 1, which selects the first, second or third row of the band: grid
        // row 2 with dy 1 starts at byte 8 × width.
        return bytes.data() + (gridRow * 3 + std::size_t(dy + 1)) * std::size_t(width);
    }
};

GreyBands greyBands(const PixelImage& image, const std::vector<int>& ys) {
    std::vector<int> rows;
    rows.reserve(ys.size() * 3);
    for (int y : ys) {
        rows.insert(rows.end(), {y - 1, y, y + 1});
    }
    return {pixels::greyRows(image, rows), image.width()};
}

// The rule over the grid: `coverage` holds one value per grid point (ys.size() rows of xs.size()).
std::optional<std::vector<QualityFlag>> judge(const std::vector<int>& xs, const std::vector<int>& ys,
                                              const std::vector<float>& coverage, const GreyBands& grey) {
    long subject = 0, edges = 0, clipped = 0;
    for (std::size_t i = 0; i < ys.size(); ++i) {
        const std::uint8_t* up = grey.row(i, -1);
        const std::uint8_t* at = grey.row(i, 0);
        const std::uint8_t* down = grey.row(i, 1);
        for (std::size_t j = 0; j < xs.size(); ++j) {
            // Written as a negated comparison so that a NaN coverage value is skipped too.
            if (!(coverage[i * xs.size() + j] > 0.5f)) {
                continue;
            }
            ++subject;
            const int x = xs[j];
            const int g = at[x];
            // Four times the point less its four neighbours: flat areas and even ramps give 0. A
            // point of 100 with neighbours 100, 100, 100 and 82 gives 400 - 382 = 18, which just
            // counts as an edge.
            const int laplace = 4 * g - (int(at[x - 1]) + int(at[x + 1]) + int(up[x]) + int(down[x]));
            if (std::abs(laplace) >= 18) ++edges;
            if (g <= 3 || g >= 252) ++clipped;
        }
    }
    // This also keeps the divisions below from having a zero divisor.
    if (subject < 80) {
        return std::nullopt;
    }
    std::vector<QualityFlag> flags;
    // With 80 subject points, 14 edges (0.175) raise the blur flag and 15 (0.1875) do not; 10
    // clipped points (0.125) raise the clipping flag and 9 (0.1125) do not.
    if (double(edges) / double(subject) < 0.18) flags.push_back(blurFlag);
    if (double(clipped) / double(subject) >= 0.12) flags.push_back(clippingFlag);
    return flags;
}

} // namespace

std::optional<std::vector<QualityFlag>> qualityFlags(const PixelImage& image, const MaskPixelBuffer& mask) {
    // Decoded outside the try block, so a decode error reaches the caller instead of becoming an
    // absent result.
    const ForegroundMaskBuffer::Coverage coverage = qualityCoverage(mask);
    const int W = coverage.width, H = coverage.height;
    const std::vector<int> xs = gridLine(W), ys = gridLine(H);
    if (H < 3) {
        return std::nullopt;
    }
    std::vector<float> atGrid(xs.size() * ys.size());
    for (std::size_t i = 0; i < ys.size(); ++i) {
        for (std::size_t j = 0; j < xs.size(); ++j) {
            // The row is widened before multiplying, so the index of a large mask does not
            // overflow int.
            atGrid[i * xs.size() + j] = coverage.values[std::size_t(ys[i]) * W + xs[j]];
        }
    }
    GreyBands grey;
    try {
        if (image.width() == W && image.height() == H) {
            grey = greyBands(image, ys);
        } else {
            // The grey copy is drawn at the mask's size.
            std::vector<std::uint8_t> full = pixels::toGrey8(image);
            // src only wraps the bytes of full, which must stay alive until the resize is done.
            cv::Mat src(image.height(), image.width(), CV_8U, full.data());
            cv::Mat dst;
            cv::resize(src, dst, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
            grey.width = W;
            for (int y : ys) {
                // The order -1, 0, 1 is the layout GreyBands::row relies on.
                for (int dy = -1; dy <= 1; ++dy)
                    grey.bytes.insert(grey.bytes.end(), dst.ptr(y + dy), dst.ptr(y + dy) + W);
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return judge(xs, ys, atGrid, grey);
}

std::optional<std::vector<QualityFlag>> qualityFlags(const PixelImage& image, const ForegroundSegmenter& segmenter) {
    try {
        // The foreground map is preferred, with the full mask as fallback. A decode error from the
        // mask overload ends in this function's catch and gives no result.
        if (!segmenter.foreground) {
            if (!segmenter.scaledMask) {
                return std::nullopt;
            }
            return qualityFlags(image, segmenter.scaledMask(image));
        }
        // Only the grid is read: no mask or grey copy of the whole photo is made. A photo without
        // a subject has no grid point under it, so too few samples to judge.
        const ForegroundMap map = segmenter.foreground(image);
        // One set of grid coordinates indexes both the map and the image, so their sizes must
        // agree.
        if (map.width() != image.width() || map.height() != image.height() || image.height() < 3) {
            return std::nullopt;
        }
        const std::vector<int> xs = gridLine(image.width()), ys = gridLine(image.height());
        return judge(xs, ys, map.sampled(xs, ys), greyBands(image, ys));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<QualityFlag>> qualityFlagsIfAvailable(const PixelImage& source,
                                                                std::uint32_t sourceOrientation,
                                                                const CheckAvailability& availability,
                                                                const ForegroundSegmenter& segmenter) {
    // The caller's answer is tested first, so a check already known to be unavailable never
    // queries the segmenter, whose first query may load the model.
    if (!availability.isAvailable || qualityAvailability(segmenter) != CheckAvailability::available()) {
        return std::nullopt;
    }
    // Values outside 2 to 8, such as 0 or 9, are treated like 1 and read as upright.
    if (sourceOrientation < 2 || sourceOrientation > 8) {
        return qualityFlags(source, segmenter); // nothing to turn: read in place, no copy
    }
    std::optional<PixelImage> upright;
    try {
        upright = engine::WorkingSpace::upright(source, sourceOrientation);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return qualityFlags(*upright, segmenter);
}

// Expects at least one flag; the presenting functions below test for that before they ask for
// text.
std::string qualityWarningText(const std::vector<QualityFlag>& flags) {
    std::string text;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i) text += "; ";
        text += flags[i].detail;
    }
    return text + ". Check the source before exporting.";
}

std::string qualityAdvisoryText(const std::vector<QualityFlag>& flags) {
    std::string wording = qualityWarningText(flags);
    // The details are stored in receipts as they are; only the sentence shown starts with a capital.
    if (!wording.empty() && wording[0] >= 'a' && wording[0] <= 'z') wording[0] = char(wording[0] - 'a' + 'A');
    return "AI-assisted subject analysis. " + wording;
}

void presentQualityAdvisory(const std::optional<std::vector<QualityFlag>>& flags, const Presenter& presenter) {
    if (!flags || flags->empty() || !presenter) {
        return;
    }
    presenter("Possible blur or clipping", qualityAdvisoryText(*flags));
}

void presentQualityPreflightIfNeeded(const PixelImage& source, std::uint32_t sourceOrientation,
                                     const CheckAvailability& availability, const Presenter& presenter,
                                     const Presenter& alert, const ForegroundSegmenter& segmenter) {
    // The unavailable notice goes to presenter and findings go to alert. If the segmenter has
    // become unavailable since availability was taken, neither is called.
    if (!availability.isAvailable) {
        if (presenter) presenter("Subject quality preflight", qualityUnavailable());
        return;
    }
    auto flags = qualityFlagsIfAvailable(source, sourceOrientation, availability, segmenter);
    if (flags && !flags->empty() && alert) {
        alert("Possible blur or clipping", qualityAdvisoryText(*flags));
    }
}

} // namespace pelorin::subject::QualityFlags
