/*
 * Translates intent parameters into agent requests, and finished results into file lists or a
 * thrown AgentIntentFailure. Source and destination texts pass through readFilePath and
 * absoluteStandardPath before they enter a request, and on the way back finish asks failure first
 * and lists outputs only when there is none. Content without a file is staged in a folder of its
 * own, whose state lives on disk: the folder's name tells which process made it, and a mark file
 * tells that its call has not settled. stagedFile creates both, settleStaged takes the mark away,
 * and removeStagingOfEndedProcesses reads them to decide what may go.
 */
#include "agent/service/AgentIntentMapping.h"

#include "agent/AgentURL.h"

#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/ProcessInfo.h"
#include "platform/Url.h"
#include "platform/Uuid.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace pelorin::agent {
namespace fs = std::filesystem;

// text_ is built from the member message_, because the parameter has been moved from by then. This
// relies on message_ being declared before text_ in the class.
AgentIntentFailure::AgentIntentFailure(AgentErrorCode code, std::string message)
    : code_(code), message_(std::move(message)), text_(std::string(wireValue(code)) + " \u2014 " + message_) {}

namespace AgentIntentMapping {

namespace {

const char* const notAbsoluteMessage = "Paths must be absolute (start with /); ~ and relative paths are not accepted.";

AgentIntentFailure invalid(std::string message) {
    return AgentIntentFailure(AgentErrorCode::invalidArgument, std::move(message));
}

// The last path component as a file name: trailing slashes dropped, "/" itself kept.
std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // "/" has to be caught here, since the search below would leave nothing after its only slash.
    // "/a/b//" gives "b", and an empty text stays empty.
    if (path == "/") return "/";
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string absoluteStandardPath(const std::string& url) {
    auto reading = readFilePath(url);
    // A file URI that is malformed is a bad argument, whatever its path: not_absolute_path tells a
    // script only that a path was relative.
    if (reading.refusal) throw AgentIntentFailure(AgentErrorCode::invalidArgument, *reading.refusal);
    const auto& path = reading.path;
    // A URI with a scheme other than file arrives with neither path nor refusal, and is reported
    // here like a relative or empty path.
    if (!path || path->empty() || path->front() != '/')
        throw AgentIntentFailure(AgentErrorCode::notAbsolutePath, notAbsoluteMessage);
    return standardizedPath(*path);
}

// The first "%" of `path` not followed by two hexadecimal digits, with what follows it (at most
// the two characters that should have been digits).
std::optional<std::string> brokenEscape(std::string_view path) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    // Both digits must lie inside the text: in "a%2" the sign is at 1 and 1 + 2 is not below the
    // size 3, so "%2" is returned as broken.
    for (std::size_t i = path.find('%'); i != std::string_view::npos; i = path.find('%', i + 1)) {
        if (i + 2 < path.size() && hex(path[i + 1]) && hex(path[i + 2])) continue;
        return std::string(path.substr(i, 3));
    }
    return std::nullopt;
}

// The first escape of `path` that decodes to `byte`, as written ("%2f" or "%2F").
std::optional<std::string> escapeOf(std::string_view path, unsigned char byte) {
    // Call it only on a path that brokenEscape has passed: strtoul reads non-hexadecimal digits as
    // 0, so "%zz" would be taken for an escaped zero byte. A doubly escaped slash, "%252f", does
    // not match, as it decodes to the plain text "%2f".
    for (std::size_t i = path.find('%'); i != std::string_view::npos && i + 2 < path.size();
         i = path.find('%', i + 1)) {
        const std::string digits(path.substr(i + 1, 2));
        if (std::strtoul(digits.c_str(), nullptr, 16) == byte) return std::string(path.substr(i, 3));
    }
    return std::nullopt;
}

std::string inQuotes(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

// Sets the choices that neither input struct offers, so that both kinds of request agree on them.
AgentRequest base(const std::string& job, TimePoint now, AgentCommand command) {
    AgentRequest r(job, command, now);
    r.recursive = false;
    r.ifExists = AgentIfExists::number;
    r.useAppSettings = false;
    r.dryRun = false;
    r.notify = false;
    return r;
}

// The pointer leads into `result` and is valid only as long as that is; null means no item
// qualified. A failed item without an error is passed over.
const AgentItem* firstWithError(const AgentResult& result, bool failedOnly) {
    for (const auto& item : result.items) {
        if (failedOnly && item.state != AgentItemState::failed) continue;
        if (item.error) return &item;
    }
    return nullptr;
}

} // namespace

std::string EnlargeInput::newJobID() { return platform::makeUuid(); }

// The error_code overload turns a failed lookup into false, so a path that is missing or cannot be
// examined counts as no folder.
bool fileSystemIsDirectory(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(path, ec);
}

FilePathReading readFilePath(std::string_view text) {
    auto colon = text.find(':');
    // No scheme before the first slash: a path as written ("/a", "photos/a.jpg", "~/a.jpg").
    if (colon == std::string_view::npos || !AgentURL::isValidScheme(text.substr(0, colon)) || text.find('/') < colon)
        return {std::string(text), std::nullopt};
    auto scheme = std::string(text.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    // Another scheme leaves both fields empty, which lets callers tell "not a file URI" from "a
    // file URI that is wrong".
    if (scheme != "file") return {};
    const std::string uri = "The file URI " + inQuotes(text);
    const auto refused = [](std::string sentence) { return FilePathReading{std::nullopt, std::move(sentence)}; };
    auto parts = AgentURL::components(text);
    if (!parts)
        return refused(uri + " cannot be read: spaces, letters outside ASCII and the signs \"<>\\^`{|} must be "
                             "written as %XX escapes.");
    if (parts->query || parts->fragment)
        return refused(uri + " has a query or a fragment (" + inQuotes(parts->query ? "?" : "#") +
                       "): a file URI names its file by its path alone.");
    if (parts->host && !parts->host->empty() && *parts->host != "localhost")
        return refused(uri + " names a file on another computer, " + inQuotes(*parts->host) +
                       ": only files on this computer can be used.");
    if (auto broken = brokenEscape(parts->path))
        return refused(uri + " has a broken escape, " + inQuotes(*broken) +
                       ": a \u201C%\u201D must be followed by two hexadecimal digits.");
    // An escaped slash would become a separator the URI did not write; no file name holds one.
    if (auto slash = escapeOf(parts->path, '/'))
        return refused(uri + " has an escaped slash, " + inQuotes(*slash) + ", which no file name can hold.");
    // Looked for before decoding: a decoded zero byte would end the path early in system calls
    // that take C strings.
    if (auto zero = escapeOf(parts->path, 0))
        return refused(uri + " has an escaped zero byte, " + inQuotes(*zero) + ", which no file name can hold.");
    // To bytes: a D-Bus string must be UTF-8, so a file URI is the only way to name a file whose
    // name is not.
    return {platform::url::percentDecodedBytes(parts->path), std::nullopt};
}

std::optional<std::string> filePath(std::string_view text) { return readFilePath(text).path; }

std::string standardizedPath(const std::string& absolutePath) {
    // Works on the text alone: "/a/./b/../c//" becomes "/a/c", and "/link/.." becomes "/" even
    // when the link leads elsewhere.
    std::string out = fs::path(absolutePath).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out.empty() ? "/" : out;
}

// Range is not checked here: a long edge of 0 or -5 passes and is refused by agentSize.
AgentIntentSize size(std::string_view choice, std::optional<std::int64_t> longEdgePixels) {
    if (choice == exportNames::size::x2.intent) return {AgentIntentSize::Kind::x2};
    if (choice == exportNames::size::x4.intent) return {AgentIntentSize::Kind::x4};
    if (choice == exportNames::size::x8.intent) return {AgentIntentSize::Kind::x8};
    if (choice == exportNames::size::longEdge.intent) {
        if (!longEdgePixels) throw invalid("Size \u201CLong edge\u201D needs a pixel value.");
        return AgentIntentSize::longEdge(*longEdgePixels);
    }
    throw invalid("Unknown size \u201C" + std::string(choice) + "\u201D.");
}

AgentSize agentSize(const AgentIntentSize& size) {
    switch (size.kind) {
    case AgentIntentSize::Kind::x2: return {.mode = AgentSizeMode::x2};
    case AgentIntentSize::Kind::x4: return {.mode = AgentSizeMode::x4};
    case AgentIntentSize::Kind::x8: return {.mode = AgentSizeMode::x8};
    case AgentIntentSize::Kind::longEdge: break;
    }
    // Only a long edge gets this far, so the pixel count of a factor is never examined. 1 is the
    // smallest value accepted.
    if (size.pixels < 1) throw invalid("size long_edge needs a pixel value of at least 1.");
    return {.mode = AgentSizeMode::longEdge, .value = static_cast<double>(size.pixels)};
}

// The first source that cannot be used throws, and the ones already read are dropped with it.
std::vector<AgentSource> agentSources(const std::vector<std::string>& urls, const IsDirectory& isDirectory) {
    if (urls.empty()) throw invalid("At least one source is required.");
    std::vector<AgentSource> sources;
    for (const auto& url : urls) {
        AgentSource source;
        source.path = absoluteStandardPath(url);
        // filePath has a value here, because absoluteStandardPath has already thrown for a text
        // without one. The check gets the path before standardising, so the file system itself
        // resolves ".." behind links. Without a check function each source is a file, and with the
        // default one so is a path that does not exist.
        source.kind = isDirectory && isDirectory(*filePath(url)) ? AgentSourceKind::folder : AgentSourceKind::file;
        sources.push_back(std::move(source));
    }
    return sources;
}

std::optional<std::string> outputPath(const std::optional<std::string>& url) {
    if (!url) return std::nullopt;
    return absoluteStandardPath(*url);
}

// The order of the calls decides which error the caller sees when several parameters are wrong, so
// keep sources, size and destination in this sequence.
AgentRequest enlargeRequest(const EnlargeInput& input) {
    AgentRequest r = base(input.job, input.now, AgentCommand::enlarge);
    r.sources = agentSources(input.sources, input.isDirectory);
    r.size = agentSize(input.size);
    r.method = input.method;
    // Only enhance gets a strength here; with another method, or none, the field stays as the
    // request's constructor left it.
    if (input.method == AgentMethod::enhance) r.strength = 0.5;
    r.format = input.format;
    r.out = outputPath(input.saveTo);
    return r;
}

// The recipe is not looked up here, so an unknown id or name passes. Size, method and format are
// left as the constructor made them.
AgentRequest recipeRequest(const RecipeInput& input) {
    if (input.recipeID.empty()) throw invalid("recipe_run needs a recipe id or name.");
    AgentRequest r = base(input.job, input.now, AgentCommand::recipeRun);
    r.sources = agentSources(input.sources, input.isDirectory);
    r.recipe = input.recipeID;
    r.out = outputPath(input.saveTo);
    return r;
}

// The list can be shorter than the items: an item that did not complete, or completed without an
// output, is left out.
std::vector<std::string> outputs(const AgentResult& result) {
    std::vector<std::string> files;
    for (const auto& item : result.items)
        if (item.state == AgentItemState::completed && item.output)
            files.push_back(platform::json::pathText(*item.output)); // a name that is not UTF-8 as its file URI
    return files;
}

// The job's own error comes before an item's error, and that before a default. A completed state
// ends the matter at once, without a look at the errors.
std::optional<AgentIntentFailure> failure(const AgentResult& result) {
    auto of = [](const AgentErrorInfo& e) { return AgentIntentFailure(e.code, e.message); };
    switch (result.state) {
    case AgentResultState::completed: return std::nullopt;
    case AgentResultState::partial: {
        // Only failed items are counted, but the total covers all of them: with one failed, one
        // cancelled and one completed, the sentence starts "1 of 3 images".
        auto failed = std::count_if(result.items.begin(), result.items.end(),
                                    [](const AgentItem& i) { return i.state == AgentItemState::failed; });
        std::string message = std::to_string(failed) + " of " + std::to_string(result.items.size()) +
                              " images could not be exported.";
        const AgentItem* first = firstWithError(result, true);
        if (first)
            message += " First problem: " + lastComponent(first->source) + " \u2014 " +
                       std::string(wireValue(first->error->code)) + ": " + first->error->message;
        // The code may come from the job while the sentence describes the first failed item, so
        // the two need not agree.
        AgentErrorCode code = result.error ? result.error->code
                              : first      ? first->error->code
                                           : AgentErrorCode::exportFailed;
        return AgentIntentFailure(code, message);
    }
    case AgentResultState::failed:
    case AgentResultState::rejected: {
        if (result.error) return of(*result.error);
        // Any item with an error will do here, whatever its state, since the job as a whole was
        // refused or failed.
        if (const AgentItem* item = firstWithError(result, false)) return of(*item->error);
        auto code = result.state == AgentResultState::failed ? AgentErrorCode::exportFailed
                                                             : AgentErrorCode::invalidArgument;
        return AgentIntentFailure(code, defaultMessage(code));
    }
    case AgentResultState::cancelled:
        if (result.error) return of(*result.error);
        return AgentIntentFailure(AgentErrorCode::cancelled, defaultMessage(AgentErrorCode::cancelled));
    case AgentResultState::running: break;
    }
    // Reached by a job still running, which has no outcome to report.
    return AgentIntentFailure(AgentErrorCode::internalError, "The job did not finish.");
}

// A partial job throws as well, so files it did write are not returned from here. A completed job
// without outputs gives an empty list.
std::vector<std::string> finish(const AgentResult& result) {
    if (auto f = failure(result)) throw *f;
    return outputs(result);
}

// Has sentences of its own for the three codes that failure can fall back on; another code gets
// the general one.
std::string defaultMessage(AgentErrorCode code) {
    switch (code) {
    case AgentErrorCode::invalidArgument: return "A request field is missing, malformed or out of range.";
    case AgentErrorCode::cancelled: return "The job or item was cancelled.";
    case AgentErrorCode::exportFailed: return "The export pipeline failed for this item.";
    default: return "Unexpected internal error.";
    }
}

std::vector<RecipeSummary> recipeSummaries(const std::vector<recipes::RecipeStore::LibraryEntry>& entries) {
    std::vector<RecipeSummary> out;
    for (const auto& entry : entries)
        if (entry.draft) out.push_back({entry.draft->id, entry.draft->name});
    return out;
}

// Follows the order of `ids`, not of the library: an unknown id is skipped, a repeated one appears
// twice, and of entries sharing an id the first is taken.
std::vector<RecipeSummary> recipeSummaries(const std::vector<std::string>& ids,
                                           const std::vector<recipes::RecipeStore::LibraryEntry>& entries) {
    auto all = recipeSummaries(entries);
    std::vector<RecipeSummary> out;
    for (const auto& id : ids) {
        auto match = std::find_if(all.begin(), all.end(), [&](const RecipeSummary& s) { return s.id == id; });
        if (match != all.end()) out.push_back(*match);
    }
    return out;
}

fs::path stagingRoot() { return platform::paths::runtimeDir() / "PelorinShortcuts"; }

std::string stagedName(std::string_view named) {
    std::string name = lastComponent(named);
    // "." and ".." would name the folder itself or its parent, and stagingMark would collide with
    // the mark file. The slash test catches "/", which lastComponent keeps.
    if (name.empty() || name == "." || name == ".." || name == stagingMark || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        return "image";
    return name;
}

std::string stagingOwner() {
    // Worked out once per process. The start time tells this process from a later one given the
    // same id; if it cannot be read, 0 stands in its place.
    static const std::string owner = [] {
        const long pid = static_cast<long>(::getpid());
        return std::to_string(pid) + "." + std::to_string(platform::process::startTime(pid).value_or(0));
    }();
    return owner;
}

int removeStagingOfEndedProcesses(const fs::path& root,
                                  const std::function<bool(long pid, std::uint64_t startTime)>& running) {
    int removed = 0;
    std::error_code ec;
    // A root that is missing or cannot be read sets ec, so the loop does not run and the answer is
    // 0.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // "<pid>.<start time>-<uuid>"; a name of any other form is not ours to judge.
        const std::string name = it->path().filename().string();
        long pid = 0;
        unsigned long long start = 0;
        int used = 0;
        // %n is not counted by sscanf, hence 2, and `used` stays 0 when the "-" is missing. For
        // "4321.98765-" and a UUID, `used` is 11, where the UUID must begin.
        if (std::sscanf(name.c_str(), "%ld.%llu-%n", &pid, &start, &used) != 2 || used == 0 ||
            !platform::parseUuid(name.substr(static_cast<std::size_t>(used))) || pid <= 0)
            continue;
        std::error_code kind;
        // is_directory follows links, so a link to a folder has to be ruled out separately.
        if (!it->is_directory(kind) || it->is_symlink(kind) || running(pid, start)) continue;
        std::error_code removal;
        // The mark decides between removing everything and removing only an empty folder. If its
        // presence cannot be determined, exists answers false and the folder is kept unless it is
        // empty.
        if (fs::exists(it->path() / stagingMark, kind)) {
            // Its call never settled, so nothing in it was answered: a copy, perhaps outputs
            // written beside it.
            fs::remove_all(it->path(), removal);
        } else {
            // Settled: outputs answered to a call stay; an empty folder goes.
            if (!fs::is_empty(it->path(), kind) || kind) continue;
            // remove, not remove_all: should a file appear after the check, the folder is not
            // empty and stays.
            fs::remove(it->path(), removal);
        }
        if (!removal) ++removed;
    }
    return removed;
}

// `file` must be a path stagedFile answered, because its parent is taken for the staging folder. A
// copy that is already gone is no error, so the mark and the folder are still dealt with.
void settleStaged(const fs::path& file) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) return; // the mark stays with the copy: the next start removes both
    fs::remove(file.parent_path() / stagingMark, ec);
    ::rmdir(file.parent_path().c_str()); // fails, as it should, while outputs lie beside the copy
}

