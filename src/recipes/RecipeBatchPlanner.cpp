/*
 * Turns recipe outputs and their source files into export rows with final sizes and paths, or into
 * exclusions with a reason. For each output in turn, a file passes through probing, a verdict on
 * the source, sizing for that output, the canvas fit and naming, and the first step that refuses
 * it ends its way. Probes, verdicts and claimed names are shared by all outputs of one call. Names
 * depend on what was claimed before, so the order of inputs and files affects the result.
 */
#include "recipes/RecipeBatchPlanner.h"

#include "batch/FolderBatchWalker.h"
#include "export/NamingEngine.h"
#include "platform/Files.h"
#include "subject/CanvasComposer.h"

#include <map>
#include <set>
#include <system_error>

namespace pelorin::recipes::RecipeBatchPlanner {

namespace fs = std::filesystem;

namespace {

// The canvas the output's export settings carry (only an exact one travels with a recipe).
std::optional<subject::Canvas> exportCanvas(const RecipeOutputDraft& output) {
    if (output.canvas && output.canvas->mode == subject::Canvas::modeExact) return output.canvas;
    return std::nullopt;
}

} // namespace

// Looks at the path itself without following a final link, so a dangling link still counts as
// occupied. The error code overload reports trouble without throwing.
bool itemExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

RecipeBatchPlan plan(const std::vector<Input>& inputs, const Probe& probe, const Exists& exists) {
    RecipeBatchPlan result;
    // Names promised to earlier rows, across all inputs. Nothing is written during planning, so
    // the existence test cannot see them, and two outputs sharing a folder could otherwise be
    // given the same path.
    std::set<std::string> claimed;
    // A probe describes the source alone, whatever the output asks for, so a file used by three
    // outputs is probed once.
    std::map<fs::path, engine::SourceProbe> probes;
    using Verdict = batch::FolderBatchWalker::SourceVerdict;
    std::map<fs::path, Verdict> verdicts;
    // An empty function falls back to itemExists. The reference keeps the chosen temporary alive
    // until the call ends.
    const Exists& occupied = exists ? exists : Exists(itemExists);

    for (const Input& input : inputs) {
        const RecipeOutputDraft& output = input.output;
        const std::string summary = output.summary();
        const std::string formatToken(output.format.rawValue());
        std::vector<RecipeBatchPlan::Row> rows;
        // Claims are kept by the folder's identity, so a link to a folder claims what the folder does.
        const std::string place = platform::files::folderIdentity(input.destination) + "/";

        for (const fs::path& file : input.files) {
            const auto leaveOut = [&](const batch::PreflightException& detail) {
                result.exceptions.push_back({.outputIndex = input.outputIndex,
                                             .outputSummary = summary,
                                             .source = file,
                                             .reason = RecipeBatchPlan::Exception::Reason::preflight(detail.code),
                                             .detail = detail});
            };
            auto cached = probes.find(file);
            if (cached == probes.end()) cached = probes.emplace(file, probe(file)).first;

            // Not a photo at all, or a header that cannot be read: in the words every road uses.
            auto judged = verdicts.find(file);
            // The verdict is also kept per source. The lambda hands over the cached probe, so
            // classifying does not read the file again.
            if (judged == verdicts.end()) {
                const auto probed = [&](const fs::path&) { return cached->second; };
                judged = verdicts.emplace(file, batch::FolderBatchWalker::classifySource(file, probed, true)).first;
            }
            // Both kinds end as exclusions. Because this runs per output, an unusable file is
            // listed once for each output that includes it.
            if (judged->second.kind == Verdict::Kind::skip || judged->second.kind == Verdict::Kind::fail) {
                leaveOut(batch::FolderBatchWalker::exclusionOf(judged->second));
                continue;
            }
            const auto classification = batch::FolderBatchWalker::classifyDetailed(file, cached->second,
                                                                                   output.sizeMode, output.sizeValue,
                                                                                   output.boxWidth, output.boxHeight,
                                                                                   formatToken, false, output.method);
            // A result with neither a size nor an exception is still left out, under a default
            // PreflightException, so the size can be read below without a check.
            if (classification.exception || !classification.size) {
                leaveOut(classification.exception.value_or(batch::PreflightException{}));
                continue;
            }
            const engine::ResolvedSize size = *classification.size;
            // The export writes the canvas, so rows and names carry its size; an exact canvas
            // the enlarged image does not fit in would fail at export, so it is left out here.
            const auto canvas = exportCanvas(output);
            // Either side being larger is enough: 4000 × 2000 does not fit a 3840 × 2160 canvas.
            // An equal size fits.
            if (canvas && (size.width > canvas->width || size.height > canvas->height)) {
                result.exceptions.push_back(
                    {.outputIndex = input.outputIndex,
                     .outputSummary = summary,
                     .source = file,
                     .reason = RecipeBatchPlan::Exception::Reason::canvas(
                         subject::CanvasError::tooLarge(size.width, size.height, canvas->width, canvas->height).what()),
                     .detail = std::nullopt});
                continue;
            }
            const auto [width, height] = subject::CanvasComposer::writtenSize(canvas, size.width, size.height);

            exporting::NamingEngine::Inputs naming;
            naming.sourcePath = file.string();
            naming.outputW = width;
            naming.outputH = height;
            naming.method = std::string(output.method.rawValue());
            naming.formatToken = formatToken;
            // Counts from 1 within this output and only over accepted rows, so exclusions leave no
            // gaps: if the second of three files is left out, the third gets index 2.
            naming.index = static_cast<long long>(rows.size()) + 1;
            naming.scaleFactor = size.scaleFactor;

            std::string first;
            std::string chosen;
            try {
                // The name the file would get if nothing were in the way, kept to tell afterwards
                // whether the chosen path had to differ.
                first = exporting::NamingEngine::firstCandidatePath(input.destination, output.namingTemplate, naming)
                            .string();
                chosen = exporting::NamingEngine::resolveOutputPath(
                             input.destination, output.namingTemplate, naming, false,
                             [&](const fs::path& candidate) {
                                 // Claims are tested first, so the caller's existence test is
                                 // skipped for a name this plan already holds. The key joins the
                                 // folder's identity with the bare file name, the same form as the
                                 // insert below; the two must stay alike or claims would be
                                 // missed.
                                 return claimed.count(place + candidate.filename().string()) != 0 ||
                                        occupied(candidate.string());
                             })
                             .string();
            } catch (const std::exception& error) {
                // A naming error costs only this file; the remaining files and outputs are still
                // planned.
                result.exceptions.push_back({.outputIndex = input.outputIndex,
                                             .outputSummary = summary,
                                             .source = file,
                                             .reason = RecipeBatchPlan::Exception::Reason::naming(error.what()),
                                             .detail = std::nullopt});
                continue;
            }
            // Claimed only once naming has succeeded and before the next file is named, so an
            // excluded file reserves nothing.
            claimed.insert(place + fs::path(chosen).filename().string());
            rows.push_back({.outputIndex = input.outputIndex,
                            .outputSummary = summary,
                            .source = file,
                            .destination = input.destination,
                            .width = width,
                            .height = height,
                            .outputPath = chosen,
                            .numberedForCollision = chosen != first});
        }
        // Added even without rows, so the preview can say there is nothing to export and batches()
        // still counts this output.
        result.units.push_back({.outputIndex = input.outputIndex,
                                .output = output,
                                .destination = input.destination,
                                .rows = std::move(rows)});
    }
    return result;
}

} // namespace pelorin::recipes::RecipeBatchPlanner
