#include "export/ExportItemRun.h"

#include "engine/ai/EstimateEngine.h"
#include "engine/decoders/SourceProbe.h"
#include "export/ExportPreflight.h"
#include "export/LedgerRecovery.h"
#include "export/NamingEngine.h"
#include "export/OutputReservations.h"
#include "platform/CrashPoint.h"
#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "queue/AppVersionInfo.h"
#include "queue/BatchAdvisories.h"
#include "queue/ClaimLaw.h"
#include "queue/EngineReceiptPublication.h"
#include "queue/Receipt.h"
#include "queue/ReceiptPairPublication.h"
#include "subject/BackgroundRemoval.h"
#include "subject/SegmentationModel.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace pelorin::exporting {

namespace TC = subject::TextCheck;
namespace QF = subject::QualityFlags;
using State = queue::ExportQueueItemState;

namespace {

double millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

bool entryExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// A name a job planned ahead (an agent job) is that job's to write, even before the file is there.
bool claimedElsewhere(const fs::path& path) { return OutputReservations::shared().heldByOther({}, path); }

// Whether `error` is an E for which `test` holds.
template <class E, class Test> bool errorIs(const std::exception_ptr& error, Test&& test) {
    try {
        std::rethrow_exception(error);
    } catch (const E& e) {
        return test(e);
    } catch (...) {
        return false;
    }
}

// A queued file gone before or during its turn fails for that reason, in words for a file that was
// queued (a folder batch's photo was never opened), whatever step noticed it.
std::exception_ptr sourceGoneOr(const std::exception_ptr& error, const fs::path& source) {
    std::error_code ec;
    if (fs::status(source, ec).type() != fs::file_type::not_found) return error;
    return std::make_exception_ptr(sourceGone(source, GoneAfter::queued));
}

ExportOptions optionsForItem(ExportOptions options, const JobItem& item) {
    // A held item's options come with the format its caller resolved.
    if (options.formatFollowsSource && !item.held) options.format = engine::ExportFormat::matching(item.path);
    return options;
}

} // namespace

const char* StepNames::render(engine::ResampleMethod method) {
    switch (method) {
    case engine::ResampleMethod::exact: return exact;
    case engine::ResampleMethod::clarity: return clarity;
    case engine::ResampleMethod::estimate: return estimate;
    }
    return exact;
}

void markIgnoringFailure(queue::ExportQueueStore& queue, const std::string& job, const std::string& item, State state,
                         const std::optional<fs::path>& output, const std::optional<std::string>& error) noexcept {
    try {
        platform::onMain([&] { queue.mark(job, item, state, output, error); });
    } catch (...) {
        // The row keeps its last saved state; the next start settles a row left running.
    }
}

void recordCompletion(const std::string& job, const std::string& item, const fs::path& output,
                      const std::optional<std::string>& operationID, queue::ExportQueueStore& queue,
                      const ExportOperationLedger& ledger) {
    if (operationID) {
        try {
            ledger.advance(*operationID, ExportOperationRecord::Stage::published);
        } catch (const std::exception&) {
            // The queue mark below is what matters; recovery reads a planned or publishing record
            // against the files on disk.
        }
    }
    platform::onMain([&] { queue.mark(job, item, queue::ExportQueueItemState::completed, output, std::nullopt); });
}

// ---------------------------------------------------------------- the job's run

LeavableSteps::LeavableSteps(ExportProgressController& progress) : progress_(progress) { progress_.setLeavable(true); }

LeavableSteps::~LeavableSteps() { progress_.setLeavable(false); }

queue::ExportQueueItemState ExportJobRun::unfinished() const {
    return progress.interrupted() ? State::pending : State::stopped;
}

void ExportJobRun::stopTail(std::size_t from) const noexcept {
    // Interrupted, the items not begun stay pending as they stand.
    if (!recorded() || progress.interrupted()) return;
    for (std::size_t k = from; k < job.items.size(); ++k)
        markIgnoringFailure(*queue, job.id, job.items[k].id, State::stopped);
}

void ExportJobRun::haltFrom(std::size_t from, std::exception_ptr error) {
    report.halt = std::move(error);
    stopTail(from);
}

// ---------------------------------------------------------------- the item's guards

ExportItemRun::QueueRow::QueueRow(ExportJobRun& job, const JobItem& item) : job_(job), item_(item) {
    if (job_.recorded()) platform::onMain([&] { job_.queue->mark(job_.job.id, item_.id, State::running); });
}

