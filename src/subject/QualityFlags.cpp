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
const QualityFlag blurFlag{"blur", "subject detail is broadly soft"};
const QualityFlag clippingFlag{"clipping", "subject highlights or shadows may be clipped"};
} // namespace

std::string qualityUnavailable() {
    return "Subject quality preflight unavailable \u2014 the on-device segmentation model is not installed. Run "
           "scripts/fetch-models to install it.";
}

CheckAvailability qualityAvailability(const ForegroundSegmenter& segmenter) {
    if (!segmenter.unavailableReason || segmenter.unavailableReason()) {
        return CheckAvailability::unavailable(qualityUnavailable());
    }
    return CheckAvailability::available();
}

ForegroundMaskBuffer::Coverage qualityCoverage(const MaskPixelBuffer& buffer) {
    return ForegroundMaskBuffer::decode(buffer);
}

std::optional<std::vector<QualityFlag>> qualityFlags(const PixelImage& image, const MaskPixelBuffer& mask) {
    const ForegroundMaskBuffer::Coverage coverage = qualityCoverage(mask);
    const int W = coverage.width, H = coverage.height;
    std::vector<std::uint8_t> grey;
    try {
        grey = pixels::toGrey8(image);
        if (image.width() != W || image.height() != H) {
            cv::Mat src(image.height(), image.width(), CV_8U, grey.data());
            cv::Mat dst;
            cv::resize(src, dst, cv::Size(W, H), 0, 0, cv::INTER_LINEAR);
            grey.assign(dst.data, dst.data + std::size_t(W) * H);
        }
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (H < 3) {
        return std::nullopt;
    }
    long subject = 0, edges = 0, clipped = 0;
    for (int y = 1; y < H - 1; y += 8) {
        for (int x = 1; x < W - 1; x += 8) {
            if (!(coverage.values[std::size_t(y) * W + x] > 0.5f)) {
                continue;
            }
            ++subject;
            auto at = [&](int xx, int yy) { return int(grey[std::size_t(yy) * W + xx]); };
            const int g = at(x, y);
            const int laplace = 4 * g - (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1));
            if (std::abs(laplace) >= 18) ++edges;
            if (g <= 3 || g >= 252) ++clipped;
        }
    }
    if (subject < 80) {
        return std::nullopt;
    }
    std::vector<QualityFlag> flags;
    if (double(edges) / double(subject) < 0.18) flags.push_back(blurFlag);
    if (double(clipped) / double(subject) >= 0.12) flags.push_back(clippingFlag);
    return flags;
}

std::optional<std::vector<QualityFlag>> qualityFlags(const PixelImage& image, const ForegroundSegmenter& segmenter) {
    try {
        if (!segmenter.scaledMask) {
            return std::nullopt;
        }
        MaskPixelBuffer mask = segmenter.scaledMask(image);
        ForegroundMaskBuffer::Coverage c = ForegroundMaskBuffer::decode(mask);
        if (std::none_of(c.values.begin(), c.values.end(), [](float v) { return v >= 0.5f; })) {
            return std::nullopt; // no subject found
        }
        return qualityFlags(image, mask);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<std::vector<QualityFlag>> qualityFlagsIfAvailable(const PixelImage& source,
                                                                std::uint32_t sourceOrientation,
                                                                const CheckAvailability& availability,
                                                                const ForegroundSegmenter& segmenter) {
    if (!availability.isAvailable || qualityAvailability(segmenter) != CheckAvailability::available()) {
        return std::nullopt;
    }
    std::optional<PixelImage> upright;
    try {
        upright = engine::WorkingSpace::upright(source, sourceOrientation);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return qualityFlags(*upright, segmenter);
}

std::string qualityWarningText(const std::vector<QualityFlag>& flags) {
    std::string text;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if (i) text += "; ";
        text += flags[i].detail;
    }
    return text + ". Check the source before exporting.";
}

void presentQualityAdvisory(const std::optional<std::vector<QualityFlag>>& flags, const Presenter& presenter) {
    if (!flags || flags->empty() || !presenter) {
        return;
    }
    presenter("Possible blur or clipping", "AI-assisted subject analysis. " + qualityWarningText(*flags));
}

void presentQualityPreflightIfNeeded(const PixelImage& source, std::uint32_t sourceOrientation,
                                     const CheckAvailability& availability, const Presenter& presenter,
                                     const Presenter& alert, const ForegroundSegmenter& segmenter) {
    if (!availability.isAvailable) {
        if (presenter) presenter("Subject quality preflight", qualityUnavailable());
        return;
    }
    auto flags = qualityFlagsIfAvailable(source, sourceOrientation, availability, segmenter);
    if (flags && !flags->empty() && alert) {
        alert("Possible blur or clipping", "AI-assisted subject analysis. " + qualityWarningText(*flags));
    }
}

} // namespace pelorin::subject::QualityFlags
