// The engine's shared vocabulary: methods, targets, band records and the engine's errors.
//
// The enlargement engine (this folder) loads a source, resolves the output size, renders Exact,
// Clarity and Enhance (AI) enlargements and writes the output file. Everything here is a plain
// value type, safe to copy and to use from any thread.
#pragma once
#include "engine/ExportWireNames.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pelorin::engine {

// The enlargement method. Use as `ResampleMethod::estimate`, switch on it like an enum.
class ResampleMethod {
public:
    enum Value : std::uint8_t { exact, clarity, estimate };

    constexpr ResampleMethod(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Exact, case-sensitive: "exact", "clarity", "estimate".
    static std::optional<ResampleMethod> fromRawValue(std::string_view raw);
    static const std::vector<ResampleMethod>& allCases();

    std::string_view rawValue() const;
    // Its names in every document (ExportWireNames).
    const ExportWireNames::MethodNames& wireNames() const;
    // "Exact", "Clarity", "Enhance (AI)".
    std::string_view title() const;
    // The one-line explanation shown under the method choice.
    std::string_view note() const;

private:
    Value value_;
};
std::ostream& operator<<(std::ostream& out, ResampleMethod method);

// The exact output size in pixels of the upright image; never smaller than 1 × 1.
struct ResampleTarget {
    int width = 1;
    int height = 1;

    ResampleTarget() = default;
    ResampleTarget(int w, int h) : width(w < 1 ? 1 : w), height(h < 1 ? 1 : h) {}

    // Per-axis factors target / from, in double precision.
    std::pair<double, double> scale(int fromWidth, int fromHeight) const;
    // k when the target is exactly k times the source on both axes; nothing otherwise.
    std::optional<int> integralFactor(int fromWidth, int fromHeight) const;

    bool operator==(const ResampleTarget&) const = default;
};

// Where a band and its source window sit in the whole picture.
struct BandFrame {
    int sourceX = 0;
    int sourceY = 0;
    int outputX = 0;
    int outputY = 0;
    int imageWidth = 0;
    int imageHeight = 0;
    int targetWidth = 0;
    int targetHeight = 0;

    bool operator==(const BandFrame&) const = default;
};

// How the Clarity pass maps band pixels to source pixels: `global` for bands made by the
// Lanczos resampler at any ratio (absolute positions from the frame), `local` for bands made at
// a whole-number factor (positions follow from the band and its window alone).
struct BandMapping {
    std::optional<BandFrame> frame; // present exactly for `global`

    static BandMapping global(const BandFrame& f) { return BandMapping{f}; }
    static BandMapping local() { return BandMapping{}; }
    bool isGlobal() const { return frame.has_value(); }
    bool isLocal() const { return !frame.has_value(); }

    bool operator==(const BandMapping&) const = default;
};

// The most pixels a source may have: the decoders allocate no more, and a photo over it is refused
// from its header (2^28, 268 megapixels).
inline constexpr long long maximumSourcePixels = 1LL << 28;

// The sentence for an output name longer than a file name can be, shared by the writer and the
// naming of outputs: "“<start of the name>…” is too long for a file name: …".
std::string nameTooLongSentence(const std::string& fileName);

// The engine's errors. what() is the user sentence (errorDescription).
class EngineError : public std::exception {
public:
    enum class Kind {
        unreadable,
        multiFrame,
        unsupportedFormat,
        unsupportedDepth,
        tooLarge,
        webPDimensionExceeded,
        animatedWebP,
        processingFailed,
        encode,
        missingDisclosure,
        cancelled,
        jpegEncode,
        nameTooLong,
        nameTaken,
        sourceTooLargeToOpen,
        sourceTooLargeToEnlarge,
    };

