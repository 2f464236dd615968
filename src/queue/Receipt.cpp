/*
 * Turns the facts of one export into a JSON receipt, then ties that receipt to the staged image by
 * hash. The helpers in the unnamed namespace each render one part of the inputs, and build places
 * their results under fixed keys beside the claim and disclosure that ClaimLaw resolves. A
 * producer calls sourceHash first and puts the result in Inputs, then calls build, and passes the
 * document to writeBesideStaged once the staged image has its final bytes. A null part was not
 * used or not run, which readers must be able to tell from an empty result.
 */
#include "queue/Receipt.h"

#include "engine/AIDetailWording.h"
#include "engine/ExportSettingsTable.h"
#include "engine/ExportWireNames.h"
#include "platform/Json.h"
#include "queue/ClaimLaw.h"
#include "subject/AnalysisProvenance.h"

#include <algorithm>
#include <cmath>

namespace pelorin::queue::Receipt {

using Json = nlohmann::json;
using engine::ExportFormat;

namespace {

Json rectJSON(const subject::CropRect& r) { return {{"h", r.h}, {"w", r.w}, {"x", r.x}, {"y", r.y}}; }

Json canvasJSON(const std::optional<subject::Canvas>& canvas) {
    if (!canvas) return nullptr;
    Json fill = nullptr;
    // Without a fill the key stays null; a kind other than "colour" is recorded as transparent and
    // carries no value.
    if (canvas->fill) {
        if (canvas->fill->kind == "colour") fill = {{"kind", "colour"}, {"value", canvas->fill->value.value_or("")}};
        else fill = {{"kind", "transparent"}};
    }
    return {{"crop_rect", canvas->cropRect ? rectJSON(*canvas->cropRect) : Json(nullptr)},
            {"fill", fill},
            {"height", canvas->height},
            {"mode", canvas->mode},
            {"width", canvas->width}};
}

std::string flattenColour(const Inputs& in) {
    // Order matters: the colour really used wins, then white for a JPEG with the background
    // removed, and the policy's colour comes last.
    std::string text = in.flattenColourUsed                                          ? *in.flattenColourUsed
                       : in.backgroundRemovalMask && in.format == ExportFormat::jpeg ? "white"
                                                                                     : in.colourPolicy.flattenColour;
    try {
        // Canonical form makes equal colours read the same in every receipt; text it rejects by
        // throwing becomes white, so a bad colour cannot stop the receipt.
        return engine::ColourPolicy::canonicalFlattenColour(text);
    } catch (const std::exception&) {
        return "white";
    }
}

Json encoderJSON(const Inputs& in) {
    switch (in.format) {
    case ExportFormat::png:
    case ExportFormat::tiff: return nullptr;
    case ExportFormat::jpeg: {
        if (!in.jpeg) return nullptr;
        const auto& r = *in.jpeg;
        // What the encoder reports it did outranks what was requested. Anything other than yuv444,
        // including neither value being known, is recorded as 4:2:0.
        auto used = r.subsamplingActual ? r.subsamplingActual : r.subsamplingRequested;
        bool full = used && *used == engine::JPEGSubsampling::yuv444;
        return {{"encoded_bytes", r.bytesActual}, {"floor", r.floor},
                {"floor_hit", r.floorHit},        {"max_bytes", r.maxBytes ? Json(*r.maxBytes) : Json(nullptr)},
                {"quality", r.qualityUsed},       {"subsampling", full ? "4:4:4" : "4:2:0"}};
    }
    case ExportFormat::webp: {
        if (!in.webp) return nullptr;
        // The options are normalised before they are read. Lossless then records an effort and
        // lossy a quality, so the mode tells a reader which key to expect.
        const engine::WebPEncoder::WebPOptions webp = in.webp->normalized();
        if (webp.lossless) return {{"effort", webp.effort}, {"mode", "lossless"}};
        return {{"mode", "lossy"}, {"value", static_cast<int>(webp.lossyQuality)}}; // truncated
    }
    case ExportFormat::avif:
    case ExportFormat::heic: return {{"mode", "lossy"}, {"value", ExportFormat::imageIOLossyQuality}};
    }
    return nullptr;
}

// Output pixels, origin top left, from a normalised box (origin bottom left), each truncated.
Json regionJSON(const subject::Rect& box, int width, int height) {
    // Casting NaN, infinity or an out-of-range double to an integer is undefined in C++; the
    // finite check turns the first two into 0.
    auto t = [](double v) { return std::isfinite(v) ? static_cast<long long>(v) : 0LL; };
    // The vertical axis flips here: in an 800 × 600 output, a box with x 0.25, y 0.5, w 0.5 and h
    // 0.25 has its top edge at 0.75, so y is (1 - 0.75) * 600 = 150, with x 200, w 400 and h 150.
    return {{"h", t(box.h * height)},
            {"w", t(box.w * width)},
            {"x", t(box.minX() * width)},
            {"y", t((1 - box.maxY()) * height)}};
}

// Keeps the box's own normalised, bottom-left coordinates, unlike regionJSON, so the two kinds of
// box in a text check must not be compared directly.
Json boxJSON(const std::optional<subject::Rect>& box) {
    if (!box) return nullptr;
    return {{"h", box->h}, {"w", box->w}, {"x", box->x}, {"y", box->y}};
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Three outcomes stay distinct: a failure reason gives ran false and outranks any regions, no list
// at all gives null, and an empty list gives ran true with flagged false.
Json textCheckJSON(const Inputs& in) {
    if (in.textCheckFailureReason) return {{"ran", false}, {"reason", *in.textCheckFailureReason}};
    if (!in.textCheck) return nullptr;
    Json regions = Json::array(), comparisons = Json::array();
    for (const auto& r : *in.textCheck) {
        regions.push_back(regionJSON(r.box, in.outputWidth, in.outputHeight));
        // A plain region has a single box and text, which stand for both the source and the export
        // so that each comparison has the same keys.
        if (r.isComparison)
            comparisons.push_back({{"export_box", boxJSON(r.exportBox)},
                                   {"export_text", optionalText(r.exportText)},
                                   {"source_box", boxJSON(r.sourceBox)},
                                   {"source_text", optionalText(r.sourceText)},
                                   {"text", r.text}});
        else
            comparisons.push_back({{"export_box", boxJSON(r.box)},
                                   {"export_text", r.text},
                                   {"source_box", boxJSON(r.box)},
                                   {"source_text", r.text},
                                   {"text", r.text}});
    }
    Json out = {{"flagged", !in.textCheck->empty()}, {"ran", true}, {"regions", regions}};
    // The key is left out, not written as an empty array, when nothing was flagged.
    if (!in.textCheck->empty()) out["comparisons"] = comparisons;
    return out;
}

Json qualityFlagsJSON(const Inputs& in) {
    // Null means no quality check was recorded; an empty array means one was, with nothing to
    // flag.
    if (!in.qualityFlags) return nullptr;
    Json flags = Json::array();
    for (const auto& f : *in.qualityFlags) flags.push_back({{"detail", f.detail}, {"kind", f.kind}});
    return flags;
}

} // namespace

// Wraps the reads in functions so that nothing is asked of the subject tools until build finds
// that the matching check has a result to describe.
Provenance Provenance::system() {
    return {.text = [] { return subject::AnalysisProvenance::text(); },
            .quality = [] { return subject::AnalysisProvenance::foreground(); }};
}

std::string sourceHash(const engine::SourceImage& source) {
    // A hash taken at loading spares a second read of the file and stays with the bytes that were
    // loaded, even if the file has changed since.
    if (source.sourceHash) return *source.sourceHash;
    if (auto hash = sha256(source.path)) return *hash;
    throw ReceiptError::unhashableSource(source.path);
}

std::filesystem::path writeBesideStaged(Json receipt, const std::filesystem::path& staged) {
    // The receipt is a by-value copy, so the caller's document keeps its content. Publication
    // hashes the staged image again and compares, so the image must not change after this line;
    // erasing also drops any older hash the document came with.
    if (auto hash = sha256(staged)) receipt["output_sha256"] = *hash;
    else receipt.erase("output_sha256");
    return write(receipt, staged);
}

// The limits come from the export settings table, so the receipt follows the same range as the
// setting itself.
double clampedStrength(double strength) {
    return engine::ExportSettingsTable::clamped(engine::ExportSetting::estimateStrength, strength);
}

// Which arguments count depends on the mode: fixed factors take their value from the wire names
// and ignore all three numbers, the single-number modes use value, and the bounding box uses only
// its two sides.
Json dimensionsModeJSON(engine::SizeMode mode, double value, double boxWidth, double boxHeight) {
    const auto& names = mode.wireNames();
    switch (mode) {
    case engine::SizeMode::x2:
    case engine::SizeMode::x4:
    case engine::SizeMode::x8: return {{"mode", names.document}, {"value", names.factor}};
    case engine::SizeMode::longEdge:
    case engine::SizeMode::width:
    case engine::SizeMode::height:
    case engine::SizeMode::percent: return {{"mode", names.document}, {"value", value}};
    case engine::SizeMode::boundingBox: {
        // Fractions are cut, not rounded, and a non-finite side becomes 0: 1920.7 by infinity is
        // recorded as width 1920, height 0.
        auto whole = [](double v) { return std::isfinite(v) ? static_cast<long long>(std::trunc(v)) : 0LL; };
        return {{"mode", names.document}, {"width", whole(boxWidth)}, {"height", whole(boxHeight)}};
    }
    }
    // Reached only by a value outside the enumerators; it is recorded as x4, which has its own
    // case above, so the call recurses once.
    return dimensionsModeJSON(engine::SizeMode::x4, 0, 0, 0);
}

const Json& identityDimensionsMode() {
    // Built once on first use and kept for the life of the program, so the returned reference
    // stays valid.
    static const Json identity = {{"mode", engine::ExportWireNames::scaleFactor}, {"value", 1}};
    return identity;
}

Json build(const Inputs& in, const std::string& buildKind, const std::string& appVersion, const std::string& appBuild,
           std::chrono::system_clock::time_point created, const Provenance& provenance) {
    // 1. Disclosure and claim.
    auto law = ClaimLaw::resolve(in.method, in.backgroundRemovalMask.has_value(), in.source.bitsPerComponent,
                                 in.format);

    // 2. Which checks ran, and on what.
    Json text = nullptr, quality = nullptr;
    // A failed text check also records its provenance. The function is tested first because
    // calling an empty std::function throws; without one the record stays null.
    if ((in.textCheck || in.textCheckFailureReason) && provenance.text) text = provenance.text();
    // A quality function may also return nothing, which leaves null in the document.
    if (in.qualityFlags && provenance.quality)
        if (auto record = provenance.quality()) quality = *record;

    // 3–4. The document.
    Json doc = {
        {"app_build", appBuild},
        {"app_version", appVersion},
        {"build_kind", buildKind},
        {"canvas", canvasJSON(in.canvas)},
        {"claim", law.claim},
        {"claim_scope", engine::ExportWireNames::claim::scope},
        {"colour",
         {{"flatten_colour", flattenColour(in)},
          {"profile_policy", std::string(in.colourPolicy.profilePolicy.rawValue())}}},
        {"created", platform::json::formatISO8601(created)},
        {"crop", in.crop ? rectJSON(*in.crop) : Json(nullptr)},
        {"dimensions_mode", in.dimensionsMode},
        {"disclosure", law.disclosure},
        {"encoder", encoderJSON(in)},
        {"masks", in.backgroundRemovalMask ? Json::array({*in.backgroundRemovalMask}) : Json::array()},
        {"metadata_policy",
         {{"exif", std::string(in.colourPolicy.exif.rawValue())},
          {"gps", std::string(in.colourPolicy.gps.rawValue())},
          {"icc", std::string(in.colourPolicy.icc.rawValue())},
          {"xmp", std::string(in.colourPolicy.xmp.rawValue())}}},
        {"method", in.method},
        {"model", in.model ? in.model->json() : Json(nullptr)},
        {"output",
         {{"filename", platform::json::pathText(in.outputPath.filename())},
          {"format", std::string(in.format.rawValue())},
          {"height", in.outputHeight},
          {"width", in.outputWidth}}},
        {"quality_flags", qualityFlagsJSON(in)},
        {"schema", schema},
        {"source",
         {{"bit_depth", in.source.bitsPerComponent},
          {"filename", platform::json::pathText(in.source.path.filename())},
          {"hash", in.sourceHash},
          {"height", in.source.orientedHeight()},
          {"path", platform::json::pathText(in.source.path)},
          {"width", in.source.orientedWidth()}}},
        {"text_check", textCheckJSON(in)},
        {"timing_scope", timingScope},
        {"timings", in.timings},
        {"version", version},
        {"vision_provenance", {{"quality", quality}, {"text", text}}},
    };

    // 5. What only an Enhance (AI) export records.
    if (engine::ResampleMethod::fromRawValue(in.method) == engine::ResampleMethod::estimate) {
        // Other methods lack these keys altogether, so their absence, not a null, marks an export
        // made without the estimate method.
        doc["tiling"] = engine::EstimatePresentation::tiling();
        doc["compute_units"] = estimateComputeDevice;
        doc["estimate_strength"] = clampedStrength(in.estimateStrength);
        doc["precision"] = estimatePrecision;
        // Must come last: the wording is made from the document itself, so a key set below this
        // line would be missing from what it is given.
        doc["disclosure_text"] = engine::EstimatePresentation::disclosureLines(doc);
    }
    return doc;
}

} // namespace pelorin::queue::Receipt