ExportItemRun::QueueRow::~QueueRow() {
    if (!settled_) settle(job_.unfinished(), std::nullopt, std::nullopt);
}

void ExportItemRun::QueueRow::recordIntendedOutput(const fs::path& output, const engine::ResolvedSize& size) {
    platform::onMain(
        [&] { job_.queue->recordIntendedOutput(job_.job.id, item_.id, output.string(), size.width, size.height); });
}

void ExportItemRun::QueueRow::complete(const fs::path& output, const std::optional<std::string>& operationID) {
    if (job_.recorded()) recordCompletion(job_.job.id, item_.id, output, operationID, *job_.queue, *job_.ledger);
    settled_ = true;
}

void ExportItemRun::QueueRow::settle(State state, const std::optional<fs::path>& output,
                                     const std::optional<std::string>& error) noexcept {
    settled_ = true;
    if (job_.recorded()) markIgnoringFailure(*job_.queue, job_.job.id, item_.id, state, output, error);
}

ExportItemRun::LedgerHold::LedgerHold(const ExportOperationLedger* ledger, std::optional<std::string> operationID)
    : ledger_(ledger), operationID_(ledger ? std::move(operationID) : std::nullopt) {}

void ExportItemRun::LedgerHold::plan(const ExportOperationRecord& record) const { ledger_->write(record); }

void ExportItemRun::LedgerHold::publishing() const {
    if (operationID_) ledger_->advance(*operationID_, ExportOperationRecord::Stage::publishing);
}

void ExportItemRun::LedgerHold::rewind() const {
    if (operationID_) ledger_->rewind(*operationID_);
}

void ExportItemRun::LedgerHold::abandon() noexcept {
    if (!operationID_ || std::exchange(released_, true)) return;
    try {
        ledger_->clear(*operationID_);
    } catch (...) {
        // The item ends failed or stopped either way; a record left behind is discarded at the next start.
    }
}

bool ExportItemRun::LedgerHold::clear() const { return !operationID_ || ledger_->clear(*operationID_); }

// ---------------------------------------------------------------- the item, top to bottom

ExportItemRun::ExportItemRun(ExportJobRun& job, std::size_t index)
    : job_(job), item_(job.job.items[index]), index_(index), options_(optionsForItem(job.job.options, item_)),
      ledger_(job.ledger, job.recorded() ? item_.operationID : std::nullopt) {}

ExportItemRun::Next ExportItemRun::run() {
    if (job_.lookahead && !job_.begunAhead(index_)) job_.lookahead.reset(); // begun for an item that did not need it
    if (!markRunning()) return Next::endRun;
    // A held item's progress is its caller's sheet, which shows no file or count.
    if (!item_.held)
        job_.progress.start(item_.path.filename().string(), static_cast<int>(index_),
                            static_cast<int>(job_.job.items.size()));
    std::optional<Published> published;
    try {
        if (auto settled = settleEarlierAttempt()) return *settled;
        published = exportItem();
    } catch (...) {
        return settle(std::current_exception());
    }
    return record(*published);
}

ExportItemRun::Next ExportItemRun::stopInHand() {
    {
        const LeavableSteps leavable(job_.progress);
        job_.lookahead.reset(); // waits for what was begun
    }
    if (!markRunning()) return Next::endRun;
    ledger_.release(); // nothing of this attempt was planned
    return settle(std::make_exception_ptr(engine::EngineError::cancelled()));
}

bool ExportItemRun::markRunning() {
    try {
        row_.emplace(job_, item_);
        return true;
    } catch (...) {
        // This item and the rest stay untouched, its ledger record too: the job halts with the
        // queue file's error.
        ledger_.release();
        job_.haltFrom(index_, std::current_exception());
        return false;
    }
}

std::optional<ExportItemRun::Next> ExportItemRun::settleEarlierAttempt() {
    const auto& operationID = ledger_.operationID();
    const auto earlier = operationID ? job_.ledger->record(*operationID) : std::nullopt;
    if (!earlier) return std::nullopt;
    const fs::path output = earlier->intendedOutputPath;
    if (!platform::files::folderReachable(output.parent_path())) {
        // Still unplugged: the record and its journal wait for the folder to come back.
        ledger_.release();
        platform::log::error("export", "the folder of an earlier attempt cannot be reached: " + output.string());
        throw engine::EngineError::encode(output);
    }
    const fs::path staged = earlier->stagedPath;
    recoverPublications(*job_.ledger, queue::ReceiptPairPublication::journalRoot(),
                        [&](const queue::ReceiptPairPublication::Manifest& m) { return m.staged == staged; });
    const auto settled = job_.ledger->record(*operationID); // a rolled-back publication is planned again
    if (settled && job_.ledger->reconciliation(*settled) == ExportReconciliation::alreadyPublished &&
        outputMatchesItsReceipt(output))
        return completeEarlierAttempt(output);
    if (settled) job_.ledger->discard(*settled);
    return std::nullopt;
}

