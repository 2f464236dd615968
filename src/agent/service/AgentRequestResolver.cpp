/*
 * Turns an agent request into a plan of exports, or into a rejected result that carries one error
 * code and sentence. resolve() checks the header, then gathers the sources into one ordered,
 * duplicate-free list, plans a size and an output path for each photo, and last moves the items of
 * unwritable folders to the exclusions. Helpers throw to refuse the whole request, while trouble
 * with a single photo becomes an exclusion and its neighbours go on. Disk, settings, recipes and
 * other jobs' outputs are reached mostly through the Environment's functions. One probe cache
 * serves a whole resolution, and paths are compared in composed form with links followed, so one
 * file under two spellings counts once.
 */
#include "agent/service/AgentRequestResolver.h"

#include "agent/AgentPaths.h"

#include "engine/DimensionResolver.h"
#include "engine/ExportFormat.h"
#include "engine/ExportSettingsTable.h"
#include "engine/ResampleEngine.h"
#include "export/ExportJob.h"
#include "export/NamingEngine.h"
#include "menumodel/ComposedText.h"
#include "platform/Files.h"
#include "platform/Format.h"
#include "recipes/RecipeBatchPlanner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

namespace pelorin::agent::AgentRequestResolver {
namespace fs = std::filesystem;

namespace {

// Canonically equivalent spellings (a precomposed and a decomposed accent) compare equal: paths
// and recipe names are compared in composed form (NFC).
std::string composed(const std::string& text) { return filesmenu::composedForm(text); }

// The byte comparison comes first, so composing is paid for only when the two texts differ.
bool sameText(const std::string& a, const std::string& b) { return a == b || composed(a) == composed(b); }

// Carries a refusal up through the helpers as an exception. The catch clauses for it stand before
// those for std::exception, its base; in the other order its code would be lost and the client
// would read internalError. what() points into the object's own message, so the text lasts as long
// as the exception does.
struct Failure : std::exception {
    AgentResolveFailure value;
    explicit Failure(AgentErrorCode code, std::string message) : value{code, std::move(message)} {}
    const char* what() const noexcept override { return value.message.c_str(); }
};

// A probe at most once per file and resolution.
class ProbeCache {
public:
    // Keeps a reference to the environment, which must outlive the cache.
    explicit ProbeCache(const Environment& env) : env_(env) {}
    // The returned reference stays good while further files are looked up, because an
    // unordered_map keeps its elements in place when it grows. The key is the path's text as
    // given, so two spellings of one file are probed separately; collectSources drops such doubles
    // before planning.
    const engine::SourceProbe& lookup(const fs::path& path) {
        auto key = path.string();
        auto it = table_.find(key);
        if (it == table_.end()) it = table_.emplace(key, env_.probe(path)).first;
        return it->second;
    }

private:
    const Environment& env_;
    std::unordered_map<std::string, engine::SourceProbe> table_;
};

// What collectSources hands to planning: the photos to plan, the entries already judged, and the
// request order of both. A path that reached the same photo second is not in files.
struct Collected {
    std::vector<fs::path> files;
    std::optional<fs::path> outFolder;
    // Sources named as files that are no photo files (each fails alone, its neighbours go on),
    // and entries of folder sources named like photos that are none (skipped).
    std::vector<AgentResolvedPlan::Exclusion> refused;
    // The place of each source and left-out entry in the request, by path: a folder's entries
    // at the folder's place, in walk order.
    std::map<std::string, std::size_t> places;

    // A path without a recorded place sorts behind all recorded ones: with places 0, 1 and 2 taken
    // it gets 3.
    std::size_t placeOf(const fs::path& path) const {
        auto it = places.find(path.string());
        return it == places.end() ? places.size() : it->second;
    }
};

// The code an entry left out before planning carries: a source that is gone is missing, one with
// no image in it is not a supported format, anything else could not be read.
AgentErrorCode verdictCode(const batch::FolderBatchWalker::SourceVerdict& verdict) {
    using Cause = batch::FolderBatchWalker::SourceVerdict::Cause;
    switch (verdict.cause) {
    case Cause::gone: return AgentErrorCode::sourceMissing;
    case Cause::notAnImage: return AgentErrorCode::unsupportedFormat;
    default: return AgentErrorCode::unreadableSource;
    }
}

// "." and ".." and doubled separators removed, links left alone, no trailing separator.
fs::path standardised(const std::string& path) {
    // Works on the text alone and does not touch the disk: "/photos/./in//" becomes "/photos/in/"
    // and then "/photos/in". The size test below keeps the root "/" from being emptied.
    fs::path p = fs::path(path).lexically_normal();
    auto text = p.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return fs::path(text);
}

// Follows the links of the part of the path that exists and keeps the rest as text, so it also
// works for a file or folder that is not there yet. When the lookup fails, the textual form stands
// in, so callers get a usable path in either case.
fs::path resolved(const fs::path& path) {
    std::error_code ec;
    auto r = fs::weakly_canonical(path, ec);
    return ec ? standardised(path.string()) : standardised(r.string());
}

std::string_view kindWord(AgentSourceKind kind) { return kind == AgentSourceKind::file ? "file" : "folder"; }

// A text quoted in a sentence, each NUL shown as "␀" (a sentence is a C string to many readers).
std::string shownWithNUL(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\0' ? std::string("␀") : std::string(1, c);
    return out;
}

// The first control character of a UTF-8 text as "U+000A", or nothing: C0 controls, DEL and the
// C1 controls (U+0080 to U+009F, two bytes in UTF-8).
std::optional<std::string> controlCharacter(const std::string& text) {
    // Eight bytes hold "U+", four digits and the closing NUL; the values passed here end at 0x9f,
    // so the text is not cut.
    auto code = [](unsigned value) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "U+%04X", value);
        return std::string(buffer);
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return code(c);
        // After the lead byte C2 the second byte equals the code point: C2 85 is U+0085 and is
        // reported, C2 A0 is U+00A0, a no-break space, and passes. Without the look at the next
        // byte, ordinary Latin-1 signs that share this lead byte would be refused too.
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return code(next);
        }
    }
    return std::nullopt;
}

// The NUL test comes first because system calls read a path as a C string and would stop at the
// NUL, reaching another file than the one named. An empty path passes that test and is refused by
// the second one.
void requireAbsolute(const std::string& path, const std::string& what) {
    if (path.find('\0') != std::string::npos)
        throw Failure(AgentErrorCode::invalidArgument,
                      what + " contains a NUL character (shown as “␀”), which no path can hold: " + shownWithNUL(path));
    if (path.empty() || path.front() != '/')
        throw Failure(AgentErrorCode::notAbsolutePath, what + " must be an absolute path starting with “/”: " + path);
}

