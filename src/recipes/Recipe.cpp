/*
 * Turns recipe structs into JSON and back. The encode overloads build a tree that serialise writes
 * as text, while decodeDocument walks a parsed tree the other way and throws DecodingError at the
 * first field that does not fit. The readers share no state: each gets the dotted path of its node
 * and extends it with join, so an error can name the exact field. They check presence, type and
 * integer range, not meaning, so mode, format and method names are kept as whatever text they
 * hold. Key names are spelled out in both halves and must change together.
 */
#include "recipes/Recipe.h"

#include "engine/DimensionResolver.h"
#include "platform/Json.h"

#include <cmath>
#include <limits>

namespace pelorin::recipes {

using Json = nlohmann::json;

// The description is built from text_, because the parameter has already been moved from when the
// body runs. A new case needs its own branch here, or it gets no description.
RecipeError::RecipeError(Case c, std::string text) : case_(c), text_(std::move(text)) {
    switch (case_) {
    case Case::invalid: description_ = "This recipe is invalid: " + text_; break;
    case Case::unavailableMethod:
        description_ = "This recipe needs the unavailable " + text_ + " step. It will not be substituted.";
        break;
    case Case::unknownField:
        description_ = "This recipe sets " + text_ +
                       ", which this version of Pelorin does not understand. "
                       "Opening it here would quietly drop that setting, so it is not opened. Its file is unchanged.";
        break;
    }
}

namespace Recipe {

// The message goes to std::runtime_error and is what what() returns; the detail is held apart from
// it, and mismatch fills it for a wrong top level.
DecodingError::DecodingError(Case c, std::string path, const std::string& message, std::string detail)
    : std::runtime_error(message), case_(c), path_(std::move(path)), detail_(std::move(detail)) {}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// Writes an unset value as an explicit null, so the key stays in the file. Both arms are spelled
// as Json because the conditional needs one common type.
template <class T> Json orNull(const std::optional<T>& value) { return value ? Json(*value) : Json(nullptr); }

Json encodeFill(const Fill& fill) {
    Json out = Json::object();
    out["kind"] = fill.kind;
    // Left out when unset, not written as null; decodeFill reads both forms as unset.
    if (fill.value) out["value"] = *fill.value;
    return out;
}

Json encodeRect(const CropRect& rect) { return Json{{"x", rect.x}, {"y", rect.y}, {"w", rect.w}, {"h", rect.h}}; }

Json encodeDimensions(const Dimensions& d) {
    Json out = Json::object();
    out["mode"] = d.mode;
    // A bounding box is described by width and height, other modes by the single value. Numbers
    // that belong to the other kind are not written, even if the struct holds them.
    if (engine::SizeMode::fromDocumentName(d.mode) == engine::SizeMode::boundingBox) {
        out["width"] = orNull(d.width);
        out["height"] = orNull(d.height);
    } else {
        out["value"] = orNull(d.value);
    }
    return out;
}

Json encodeQuality(const Quality& q) {
    Json out = Json::object();
    // Comparing with an engaged optional means an unset mode equals neither name and falls through
    // to the last branch, which writes no mode key.
    if (q.mode == std::optional<std::string>("lossy")) {
        out["mode"] = "lossy";
        out["value"] = orNull(q.value);
    } else if (q.mode == std::optional<std::string>("lossless")) {
        out["mode"] = "lossless";
        out["effort"] = orNull(q.effort);
    } else {
        // These four keys are written even when unset, so a Quality with no fields set becomes an
        // object of four nulls and reads back as present but empty, distinct from a null quality.
        out["value"] = orNull(q.value);
        out["subsampling"] = orNull(q.subsampling);
        out["max_bytes"] = orNull(q.maxBytes);
        out["floor"] = orNull(q.floor);
    }
    return out;
}

} // namespace

Json encode(const Canvas& canvas) {
    Json out = Json::object();
    out["mode"] = canvas.mode;
    out["width"] = canvas.width;
    out["height"] = canvas.height;
    out["fill"] = canvas.fill ? encodeFill(*canvas.fill) : Json(nullptr);
    out["crop_rect"] = canvas.cropRect ? encodeRect(*canvas.cropRect) : Json(nullptr);
    return out;
}

Json encode(const Output& o) {
    Json out = Json::object();
    out["method"] = o.method;
    out["model"] = o.model ? Json{{"name", o.model->name}, {"version", o.model->version}} : Json(nullptr);
    // Must be omitted when unset: decodeOutput accepts a missing estimate_strength but rejects a
    // null one, unlike the null model, canvas and quality written around it.
    if (o.estimateStrength) out["estimate_strength"] = *o.estimateStrength;
    out["dimensions"] = encodeDimensions(o.dimensions);
    out["canvas"] = o.canvas ? encode(*o.canvas) : Json(nullptr);
    out["format"] = o.format;
    out["quality"] = o.quality ? encodeQuality(*o.quality) : Json(nullptr);
    out["colour"] = Json{{"profile_policy", o.colour.profilePolicy}, {"flatten_colour", o.colour.flattenColour}};
    out["metadata"] =
        Json{{"icc", o.metadata.icc}, {"exif", o.metadata.exif}, {"xmp", o.metadata.xmp}, {"gps", o.metadata.gps}};
    out["naming"] = Json{{"template", o.naming.templateText}, {"destination", orNull(o.naming.destination)}};
    return out;
}

Json encode(const Document& d) {
    Json outputs = Json::array();
    for (const Output& o : d.outputs) outputs.push_back(encode(o));
    Json out = Json::object();
    out["schema"] = d.schema;
    out["version"] = d.version;
    out["id"] = d.id;
    out["name"] = d.name;
    out["created"] = d.created;
    out["outputs"] = std::move(outputs);
    return out;
}

std::string serialise(const Document& document) {
    // Keys are sorted on writing, so the order of assignments in the encoders does not affect the
    // file.
    return platform::json::write(encode(document),
                                 {.pretty = true, .escapeSlashes = false, .sortKeys = true, .trailingNewline = true});
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

// The empty path stands for the top level and adds no leading dot: "" with "version" gives
// "version", while "outputs[0]" with "canvas" gives "outputs[0].canvas".
std::string join(const std::string& path, std::string_view key) {
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

[[noreturn]] void mismatch(const std::string& path, std::string_view expected) {
    // JSON, but no document at all (an array, a number, a text): as unreadable as a damaged file.
    if (path.empty())
        throw DecodingError(DecodingError::Case::typeMismatch, path, std::string(notARecipeText),
                            "the top level is not " + std::string(expected));
    throw DecodingError(DecodingError::Case::typeMismatch, path,
                        "The recipe couldn’t be read because “" + (path.empty() ? std::string("the document") : path) +
                            "” is not " + std::string(expected) + ".");
}

// Returns the same node it was given, so the reference lasts only as long as the caller's JSON
// tree.
const Json& object(const Json& json, const std::string& path) {
    if (!json.is_object()) mismatch(path, "an object");
    return json;
}

// The member's value; a missing key or a null fails when `required`, else reads as nothing.
const Json* member(const Json& obj, const std::string& path, std::string_view key, bool required,
                   bool nullAllowed = true) {
    // A missing key and a null value raise different cases, keyNotFound and valueNotFound. With
    // required set the result is never a null pointer, which is why callers dereference it
    // unchecked. With required false and nullAllowed false, the key may be absent but may not be
    // null.
    auto it = obj.find(std::string(key));
    const std::string where = join(path, key);
    if (it == obj.end()) {
        if (!required) return nullptr;
        throw DecodingError(DecodingError::Case::keyNotFound, where,
                            "The recipe couldn’t be read because “" + where + "” is missing.");
    }
    if (it->is_null()) {
        if (!required && nullAllowed) return nullptr;
        throw DecodingError(DecodingError::Case::valueNotFound, where,
                            "The recipe couldn’t be read because “" + where + "” is null.");
    }
    return &*it;
}

std::string asString(const Json& v, const std::string& path) {
    if (!v.is_string()) mismatch(path, "a string");
    return v.get<std::string>();
}

std::int64_t asInt(const Json& v, const std::string& path) {
    // Unsigned values come first because the library also counts them as integers, and reading a
    // large one as signed would wrap. 9223372036854775808, one above the signed maximum, is
    // refused here.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) mismatch(path, "an integer");
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    if (v.is_number_float()) {
        // A whole number written with a fraction or exponent ("2.0", "1e3") is still an integer.
        const double d = v.get<double>();
        // The upper bound is exclusive because 2^63 is exact as a double but one too large for the
        // result, and converting an out-of-range double is undefined. So 1e3 gives 1000, while 2.5
        // and 9223372036854775808.0 fall through to the mismatch.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return static_cast<std::int64_t>(d);
    }
    mismatch(path, "an integer");
}

// Narrows in two steps, so 2147483648 passes asInt but is refused here instead of wrapping to a
// negative size.
int asInt32(const Json& v, const std::string& path) {
    const std::int64_t n = asInt(v, path);
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        mismatch(path, "an integer in range");
    return static_cast<int>(n);
}

double asDouble(const Json& v, const std::string& path) {
    // Integers count as numbers too, so a plain 2 reads as 2.0.
    if (!v.is_number()) mismatch(path, "a number");
    return v.get<double>();
}

std::string reqString(const Json& obj, const std::string& path, std::string_view key) {
    return asString(*member(obj, path, key, true), join(path, key));
}

// Missing and null both read as unset, but a value of the wrong type still throws; it is never
// treated as absent.
std::optional<std::string> optString(const Json& obj, const std::string& path, std::string_view key) {
    const Json* v = member(obj, path, key, false);
    if (!v) return std::nullopt;
    return asString(*v, join(path, key));
}

std::optional<std::int64_t> optInt(const Json& obj, const std::string& path, std::string_view key) {
    const Json* v = member(obj, path, key, false);
    if (!v) return std::nullopt;
    return asInt(*v, join(path, key));
}

Fill decodeFill(const Json& json, const std::string& path) {
    const Json& obj = object(json, path);
    // Braced initialisers are evaluated left to right, so a bad kind is reported before a bad
    // value.
    return Fill{.kind = reqString(obj, path, "kind"), .value = optString(obj, path, "value")};
}

CropRect decodeRect(const Json& json, const std::string& path) {
    const Json& obj = object(json, path);
    CropRect r;
    // The four numbers need only fit an int; negative or zero sizes are not rejected here.
    r.x = asInt32(*member(obj, path, "x", true), join(path, "x"));
    r.y = asInt32(*member(obj, path, "y", true), join(path, "y"));
    r.w = asInt32(*member(obj, path, "w", true), join(path, "w"));
    r.h = asInt32(*member(obj, path, "h", true), join(path, "h"));
    return r;
}

} // namespace

// The path is only a prefix for error messages; lookups go through the node itself.
Canvas decodeCanvas(const Json& json, const std::string& path) {
    const Json& obj = object(json, path);
    Canvas c;
    c.mode = reqString(obj, path, "mode");
    c.width = asInt32(*member(obj, path, "width", true), join(path, "width"));
    c.height = asInt32(*member(obj, path, "height", true), join(path, "height"));
    if (const Json* f = member(obj, path, "fill", false)) c.fill = decodeFill(*f, join(path, "fill"));
    if (const Json* r = member(obj, path, "crop_rect", false)) c.cropRect = decodeRect(*r, join(path, "crop_rect"));
    return c;
}

// Fields are looked up by key, so their order in the file does not matter, and keys that are not
// asked for have no effect. The order of the reads decides which error is reported when several
// fields are wrong.
Output decodeOutput(const Json& json, const std::string& path) {
    const Json& obj = object(json, path);
    Output o;
    o.method = reqString(obj, path, "method");
    if (const Json* m = member(obj, path, "model", false)) {
        const std::string where = join(path, "model");
        const Json& mo = object(*m, where);
        o.model = Model{.name = reqString(mo, where, "name"), .version = reqString(mo, where, "version")};
    }
    // The last argument forbids null: leaving the key out means unset, but an explicit null throws
    // valueNotFound.
    if (const Json* s = member(obj, path, "estimate_strength", false, false))
        o.estimateStrength = asDouble(*s, join(path, "estimate_strength"));
    {
        const std::string where = join(path, "dimensions");
        const Json& d = object(*member(obj, path, "dimensions", true), where);
        o.dimensions.mode = reqString(d, where, "mode");
        // Value, width and height are read whatever the mode says, and none is required here. A
        // bounding box without a width therefore decodes, with width unset.
        if (const Json* v = member(d, where, "value", false)) o.dimensions.value = asDouble(*v, join(where, "value"));
        o.dimensions.width = optInt(d, where, "width");
        o.dimensions.height = optInt(d, where, "height");
    }
    if (const Json* c = member(obj, path, "canvas", false)) o.canvas = decodeCanvas(*c, join(path, "canvas"));
    o.format = reqString(obj, path, "format");
    if (const Json* q = member(obj, path, "quality", false)) {
        const std::string where = join(path, "quality");
        const Json& qo = object(*q, where);
        Quality quality;
        quality.value = optInt(qo, where, "value");
        quality.subsampling = optString(qo, where, "subsampling");
        quality.maxBytes = optInt(qo, where, "max_bytes");
        quality.floor = optInt(qo, where, "floor");
        quality.mode = optString(qo, where, "mode");
        quality.effort = optInt(qo, where, "effort");
        // Assigned even if no field was set, so an empty object gives an engaged quality, while a
        // missing or null one leaves it unset.
        o.quality = quality;
    }
    {
        const std::string where = join(path, "colour");
        const Json& c = object(*member(obj, path, "colour", true), where);
        o.colour = Colour{.profilePolicy = reqString(c, where, "profile_policy"),
                          .flattenColour = reqString(c, where, "flatten_colour")};
    }
    {
        const std::string where = join(path, "metadata");
        const Json& m = object(*member(obj, path, "metadata", true), where);
        o.metadata = Metadata{.icc = reqString(m, where, "icc"),
                              .exif = reqString(m, where, "exif"),
                              .xmp = reqString(m, where, "xmp"),
                              .gps = reqString(m, where, "gps")};
    }
    {
        const std::string where = join(path, "naming");
        const Json& n = object(*member(obj, path, "naming", true), where);
        // A null destination, as the encoder writes for an unset one, reads back as unset.
        o.naming = Naming{.templateText = reqString(n, where, "template"),
                          .destination = optString(n, where, "destination")};
    }
    return o;
}

// Starts with the empty path, so a top level that is not an object gets the general not-a-recipe
// message. The schema text and version number are returned as read, without comparison to expected
// values.
Document decodeDocument(const Json& json) {
    const Json& obj = object(json, "");
    Document d;
    d.schema = reqString(obj, "", "schema");
    d.version = asInt(*member(obj, "", "version", true), "version");
    d.id = reqString(obj, "", "id");
    d.name = reqString(obj, "", "name");
    d.created = reqString(obj, "", "created");
    const Json& outputs = *member(obj, "", "outputs", true);
    // An empty array is accepted and gives a document with no outputs. The index goes into the
    // path from zero, so a missing format in the second output is reported as "outputs[1].format".
    if (!outputs.is_array()) mismatch("outputs", "an array");
    for (std::size_t i = 0; i < outputs.size(); ++i)
        d.outputs.push_back(decodeOutput(outputs[i], "outputs[" + std::to_string(i) + "]"));
    return d;
}

} // namespace Recipe
} // namespace pelorin::recipes
