/*
 * Turns a template and the values of one output into a file name, and searches for a path that is
 * not taken. A template is checked, rendered, given its collision number and extension, and
 * measured against the name limit; candidatePath is where these steps meet, and firstFreePath and
 * isCandidate repeat it with rising numbers. Refusals leave as NamingError, which pairs a case for
 * code with a sentence for the user. No state is kept between calls, so a result depends on the
 * inputs, the caller's test and, where no date is given, the clock.
 */
#include "export/NamingEngine.h"

#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"
#include "platform/Files.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace pelorin::exporting {

NamingError::NamingError(Case c, std::string detail, const std::string& message)
    : std::runtime_error(message), case_(c), detail_(std::move(detail)) {}

NamingError NamingError::unknownToken(const std::string& name) {
    return NamingError(Case::unknownToken, name, "Unknown template token: {" + name + "}");
}

NamingError NamingError::unsupportedFormat(const std::string& token) {
    return NamingError(Case::unsupportedFormat, token, "Unsupported output format: " + token);
}

NamingError NamingError::malformedTemplate() {
    return NamingError(Case::malformedTemplate, {}, "Malformed naming template.");
}

// The detail keeps the whole path for the caller, while the sentence shows the file name alone.
NamingError NamingError::noFreeName(const std::string& firstCandidate) {
    return NamingError(Case::noFreeName, firstCandidate,
                       "No free file name was found for “" + std::filesystem::path(firstCandidate).filename().string() +
                           "” after " + std::to_string(NamingEngine::maximumCollisionNumber) + " tries.");
}

namespace {

// How a sentence names a character: itself when it can be seen, else its name or code point.
std::string shown(char character) {
    // As a signed char, a byte of a non-ASCII letter would be negative and pass for a control
    // character in the test below.
    const auto c = static_cast<unsigned char>(character);
    switch (c) {
    case 0: return "NUL";
    case '\t': return "tab";
    case '\n': return "line feed";
    case '\r': return "carriage return";
    default: break;
    }
    if (c < 0x20 || c == 0x7f) {
        // "U+" and four hex digits take six characters, and the terminator a seventh: 0x1B gives
        // "U+001B".
        char code[8];
        std::snprintf(code, sizeof code, "U+%04X", c);
        return code;
    }
    return std::string(1, character);
}

} // namespace

NamingError NamingError::unusableCharacter(char character) {
    const std::string name = shown(character);
    if (character == '/')
        return NamingError(Case::unusableCharacter, name,
                           "A naming template can’t contain “/”: it separates folders, so no file name can hold it.");
    if (character == '\0')
        return NamingError(Case::unusableCharacter, name,
                           "A naming template can’t contain a NUL character: no file name can hold it.");
    return NamingError(Case::unusableCharacter, name,
                       "A naming template can’t contain the control character " + name +
                           ": it would make file names nobody can see or type.");
}

NamingError NamingError::hiddenName() {
    return NamingError(Case::hiddenName, {},
                       "A naming template can’t start with “.”: the files it names would be hidden.");
}

NamingError NamingError::nameTooLong(const std::string& fileName) {
    return NamingError(Case::nameTooLong, fileName, engine::nameTooLongSentence(fileName));
}