// Runs before anything else in a resolution, so a request of another protocol or an old one costs
// no disk access. Schema and version are judged first, since the other fields mean what we think
// only under our own protocol.
void validateHeader(const AgentRequest& request, const Environment& env) {
    if (request.schema != AgentProtocol::requestSchema || request.protocolVersion != AgentProtocol::version)
        throw Failure(AgentErrorCode::versionMismatch, "This app speaks agent protocol " +
                                                           std::to_string(AgentProtocol::version) +
                                                           "; the request does not.");
    if (!AgentPaths::isValidJobID(request.job))
        throw Failure(AgentErrorCode::invalidArgument, "The job id is not a UUID.");
    // Seconds from the request's creation to now, negative when it is dated ahead. An age exactly
    // at the lifetime still passes.
    const double age = std::chrono::duration<double>(env.now - request.createdAt).count();
    if (age > AgentProtocol::requestLifetime)
        throw Failure(AgentErrorCode::requestExpired,
                      "This request is more than 24 hours old and was ignored. Send it again.");
    // A request dated 30 seconds ahead has an age of -30, so 30 is compared with the allowed skew.
    // Small differences between clocks are let through.
    if (-age > maxClockSkew)
        throw Failure(AgentErrorCode::invalidArgument,
                      "This request is dated in the future; check the clock and send it again.");
}

// Holds each source in three forms: as written, with all links followed, and with only its
// folder's links followed. If /in/a.jpg is a link to /raw/b.jpg, both names are protected, so no
// output may take either. Entries are in composed form, which isProtected relies on.
std::set<std::string> protectedPaths(const std::vector<fs::path>& files) {
    std::set<std::string> out;
    for (const auto& f : files) {
        out.insert(composed(standardised(f.string()).string()));
        out.insert(composed(resolved(f).string()));
        out.insert(composed(canonicalPath(f.string())));
    }
    return out;
}

// Checks every path and the output folder before reading any folder, so a malformed request is
// refused without a walk. A throw here refuses the whole request; trouble with one photo goes to
// refused, or on to planning when its header cannot be read.
Collected collectSources(const AgentRequest& request, const Environment& env, ProbeCache& cache) {
    if (!request.sources || request.sources->empty())
        throw Failure(AgentErrorCode::invalidArgument, "At least one source is required.");
    const auto& sources = *request.sources;
    for (const auto& s : sources) requireAbsolute(s.path, "A source path");

    Collected c;
    if (request.out) {
        requireAbsolute(*request.out, "The output folder");
        fs::path folder = standardised(*request.out);
        // Only an existing file is refused. A folder that does not exist yet has no kind and
        // passes here.
        if (env.itemKind(folder.string()) == AgentSourceKind::file)
            throw Failure(AgentErrorCode::invalidArgument, "The output folder is a file: " + *request.out);
        c.outFolder = folder;
    }
    // This loop must stay ahead of the collecting loop, which dereferences the output folder for
    // each folder source without testing it again.
    for (const auto& s : sources)
        if (s.kind == AgentSourceKind::folder && !c.outFolder)
            throw Failure(AgentErrorCode::outRequiredForFolder,
                          "A folder source needs an output folder (out), so a re-run never reads its own output.");

    // A photo is collected once, however many names reach it; an entry left out is listed once
    // under its own name. The two never meet: a link left out does not stand for the photo it
    // points to, which is collected (or left out) for itself.
    std::set<std::string> seen, listed;
    // The map's size before insertion is the next free place: the first path gets 0, the second 1.
    // A path met again keeps the place it already has, because emplace does not replace an entry.
    auto place = [&](const fs::path& path) { return c.places.emplace(path.string(), c.places.size()).first->second; };
    // Two names of one photo, such as /in/a.jpg and a link /in/b.jpg to it, resolve to the same
    // path, and the second is dropped. The path is also marked as listed, so a later attempt to
    // leave out the same name adds no contradicting entry.
    auto add = [&](const fs::path& path) {
        if (!seen.insert(resolved(path).string()).second) return;
        listed.insert(path.string());
        place(path);
        c.files.push_back(path);
    };
    using Verdict = batch::FolderBatchWalker::SourceVerdict;
    // A skipped entry is reported without counting as a failure; one with skipped false fails as
    // an item of its own. The difference also decides at the end of collecting whether a request
    // with no photos is refused whole.
    auto leaveOut = [&](const fs::path& path, const std::string& why, bool skipped,
                        AgentErrorCode code = AgentErrorCode::unreadableSource) {
        if (!listed.insert(path.string()).second) return;
        c.refused.push_back(
            {.source = path, .code = code, .message = why, .skipped = skipped, .place = {0, place(path)}});
    };
    const auto probe = [&](const fs::path& p) { return cache.lookup(p); };
    // A source named as a file and an entry of a folder source are judged alike, with the same
    // sentence: in a folder, what is no photo at all is skipped; named, it fails, as a photo that
    // cannot be read or is gone does.
    auto take = [&](const fs::path& path, const Verdict& verdict) {
        switch (verdict.kind) {
        case Verdict::Kind::skip: leaveOut(path, verdict.reason, true, verdictCode(verdict)); break;
        case Verdict::Kind::fail:
            // A photo whose header cannot be read is failed by planning, with the same sentence
            // (and one row per recipe output); a photo that is gone fails here.
            if (verdict.cause == Verdict::Cause::unreadable) add(path);
            else leaveOut(path, verdict.reason, false, verdictCode(verdict));
            break;
        case Verdict::Kind::photo: add(path); break;
        case Verdict::Kind::passOver: break;
        }
    };
    auto kindDiffers = [](const AgentSource& s, AgentSourceKind kind) {
        return Failure(AgentErrorCode::invalidArgument, s.path + " is a " + std::string(kindWord(kind)) +
                                                            ", but the request says " + std::string(kindWord(s.kind)) +
                                                            ".");
    };
    for (const auto& s : sources) {
        fs::path path = standardised(s.path);
        const auto kind = env.itemKind(path.string());
        if (s.kind == AgentSourceKind::file) {
            // What is not there fails in its own item (gone), as a selection's file does, said as
            // what is so: a path in a request may never have named anything.
            if (kind == AgentSourceKind::folder) throw kindDiffers(s, *kind);
            auto verdict = env.classifySelected ? env.classifySelected(path, probe) : Verdict{};
            if (verdict.cause == Verdict::Cause::gone) verdict.reason = s.path + " does not exist.";
            take(path, verdict);
            continue;
        }
        // A missing folder refuses the whole request, unlike a missing file above, which fails
        // alone: there is no item that could stand for the contents of a folder that is not there.
        if (!kind) throw Failure(AgentErrorCode::sourceMissing, s.path + " does not exist.");
        if (*kind != s.kind) throw kindDiffers(s, *kind);
        if (auto refusal = batch::FolderBatchWalker::destinationRejection(path, *c.outFolder))
            throw Failure(AgentErrorCode::invalidArgument, *refusal);
        const bool recurse = request.recursive.value_or(false);
        auto walk = env.walk(path, recurse, {*c.outFolder});
        if (walk.failure) throw Failure(AgentErrorCode::unreadableSource, *walk.failure);
        // The walk's files and what a one-level walk passed over, in walk order: an entry named
        // like a photo that is none is reported, anything else (notes, sidecars) is left out
        // without a word.
        std::vector<std::pair<fs::path, const std::string*>> entries; // with the reason it was passed over
        // The pointer doubles as a mark: null means the file still has to be judged, otherwise it
        // points to the reason the walk gave. It points into walk.leftOut, so walk must stay alive
        // and unchanged until the loop below has ended.
        for (const auto& file : walk.files) entries.emplace_back(file, nullptr);
        for (const auto& passed : walk.leftOut) entries.emplace_back(passed.path, &passed.reason);
        // Plain byte order, so "/in/B.jpg" stands before "/in/a.jpg". Both lists have to be merged
        // before the loop, because places are handed out in the order entries are met.
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.first.native() < b.first.native(); });
        for (const auto& [file, passedOver] : entries) {
            if (passedOver) leaveOut(file, *passedOver, true);
            else take(file, batch::FolderBatchWalker::classifySource(file, probe, true));
        }
    }
    // Refuses the request only when nothing is left to report as a failure. A folder holding just
    // notes ends here, while a single named file that does not exist has a failed entry and goes
    // on to a plan with no units and one exclusion.
    if (c.files.empty() && std::none_of(c.refused.begin(), c.refused.end(), [](const auto& r) { return !r.skipped; }))
        throw Failure(AgentErrorCode::sourceMissing, "No images were found in the given sources.");
    return c;
}

