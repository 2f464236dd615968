// The router of file-manager requests (pelorin://enlarge, recipe, recipes): reads the request
// URL, resolves the selected photos and folders, applies the folder-destination rule and the
// first-run gate, and submits the run's export jobs, whose outcomes one aggregator sums into the
// run's summary for the presenter.
//
// Main thread only, no locks: requests arrive from the application's URL dispatch, presenters
// and the export controller call back there. The router keeps no state between requests; what
// the gate remembers lives in the menu store. Failures go to the presenter, never thrown.
#pragma once
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunRecords.h"

#include "batch/FolderBatchWalker.h"
#include "engine/decoders/SourceProbe.h"
#include "export/ExportJob.h"
#include "menumodel/FilesRequestURL.h"
#include "recipes/RecipeBatchPlanner.h"
#include "recipes/RecipeStore.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::filesmenu {

class FilesRunRouter : public std::enable_shared_from_this<FilesRunRouter> {
public:
    struct ParsedURL {
        struct Kind {
            enum class Case { enlarge, recipe, recipes };
            Case kind = Case::enlarge;
            int scale = 0;                 // enlarge: 2, 4 or 8
            std::optional<std::string> id; // recipe: never empty; recipes: optional

            static Kind enlarge(int scale) { return {Case::enlarge, scale, std::nullopt}; }
            static Kind recipe(std::string id) { return {Case::recipe, 0, std::move(id)}; }
            static Kind recipes(std::optional<std::string> id) { return {Case::recipes, 0, std::move(id)}; }
            bool operator==(const Kind&) const = default;
        };

        Kind kind;
        // Absolute paths of the selected items as bytes, in query order, duplicates included.
        std::vector<std::string> paths;

        bool operator==(const ParsedURL&) const = default;
    };