namespace NamingEngine {
namespace {

// The name is a view into the template's text, so a Placeholder must not outlive the template.
struct Placeholder {
    size_t begin; // index of "{"
    size_t end;   // one past "}"
    std::string_view name;
};

// At each "{", the first "}" after it closes a placeholder (the name may be empty or hold another "{");
// a "{" with no "}" after it is literal.
std::vector<Placeholder> placeholders(std::string_view t) {
    std::vector<Placeholder> found;
    size_t i = 0;
    while (i < t.size()) {
        if (t[i] == '{') {
            size_t close = t.find('}', i + 1);
            if (close != std::string_view::npos) {
                // "{source}_{w}" gives {0, 8, "source"}, then the scan resumes at 8 and finds {9,
                // 12, "w"}.
                found.push_back({i, close + 1, t.substr(i + 1, close - i - 1)});
                i = close + 1;
                continue;
            }
        }
        ++i;
    }
    return found;
}

std::string lower(std::string_view s) {
    std::string out(s);
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// A format's raw value or its extension, in any case.
std::optional<std::string> extensionFor(std::string_view formatToken) {
    const std::string key = lower(formatToken);
    for (auto format : engine::ExportFormat::allCases())
        if (key == format.rawValue() || key == format.fileExtension()) return std::string(format.fileExtension());
    return std::nullopt;
}

std::string today() {
    std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // localtime_r fills this local struct, where localtime would share one static buffer between
    // threads.
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// Expects a name that validateTemplate has accepted. A name not matched here is taken for "n", so
// a token added to the tokens array also needs its own line in this chain, or it would render as
// the collision number.
std::string tokenValue(std::string_view name, const Inputs& in, std::string_view n) {
    // Only the last extension goes: "/a/b.c.jpg" gives "b.c".
    if (name == "source") return std::filesystem::path(in.sourcePath).stem().string();
    if (name == "sku") return in.sku.value_or("");
    if (name == "w") return std::to_string(in.outputW);
    if (name == "h") return std::to_string(in.outputH);
    if (name == "method") return in.method;
    if (name == "format") return extensionFor(in.formatToken).value_or(lower(in.formatToken));
    // A given label wins over the factor; with neither, the token renders as nothing.
    if (name == "scale") return in.scaleLabel ? *in.scaleLabel : in.scaleFactor ? scaleLabel(*in.scaleFactor) : "";
    if (name == "date") return in.exportDate ? *in.exportDate : today();
    if (name == "index") return std::to_string(in.index);
    return std::string(n); // "n"
}

// A name is joined to the output folder; it must stay a single component inside it.
void checkName(const std::string& name) {
    // Template text was checked before rendering, but token values were not: an SKU of "A/B" is
    // caught here. An empty name passes, and visibleName refuses it when a path is built.
    if (!name.empty() && !platform::files::isFileName(name)) throw NamingError::malformedTemplate();
}

// A file name of its own: an empty name leaves only ".<extension>", and a leading "." hides the
// output from the user, unless it is the hidden source's own name the template starts with.
std::string visibleName(std::string name, const Inputs& inputs) {
    if (name.empty()) throw NamingError::malformedTemplate();
    const std::string source = tokenValue("source", inputs, {});
    // With the source ".b.jpg", "{source}_{w}" may give ".b_1200", but a dot brought in by another
    // leading token, such as an SKU of ".x", is refused.
    const bool sourcesOwnDot = source.starts_with('.') && name.starts_with(source);
    if (name.front() == '.' && !sourcesOwnDot) throw NamingError::malformedTemplate();
    return name;
}

std::string extensionOrThrow(std::string_view formatToken) {
    auto extension = extensionFor(formatToken);
    if (!extension) throw NamingError::unsupportedFormat(std::string(formatToken));
    return *extension;
}

} // namespace

std::string defaultTemplate(bool legacyScale) { return legacyScale ? "{source}_{scale}" : "{source}_{w}x{h}"; }

std::string scaleLabel(double factor) {
    char buffer[64];
    // std::to_chars ignores the locale, so the decimal mark is a point wherever this runs. A
    // number too long for the buffer falls back to "0".
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, factor, std::chars_format::fixed, 2);
    std::string text = ec == std::errc() ? std::string(buffer, end) : "0";
    // 2.50 loses one zero and becomes "2.5"; 4.00 loses both and then the point. Without the test
    // for a point, the fallback "0" would be stripped to nothing.
    if (text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    return text + "x";
}

void validateTemplate(std::string_view templ) {
    // What a file name cannot or should not hold is refused here, where the template is set, and
    // named; everything else (a backslash, quotes, spaces) is used as it is.
    for (char c : templ) {
        // Unsigned, so that the bytes of non-ASCII letters count as 0x80 and above and are let
        // through.
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f) throw NamingError::unusableCharacter(c);
    }
    if (!templ.empty() && templ.front() == '.') throw NamingError::hiddenName();
    auto found = placeholders(templ);
    // Each placeholder's text is cut from a copy, and a brace that remains is a stray one: "a}{w}"
    // leaves "a}". The search resumes at the cut, where the following text has moved up.
    std::string rest(templ);
    for (const auto& p : found) {
        std::string whole = "{" + std::string(p.name) + "}";
        for (size_t at = rest.find(whole); at != std::string::npos; at = rest.find(whole, at))
            rest.erase(at, whole.size());
    }
    if (rest.find_first_of("{}") != std::string::npos) throw NamingError::malformedTemplate();
    // A name that could not be a token at all ("{source, source}") is a malformed template; a
    // token-like name that is not one of ours is an unknown token.
    auto tokenLike = [](std::string_view name) {
        return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
    };
    // The shape of every name is checked before any name is looked up, so "{foo} {a b}" is
    // reported as malformed and not as an unknown "foo". An empty name passes this test and ends
    // as an unknown token.
    for (const auto& p : found)
        if (!tokenLike(p.name)) throw NamingError::malformedTemplate();
    for (const auto& p : found)
        if (std::find(tokens.begin(), tokens.end(), p.name) == tokens.end())
            throw NamingError::unknownToken(std::string(p.name));
}

std::string renderTemplate(std::string_view templ, const Inputs& inputs, std::string_view n) {
    // Also what tokenValue relies on: after this, each placeholder name is a known token.
    validateTemplate(templ);
    std::string name;
    size_t at = 0;
    for (const auto& p : placeholders(templ)) {
        // Copies the literal text between the previous placeholder and this one; what follows the
        // last placeholder is added after the loop.
        name.append(templ.substr(at, p.begin - at));
        name += tokenValue(p.name, inputs, n);
        at = p.end;
    }
    name.append(templ.substr(at));
    checkName(name);
    return name;
}

std::filesystem::path candidatePath(const std::filesystem::path& outputFolder, std::string_view templ,
                                    const Inputs& inputs, int collisionNumber) {
    std::string extension = extensionOrThrow(inputs.formatToken);
    const std::string number = collisionNumber >= 2 ? std::to_string(collisionNumber) : "";
    std::string name = visibleName(renderTemplate(templ, inputs, number), inputs);
    // For number 2, "{source}" gives "b 2" while "{source}-{n}" gives "b-2", already numbered by
    // the rendering. Appending comes after visibleName, so a bare number cannot rescue an empty
    // name.
    if (!number.empty() && templ.find("{n}") == std::string_view::npos) name += " " + number;
    std::string fileName = name + "." + extension;
    // The limit counts bytes, not letters, and covers the number and the extension, so a name that
    // fits at number 1 can be too long at number 10.
    if (fileName.size() > platform::files::maximumNameBytes) throw NamingError::nameTooLong(fileName);
    return outputFolder / fileName;
}

std::filesystem::path firstCandidatePath(const std::filesystem::path& outputFolder, std::string_view templ,
                                         const Inputs& inputs) {
    return candidatePath(outputFolder, templ, inputs, 1);
}

std::filesystem::path firstFreePath(const std::filesystem::path& outputFolder, std::string_view templ,
                                    const Inputs& inputs,
                                    const std::function<bool(const std::filesystem::path&)>& taken) {
    // Built before the loop because the final error names it too. A candidate that throws ends the
    // search at once: a name outgrowing the limit is reported as too long, not as having no free
    // name.
    const std::filesystem::path first = candidatePath(outputFolder, templ, inputs, 1);
    for (int n = 1; n <= maximumCollisionNumber; ++n) {
        std::filesystem::path candidate = n == 1 ? first : candidatePath(outputFolder, templ, inputs, n);
        if (!taken(candidate)) return candidate;
    }
    throw NamingError::noFreeName(first.string());
}

bool isCandidate(const std::filesystem::path& path, const std::filesystem::path& outputFolder, std::string_view templ,
                 const Inputs& inputs) {
    // Spares up to maximumCollisionNumber renderings for a path in another folder. Folders are
    // compared as written, so another spelling of the same folder answers false. A {date} without
    // a given exportDate means today, so a path named on an earlier day does not match.
    if (path.parent_path() != outputFolder) return false;
    try {
        for (int n = 1; n <= maximumCollisionNumber; ++n)
            if (candidatePath(outputFolder, templ, inputs, n) == path) return true;
    } catch (const NamingError&) {
        // A refused template or a name grown too long names nothing further.
    }
    return false;
}

std::filesystem::path numberedPath(const std::filesystem::path& taken,
                                   const std::function<bool(const std::filesystem::path&)>& isTaken) {
    // The extension keeps its point, so none is added below: "b.tar.gz" is followed by "b.tar
    // 2.gz". Numbers already in the name are not read, and "b 2.png" is followed by "b 2 2.png".
    const std::string stem = taken.stem().string(), extension = taken.extension().string();
    // Starts at 2, as the taken path itself stands for number 1.
    for (int n = 2; n <= maximumCollisionNumber; ++n) {
        std::string fileName = stem + " " + std::to_string(n) + extension;
        if (fileName.size() > platform::files::maximumNameBytes) throw NamingError::nameTooLong(fileName);
        std::filesystem::path candidate = taken.parent_path() / fileName;
        if (!isTaken(candidate)) return candidate;
    }
    throw NamingError::noFreeName(taken.string());
}

std::filesystem::path resolveOutputPath(const std::filesystem::path& outputFolder, std::string_view templ,
                                        const Inputs& inputs, bool createFolder,
                                        const std::function<bool(const std::filesystem::path&)>& exists) {
    // Called for its exceptions alone. A name that grows too long only at a higher number is
    // refused later, when the folder has been made.
    candidatePath(outputFolder, templ, inputs, 1);                       // a refused name makes no folder
    if (createFolder) platform::files::createOutputFolder(outputFolder); // the probing below decides
    return firstFreePath(outputFolder, templ, inputs, exists);
}

std::filesystem::path defaultOutputPath(const std::filesystem::path& source, long long width, long long height,
                                        engine::ExportFormat format,
                                        const std::function<bool(const std::filesystem::path&)>& exists) {
    Inputs inputs;
    inputs.sourcePath = source.string();
    inputs.outputW = width;
    inputs.outputH = height;
    // An extension is accepted as a format token, and the default template uses no token beyond
    // the values set here: "/p/b.jpg" at 1200 by 800 starts from "/p/b_1200x800".
    inputs.formatToken = std::string(format.fileExtension());
    return firstFreePath(source.parent_path(), defaultTemplate(false), inputs, exists);
}

} // namespace NamingEngine
} // namespace pelorin::exporting
