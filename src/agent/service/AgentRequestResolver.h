// Request resolution: one agent request becomes a plan of exports or a finished "rejected"
// result. Validates the header, collects and de-duplicates the sources, validates the settings,
// plans sizes, formats and output paths, and keeps outputs off the job's own sources.
//
// A caseless namespace of pure functions: every look at the world (clock, files, settings,
// recipes, probes, folder walks, format support) goes through Environment. Writes nothing,
// logs nothing, never throws to its caller. Runs on the caller's thread.
#pragma once
#include "agent/AgentRequest.h"
#include "agent/AgentResult.h"
#include "agent/service/AgentResolvedPlan.h"

#include "batch/FolderBatchWalker.h"
#include "batch/PreflightException.h"
#include "engine/ExportSettingsTable.h"
#include "engine/decoders/SourceProbe.h"
#include "recipes/RecipeStore.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::agent {

using AgentRecipeEntry = recipes::RecipeStore::LibraryEntry;

// A refusal raised while resolving; its code and message go into the result unchanged.
struct AgentResolveFailure {
    AgentErrorCode code = AgentErrorCode::invalidArgument;
    std::string message;
    bool operator==(const AgentResolveFailure&) const = default;
};

namespace AgentRequestResolver {

inline constexpr double maxClockSkew = 300.0;
inline constexpr double factoryStrength =
    engine::ExportSettingsTable::row(engine::ExportSetting::estimateStrength).byDefault;

struct Environment {
    AgentAppInfo app;
    TimePoint now{};
    std::function<AgentExportOptions()> savedOptions;
    std::function<std::vector<AgentRecipeEntry>()> recipeEntries;
    std::function<engine::SourceProbe(const std::filesystem::path&)> probe;
    // What exists at a path, following symbolic links; nothing when nothing is there.
    std::function<std::optional<AgentSourceKind>(const std::string&)> itemKind;
    std::function<batch::FolderBatchWalker::WalkResult(const std::filesystem::path&, bool,
                                                       const std::vector<std::filesystem::path>&)>
        walk;
    std::function<bool(engine::ExportFormat)> canWriteFormat;
    std::optional<std::string> exportDate; // fixed {date} text; else today's local date
    // Whether outputs can be written into a folder (made first when it is not there yet); absent:
    // every folder can. The items of a folder that cannot take them fail before the run, and a
    // dry run says so.
    std::function<bool(const std::filesystem::path&)> folderWritable;
    // What a source named as a file is, judged as every road judges a selected entry
    // (FolderBatchWalker::classifySelected: no photo at all, gone or unreadable fails, each with
    // its sentence), reading headers through the given probe; absent: every source is a photo for
    // planning to classify.
    std::function<batch::FolderBatchWalker::SourceVerdict(
        const std::filesystem::path&, const std::function<engine::SourceProbe(const std::filesystem::path&)>&)>
        classifySelected;

    // Outputs that other jobs of this process are writing or will write (absent: none), and the
    // claim of one for this job (false when another job got it first; absent: always granted).
    std::function<bool(const std::string&)> inFlight;
    std::function<bool(const std::string&)> claim;

    bool exists(const std::string& path) const { return itemKind(path).has_value(); }
    bool writtenByAnotherJob(const std::string& path) const { return inFlight && inFlight(path); }
    bool claimed(const std::string& path) const { return !claim || claim(path); }

    // The live world: stored settings, the recipe library, the source probe, the folder walker
    // and this machine's encoders.
    static Environment live(AgentAppInfo app, TimePoint now);
};

AgentResolution resolve(const AgentRequest& request, const Environment& environment);
std::optional<AgentResolveFailure> headerFailure(const AgentRequest& request, const Environment& environment);
AgentResult rejectedResult(const AgentRequest& request, const AgentResolveFailure& failure,
                           const Environment& environment);
AgentResultRequest echoOf(const AgentRequest& request);

AgentExportOptions factoryOptions();

// Symbolic links in the folders above resolved; the last component kept as written.
std::string canonicalPath(const std::string& path);
// The set holds paths in composed form (NFC); the path matches as written, composed, or by its
// composed canonical path.
bool isProtected(const std::string& path, const std::set<std::string>& protectedPaths);
AgentErrorCode exclusionCode(const batch::PreflightException& exception);

// "Another job is writing “name”." and what to do about it.
std::string anotherJobMessage(const std::filesystem::path& output);

// The output path of one source and the action planned for it. Adds the accepted path, in
// composed form (NFC), to `reserved`, except for a skip of an existing first candidate, and claims
// it for the job. A name another job is writing is passed over like an existing file under
// "number"; under "skip" and "overwrite", which keep the name, it throws AgentResolveFailure
// (outputExists, anotherJobMessage). Throws exporting::NamingError.
std::pair<std::string, AgentPlanAction> outputPath(AgentIfExists ifExists, const std::filesystem::path& folder,
                                                   const std::string& templateText, const std::filesystem::path& source,
                                                   const engine::ResolvedSize& size, engine::ResampleMethod method,
                                                   engine::ExportFormat format, int index,
                                                   std::set<std::string>& reserved,
                                                   const std::set<std::string>& protectedPaths, const Environment& env);

} // namespace AgentRequestResolver
} // namespace pelorin::agent
