// One item of a queued export job, top to bottom: one function per step, each returning what the
// next one needs; the item's failure settled in one place (settle); and what the item holds while
// it runs (its row in the queue file, its operation-ledger record, its staged files) let go by
// guards on every way out.
//
// Threads: runs on the thread of its job's run (ExportRun). Queue-file changes, alerts and the
// advisory pause reach the main thread through platform::onMain. Errors: none escape run(); an
// item's error ends in its queue row and its Result, a halting one in JobReport::halt.
#pragma once
#include "engine/DimensionResolver.h"
#include "engine/OutputWriter.h"
#include "engine/ResampleEngine.h"
#include "export/ExportJob.h"
#include "export/ExportOperationLedger.h"
#include "export/ExportProgressController.h"
#include "queue/ExportQueueStore.h"
#include "subject/CanvasComposer.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace pelorin::exporting {

// Marks an item in the queue file (on the main thread) where a failure changes nothing for the
// caller; the row keeps its last saved state.
void markIgnoringFailure(queue::ExportQueueStore& queue, const std::string& job, const std::string& item,
                         queue::ExportQueueItemState state, const std::optional<std::filesystem::path>& output = {},
                         const std::optional<std::string>& error = {}) noexcept;

// An item's output published: the ledger record to published (problems ignored), then the queue
// item completed (on the main thread); throws the queue store's error.
void recordCompletion(const std::string& job, const std::string& item, const std::filesystem::path& output,
                      const std::optional<std::string>& operationID, queue::ExportQueueStore& queue,
                      const ExportOperationLedger& ledger);

// An item's steps that need only its source, its decode and its subject check, begun on a thread
// of their own while the item before it is in its text check (single-threaded OCR, the cores
// otherwise idle). They write nothing: the item takes them up in its own turn, after the item
// before it is recorded, so every queue, ledger and file write keeps its order.
struct ExportLookahead {
    using Clock = std::chrono::steady_clock;
    struct Work {
        Clock::time_point start;
        engine::SourceImage source;
        std::unique_ptr<engine::ResampleEngine> engine;
        double decodeMs = 0;
        std::exception_ptr decodeError;
        Dependencies::QualityFlags quality;
        double qualityMs = 0;
        std::exception_ptr qualityError;
    };

    std::size_t index = 0;
    std::future<Work> work; // dropping it waits for the work to end
};

// The item's steps that a program being stopped need not wait for, while this lives (see
// ExportProgressController::setLeavable).
class LeavableSteps {
public:
    explicit LeavableSteps(ExportProgressController& progress);
    ~LeavableSteps();
    LeavableSteps(const LeavableSteps&) = delete;
    LeavableSteps& operator=(const LeavableSteps&) = delete;

private:
    ExportProgressController& progress_;
};

// One job's run (runJob): what its items share, and the report they leave for the end of the job.
struct ExportJobRun {
    const Job& job;
    const Dependencies& collaborators;
    ExportProgressController& progress;
    // The queue file and the ledger the items are recorded in; none for a job run outside the
    // queue (runHeld), which is one-run.
    queue::ExportQueueStore* queue = nullptr;
    const ExportOperationLedger* ledger = nullptr;
    bool pauseOnFlags = false;

    JobReport report;
    // Output paths chosen in this run: taken when the next folder-batch name is chosen.
    std::set<std::string> reservedOutputs;
    // The next item's source-only steps, when they were begun ahead.
    std::optional<ExportLookahead> lookahead;

    // The items of a one-run job are not in the queue file.
    bool recorded() const { return !job.oneRunOnly && queue; }
    // What a stop leaves an unfinished item: stopped, or pending again when the stop was an
    // interruption (the program ending without the user choosing it).
    queue::ExportQueueItemState unfinished() const;
    // Marks items from `from` to the last as a stop leaves them, without output or error.
    void stopTail(std::size_t from) const noexcept;
    // Ends the run early with `error`: the items from `from` on stay untouched, marked stopped.
    void haltFrom(std::size_t from, std::exception_ptr error);
    // Whether item `index`'s steps were begun ahead (it is in hand, though not yet recorded).
    bool begunAhead(std::size_t index) const { return lookahead && lookahead->index == index; }
};

