// The translation between the desktop-automation intents and agent jobs: intent parameters →
// AgentRequest, content without a file → a private staged file, a finished AgentResult → the
// written files or one AgentIntentFailure, and the recipe library → recipe summaries.
//
// Pure and free of shared state, any thread; only stagedFile and fileSystemIsDirectory touch the
// file system. Errors: AgentIntentFailure, except that stagedFile passes on the file system's
// own platform::files::FileError.
#pragma once
#include "agent/AgentErrorInfo.h"
#include "agent/AgentRequest.h"
#include "agent/AgentResult.h"

#include "recipes/RecipeStore.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::agent {

// A factor, or a long edge in pixels. Equality compares the kind and, for a long edge, the pixels.
struct AgentIntentSize {
    enum class Kind { longEdge, x2, x4, x8 };
    Kind kind = Kind::x4;
    std::int64_t pixels = 0; // longEdge only

    static AgentIntentSize longEdge(std::int64_t pixels) { return {Kind::longEdge, pixels}; }
    friend bool operator==(const AgentIntentSize& a, const AgentIntentSize& b) {
        return a.kind == b.kind && (a.kind != Kind::longEdge || a.pixels == b.pixels);
    }
};

// The user-facing error of an intent: an agent error code and a sentence. what() and text() are
// the code's wire value, " — " and the message.
class AgentIntentFailure : public std::exception {
public:
    AgentIntentFailure(AgentErrorCode code, std::string message);

    AgentErrorCode code() const { return code_; }
    const std::string& message() const { return message_; }
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }
    friend bool operator==(const AgentIntentFailure& a, const AgentIntentFailure& b) {
        return a.code_ == b.code_ && a.message_ == b.message_;
    }

private:
    AgentErrorCode code_;
    std::string message_;
    std::string text_;
};

namespace AgentIntentMapping {

struct RecipeSummary {
    std::string id;
    std::string name;
    bool operator==(const RecipeSummary&) const = default;
};

// Whether something exists at a path and is a folder (links followed).
bool fileSystemIsDirectory(const std::string& path);

using IsDirectory = std::function<bool(const std::string& path)>;

// Sources and destinations are the texts the caller gave: a path, or a file URI.
struct EnlargeInput {
    std::string job = newJobID();
    TimePoint now{};
    std::vector<std::string> sources;
    AgentIntentSize size;
    std::optional<AgentMethod> method;
    AgentFormat format = AgentFormat::same;
    std::optional<std::string> saveTo;
    IsDirectory isDirectory = fileSystemIsDirectory;

    static std::string newJobID();
};

struct RecipeInput {
    std::string job = EnlargeInput::newJobID();
    TimePoint now{};
    std::string recipeID;
    std::vector<std::string> sources;
    std::optional<std::string> saveTo;
    IsDirectory isDirectory = fileSystemIsDirectory;
};

// Errors surface in this order: sources, size, destination.
AgentRequest enlargeRequest(const EnlargeInput& input);
// An empty recipe id fails before anything else; then sources, destination.
AgentRequest recipeRequest(const RecipeInput& input);

// "x2", "x4", "x8" (the pixels ignored) or "longEdge" (pixels required, any value).
AgentIntentSize size(std::string_view choice, std::optional<std::int64_t> longEdgePixels);
AgentSize agentSize(const AgentIntentSize& size);
// Each must be a file URL (or a plain path) whose path starts with "/" (else not_absolute_path;
// a file URI refused by readFilePath is invalid_argument); paths are standardised; the kind asks
// isDirectory with the path as given.
std::vector<AgentSource> agentSources(const std::vector<std::string>& urls, const IsDirectory& isDirectory);
std::optional<std::string> outputPath(const std::optional<std::string>& url);

// The path a text stands for: the text itself when it is no URI (relative or not), the
// percent-decoded path of a local file URI, as bytes (UTF-8 or not); nothing for any other URI.
// A file URI that names no file here (another host, a query, a broken escape, an escaped slash
// or zero byte) has no path but a refusal: the sentence that says what is wrong with it.
struct FilePathReading {
    std::optional<std::string> path;
    std::optional<std::string> refusal;
};
FilePathReading readFilePath(std::string_view text);
std::optional<std::string> filePath(std::string_view text);
// "." and ".." resolved without looking at the disk, repeated and trailing slashes dropped.
std::string standardizedPath(const std::string& absolutePath);

// The written files of a completed job, or its failure.
std::vector<std::string> finish(const AgentResult& result);
std::optional<AgentIntentFailure> failure(const AgentResult& result);
// Outputs of completed items, in item order.
std::vector<std::string> outputs(const AgentResult& result);
std::string defaultMessage(AgentErrorCode code);

std::vector<RecipeSummary> recipeSummaries(const std::vector<recipes::RecipeStore::LibraryEntry>& entries);
std::vector<RecipeSummary> recipeSummaries(const std::vector<std::string>& ids,
                                           const std::vector<recipes::RecipeStore::LibraryEntry>& entries);

// "PelorinShortcuts" in the private run-time folder (0700, cleared at logout).
std::filesystem::path stagingRoot();
// Writes content that came without a file into a new folder of its own under root (0700) and
// answers the file (0600, created exclusively). Only the last name component is kept; one that
// is empty, ".", "..", stagingMark, or holds "/" or NUL becomes "image". The folder's name starts
// with this process's stagingOwner(), so that a later start knows whose it was, and it holds
// stagingMark for as long as it holds the copy.
std::string stagingOwner();
inline constexpr std::string_view stagingMark = ".pelorin-staged";
// The call that staged `file` has ended: the copy and its mark go, and the folder with them
// when nothing else is in it. Outputs written beside the copy (a call without a folder to save
// to) were answered and stay.
void settleStaged(const std::filesystem::path& file);
// Removes the folders under root whose staging process has ended (`running` says whether the
// process with this id and start time still runs) while they still hold their copy, or nothing
// at all; a folder whose call had settled keeps the outputs it answered, and anything else
// stays. Answers how many went.
int removeStagingOfEndedProcesses(const std::filesystem::path& root,
                                  const std::function<bool(long pid, std::uint64_t startTime)>& running);
std::filesystem::path stagedFile(std::string_view named, std::string_view data, const std::filesystem::path& root);
std::string stagedName(std::string_view named);

} // namespace AgentIntentMapping

} // namespace pelorin::agent