fs::path stagedFile(std::string_view named, std::string_view data, const fs::path& root) {
    using platform::files::FileError;
    platform::files::createDirectories(root, 0700);
    // A fresh UUID for each call keeps two contents of the same name apart.
    const fs::path folder = root / (stagingOwner() + "-" + platform::makeUuid());
    // Plain mkdir fails when the folder already exists, so the call never shares one.
    if (::mkdir(folder.c_str(), 0700) != 0) throw FileError("mkdir", folder, errno);
    const fs::path file = folder / stagedName(named);
    // The mark first: a process killed from here on leaves a folder the next start removes.
    const fs::path mark = folder / stagingMark;
    const int marked = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (marked < 0) {
        // Saved first, because rmdir may overwrite errno.
        const int error = errno;
        ::rmdir(folder.c_str());
        throw FileError("open", mark, error);
    }
    ::close(marked);
    // Written under a hidden name, then moved into place without replacing anything.
    const fs::path temporary = folder / ("." + platform::makeUuid() + ".tmp");
    int fd = -1;
    try {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) throw FileError("open", temporary, errno);
        // write may take only part of the data: of 10000 bytes with 4096 taken, 5904 remain for
        // the next round. Empty content skips the loop and yields an empty file.
        while (!data.empty()) {
            ssize_t n = ::write(fd, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) throw FileError("write", temporary, errno);
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        // Flushed before the move, so that the final name does not appear ahead of the content.
        if (::fsync(fd) != 0) throw FileError("fsync", temporary, errno);
        if (::close(fd) != 0) {
            // The descriptor is given up even though close failed: Linux has already released the
            // number, and closing it again in the handler could hit a file another thread has just
            // opened.
            fd = -1;
            throw FileError("close", temporary, errno);
        }
        fd = -1;
        if (!platform::files::moveNoReplace(temporary, file)) throw FileError("rename", file, EEXIST);
    } catch (...) {
        // The files go before the folder, since rmdir removes only an empty one. The original
        // exception is then passed on, with the errno it recorded before this cleanup.
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        ::unlink(mark.c_str());
        ::rmdir(folder.c_str());
        throw;
    }
    return file;
}

} // namespace AgentIntentMapping

} // namespace pelorin::agent
