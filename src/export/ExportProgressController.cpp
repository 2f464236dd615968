/*
 * Holds the texts, bar position and stop flags of one export run behind one lock, and posts a copy
 * of the state to an observer on the main thread. For each file start() resets the file's part,
 * step() gives the step in hand a span of it, and report() moves the bar inside that span.
 * Stopping is cooperative: the flags are only recorded here, and the code doing the work has to
 * ask stopped(). The helpers that build the count line and the bar expect the lock to be held,
 * while changed() takes it itself and must be called after it is released.
 */
#include "export/ExportProgressController.h"

#include "platform/Dispatch.h"

#include <algorithm>

namespace pelorin::exporting {

ExportProgressController::ExportProgressController(std::string title, std::string part, bool laterParts)
    : part_(std::move(part)), laterParts_(laterParts) {
    // The title is copied here and moved on the next line, so the order matters. It stands in as
    // the file label until a file is named.
    state_.title = title;
    state_.fileLabel = std::move(title);
    showCount({});
}

void ExportProgressController::showCount(const std::string& text) {
    if (part_.empty()) state_.countLabel = text;
    else state_.countLabel = text.empty() ? part_ : part_ + " \u00b7 " + text;
}

void ExportProgressController::show() {
    {
        std::lock_guard guard(lock_);
        state_.shown = true;
    }
    changed();
}

void ExportProgressController::start(const std::string& file, int index, int total) {
    {
        std::lock_guard guard(lock_);
        index_ = index;
        // The total divides the bar's fraction, so it is kept at 1 or more.
        total_ = total < 1 ? 1 : total;
        step_.clear();
        stepFraction_ = StepFraction::file;
        filePart_ = 0;
        stepFrom_ = 0;
        stepTo_ = 1;
        stepNamed_ = false;
        finishing_ = false;
        // Once a stop is requested, a new file does not switch the button on again.
        if (!stopRequested_) {
            state_.stopEnabled = true;
            state_.stopNote = "Stops the export after the current step.";
        }
        state_.waiting = false;
        state_.fileLabel = file;
        showCount(total < 2 ? "Resampling in linear light…"
                            : std::to_string(index + 1) + " of " + std::to_string(total));
        state_.fraction = static_cast<double>(index_) / total_;
    }
    changed();
}

// With index 3, total 10 and half the file done, the bar shows 3.5 / 10 = 0.35. The max keeps a
// smaller value from pulling it back.
void ExportProgressController::showFilePart() {
    const double done = (index_ + std::clamp(filePart_, 0.0, 1.0)) / total_;
    state_.fraction = std::max(state_.fraction, done);
}

void ExportProgressController::step(const std::string& name, StepFraction fraction, bool finishesFile) {
    {
        std::lock_guard guard(lock_);
        // The step before is over: the bar moves to where its part ends.
        if (stepNamed_) filePart_ = std::max(filePart_, stepTo_);
        stepNamed_ = true;
        state_.waiting = false;
        step_ = name;
        stepFraction_ = fraction;
        // Stays set for the file's later steps, whatever they pass, until start() clears it.
        finishing_ = finishing_ || finishesFile;
        stepFrom_ = filePart_;
        // Rendering from 0 ends at 0.75. A first finishing step then spans 0.75 to 0.875, and a
        // second 0.875 to 0.9375.
        if (fraction == StepFraction::file) stepTo_ = filePart_ + (1 - filePart_) * renderShare;
        else if (finishing_) stepTo_ = filePart_ + (1 - filePart_) / 2;
        else stepTo_ = filePart_; // before the rendering: no share
        showFilePart();
        if (!stopRequested_) {
            showCount(countText());
            if (finishing_) {
                // Nothing stops the file in hand any more: only the files after it, and the
                // run's batches after this one.
                const bool more = total_ > 1 || laterParts_;
                state_.stopEnabled = more;
                state_.stopNote = more ? "Stops the export once this file is finished."
                                       : "This file is being finished; there is nothing left to stop.";
            }
        }
    }
    changed();
}

void ExportProgressController::report(double fraction) {
    {
        std::lock_guard guard(lock_);
        if (stepFraction_ == StepFraction::none) return;
        // In a step spanning 0.75 to 0.875, a report of 0.4 gives 0.75 + 0.125 × 0.4 = 0.8. A
        // late, smaller report changes nothing.
        filePart_ = std::max(filePart_, stepFrom_ + (stepTo_ - stepFrom_) * std::clamp(fraction, 0.0, 1.0));
        state_.waiting = false;
        showFilePart();
    }
    changed();
}

// Called with the lock held, so it must not lock again: std::mutex is not recursive.
std::string ExportProgressController::countText() const {
    if (total_ < 2) return step_;
    const std::string count = std::to_string(index_ + 1) + " of " + std::to_string(total_);
    return step_.empty() ? count : count + " \u00b7 " + step_;
}

void ExportProgressController::showWaiting(const std::string& file, const std::string& note) {
    {
        std::lock_guard guard(lock_);
        state_.fileLabel = file;
        showCount(note);
        state_.waiting = true;
    }
    changed();
}

void ExportProgressController::stop() {
    {
        std::lock_guard guard(lock_);
        stopRequested_ = true;
        state_.stopEnabled = false;
        showCount(finishing_ ? "Finishing the file in hand…" : "Stopping after the current step…");
    }
    changed();
}

// Does not call changed(), so the observer is not told and the button keeps its state.
void ExportProgressController::requestStop() {
    std::lock_guard guard(lock_);
    stopRequested_ = true;
}

bool ExportProgressController::stopped() const {
    std::lock_guard guard(lock_);
    return stopRequested_;
}

// Sets the stop flag too, so work that asks only stopped() ends as well; interrupted() tells the
// two cases apart.
void ExportProgressController::interrupt() {
    std::lock_guard guard(lock_);
    stopRequested_ = true;
    interrupted_ = true;
}

bool ExportProgressController::interrupted() const {
    std::lock_guard guard(lock_);
    return interrupted_;
}

void ExportProgressController::setLeavable(bool leavable) {
    std::lock_guard guard(lock_);
    leavable_ = leavable;
}

bool ExportProgressController::leavable() const {
    std::lock_guard guard(lock_);
    return leavable_;
}

void ExportProgressController::end() {
    {
        std::lock_guard guard(lock_);
        state_.ended = true;
        // An interrupted run also keeps its bar where it stood, since interrupt() sets the same
        // flag.
        if (!stopRequested_) state_.fraction = 1;
    }
    changed();
}

ExportProgressController::State ExportProgressController::state() const {
    std::lock_guard guard(lock_);
    return state_;
}

// The new observer is not called with the present state; it first hears of the next change.
void ExportProgressController::setOnChange(std::function<void(const State&)> onChange) {
    std::lock_guard guard(lock_);
    onChange_ = std::move(onChange);
}

// The callback is copied under the lock and run later without it, so it may call state() itself.
// The state is copied under a second lock, so it can already include another thread's newer
// change. A callback replaced after the post still runs for that post.
void ExportProgressController::changed() {
    std::function<void(const State&)> notify;
    {
        std::lock_guard guard(lock_);
        notify = onChange_;
    }
    if (!notify) return;
    // Views change on the main thread only, in call order.
    platform::asyncMain([notify, now = state()] { notify(now); });
}

} // namespace pelorin::exporting
