// Receipt::validate: the fixed rule sequence; the first failing rule names its field.
#include "queue/ReceiptValidation.h"
#include "engine/DimensionResolver.h"
#include "engine/EngineTypes.h"
#include "engine/ExportSettingsTable.h"
#include "engine/ExportWireNames.h"
#include "platform/Files.h"
#include "queue/ClaimLaw.h"
#include "queue/Receipt.h"
#include "queue/ReceiptError.h"
#include "subject/CanvasRecords.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <set>

namespace pelorin::queue::Receipt {
namespace {

using Json = nlohmann::json;
// Default bounds of integer(), so a call without a range still refuses nothing that is finite and
// whole.
constexpr double maxDouble = std::numeric_limits<double>::max();

// Throws and never returns. Callers rely on this: code after a failed test may dereference the
// value that was just tested.
[[noreturn]] void fail(const std::string& field) { throw InvalidDocument(field); }

// The argument is computed before the call, so a failing part cannot protect a later one unless
// both sit in the same && chain. Values are therefore dereferenced only after an earlier check, or
// to the right of the test that proves them present.
void check(bool ok, const char* field) {
    if (!ok) fail(field);
}

// Null means that the key is absent or that `object` is no JSON object; a key holding JSON null
// gives a non-null pointer to that null. The pointer leads into `object` itself and lives only as
// long as it does. The predicates below take null as a failed test, so a lookup can be passed to
// them directly.
const Json* find(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// For optional keys that may also be written as an explicit null. A plain find() test is stricter:
// there a key that is present with null goes on to its form check and fails.
bool absentOrNull(const Json& object, const char* key) {
    const Json* v = find(object, key);
    return v == nullptr || v->is_null();
}

// Refuses the empty string as well; isString below accepts it, for fields where empty text is a
// legal value.
bool string(const Json* v) { return v && v->is_string() && !v->get_ref<const std::string&>().empty(); }

bool isString(const Json* v) { return v && v->is_string(); }

// Takes integer and floating JSON numbers alike. The finite test matters because a document built
// in memory can hold NaN or infinity.
bool number(const Json* v) { return v && v->is_number() && std::isfinite(v->get<double>()); }

// Judges the value and not the JSON type: 3 and 3.0 pass, 3.5 fails. Both bounds are inclusive,
// and the comparison is done in double.
bool integer(const Json* v, double lo = -maxDouble, double hi = maxDouble) {
    if (!number(v)) return false;
    double d = v->get<double>();
    return d == std::round(d) && d >= lo && d <= hi;
}

bool boolean(const Json* v) { return v && v->is_boolean(); }

// A number inside the setting's range of the export settings table.
bool setting(const Json* v, engine::ExportSetting s) {
    return number(v) && engine::ExportSettingsTable::accepts(s, v->get<double>());
}

// Exact, case-sensitive match against the listed spellings.
bool one(const Json* v, std::initializer_list<std::string_view> options) {
    if (!isString(v)) return false;
    const auto& s = v->get_ref<const std::string&>();
    return std::any_of(options.begin(), options.end(), [&](std::string_view o) { return s == o; });
}

// A string that `parse` (a fromRawValue) takes.
template <class Parse> bool parses(const Json* v, Parse parse) {
    return isString(v) && parse(v->get_ref<const std::string&>()).has_value();
}

// One entry of a folder, by the file system's own rule: a backslash is a character like any other
// in a Linux file name, so a photo named with one is enlarged like any other.
bool filename(const Json* v) { return string(v) && platform::files::isFileName(v->get_ref<const std::string&>()); }

// True for an empty view, so callers test the length themselves. Both letter cases are accepted.
// The unsigned char parameter keeps bytes above 127 from reaching isxdigit as negative values,
// which would be undefined.
bool allHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

bool digest(const Json* v) {
    if (!isString(v)) return false;
    const auto& s = v->get_ref<const std::string&>();
    return s.size() == 64 && allHex(s);
}

// "#" and six hex digits: "#1A2b3C" passes, while "#fff" fails on its length of 4.
bool colourCode(const Json* v) {
    if (!isString(v)) return false;
    const auto& s = v->get_ref<const std::string&>();
    return s.size() == 7 && s[0] == '#' && allHex(std::string_view(s).substr(1));
}

// Exactly the four keys: the size test together with the contains loop rules out extra ones. The
// position may be zero or negative, but width and height must be at least 1.
bool rect(const Json* v) {
    if (!v || !v->is_object() || v->size() != 4) return false;
    for (const char* k : {"x", "y", "w", "h"})
        if (!v->contains(k)) return false;
    return integer(find(*v, "x")) && integer(find(*v, "y")) && integer(find(*v, "w"), 1) && integer(find(*v, "h"), 1);
}

// Shared by the document's own provenance records and by each background-removal mask. A null
// pointer and a JSON null both fail here, so a caller that tolerates null has to skip it first.
void provenance(const Json* v) {
    if (!v || !v->is_object()) fail("Vision provenance");
    for (const char* k : {"framework", "framework_version", "macos_version", "macos_build", "request"})
        check(string(find(*v, k)), "Vision provenance version/revision");
    check(integer(find(*v, "request_revision"), 1), "Vision provenance version/revision");
}

// Reads exactly `n` decimal digits from `at`; -1 stands for a non-digit or the end of the text,
// and no valid field can give it. "2024" builds up as 2, 20, 202, 2024. A sign or a space inside a
// field is not a digit, so it also yields -1.
int digits(std::string_view s, size_t at, size_t n) {
    int value = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return -1;
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

// Date, "T", time in whole seconds, then "Z" or ±HH:MM; calendar fields in range.
bool iso8601(const Json* v) {
    if (!isString(v)) return false;
    std::string_view s = v->get_ref<const std::string&>();
    // Nineteen characters of date and time plus "Z" make 20; plus "+HH:MM" they make 25. This test
    // comes first because the fixed positions indexed below exist only for these two lengths.
    if (s.size() != 20 && s.size() != 25) return false;
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return false;
    int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59)
        return false;
    static constexpr int monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year (divisible by 400) and 1900 is not, so 2000-02-29 passes and 1900-02-29
    // is refused.
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month was proved to be 1 to 12 above, which keeps the table index in bounds.
    if (day > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    if (s.size() == 20) return s[19] == 'Z';
    if (s[19] != '+' && s[19] != '-') return false;
    int zh = digits(s, 20, 2), zm = digits(s, 23, 2);
    return s[22] == ':' && zh >= 0 && zh <= 23 && zm >= 0 && zm <= 59;
}

// Only background removal has a detailed form; a mask of another kind passes once its kind is a
// non-empty string.
void validateMask(const Json& mask) {
    check(mask.is_object() && string(find(mask, "kind")), "mask kind");
    if (mask["kind"].get_ref<const std::string&>() != "background_removal") return;
    // Optional, but if the key is there it must hold a full record: null is refused here, unlike
    // null entries in the document's own vision_provenance.
    if (const Json* p = find(mask, "vision_provenance")) provenance(p);
    if (const Json* h = find(mask, "resolved_mask_sha256")) check(digest(h), "resolved_mask_sha256");
    const Json* model = find(mask, "model");
    const Json* edits = find(mask, "region_edits");
    // An empty list of edits passes. Proving each edit an object here also proves `model` non-null
    // for the dereference in the next check.
    check(model && model->is_object() && edits && edits->is_array() &&
              std::all_of(edits->begin(), edits->end(), [](const Json& e) { return e.is_object(); }),
          "mask model/edits");
    const Json* feather = find(mask, "feather_px");
    // The feather may not be negative, while expand_px may be any finite number, negative ones
    // included.
    check(one(find(mask, "source"), {"vision_foreground_instance"}) && string(find(*model, "name")) &&
              string(find(*model, "version")) && number(feather) && feather->get<double>() >= 0 &&
              number(find(mask, "expand_px")),
          "mask settings");
    for (const Json& edit : *edits) {
        check(one(find(edit, "op"), {"include", "exclude"}), "mask edit");
        for (const char* k : {"x", "y", "w", "h"}) check(integer(find(edit, k)), "mask edit");
    }
}

// Each format has its own report form. PNG and TIFF must have none (absent or null), JPEG returns
// from its own branch, and whatever format is left is held to the WebP form.
void validateEncoder(const Json& doc, engine::ExportFormat format) {
    const Json* encoder = find(doc, "encoder");
    if (format == engine::ExportFormat::png || format == engine::ExportFormat::tiff) {
        check(encoder == nullptr || encoder->is_null(), "encoder");
        return;
    }
    check(encoder && encoder->is_object(), "encoder");
    const Json& e = *encoder;
    if (format == engine::ExportFormat::jpeg) {
        const Json* quality = find(e, "quality");
        bool ok = setting(quality, engine::ExportSetting::jpegQuality);
        double q = number(quality) ? quality->get<double>() : 0; // no number: no floor passes
        // The floor must lie in its settings range and also be a whole number from 1 up to the
        // quality used: with quality 92 a floor of 80 passes and one of 95 fails.
        ok = ok && setting(find(e, "floor"), engine::ExportSetting::jpegFloor) && integer(find(e, "floor"), 1, q);
        ok = ok && one(find(e, "subsampling"), {"4:4:4", "4:2:0"}) && boolean(find(e, "floor_hit")) &&
             integer(find(e, "encoded_bytes"), 1);
        check(ok, "jpeg encoder");
        check(absentOrNull(e, "max_bytes") || setting(find(e, "max_bytes"), engine::ExportSetting::jpegMaxBytes),
              "max_bytes");
        // A report that the floor was hit is only consistent when the final quality equals the
        // floor. The direct lookups are sound because the check above has already proved all three
        // keys present with the right types.
        if (e["floor_hit"].get<bool>()) check(e["quality"].get<double>() == e["floor"].get<double>(), "floor_hit");
        return;
    }
    // Exactly two keys, the mode and its one parameter: "effort" for lossless, "value" for lossy.
    // A lossless report that carries "value" fails, since the size leaves no room for "effort"
    // beside it.
    bool ok = e.size() == 2 && one(find(e, "mode"), {"lossless", "lossy"});
    if (ok) {
        if (e["mode"] == "lossless") ok = setting(find(e, "effort"), engine::ExportSetting::webpEffort);
        else // recorded as a whole number
            ok = setting(find(e, "value"), engine::ExportSetting::webpQuality) && integer(find(e, "value"));
    }
    check(ok, "webp encoder");
}

// Three accepted shapes: no check at all (absent or null), a check that did not run and gives a
// reason, and a check that ran with its regions, flag and optional comparisons.
void validateTextCheck(const Json& doc) {
    const Json* tc = find(doc, "text_check");
    if (tc == nullptr || tc->is_null()) return;
    check(tc->is_object() && boolean(find(*tc, "ran")), "text_check");
    if (!(*tc)["ran"].get<bool>()) {
        // Two keys in total, so a check that did not run cannot carry regions or a flag.
        check(tc->size() == 2 && string(find(*tc, "reason")), "text failure");
        return;
    }
    const Json* regions = find(*tc, "regions");
    check(regions && regions->is_array() &&
              std::all_of(regions->begin(), regions->end(), [](const Json& r) { return r.is_object(); }),
          "text regions");
    if (const Json* comparisons = find(*tc, "comparisons")) {
        check(comparisons->is_array() &&
                  std::all_of(comparisons->begin(), comparisons->end(), [](const Json& c) { return c.is_object(); }),
              "text comparisons");
        for (const Json& c : *comparisons) {
            // The text compared may be empty, hence isString and not string.
            check(isString(find(c, "text")), "literal text");
            for (const char* side : {"source", "export"}) {
                std::string textKey = std::string(side) + "_text";
                std::string boxKey = std::string(side) + "_box";
                const Json* text = find(c, textKey.c_str());
                // The key must be present on both sides; null is the way to record that a side has
                // no transcript.
                check(text && (text->is_string() || text->is_null()), "literal transcript");
                // Text and box go together: a side with text needs a non-null box, and a side
                // whose text is null must have its box absent or null. An empty string still
                // counts as text.
                check(absentOrNull(c, boxKey.c_str()) == text->is_null(), "transcript correspondence");
            }
        }
    }
    bool ok = boolean(find(*tc, "flagged"));
    for (const Json& r : *regions)
        for (const char* k : {"x", "y", "w", "h"}) ok = ok && integer(find(r, k));
    check(ok, "text result");
}

} // namespace

// Returns normally only if every rule holds; the first failing one throws. The order is more than
// a matter of which error is reported: later steps dereference what earlier ones proved, and the
// bit depth, output format, method and background-removal flag gathered on the way are the inputs
// of the claim law at the end.
void validate(const nlohmann::json& doc) {
    // 1. The model descriptor, reported as the producer's own error.
    validateModelDescriptor(doc);

    // 2–5. Optional keys with fixed forms.
    if (const Json* v = find(doc, "claim_scope")) check(one(v, {engine::ExportWireNames::claim::scope}), "claim_scope");
    // Like its neighbours here, this key may be left out but not set to null.
    if (const Json* v = find(doc, "output_sha256")) check(digest(v), "output_sha256");
    if (const Json* v = find(doc, "timing_scope")) check(string(v), "timing_scope");
    if (const Json* v = find(doc, "vision_provenance")) {
        check(v->is_object(), "vision_provenance");
        // Each entry is a provenance record under its own key; a null entry is skipped.
        for (const auto& [key, record] : v->items())
            if (!record.is_null()) provenance(&record);
    }

    // 6–9. Identity of the document.
    check(one(find(doc, "schema"), {Receipt::schema}) &&
              integer(find(doc, "version"), Receipt::version, Receipt::version),
          "schema/version");
    check(one(find(doc, "build_kind"), {"test", "release"}), "build_kind");
    // Version and build must differ. The non-empty tests stand first because operator[] on a const
    // document requires the key to exist.
    check(string(find(doc, "app_version")) && string(find(doc, "app_build")) && doc["app_version"] != doc["app_build"],
          "app version/build");
    check(iso8601(find(doc, "created")), "created");

    // 10–13. Source and output.
    const Json* source = find(doc, "source");
    const Json* output = find(doc, "output");
    check(source && source->is_object() && output && output->is_object(), "source/output");
    // The same rule serves both images: a bare file name and whole dimensions of at least 1.
    for (const Json* image : {source, output})
        check(filename(find(*image, "filename")) && integer(find(*image, "width"), 1) &&
                  integer(find(*image, "height"), 1),
              "image identity/dimensions");
    const Json* depth = find(*source, "bit_depth");
    // Only 8 and 16 pass, which makes the conversion to int for the claim law exact.
    check(string(find(*source, "path")) && digest(find(*source, "hash")) && integer(depth) &&
              (depth->get<double>() == 8 || depth->get<double>() == 16),
          "source hash/depth");
    const Json* formatValue = find(*output, "format");
    // Proves that the name parses, so the later fromRawValue(format) results can be dereferenced
    // without another test.
    check(parses(formatValue, engine::ExportFormat::fromRawValue), "output format");
    const std::string format = formatValue->get<std::string>();

    // 14–17. Method, model and AI strength.
    check(parses(find(doc, "method"), engine::ResampleMethod::fromRawValue), "method");
    const std::string method = doc["method"].get<std::string>();
    const bool estimate = engine::ResampleMethod::fromRawValue(method) == engine::ResampleMethod::estimate;
    // Only the estimate method may name a model; for the others the key must be absent or null.
    if (!estimate) check(absentOrNull(doc, "model"), "model");
    // A null strength counts as present, so it is refused whatever the method.
    if (const Json* strength = find(doc, "estimate_strength")) {
        check(estimate, "estimate_strength on a non-estimate method");
        check(setting(strength, engine::ExportSetting::estimateStrength), "estimate_strength");
    }

    // 18–20. The size request.
    const Json* dims = find(doc, "dimensions_mode");
    check(dims && dims->is_object(), "dimensions_mode");
    using engine::SizeMode;
    const Json* mode = find(*dims, "mode");
    // Empty when the mode is missing, not a string or unknown. An empty optional never equals
    // boundingBox, so those cases fall to the else branch, where only the scale factor's own name
    // is still accepted.
    const auto named = isString(mode) ? SizeMode::fromDocumentName(mode->get_ref<const std::string&>()) : std::nullopt;
    if (named == SizeMode::boundingBox) {
        check(integer(find(*dims, "width"), 1) && integer(find(*dims, "height"), 1), "bounding box");
    } else {
        const Json* value = find(*dims, "value");
        // The value may be fractional but must be above zero; a factor of 1.5 passes, 0 does not.
        check((named || one(mode, {engine::ExportWireNames::scaleFactor})) && number(value) && value->get<double>() > 0,
              "dimensions mode/value");
    }

    // 21–24. Crop and canvas.
    if (!absentOrNull(doc, "crop")) check(rect(find(doc, "crop")), "crop");
    if (!absentOrNull(doc, "canvas")) {
        const Json& canvas = doc["canvas"];
        using subject::Canvas;
        check(canvas.is_object() &&
                  one(find(canvas, "mode"), {Canvas::modeExact, Canvas::modeCrop, Canvas::modeSubjectAware}) &&
                  integer(find(canvas, "width"), 1) && integer(find(canvas, "height"), 1),
              "canvas");
        // A crop rectangle is required in crop mode and refused in the other two, so a leftover
        // rectangle cannot contradict the mode.
        if (canvas["mode"] == Canvas::modeCrop) check(rect(find(canvas, "crop_rect")), "canvas crop");
        else check(absentOrNull(canvas, "crop_rect"), "canvas crop");
        if (!absentOrNull(canvas, "fill")) {
            const Json& fill = canvas["fill"];
            // The sizes are exact: a transparent fill carries nothing but its kind, and a colour
            // fill only its kind and a "#RRGGBB" value.
            bool transparent = fill.is_object() && fill.size() == 1 && one(find(fill, "kind"), {"transparent"});
            bool colour = fill.is_object() && fill.size() == 2 && one(find(fill, "kind"), {"colour"}) &&
                          colourCode(find(fill, "value"));
            check(transparent || colour, "fill");
        }
    }

    // 25–31. Masks, one at a time.
    const Json* masks = find(doc, "masks");
    check(masks && masks->is_array() &&
              std::all_of(masks->begin(), masks->end(), [](const Json& m) { return m.is_object(); }),
          "masks");
    bool backgroundRemoval = false;
    for (const Json& mask : *masks) {
        validateMask(mask);
        // One such mask is enough to set the flag. The mask list may be empty, which leaves it
        // false.
        backgroundRemoval = backgroundRemoval || mask["kind"] == "background_removal";
    }

    // 32–34. Colour and metadata policy.
    const Json* colour = find(doc, "colour");
    const Json* metadata = find(doc, "metadata_policy");
    check(colour && colour->is_object() && metadata && metadata->is_object(), "colour/metadata");
    const Json* flatten = find(*colour, "flatten_colour");
    // The flatten colour is either the word "white" or a hex code; no other colour name is taken.
    check(one(find(*colour, "profile_policy"), {"keep", "srgb"}) && (one(flatten, {"white"}) || colourCode(flatten)),
          "colour");
    for (const char* k : {"icc", "exif", "xmp", "gps"}) check(one(find(*metadata, k), {"keep", "strip"}), "metadata");

    // 35–39. Encoder report.
    validateEncoder(doc, *engine::ExportFormat::fromRawValue(format));

    // 40–41. Timings.
    const Json* timings = find(doc, "timings");
    check(timings && timings->is_object() && number(find(*timings, "total_ms")), "timings");
    double sum = 0;
    for (const auto& [key, value] : timings->items()) {
        // Covers total_ms too, so the total cannot be negative either.
        check(number(&value) && value.get<double>() >= 0, "timings sum");
        if (key != "total_ms") sum += value.get<double>();
    }
    // The parts may add up to less than the total but not to more. The small allowance absorbs
    // floating-point rounding: 0.1 + 0.2 sums to slightly above 0.3 and must still pass against a
    // total of 0.3.
    check(sum <= (*timings)["total_ms"].get<double>() + 0.000001, "timings sum");

    // 42–49. Text check.
    validateTextCheck(doc);

    // 50–51. Quality flags.
    if (!absentOrNull(doc, "quality_flags")) {
        const Json& flags = doc["quality_flags"];
        check(flags.is_array() && std::all_of(flags.begin(), flags.end(), [](const Json& f) { return f.is_object(); }),
              "quality_flags");
        for (const Json& flag : flags)
            check(one(find(flag, "kind"), {"blur", "clipping"}) && isString(find(flag, "detail")), "quality flags");
    }

    // 52–53. Disclosures and the claim law.
    const Json* disclosure = find(doc, "disclosure");
    check(disclosure && disclosure->is_array() &&
              std::all_of(disclosure->begin(), disclosure->end(), [](const Json& d) { return d.is_string(); }),
          "disclosure");
    int bitDepth = static_cast<int>(depth->get<double>());
    // Works out claim and disclosures afresh from the facts checked above, so the recorded ones
    // are compared with what those facts call for.
    auto resolved = ClaimLaw::resolve(method, backgroundRemoval, bitDepth, *engine::ExportFormat::fromRawValue(format));
    std::set<std::string> listed;
    // A set makes order and duplicates irrelevant.
    for (const Json& d : *disclosure) listed.insert(d.get<std::string>());
    // Each required disclosure must be listed. Additional ones are tolerated, whereas the claim
    // has to match exactly.
    bool ok = std::all_of(resolved.disclosure.begin(), resolved.disclosure.end(),
                          [&](const std::string& id) { return listed.count(id) > 0; });
    ok = ok && isString(find(doc, "claim")) && doc["claim"] == resolved.claim;
    check(ok, "claim law");
}

} // namespace pelorin::queue::Receipt
