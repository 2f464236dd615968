// Strict reading of recipe files: the unknown-key check, the validation rules, load and save.
#include "recipes/Recipe.h"

#include "engine/ColourPolicy.h"
#include "engine/DimensionResolver.h"
#include "engine/ExportFormat.h"
#include "engine/ExportSettingsTable.h"
#include "engine/ExportWireNames.h"
#include "export/ExportOptions.h"
#include "export/NamingEngine.h"
#include "platform/Files.h"
#include "platform/Log.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::recipes::Recipe {

using Json = nlohmann::json;
using engine::ExportSetting;

namespace {

// An absent value is refused like one out of range, so callers need no presence test of their own,
// and once this has returned true they may dereference the value.
bool accepted(ExportSetting setting, std::optional<std::int64_t> value) {
    return value && engine::ExportSettingsTable::accepts(setting, static_cast<double>(*value));
}

using Set = std::set<std::string>;

bool in(const Set& set, const std::string& word) { return set.count(word) != 0; }

// Takes exactly "#" and six hex digits in either case: "#FF8800" and "#ff8800" pass, "#F80" and
// "FF8800" don't. The cast matters because isxdigit is undefined for a negative char, which bytes
// of UTF-8 text can be.
bool isHexColour(const std::string& text) {
    if (text.size() != 7 || text[0] != '#') return false;
    return std::all_of(text.begin() + 1, text.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

} // namespace

// Spellings that validation accepts come back unchanged, letter case included. Text the engine
// can't read also comes back unchanged instead of throwing, so a caller can tell that there is no
// better spelling by comparing the result with what it passed in.
std::string storedFlattenColour(const std::string& text) {
    if (text == "white" || isHexColour(text)) return text;
    try {
        return engine::ColourPolicy::canonicalFlattenColour(text);
    } catch (const engine::ColourPolicyError&) {
        return text;
    }
}

namespace {

// Filled once, on the first call, from the engine's own list, so a format added there is accepted
// here without an edit.
const Set& outputFormats() {
    static const Set set = [] {
        Set formats;
        for (auto format : engine::ExportFormat::recipeFormats()) formats.emplace(format.rawValue());
        return formats;
    }();
    return set;
}
const Set& keepOrStrip() {
    static const Set set{"keep", "strip"};
    return set;
}

// The library names the file "<id>.pelorinrecipe" and writes a temporary sibling with a longer
// name beside it, so the id must be one plain file-name component with room to spare.
constexpr std::size_t maximumIdBytes = 180;

// The length is counted in bytes, not characters. An id of 180 bytes gives a file name of 194 with
// the extension, leaving 61 of the usual 255 for a temporary name. A NUL would end the path early
// in system calls. An empty id passes here; Document::validate refuses it first.
bool usableAsFileName(const std::string& id) {
    if (id.size() > maximumIdBytes || id == "." || id == "..") return false;
    return id.find('/') == std::string::npos && id.find('\0') == std::string::npos;
}

// Throws, so validation stops at the first broken rule and the code after a failed check may rely
// on that check having held.
[[noreturn]] void invalid(std::string reason) { throw RecipeError::invalid(std::move(reason)); }

// A value from the file as a reason quotes it: on one line, control characters escaped, cut short
// when long.
std::string quoted(const std::string& value) {
    // Dumping the text as a JSON string does the escaping. The replace handler is needed because
    // dump throws on invalid UTF-8 by default, which would hide the real reason for the refusal.
    std::string shown = Json(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    // Drops the quotation marks dump puts around a string. There are always two, so the
    // subtraction can't wrap, even for an empty value.
    shown = shown.substr(1, shown.size() - 2);
    if (shown.size() > 40) {
        // The limit is in bytes, and the loop below steps back while the cut would fall inside a
        // character. With a two-byte "é" at bytes 39 and 40, byte 40 is a continuation byte, so
        // the cut moves to 39 and the whole letter is left out.
        std::size_t cut = 40;
        while (cut > 0 && (static_cast<unsigned char>(shown[cut]) & 0xC0) == 0x80) --cut; // whole characters
        shown = shown.substr(0, cut) + "…";
    }
    return "“" + shown + "”";
}

// A value the field does not take: which output and field (as the editor labels it, and its key in
// the file), the value, and what the field takes.
[[noreturn]] void refusedValue(std::size_t index, const std::string& field, const std::string& key,
                               const std::string& value, const std::string& takes) {
    // Outputs are counted from 1 in this message, unlike the "outputs[0]" paths of unknown fields,
    // which count from 0.
    invalid("output " + std::to_string(index + 1) + ", " + field + " (" + key + "): " + quoted(value) +
            " isn’t accepted; a recipe takes " + takes);
}

// The first key, in code-point order, that the set lacks.
void check(const Json& object, const Set& keys, const std::string& path) {
    for (const auto& [key, value] : object.items()) { // nlohmann::json objects iterate sorted byte-wise
        // Only the first unknown key is reported, with its full path, such as
        // "outputs[0].canvas.fill.x"; a key at the root has no prefix.
        if (!in(keys, key)) throw RecipeError::unknownField(path.empty() ? key : path + "." + key);
    }
}

// Looks at key names only: a member that is missing or isn't an object passes here without
// complaint.
void checkNested(const Json& object, std::string_view key, const Set& keys, const std::string& path) {
    auto it = object.find(std::string(key));
    if (it != object.end() && it->is_object()) check(*it, keys, path + "." + std::string(key));
}

} // namespace

// Every method the engine knows, whether or not a caller can run it. Saving validates against this
// set, while reading may be given a narrower one.
const std::set<std::string>& allMethods() {
    static const Set set = [] {
        Set methods;
        for (auto method : engine::ResampleMethod::allCases()) methods.emplace(method.rawValue());
        return methods;
    }();
    return set;
}

namespace Vocabulary {
// These sets must keep step with the decoder: a key missing here makes every file that holds it
// fail as having an unknown field, even if the decoder could read it.
const Set& document() {
    static const Set s{"schema", "version", "id", "name", "created", "outputs", "annotations"};
    return s;
}
// "annotations" is accepted here and at the document level, and nothing inside it is checked for
// unknown keys.
const Set& output() {
    static const Set s{"method", "model",    "dimensions", "canvas",      "format",           "quality",
                       "colour", "metadata", "naming",     "annotations", "estimate_strength"};
    return s;
}
const Set& model() {
    static const Set s{"name", "version"};
    return s;
}
const Set& dimensions() {
    static const Set s{"mode", "value", "width", "height"};
    return s;
}
const Set& canvas() {
    static const Set s{"mode", "width", "height", "fill", "crop_rect"};
    return s;
}
const Set& fill() {
    static const Set s{"kind", "value"};
    return s;
}
const Set& cropRect() {
    static const Set s{"x", "y", "w", "h"};
    return s;
}
// The keys of all formats together. The key check doesn't look at the format, so "effort" in a
// JPEG output isn't an unknown field.
const Set& quality() {
    static const Set s{"value", "subsampling", "max_bytes", "floor", "mode", "effort"};
    return s;
}
const Set& colour() {
    static const Set s{"profile_policy", "flatten_colour"};
    return s;
}
const Set& metadata() {
    static const Set s{"icc", "exif", "xmp", "gps"};
    return s;
}
const Set& naming() {
    static const Set s{"template", "destination"};
    return s;
}
} // namespace Vocabulary

// ---------------------------------------------------------------------------------------------
// Validation

void Dimensions::validate() const {
    // Beyond the pieces' own shape, the sizes the engine would refuse when the recipe runs: a
    // recipe listed as usable can be run.
    using engine::SizeMode;
    // An unknown word gives an empty optional, which equals no mode, so it skips the bounding box
    // branch and is judged by the general test further down.
    const auto named = SizeMode::fromDocumentName(mode);
    if (named == SizeMode::boundingBox) {
        // Presence is tested before the sides are dereferenced. A bounding box uses only width and
        // height; a "value" beside them isn't looked at.
        if (!width || !height || *width < 1 || *height < 1) invalid("invalid bounding box");
        for (auto side : {*width, *height})
            if (auto problem = exporting::pixelValueProblem(static_cast<double>(side))) invalid(mode + " " + *problem);
        return;
    }
    // The scale factor is the one accepted word without a SizeMode. Writing the test as !(value >
    // 0) also refuses NaN, which a <= 0 test would let through.
    if ((!named && mode != engine::ExportWireNames::scaleFactor) || !value || !(*value > 0))
        invalid("invalid dimensions");
    // Applies to the scale factor too, which gets no further limit below because it has no
    // SizeMode.
    if (!checkedInt(*value)) invalid("dimension value is out of the representable range");
    if (named == SizeMode::percent) {
        if (auto problem = exporting::percentValueProblem(*value)) invalid(mode + " " + *problem);
    } else if (named) {
        // The named modes left at this point are measured in pixels, so they share the limit used
        // for the sides of a bounding box.
        if (auto problem = exporting::pixelValueProblem(*value)) invalid(mode + " " + *problem);
    }
}

// A format name the engine doesn't know matches no branch and passes; Output::validate has refused
// such a name before calling this.
void Quality::validate(std::string_view formatName) const {
    using engine::ExportFormat;
    const auto format = ExportFormat::fromRawValue(formatName);
    if (format == ExportFormat::png || format == ExportFormat::tiff)
        invalid("quality is not valid for " + std::string(formatName));
    if (format == ExportFormat::jpeg) {
        // JPEG needs both numbers, and the comparison comes last so that both are known to be
        // present. The floor may equal the quality: 80 with a floor of 80 passes this comparison,
        // 80 with a floor of 81 doesn't.
        if (!accepted(ExportSetting::jpegQuality, value) || !accepted(ExportSetting::jpegFloor, floor) ||
            *floor > *value)
            invalid("invalid JPEG quality");
        if (subsampling && *subsampling != "4:4:4" && *subsampling != "4:2:0")
            invalid("subsampling must be 4:4:4, 4:2:0 or absent");
        // The size cap is optional, so it is tested only when present; accepted would refuse an
        // absent one.
        if (maxBytes && !accepted(ExportSetting::jpegMaxBytes, maxBytes)) invalid("max_bytes must be greater than 0");
        return;
    }
    if (format == ExportFormat::webp) {
        // Each mode needs its own number: lossy a quality, lossless an effort. The other number
        // isn't examined, and an absent mode matches neither line and is refused.
        if (mode == std::optional<std::string>("lossy") && accepted(ExportSetting::webpQuality, value)) return;
        if (mode == std::optional<std::string>("lossless") && accepted(ExportSetting::webpEffort, effort)) return;
        invalid("invalid WebP quality");
    }
}

// The index serves only the wording of some refusals. The method must already be a known word, as
// Document::validate makes sure; an unknown one would be treated here as a non-AI method.
void Output::validate(std::size_t index) const {
    if (!in(outputFormats(), format)) invalid("unknown output format");
    using engine::ExportFormat;
    using engine::ResampleMethod;
    if (ResampleMethod::fromRawValue(method) != ResampleMethod::estimate) {
        if (model) invalid("non-AI method has model metadata");
        if (estimateStrength) invalid("non-AI method has estimate_strength");
    } else {
        if (!model || model->name.empty() || model->version.empty())
            invalid("Estimate requires a model name and version");
        if (estimateStrength &&
            !engine::ExportSettingsTable::accepts(ExportSetting::estimateStrength, *estimateStrength))
            invalid("estimate_strength must be a number from 0.10 to 1.00");
    }
    dimensions.validate();
    if (canvas) {
        if (auto reason = canvas->validationFailure(format)) invalid(*reason);
    }
    // JPEG and WebP must have quality settings, tested before they are dereferenced. For the other
    // formats they may be absent; when present they still go to Quality::validate, which refuses
    // them for PNG and TIFF.
    if (const auto f = ExportFormat::fromRawValue(format); f == ExportFormat::jpeg || f == ExportFormat::webp) {
        if (!quality) invalid("quality is required for " + format);
        quality->validate(format);
    } else if (quality) {
        quality->validate(format);
    }
    static const Set profilePolicies{"keep", "srgb"};
    if (colour.flattenColour != "white" && !isHexColour(colour.flattenColour)) {
        // A colour written another way ("black", "F80") is told how to write it.
        const std::string stored = storedFlattenColour(colour.flattenColour);
        // The suggested spelling is added only when it differs from the text in the file, so a
        // word the engine can't read gets no hint.
        refusedValue(index, "Flatten transparency onto", "flatten_colour", colour.flattenColour,
                     "“white” or a #RRGGBB colour" +
                         (stored != colour.flattenColour ? " (" + quoted(stored) + " for this one)" : std::string()));
    }
    if (!in(profilePolicies, colour.profilePolicy))
        refusedValue(index, "colour profile", "profile_policy", colour.profilePolicy, "“keep” or “srgb”");
    const std::pair<const std::string*, const char*> policies[] = {{&metadata.icc, "icc"},
                                                                   {&metadata.exif, "exif"},
                                                                   {&metadata.xmp, "xmp"},
                                                                   {&metadata.gps, "gps"}};
    for (const auto& [policy, key] : policies)
        if (!in(keepOrStrip(), *policy)) refusedValue(index, "metadata", key, *policy, "“keep” or “strip”");
    if (naming.templateText.empty()) invalid("missing naming template");
    // The naming engine's error is turned into a recipe refusal, so callers see the same error
    // type as for the other rules.
    try {
        exporting::NamingEngine::validateTemplate(naming.templateText);
    } catch (const exporting::NamingError& error) {
        invalid(error.what());
    }
    if (naming.destination && naming.destination->empty()) invalid("destination must be null or a path");
}

void Document::validate(const std::set<std::string>& availableMethods) const {
    // Both must match exactly; an older version is refused as well as a newer one.
    if (schema != Recipe::schema || version != Recipe::version) invalid("unsupported recipe version");
    if (id.empty() || name.empty() || created.empty() || outputs.empty()) invalid("required recipe fields are missing");
    // One line: the Files menu and every list show a name on one.
    if (name.find_first_of("\r\n") != std::string::npos || name.find("\u2028") != std::string::npos ||
        name.find("\u2029") != std::string::npos)
        invalid("recipe name must be one line");
    if (!usableAsFileName(id)) invalid("recipe id cannot be used as a file name");
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const Output& output = outputs[i];
        // The order decides the message: a word no engine method has is invalid, while a real
        // method the caller didn't offer is reported as unavailable.
        if (!in(allMethods(), output.method)) invalid("unknown method " + output.method);
        if (!in(availableMethods, output.method)) throw RecipeError::unavailableMethod(output.method);
        output.validate(i);
    }
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// Nothing but the blanks JSON allows between tokens.
bool blank(std::string_view bytes) { return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The parser's words ("[json.exception.parse_error.101] parse error at line 1, column 2: …") from
// "parse error" on: for the log, never for the user.
std::string parserDetail(const Json::exception& error) {
    std::string detail = error.what();
    if (auto at = detail.find("] "); at != std::string::npos) detail.erase(0, at + 2);
    return detail;
}

// Every parser failure leaves as a DecodingError, with a plain sentence for the user and the
// parser's words kept apart as detail. The two specific handlers must come before the general one,
// which is their base class and would catch everything.
Json parse(std::string_view bytes) {
    try {
        return Json::parse(bytes.begin(), bytes.end());
    } catch (const Json::parse_error& error) {
        throw DecodingError(DecodingError::Case::syntax, "", std::string(blank(bytes) ? emptyFileText : notARecipeText),
                            parserDetail(error));
    } catch (const Json::out_of_range& error) {
        // A number too large for any number type (1e400): the file is whole, the number is the fault.
        throw DecodingError(DecodingError::Case::syntax, "",
                            "The recipe couldn’t be read because it holds a number too large to read.",
                            parserDetail(error));
    } catch (const Json::exception& error) {
        throw DecodingError(DecodingError::Case::syntax, "", std::string(notARecipeText), parserDetail(error));
    }
}

// Checks names, not types: a root, output list or output of the wrong kind is passed over here.
void assertNoUnknownFields(const Json& root) {
    if (!root.is_object()) return;
    check(root, Vocabulary::document(), "");
    auto outputs = root.find("outputs");
    if (outputs == root.end() || !outputs->is_array()) return;
    for (std::size_t i = 0; i < outputs->size(); ++i) {
        const Json& output = (*outputs)[i];
        if (!output.is_object()) continue;
        const std::string path = "outputs[" + std::to_string(i) + "]";
        check(output, Vocabulary::output(), path);
        checkNested(output, "model", Vocabulary::model(), path);
        checkNested(output, "dimensions", Vocabulary::dimensions(), path);
        checkNested(output, "quality", Vocabulary::quality(), path);
        checkNested(output, "colour", Vocabulary::colour(), path);
        checkNested(output, "metadata", Vocabulary::metadata(), path);
        checkNested(output, "naming", Vocabulary::naming(), path);
        auto canvas = output.find("canvas");
        // The canvas is walked by hand because its fill and crop rectangle lie one level deeper
        // than checkNested reaches.
        if (canvas != output.end() && canvas->is_object()) {
            check(*canvas, Vocabulary::canvas(), path + ".canvas");
            checkNested(*canvas, "fill", Vocabulary::fill(), path + ".canvas");
            checkNested(*canvas, "crop_rect", Vocabulary::cropRect(), path + ".canvas");
        }
    }
}

} // namespace

void assertNoUnknownFields(std::string_view bytes) { assertNoUnknownFields(parse(bytes)); }

// Unknown keys are looked for before the values are decoded, so a misspelt key is reported by name
// and not as a missing field. Any step may throw, so a caller gets a fully validated document or
// none.
Document decode(std::string_view bytes, const std::set<std::string>& availableMethods) {
    const Json root = parse(bytes);
    assertNoUnknownFields(root);
    Document document = decodeDocument(root);
    document.validate(availableMethods);
    return document;
}

// Takes ownership of the descriptor and closes it on every way out. A failed open may be passed
// straight in as a negative value; its errno is then turned into the reason.
std::string readOpened(int fd, const std::filesystem::path& path) {
    // Must stay the first statement, since later calls could overwrite the errno left by the
    // caller's open.
    const int openError = fd < 0 ? errno : 0;
    struct Closer {
        int fd;
        ~Closer() {
            if (fd >= 0) ::close(fd);
        }
    } closer{fd};
    auto unreadable = [&](int err) {
        return UnreadableFile(std::string("This recipe file could not be read (") + std::strerror(err) + ").", path,
                              err);
    };
    if (fd < 0) {
        // openat2 reports EXDEV when a path would leave the folder it is confined to, and an open
        // that follows no links reports ELOOP on meeting one.
        if (openError == EXDEV || openError == ELOOP)
            throw UnreadableFile("This recipe file is a link that leads out of the recipe folder, so it is not read.",
                                 path, openError);
        throw unreadable(openError);
    }
    struct stat st {};
    // The open descriptor is examined, not the path, so the file checked is the file read even if
    // the name is replaced meanwhile. Opening without blocking lets a named pipe get as far as
    // this refusal instead of hanging.
    if (::fstat(fd, &st) != 0) throw unreadable(errno);
    if (!S_ISREG(st.st_mode))
        throw UnreadableFile("This recipe file is not a regular file, so it is not read.", path, EINVAL);
    const UnreadableFile tooLarge("This recipe file is larger than 1 MB, so it is not read.", path, EFBIG);
    // Refuses a large file before reading any of it; a file of exactly the limit is still read.
    if (st.st_size > static_cast<off_t>(maxFileBytes)) throw tooLarge;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::string bytes;
    char buffer[65536];
    // A read may return less than asked for, so only 0 means the end; one interrupted by a signal
    // is tried again. The text can pass the limit by at most one buffer before the loop gives up.
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw unreadable(errno);
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > maxFileBytes) throw tooLarge; // it grew after fstat
    }
    return bytes;
}

Document load(const std::filesystem::path& file, const std::set<std::string>& availableMethods) {
    // Kept outside the try block: a file that can't be read is reported to the caller without
    // going through logRefusal.
    const std::string bytes = readOpened(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY), file);
    try {
        return decode(bytes, availableMethods);
    } catch (const std::exception& error) {
        logRefusal(file, error);
        throw;
    }
}

// Accepts any exception, so callers needn't sort them, but writes a line only for a decoding error
// that carries parser detail.
void logRefusal(const std::filesystem::path& file, const std::exception& error) {
    const auto* decoding = dynamic_cast<const DecodingError*>(&error);
    if (!decoding || decoding->detail().empty()) return;
    platform::log::write("recipes", platform::log::Level::debug,
                         "recipe " + file.string() + " not read: " + decoding->detail());
}

// Validation and serialising come before the write, so a refused document leaves an existing file
// as it was. RecipeStore::exportFile relies on this check, having made none itself.
void save(const Document& document, const std::filesystem::path& file) {
    document.validate(allMethods());
    platform::files::writeAtomic(file, serialise(document));
}

} // namespace pelorin::recipes::Recipe
