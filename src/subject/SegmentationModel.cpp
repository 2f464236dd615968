#include "subject/SegmentationModel.h"

#include <algorithm>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "subject/PixelConvert.h"

namespace pelorin::subject {

struct SegmentationModel::Net {
    cv::dnn::Net net;
};

SegmentationModel& SegmentationModel::shared() {
    static SegmentationModel model(platform::paths::modelsDir() / "isnet" / "isnet.onnx",
                                   platform::paths::resourcesDir() / "models" / "isnet" / "manifest.json");
    return model;
}

SegmentationModel::SegmentationModel(std::filesystem::path modelFile, std::filesystem::path manifestFile)
    : modelFile_(std::move(modelFile)), manifestFile_(std::move(manifestFile)) {}

std::string SegmentationModel::missingModelText() {
    return "The on-device segmentation model (ISNet) is not installed. Run scripts/fetch-models to install it.";
}

void SegmentationModel::loadLocked() {
    if (attempted_) {
        return;
    }
    attempted_ = true;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(modelFile_, ec)) {
        failure_ = SegmentationError(SegmentationError::Kind::notInstalled, missingModelText());
        return;
    }
    std::string expected;
    try {
        if (auto manifest = platform::json::parse(platform::files::readFile(manifestFile_))) {
            expected = manifest->value("sha256", "");
        }
    } catch (const std::exception&) {
    }
    std::string actual;
    try {
        actual = platform::files::sha256File(modelFile_);
    } catch (const std::exception&) {
        failure_ = SegmentationError(SegmentationError::Kind::notInstalled, missingModelText());
        return;
    }
    // A file that is not the network we pinned is never run.
    if (expected.empty() || actual != expected) {
        failure_ = SegmentationError(SegmentationError::Kind::damaged,
                                     "The on-device segmentation model (ISNet) at " + modelFile_.string() +
                                         " does not match its manifest. Run scripts/fetch-models to reinstall it.");
        return;
    }
    try {
        auto net = std::make_shared<Net>();
        net->net = cv::dnn::readNetFromONNX(modelFile_.string());
        net->net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net->net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
        net_ = std::move(net);
    } catch (const cv::Exception& e) {
        platform::log::write("subject", platform::log::Level::error, std::string("ISNet load failed: ") + e.what());
        failure_ = SegmentationError(SegmentationError::Kind::damaged,
                                     "The on-device segmentation model (ISNet) could not be loaded. Run "
                                     "scripts/fetch-models to reinstall it.");
        return;
    }
    info_ = SegmentationModelInfo{name, actual, "OpenCV DNN", CV_VERSION};
}

std::optional<std::string> SegmentationModel::unavailableReason() {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    if (failure_) {
        return std::string(failure_->what());
    }
    return std::nullopt;
}

std::optional<SegmentationModelInfo> SegmentationModel::info() {
    std::lock_guard<std::mutex> guard(lock_);
    loadLocked();
    if (failure_) {
        return std::nullopt;
    }
    return info_;
}

MaskPixelBuffer SegmentationModel::scaledMask(const engine::PixelImage& upright) {
    const int w = upright.width(), h = upright.height();
    if (w < 1 || h < 1) {
        throw SegmentationError(SegmentationError::Kind::runFailed, "The image is empty.");
    }
    // Preprocessing happens before taking the lock: only the network is shared.
    std::vector<std::uint8_t> rgb = pixels::toSRGB8(upright);
    cv::Mat src(h, w, CV_8UC3, rgb.data());
    cv::Mat resized;
    const bool shrinking = w >= inputSize && h >= inputSize;
    cv::resize(src, resized, cv::Size(inputSize, inputSize), 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_CUBIC);
    // ISNet expects RGB scaled to 0…1 with the mean 0.5 removed (standard deviation 1).
    cv::Mat blob = cv::dnn::blobFromImage(resized, 1.0 / 255.0, cv::Size(), cv::Scalar(127.5, 127.5, 127.5), false,
                                          false, CV_32F);
    cv::Mat probability;
    {
        std::lock_guard<std::mutex> guard(lock_);
        loadLocked();
        if (failure_) {
            throw *failure_;
        }
        try {
            net_->net.setInput(blob, "input");
            cv::Mat out = net_->net.forward("output");
            if (out.dims != 4 || out.size[2] != inputSize || out.size[3] != inputSize) {
                throw SegmentationError(SegmentationError::Kind::runFailed,
                                        "The segmentation model returned an unexpected shape.");
            }
            probability = cv::Mat(inputSize, inputSize, CV_32F, out.ptr<float>()).clone();
        } catch (const cv::Exception& e) {
            throw SegmentationError(SegmentationError::Kind::runFailed,
                                    std::string("The segmentation model failed: ") + e.what());
        }
    }
    cv::Mat scaled;
    const bool enlarging = w > inputSize || h > inputSize;
    cv::resize(probability, scaled, cv::Size(w, h), 0, 0, enlarging ? cv::INTER_CUBIC : cv::INTER_AREA);
    MaskPixelBuffer buffer(MaskPixelBuffer::oneComponent32Float, w, h, std::size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
        std::memcpy(buffer.floatRow(y), scaled.ptr<float>(y), std::size_t(w) * 4);
    }
    return buffer;
}

ForegroundSegmenter SegmentationModel::segmenter() {
    return ForegroundSegmenter{
        [](const engine::PixelImage& image) { return shared().scaledMask(image); },
        [] { return shared().unavailableReason(); },
        [] { return shared().info(); },
    };
}

} // namespace pelorin::subject
