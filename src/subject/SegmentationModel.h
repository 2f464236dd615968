// The on-device foreground segmentation: the ISNet network (1024 × 1024 input, one
// probability map out) run through OpenCV DNN. Loaded once per process on first use; one
// lock serialises loading and every run, so callers on any thread take turns.
#pragma once
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "engine/Image.h"
#include "subject/ForegroundMaskBuffer.h"

namespace pelorin::subject {

// The network could not be loaded or run; what() names the missing piece and the fix.
class SegmentationError : public std::exception {
public:
    enum class Kind { notInstalled, damaged, runFailed };
    SegmentationError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
};

// What ran: the network's name and the SHA-256 of its file, and the runtime's version.
struct SegmentationModelInfo {
    std::string name;        // "isnet-general-use"
    std::string sha256;      // of the installed .onnx file
    std::string runtime;     // "OpenCV DNN"
    std::string runtimeVersion;
};

// The collaborator every subject step calls: the probability map of all foreground at the
// image's own pixel size, as a one-component float buffer. Throws SegmentationError.
struct ForegroundSegmenter {
    std::function<MaskPixelBuffer(const engine::PixelImage& upright)> scaledMask;
    // Nothing when the step can run; otherwise the reason it cannot.
    std::function<std::optional<std::string>()> unavailableReason;
    std::function<std::optional<SegmentationModelInfo>()> info;
};

class SegmentationModel {
public:
    static constexpr int inputSize = 1024;
    static constexpr const char* name = "isnet-general-use";

    // The process-wide network at paths::modelsDir()/isnet, checked against the manifest in
    // paths::resourcesDir()/models/isnet.
    static SegmentationModel& shared();
    // A network at an explicit location (tests, tools).
    SegmentationModel(std::filesystem::path modelFile, std::filesystem::path manifestFile);

    // Loads (once) and reports; nothing when ready, else the reason text.
    std::optional<std::string> unavailableReason();
    std::optional<SegmentationModelInfo> info();
    MaskPixelBuffer scaledMask(const engine::PixelImage& upright);

    // The shared network as the collaborator record.
    static ForegroundSegmenter segmenter();

    // "… not installed … run scripts/fetch-models" — the text for a missing network.
    static std::string missingModelText();

private:
    void loadLocked();

    struct Net;
    std::filesystem::path modelFile_;
    std::filesystem::path manifestFile_;
    std::mutex lock_;
    bool attempted_ = false;
    std::optional<SegmentationError> failure_;
    std::shared_ptr<Net> net_;
    SegmentationModelInfo info_;
};

} // namespace pelorin::subject
