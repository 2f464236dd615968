#include "export/ExportController.h"

#include "engine/AIDetailWording.h"
#include "engine/DimensionResolver.h"
#include "engine/OutputWriter.h"
#include "engine/ResampleEngine.h"
#include "export/ExportOptionsSnapshot.h"
#include "export/ExportPreflight.h"
#include "export/LedgerRecovery.h"
#include "export/NamingEngine.h"
#include "platform/Bookmark.h"
#include "platform/CrashPoint.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/ProcessInfo.h"
#include "platform/Settings.h"
#include "platform/Uuid.h"
#include "queue/AppVersionInfo.h"
#include "queue/BatchAdvisories.h"
#include "queue/EngineReceiptPublication.h"
#include "queue/Receipt.h"
#include "queue/ReceiptLocation.h"
#include "subject/CanvasComposer.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace fs = std::filesystem;

namespace pelorin::exporting {

namespace VI = subject::VisionInspection;

namespace {

std::mutex presenterLock;
ExportPresenter& presenterSlot()
{
    static ExportPresenter presenter;
    return presenter;
}

int headlessAnswer(const ExportAlert& alert)
{
    // Nobody to ask: the last button is the cautious one ("Cancel", "Keep for Later").
    return alertFirstButton + static_cast<int>(alert.buttons.empty() ? 0 : alert.buttons.size() - 1);
}

double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string fileName(const fs::path& path) { return path.filename().string(); }

bool fileExists(const fs::path& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

} // namespace

// ---------------------------------------------------------------- presenter and collaborators

ExportPresenter ExportPresenter::shared()
{
    std::lock_guard guard(presenterLock);
    return presenterSlot();
}

void ExportPresenter::setShared(ExportPresenter presenter)
{
    std::lock_guard guard(presenterLock);
    presenterSlot() = std::move(presenter);
}

std::vector<ExportAlert> advisoryAlerts(const std::optional<std::vector<VI::QualityFlag>>& flags,
                                        const VI::TextCheckOutcome& text)
{
    std::vector<ExportAlert> alerts;
    if (flags && !flags->empty())
        alerts.push_back({"Possible blur or clipping", "AI-assisted subject analysis. " + VI::qualityWarningText(*flags),
                          {"Continue"}, true});
    if (!text.reason) {
        if (text.regions && !text.regions->empty())
            alerts.push_back({"Possible text change - review",
                              "AI-assisted text check. OCR found text regions that may differ after export. Review the "
                              "source and decoded export side by side; this is a review prompt, not proof of a text "
                              "match.",
                              {"Acknowledge — not a preservation check"}, true});
    } else {
        alerts.push_back({"Text check unavailable", *text.reason, {"Continue"}, true});
    }
    return alerts;
}

AgentCannotPromptError AgentCannotPromptError::cropStep()
{
    return AgentCannotPromptError(
        "These options include a crop step that must be confirmed on each image, so they cannot run unattended.");
}

ExportController::Dependencies::Dependencies()
{
    quality = [](const engine::PixelImage& image, std::uint32_t orientation) -> QualityFlags {
        try {
            return VI::qualityFlagsIfAvailable(image, orientation, VI::qualityAvailability());
        } catch (...) {
            return std::nullopt;
        }
    };
    text = [](const engine::PixelImage& source, std::uint32_t orientation, const fs::path& output,
              const VI::TextGeometry& geometry) -> VI::TextCheckOutcome {
        try {
            return VI::textCheckOutcome(source, orientation, output, VI::textAvailability(), geometry);
        } catch (const std::exception& e) {
            return VI::TextCheckOutcome::unavailable(e.what());
        }
    };
    pauseOnFlags = [] { return queue::BatchAdvisories::shouldPause(); };
    modal = [](const ExportAlert& alert) {
        auto presenter = ExportPresenter::shared();
        return presenter.modal ? presenter.modal(alert) : headlessAnswer(alert);
    };
    advisory = [](const QualityFlags& flags, const VI::TextCheckOutcome& text, const engine::SourceImage& source,
                  const fs::path& output) {
        auto presenter = ExportPresenter::shared();
        if (presenter.advisory) {
            presenter.advisory(flags, text, source, output);
        } else if (presenter.modal) {
            for (const auto& alert : advisoryAlerts(flags, text))
                presenter.modal(alert);
        }
    };
    review = [](const std::string& title, const std::vector<std::string>& lines, bool headless) {
        if (headless)
            return;
        auto presenter = ExportPresenter::shared();
        if (presenter.review)
            presenter.review(title, lines);
    };
    refresh = [] {
        auto presenter = ExportPresenter::shared();
        if (presenter.refresh)
            presenter.refresh();
    };
    mainWindowVisible = [] {
        auto presenter = ExportPresenter::shared();
        return presenter.mainWindowVisible ? presenter.mainWindowVisible() : false;
    };
    terminate = [] {
        auto presenter = ExportPresenter::shared();
        if (presenter.terminate)
            presenter.terminate();
    };
}

// ---------------------------------------------------------------- creation

ExportController& ExportController::shared()
{
    static ExportController* instance = [] {
        const fs::path folder = platform::paths::appSupport();
        std::error_code ec;
        fs::create_directories(folder, ec); // the store reports its own failures
        auto store = std::make_shared<queue::ExportQueueStore>(folder / "export-queue.json");
        auto ledger = std::make_shared<ExportOperationLedger>();
        return new ExportController(std::move(store), std::move(ledger), Dependencies());
    }();
    return *instance;
}

ExportController::ExportController(std::shared_ptr<queue::ExportQueueStore> queue,
                                   std::shared_ptr<ExportOperationLedger> ledger, Dependencies dependencies)
    : dependencies_(std::move(dependencies)), durableQueue_(std::move(queue)), operations_(std::move(ledger)),
      worker_(std::make_unique<platform::SerialQueue>("com.pelorin.export-worker"))
{
    const queue::RecoveryLedger recovery = recoveryLedger(operations_);
    durableQueue_->recoverInterruptedWork(&recovery);
}

ExportController::~ExportController() = default;

// ---------------------------------------------------------------- admission and submission

std::optional<ExportOptions> ExportController::batchAdmittedOptions(
    const ExportOptions& options, const std::function<bool(const std::string&, const std::string&)>& confirm)
{
    if (!options.canvas || (options.canvas->mode != "crop" && options.canvas->mode != "subject_aware"))
        return options;
    const std::string label = options.canvas->mode == "crop" ? "Crop" : "Suggested framing";
    if (!confirm || !confirm(options.canvas->mode, label))
        return std::nullopt;
    ExportOptions admitted = options;
    admitted.canvas.reset();
    admitted.canvasConfirmation.reset();
    return admitted;
}

bool ExportController::confirmCanvasDrop(const std::string& label)
{
    ExportAlert alert;
    alert.message = "“" + label + "” can’t run on a batch";
    alert.informative = label +
                        " is confirmed against one image’s own pixels, and Pelorin never reuses that confirmation for "
                        "other images — that would be an implicit crop. Export this batch without the canvas step, or "
                        "open the images one at a time and confirm each crop.";
    alert.buttons = {"Export Without It", "Cancel"};
    return dependencies_.modal(alert) == alertFirstButton;
}

std::function<bool(const std::exception&, int)> ExportController::storageFailurePolicy =
    [](const std::exception& error, int fileCount) {
        ExportAlert alert;
        alert.message = "Pelorin couldn’t save the export queue";
        alert.informative = storageFailureDisclosure(error, fileCount);
        alert.buttons = {"Export Once Without Saving", "Cancel"};
        alert.warning = true;
        auto presenter = ExportPresenter::shared();
        const int answer = presenter.modal ? presenter.modal(alert) : headlessAnswer(alert);
        return answer == alertFirstButton;
    };

std::string ExportController::storageFailureDisclosure(const std::exception& error, int fileCount)
{
    std::string text = std::string(error.what()) + " ";
    text += fileCount == 1 ? "This export" : "These " + std::to_string(fileCount) + " exports";
    text += " can still run right now, but nothing will be saved: the Export Queue will stay empty, ";
    text += "there is no Retry, and quitting or a crash loses whatever has not finished. ";
    text += "Check that Pelorin can write to its data folder and that the disk is not full.";
    return text;
}

void ExportController::submit(const std::vector<fs::path>& urls, const ExportOptions& options, bool fromFinder,
                              bool quitWhenDone, const std::optional<FolderBatchNaming>& folderBatch,
                              const std::optional<std::vector<fs::path>>& assignedOutputs,
                              const std::optional<std::vector<std::pair<long long, long long>>>& plannedSizes,
                              std::optional<AgentSubmission> agent, std::function<void(const JobOutcome&)> onFinished)
{
    if (urls.empty())
        return;
    auto admitted = batchAdmittedOptions(options, [&](const std::string&, const std::string& label) {
        return agent ? false : confirmCanvasDrop(label);
    });
    if (!admitted) {
        if (agent && agent->onRejected)
            agent->onRejected(std::make_exception_ptr(AgentCannotPromptError::cropStep()));
        return;
    }
    const bool useAssigned = assignedOutputs && assignedOutputs->size() == urls.size();
    const bool usePlanned = plannedSizes && plannedSizes->size() == urls.size();
    auto destinationOf = [&](const fs::path& url) { return folderBatch ? folderBatch->outputFolder : url.parent_path(); };

    // The queue file keeps a bookmark of the output folder, so a folder batch into a folder that
    // is still to be made would otherwise be refused as an unsavable queue.
    if (folderBatch) {
        std::error_code ec;
        fs::create_directories(folderBatch->outputFolder, ec);
    }
    queue::PersistedExportJob persisted;
    try {
        persisted = durableQueue_->enqueue(urls, snapshot(*admitted), fromFinder, quitWhenDone, folderBatch,
                                           useAssigned ? assignedOutputs : std::nullopt,
                                           usePlanned ? plannedSizes : std::nullopt);
    } catch (const std::exception& error) {
        if (agent) {
            if (agent->onRejected)
                agent->onRejected(std::current_exception());
            return;
        }
        if (!storageFailurePolicy || !storageFailurePolicy(error, static_cast<int>(urls.size())))
            return;
        Job job;
        job.id = platform::makeUuid();
        for (std::size_t i = 0; i < urls.size(); ++i) {
            JobItem item;
            item.id = platform::makeUuid();
            item.url = urls[i];
            item.destination = destinationOf(urls[i]);
            item.batchIndex = static_cast<long long>(i) + 1;
            if (useAssigned)
                item.assignedOutput = (*assignedOutputs)[i];
            job.items.push_back(std::move(item));
        }
        job.options = *admitted;
        job.fromFinder = fromFinder;
        job.quitWhenDone = quitWhenDone;
        job.folderBatch = folderBatch;
        job.oneRunOnly = true;
        job.onFinished = std::move(onFinished);
        queue_.push_back(std::move(job));
        pump();
        return;
    }

    Job job;
    job.id = persisted.id;
    std::vector<std::string> itemIDs;
    for (std::size_t i = 0; i < urls.size() && i < persisted.items.size(); ++i) {
        const auto& p = persisted.items[i];
        JobItem item;
        item.id = p.id;
        item.url = urls[i];
        item.destination = destinationOf(urls[i]);
        item.batchIndex = p.batchIndex.value_or(static_cast<long long>(i) + 1);
        if (useAssigned)
            item.assignedOutput = (*assignedOutputs)[i];
        item.operationID = p.operationID;
        item.plannedSize = plannedSize(p);
        itemIDs.push_back(p.id);
        job.items.push_back(std::move(item));
    }
    job.options = *admitted;
    job.fromFinder = fromFinder;
    job.quitWhenDone = quitWhenDone;
    job.folderBatch = folderBatch;
    job.onFinished = std::move(onFinished);
    job.agent = agent;
    queue_.push_back(std::move(job));
    if (agent && agent->onQueued)
        agent->onQueued(persisted.id, itemIDs);
    pump();
}

// ---------------------------------------------------------------- running

void ExportController::pump()
{
    if (busy_ || queue_.empty())
        return;
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    start(std::move(job));
}

bool ExportController::beginWindowExport()
{
    if (busy_)
        return false;
    busy_ = true;
    return true;
}

void ExportController::endWindowExport()
{
    busy_ = false;
    pump();
}

struct ExportController::Run {
    std::vector<Result> results;
    std::vector<fs::path> declined;
    std::exception_ptr halt;
};

void ExportController::start(Job job)
{
    auto progress = std::make_shared<ExportProgressController>("Enlarging (" + job.options.sizeLabel() + ")");
    if (dependencies_.showProgress && !job.agent)
        progress->show();
    activeJob_ = ActiveJob{job.id, progress};
    const bool pauseOnFlags = dependencies_.pauseOnFlags() && !job.agent && !job.quitWhenDone;
    worker_->async([this, job = std::move(job), progress, pauseOnFlags] { runJob(job, progress, pauseOnFlags); });
}

std::filesystem::path ExportController::folderBatchOutputPath(const FolderBatchNaming& naming,
                                                              const std::string& sourcePath, long long outputW,
                                                              long long outputH, double scaleFactor,
                                                              const std::string& method, const std::string& formatToken,
                                                              long long index,
                                                              const std::function<bool(const fs::path&)>& exists)
{
    NamingEngine::Inputs inputs;
    inputs.sourcePath = sourcePath;
    inputs.outputW = outputW;
    inputs.outputH = outputH;
    inputs.method = method;
    inputs.formatToken = formatToken;
    if (!naming.sku.empty())
        inputs.sku = naming.sku;
    inputs.exportDate = naming.exportDate;
    inputs.index = index;
    inputs.scaleFactor = scaleFactor;
    return NamingEngine::resolveOutputPath(naming.outputFolder, naming.templateText, inputs, true, exists);
}

std::optional<std::pair<long long, long long>> ExportController::plannedSize(const queue::PersistedExportItem& item)
{
    if (item.plannedWidth && item.plannedHeight && *item.plannedWidth >= 1 && *item.plannedHeight >= 1)
        return std::make_pair(*item.plannedWidth, *item.plannedHeight);
    return std::nullopt;
}

bool ExportController::honoursAssignedOutput(const std::optional<std::pair<long long, long long>>& planned,
                                             long long resolvedWidth, long long resolvedHeight)
{
    return !planned || (planned->first == resolvedWidth && planned->second == resolvedHeight);
}

void ExportController::recordCompletion(const std::string& job, const std::string& item, const fs::path& output,
                                        const std::optional<std::string>& operationID, queue::ExportQueueStore& queue,
                                        const ExportOperationLedger& ledger)
{
    if (operationID) {
        try {
            if (auto record = ledger.record(*operationID);
                record && record->stage != ExportOperationRecord::Stage::published) {
                record->stage = ExportOperationRecord::Stage::published;
                ledger.write(*record);
            }
        } catch (...) {
            // The queue mark below is what matters; recovery reads a planned or publishing record
            // against the files on disk.
        }
    }
    platform::onMain([&] { queue.mark(job, item, queue::ExportQueueItemState::completed, output, std::nullopt); });
}

std::string ExportController::describe(const std::exception_ptr& error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

void ExportController::runJob(const Job& job, const std::shared_ptr<ExportProgressController>& progress,
                              bool pauseOnFlags)
{
    using State = queue::ExportQueueItemState;
    Run run;
    std::set<std::string> reserved;
    const bool isAgent = job.agent.has_value();
    const std::set<std::string> replaceable = isAgent ? job.agent->replaceExisting : std::set<std::string>{};
    const int total = static_cast<int>(job.items.size());
    const bool recorded = !job.oneRunOnly;

    auto mark = [&](const JobItem& item, State state, const std::optional<fs::path>& output,
                    const std::optional<std::string>& error) {
        if (!recorded)
            return;
        platform::onMain([&] { durableQueue_->mark(job.id, item.id, state, output, error); });
    };
    auto stopTail = [&](std::size_t from) {
        for (std::size_t k = from; k < job.items.size(); ++k) {
            try {
                mark(job.items[k], State::stopped, std::nullopt, std::nullopt);
            } catch (...) {
            }
        }
    };

    for (std::size_t i = 0; i < job.items.size(); ++i) {
        const JobItem& item = job.items[i];
        if (progress->stopped()) {
            stopTail(i);
            break;
        }
        ExportOptions options = job.options;
        if (options.formatFollowsSource)
            options.format = engine::ExportFormat::matching(item.url);
        try {
            mark(item, State::running, std::nullopt, std::nullopt);
        } catch (...) {
            run.halt = std::current_exception();
            stopTail(i);
            break;
        }
        const bool sourceAccess = platform::startAccessing(item.url);
        const bool destinationAccess = platform::startAccessing(item.destination);
        auto endAccess = [&] {
            if (sourceAccess)
                platform::stopAccessing(item.url);
            if (destinationAccess)
                platform::stopAccessing(item.destination);
        };
        progress->start(fileName(item.url), static_cast<int>(i), total);

        const std::optional<std::string> operationID = recorded ? item.operationID : std::nullopt;
        std::optional<engine::SourceImage> source;
        std::optional<fs::path> output;
        Dependencies::QualityFlags quality;
        VI::TextCheckOutcome textOutcome{std::nullopt, std::string("Not run")};
        engine::EncodeReport report;
        try {
            // Decode.
            const auto itemStart = std::chrono::steady_clock::now();
            platform::crashPoint("decode");
            source = engine::ResampleEngine::load(item.url);
            auto engineForItem = std::make_unique<engine::ResampleEngine>(*source);
            const double decodeMs = millisecondsSince(itemStart);

            // Size, the WebP limit and the 16-bit question.
            const engine::ResolvedSize size = engine::DimensionResolver::resolve(
                engineForItem->width(), engineForItem->height(), options.sizeMode, options.sizeValue,
                options.boxWidth, options.boxHeight, source->bitsPerComponent,
                std::string(options.format.rawValue()), false);
            if (options.format == engine::ExportFormat::webp &&
                (size.width >= ExportPreflight::webPSideLimit || size.height >= ExportPreflight::webPSideLimit))
                throw engine::EngineError::webPDimensionExceeded(size.width, size.height);
            if (source->bitsPerComponent == 16 && !options.format.supports16Bit()) {
                if (isAgent)
                    throw ExportPreflightError();
                ExportAlert alert;
                alert.message = std::to_string(source->nativeBitDepth.value_or(16)) +
                                "-bit source reduced to 8-bit for " + std::string(options.format.title()) + ".";
                alert.informative = std::string(options.format.title()) + " stores 8-bit channels. " +
                                    fileName(item.url) + " remains unchanged on disk.";
                alert.buttons = {"Continue", "Cancel"};
                const int answer = platform::onMainResult([&] { return dependencies_.modal(alert); });
                if (answer != alertFirstButton)
                    throw ExportPreflightError();
            }

            // Subject quality.
            const auto qualityStart = std::chrono::steady_clock::now();
            quality = dependencies_.quality(*source->image, source->orientation);
            const double qualityMs = millisecondsSince(qualityStart);

            // Output path.
            if (item.assignedOutput && honoursAssignedOutput(item.plannedSize, size.width, size.height)) {
                output = *item.assignedOutput;
                std::error_code ec;
                fs::create_directories(output->parent_path(), ec);
                reserved.insert(output->string());
            } else if (job.folderBatch) {
                output = folderBatchOutputPath(
                    *job.folderBatch, item.url.string(), size.width, size.height, size.scaleFactor,
                    std::string(options.method.rawValue()), std::string(options.format.rawValue()), item.batchIndex,
                    [&](const fs::path& p) { return reserved.count(p.string()) > 0 || fileExists(p); });
                reserved.insert(output->string());
            } else {
                output = engine::ResampleEngine::defaultOutputURL(item.url, size.width, size.height, options.format);
            }

            // The intended output and the planned ledger record, before any file is written.
            std::optional<fs::path> staged;
            if (operationID) {
                staged = ExportOperationLedger::stagedURL(*output, *operationID);
                platform::onMain([&] {
                    durableQueue_->recordIntendedOutput(job.id, item.id, output->string(), size.width, size.height);
                });
                ExportOperationRecord record;
                record.operationID = *operationID;
                record.jobID = job.id;
                record.itemID = item.id;
                record.sourcePath = item.url.string();
                record.intendedOutputPath = output->string();
                record.stagedPath = staged->string();
                record.stage = ExportOperationRecord::Stage::planned;
                record.plannedAt =
                    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
                operations_->write(record);
            }

            // Render.
            platform::crashPoint("render");
            const auto resampleStart = std::chrono::steady_clock::now();
            engine::ExportRequest request;
            request.target = engine::ResampleTarget(std::max(size.width, 1), std::max(size.height, 1));
            request.method = options.method;
            request.format = options.format;
            request.colourPolicy = options.colourPolicy;
            request.sixteenBit = source->bitsPerComponent == 16 && options.format.supports16Bit();
            request.estimateStrength = options.estimateStrength;
            request.progress = [progress](double fraction) {
                progress->report(fraction);
                return !progress->stopped();
            };
            auto resampled = std::make_shared<const engine::PixelImage>(engineForItem->exportImage(request));
            const double resampleMs = millisecondsSince(resampleStart);
            engineForItem.reset(); // the working copy is no longer needed

            // Canvas.
            const auto canvasStart = std::chrono::steady_clock::now();
            const subject::Applied applied = subject::CanvasComposer::apply(options.canvas, resampled, std::nullopt, std::nullopt);
            const double canvasMs = millisecondsSince(canvasStart);

            std::vector<std::string> disclosure;
            if (options.method == engine::ResampleMethod::estimate)
                disclosure.emplace_back("CLAIM-ESTIMATE-EXPORT");
            if (source->bitsPerComponent == 16 && options.format == engine::ExportFormat::webp)
                disclosure.emplace_back("WEBP-16BIT-REDUCED");

            // Write and publish.
            platform::crashPoint("encode");
            const auto encodeStart = std::chrono::steady_clock::now();
            engine::OutputWriter::WriteOptions write;
            write.format = options.format;
            write.colourPolicy = options.colourPolicy;
            write.jpeg = options.jpeg;
            write.webp = options.webp;
            write.replaceExisting = replaceable.count(output->string()) > 0;
            write.aiDisclosureIDs = disclosure;
            write.stagedAt = staged;
            if (operationID) {
                write.willPublish = [&] {
                    operations_->advance(*operationID, ExportOperationRecord::Stage::publishing);
                };
            }
            write.publication = queue::engineReceiptPublication();
            write.prepareReceipt = [&](const engine::EncodeReport& encoded, const fs::path& stagedImage) {
                const double encodeMs = millisecondsSince(encodeStart);
                const auto ocrStart = std::chrono::steady_clock::now();
                const VI::TextGeometry geometry = VI::TextGeometry::of(*resampled, applied);
                textOutcome = dependencies_.text(*source->image, source->orientation, stagedImage, geometry);
                const double ocrMs = millisecondsSince(ocrStart);
                const double totalMs = millisecondsSince(itemStart);

                queue::Receipt::Inputs inputs;
                inputs.source = *source;
                inputs.sourceHash = queue::Receipt::sourceHash(*source);
                inputs.outputURL = *output;
                inputs.outputWidth = applied.image->width();
                inputs.outputHeight = applied.image->height();
                inputs.format = options.format;
                inputs.method = std::string(options.method.rawValue());
                if (options.method == engine::ResampleMethod::estimate)
                    inputs.model = queue::Receipt::Model{"Real-ESRGAN General x4v3", "realesr-general-x4v3/8dc7edb9"};
                inputs.dimensionsMode = queue::Receipt::dimensionsModeJSON(options.sizeMode, options.sizeValue,
                                                                          options.boxWidth, options.boxHeight);
                inputs.canvas = applied.canvas;
                inputs.crop = applied.resolvedCropRect;
                inputs.colourPolicy = options.colourPolicy;
                inputs.flattenColourUsed = encoded.flattenColourUsed;
                inputs.jpeg = encoded.jpeg;
                inputs.webp = options.webp;
                inputs.timings = {{"decode_ms", decodeMs}, {"quality_ms", qualityMs}, {"ocr_ms", ocrMs},
                                  {"resample_ms", resampleMs}, {"canvas_ms", canvasMs}, {"encode_ms", encodeMs},
                                  {"total_ms", totalMs}};
                inputs.textCheck = textOutcome.regions;
                inputs.qualityFlags = quality;
                inputs.textCheckFailureReason = textOutcome.reason;
                inputs.estimateStrength = options.estimateStrength;
                const nlohmann::json receipt =
                    queue::Receipt::build(inputs, "release", queue::AppVersionInfo::version(),
                                          queue::AppVersionInfo::build(), std::chrono::system_clock::now());
                queue::Receipt::writeBesideStaged(receipt, stagedImage);
            };
            report = engine::OutputWriter::write(*applied.image, *output, *source, write);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (operationID)
                operations_->clear(*operationID);
            const std::string text = describe(error);
            bool cancelled = false;
            bool declined = false;
            try {
                std::rethrow_exception(error);
            } catch (const engine::EngineError& e) {
                cancelled = e.kind() == engine::EngineError::Kind::cancelled;
            } catch (const ExportPreflightError&) {
                declined = true;
            } catch (...) {
            }
            if (cancelled) {
                try {
                    mark(item, State::stopped, std::nullopt, text);
                } catch (...) {
                }
                stopTail(i + 1);
                endAccess();
                break;
            }
            if (declined) {
                try {
                    mark(item, State::stopped, std::nullopt, text);
                } catch (...) {
                }
                run.declined.push_back(item.url);
            } else {
                try {
                    mark(item, State::failed, std::nullopt, text);
                } catch (...) {
                }
                run.results.push_back(Result{item.url, std::nullopt, error, false, {}});
            }
            endAccess();
            continue;
        }

        // Published: the ledger first, then the queue file.
        if (operationID) {
            try {
                if (auto record = operations_->record(*operationID);
                    record && record->stage != ExportOperationRecord::Stage::published) {
                    record->stage = ExportOperationRecord::Stage::published;
                    operations_->write(*record);
                }
            } catch (...) {
            }
        }
        try {
            mark(item, State::completed, *output, std::nullopt);
        } catch (...) {
            run.results.push_back(Result{item.url, *output, nullptr, false, {}});
            try {
                mark(item, State::completed, *output, std::nullopt);
            } catch (...) {
            }
            run.halt = std::make_exception_ptr(ExportBookkeepingPending(fileName(*output)));
            stopTail(i + 1);
            endAccess();
            break;
        }
        platform::crashPoint("queue-saved");
        Result result{item.url, *output, nullptr, report.jpeg && report.jpeg->floorHit,
                      queue::BatchAdvisories::lines(textOutcome, quality)};
        const std::vector<std::string> advisories = result.advisories;
        run.results.push_back(std::move(result));
        if (operationID && !operations_->clear(*operationID)) {
            run.halt = std::make_exception_ptr(ExportBookkeepingPending(fileName(*output)));
            stopTail(i + 1);
            endAccess();
            break;
        }
        if (pauseOnFlags && !advisories.empty())
            platform::onMain([&] { dependencies_.advisory(quality, textOutcome, *source, *output); });
        endAccess();
    }

    platform::asyncMain([this, job, progress, run = std::move(run)]() mutable { finish(job, progress, std::move(run)); });
}

ExportController::JobOutcome ExportController::outcome(const std::vector<Result>& results, int itemCount,
                                                       engine::ResampleMethod method)
{
    JobOutcome o;
    for (const auto& r : results) {
        if (r.output)
            ++o.exported;
        if (r.error)
            ++o.failed;
    }
    o.skippedInRun = itemCount - static_cast<int>(results.size());
    o.usedEnhance = o.exported > 0 && method == engine::ResampleMethod::estimate;
    return o;
}

void ExportController::finish(const Job& job, const std::shared_ptr<ExportProgressController>& progress, Run run)
{
    progress->end();
    busy_ = false;
    activeJob_.reset();
    if (job.agent && job.agent->onReport)
        job.agent->onReport(JobReport{run.results, progress->stopped(), run.halt, run.declined});
    if (job.onFinished)
        job.onFinished(outcome(run.results, static_cast<int>(job.items.size()), job.options.method));
    summarise(run.results, progress->stopped(), static_cast<int>(job.items.size()), run.halt,
              job.folderBatch ? std::optional<fs::path>(job.folderBatch->outputFolder) : std::nullopt, job.id,
              job.oneRunOnly, job.quitWhenDone || job.agent.has_value());
    quitOrPump(job.fromFinder, job.quitWhenDone);
}

void ExportController::quitOrPump(bool fromFinder, bool quitWhenDone)
{
    if (fromFinder && quitWhenDone && !busy_ && queue_.empty() && !dependencies_.mainWindowVisible())
        dependencies_.terminate();
    else
        pump();
}

// ---------------------------------------------------------------- the summary

ExportController::Summary ExportController::summary(const std::vector<Result>& results, bool stopped, int requested,
                                                    const std::exception_ptr& halt,
                                                    const std::optional<fs::path>& destinationFolder, bool oneRunOnly)
{
    std::vector<const Result*> exported;
    std::vector<const Result*> failed;
    for (const auto& r : results) {
        if (r.output)
            exported.push_back(&r);
        if (r.error)
            failed.push_back(&r);
    }
    const std::size_t n = exported.size();
    Summary s;
    if (stopped)
        s.title = "Stopped — " + std::to_string(n) + " of " + std::to_string(requested) + " exported";
    else if (n == 1 && failed.empty() && !halt)
        s.title = "Exported " + fileName(*exported.front()->output);
    else
        s.title = std::to_string(n) + " of " + std::to_string(requested) + " exported";

    if (n > 0) {
        if (destinationFolder)
            s.lines.push_back("Saved into “" + fileName(*destinationFolder) + "”.");
        else
            s.lines.emplace_back(n == 1 ? "Saved next to the original." : "Saved next to the originals.");
        s.lines.push_back(queue::ReceiptLocation::savedSentence(n));
    }
    for (const Result* r : exported) {
        auto receipt = queue::BatchAdvisories::receipt(*r->output);
        if (!receipt)
            continue;
        const auto disclosures = engine::EstimatePresentation::disclosureLines(*receipt);
        if (disclosures.empty())
            continue;
        std::string line = fileName(r->source) + ": ";
        for (std::size_t k = 0; k < disclosures.size(); ++k)
            line += (k ? "; " : "") + disclosures[k];
        s.lines.push_back(std::move(line));
    }
    for (const Result* r : failed)
        s.lines.push_back("• " + fileName(r->source) + ": " + describe(r->error));
    const auto floorHits = std::count_if(exported.begin(), exported.end(), [](const Result* r) { return r->floorHit; });
    if (floorHits == 1)
        s.lines.emplace_back("1 file reached the minimum JPEG quality without meeting its target file size.");
    else if (floorHits > 1)
        s.lines.push_back(std::to_string(floorHits) +
                          " files reached the minimum JPEG quality without meeting their target file size.");
    if (halt) {
        try {
            std::rethrow_exception(halt);
        } catch (const ExportBookkeepingPending& pending) {
            s.lines.push_back(pending.summaryLine());
        } catch (...) {
            s.lines.push_back("Stopped before the remaining files: " + describe(halt));
        }
    }
    if (oneRunOnly)
        s.lines.emplace_back(
            "This ran without the export queue, as you chose: nothing was saved, and there is no Retry for it.");
    for (const Result* r : exported) {
        if (r->advisories.empty())
            continue;
        std::string line = fileName(r->source) + ": ";
        for (std::size_t k = 0; k < r->advisories.size(); ++k)
            line += (k ? "; " : "") + r->advisories[k];
        s.lines.push_back(std::move(line));
    }
    s.lines.emplace_back(
        "Open Export Queue to review each receipt or retry failed items. OCR results are advisory, never proof of "
        "preservation.");
    return s;
}

void ExportController::summarise(const std::vector<Result>& results, bool stopped, int requested,
                                 const std::exception_ptr& halt, const std::optional<fs::path>& destinationFolder,
                                 const std::string& jobID, bool oneRunOnly, bool headless)
{
    const Summary s = summary(results, stopped, requested, halt, destinationFolder, oneRunOnly);
    dependencies_.review(s.title, s.lines, headless);
    try {
        durableQueue_->pruneDeclinedJob(jobID);
    } catch (...) {
    }
    dependencies_.refresh();
}

// ---------------------------------------------------------------- cancelling, retrying, resuming

void ExportController::cancelAgentJobs(const std::set<std::string>& ids)
{
    if (activeJob_ && ids.count(activeJob_->id))
        activeJob_->progress->requestStop();
    std::vector<Job> taken;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (ids.count(it->id)) {
            taken.push_back(std::move(*it));
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    std::set<std::string> handled;
    if (activeJob_)
        handled.insert(activeJob_->id);
    for (auto& job : taken) {
        handled.insert(job.id);
        for (const auto& item : job.items) {
            try {
                if (!job.oneRunOnly)
                    durableQueue_->mark(job.id, item.id, queue::ExportQueueItemState::stopped);
            } catch (...) {
            }
        }
        try {
            durableQueue_->pruneDeclinedJob(job.id);
        } catch (...) {
        }
        if (job.agent && job.agent->onReport)
            job.agent->onReport(JobReport{{}, true, nullptr, {}});
        if (job.onFinished)
            job.onFinished(JobOutcome{0, 0, static_cast<int>(job.items.size()), false});
        quitOrPump(job.fromFinder, job.quitWhenDone);
    }
    for (const auto& persisted : std::vector<queue::PersistedExportJob>(durableQueue_->jobs())) {
        if (!ids.count(persisted.id) || handled.count(persisted.id))
            continue;
        for (const auto& item : persisted.items) {
            if (item.state != queue::ExportQueueItemState::pending && item.state != queue::ExportQueueItemState::running)
                continue;
            try {
                durableQueue_->mark(persisted.id, item.id, queue::ExportQueueItemState::stopped);
            } catch (...) {
            }
        }
        try {
            durableQueue_->pruneDeclinedJob(persisted.id);
        } catch (...) {
        }
    }
}

void ExportController::retry(const std::string& itemID) { retry(std::vector<std::string>{itemID}); }

void ExportController::retry(const std::vector<std::string>& itemIDs)
{
    for (const auto& id : itemIDs) {
        try {
            durableQueue_->retry(id);
        } catch (const std::exception& e) {
            ExportAlert alert{"Couldn’t retry export", e.what(), {"OK"}, true};
            dependencies_.modal(alert);
            return;
        }
    }
    restorePendingJobs();
    pump();
}

void ExportController::reselect(const std::string& itemID, const std::optional<fs::path>& input,
                                const std::optional<fs::path>& destination)
{
    auto found = durableQueue_->item(itemID);
    if (!found)
        return;
    try {
        durableQueue_->reselect(found->first, itemID, input, destination);
    } catch (const std::exception& e) {
        ExportAlert alert{"Couldn’t update this export", e.what(), {"OK"}, true};
        dependencies_.modal(alert);
        return;
    }
    restorePendingJobs();
    pump();
}

void ExportController::resumeInterruptedWork()
{
    if (busy_)
        return;
    bool any = false;
    for (const auto& job : durableQueue_->pendingJobs()) {
        const bool queued =
            std::any_of(queue_.begin(), queue_.end(), [&](const Job& waiting) { return waiting.id == job.id; });
        any = any || !queued;
    }
    if (!any)
        return;
    ExportAlert alert;
    alert.message = "Resume interrupted exports?";
    alert.informative =
        "Pelorin found unfinished exports from a previous launch. Completed files will not be exported again.";
    alert.buttons = {"Resume", "Keep for Later"};
    if (dependencies_.modal(alert) == alertFirstButton)
        restorePendingJobs();
}

void ExportController::restorePendingJobs()
{
    using State = queue::ExportQueueItemState;
    if (busy_)
        return;
    for (const auto& persisted : durableQueue_->pendingJobs()) {
        if (std::any_of(queue_.begin(), queue_.end(), [&](const Job& waiting) { return waiting.id == persisted.id; }))
            continue;
        ExportOptions options;
        try {
            options = exporting::options(persisted.options);
        } catch (const std::exception& e) {
            for (const auto& item : persisted.items) {
                if (item.state != State::pending)
                    continue;
                try {
                    durableQueue_->mark(persisted.id, item.id, State::failed, std::nullopt, std::string(e.what()));
                } catch (...) {
                }
            }
            continue;
        }
        Job job;
        job.id = persisted.id;
        for (const auto& stored : persisted.items) {
            if (stored.state != State::pending)
                continue;
            auto input = stored.inputBookmark;
            auto destination = stored.destinationBookmark;
            fs::path url;
            fs::path folder;
            try {
                url = queue::ExportQueueStore::resolvedURL(input, stored.sourceName);
                folder = queue::ExportQueueStore::resolvedURL(destination, stored.sourceName);
            } catch (const std::exception& e) {
                try {
                    durableQueue_->mark(persisted.id, stored.id, State::failed, std::nullopt, std::string(e.what()));
                } catch (...) {
                }
                continue;
            }
            if (input != stored.inputBookmark || destination != stored.destinationBookmark) {
                try {
                    durableQueue_->updateBookmarks(persisted.id, stored.id, input, destination);
                } catch (...) {
                }
            }
            JobItem item;
            item.id = stored.id;
            item.url = url;
            item.destination = folder;
            item.batchIndex = stored.batchIndex.value_or(static_cast<long long>(job.items.size()) + 1);
            if (stored.assignedOutputPath)
                item.assignedOutput = fs::path(*stored.assignedOutputPath);
            item.operationID = stored.operationID;
            item.plannedSize = plannedSize(stored);
            job.items.push_back(std::move(item));
        }
        if (job.items.empty())
            continue;
        job.options = options;
        job.fromFinder = persisted.fromFinder;
        job.quitWhenDone = persisted.quitWhenDone;
        if (persisted.folderTemplate)
            job.folderBatch = FolderBatchNaming{job.items.front().destination, *persisted.folderTemplate,
                                                persisted.folderSKU.value_or(""), persisted.folderDate};
        queue_.push_back(std::move(job));
    }
    pump();
}

} // namespace pelorin::exporting