// As record() does, for an output without this run's report.
ExportItemRun::Next ExportItemRun::completeEarlierAttempt(const fs::path& output) {
    ledger_.release();
    try {
        row_->complete(output, ledger_.operationID());
    } catch (...) {
        job_.report.results.push_back({.item = item_.id, .source = item_.path, .output = output});
        row_->settle(State::completed, output, std::nullopt);
        return haltBookkeeping(output);
    }
    job_.report.results.push_back({.item = item_.id, .source = item_.path, .output = output});
    if (!ledger_.clear()) return haltBookkeeping(output);
    return Next::nextItem;
}

ExportItemRun::Published ExportItemRun::exportItem() {
    std::optional<LeavableSteps> leavable(std::in_place, job_.progress);
    Decoded decoded = decode();
    const engine::ResolvedSize size = resolveSize(decoded);
    QualityFlags quality = checkQuality(decoded.source);
    leavable.reset(); // from here on the item plans, writes and publishes
    const fs::path output = chooseOutput(size);
    const std::optional<fs::path> stagedAt = planLedger(output, size);
    auto resampled = render(decoded, size);
    subject::Applied canvas = composeCanvas(resampled, size);
    engine::OutputWriter::StagedOutput staged = stage(decoded.source, canvas, output, stagedAt);
    // Written: the images go before the text check, whose page copies are as large.
    const TC::TextGeometry geometry = TC::TextGeometry::of(*resampled, canvas);
    const OutputSize written{canvas.image->width(), canvas.image->height()};
    canvas.image.reset();
    resampled.reset();
    beginNextAhead(decoded.source, written, output);
    TC::TextCheckOutcome text = checkText(decoded.source, geometry, staged);
    nlohmann::json receipt = buildReceipt(decoded.source, canvas, written, staged.report(), text, quality, output);
    // A name another writer took since it was chosen: the next free one, planned and receipted anew.
    fs::path published = output;
    const engine::EncodeReport encoded = staged.report();
    auto renamed = [&](const fs::path& taken) -> std::optional<engine::OutputWriter::RenamedOutput> {
        if (!numbersTakenNames()) return std::nullopt;
        published = nextFreeOutput(taken, size);
        recordPlan(published, size);
        return engine::OutputWriter::RenamedOutput{published, buildReceipt(decoded.source, canvas, written, encoded,
                                                                           text, quality, published)};
    };
    engine::EncodeReport report = publish(std::move(staged), std::move(receipt), renamed);
    return {std::move(decoded.source), published, std::move(report), std::move(quality), std::move(text)};
}

// ---------------------------------------------------------------- the next item's steps, begun ahead

// While this item is checked, the next one decodes and checks its source on a thread of its own,
// when what both hold then fits the batch memory rule, and unless this item's output is about to
// replace that source (it is read in its own turn, after the replacement, as without look-ahead).
void ExportItemRun::beginNextAhead(const engine::SourceImage& source, const OutputSize& written,
                                   const fs::path& output) {
    const std::size_t next = index_ + 1;
    if (next >= job_.job.items.size() || job_.lookahead || job_.progress.stopped() ||
        !nextFitsBeside(source, written) ||
        engine::OutputWriter::isSourceDestination(output, job_.job.items[next].path))
        return;
    using Work = ExportLookahead::Work;
    const fs::path path = job_.job.items[next].path;
    const auto& quality = job_.collaborators.quality; // the controller's, which outlives the run
    auto& progress = job_.progress;                   // the job's, which waits for this work
    try {
        job_.lookahead = ExportLookahead{next, std::async(std::launch::async, [path, &quality, &progress] {
                                             Work work;
                                             work.start = Clock::now();
                                             try {
                                                 work.source = engine::ResampleEngine::load(path);
                                                 work.engine = std::make_unique<engine::ResampleEngine>(work.source);
                                             } catch (...) {
                                                 work.decodeError = std::current_exception();
                                             }
                                             work.decodeMs = millisecondsSince(work.start);
                                             if (work.decodeError) return work;
                                             const auto start = Clock::now();
                                             try {
                                                 const subject::SegmentationModel::StopWhen giveWay(
                                                     [&progress] { return progress.stopped(); });
                                                 work.quality = quality(*work.source.image, work.source.orientation);
                                             } catch (...) {
                                                 work.qualityError = std::current_exception();
                                             }
                                             work.qualityMs = millisecondsSince(start);
                                             return work;
                                         })};
    } catch (const std::system_error&) {
        // No thread to be had: the next item runs its steps in its own turn.
    }
}

