#include "subject/SegmentationModel.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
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

namespace {

thread_local const SegmentationModel::StopWhen* innermostStop = nullptr;

void throwIfStopped() {
    if (SegmentationModel::stopAsked())
        throw SegmentationError(SegmentationError::Kind::stopped, "The segmentation run was stopped.");
}

// A layer of the network as OpenCV makes it, asking this thread's stop before it runs: OpenCV
// runs a network's layers one after the other on the caller's thread, and has no other way to
// end a forward pass early. The pass ends by the exception; the next one starts from the input.
class StoppableLayer : public cv::dnn::Layer {
public:
    StoppableLayer(const cv::dnn::LayerParams& params, cv::Ptr<cv::dnn::Layer> inner)
        : Layer(params), inner_(std::move(inner)) {}

    bool getMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs, const int requiredOutputs,
                         std::vector<cv::dnn::MatShape>& outputs,
                         std::vector<cv::dnn::MatShape>& internals) const override {
        return inner_->getMemoryShapes(inputs, requiredOutputs, outputs, internals);
    }
    bool updateMemoryShapes(const std::vector<cv::dnn::MatShape>& inputs) override {
        return inner_->updateMemoryShapes(inputs);
    }
    void finalize(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs) override {
        inner_->finalize(inputs, outputs);
    }
    void forward(cv::InputArrayOfArrays inputs, cv::OutputArrayOfArrays outputs,
                 cv::OutputArrayOfArrays internals) override {
        throwIfStopped();
        inner_->forward(inputs, outputs, internals);
    }
    bool supportBackend(int backendId) override { return backendId == cv::dnn::DNN_BACKEND_OPENCV; }
    int64 getFLOPS(const std::vector<cv::dnn::MatShape>& inputs,
                   const std::vector<cv::dnn::MatShape>& outputs) const override {
        return inner_->getFLOPS(inputs, outputs);
    }

private:
    cv::Ptr<cv::dnn::Layer> inner_;
};

template <cv::Ptr<cv::dnn::Layer> (*create)(const cv::dnn::LayerParams&)>
cv::Ptr<cv::dnn::Layer> stoppable(cv::dnn::LayerParams& params) {
    return cv::makePtr<StoppableLayer>(params, create(params));
}

cv::Ptr<cv::dnn::Layer> concat(const cv::dnn::LayerParams& p) { return cv::dnn::ConcatLayer::create(p); }
cv::Ptr<cv::dnn::Layer> pooling(const cv::dnn::LayerParams& p) { return cv::dnn::PoolingLayer::create(p); }
cv::Ptr<cv::dnn::Layer> resize(const cv::dnn::LayerParams& p) { return cv::dnn::ResizeLayer::create(p); }

// The layers that ask: ISNet's concatenations, poolings and resizes, 117 of its 356 layers spread
// through every stage (none of them fused with a convolution, so the network runs as fast as
// before, to the same values). OpenCV makes a network's layers at its first run, from the last
// constructor registered for their type: registered once, before the network is read.
void registerStoppableLayers() {
    static std::once_flag once;
    std::call_once(once, [] {
        cv::dnn::LayerFactory::registerLayer("Concat", stoppable<concat>);
        cv::dnn::LayerFactory::registerLayer("Pooling", stoppable<pooling>);
        cv::dnn::LayerFactory::registerLayer("Resize", stoppable<resize>);
    });
}

} // namespace

SegmentationModel::StopWhen::StopWhen(std::function<bool()> stopped)
    : stopped_(std::move(stopped)), outer_(innermostStop) {
    innermostStop = this;
}

SegmentationModel::StopWhen::~StopWhen() { innermostStop = outer_; }

bool SegmentationModel::stopAsked() { return innermostStop && innermostStop->stopped_ && innermostStop->stopped_(); }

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

void SegmentationModel::loadLocked(const std::function<void()>& between) {
    if (attempted_) {
        return;
    }
    attempted_ = true;
    // Between its steps a load lets `between` hold it and gives way to this thread's stop; one
    // that gave way is begun anew by the next caller.
    auto pause = [&] {
        try {
            if (between) between();
            throwIfStopped();
        } catch (...) {
            attempted_ = false;
            throw;
        }
    };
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
    } catch (const std::exception&) {}
    std::string actual;
    pause();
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
    pause();
    registerStoppableLayers();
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

std::optional<std::string> SegmentationModel::unavailableReason(const std::function<void()>& between) {
    std::lock_guard<std::mutex> guard(loadLock_);
    loadLocked(between);
    if (failure_) {
        return std::string(failure_->what());
    }
    return std::nullopt;
}