    static EngineError unreadable(std::filesystem::path path);
    // An unreadable source whose sentence says why, after its name ("is a named pipe, …").
    static EngineError unreadable(std::filesystem::path path, std::string why);
    static EngineError multiFrame(std::filesystem::path path, long long frameCount);
    static EngineError unsupportedFormat(std::filesystem::path path);
    static EngineError unsupportedDepth(std::filesystem::path path, long long bitsPerComponent);
    static EngineError tooLarge(long long width, long long height, long long bytes);
    static EngineError webPDimensionExceeded(long long width, long long height);
    static EngineError animatedWebP(std::filesystem::path path, long long frameCount);
    // An image-processing step failed; code is the library's error code or -1 for our own checks.
    static EngineError processingFailed(std::string stage, long long code);
    static EngineError encode(std::filesystem::path path);
    // A write of `path` that failed elsewhere: its receipt could not be saved in `folder` (the
    // receipts folder, or the publication's journal in the data folder).
    static EngineError receiptNotSaved(std::filesystem::path path, const std::filesystem::path& folder);
    static EngineError missingDisclosure(std::string identifier);
    // The output's file name is longer than a file name can be (platform::files::maximumNameBytes,
    // or what the folder's file system reported).
    static EngineError nameTooLong(std::filesystem::path path);
    // Another file took the output's name after it was chosen; that file was left as it is.
    static EngineError nameTaken(std::filesystem::path path);
    static EngineError cancelled();
    static EngineError jpegEncode();
    // A source of width × height pixels over maximumSourcePixels, said in megapixels.
    static EngineError sourceTooLargeToOpen(std::filesystem::path path, long long width, long long height);
    // A source that is over an output's pixel cap even at its own size, so no target helps.
    static EngineError sourceTooLargeToEnlarge(std::filesystem::path path, long long width, long long height,
                                               long long cap);

    Kind kind() const { return kind_; }
    // Payloads; each is meaningful only for the cases that carry it.
    const std::filesystem::path& path() const { return path_; }
    long long count() const { return count_; } // frame count or bits per component
    long long width() const { return width_; }
    long long height() const { return height_; }
    long long bytes() const { return bytes_; }
    long long cap() const { return count_; } // sourceTooLargeToEnlarge
    const std::string& stage() const { return text_; }
    long long code() const { return count_; }
    const std::string& identifier() const { return text_; }

    const std::string& errorDescription() const { return description_; }
    std::optional<std::string> recoverySuggestion() const;
    const char* what() const noexcept override { return description_.c_str(); }

    bool operator==(const EngineError& other) const;

private:
    explicit EngineError(Kind kind) : kind_(kind) {}
    void describe();

    Kind kind_;
    std::filesystem::path path_;
    long long count_ = 0;
    long long width_ = 0;
    long long height_ = 0;
    long long bytes_ = 0;
    std::string text_;
    std::string description_;
};

// Raised before an export is written when it would replace or follow a changed source.
class SourceProtectionError : public std::exception {
public:
    enum class Kind { originalDestination, changedSource, missingSource };

    explicit SourceProtectionError(Kind kind) : kind_(kind) {}
    static SourceProtectionError originalDestination() { return SourceProtectionError(Kind::originalDestination); }
    static SourceProtectionError changedSource() { return SourceProtectionError(Kind::changedSource); }
    // The source file is gone from where it was loaded (moved, renamed or deleted).
    static SourceProtectionError missingSource() { return SourceProtectionError(Kind::missingSource); }

    Kind kind() const { return kind_; }
    std::string errorDescription() const { return what(); }
    std::optional<std::string> recoverySuggestion() const { return std::nullopt; }
    const char* what() const noexcept override;

    bool operator==(const SourceProtectionError&) const = default;

private:
    Kind kind_;
};

} // namespace pelorin::engine

template <> struct std::hash<pelorin::engine::ResampleMethod> {
    std::size_t operator()(pelorin::engine::ResampleMethod m) const noexcept {
        return std::hash<int>()(static_cast<int>(m));
    }
};

template <> struct std::hash<pelorin::engine::ResampleTarget> {
    std::size_t operator()(const pelorin::engine::ResampleTarget& t) const noexcept {
        std::size_t h = std::hash<int>()(t.width);
        return h ^ (std::hash<int>()(t.height) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