// This item's text check and the next item's source steps (its size from its header) within the
// batch memory rule.
bool ExportItemRun::nextFitsBeside(const engine::SourceImage& source, const OutputSize& written) const {
    if (!source.image) return false;
    const long long held = ExportPreflight::textCheckBytes(source.image->width(), source.image->height(), written.width,
                                                           written.height);
    const engine::SourceProbe probe = engine::SourceProbe::probe(job_.job.items[index_ + 1].path);
    if (!probe.readable || !probe.supportedFormat) return false; // its own turn says what is wrong with it
    const long long coming = ExportPreflight::sourceStepBytes(probe.width, probe.height);
    return held <= ExportPreflight::memoryLimit && coming <= ExportPreflight::memoryLimit - held;
}

std::optional<ExportLookahead::Work> ExportItemRun::takeAhead() {
    if (!job_.begunAhead(index_)) return std::nullopt;
    auto work = job_.lookahead->work.get();
    job_.lookahead.reset();
    return work;
}

// ---------------------------------------------------------------- the steps

ExportItemRun::Decoded ExportItemRun::decode() {
    itemStart_ = Clock::now();
    platform::crashPoint("decode");
    if (const auto& held = item_.held) return {held->source, held->engine}; // nothing is read again
    if (auto work = takeAhead()) {
        // Begun ahead: the item's time counts from then.
        itemStart_ = work->start;
        timings_.decode = work->decodeMs;
        if (work->decodeError) std::rethrow_exception(work->decodeError);
        Decoded decoded{std::move(work->source), std::move(work->engine)};
        ahead_ = std::move(work);
        return decoded;
    }
    job_.progress.step(StepNames::decode, ExportProgressController::StepFraction::none, false);
    Decoded decoded;
    decoded.source = engine::ResampleEngine::load(item_.path);
    decoded.engine = std::make_shared<const engine::ResampleEngine>(decoded.source);
    timings_.decode = millisecondsSince(itemStart_);
    return decoded;
}

// The output size, the WebP side limit and the 16-bit question; nobody is asked in an agent job.
// A held item's size was settled, and its question answered, before its destination was chosen.
engine::ResolvedSize ExportItemRun::resolveSize(const Decoded& decoded) const {
    if (item_.held) return item_.held->size;
    return ExportPreflight::run(decoded.engine->width(), decoded.engine->height(), decoded.source.bitsPerComponent,
                                options_, [&] { return !job_.job.agent && confirmSixteenToEight(decoded.source); });
}

bool ExportItemRun::confirmSixteenToEight(const engine::SourceImage& source) const {
    ExportAlert alert;
    alert.message = ExportPreflight::sixteenBitMessage(source, options_.format);
    alert.informative = ExportPreflight::sixteenBitInformative(options_.format, item_.path.filename().string());
    alert.buttons = {"Continue", "Cancel"};
    return platform::onMainResult([&] { return job_.collaborators.presenter().ask(alert); }) == alertFirstButton;
}

ExportItemRun::QualityFlags ExportItemRun::checkQuality(const engine::SourceImage& source) {
    if (const auto& held = item_.held) {
        // Checked before the destination was chosen (a cut-out is not checked).
        timings_.quality = held->qualityMs;
        return held->quality;
    }
    // The check gives way to a stop (the network between its layers, the flags then unknown):
    // the item ends as a stop at any other step ends it.
    const auto stopped = [&progress = job_.progress] { return progress.stopped(); };
    if (auto work = std::exchange(ahead_, std::nullopt)) {
        timings_.quality = work->qualityMs;
        if (work->qualityError) std::rethrow_exception(work->qualityError);
        if (stopped()) throw engine::EngineError::cancelled();
        return std::move(work->quality);
    }
    job_.progress.step(StepNames::quality, ExportProgressController::StepFraction::none, false);
    const auto start = Clock::now();
    QualityFlags flags;
    {
        const subject::SegmentationModel::StopWhen giveWay(stopped);
        flags = job_.collaborators.quality(*source.image, source.orientation);
    }
    timings_.quality = millisecondsSince(start);
    if (stopped()) throw engine::EngineError::cancelled();
    return flags;
}