std::optional<SegmentationCheck> SegmentationModel::checked() {
    std::unique_lock<std::mutex> guard(loadLock_, std::try_to_lock);
    if (!guard.owns_lock() || !attempted_) {
        return std::nullopt;
    }
    return SegmentationCheck{failure_ ? std::optional<std::string>(failure_->what()) : std::nullopt};
}

std::optional<SegmentationModelInfo> SegmentationModel::info() {
    std::lock_guard<std::mutex> guard(loadLock_);
    loadLocked();
    if (failure_) {
        return std::nullopt;
    }
    return info_;
}

void SegmentationModel::ensureLoaded() {
    std::lock_guard<std::mutex> guard(loadLock_);
    loadLocked();
    if (failure_) {
        throw *failure_;
    }
}

std::shared_ptr<SegmentationModel::Net> SegmentationModel::loadedNet() {
    std::lock_guard<std::mutex> guard(loadLock_);
    loadLocked();
    if (failure_) {
        throw *failure_;
    }
    return net_;
}

bool SegmentationModel::release() {
    // A run holds the run lock for seconds: then the network is in use and stays.
    std::unique_lock<std::timed_mutex> run(runLock_, std::try_to_lock);
    if (!run.owns_lock()) {
        return false;
    }
    // A load under way (held between its steps, maybe) is as good as a run: it stays.
    std::unique_lock<std::mutex> guard(loadLock_, std::try_to_lock);
    if (!guard.owns_lock()) {
        return false;
    }
    net_.reset();
    // Loaded again from the start, the file checked against its manifest again.
    attempted_ = false;
    failure_.reset();
    info_ = {};
    return true;
}

bool SegmentationModel::loaded() {
    std::lock_guard<std::mutex> guard(loadLock_);
    return net_ != nullptr;
}

std::shared_ptr<const std::vector<float>> SegmentationModel::kept(const std::string& key) {
    std::lock_guard<std::mutex> guard(keptLock_);
    auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.key == key; });
    if (it == kept_.end()) {
        return nullptr;
    }
    std::rotate(kept_.begin(), it, it + 1);
    return kept_.front().map;
}

void SegmentationModel::forgetMaps() {
    std::lock_guard<std::mutex> guard(keptLock_);
    kept_.clear();
}

ForegroundMap SegmentationModel::foreground(const engine::PixelImage& upright) {
    const int w = upright.width(), h = upright.height();
    if (w < 1 || h < 1) {
        throw SegmentationError(SegmentationError::Kind::runFailed, "The image is empty.");
    }
    throwIfStopped();
    ensureLoaded();
    // The network's input, made before taking the run lock: only the network is shared. An 8-bit
    // sRGB photo is read in place; anything else through a packed sRGB copy.
    cv::Mat resized;
    const bool shrinking = w >= inputSize && h >= inputSize;
    const int interpolation = shrinking ? cv::INTER_AREA : cv::INTER_CUBIC;
    if (pixels::isPackedSRGB8(upright)) {
        const cv::Mat src(h, w, CV_8UC3, const_cast<std::uint8_t*>(upright.row(0)), upright.strideBytes());
        cv::resize(src, resized, cv::Size(inputSize, inputSize), 0, 0, interpolation);
    } else {
        std::vector<std::uint8_t> rgb = pixels::toSRGB8(upright);
        const cv::Mat src(h, w, CV_8UC3, rgb.data());
        cv::resize(src, resized, cv::Size(inputSize, inputSize), 0, 0, interpolation);
    }
    // The same input gives the same map: it is the key the maps are kept by.
    const std::string key = platform::files::sha256(
        std::span<const std::uint8_t>(resized.ptr<std::uint8_t>(), resized.total() * resized.elemSize()));
    if (auto map = kept(key)) {
        return ForegroundMap(w, h, inputSize, std::move(map));
    }
    // ISNet expects RGB scaled to 0…1 with the mean 0.5 removed (standard deviation 1).
    cv::Mat blob = cv::dnn::blobFromImage(resized, 1.0 / 255.0, cv::Size(), cv::Scalar(127.5, 127.5, 127.5), false,
                                          false, CV_32F);
    resized.release();
    std::unique_lock<std::timed_mutex> guard(runLock_, std::defer_lock);
    if (!innermostStop) {
        guard.lock();
    } else {
        // Another caller's run may take long on a busy machine: a stop is not kept waiting for it.
        while (!guard.try_lock_for(std::chrono::milliseconds(50))) throwIfStopped();
    }
    throwIfStopped();
    // Another caller may have run the same photo while this one waited.
    if (auto map = kept(key)) {
        return ForegroundMap(w, h, inputSize, std::move(map));
    }
    // Taken under the run lock: the network may have been released since it was first loaded.
    const std::shared_ptr<Net> net = loadedNet();
    auto map = std::make_shared<std::vector<float>>(std::size_t(inputSize) * inputSize);
    try {
        net->net.setInput(blob, "input");
        cv::Mat out = net->net.forward("output");
        if (out.dims != 4 || out.size[2] != inputSize || out.size[3] != inputSize) {
            throw SegmentationError(SegmentationError::Kind::runFailed,
                                    "The segmentation model returned an unexpected shape.");
        }
        std::memcpy(map->data(), out.ptr<float>(), map->size() * sizeof(float));
    } catch (const cv::Exception& e) {
        throw SegmentationError(SegmentationError::Kind::runFailed,
                                std::string("The segmentation model failed: ") + e.what());
    }
    {
        std::lock_guard<std::mutex> keptGuard(keptLock_);
        kept_.insert(kept_.begin(), Kept{key, map});
        if (kept_.size() > keptMaps) {
            kept_.pop_back();
        }
    }
    return ForegroundMap(w, h, inputSize, std::move(map));
}