    class ParseError : public std::runtime_error {
    public:
        enum class Case { unknownHost, invalidScale, invalidPaths, missingID };
        explicit ParseError(Case c);
        Case errorCase() const { return case_; }
        bool operator==(const ParseError& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    // Bounds on what one request may carry: a request over them is refused, never truncated.
    static constexpr std::size_t maxURLBytes = 16u << 20;
    static constexpr std::size_t maxPaths = FilesRequestURL::maxPaths;
    static constexpr std::size_t maxPathBytes = 4095; // PATH_MAX without its terminator

    // Throws ParseError only.
    static ParsedURL parse(std::string_view url);

    // ---- Runs

    // One export job as the router hands it over: paths, options, unattended (always true here),
    // quit-when-done, the folder naming, assigned outputs and planned sizes, and onFinished.
    using Submission = exporting::Submission;

    struct Dependencies {
        // The library entry with this id (the recipe's own id, or a refused file's path or the
        // file its id names, RecipeStore::named).
        std::function<std::optional<recipes::RecipeStore::LibraryEntry>(const std::string& id)> recipeEntry;
        std::function<bool(const std::filesystem::path&)> isDirectory;
        std::function<batch::FolderBatchWalker::WalkResult(const std::filesystem::path& folder, bool recurse)> walk;
        // Folder entries (is it a photo?) and recipe runs (what size is it?).
        std::function<engine::SourceProbe(const std::filesystem::path&)> probe;
        std::function<bool()> isAppWindowVisible;
        std::function<void(const std::optional<std::string>& id)> openRecipesWindow;
        std::function<void(Submission)> submit;
        FilesMenuStore* store = nullptr; // not owned
        // One line per request routed and per first-run answer, saying what became of it, so a
        // user's report can be read; the system log's "finder" category unless replaced.
        std::function<void(const std::string& line)> note = logLine;
        static void logLine(const std::string& line);
        // Why no new file can be made in a destination folder, or nothing: asked before a run is
        // submitted, so a folder that takes nothing is said before any photo is rendered.
        std::function<std::optional<std::string>(const std::filesystem::path&)> writeRefusal =
            batch::FolderBatchWalker::destinationWriteRefusal;

        // The real ones: the recipe library, stat (following links; false when it fails), the
        // folder walker, the source probe, the export presenter's main window, the installed
        // Recipes window, the shared export controller and the shared menu store.
        Dependencies();
        Dependencies(decltype(recipeEntry) recipeEntry, decltype(isDirectory) isDirectory, decltype(walk) walk,
                     decltype(probe) probe, decltype(isAppWindowVisible) isAppWindowVisible,
                     decltype(openRecipesWindow) openRecipesWindow, decltype(submit) submit, FilesMenuStore* store);
    };

    // Opens the Recipes window (selecting a recipe); the application installs it. Without one the
    // default dependency only writes a log line.
    static void installRecipesWindow(std::function<void(const std::optional<std::string>& id)> open);

    // Created on first use with the default dependencies.
    static FilesRunRouter& shared();
    // A router of its own; first-run completions hold it weakly.
    static std::shared_ptr<FilesRunRouter> make(Dependencies dependencies);

    const Dependencies& dependencies() const { return dependencies_; }

    // A run's end: its summary to the presenter in use, its status kept for the program's exit.
    static void announce(const FilesRunSummary& summary);
    // The worst status of the runs that ended in this process (0 done, 2 partial, 3 failed), which
    // a program started only for them ends with. Main thread.
    static int finishedRunsStatus();
    // Requests whose first-run prompt has not been answered yet (shown or not): the program
    // does not end under them. Main thread.
    static int unansweredRequests();

    // Parses and routes; a URL that does not parse is dropped (with a line in the log only).
    void handle(std::string_view url);
    // Routes one request and notes what became of it: a first-run prompt, a run submitted (or
    // ended at once, nothing left to export), the errors handed to the presenter, the Recipes
    // window.
    void route(const ParsedURL& request);
    // The request as its log line names it: "enlarge 2× (3 items)", "recipe “web” (1 item)".
    static std::string requestText(const ParsedURL& request);

    // Canonical sources, de-duplicated by exact path, in selection order, the selected folders
    // that could not be listed (as selected), the selected files and the entries of selected
    // folders named like photos that are none, and the photos that are gone, each with why
    // (FolderBatchWalker::classifySelected and classifySource; each once, in selection order, a
    // folder's in walk order): the run counts the former as skipped and the latter as failed, and
    // its receipt says why. A photo whose header cannot be read is among the sources, for the size
    // rule to fail (once per recipe output). Other names of a folder that hold no image are passed
    // over without a word. A file reached by two names is in one list once, under the first.
    struct SourceResolution {
        std::vector<std::filesystem::path> sources;
        std::vector<std::string> folderFailures;
        std::vector<batch::FolderBatchWalker::LeftOut> leftOut;
        std::vector<batch::FolderBatchWalker::LeftOut> unreadable;
        bool operator==(const SourceResolution&) const = default;

        // "name: why" for each entry left out, and for each one gone, as the receipt lists them.
        std::vector<std::string> leftOutReasons() const;
        std::vector<std::string> unreadableReasons() const;
        // Every file of the three lists: what the first-run prompt's Files row counts, so that
        // its Exports row (ready, skipped, can't be exported) adds up to it.
        std::int64_t namedCount() const;
    };

    struct FolderDestinationResolution {
        enum class Case { ok, needsDestination, insideInput };
        Case kind = Case::needsDestination;
        std::filesystem::path destination; // ok: as picked, not canonicalised

        static FolderDestinationResolution ok(std::filesystem::path p) { return {Case::ok, std::move(p)}; }
        static FolderDestinationResolution needsDestination() { return {Case::needsDestination, {}}; }
        static FolderDestinationResolution insideInput() { return {Case::insideInput, {}}; }
        bool operator==(const FolderDestinationResolution&) const = default;
    };

    // The explicit destination, else the stored one; refused when, canonically, it equals a
    // selected folder, lies inside one or contains one (paths compared as exact bytes). Whether it
    // can be written is the router's later question.
    static FolderDestinationResolution resolveFolderDestination(
        const std::optional<std::string>& explicitDestination,
        const std::optional<std::filesystem::path>& storedFallback,
        const std::vector<std::filesystem::path>& selectedFolders);

    // Planner inputs per output, in recipe order: a forced destination, else the output's own,
    // else one input per parent folder of the sources (exact paths, ascending byte order).
    static std::vector<recipes::RecipeBatchPlanner::Input> buildInputs(
        const std::vector<recipes::RecipeOutputDraft>& outputs, const std::vector<std::filesystem::path>& sources,
        const std::map<std::int64_t, std::filesystem::path>& forcedDestinations = {});

    static FilesFirstRunContext firstRunContext(const std::string& recipeName, const recipes::RecipeBatchPlan& plan,
                                                std::int64_t uniqueSourceCount, bool includesFolderSelection,
                                                bool includesSubfolders);

    // The export settings of one recipe output in a file-manager run: its own size, format,
    // colour, JPEG, WebP and method; strength 1.0 when absent, clamped to 0.1…1.0; no canvas.
    static exporting::ExportOptions recipeOutputOptions(const recipes::RecipeOutputDraft& output);

    // The first-run prompt's description of one output.
    static FilesFirstRunContext::Output describeOutput(const exporting::ExportOptions& options,
                                                       const std::optional<std::filesystem::path>& destination);
    // "Fit within 1920 × 1080 px" for the bounding box (fractions cut off), else the size label.
    static std::string sizeLabel(const exporting::ExportOptions& options);
    // Enhance (AI) only: the strength clamped to 0.1…1.0 in whole percent (not finite: 100).
    static std::optional<int> aiDetailPercent(const exporting::ExportOptions& options);

private:
    explicit FilesRunRouter(Dependencies dependencies) : dependencies_(std::move(dependencies)) {}

    // What became of the request being routed, gathered for its log line.
    struct Fate {
        std::vector<std::string> events;
    };
    void noteFate(std::string event) const;
    // Runs `step` gathering what became of the request, then notes one line for it.
    void noting(const std::string& request, std::string first, const std::function<void()>& step);
    void presentError(const FilesRunError& error, const FilesRunContext& context) const;

    void runEnlarge(int scale, const std::vector<std::string>& rawPaths);
    void runRecipe(const std::string& id, const std::vector<std::string>& rawPaths);
    SourceResolution resolveSources(const std::vector<std::string>& rawPaths, bool includeSubfolders) const;
    // The sources to run, after presenting the folders that could not be listed; nothing (after
    // "no images found") when none is left.
    std::optional<SourceResolution> sourcesToRun(const std::vector<std::string>& rawPaths, bool includeSubfolders,
                                                 const FilesRunContext& context) const;
    // The rule's destination, or nothing after presenting why a folder run cannot go there (the
    // rule's refusal, or a folder that takes no new file).
    std::optional<std::filesystem::path> destinationOrPresent(const FolderDestinationResolution& rule,
                                                              const FilesRunContext& context) const;
    // False after presenting that no new file can be made in `destination`.
    bool writableOrPresent(const std::filesystem::path& destination, const FilesRunContext& context) const;
    std::vector<std::filesystem::path> selectedFolderURLs(const std::vector<std::string>& rawPaths) const;
    // The completion handed to the first-run prompt.
    std::function<void(FilesFirstRunDecision)> proceed(const FilesMenuIdentity& identity,
                                                       const FilesFirstRunContext& context, std::optional<int> scale,
                                                       std::function<void(FilesRunRouter&)> submit);
    std::string routing_; // the request being routed, as its line names it
    // `leftOut`: why entries of selected folders named like photos are none ("name: why");
    // `unreadable`: why photos handed over are gone (failed before the run).
    void submitPlan(const recipes::RecipeBatchPlan& plan, const recipes::RecipeDraft& draft,
                    const std::vector<std::string>& leftOut, const std::vector<std::string>& unreadable);

    Dependencies dependencies_;
    Fate* fate_ = nullptr; // while a request is routed
};

} // namespace pelorin::filesmenu