// The engine's rule for typed sizes (ExportOptions.h).
constexpr long long maxPixels = engine::DimensionResolver::maximumSide;
// The text returned is the tail of a sentence, without subject or full stop; callers put the field
// and its value in front. Nothing means the value is accepted.
std::optional<std::string> pixelProblem(double value) { return exporting::pixelValueProblem(value); }
std::optional<std::string> percentProblem(double value) { return exporting::percentValueProblem(value); }

// Returns a value the engine's rule accepts, or throws. A missing value has its own sentence,
// because the rule for typed sizes needs a number to judge.
double pixelValue(const AgentSize& size) {
    if (!size.value)
        throw Failure(AgentErrorCode::invalidArgument,
                      "size " + std::string(wireValue(size.mode)) + " needs a pixel value of at least 1.");
    if (auto problem = pixelProblem(*size.value))
        throw Failure(AgentErrorCode::invalidArgument,
                      "size " + std::string(wireValue(size.mode)) + " " + *problem + ".");
    return *size.value;
}

// The size of a recipe output as the engine will take it, or a refusal that names the recipe,
// the output and the value, so the recipe is blamed and not each photo.
void checkRecipeSize(const recipes::RecipeDraft& draft, std::size_t index) {
    // The index counts from 0 and the sentence from 1, so index 0 is shown as "output 1".
    const auto& o = draft.outputs[index];
    const std::string which = "“" + draft.name + "” output " + std::to_string(index + 1);
    auto refuse = [&](const std::string& field, const std::string& problem) {
        throw Failure(AgentErrorCode::recipeInvalid, which + " (" + field + ") " + problem + ".");
    };
    using engine::SizeMode;
    // The mode as the recipe names it.
    const std::string mode(o.sizeMode.wireNames().document);
    switch (o.sizeMode) {
    // The fixed factors take no value, so whatever number the recipe stores beside them is not
    // judged.
    case SizeMode::x2:
    case SizeMode::x4:
    case SizeMode::x8: return;
    case SizeMode::percent:
        if (auto problem = percentProblem(o.sizeValue))
            refuse(mode + " " + platform::format::shortestDouble(o.sizeValue), *problem);
        return;
    case SizeMode::longEdge:
    case SizeMode::width:
    case SizeMode::height:
        if (auto problem = pixelProblem(o.sizeValue))
            refuse(mode + " " + platform::format::shortestDouble(o.sizeValue), *problem);
        return;
    case SizeMode::boundingBox:
        // One bad side is enough to refuse the output, and the sentence shows both sides, so the
        // reader can see which box of the recipe is meant.
        for (double side : {o.boxWidth, o.boxHeight})
            if (auto problem = pixelProblem(side))
                refuse(mode + " " + platform::format::shortestDouble(o.boxWidth) + " × " +
                           platform::format::shortestDouble(o.boxHeight),
                       *problem);
        return;
    }
}

