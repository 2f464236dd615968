// A saved recipe chosen in the file manager: every output of the recipe over the selected photos
// and folders, planned by the recipe planner and submitted as one export job per planned unit,
// all summed into one run summary.
#include "filesmenu/FilesRunRouter.h"

#include "filesmenu/FilesRunAggregator.h"
#include "filesmenu/FilesRunPresenter.h"
#include "filesmenu/FilesRunSummaryFormatter.h"

#include "platform/Uuid.h"

#include <cmath>

namespace pelorin::filesmenu {

namespace fs = std::filesystem;

std::vector<recipes::RecipeBatchPlanner::Input> FilesRunRouter::buildInputs(
    const std::vector<recipes::RecipeOutputDraft>& outputs, const std::vector<fs::path>& sources,
    const std::map<std::int64_t, fs::path>& forcedDestinations) {
    std::vector<recipes::RecipeBatchPlanner::Input> inputs;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const auto index = static_cast<std::int64_t>(i);
        const auto& output = outputs[i];
        if (const auto forced = forcedDestinations.find(index); forced != forcedDestinations.end()) {
            inputs.push_back({index, output, forced->second, sources});
        } else if (output.destinationPath) {
            inputs.push_back({index, output, fs::path(*output.destinationPath), sources});
        } else {
            // Exact paths, byte order: UTF-8 byte order is code-point order, and canonically
            // equivalent names are different folders here.
            std::map<std::string, std::vector<fs::path>> byFolder;
            for (const auto& source : sources) byFolder[source.parent_path().string()].push_back(source);
            for (auto& [folder, files] : byFolder)
                inputs.push_back({index, output, fs::path(folder), std::move(files)});
        }
    }
    return inputs;
}

exporting::ExportOptions FilesRunRouter::recipeOutputOptions(const recipes::RecipeOutputDraft& output) {
    exporting::ExportOptions options;
    options.sizeMode = output.sizeMode;
    options.sizeValue = output.sizeValue;
    options.boxWidth = output.boxWidth;
    options.boxHeight = output.boxHeight;
    options.format = output.format;
    options.formatFollowsSource = false;
    options.colourPolicy = output.colourPolicy;
    options.jpeg = output.jpeg;
    options.webp = output.webp;
    options.method = output.method;
    const double strength = output.estimateStrength.value_or(1.0);
    options.estimateStrength = std::isfinite(strength) ? std::clamp(strength, 0.1, 1.0) : 1.0;
    // Canvas steps never run on a file-manager batch, whatever the recipe declares.
    options.canvas.reset();
    options.canvasConfirmation.reset();
    return options;
}

FilesFirstRunContext FilesRunRouter::firstRunContext(const std::string& recipeName,
                                                     const recipes::RecipeBatchPlan& plan,
                                                     std::int64_t uniqueSourceCount, bool includesFolderSelection,
                                                     bool includesSubfolders) {
    FilesFirstRunContext context;
    context.itemTitle = recipeName;
    for (const auto& unit : plan.units) {
        context.outputs.push_back(describeOutput(recipeOutputOptions(unit.output), unit.destination));
        context.outputs.back().number = static_cast<int>(unit.outputIndex) + 1;
    }
    context.uniqueSourceCount = uniqueSourceCount;
    context.includesFolderSelection = includesFolderSelection;
    context.includesSubfolders = includesSubfolders;
    context.readyCount = static_cast<std::int64_t>(plan.rows().size());
    // What the plan leaves out fails in the run, as the summary counts it; the run adds what it
    // skipped and what failed before planning.
    context.skippedCount = 0;
    context.failedCount = static_cast<std::int64_t>(plan.exceptions.size());
    context.isQuickExport = false;
    return context;
}