// The assigned output while it still fits the size, else the folder batch's name, else a free
// default name beside the source. The item's destination folder takes no part.
fs::path ExportItemRun::chooseOutput(const engine::ResolvedSize& size) {
    // A plan names the file by the size written, which is the canvas's when there is one.
    const auto [writtenWidth, writtenHeight] = subject::CanvasComposer::writtenSize(options_.canvas, size.width,
                                                                                    size.height);
    if (item_.assignedOutput && honoursAssignedOutput(item_.plannedSize, writtenWidth, writtenHeight)) {
        platform::files::createOutputFolder(item_.assignedOutput->parent_path());
        job_.reservedOutputs.insert(item_.assignedOutput->string());
        naming_ = OutputNaming::assigned;
        return *item_.assignedOutput;
    }
    if (const auto& naming = job_.job.folderBatch) {
        naming_ = OutputNaming::folderBatch;
        const fs::path output = folderBatchOutputPath(*naming, item_.path.string(), size.width, size.height,
                                                      size.scaleFactor, std::string(options_.method.rawValue()),
                                                      std::string(options_.format.rawValue()), item_.batchIndex,
                                                      [&](const fs::path& p) {
                                                          return job_.reservedOutputs.count(p.string()) > 0 ||
                                                                 entryExists(p) || claimedElsewhere(p);
                                                      });
        job_.reservedOutputs.insert(output.string());
        return output;
    }
    naming_ = OutputNaming::besideSource;
    return NamingEngine::defaultOutputPath(item_.path, size.width, size.height, options_.format,
                                           [](const fs::path& p) { return entryExists(p) || claimedElsewhere(p); });
}

// Another file took `taken` after it was chosen: unless the job keeps its names (an agent's "skip"
// and "overwrite"; a name chosen in a save panel), the item is written under the next one.
bool ExportItemRun::numbersTakenNames() const {
    if (item_.held) return false;
    return !job_.job.agent || job_.job.agent->numberWhenTaken;
}

// The next free name after `taken`, numbered as the name was made: by the batch's template (an
// assigned name too, when the template gives it), by the default name beside the source, or, for
// a name from elsewhere, the same name with " 2", " 3", ….
fs::path ExportItemRun::nextFreeOutput(const fs::path& taken, const engine::ResolvedSize& size) {
    const auto isTaken = [&](const fs::path& p) {
        return p == taken || job_.reservedOutputs.count(p.string()) > 0 || entryExists(p) || claimedElsewhere(p);
    };
    const auto& naming = job_.job.folderBatch;
    const auto inputs = [&] {
        return folderBatchInputs(*naming, item_.path.string(), size.width, size.height, size.scaleFactor,
                                 std::string(options_.method.rawValue()), std::string(options_.format.rawValue()),
                                 item_.batchIndex);
    };
    fs::path next;
    if (naming_ == OutputNaming::besideSource)
        next = NamingEngine::defaultOutputPath(item_.path, size.width, size.height, options_.format, isTaken);
    else if (naming && (naming_ == OutputNaming::folderBatch ||
                        NamingEngine::isCandidate(taken, naming->outputFolder, naming->templateText, inputs())))
        next = NamingEngine::firstFreePath(naming->outputFolder, naming->templateText, inputs(), isTaken);
    else next = NamingEngine::numberedPath(taken, isTaken);
    job_.reservedOutputs.insert(next.string());
    return next;
}

// Before any file is written: the intended output in the queue file, then the planned ledger
// record. Returns the staged path the record names (none for a one-run job).
std::optional<fs::path> ExportItemRun::planLedger(const fs::path& output, const engine::ResolvedSize& size) {
    const auto& operationID = ledger_.operationID();
    if (!operationID) return std::nullopt;
    const fs::path staged = ExportOperationLedger::stagedPath(output, *operationID);
    // Only this item writes that name: what stands there is a killed attempt's leftover.
    ExportOperationLedger::removeStaged(staged);
    return recordPlan(output, size);
}