// What the progress window's count line calls each long step of an item.
namespace StepNames {
inline constexpr const char* decode = "Reading the photo…";
inline constexpr const char* quality = "Checking the subject for blur or clipping…";
inline constexpr const char* exact = "Resampling in linear light…";
inline constexpr const char* clarity = "Resampling in linear light, then sharpening edges…";
inline constexpr const char* estimate = "Adding estimated detail with the on-device model…";
inline constexpr const char* cutOut = "Compositing the cut-out…";
inline constexpr const char* encode = "Encoding…";
inline constexpr const char* text = "Checking the text of the export…";
inline constexpr const char* publish = "Saving the file and its receipt…";
// The rendering step of a method.
const char* render(engine::ResampleMethod method);
} // namespace StepNames

class ExportItemRun {
public:
    enum class Next { nextItem, endRun };

    ExportItemRun(ExportJobRun& job, std::size_t index);
    // The whole item, from marking it running to recording its completion.
    Next run();
    // Stop came while the item's steps were begun ahead: it ends as one stopped in hand does.
    Next stopInHand();

private:
    using Clock = std::chrono::steady_clock;
    using QualityFlags = Dependencies::QualityFlags;

    // The item's row in the queue file while it runs: "running" from the start (a failure to say
    // so halts the job); whatever ends the item leaves the row at the state it settled on, or
    // "stopped" when it settled on none.
    class QueueRow {
    public:
        QueueRow(ExportJobRun& job, const JobItem& item);
        ~QueueRow();
        QueueRow(const QueueRow&) = delete;
        QueueRow& operator=(const QueueRow&) = delete;
        void recordIntendedOutput(const std::filesystem::path& output, const engine::ResolvedSize& size);
        // The ledger record to published, then the row completed; throws the queue store's error.
        void complete(const std::filesystem::path& output, const std::optional<std::string>& operationID);
        void settle(queue::ExportQueueItemState state, const std::optional<std::filesystem::path>& output,
                    const std::optional<std::string>& error) noexcept;

    private:
        ExportJobRun& job_;
        const JobItem& item_;
        bool settled_ = false;
    };

    // The item's operation-ledger record while its output is in flight: cleared when the item
    // ends before its output is published (nothing is in flight any more), unless released.
    class LedgerHold {
    public:
        LedgerHold(const ExportOperationLedger* ledger, std::optional<std::string> operationID);
        ~LedgerHold() { abandon(); }
        LedgerHold(const LedgerHold&) = delete;
        LedgerHold& operator=(const LedgerHold&) = delete;
        const std::optional<std::string>& operationID() const { return operationID_; }
        void plan(const ExportOperationRecord& record) const;
        void publishing() const;
        // Back to planned before a failed publication is rolled back.
        void rewind() const;
        // Leaving the item no longer clears the record: it is published, or was never touched.
        void release() noexcept { released_ = true; }
        void abandon() noexcept;
        // After the completion is saved: whether the record is gone.
        bool clear() const;

    private:
        const ExportOperationLedger* ledger_;
        std::optional<std::string> operationID_;
        bool released_ = false;
    };

    struct Decoded {
        engine::SourceImage source;
        // The source in linear light, until rendered (a held photo's own engine; none for a cut-out).
        std::shared_ptr<const engine::ResampleEngine> engine;
    };
    struct Published {
        engine::SourceImage source;
        std::filesystem::path output;
        engine::EncodeReport report;
        QualityFlags quality;
        subject::TextCheck::TextCheckOutcome text;
    };
    // The item's timings in milliseconds, for its receipt.
    struct Timings {
        double decode = 0, quality = 0, resample = 0, canvas = 0, encode = 0, ocr = 0;
    };