// Starts from the saved settings when the request asks for them and they can be read, otherwise
// from the factory set, and then lays each field the request carries over that base. A field left
// out keeps the base value. The order of the blocks matters: strength is judged against the method
// already settled.
AgentExportOptions resolveOptions(const AgentRequest& request, const Environment& env) {
    AgentExportOptions o = request.useAppSettings.value_or(false) && env.savedOptions ? env.savedOptions()
                                                                                      : factoryOptions();
    if (request.size) {
        const auto& size = *request.size;
        switch (size.mode) {
        case AgentSizeMode::x2:
            o.sizeMode = engine::SizeMode::x2;
            // The value is cleared because the base may be a saved percentage or pixel size, which
            // means nothing beside a fixed factor.
            o.sizeValue = 0;
            break;
        case AgentSizeMode::x4:
            o.sizeMode = engine::SizeMode::x4;
            o.sizeValue = 0;
            break;
        case AgentSizeMode::x8:
            o.sizeMode = engine::SizeMode::x8;
            o.sizeValue = 0;
            break;
        case AgentSizeMode::percent: {
            // A missing percentage is judged as 0, so it is refused with the same kind of sentence
            // as a bad one. The dereference below depends on the rule refusing 0.
            auto problem = size.value ? percentProblem(*size.value) : percentProblem(0);
            if (problem) throw Failure(AgentErrorCode::invalidArgument, "size percent " + *problem + ".");
            o.sizeMode = engine::SizeMode::percent;
            o.sizeValue = *size.value;
            break;
        }
        case AgentSizeMode::longEdge:
            o.sizeMode = engine::SizeMode::longEdge;
            o.sizeValue = pixelValue(size);
            break;
        case AgentSizeMode::width:
            o.sizeMode = engine::SizeMode::width;
            o.sizeValue = pixelValue(size);
            break;
        case AgentSizeMode::height:
            o.sizeMode = engine::SizeMode::height;
            o.sizeValue = pixelValue(size);
            break;
        case AgentSizeMode::box:
            if (!size.width || !size.height || *size.width < 1 || *size.height < 1)
                throw Failure(AgentErrorCode::invalidArgument, "size box needs a width and a height of at least 1.");
            // The largest side is accepted itself; one pixel more is refused. Checking here blames
            // the request once instead of failing each photo in planning.
            if (*size.width > maxPixels || *size.height > maxPixels)
                throw Failure(AgentErrorCode::invalidArgument,
                              "size box needs a width and a height of at most " + std::to_string(maxPixels) + ".");
            o.sizeMode = engine::SizeMode::boundingBox;
            // A box is carried by its two sides alone, so a single value left from the saved
            // settings is cleared.
            o.sizeValue = 0;
            o.boxWidth = static_cast<double>(*size.width);
            o.boxHeight = static_cast<double>(*size.height);
            break;
        }
    }
    if (request.method) {
        switch (*request.method) {
        case AgentMethod::exact: o.method = engine::ResampleMethod::exact; break;
        case AgentMethod::clarity: o.method = engine::ResampleMethod::clarity; break;
        case AgentMethod::enhance: o.method = engine::ResampleMethod::estimate; break;
        }
    }
    using engine::ExportSetting;
    namespace table = engine::ExportSettingsTable;
    if (request.strength) {
        // A request may ask for any strength from 0; what runs is the table's range.
        double s = *request.strength;
        // The finite test is needed for NaN, which compares false with both bounds and would
        // otherwise pass.
        if (!std::isfinite(s) || s > table::row(ExportSetting::estimateStrength).maximum || s < 0.0)
            throw Failure(AgentErrorCode::invalidArgument, "strength must be between 0.0 and 1.0.");
        // Tests the method in force and not the one in the request, so strength without a method
        // is accepted when the base settings already use enhance.
        if (o.method != engine::ResampleMethod::estimate)
            throw Failure(AgentErrorCode::invalidArgument, "strength applies to the enhance method only.");
        o.estimateStrength = table::clamped(ExportSetting::estimateStrength, s);
    }
    if (request.format) {
        if (*request.format == AgentFormat::same) {
            // The base format stays in o.format but is not used while this flag is set:
            // resolveEnlarge then picks a format for each source.
            o.formatFollowsSource = true;
        } else {
            auto raw = wireValue(*request.format);
            auto format = engine::ExportFormat::fromRawValue(raw);
            // An unknown name and a known format that cannot be written here get the same refusal,
            // before any photo is read.
            if (!format || !env.canWriteFormat(*format))
                throw Failure(AgentErrorCode::unsupportedFormat,
                              "This computer cannot write " + std::string(raw) + " files.");
            o.format = *format;
            o.formatFollowsSource = false;
        }
    }
    if (request.quality) {
        auto q = *request.quality;
        if (!table::accepts(ExportSetting::jpegQuality, static_cast<double>(q)))
            throw Failure(AgentErrorCode::invalidArgument, "quality must be between 1 and 100.");
        // Only a format named in the request can contradict quality. With "same" or no format the
        // value is accepted, since the sources may turn out to be JPEG or WebP while others in the
        // same request are not.
        if (request.format && *request.format != AgentFormat::same && *request.format != AgentFormat::jpeg &&
            *request.format != AgentFormat::webp)
            throw Failure(AgentErrorCode::invalidArgument, "quality applies to jpeg and webp only.");
        // Quality goes to both encoders because one request can write both formats when the format
        // follows the source. Lossless WebP is switched off, as a saved lossless setting would
        // leave the quality asked for without its effect, and the JPEG floor is fitted again to
        // the new quality.
        o.jpeg.quality = static_cast<int>(q);
        o.jpeg.floor = table::clampedFloor(o.jpeg.floor, q);
        o.webp.lossless = false;
        o.webp.lossyQuality = static_cast<float>(q);
    }
    return o;
}

// Returns a template that the naming engine accepts, or throws. Without a name, files are called
// after the source and the output's width and height, so exports of one photo in two sizes do not
// meet.
std::string resolveTemplate(const AgentRequest& request) {
    if (!request.name) return "{source}_{w}x{h}";
    const auto& name = *request.name;
    if (name.empty()) throw Failure(AgentErrorCode::invalidArgument, "name must not be empty.");
    // Comes before the control character test, which would catch a NUL as well, as U+0000, but
    // with a vaguer sentence.
    if (name.find('\0') != std::string::npos)
        throw Failure(AgentErrorCode::invalidArgument,
                      "name contains a NUL character, which no file name can hold: " + shownWithNUL(name));
    if (auto control = controlCharacter(name))
        throw Failure(AgentErrorCode::invalidArgument, "name contains the control character " + *control +
                                                           ", which would make file names nobody can see or type.");
    if (name.find('/') != std::string::npos)
        throw Failure(AgentErrorCode::invalidArgument, "name is a file name template; it cannot contain “/”.");
    // The naming engine's own error is turned into invalidArgument here; left alone, it would
    // reach the client as an internal error.
    try {
        exporting::NamingEngine::validateTemplate(name);
    } catch (const exporting::NamingError& e) {
        throw Failure(AgentErrorCode::invalidArgument, e.what());
    }
    return name;
}

// The echo must stay writable whatever the stored settings hold: the writer refuses a size that
// is not finite or does not fit a signed 64-bit whole number, and then no result reaches the client.
double writableSize(double value) {
    // NaN and the infinities become 0, and other values are held within 9.0e18 either way, below
    // the signed 64-bit limit of about 9.22e18. That also keeps the cast of the box sides in
    // echoFor defined, since converting a larger double is not.
    if (!std::isfinite(value)) return 0;
    return std::clamp(value, -9.0e18, 9.0e18);
}

// Describes the settings that will run, with defaults and saved values filled in, whereas echoOf
// repeats just what the client sent. A request naming only its sources therefore still shows a
// size, method and format.
AgentResultRequest echoFor(const AgentExportOptions& o) {
    AgentResultRequest e;
    e.command = AgentCommand::enlarge;
    AgentSize size;
    switch (o.sizeMode) {
    case engine::SizeMode::x2: size.mode = AgentSizeMode::x2; break;
    case engine::SizeMode::x4: size.mode = AgentSizeMode::x4; break;
    case engine::SizeMode::x8: size.mode = AgentSizeMode::x8; break;
    case engine::SizeMode::longEdge:
        size.mode = AgentSizeMode::longEdge;
        size.value = writableSize(o.sizeValue);
        break;
    case engine::SizeMode::width:
        size.mode = AgentSizeMode::width;
        size.value = writableSize(o.sizeValue);
        break;
    case engine::SizeMode::height:
        size.mode = AgentSizeMode::height;
        size.value = writableSize(o.sizeValue);
        break;
    case engine::SizeMode::percent:
        size.mode = AgentSizeMode::percent;
        size.value = writableSize(o.sizeValue);
        break;
    case engine::SizeMode::boundingBox:
        size.mode = AgentSizeMode::box;
        size.width = static_cast<std::int64_t>(writableSize(o.boxWidth));
        size.height = static_cast<std::int64_t>(writableSize(o.boxHeight));
        break;
    }
    e.size = size;
    e.method = agentMethod(o.method);
    // Strength is echoed for enhance alone, as the other methods do not take it.
    if (o.method == engine::ResampleMethod::estimate) e.strength = o.estimateStrength;
    e.format = o.formatFollowsSource ? AgentFormat::same : agentFormat(o.format);
    return e;
}

