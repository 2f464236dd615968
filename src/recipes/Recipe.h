// Recipes: saved, shareable export settings, one strictly read JSON document per recipe.
//
// This subsystem owns the recipe document (records, JSON form, strict validation), the editing
// model (RecipeDraft), the library folder (RecipeStore) and the batch planner with its report.
// Everything is synchronous on the caller's thread; nothing here keeps a lock or a cache.
// Errors: RecipeError for the recipe rules; Recipe::DecodingError for JSON that is not a recipe
// document; platform::files::FileError for reading and writing.
#pragma once
#include "export/ExportOptions.h"
#include "platform/Files.h"
#include "subject/CanvasRecords.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::recipes {

// A refusal under the recipe rules; what() is the user-facing description.
class RecipeError : public std::exception {
public:
    enum class Case { invalid, unavailableMethod, unknownField };

    static RecipeError invalid(std::string reason) { return RecipeError(Case::invalid, std::move(reason)); }
    static RecipeError unavailableMethod(std::string method) {
        return RecipeError(Case::unavailableMethod, std::move(method));
    }
    static RecipeError unknownField(std::string path) { return RecipeError(Case::unknownField, std::move(path)); }

    Case kind() const { return case_; }
    // The reason, the method word or the key's path.
    const std::string& text() const { return text_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }
    bool operator==(const RecipeError& other) const { return case_ == other.case_ && text_ == other.text_; }

private:
    RecipeError(Case c, std::string text);
    Case case_;
    std::string text_;
    std::string description_;
};

namespace Recipe {

inline constexpr std::string_view schema = "com.pelorin.recipe";
inline constexpr std::int64_t version = 1;
inline constexpr std::string_view uti = "com.pelorin.recipe";
inline constexpr std::string_view fileExtension = "pelorinrecipe";

// JSON that is not a recipe document: bad syntax, a missing key, a null or a value of the wrong
// type. `path` names the key ("outputs[0].dimensions.mode"); empty for the whole document. what()
// is the sentence a user reads; `detail` the parser's own words, for the log (empty when none).
class DecodingError : public std::runtime_error {
public:
    enum class Case { syntax, keyNotFound, valueNotFound, typeMismatch };
    DecodingError(Case c, std::string path, const std::string& message, std::string detail = {});
    Case kind() const { return case_; }
    const std::string& path() const { return path_; }
    const std::string& detail() const { return detail_; }

private:
    Case case_;
    std::string path_;
    std::string detail_;
};

using Canvas = subject::Canvas;
using Fill = subject::Fill;
using CropRect = subject::CropRect;

struct Model {
    std::string name;
    std::string version;
    bool operator==(const Model&) const = default;
};

struct Dimensions {
    std::string mode; // "long_edge", "width", "height", "percent", "scale_factor", "bounding_box"
    std::optional<double> value;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    bool operator==(const Dimensions&) const = default;

    void validate() const;
};

struct Quality {
    std::optional<std::int64_t> value;
    std::optional<std::string> subsampling;
    std::optional<std::int64_t> maxBytes;
    std::optional<std::int64_t> floor;
    std::optional<std::string> mode; // WebP: "lossy" or "lossless"
    std::optional<std::int64_t> effort;
    bool operator==(const Quality&) const = default;

    void validate(std::string_view format) const;
};

struct Colour {
    std::string profilePolicy;
    std::string flattenColour;
    bool operator==(const Colour&) const = default;
};

struct Metadata {
    std::string icc;
    std::string exif;
    std::string xmp;
    std::string gps;
    bool operator==(const Metadata&) const = default;
};

struct Naming {
    std::string templateText; // the JSON key "template"
    std::optional<std::string> destination;
    bool operator==(const Naming&) const = default;
};

struct Output {
    std::string method;
    std::optional<Model> model;
    std::optional<double> estimateStrength;
    Dimensions dimensions;
    std::optional<Canvas> canvas;
    std::string format;
    std::optional<Quality> quality;
    Colour colour;
    Metadata metadata;
    Naming naming;
    bool operator==(const Output&) const = default;

