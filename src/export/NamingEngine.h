// Output naming templates: "{source}_{w}x{h}" → a file name, and a path that does not collide. The
// one search for a free name (numbered candidates, one limit) used by every export path: queued
// jobs, folder batches, recipe plans, agent plans and the default name beside the source.
// Pure and re-entrant; touches the disk only through the caller's existence test (and, on request,
// to create the output folder).
#pragma once
#include "engine/ExportFormat.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pelorin::exporting {

class NamingError : public std::runtime_error {
public:
    enum class Case {
        unknownToken,
        unsupportedFormat,
        malformedTemplate,
        noFreeName,
        unusableCharacter,
        hiddenName,
        nameTooLong
    };

    static NamingError unknownToken(const std::string& name);
    static NamingError unsupportedFormat(const std::string& token);
    static NamingError malformedTemplate();
    // The collision search gave up after NamingEngine::maximumCollisionNumber candidates.
    static NamingError noFreeName(const std::string& firstCandidate);
    // A template holding a character no file name should: "/", NUL or a control character.
    static NamingError unusableCharacter(char character);
    // A template that starts with ".": every file it names would be hidden.
    static NamingError hiddenName();
    // A rendered file name (with its extension) longer than a file name can be.
    static NamingError nameTooLong(const std::string& fileName);

    Case kind() const { return case_; }
    // The token name, the format token, the first candidate path, the character or the file name;
    // empty for malformedTemplate and hiddenName.
    const std::string& detail() const { return detail_; }

private:
    NamingError(Case c, std::string detail, const std::string& message);
    Case case_;
    std::string detail_;
};

namespace NamingEngine {

inline constexpr std::array<std::string_view, 10> tokens = {"source", "sku",   "w",    "h",     "method",
                                                            "format", "scale", "date", "index", "n"};

// The collision search stops here and reports NamingError::noFreeName instead of probing forever.
inline constexpr int maximumCollisionNumber = 10000;

// The values the tokens take for one output.
struct Inputs {
    std::string sourcePath;
    long long outputW = 0;
    long long outputH = 0;
    std::string method;      // {method}, as given ("exact", "clarity", "estimate")
    std::string formatToken; // "png", "jpeg", "jpg", "tiff", "tif", "webp", "avif", "heic"
    std::optional<std::string> sku;
    std::optional<std::string> scaleLabel; // {scale} when given
    std::optional<std::string> exportDate; // {date} when given; else today as yyyyMMdd, local time
    long long index = 0;
    std::optional<double> scaleFactor; // {scale} from scaleLabel(factor:) when no label is given
};

// "{source}_{scale}" for the legacy scale naming, else "{source}_{w}x{h}".
std::string defaultTemplate(bool legacyScale);

// Two decimals, trailing zeros and point removed, then "x": 4 → "4x", 2.5 → "2.5x", 4/3 → "1.33x".
std::string scaleLabel(double factor);

// Throws unusableCharacter (a "/", NUL or control character in the template, which no file name
// should hold; a backslash, like any other character, is used as it is), hiddenName (a template
// that starts with "."), malformedTemplate (braces left over, or a placeholder name that could not
// be a token, such as "{source, source}") or unknownToken (the first unknown name in template order).
void validateTemplate(std::string_view templ);

// The rendered name (no folder, no extension). Throws the validation errors, and malformedTemplate for
// a name that could leave the output folder ("/", NUL, "." or ".."). Never fails on the format token.
std::string renderTemplate(std::string_view templ, const Inputs& inputs, std::string_view n);

// <folder>/<name>.<extension> with the collision number empty, without looking at the disk.
// Checks the format first (unsupportedFormat), then the template; a name that renders empty or
// starts with "." (a hidden file) is a malformedTemplate, unless it starts with the name of a
// source that is hidden itself (".b.jpg" gives ".b_1200x800.jpg"); a file name longer than
// platform::files::maximumNameBytes is nameTooLong.
std::filesystem::path firstCandidatePath(const std::filesystem::path& outputFolder, std::string_view templ,
                                         const Inputs& inputs);

// The candidate of one collision number, without looking at the disk: number 1 is the first
// candidate ("{n}" empty); from 2 on, "{n}" is the number, or a template without "{n}" gets " 2",
// " 3", … appended to the name. Checks the format first (unsupportedFormat), then the template.
std::filesystem::path candidatePath(const std::filesystem::path& outputFolder, std::string_view templ,
                                    const Inputs& inputs, int collisionNumber);

// The first candidate, by collision number from 1 to maximumCollisionNumber, that `taken` does not
// claim. Throws noFreeName (naming the first candidate) when every one is taken, and the errors of
// candidatePath.
std::filesystem::path firstFreePath(const std::filesystem::path& outputFolder, std::string_view templ,
                                    const Inputs& inputs,
                                    const std::function<bool(const std::filesystem::path&)>& taken);

// Whether `path` is one of the candidates (collision numbers 1 to maximumCollisionNumber) of a
// template for one output. False for a template or format candidatePath refuses.
bool isCandidate(const std::filesystem::path& path, const std::filesystem::path& outputFolder, std::string_view templ,
                 const Inputs& inputs);

// A name for an output after `taken` when the template it came from is not at hand: the same
// name with " 2", " 3", … appended (before the extension) up to maximumCollisionNumber, the first
// that `taken` does not claim. Throws noFreeName, or nameTooLong for a name that grew too long.
std::filesystem::path numberedPath(const std::filesystem::path& taken,
                                   const std::function<bool(const std::filesystem::path&)>& isTaken);

// firstFreePath with `exists` as the test, after creating the output folder when asked (not for a
// template candidatePath refuses).
std::filesystem::path resolveOutputPath(const std::filesystem::path& outputFolder, std::string_view templ,
                                        const Inputs& inputs, bool createFolder,
                                        const std::function<bool(const std::filesystem::path&)>& exists);

// A free name beside the source for an output of that size and format: the default template
// ("<source name>_<w>x<h>.<extension>", then "… 2", "… 3", …).
std::filesystem::path defaultOutputPath(const std::filesystem::path& source, long long width, long long height,
                                        engine::ExportFormat format,
                                        const std::function<bool(const std::filesystem::path&)>& exists);

} // namespace NamingEngine
} // namespace pelorin::exporting