// The items of a folder that cannot be written into fail before anything is rendered, with the
// sentence their export would fail with; a dry run promises the same.
void excludeUnwritableFolders(AgentResolvedPlan& plan, const Environment& env) {
    // Without this test function the plan is left as it is. Items must already have their places
    // when this runs, because the exclusions made here copy them.
    if (!env.folderWritable) return;
    std::vector<AgentResolvedPlan::Unit> kept;
    for (auto& unit : plan.units) {
        if (env.folderWritable(unit.outputFolder)) {
            kept.push_back(std::move(unit));
            continue;
        }
        std::vector<AgentResolvedPlan::Item> skipped;
        for (auto& item : unit.items) {
            // A skipped item writes nothing, so an unwritable folder does not make it fail. It
            // stays in the plan and is still reported as skipped.
            if (item.action == AgentPlanAction::skip) {
                skipped.push_back(std::move(item));
                continue;
            }
            plan.exclusions.push_back(
                {.source = item.source,
                 .code = AgentErrorCode::exportFailed,
                 .message = exporting::describe(std::make_exception_ptr(engine::EngineError::encode(item.output))),
                 .place = item.place});
        }
        // A unit is kept for its skipped items alone and dropped when none remain, so no unit
        // without items reaches the export.
        unit.items = std::move(skipped);
        if (!unit.items.empty()) kept.push_back(std::move(unit));
    }
    plan.units = std::move(kept);
}

// Settings and template are settled before the sources are read, so a wrong option is refused
// without probing a photo. Each photo then ends either as an item in the unit of its output folder
// or as an exclusion.
AgentResolvedPlan resolveEnlarge(const AgentRequest& request, const Environment& env) {
    const AgentExportOptions settings = resolveOptions(request, env);
    const std::string templ = resolveTemplate(request);
    const AgentIfExists policy = request.ifExists.value_or(AgentIfExists::number);

    ProbeCache cache(env);
    Collected collected = collectSources(request, env, cache);
    const auto protectedSet = protectedPaths(collected.files);

    // The keys remember the order in which output folders first appear; the maps alone would give
    // the units in path order. The reserved names are shared by all folders of the request.
    std::vector<std::string> keys;
    std::map<std::string, fs::path> folders;
    std::map<std::string, std::vector<AgentResolvedPlan::Item>> planned;
    std::set<std::string> reserved;
    std::vector<AgentResolvedPlan::Exclusion> exclusions = collected.refused;

    for (const auto& file : collected.files) {
        // With "same", the format is chosen for each file from what can be written here, so one
        // unit may hold items of several formats.
        engine::ExportFormat format = settings.formatFollowsSource
                                          ? engine::ExportFormat::matching(file, env.canWriteFormat)
                                          : settings.format;
        const auto& probe = cache.lookup(file);
        auto cls = batch::FolderBatchWalker::classifyDetailed(file, probe, settings.sizeMode, settings.sizeValue,
                                                              settings.boxWidth, settings.boxHeight,
                                                              std::string(format.rawValue()), false, settings.method);
        // A photo without a finding but also without a size cannot be planned either, and must be
        // caught here because the size is dereferenced below.
        if (cls.exception || !cls.size) {
            if (cls.exception) exclusions.push_back({file, exclusionCode(*cls.exception), cls.exception->message});
            else exclusions.push_back({file, AgentErrorCode::exportFailed, "This source cannot be planned."});
            continue;
        }
        // Without an output folder each result goes beside its source, so sources from three
        // folders give up to three units.
        fs::path folder = collected.outFolder ? *collected.outFolder : file.parent_path();
        std::string key = folder.string();
        if (!folders.count(key)) {
            keys.push_back(key);
            folders[key] = folder;
            planned[key];
        }
        // Counts from 1 inside each output folder and counts planned items alone: if the second of
        // three photos is excluded, the third gets index 2, leaving no gap in numbered names.
        int index = static_cast<int>(planned[key].size()) + 1;
        try {
            auto [path, action] = outputPath(policy, folder, templ, file, *cls.size, settings.method, format, index,
                                             reserved, protectedSet, env);
            planned[key].push_back({.source = file,
                                    .output = fs::path(path),
                                    .width = cls.size->width,
                                    .height = cls.size->height,
                                    .format = format,
                                    .method = settings.method,
                                    .aiDetail = settings.method == engine::ResampleMethod::estimate,
                                    .action = action});
        } catch (const AgentResolveFailure& f) {
            // outputPath throws this when another job holds the name asked for. Only this photo is
            // excluded, with that code; other errors of naming fall to the clause below as a
            // failed export.
            exclusions.push_back({file, f.code, f.message});
        } catch (const std::exception& e) {
            exclusions.push_back({file, AgentErrorCode::exportFailed, e.what()});
        }
    }

    AgentResolvedPlan plan;
    plan.command = AgentCommand::enlarge;
    plan.jobID = request.job;
    plan.dryRun = request.dryRun.value_or(false);
    plan.notify = request.notify.value_or(true);
    plan.ifExists = policy;
    for (const auto& key : keys) {
        // A folder enters the list before its first item has a path, so it can end up empty when
        // every photo in it was refused.
        if (planned[key].empty()) continue;
        plan.units.push_back({settings, folders[key], templ, std::move(planned[key])});
    }
    plan.exclusions = std::move(exclusions);
    // Items and exclusions get their places here in one pass, from the order of collecting, so a
    // result can list them as the request did. The first number is 0 because an enlarge request
    // has one output per source. This has to come before the folder test below, which copies the
    // places.
    for (auto& unit : plan.units)
        for (auto& item : unit.items) item.place = {0, collected.placeOf(item.source)};
    for (auto& ex : plan.exclusions) ex.place.source = collected.placeOf(ex.source);
    plan.echo = echoFor(settings);
    excludeUnwritableFolders(plan, env);
    return plan;
}

// A recipe decides size, method, format and naming: a request carries the recipe and its sources.
void requireRecipeRequest(const AgentRequest& request) {
    if (!request.recipe || request.recipe->empty())
        throw Failure(AgentErrorCode::invalidArgument, "recipe_run needs a recipe id or name.");
    // Such fields are refused and not ignored, so a client does not take the recipe's size or
    // format for its own. The output folder and the rule for existing files may still be given.
    if (request.size || request.method || request.strength || request.format || request.quality || request.name)
        throw Failure(
            AgentErrorCode::invalidArgument,
            "recipe_run takes a recipe and sources only; the recipe decides size, method, format and naming.");
}