    // `index`: the output's place in its recipe, from 0, as a refusal names it.
    void validate(std::size_t index = 0) const;
};

// A flatten colour as a recipe keeps it: "white" or "#RRGGBB". Any other text the export settings
// take ("black", "F80", "#f80", " White ") becomes that form; text that is no colour stays as it
// is, for validation to refuse.
std::string storedFlattenColour(const std::string& text);

// The methods a recipe may name: "exact", "clarity", "estimate".
const std::set<std::string>& allMethods();

struct Document {
    std::string schema;
    std::int64_t version = 0;
    std::string id;
    std::string name;
    std::string created;
    std::vector<Output> outputs;
    bool operator==(const Document&) const = default;

    // Throws RecipeError; the first failing rule wins.
    void validate(const std::set<std::string>& availableMethods = allMethods()) const;
};

// The keys each object of a recipe file may hold.
namespace Vocabulary {
const std::set<std::string>& document();
const std::set<std::string>& output();
const std::set<std::string>& model();
const std::set<std::string>& dimensions();
const std::set<std::string>& canvas();
const std::set<std::string>& fill();
const std::set<std::string>& cropRect();
const std::set<std::string>& quality();
const std::set<std::string>& colour();
const std::set<std::string>& metadata();
const std::set<std::string>& naming();
} // namespace Vocabulary

// Not finite or beyond 2^53 in magnitude: nothing; else rounded, halves away from zero (the
// export settings' rule, which folder batches share).
using exporting::checkedInt;

// The JSON form, by the writing rules (shapes chosen by mode; absent optionals as null or left out).
nlohmann::json encode(const Document& document);
nlohmann::json encode(const Output& output);
nlohmann::json encode(const Canvas& canvas);
// The document from JSON by the reading rules; throws DecodingError.
Document decodeDocument(const nlohmann::json& json);
Output decodeOutput(const nlohmann::json& json, const std::string& path);
Canvas decodeCanvas(const nlohmann::json& json, const std::string& path);

// The file's text as the writer makes it: pretty-printed, keys sorted, slashes unescaped.
std::string serialise(const Document& document);

// The refusals of a file that holds no recipe document at all, in a user's words: nothing in it, or
// bytes that are not one (damaged, cut short, another kind of file or of JSON).
inline constexpr std::string_view emptyFileText = "The recipe couldn’t be read because its file is empty.";
inline constexpr std::string_view notARecipeText =
    "The recipe couldn’t be read because its file is damaged or is not a recipe.";
// Puts the parser's own words about a refused file in the log, where it has some.
void logRefusal(const std::filesystem::path& file, const std::exception& error);

// Throws DecodingError (syntax) or RecipeError::unknownField.
void assertNoUnknownFields(std::string_view bytes);
// Key check, decoding, validation; throws as the steps do.
Document decode(std::string_view bytes, const std::set<std::string>& availableMethods = allMethods());

// Recipe files are small; a larger one is refused unread.
inline constexpr std::size_t maxFileBytes = 1 << 20;
// A recipe file that is not read (not a regular file, too large, a link out of the library,
// unreadable): a file error whose what() is the sentence shown as its refusal.
class UnreadableFile : public platform::files::FileError {
public:
    UnreadableFile(std::string sentence, const std::filesystem::path& path, int err)
        : FileError("read", path, err), sentence_(std::move(sentence)) {}
    const char* what() const noexcept override { return sentence_.c_str(); }

private:
    std::string sentence_;
};
// The bytes of an open recipe file: a regular file of at most maxFileBytes, read from `fd` (which
// is closed). A descriptor of -1 stands for the failed open with errno set. Throws UnreadableFile.
std::string readOpened(int fd, const std::filesystem::path& path);
// Opens the file without blocking (a named pipe never stalls the reader), then as readOpened and
// decode.
Document load(const std::filesystem::path& file, const std::set<std::string>& availableMethods = allMethods());
// Validates against every method, then replaces the file atomically. Nothing is written on failure.
void save(const Document& document, const std::filesystem::path& file);

} // namespace Recipe

} // namespace pelorin::recipes
