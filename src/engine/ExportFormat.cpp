/*
 * Maps file extensions to output formats and reports each format's names, abilities and
 * writability on this machine. One extension lookup sets flags that three callers read
 * differently: whether a name is an image, which format "Same as source" yields, and which format
 * a name spells out. AVIF and HEIC depend on a single libheif probe kept for the life of the
 * process. The menu, the note and the matching rule all reach it through isWritable unless a
 * caller passes its own test.
 */
#include "engine/ExportFormat.h"

#include "engine/ExportWireNames.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <ostream>

namespace pelorin::engine {

namespace {

// What an extension conforms to, in the terms the "Same as source" rule asks about.
struct KnownType {
    // The flags overlap: "nef" sets both rawImage and tiff, "heic" both heic and heif. A type such
    // as "gif" sets known alone.
    bool png = false, jpeg = false, tiff = false, rawImage = false, webp = false, avif = false, heic = false,
         heif = false, known = false;
};

// Expects the extension without its dot, in any case. It lowers its own copy, so the caller's
// string keeps its case.
KnownType lookUp(std::string ext) {
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    KnownType t;
    if (ext.empty()) return t;
    static const std::set<std::string> jpegs{"jpg", "jpeg", "jpe", "jfif", "jfi", "jif"}; // not a wire name
    static const std::set<std::string> tiffs{"tif", "tiff"};                              // not a wire name
    // Camera RAW formats; DNG and most others are TIFF-based, which the rule sends to TIFF anyway.
    static const std::set<std::string> raws{"dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2",
                                            "orf", "rw2", "raf", "pef", "srw", "raw", "rwl", "3fr", "erf",
                                            "kdc", "dcr", "mrw", "x3f", "iiq", "mos", "mef", "fff", "gpr"};
    // Consulted only after raws has matched, so a new entry here must be in raws too.
    static const std::set<std::string> tiffBasedRaws{"dng", "cr2", "nef", "nrw", "arw", "srf", "sr2", "pef",
                                                     "srw", "3fr", "erf", "kdc", "dcr", "mef", "iiq", "rwl"};
    // Recognised images with no output format of their own: they count as image types, and
    // matching gives them PNG.
    static const std::set<std::string> others{"gif", "bmp", "psd", "exr", "ico", "icns", "tga", "jp2",
                                              "pdf", "svg", "pbm", "pgm", "ppm", "pnm",  "hdr", "jxl"};
    if (ext == "png") t.png = true; // not a wire name
    else if (jpegs.count(ext)) t.jpeg = true;
    else if (tiffs.count(ext)) t.tiff = true;
    else if (raws.count(ext)) {
        t.rawImage = true;
        t.tiff = tiffBasedRaws.count(ext) > 0;
    } else if (ext == "webp") t.webp = true;                          // not a wire name
    else if (ext == "avif" || ext == "avifs") t.avif = true;          // not a wire name
    else if (ext == "heic" || ext == "heics") t.heic = t.heif = true; // not a wire name
    else if (ext == "heif" || ext == "heifs" || ext == "hif") t.heif = true;
    else if (!others.count(ext)) return t; // unknown to us: not a known type
    t.known = true;
    return t;
}

bool libheifCanEncode(heif_compression_format format) {
    // Asks libheif for its registered encoders rather than assuming how it was built.
    const heif_encoder_descriptor* descriptors[8] = {};
    // A null name filter accepts an encoder of any name. Only whether the count is above zero
    // matters, so eight slots are enough.
    return heif_get_encoder_descriptors(format, nullptr, descriptors, 8) > 0;
}

} // namespace

std::optional<ExportFormat> ExportFormat::fromRawValue(std::string_view raw) {
    for (auto f : allCases())
        if (f.rawValue() == raw) return f;
    return std::nullopt;
}

const std::vector<ExportFormat>& ExportFormat::allCases() {
    // Never destroyed: export work still running at exit reads it.
    static const auto& all = *new std::vector<ExportFormat>{png, jpeg, tiff, webp, avif, heic};
    return all;
}

const std::vector<ExportFormat>& ExportFormat::recipeFormats() {
    // Never destroyed: export work still running at exit reads it.
    static const auto& formats = *new std::vector<ExportFormat>{png, jpeg, tiff, webp};
    return formats;
}

std::vector<ExportFormat> ExportFormat::menuFormats() {
    std::vector<ExportFormat> out;
    for (auto f : allCases())
        if (f.isWritable()) out.push_back(f);
    return out;
}

const std::set<std::string>& ExportFormat::writableTypeIdentifiers() {
    // The static's initialiser runs once, even when threads race to the first call, so an encoder
    // registered later is not noticed. WebP has no entry here; isWritable answers for it without
    // asking this set.
    static const std::set<std::string> identifiers = [] {
        std::set<std::string> ids{"public.png", "public.jpeg", "public.tiff"};
        // Comes before the queries because libheif registers its built-in encoders and loads its
        // plugins during initialisation.
        heif_init(nullptr);
        if (libheifCanEncode(heif_compression_AV1)) ids.insert("public.avif");
        if (libheifCanEncode(heif_compression_HEVC)) ids.insert("public.heic");
        return ids;
    }();
    return identifiers;
}

std::string ExportFormat::sameAsSourceNote() {
    return sameAsSourceNote([](ExportFormat f) { return f.isWritable(); });
}

// Restates the outcome of matching in words, so a change to either rule belongs in both. With HEIC
// writable and AVIF not, it begins "PNG, JPEG, TIFF, WebP and HEIC keep their format. AVIF saves
// as JPEG on this computer."
std::string ExportFormat::sameAsSourceNote(const std::function<bool(ExportFormat)>& canWrite) {
    const bool avifOK = canWrite(avif);
    const bool heicOK = canWrite(heic);
    std::vector<std::string> kept{"PNG", "JPEG", "TIFF", "WebP"};
    if (avifOK) kept.emplace_back("AVIF");
    if (heicOK) kept.emplace_back("HEIC");
    std::string note;
    // Stops one short of the end, because the last name is joined with "and" instead of a comma.
    for (std::size_t i = 0; i + 1 < kept.size(); ++i) note += (i ? ", " : "") + kept[i];
    note += " and " + kept.back() + " keep their format.";
    if (!(avifOK && heicOK)) {
        std::string missing;
        if (!avifOK) missing = "AVIF";
        if (!heicOK) missing += std::string(missing.empty() ? "" : " and ") + "HEIC";
        note += " " + missing + " saves as JPEG on this computer.";
    }
    note += " Camera RAW saves as TIFF, anything else as PNG.";
    return note;
}

bool ExportFormat::namesImageType(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    // extension() keeps the leading dot, which the lookup tables lack. A name ending in a bare dot
    // becomes empty here and counts as unknown.
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    return lookUp(ext).known;
}

ExportFormat ExportFormat::matching(const std::filesystem::path& source) {
    return matching(source, [](ExportFormat f) { return f.isWritable(); });
}

ExportFormat ExportFormat::matching(const std::filesystem::path& source,
                                    const std::function<bool(ExportFormat)>& canWrite) {
    std::string ext = source.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    const KnownType t = lookUp(ext);
    if (!t.known) return png;
    if (t.png) return png;
    if (t.jpeg) return jpeg;
    // RAW files flagged as TIFF, such as "cr2", pass over this line and join the others, such as
    // "cr3", at the rawImage test below.
    if (t.tiff && !t.rawImage) return tiff;
    if (t.webp) return webp;
    // canWrite is asked only for AVIF and HEIC sources; the other formats are returned without a
    // check.
    if (t.avif) return canWrite(avif) ? avif : jpeg;
    if (t.heic || t.heif) return canWrite(heic) ? heic : jpeg;
    if (t.rawImage) return tiff;
    return png;
}

std::optional<ExportFormat> ExportFormat::named(const std::filesystem::path& file) {
    std::string ext = file.extension().string();
    if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
    const KnownType t = lookUp(ext);
    // lookUp lowered only its own copy, and the tests below compare ext itself: without this,
    // "AVIF" would not equal "avif" and "HEICS" would pass as a still image.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (t.png) return png;
    if (t.jpeg) return jpeg;
    // Here the RAW test changes the result: "dng" carries the tiff flag but must yield nothing.
    if (t.tiff && !t.rawImage) return tiff;
    if (t.webp) return webp;
    // An image sequence (".avifs", ".heics", ".heifs") is not what the encoders write.
    if (t.avif && ext == "avif") return avif; // an extension, not a wire name
    // The heif flag is also set for "heic", so this covers "heic", "heif" and "hif". It also
    // implies a non-empty extension, which back() needs.
    if (t.heif && ext.back() != 's') return heic;
    return std::nullopt;
}

namespace names = ExportWireNames;
// rawValue indexes the name table by enum value, so reordering either one alone would swap names
// in written documents; this stops the build instead.
static_assert(names::formats[ExportFormat::png] == names::format::png &&
                  names::formats[ExportFormat::jpeg] == names::format::jpeg &&
                  names::formats[ExportFormat::tiff] == names::format::tiff &&
                  names::formats[ExportFormat::webp] == names::format::webp &&
                  names::formats[ExportFormat::avif] == names::format::avif &&
                  names::formats[ExportFormat::heic] == names::format::heic,
              "the wire names follow the order of ExportFormat's cases");

std::string_view ExportFormat::rawValue() const { return ExportWireNames::formats.at(value_); }

std::string_view ExportFormat::title() const {
    switch (value_) {
    case png: return "PNG";
    case jpeg: return "JPEG";
    case tiff: return "TIFF";
    case webp: return "WebP";
    case avif: return "AVIF";
    case heic: return "HEIC";
    }
    // Reached only by a value outside the six cases; the switch has no default, which lets
    // compilers warn when a new case is left out.
    return "PNG";
}

// Each result maps back to the same format through named(). "jpg" and "tif" differ from the raw
// values "jpeg" and "tiff".
std::string_view ExportFormat::fileExtension() const {
    switch (value_) {
    case png: return "png"; // an extension, not a wire name
    case jpeg: return "jpg";
    case tiff: return "tif";
    case webp: return "webp"; // an extension, not a wire name
    case avif: return "avif"; // an extension, not a wire name
    case heic: return "heic"; // an extension, not a wire name
    }
    return "png"; // an extension, not a wire name
}

std::string_view ExportFormat::utType() const {
    switch (value_) {
    case png: return "public.png";
    case jpeg: return "public.jpeg";
    case tiff: return "public.tiff";
    case webp: return "org.webmproject.webp";
    case avif: return "public.avif";
    case heic: return "public.heic";
    }
    return "public.png";
}

std::string_view ExportFormat::mimeType() const {
    switch (value_) {
    case png: return "image/png";
    case jpeg: return "image/jpeg";
    case tiff: return "image/tiff";
    case webp: return "image/webp";
    case avif: return "image/avif";
    case heic: return "image/heic";
    }
    return "image/png";
}

bool ExportFormat::supportsAlpha() const { return value_ != jpeg; }

// JPEG and WebP answer no. A newly added format also answers no until listed here, whereas
// supportsAlpha would answer yes for it.
bool ExportFormat::supports16Bit() const { return value_ == png || value_ == tiff || value_ == avif || value_ == heic; }

// The identifiers must match those inserted by writableTypeIdentifiers exactly. A new format that
// depends on a probe needs its own case, since the default claims it is writable.
bool ExportFormat::isWritable() const {
    switch (value_) {
    case avif: return writableTypeIdentifiers().count("public.avif") > 0;
    case heic: return writableTypeIdentifiers().count("public.heic") > 0;
    default: return true;
    }
}

std::ostream& operator<<(std::ostream& out, ExportFormat format) { return out << format.rawValue(); }

} // namespace pelorin::engine
