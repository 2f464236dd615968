// Size resolution: a size rule and a source size become an exact output size, or a refusal.
#pragma once
#include "engine/ExportWireNames.h"

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::engine {

// The size rules. Use as `SizeMode::x4`; switch on it like an enum.
class SizeMode {
public:
    enum Value : std::uint8_t { x2, x4, x8, longEdge, width, height, boundingBox, percent };

    constexpr SizeMode(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Exact, case-sensitive.
    static std::optional<SizeMode> fromRawValue(std::string_view raw);
    // 2, 4, 8 → x2, x4, x8; anything else → nothing.
    static std::optional<SizeMode> fromQuickScale(int scale);
    static const std::vector<SizeMode>& allCases();

    std::string_view rawValue() const;
    // Its names in every document (ExportWireNames).
    const ExportWireNames::SizeModeNames& wireNames() const;
    // The mode a recipe's or receipt's "mode" names; nothing for a scale factor (which may be any
    // factor, not only a quick mode's) and for any other text.
    static std::optional<SizeMode> fromDocumentName(std::string_view name);
    std::string_view title() const;
    std::string_view explanation() const;
    std::optional<double> quickFactor() const;
    bool takesSingleValue() const;
    bool takesBoundingBox() const;
    std::string_view unit() const;

private:
    Value value_;
};
std::ostream& operator<<(std::ostream& out, SizeMode mode);

struct ResolvedSize {
    int width = 1;
    int height = 1;
    double scaleFactor = 1.0;
    bool sameSize = false;

    bool operator==(const ResolvedSize&) const = default;
};

class DimensionError : public std::exception {
public:
    enum class Kind { downscale, invalidValue, exceed };

    static DimensionError downscale(std::string requested, long long sourceW, long long sourceH);
    static DimensionError invalidValue(std::string sentence);
    // sourceW × sourceH: the size enlarged, when known (0 × 0 otherwise).
    static DimensionError exceed(long long width, long long height, long long cap, long long sourceW = 0,
                                 long long sourceH = 0);

    Kind kind() const { return kind_; }
    const std::string& requested() const { return text_; } // downscale
    const std::string& sentence() const { return text_; }  // invalidValue
    long long sourceW() const { return a_; }
    long long sourceH() const { return b_; }
    long long width() const { return a_; }
    long long height() const { return b_; }
    long long cap() const { return cap_; }
    // exceed: whether an 8-bit output would take this size (the cap was the 16-bit one, and the
    // size is within the 8-bit one), so suggesting one helps.
    bool eightBitOutputFits() const;
    // exceed: whether a smaller target would stay under the cap (the source's own size does); true
    // when the source's size is not known.
    bool smallerTargetFits() const;

    const std::string& errorDescription() const { return description_; }
    std::optional<std::string> recoverySuggestion() const;
    const char* what() const noexcept override { return description_.c_str(); }

private:
    DimensionError(Kind kind, std::string text, long long a, long long b, long long cap);
    Kind kind_;
    std::string text_;
    long long a_, b_, cap_;
    long long sourceW_ = 0, sourceH_ = 0; // exceed
    std::string description_;
};

// Pure functions; safe from any thread. Every failure is a DimensionError; no input traps.
namespace DimensionResolver {

constexpr long long maximumSide = 1'000'000'000;
constexpr long long pixelCap8Bit = 400'000'000;
constexpr long long pixelCap16Bit = 200'000'000;

// outputFormat: the format's raw value ("png", "tiff", "tif", …, any case) or nothing.
ResolvedSize resolve(int sourceW, int sourceH, SizeMode mode, double value, double boxWidth, double boxHeight,
                     int bitDepth = 8, std::optional<std::string> outputFormat = std::nullopt,
                     bool explicit8Bit = false);

ResolvedSize resolveScaleFactor(int sourceW, int sourceH, double factor, int bitDepth = 8,
                                std::optional<std::string> outputFormat = std::nullopt, bool explicit8Bit = false);

// The pixel-count cap for a source depth and output format (the rule resolve applies).
long long pixelCap(int bitDepth, const std::optional<std::string>& outputFormat, bool explicit8Bit);

} // namespace DimensionResolver

} // namespace pelorin::engine

template <> struct std::hash<pelorin::engine::SizeMode> {
    std::size_t operator()(pelorin::engine::SizeMode m) const noexcept { return std::hash<int>()(static_cast<int>(m)); }
};
