// The output formats Pelorin writes, their properties, writability and the "Same as source" rule.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::engine {

// Use as `ExportFormat::png`; switch on it like an enum. Safe from any thread.
class ExportFormat {
public:
    enum Value : std::uint8_t { png, jpeg, tiff, webp, avif, heic };

    constexpr ExportFormat(Value value) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // Exact, case-sensitive match of "png", "jpeg", "tiff", "webp", "avif", "heic".
    static std::optional<ExportFormat> fromRawValue(std::string_view raw);
    static const std::vector<ExportFormat>& allCases();
    // The formats a recipe may name: png, jpeg, tiff, webp.
    static const std::vector<ExportFormat>& recipeFormats();
    // allCases filtered by isWritable (recomputed on each call).
    static std::vector<ExportFormat> menuFormats();

    // Type identifiers this machine's encoders can write ("public.png", "public.avif", …): PNG,
    // JPEG and TIFF always; AVIF and HEIC when libheif offers an encoder for them. Probed once.
    static const std::set<std::string>& writableTypeIdentifiers();

    // AVIF and HEIC are written with this lossy quality (percent).
    static constexpr int imageIOLossyQuality = 90;

    static std::string sameAsSourceTitle() { return "Same as source"; }
    // The note under "Same as source", from the current writability (or the given test).
    static std::string sameAsSourceNote();
    static std::string sameAsSourceNote(const std::function<bool(ExportFormat)>& canWrite);

    // Whether a file's extension names an image type (one "Same as source" knows: the formats
    // written here, camera RAW, GIF, BMP and the like), by its name alone.
    static bool namesImageType(const std::filesystem::path& file);
    // The format "Same as source" yields for a source file, decided by its extension only.
    static ExportFormat matching(const std::filesystem::path& source);
    static ExportFormat matching(const std::filesystem::path& source,
                                 const std::function<bool(ExportFormat)>& canWrite);
    // The format a file name's extension names, in any case: ".png"; ".jpg", ".jpeg" and the
    // other JPEG spellings; ".tif", ".tiff"; ".webp"; ".avif"; ".heic", ".heif", ".hif". Nothing
    // for any other name (sequences, RAW, GIF, no extension), whether or not it is writable here.
    static std::optional<ExportFormat> named(const std::filesystem::path& file);

    std::string_view rawValue() const;
    std::string_view title() const;
    // Without the dot: "png", "jpg", "tif", "webp", "avif", "heic".
    std::string_view fileExtension() const;
    // The uniform type identifier ("public.png", "public.jpeg", "public.tiff", "org.webmproject.webp",
    // "public.avif", "public.heic").
    std::string_view utType() const;
    std::string_view mimeType() const;
    bool supportsAlpha() const;
    bool supports16Bit() const;
    bool isWritable() const;

private:
    Value value_;
};
std::ostream& operator<<(std::ostream& out, ExportFormat format);

} // namespace pelorin::engine

template <> struct std::hash<pelorin::engine::ExportFormat> {
    std::size_t operator()(pelorin::engine::ExportFormat f) const noexcept {
        return std::hash<int>()(static_cast<int>(f));
    }
};
