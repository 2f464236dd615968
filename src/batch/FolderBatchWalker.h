// Folder batches: which files of a folder take part, whether a destination may receive the
// outputs, how each file is classified against the requested output, and the preflight.
//
// A caseless namespace of functions with no state: safe from any thread. The walk and the probe
// block on the file system on the caller's thread. Nothing here throws; problems come back as
// values (a failure sentence, an exclusion).
#pragma once
#include "batch/PreflightException.h"
#include "batch/PreflightReport.h"
#include "engine/decoders/SourceProbe.h"

#include "engine/DimensionResolver.h"
#include "engine/EngineTypes.h"
#include "export/ExportPreflight.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::batch {

namespace FolderBatchWalker {

using Path = std::filesystem::path;

// An entry of the folder that a one-level walk does not list although it is named like a photo
// (a link, a folder called x.jpg, a pipe, a device, a socket), with the sentence that says why
// (classifySource's).
struct LeftOut {
    Path path;
    std::string reason;
    bool operator==(const LeftOut&) const = default;
};

struct WalkResult {
    std::vector<Path> files;            // sorted by full path, byte-wise (Unicode scalar order)
    std::optional<std::string> failure; // the folder could not be walked; files is then empty
    std::vector<LeftOut> leftOut;       // one-level walks only, sorted like files
};

// Symbolic links resolved along the whole path, then "." and ".." removed; a path that does
// not exist keeps its unresolved tail. Two locations are the same when these are equal.
Path canonicalLocation(const Path& path);

// Lists the files of `inputFolder` (one level, or the whole tree when `recurse`), leaving out
// everything in or below a destination.
//
// Links: the input folder is walked at its target, but no link below it is ever followed. A
// deep walk lists a link (to a file or to a folder) as a file entry, so a link loop cannot make
// it revisit a folder; a one-level walk lists regular files only. Hidden entries (names
// beginning with ".") and everything below a hidden folder are passed over by every walk, without
// a word: a hidden photo is enlarged only when it is named itself. What the one-level walk passes
// over is reported in leftOut when it is named like a photo; other names (notes, sidecars) are
// passed over without a word.
WalkResult walkDetailed(const Path& inputFolder, bool recurse, const std::vector<Path>& destinations = {});
std::vector<Path> walk(const Path& inputFolder, bool recurse, const std::vector<Path>& destinations = {});

// --- What a batch makes of one entry of a folder, whichever road the folder came by (the Files
// menu, the bus, the agent, Open Folder…, a recipe plan).
//
// Not a photo at all (a folder, a pipe, a socket, a device, a link to nothing, a link a one-level
// walk does not take, an empty file, a file with no image in it): skipped, said when the entry is
// named like a photo and passed over without a word otherwise (notes, sidecars, hidden files). A
// photo whose header cannot be read (damaged, or no access): failed. Everything else is a photo;
// whether it fits the requested output is classifyDetailed's question, and a photo damaged past
// its header fails when it is decoded, with the engine's sentence.
struct SourceVerdict {
    enum class Kind { photo, skip, fail, passOver };
    // Why, for the exclusion lists' causes and the agent's error codes.
    enum class Cause { none, linkToNothing, link, notAFile, empty, notAnImage, unreadable, gone };
    Kind kind = Kind::photo;
    Cause cause = Cause::none;
    std::string reason; // the sentence of a skip or a failure
    bool operator==(const SourceVerdict&) const = default;
};

// `listed`: the walk listed the entry (a deep walk lists links; a one-level walk regular files
// only). `probe` reads the header of what passes the file-system checks; absent: such an entry
// counts as a photo. An entry that is not there (gone since the walk) is passed over when the
// probe finds no image.
SourceVerdict classifySource(const Path& entry, const std::function<engine::SourceProbe(const Path&)>& probe,
                             bool listed);

// The same judgement of an entry handed over by itself (selected in Files, named in a request)
// instead of found in a folder, with the same cause and sentence, whatever its name, and a link
// standing for what it points to. What was asked for is never passed over nor skipped: what is no
// photo at all (a text file, a sidecar, an empty file, a pipe) fails, and so does an entry that is
// not there at all (as gone).
SourceVerdict classifySelected(const Path& entry, const std::function<engine::SourceProbe(const Path&)>& probe);

// The exclusion a skipped or failed verdict makes in a preflight list: code UNREADABLE, cause
// notAnImage for a skip and unreadable for a failure, the verdict's sentence.
PreflightException exclusionOf(const SourceVerdict& verdict);

// True when the location or a folder above it (the root included) is one of `destinations`,
// a set of canonical locations.
bool isExcluded(const Path& path, const std::set<Path>& destinations);

// Nothing when `destination` may receive the outputs of a batch over `input`; else why not.
std::optional<std::string> destinationRejection(const Path& input, const Path& destination);

// Nothing when a file can be made and removed in `destination` (or, while it does not exist yet,
// in the nearest folder above it that does, where it would be made); else the sentence that says
// it cannot (a read-only or immutable folder, no permission). Makes and removes one empty
// temporary file there.
std::optional<std::string> destinationWriteRefusal(const Path& destination);

// --- Classification of one probed source against the requested output.

struct Classification {
    std::optional<PreflightException> exception;
    std::optional<engine::ResolvedSize> size; // exactly one of the two is present
};

// `source` is the file `probe` was read from; a photo too large to open, or too large for this
// output at any size, is said in the engine's words (ResampleEngine::oversizedSource), which name it.
Classification classifyDetailed(const Path& source, const engine::SourceProbe& probe, engine::SizeMode mode,
                                double value, double boxWidth, double boxHeight,
                                const std::optional<std::string>& outputFormat, bool explicit8Bit,
                                engine::ResampleMethod method);

std::pair<std::optional<PreflightExceptionClass>, std::optional<engine::ResolvedSize>> classify(
    const Path& source, const engine::SourceProbe& probe, engine::SizeMode mode, double value, double boxWidth,
    double boxHeight, const std::optional<std::string>& outputFormat, bool explicit8Bit, engine::ResampleMethod method);

// "4×", "longest side 3,000 px", "1,200 × 800 px", "150%".
std::string requestedTargetText(engine::SizeMode mode, double value, double boxWidth, double boxHeight);

// The batch memory rule: 1,600,000,000 working bytes at most. Enhance counts what its banded
// export holds (the 8-bit output, and apart from it the bands), as the engine does.
inline constexpr long long batchMemoryLimit = exporting::ExportPreflight::memoryLimit;
long long estimatedPeakWorkingBytes(int sourceW, int sourceH, int outputW, int outputH, engine::ResampleMethod method,
                                    const std::optional<std::string>& outputFormat);
bool exceedsMemoryAdmission(int sourceW, int sourceH, int outputW, int outputH, engine::ResampleMethod method,
                            const std::optional<std::string>& outputFormat);

// --- Preflight of a list of files.

// The first candidate output path of a queued file (the naming engine's), or nothing when it
// cannot be computed. Arguments: output folder, template, source path, width, height, method
// label, format token, sku.
using FirstCandidatePath =
    std::function<std::optional<std::string>(const std::string& outputFolder, const std::string& templateText,
                                             const std::string& sourcePath, int outputW, int outputH,
                                             const std::string& methodLabel, const std::string& formatToken,
                                             const std::optional<std::string>& sku)>;

struct PreflightRequest {
    engine::SizeMode mode = engine::SizeMode::x4;
    double value = 0;
    double boxWidth = 0;
    double boxHeight = 0;
    std::optional<std::string> outputFormat = std::nullopt;
    bool explicit8Bit = false;
    engine::ResampleMethod method = engine::ResampleMethod::estimate;
    std::optional<Path> outputFolder = std::nullopt;
    std::optional<std::string> templateText = std::nullopt;
    std::optional<std::string> sku = std::nullopt;
    std::optional<std::string> methodLabel = std::nullopt;
    std::function<bool(const std::string&)> exists = nullptr;          // absent: no collision check
    std::function<std::string(const Path&)> outputFormatFor = nullptr; // absent: outputFormat for every file
    FirstCandidatePath firstCandidatePath = nullptr;                   // absent: the naming engine's
    // Whether the output folder takes files (destinationWriteRefusal); its sentence becomes the
    // report's folderFailure. Absent: not checked.
    std::function<std::optional<std::string>(const Path& outputFolder)> writeRefusal = nullptr;
    // What the walk passed over named like a photo (WalkResult::leftOut): excluded with its reason.
    std::vector<LeftOut> leftOut = {};
};

// Each file is sorted by classifySource first (what is no photo at all, or whose header cannot be
// read, is excluded with its sentence; what it passes over is left out of the report) and then
// classified against the requested output; each is probed once.
PreflightReport runPreflight(const std::vector<Path>& files,
                             const std::function<engine::SourceProbe(const Path&)>& probe,
                             const PreflightRequest& request);

} // namespace FolderBatchWalker
} // namespace pelorin::batch
