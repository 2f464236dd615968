// The on-device foreground segmentation: the ISNet network (1024 × 1024 input, one
// probability map out) run through OpenCV DNN. Loaded once per process on first use and shared;
// one lock serialises the runs, so callers on any thread take turns, while asking whether the
// network is there or what it is never waits for a run. The maps of the last few photos are kept:
// a photo masked once is not run through the network again (framing, background removal and the
// export's subject check of one photo share one run).
#pragma once
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/Image.h"
#include "subject/ForegroundMaskBuffer.h"

namespace pelorin::subject {

// The network could not be loaded or run, or gave way to a stop (SegmentationModel::StopWhen);
// what() names the missing piece and the fix.
class SegmentationError : public std::exception {
public:
    enum class Kind { notInstalled, damaged, runFailed, stopped };
    SegmentationError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind() const { return kind_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Kind kind_;
    std::string message_;
};

// What ran: the network's name and the SHA-256 of its file, and the runtime's version.
struct SegmentationModelInfo {
    std::string name;    // "isnet-general-use"
    std::string sha256;  // of the installed .onnx file
    std::string runtime; // "OpenCV DNN"
    std::string runtimeVersion;
};

// The network's probability map of one upright photo (mapSize × mapSize values, rows from the top)
// and the photo's size: every mask of that photo is this map scaled to it. A value sharing its map.
class ForegroundMap {
public:
    ForegroundMap(int width, int height, int mapSize, std::shared_ptr<const std::vector<float>> values);

    int width() const { return width_; }
    int height() const { return height_; }

    // The map at the photo's pixel size: cubic when a side of the photo is larger than the map,
    // area otherwise.
    MaskPixelBuffer scaled() const;
    // What scaled() holds at the photo pixels (xs[j], ys[i]), ys.size() rows of xs.size() values,
    // without making the whole scaled map (a 45-megapixel photo's is 180 MB).
    std::vector<float> sampled(const std::vector<int>& xs, const std::vector<int>& ys) const;

private:
    bool enlarging() const { return width_ > mapSize_ || height_ > mapSize_; }

    int width_;
    int height_;
    int mapSize_;
    std::shared_ptr<const std::vector<float>> values_;
};

// What unavailableReason answered: nothing when the step can run, else the reason.
struct SegmentationCheck {
    std::optional<std::string> unavailableReason;
};

// The collaborator every subject step calls. Each throws SegmentationError.
struct ForegroundSegmenter {
    // The probability map of all foreground at the image's own pixel size, as a one-component
    // float buffer.
    std::function<MaskPixelBuffer(const engine::PixelImage& upright)> scaledMask;
    // Nothing when the step can run; otherwise the reason it cannot. The first answer loads and
    // checks the network: seconds, never on the window's thread.
    std::function<std::optional<std::string>()> unavailableReason;
    std::function<std::optional<SegmentationModelInfo>()> info;
    // The same map before scaling, for steps that read only some of its pixels; may be empty,
    // and then they read scaledMask.
    std::function<ForegroundMap(const engine::PixelImage& upright)> foreground;
    // unavailableReason's answer when it is at hand without waiting; nothing while it has yet to
    // be found. May be empty, and then it is never at hand.
    std::function<std::optional<SegmentationCheck>()> checked;
    // unavailableReason found with `between` called between the steps of the first check (the
    // manifest read, the file's hash, the network's load), where a check nobody waits for yet can
    // be held while other work has the processor. May be empty: then unavailableReason.
    std::function<std::optional<std::string>(const std::function<void()>& between)> pacedCheck;
};

class SegmentationModel {
public:
    static constexpr int inputSize = 1024;
    static constexpr const char* name = "isnet-general-use";

    // While one lives, this thread's loads and runs of the network give way when `stopped`
    // answers true: asked between the load's steps, while waiting for another caller's run, and
    // between the network's layers (a layer at a time, at most a few tenths of a second of a
    // quiet machine), they end with SegmentationError(Kind::stopped). The network stays loaded
    // and whole for the next run. Scopes nest; the innermost answers.
    class StopWhen {
    public:
        explicit StopWhen(std::function<bool()> stopped);
        ~StopWhen();
        StopWhen(const StopWhen&) = delete;
        StopWhen& operator=(const StopWhen&) = delete;

    private:
        std::function<bool()> stopped_;
        const StopWhen* outer_;
        friend class SegmentationModel;
    };
    // Whether this thread's innermost StopWhen answers true now (false without one): what a
    // stand-in for the network asks too.
    static bool stopAsked();

    // The process-wide network at paths::modelsDir()/isnet, checked against the manifest in
    // paths::resourcesDir()/models/isnet.
    static SegmentationModel& shared();
    // A network at an explicit location (tests, tools).
    SegmentationModel(std::filesystem::path modelFile, std::filesystem::path manifestFile);

    // Loads (once) and reports; nothing when ready, else the reason text. Never waits for a run.
    // A load calls `between` between its steps (ForegroundSegmenter::pacedCheck); a caller that
    // comes meanwhile waits for that load and takes its answer.
    std::optional<std::string> unavailableReason(const std::function<void()>& between = {});
    // The report when the load was done and not let go since; nothing otherwise, and nothing while
    // a load is under way. Never waits.
    std::optional<SegmentationCheck> checked();
    std::optional<SegmentationModelInfo> info();
    // The photo's map: kept from an earlier run of the same pixels, or run now.
    ForegroundMap foreground(const engine::PixelImage& upright);
    MaskPixelBuffer scaledMask(const engine::PixelImage& upright);
    // Lets the kept maps go (a benchmark times the network, not the keeping).
    void forgetMaps();
    // Hands the loaded network's memory back (its weights and the buffers of its last run, a few
    // hundred megabytes) when no run is under way; the next run loads and checks it again. The
    // kept maps stay. False when a run or a load was under way and nothing was let go. Never waits.
    bool release();
    // Whether the network is loaded now.
    bool loaded();

    // The shared network as the collaborator record.
    static ForegroundSegmenter segmenter();

    // "… not installed … run scripts/fetch-models" — the text for a missing network.
    static std::string missingModelText();

    // How many photos' maps are kept (4 MB each).
    static constexpr std::size_t keptMaps = 4;

private:
    struct Net;
    void loadLocked(const std::function<void()>& between = {});
    void ensureLoaded();
    // The loaded network, loading it first; throws the load's failure. Taken with the run lock held.
    std::shared_ptr<Net> loadedNet();
    std::shared_ptr<const std::vector<float>> kept(const std::string& key);

    struct Kept {
        std::string key; // SHA-256 of the network's input bytes
        std::shared_ptr<const std::vector<float>> map;
    };
    std::filesystem::path modelFile_;
    std::filesystem::path manifestFile_;
    std::mutex loadLock_;      // loading and the load's outcome
    std::timed_mutex runLock_; // the network, one run at a time; a waiter may give way
    std::mutex keptLock_;
    std::vector<Kept> kept_; // most recent first
    bool attempted_ = false;
    std::optional<SegmentationError> failure_;
    std::shared_ptr<Net> net_;
    SegmentationModelInfo info_;
};

} // namespace pelorin::subject