// The one library entry the request names: by id or file name first, else by name.
const AgentRecipeEntry& findRecipe(const std::string& wanted, const std::vector<AgentRecipeEntry>& entries) {
    // The returned reference points into the entries passed in, so the caller must keep that list
    // alive while it uses the recipe.
    std::vector<const AgentRecipeEntry*> matches;
    for (const auto& e : entries)
        if (sameText(e.id(), wanted) || sameText(e.path.stem().string(), wanted)) matches.push_back(&e);
    // Names are tried only when no id or file name matched. A text that is the id of one recipe
    // and the name of another therefore picks the first without being ambiguous.
    if (matches.empty())
        for (const auto& e : entries)
            if (sameText(e.name, wanted)) matches.push_back(&e);
    if (matches.empty())
        throw Failure(AgentErrorCode::recipeNotFound, "No saved recipe has the id or name “" + wanted + "”.");
    if (matches.size() == 1) return *matches.front();
    // Looking at the first match is enough, because the matches come from one pass: either all by
    // id or file name, or all by name.
    const bool byName = !sameText(matches.front()->id(), wanted) &&
                        !sameText(matches.front()->path.stem().string(), wanted);
    if (byName)
        throw Failure(AgentErrorCode::invalidArgument, "More than one recipe is named “" + wanted + "”; use its id.");
    // The id (or file name) was used, and the library holds more than one file answering to it.
    std::string files;
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (i > 0) files += i + 1 == matches.size() ? " and " : ", ";
        files += "“" + matches[i]->path.filename().string() + "”";
    }
    throw Failure(AgentErrorCode::invalidArgument,
                  "The recipe files " + files + " both have the id “" + wanted + "”; keep one of them.");
}

// The entry's recipe when it can run unattended: usable, with outputs whose sizes the engine
// takes, no per-image crop, file name templates and absolute destinations.
const recipes::RecipeDraft& runnableRecipe(const AgentRecipeEntry& entry) {
    // The result points into the entry. An entry without a draft gives its own reason for refusal
    // when it has one. Every output is checked before sources are read, so one unfit output
    // refuses the whole run and no part of the recipe is exported alone.
    if (!entry.draft)
        throw Failure(AgentErrorCode::recipeInvalid,
                      entry.refusal.value_or("This recipe cannot be used on this computer."));
    const auto& draft = *entry.draft;
    if (draft.outputs.empty()) throw Failure(AgentErrorCode::recipeInvalid, "“" + draft.name + "” has no outputs.");
    for (std::size_t i = 0; i < draft.outputs.size(); ++i) checkRecipeSize(draft, i);
    for (const auto& output : draft.outputs) {
        if (output.canvas && (output.canvas->mode == subject::Canvas::modeCrop ||
                              output.canvas->mode == subject::Canvas::modeSubjectAware))
            throw Failure(
                AgentErrorCode::recipeInvalid,
                "“" + draft.name +
                    "” has a crop step that must be confirmed per image, so it cannot run from the command line.");
        if (output.namingTemplate.find('/') != std::string::npos ||
            output.namingTemplate.find('\0') != std::string::npos)
            throw Failure(AgentErrorCode::recipeInvalid,
                          "“" + draft.name + "” has a file name template containing “/”.");
        // An output without a destination is fine and goes beside its sources; one that names a
        // destination must name it from the root, as a relative path would depend on the process's
        // working folder.
        if (output.destinationPath && (output.destinationPath->empty() || output.destinationPath->front() != '/'))
            throw Failure(AgentErrorCode::recipeInvalid,
                          "“" + draft.name + "” has a destination folder that is not an absolute path.");
    }
    return draft;
}

// Planner inputs: per output, one input for its destination (the request's "out" first), or,
// without one, one per source folder in order of first appearance.
std::vector<recipes::RecipeBatchPlanner::Input> recipePlannerInputs(const recipes::RecipeDraft& draft,
                                                                    const Collected& collected) {
    std::vector<recipes::RecipeBatchPlanner::Input> inputs;
    for (std::size_t i = 0; i < draft.outputs.size(); ++i) {
        const auto& output = draft.outputs[i];
        // The request's folder wins over the one in the recipe. With neither, the files are
        // grouped by their own folder: two outputs and photos from three folders give six inputs,
        // but with a common destination just two.
        std::optional<fs::path> destination = collected.outFolder;
        if (!destination && output.destinationPath) destination = standardised(*output.destinationPath);
        if (destination) {
            // The output's index travels with the input and comes back on the planner's units and
            // exceptions, where it forms the first half of each item's place.
            inputs.push_back({static_cast<std::int64_t>(i), output, *destination, collected.files});
            continue;
        }
        // Folders in ascending path order (UTF-8 byte order is code-point order), as the
        // Files-menu recipe run groups them; sources keep their order inside a folder.
        std::map<std::string, std::vector<fs::path>> byFolder;
        for (const auto& f : collected.files) byFolder[f.parent_path().string()].push_back(f);
        for (const auto& [folder, files] : byFolder)
            inputs.push_back({static_cast<std::int64_t>(i), output, fs::path(folder), files});
    }
    return inputs;
}

// The planner's units as plan units. Rows become items by position, so two rows with the same
// source and name stay apart; skip and overwrite keep the recipe's name, so another job's file
// stops the row.
void addRecipeUnits(AgentResolvedPlan& plan, const recipes::RecipeBatchPlan& planned, const Collected& collected,
                    const Environment& env) {
    // Turns planned rows into items, setting aside those whose file another job holds. Under
    // "number" the planner's own test has already claimed the names, so the check here is for the
    // other two policies.
    for (const auto& unit : planned.units) {
        if (unit.rows.empty()) continue;
        AgentResolvedPlan::Unit u;
        u.options = unit.output.exportOptions();
        u.outputFolder = unit.destination;
        u.templateText = unit.output.namingTemplate;
        for (const auto& row : unit.rows) {
            const AgentResolvedPlan::Place place{unit.outputIndex, collected.placeOf(row.source)};
            if (plan.ifExists != AgentIfExists::number &&
                (env.writtenByAnotherJob(row.outputPath) || !env.claimed(row.outputPath))) {
                plan.exclusions.push_back({.source = row.source,
                                           .code = AgentErrorCode::outputExists,
                                           .message = anotherJobMessage(row.outputPath),
                                           .place = place});
                continue;
            }
            AgentPlanAction action = AgentPlanAction::exportFile;
            const bool there = env.exists(row.outputPath);
            // A numbered name comes first: the recipe's own name was not free, so neither skip nor
            // overwrite describes what happens to this row, even if a file is there.
            if (row.numberedForCollision) action = AgentPlanAction::number;
            else if (plan.ifExists == AgentIfExists::skip && there) action = AgentPlanAction::skip;
            else if (plan.ifExists == AgentIfExists::overwrite && there) action = AgentPlanAction::overwrite;
            u.items.push_back({.source = row.source,
                               .output = fs::path(row.outputPath),
                               .width = static_cast<int>(row.width),
                               .height = static_cast<int>(row.height),
                               .format = unit.output.format,
                               .method = unit.output.method,
                               .aiDetail = unit.output.method == engine::ResampleMethod::estimate,
                               .action = action,
                               .place = place});
        }
        // When every row was set aside, the unit is dropped and its sources appear as exclusions
        // only.
        if (!u.items.empty()) plan.units.push_back(std::move(u));
    }
}