MaskPixelBuffer SegmentationModel::scaledMask(const engine::PixelImage& upright) {
    return foreground(upright).scaled();
}

ForegroundMap::ForegroundMap(int width, int height, int mapSize, std::shared_ptr<const std::vector<float>> values)
    : width_(width), height_(height), mapSize_(mapSize), values_(std::move(values)) {
    if (width_ < 1 || height_ < 1 || mapSize_ < 1 || !values_ ||
        values_->size() != std::size_t(mapSize_) * std::size_t(mapSize_)) {
        throw SegmentationError(SegmentationError::Kind::runFailed, "The segmentation map does not fit the photo.");
    }
}

MaskPixelBuffer ForegroundMap::scaled() const {
    const cv::Mat map(mapSize_, mapSize_, CV_32F, const_cast<float*>(values_->data()));
    MaskPixelBuffer buffer(MaskPixelBuffer::oneComponent32Float, width_, height_, std::size_t(width_) * 4);
    // Scaled straight into the buffer's rows.
    cv::Mat scaled(height_, width_, CV_32F, buffer.data(), buffer.bytesPerRow());
    cv::resize(map, scaled, cv::Size(width_, height_), 0, 0, enlarging() ? cv::INTER_CUBIC : cv::INTER_AREA);
    return buffer;
}

std::vector<float> ForegroundMap::sampled(const std::vector<int>& xs, const std::vector<int>& ys) const {
    std::vector<float> out(xs.size() * ys.size());
    if (out.empty()) {
        return out;
    }
    const cv::Mat map(mapSize_, mapSize_, CV_32F, const_cast<float*>(values_->data()));
    if (!enlarging()) {
        // A photo no larger than the map: its whole scaled map is small.
        cv::Mat scaled;
        cv::resize(map, scaled, cv::Size(width_, height_), 0, 0, cv::INTER_AREA);
        for (std::size_t i = 0; i < ys.size(); ++i) {
            for (std::size_t j = 0; j < xs.size(); ++j) {
                out[i * xs.size() + j] = scaled.at<float>(ys[i], xs[j]);
            }
        }
        return out;
    }
    // The cubic of the scaling, at the same source positions as cv::resize takes them
    // (pixel centres, borders replicated).
    cv::Mat mapX(int(ys.size()), int(xs.size()), CV_32F), mapY(int(ys.size()), int(xs.size()), CV_32F);
    const double sx = double(mapSize_) / width_, sy = double(mapSize_) / height_;
    for (std::size_t i = 0; i < ys.size(); ++i) {
        for (std::size_t j = 0; j < xs.size(); ++j) {
            mapX.at<float>(int(i), int(j)) = float((xs[j] + 0.5) * sx - 0.5);
            mapY.at<float>(int(i), int(j)) = float((ys[i] + 0.5) * sy - 0.5);
        }
    }
    cv::Mat dst(int(ys.size()), int(xs.size()), CV_32F, out.data());
    cv::remap(map, dst, mapX, mapY, cv::INTER_CUBIC, cv::BORDER_REPLICATE);
    return out;
}

ForegroundSegmenter SegmentationModel::segmenter() {
    return ForegroundSegmenter{
        [](const engine::PixelImage& image) { return shared().scaledMask(image); },
        [] { return shared().unavailableReason(); },
        [] { return shared().info(); },
        [](const engine::PixelImage& image) { return shared().foreground(image); },
        [] { return shared().checked(); },
        [](const std::function<void()>& between) { return shared().unavailableReason(between); },
    };
}

} // namespace pelorin::subject