// The intended output in the queue file, then the planned ledger record naming it; again for the
// name an output moves to when its own was taken (its staged file, beside it, stays). Returns the
// staged path the record names (none for a one-run job).
std::optional<fs::path> ExportItemRun::recordPlan(const fs::path& output, const engine::ResolvedSize& size) {
    const auto& operationID = ledger_.operationID();
    if (!operationID) return std::nullopt;
    const fs::path staged = ExportOperationLedger::stagedPath(output, *operationID);
    row_->recordIntendedOutput(output, size);
    const ExportOperationRecord record{
        .operationID = *operationID,
        .jobID = job_.job.id,
        .itemID = item_.id,
        .sourcePath = item_.path.string(),
        .intendedOutputPath = output.string(),
        .stagedPath = staged.string(),
        .stage = ExportOperationRecord::Stage::planned,
        .plannedAt = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
    try {
        ledger_.plan(record);
    } catch (const platform::files::FileError& e) {
        // The record lives in the data folder, but what failed for the user is this output.
        platform::log::error("export", "planning " + output.string() + ": " + e.what());
        throw engine::EngineError::encode(output);
    }
    return staged;
}

std::shared_ptr<const engine::PixelImage> ExportItemRun::render(Decoded& decoded, const engine::ResolvedSize& size) {
    platform::crashPoint("render");
    const auto start = Clock::now();
    if (const auto* cut = cutOut()) {
        job_.progress.step(StepNames::cutOut, ExportProgressController::StepFraction::none, false);
        // The cut-out's image: the inspected mask as alpha, or the subject flattened over white.
        auto composited = std::make_shared<const engine::PixelImage>(
            subject::BackgroundRemoval::composite(*cut->upright, cut->inspection.mask, !cut->transparent,
                                                  options_.colourPolicy));
        timings_.resample = millisecondsSince(start);
        return composited;
    }
    engine::ExportRequest request;
    request.target = engine::ResampleTarget(std::max(size.width, 1), std::max(size.height, 1));
    request.method = options_.method;
    request.format = options_.format;
    request.colourPolicy = options_.colourPolicy;
    request.sixteenBit = decoded.source.bitsPerComponent == 16 && options_.format.supports16Bit();
    request.estimateStrength = options_.estimateStrength;
    request.progress = [&progress = job_.progress](double fraction) {
        progress.report(fraction);
        return !progress.stopped();
    };
    job_.progress.step(StepNames::render(options_.method), ExportProgressController::StepFraction::file, false);
    auto resampled = std::make_shared<const engine::PixelImage>(decoded.engine->exportImage(request));
    timings_.resample = millisecondsSince(start);
    decoded.engine.reset(); // the working copy is no longer needed
    return resampled;
}

// A batch runs only exact canvases (admission drops the others); a held photo's crop or framing
// runs with the user's confirmation, when it was made for this photo at this size and format.
subject::Applied ExportItemRun::composeCanvas(std::shared_ptr<const engine::PixelImage> resampled,
                                              const engine::ResolvedSize& size) {
    // The rendering asked for Stop last: from here on the file is finished.
    job_.progress.step(StepNames::encode,
                       engine::OutputWriter::reportsProgress(options_.format, options_.jpeg)
                           ? ExportProgressController::StepFraction::step
                           : ExportProgressController::StepFraction::none,
                       true);
    const auto start = Clock::now();
    std::optional<subject::CanvasConfirmation> confirmation;
    std::optional<subject::CanvasPreviewContext> context;
    if (item_.held && !cutOut()) {
        confirmation = options_.canvasConfirmation;
        context = subject::CanvasPreviewContext{
            item_.held->canvasSourceIdentity, size.width, size.height,
            subject::CanvasPreviewContext::fingerprint(options_.canvas, std::string(options_.format.rawValue()))};
    }
    subject::Applied applied = subject::CanvasComposer::apply(options_.canvas, std::move(resampled), confirmation,
                                                              context);
    timings_.canvas = millisecondsSince(start);
    return applied;
}

engine::OutputWriter::StagedOutput ExportItemRun::stage(const engine::SourceImage& source,
                                                        const subject::Applied& canvas, const fs::path& output,
                                                        const std::optional<fs::path>& stagedAt) {
    platform::crashPoint("encode");
    const auto start = Clock::now();
    // A file at the output is replaced only where the agent allowed that path, or the user chose
    // it in a save panel that asked first (never the source itself, which the writer refuses).
    const auto& replaceable = job_.job.agent ? job_.job.agent->replaceExisting : std::set<std::string>{};
    const bool replace = item_.held ? !engine::OutputWriter::isSourceDestination(output, source.path)
                                    : replaceable.count(output.string()) > 0;
    const auto* cut = cutOut();
    const auto& publication = job_.collaborators.publication;
    auto staged = engine::OutputWriter::stage(
        *canvas.image, output, source,
        {.format = options_.format,
         .colourPolicy = options_.colourPolicy,
         .jpeg = options_.jpeg,
         .webp = options_.webp,
         .replaceExisting = replace,
         .aiDisclosureIDs = disclosureIDs(source),
         .backgroundRemovalMask = cut ? std::optional(cut->inspection.receiptMask) : std::nullopt,
         .stagedAt = stagedAt,
         .withReceipt = true,
         .publication = publication ? *publication : queue::engineReceiptPublication(),
         .renameWhenTaken = numbersTakenNames(),
         .progress = [&progress = job_.progress](double fraction) { progress.report(fraction); }});
    timings_.encode = millisecondsSince(start);
    return staged;
}

// The receipt's own rule, so the file and its receipt disclose the same.
std::vector<std::string> ExportItemRun::disclosureIDs(const engine::SourceImage& source) const {
    return queue::ClaimLaw::resolve(options_.method.rawValue(), cutOut() != nullptr, source.bitsPerComponent,
                                    options_.format)
        .disclosure;
}

const HeldSource::CutOut* ExportItemRun::cutOut() const {
    return item_.held && item_.held->cutOut ? &*item_.held->cutOut : nullptr;
}

// The text of the source against the encoded file, before it is published.
// A cut-out changes no text: it is not checked.
TC::TextCheckOutcome ExportItemRun::checkText(const engine::SourceImage& source, const TC::TextGeometry& geometry,
                                              const engine::OutputWriter::StagedOutput& staged) {
    if (cutOut()) return {};
    job_.progress.step(StepNames::text, ExportProgressController::StepFraction::none, true);
    const auto start = Clock::now();
    TC::TextCheckOutcome outcome = job_.collaborators.text(*source.image, source.orientation, staged.path(), geometry);
    timings_.ocr = millisecondsSince(start);
    return outcome;
}

// The receipt of every export. Its stages are those this item ran: a queued item's from the
// decode on; a held photo's from its rendering, after the subject check made before its
// destination was chosen; a cut-out's composite after the mask and its inspection, which total_ms
// counts too.
nlohmann::json ExportItemRun::buildReceipt(const engine::SourceImage& source, const subject::Applied& canvas,
                                           const OutputSize& written, const engine::EncodeReport& encoded,
                                           const TC::TextCheckOutcome& text, const QualityFlags& quality,
                                           const fs::path& output) const {
    const double sinceStart = millisecondsSince(itemStart_);
    const auto* cut = cutOut();
    queue::Receipt::Inputs inputs;
    inputs.source = source;
    inputs.sourceHash = queue::Receipt::sourceHash(source);
    inputs.outputPath = output;
    inputs.outputWidth = written.width;
    inputs.outputHeight = written.height;
    inputs.format = options_.format;
    inputs.method = std::string(options_.method.rawValue());
    if (options_.method == engine::ResampleMethod::estimate)
        inputs.model = queue::Receipt::Model{engine::EstimateEngine::modelName, engine::EstimateEngine::modelVersion};
    inputs.dimensionsMode = cut ? queue::Receipt::identityDimensionsMode()
                                : queue::Receipt::dimensionsModeJSON(options_.sizeMode, options_.sizeValue,
                                                                     options_.boxWidth, options_.boxHeight);
    inputs.canvas = canvas.canvas;
    inputs.crop = canvas.resolvedCropRect;
    if (cut) inputs.backgroundRemovalMask = cut->inspection.receiptMask;
    inputs.colourPolicy = options_.colourPolicy;
    inputs.flattenColourUsed = encoded.flattenColourUsed;
    inputs.jpeg = encoded.jpeg;
    inputs.webp = options_.webp;
    if (cut) {
        const auto& inspection = cut->inspection;
        inputs.timings = {{"mask_ms", inspection.maskMs},
                          {"correction_ms", inspection.correctionMs},
                          {"human_inspection_ms", std::max(0.0, inspection.inspectionMs - inspection.correctionMs)},
                          {"composite_ms", timings_.resample},
                          {"encode_ms", timings_.encode},
                          {"total_ms", inspection.maskMs + std::max(inspection.correctionMs, inspection.inspectionMs) +
                                           sinceStart}};
    } else {
        inputs.timings = {{"quality_ms", timings_.quality},
                          {"ocr_ms", timings_.ocr},
                          {"resample_ms", timings_.resample},
                          {"canvas_ms", timings_.canvas},
                          {"encode_ms", timings_.encode}};
        if (item_.held) {
            inputs.timings["total_ms"] = timings_.quality + sinceStart;
        } else {
            inputs.timings["decode_ms"] = timings_.decode;
            inputs.timings["total_ms"] = sinceStart;
        }
        inputs.textCheck = text.regions;
        inputs.qualityFlags = quality;
        inputs.textCheckFailureReason = text.reason;
    }
    inputs.estimateStrength = options_.estimateStrength;
    return queue::Receipt::build(inputs, "release", queue::AppVersionInfo::version(), queue::AppVersionInfo::build(),
                                 std::chrono::system_clock::now());
}

// Image and receipt together; the ledger record says "publishing" just before anything moves.
engine::EncodeReport ExportItemRun::publish(engine::OutputWriter::StagedOutput staged, nlohmann::json receipt,
                                            const WhenTaken& whenTaken) {
    job_.progress.step(StepNames::publish, ExportProgressController::StepFraction::none, true);
    return engine::OutputWriter::publish(std::move(staged), {.receipt = std::move(receipt),
                                                             .willPublish =
                                                                 [this] {
                                                                     if (job_.collaborators.beforePublish)
                                                                         job_.collaborators.beforePublish();
                                                                     ledger_.publishing();
                                                                 },
                                                             .willRollBack = [this] { ledger_.rewind(); },
                                                             .whenTaken = whenTaken});
}

// Published: the ledger record, then the queue row; the record goes once both say so.
ExportItemRun::Next ExportItemRun::record(const Published& published) {
    ledger_.release();
    try {
        row_->complete(published.output, ledger_.operationID());
    } catch (...) {
        // The output is in place but the queue file does not say so: it counts as exported, and
        // the ledger record, left at "published", keeps the next start from exporting it again.
        job_.report.results.push_back({.item = item_.id, .source = item_.path, .output = published.output});
        row_->settle(State::completed, published.output, std::nullopt);
        return haltBookkeeping(published.output);
    }
    platform::crashPoint("queue-saved");
    auto advisories = queue::BatchAdvisories::lines(published.text, published.quality);
    const bool pause = job_.pauseOnFlags && !advisories.empty();
    job_.report.results.push_back({.item = item_.id,
                                   .source = item_.path,
                                   .output = published.output,
                                   .floorHit = published.report.jpeg && published.report.jpeg->floorHit,
                                   .advisories = std::move(advisories),
                                   .encoded = published.report,
                                   .text = published.text});
    if (!ledger_.clear()) return haltBookkeeping(published.output);
    if (pause) {
        platform::onMain([&] {
            const auto answer = job_.collaborators.presenter().showAdvisory(published.quality, published.text,
                                                                            published.source, published.output);
            // Stop there is the progress window's Stop: the next item's turn sees it.
            if (answer == ExportPresenter::PauseAnswer::stop) job_.progress.stop();
        });
    }
    return Next::nextItem;
}

ExportItemRun::Next ExportItemRun::haltBookkeeping(const fs::path& output) {
    job_.haltFrom(index_ + 1, std::make_exception_ptr(ExportBookkeepingPending(output.filename().string())));
    return Next::endRun;
}

// An item's failure before anything was published: its ledger record goes, then its row says
// why. A stop inside the engine ends the run; an unconfirmed 16-bit reduction declines the item.
ExportItemRun::Next ExportItemRun::settle(const std::exception_ptr& error) {
    ledger_.abandon();
    const std::string text = describe(error);
    if (errorIs<engine::EngineError>(error,
                                     [](const auto& e) { return e.kind() == engine::EngineError::Kind::cancelled; })) {
        const State state = job_.unfinished();
        row_->settle(state, std::nullopt, state == State::pending ? std::nullopt : std::optional(text));
        job_.report.stopped = true;
        job_.stopTail(index_ + 1);
        return Next::endRun;
    }
    if (errorIs<ExportPreflightError>(error, [](const auto&) { return true; })) {
        row_->settle(State::stopped, std::nullopt, text);
        job_.report.declined.push_back({item_.id, item_.path});
        return Next::nextItem;
    }
    const std::exception_ptr failure = item_.held ? error : sourceGoneOr(error, item_.path);
    row_->settle(State::failed, std::nullopt, describe(failure));
    job_.report.results.push_back({.item = item_.id, .source = item_.path, .error = failure});
    return Next::nextItem;
}

} // namespace pelorin::exporting