// One exclusion per planner exception: a preflight finding's own sentence and code, a naming
// problem's text, else the finding's class in words.
void addRecipeExclusions(AgentResolvedPlan& plan, const recipes::RecipeBatchPlan& planned, const Collected& collected) {
    // The most exact text wins: a finding with detail keeps its own code and sentence, and the
    // general label is used only when a preflight finding came without detail.
    for (const auto& ex : planned.exceptions) {
        const AgentResolvedPlan::Place place{ex.outputIndex, collected.placeOf(ex.source)};
        if (ex.detail) {
            plan.exclusions.push_back({.source = ex.source,
                                       .code = exclusionCode(*ex.detail),
                                       .message = ex.detail->message,
                                       .place = place});
        } else if (ex.reason.kind != recipes::RecipeBatchPlan::Exception::Reason::Case::preflight) {
            plan.exclusions.push_back({.source = ex.source,
                                       .code = AgentErrorCode::exportFailed,
                                       .message = ex.reason.message,
                                       .place = place});
        } else {
            plan.exclusions.push_back({.source = ex.source,
                                       .code = AgentErrorCode::exportFailed,
                                       .message = std::string(recipes::exceptionLabel(ex.reason.code)),
                                       .place = place});
        }
    }
}

// The recipe is found and checked before the sources are collected, so an unusable one is refused
// without walking a folder. The draft is a reference into entries, which must therefore stay a
// local of this function until the plan is built.
AgentResolvedPlan resolveRecipeRun(const AgentRequest& request, const Environment& env) {
    requireRecipeRequest(request);
    const auto entries = env.recipeEntries ? env.recipeEntries() : std::vector<AgentRecipeEntry>{};
    const recipes::RecipeDraft& draft = runnableRecipe(findRecipe(*request.recipe, entries));

    ProbeCache cache(env);
    Collected collected = collectSources(request, env, cache);
    const auto protectedSet = protectedPaths(collected.files);
    AgentResolvedPlan plan;
    plan.command = AgentCommand::recipeRun;
    plan.jobID = request.job;
    plan.dryRun = request.dryRun.value_or(false);
    plan.notify = request.notify.value_or(true);
    plan.ifExists = request.ifExists.value_or(AgentIfExists::number);
    plan.recipeName = draft.name;

    // Under "number" the planner numbers around what is on disk and what other jobs hold; under
    // "skip" and "overwrite" only around the job's own sources and its own rows.
    const auto planned = recipes::RecipeBatchPlanner::plan(
        recipePlannerInputs(draft, collected), [&](const fs::path& p) { return cache.lookup(p); },
        [&](const std::string& path) {
            // Claiming comes last in the chain because it takes the name for this job; a path
            // already ruled out by an earlier test must not be claimed. A source of the job is
            // protected under each policy, overwrite included.
            return isProtected(path, protectedSet) ||
                   (plan.ifExists == AgentIfExists::number &&
                    (env.exists(path) || env.writtenByAnotherJob(path) || !env.claimed(path)));
        });
    addRecipeUnits(plan, planned, collected, env);
    // The refused entries go in front of what addRecipeUnits may already have excluded. They were
    // left out before any output was considered, so each appears once and not once per output.
    plan.exclusions.insert(plan.exclusions.begin(), collected.refused.begin(), collected.refused.end());
    addRecipeExclusions(plan, planned, collected);
    plan.echo.command = AgentCommand::recipeRun;
    plan.echo.recipe = draft.name;
    excludeUnwritableFolders(plan, env);
    return plan;
}

} // namespace

// The base for requests that do not ask for the saved settings: double size with enhance, in the
// source's own format. PNG is just the value standing in the format field while the format follows
// the source.
AgentExportOptions factoryOptions() {
    AgentExportOptions o;
    o.sizeMode = engine::SizeMode::x2;
    o.sizeValue = 0;
    o.boxWidth = 0;
    o.boxHeight = 0;
    o.format = engine::ExportFormat::png;
    o.formatFollowsSource = true;
    o.colourPolicy = engine::ColourPolicy{};
    o.jpeg = engine::JPEGOptions{};
    o.webp = engine::WebPEncoder::WebPOptions{};
    o.method = engine::ResampleMethod::estimate;
    o.estimateStrength = factoryStrength;
    o.canvas.reset();
    o.canvasConfirmation.reset();
    return o;
}

// Follows the links of the folder but not of the last name, so the result names the entry itself
// and not what it points to. If /pics is a link to /data/pics, "/pics/a.jpg" gives
// "/data/pics/a.jpg", even when a.jpg is a link or does not exist yet.
std::string canonicalPath(const std::string& path) {
    fs::path p = standardised(path);
    fs::path parent = p.parent_path();
    if (parent.empty()) return p.string();
    return (resolved(parent) / p.filename()).string();
}

// Tries the path as written, then composed, then through its folder's links; the last needs the
// disk and runs only when the others miss. The set must hold composed paths, as protectedPaths
// builds it.
bool isProtected(const std::string& path, const std::set<std::string>& protectedPaths) {
    return protectedPaths.count(path) || protectedPaths.count(composed(path)) ||
           protectedPaths.count(composed(canonicalPath(path)));
}

AgentErrorCode exclusionCode(const batch::PreflightException& exception) {
    using Cause = batch::PreflightException::Cause;
    // The size, codec and memory limits count as a failed export and not as an unreadable source:
    // there the photo could be read, but the output asked for cannot be made.
    switch (exception.cause) {
    case Cause::notAnImage: return AgentErrorCode::unsupportedFormat;
    case Cause::unreadable: return AgentErrorCode::unreadableSource;
    case Cause::folderUnreadable: return AgentErrorCode::unreadableSource;
    case Cause::targetSmallerThanSource:
    case Cause::codecLimit:
    case Cause::memoryLimit:
    case Cause::dimensionLimit: return AgentErrorCode::exportFailed;
    }
    return AgentErrorCode::exportFailed;
}

std::string anotherJobMessage(const fs::path& output) {
    return "Another job is writing “" + output.filename().string() +
           "”. Send this request again when that job has finished, or choose another name.";
}