void FilesRunRouter::runRecipe(const std::string& id, const std::vector<std::string>& rawPaths) {
    const FilesMenuIdentity identity = FilesMenuIdentity::recipe(id);
    const FilesRunContext context{identity, std::nullopt};
    auto presenter = [] { return FilesRunPresenter::shared(); };
    FilesMenuStore& store = *dependencies_.store;

    const auto entry = dependencies_.recipeEntry(id);
    if (!entry) {
        presentError(FilesRunError::recipeMissing(), context);
        return;
    }
    if (!entry->draft) {
        presentError(FilesRunError::recipeInvalid(entry->refusal.value_or("")), context);
        return;
    }
    const recipes::RecipeDraft& draft = *entry->draft;

    const bool includeSubfolders = store.includeSubfolders(identity);
    const auto resolved = sourcesToRun(rawPaths, includeSubfolders, context);
    if (!resolved) return;
    const SourceResolution& resolution = *resolved;

    const auto folders = selectedFolderURLs(rawPaths);
    std::map<std::int64_t, fs::path> forced;
    if (!folders.empty()) {
        const auto stored = store.folderDestination(identity);
        for (std::size_t i = 0; i < draft.outputs.size(); ++i) {
            auto destination = destinationOrPresent(resolveFolderDestination(draft.outputs[i].destinationPath, stored,
                                                                             folders),
                                                    context);
            if (!destination) return;
            forced[static_cast<std::int64_t>(i)] = std::move(*destination);
        }
    } else {
        // An output's own folder is the run's destination as a folder run's is.
        for (const auto& output : draft.outputs)
            if (output.destinationPath && !writableOrPresent(fs::path(*output.destinationPath), context)) return;
    }

    const auto inputs = buildInputs(draft.outputs, resolution.sources, forced);
    const recipes::RecipeBatchPlan plan = recipes::RecipeBatchPlanner::plan(inputs, dependencies_.probe);
    FilesFirstRunContext prompt = firstRunContext(draft.name, plan, resolution.namedCount(), !folders.empty(),
                                                  includeSubfolders);
    // Every file counts once per output, as the plan counts the photos: what is no photo, or gone,
    // is so for each output.
    const auto outputs = static_cast<std::int64_t>(draft.outputs.size());
    prompt.outputsPerFile = outputs;
    prompt.skippedCount = static_cast<std::int64_t>(resolution.leftOut.size()) * outputs;
    prompt.failedCount += static_cast<std::int64_t>(resolution.unreadable.size()) * outputs;

    // A run waiting for its decision keeps this plan: nothing is planned again when it comes.
    auto submit = [plan, draft, leftOut = resolution.leftOutReasons(), unreadable = resolution.unreadableReasons()](
                      FilesRunRouter& router) { router.submitPlan(plan, draft, leftOut, unreadable); };
    if (store.isAcknowledged(identity)) {
        submit(*this);
        return;
    }
    presenter()->presentFirstRun(prompt, proceed(identity, prompt, std::nullopt, std::move(submit)));
}

void FilesRunRouter::submitPlan(const recipes::RecipeBatchPlan& plan, const recipes::RecipeDraft& draft,
                                const std::vector<std::string>& leftOut, const std::vector<std::string>& unreadable) {
    // The jobs are parts of one run: Stop on any of them stops them all.
    const auto jobs = plan.batches(platform::makeUuid());
    std::int64_t numbered = 0;
    for (const auto& unit : plan.units)
        for (const auto& row : unit.rows) numbered += row.numberedForCollision ? 1 : 0;
    // What is no photo is skipped; the photos that are gone, then what the plan left out (a header
    // that cannot be read, an output a photo cannot be made of) fail, as an Enlarge has them. Each
    // counts once per output, as the first-run prompt counted it; its reason is listed once, saying
    // which outputs it stands for.
    const auto outputCount = static_cast<std::int64_t>(draft.outputs.size());
    std::vector<std::string> reasons;
    for (const auto* everyOutput : {&leftOut, &unreadable})
        for (const auto& reason : *everyOutput)
            reasons.push_back(FilesRunSummaryFormatter::reasonLine(reason, outputCount, std::nullopt));
    for (const auto& exception : plan.exceptions)
        reasons.push_back(
            FilesRunSummaryFormatter::reasonLine(exception.source.filename().string() + ": " + exception.explanation(),
                                                 outputCount, exception.outputIndex));
    const auto skipped = static_cast<std::int64_t>(leftOut.size()) * outputCount;
    const auto failed = static_cast<std::int64_t>(unreadable.size()) * outputCount +
                        static_cast<std::int64_t>(plan.exceptions.size());
    const std::size_t parts = jobs.size();
    noteFate(parts == 0 ? std::string("nothing left to export: run announced")
                        : "run submitted (" + std::to_string(parts) + (parts == 1 ? " job)" : " jobs)"));
    auto aggregator = std::make_shared<FilesRunAggregator>(static_cast<int>(jobs.size()), draft.name, skipped, numbered,
                                                           announce, std::move(reasons), failed);

    for (const auto& [unit, part] : jobs) {
        // Not made here: the job makes its folder when it is queued, and it is taken away again
        // when the run ends with nothing written in it.
        Submission job;
        job.part = part;
        job.unattended = true;
        job.quitWhenDone = !dependencies_.isAppWindowVisible();
        job.options = recipeOutputOptions(unit->output);
        job.folderBatch = exporting::FolderBatchNaming{unit->destination, unit->output.namingTemplate, "",
                                                       std::nullopt};
        std::vector<fs::path> outputs;
        std::vector<std::pair<long long, long long>> sizes;
        for (const auto& row : unit->rows) {
            job.paths.push_back(row.source);
            outputs.emplace_back(row.outputPath);
            sizes.emplace_back(row.width, row.height);
        }
        job.assignedOutputs = std::move(outputs);
        job.plannedSizes = std::move(sizes);
        job.onFinished = [aggregator, outputCount, index = unit->outputIndex](exporting::JobOutcome outcome) {
            for (auto& reason : outcome.reasons)
                reason = FilesRunSummaryFormatter::reasonLine(reason, outputCount, index);
            aggregator->record(outcome);
        };
        dependencies_.submit(std::move(job));
    }
}

} // namespace pelorin::filesmenu