    bool markRunning();
    // An earlier attempt's ledger record, kept by a launch that could not reach its folder: its
    // output completes the item when it was published, else it is discarded and the item runs.
    std::optional<Next> settleEarlierAttempt();
    Next completeEarlierAttempt(const std::filesystem::path& output);
    Published exportItem();

    // The pixel size of the written image.
    struct OutputSize {
        int width = 0, height = 0;
    };

    // ---- the steps begun ahead: the next item's, while this one is checked
    void beginNextAhead(const engine::SourceImage& source, const OutputSize& written,
                        const std::filesystem::path& output);
    bool nextFitsBeside(const engine::SourceImage& source, const OutputSize& written) const;
    std::optional<ExportLookahead::Work> takeAhead();

    // ---- the steps, in order
    Decoded decode();
    engine::ResolvedSize resolveSize(const Decoded& decoded) const;
    QualityFlags checkQuality(const engine::SourceImage& source);
    std::filesystem::path chooseOutput(const engine::ResolvedSize& size);
    std::optional<std::filesystem::path> planLedger(const std::filesystem::path& output,
                                                    const engine::ResolvedSize& size);
    std::optional<std::filesystem::path> recordPlan(const std::filesystem::path& output,
                                                    const engine::ResolvedSize& size);
    std::shared_ptr<const engine::PixelImage> render(Decoded& decoded, const engine::ResolvedSize& size);
    subject::Applied composeCanvas(std::shared_ptr<const engine::PixelImage> resampled,
                                   const engine::ResolvedSize& size);
    engine::OutputWriter::StagedOutput stage(const engine::SourceImage& source, const subject::Applied& canvas,
                                             const std::filesystem::path& output,
                                             const std::optional<std::filesystem::path>& stagedAt);
    subject::TextCheck::TextCheckOutcome checkText(const engine::SourceImage& source,
                                                   const subject::TextCheck::TextGeometry& geometry,
                                                   const engine::OutputWriter::StagedOutput& staged);
    // `canvas` without its image, which was written at `written`.
    nlohmann::json buildReceipt(const engine::SourceImage& source, const subject::Applied& canvas,
                                const OutputSize& written, const engine::EncodeReport& encoded,
                                const subject::TextCheck::TextCheckOutcome& text, const QualityFlags& quality,
                                const std::filesystem::path& output) const;
    using WhenTaken = std::function<std::optional<engine::OutputWriter::RenamedOutput>(const std::filesystem::path&)>;
    engine::EncodeReport publish(engine::OutputWriter::StagedOutput staged, nlohmann::json receipt,
                                 const WhenTaken& whenTaken);
    bool numbersTakenNames() const;
    std::filesystem::path nextFreeOutput(const std::filesystem::path& taken, const engine::ResolvedSize& size);
    Next record(const Published& published);

    // ---- the item's end when a step failed, and when its bookkeeping failed after publication
    Next settle(const std::exception_ptr& error);
    Next haltBookkeeping(const std::filesystem::path& output);

    bool confirmSixteenToEight(const engine::SourceImage& source) const;
    std::vector<std::string> disclosureIDs(const engine::SourceImage& source) const;
    // The held item's cut-out, when it is one.
    const HeldSource::CutOut* cutOut() const;

    ExportJobRun& job_;
    const JobItem& item_;
    const std::size_t index_;
    const ExportOptions options_; // the job's, with the format chosen for this item
    // Declared in this order so that leaving the item clears the ledger record before the row is
    // marked, as a failed item does.
    std::optional<QueueRow> row_;
    LedgerHold ledger_;
    Clock::time_point itemStart_;
    Timings timings_;
    // How chooseOutput named the output, so a name taken later is numbered the same way.
    enum class OutputNaming { assigned, folderBatch, besideSource };
    OutputNaming naming_ = OutputNaming::besideSource;
    // The subject check begun ahead, until the step that takes it.
    std::optional<ExportLookahead::Work> ahead_;
};

} // namespace pelorin::exporting