// Picks the path for one photo and says what will happen there. Besides returning, it adds the
// name to reserved and claims it through the environment, so calls for one request must share the
// same set; otherwise two photos could be given the same name.
std::pair<std::string, AgentPlanAction> outputPath(
    AgentIfExists ifExists, const fs::path& folder, const std::string& templateText, const fs::path& source,
    const engine::ResolvedSize& size, engine::ResampleMethod method, engine::ExportFormat format, int index,
    std::set<std::string>& reserved, const std::set<std::string>& protectedPaths, const Environment& env) {
    namespace NamingEngine = exporting::NamingEngine;
    NamingEngine::Inputs inputs;
    inputs.sourcePath = source.string();
    inputs.outputW = size.width;
    inputs.outputH = size.height;
    inputs.method = std::string(method.rawValue());
    inputs.formatToken = std::string(format.fileExtension());
    inputs.sku = std::string();
    inputs.scaleLabel = NamingEngine::scaleLabel(size.scaleFactor);
    inputs.exportDate = env.exportDate; // nothing: the naming engine's today
    inputs.index = index;

    // Candidate 1 is the name as the template gives it, the one the policies speak of; later
    // candidates are its numbered variants.
    const std::string first = NamingEngine::candidatePath(folder, templateText, inputs, 1).string();
    // Returns before anything is reserved or claimed, since a skipped photo writes nothing.
    if (ifExists == AgentIfExists::skip && env.exists(first)) return {first, AgentPlanAction::skip};
    // Reserved by the folder's identity, so an output through a link to a folder meets the same names.
    const std::string place = platform::files::folderIdentity(folder) + "/";
    // The key joins the folder's identity with the composed file name. Two paths to one folder, or
    // two spellings of one accent, thus give the same key, and the second photo is numbered.
    auto key = [&](const std::string& path) { return composed(place + fs::path(path).filename().string()); };
    // Skip and overwrite keep the name the request asked for: another job's file is not theirs to
    // take over, and no other name is.
    if (ifExists != AgentIfExists::number && !reserved.count(key(first)) && env.writtenByAnotherJob(first))
        throw AgentResolveFailure{AgentErrorCode::outputExists, anotherJobMessage(first)};

    // The claim comes last: only the candidate accepted is claimed for the job.
    const std::string path = NamingEngine::firstFreePath(folder, templateText, inputs, [&](const fs::path& candidate) {
                                 const std::string text = candidate.string();
                                 // Overwrite lets an existing file be taken, but not a source of
                                 // this job or a name given to an earlier photo. With overwrite
                                 // and an output that would land on its own source, the search
                                 // goes on to a numbered name.
                                 return reserved.count(key(text)) || isProtected(text, protectedPaths) ||
                                        (ifExists != AgentIfExists::overwrite && env.exists(text)) ||
                                        env.writtenByAnotherJob(text) || !env.claimed(text);
                             }).string();
    reserved.insert(key(path));
    // Any name but the first counts as numbered, whatever the policy. With overwrite, the second
    // of two photos that both ask for a.png is therefore reported as "number", not as overwriting.
    if (path != first) return {path, AgentPlanAction::number};
    if (ifExists == AgentIfExists::overwrite && env.exists(path)) return {path, AgentPlanAction::overwrite};
    return {path, AgentPlanAction::exportFile};
}

// Repeats the fields as the client sent them, since a refused request may have no settled options
// to show; absent fields stay absent.
AgentResultRequest echoOf(const AgentRequest& request) {
    AgentResultRequest e;
    e.command = request.command;
    e.size = request.size;
    e.method = request.method;
    e.strength = request.strength;
    e.format = request.format;
    e.recipe = request.recipe;
    return e;
}

// Builds a final document at once: start, finish and update share one time because no work was
// done. A dry run gets an empty plan, so a client that expects a plan in its answer finds one.
AgentResult rejectedResult(const AgentRequest& request, const AgentResolveFailure& failure, const Environment& env) {
    AgentResult r;
    r.job = request.job;
    r.state = AgentResultState::rejected;
    r.app = env.app;
    r.startedAt = env.now;
    r.finishedAt = env.now;
    r.updatedAt = env.now;
    r.request = echoOf(request);
    r.dryRun = request.dryRun;
    r.error = AgentErrorInfo{failure.code, failure.message};
    if (request.dryRun.value_or(false)) r.plan = AgentPlan{};
    return r;
}

// Applies the same header check as resolve() without reading sources or settings. Nothing means
// the header is accepted; errors come back as values, so a caller needs no handler of its own for
// them.
std::optional<AgentResolveFailure> headerFailure(const AgentRequest& request, const Environment& env) {
    try {
        validateHeader(request, env);
        return std::nullopt;
    } catch (const Failure& f) {
        return f.value;
    } catch (const std::exception& e) {
        return AgentResolveFailure{AgentErrorCode::internalError, e.what()};
    }
}

// Returns either a plan or a rejected result, and turns the exceptions of the steps below into the
// latter. The two failure types keep their own codes; any other standard exception becomes
// internalError with its text.
AgentResolution resolve(const AgentRequest& request, const Environment& env) {
    try {
        validateHeader(request, env);
        switch (request.command) {
        case AgentCommand::enlarge: return {resolveEnlarge(request, env)};
        case AgentCommand::recipeRun: return {resolveRecipeRun(request, env)};
        case AgentCommand::recipeList:
        case AgentCommand::status:
        case AgentCommand::cancel:
        case AgentCommand::doctor:
            throw Failure(AgentErrorCode::invalidArgument,
                          std::string(wireValue(request.command)) + " is not an export job.");
        }
        // Reached only with a command value outside the listed ones, as each case above returns or
        // throws.
        throw Failure(AgentErrorCode::internalError, "Unknown command.");
    } catch (const Failure& f) {
        return {rejectedResult(request, f.value, env)};
    } catch (const AgentResolveFailure& f) {
        return {rejectedResult(request, f, env)};
    } catch (const std::exception& e) {
        return {rejectedResult(request, {AgentErrorCode::internalError, e.what()}, env)};
    }
}

// Ties the resolver to the real disk, settings and recipe library. The functions read when they
// are called, not here, so saved options cost nothing unless a request asks for them.
Environment Environment::live(AgentAppInfo app, TimePoint now) {
    Environment env;
    env.app = std::move(app);
    env.now = now;
    env.savedOptions = [] { return AgentExportOptions::saved(); };
    env.recipeEntries = [] { return recipes::RecipeStore::entries(); };
    env.probe = [](const fs::path& path) { return engine::SourceProbe::probe(path); };
    env.itemKind = [](const std::string& path) -> std::optional<AgentSourceKind> {
        struct stat st {};
        // stat follows links, so a link to a folder counts as a folder and a broken link as
        // nothing there. Any other failure, such as a folder that may not be searched, also reads
        // as absent, and whatever is not a folder counts as a file.
        if (::stat(path.c_str(), &st) != 0) return std::nullopt;
        return S_ISDIR(st.st_mode) ? AgentSourceKind::folder : AgentSourceKind::file;
    };
    env.classifySelected = batch::FolderBatchWalker::classifySelected;
    env.folderWritable = [](const fs::path& folder) {
        return !batch::FolderBatchWalker::destinationWriteRefusal(folder).has_value();
    };
    env.walk = [](const fs::path& folder, bool recurse, const std::vector<fs::path>& destinations) {
        return batch::FolderBatchWalker::walkDetailed(folder, recurse, destinations);
    };
    env.canWriteFormat = [](engine::ExportFormat format) {
        // Four formats are taken as writable on every computer; AVIF and HEIC depend on what the
        // engine reports as writable on this one.
        switch (format) {
        case engine::ExportFormat::png:
        case engine::ExportFormat::jpeg:
        case engine::ExportFormat::tiff:
        case engine::ExportFormat::webp: return true;
        case engine::ExportFormat::avif:
        case engine::ExportFormat::heic:
            return engine::ExportFormat::writableTypeIdentifiers().count(std::string(format.utType())) > 0;
        }
        return false;
    };
    return env;
}

} // namespace pelorin::agent::AgentRequestResolver
