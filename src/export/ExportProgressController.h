// The state behind an export's progress window: the file and count texts, the fraction done and
// the cooperative stop flag. The bar shows the fraction done, from 0: a step of unknown length
// inside a run holds it where it stands and says what it does in the count line. Only a wait
// before any of the run's work (the subject check before the save panel) has nothing to hold: its
// bar is one of work of unknown length instead (`waiting`).
//
// Thread-safety: start, report, requestStop and stopped are safe from any thread (one lock guards
// everything); the window, when there is one, is told on the main thread through onChange.
#pragma once
#include <functional>
#include <mutex>
#include <string>

namespace pelorin::exporting {

class ExportProgressController {
public:
    struct State {
        std::string title;
        std::string fileLabel;
        std::string countLabel;
        double fraction = 0;
        // A wait whose length is not known, before the run's work (showWaiting): the window shows
        // a bar of unknown length, not the fraction.
        bool waiting = false;
        bool stopEnabled = true;
        // What Stop would stop now, for its tool tip: the run, or (once nothing stops the file in
        // hand) the files after it. A one-file run's Stop is then off: nothing is left to stop.
        std::string stopNote = "Stops the export after the current step.";
        bool shown = false;
        bool ended = false;
    };

    // `part` ("Output 1 of 2") heads the count line of a run with several outputs; with
    // `laterParts`, batches of the run follow this one, so Stop has something to stop even while
    // its last file is being finished.
    explicit ExportProgressController(std::string title, std::string part = {}, bool laterParts = false);

    // Main thread: the window shows itself (when it is told about the change).
    void show();
    // Any thread: the current file. One file reads "Resampling in linear light…", else "3 of 12".
    void start(const std::string& file, int index, int total);
    // How a step's reports move the bar. A file's part of the bar (1 ÷ total of it) is shared by
    // its steps: the rendering fills the first three quarters of it; each step that finishes the
    // file takes half of what is left when it begins, so the part fills only when the file is done.
    // A step begins where the one before it ended.
    enum class StepFraction {
        file, // the file's measured work (the rendering), reported as it goes
        step, // the step's own fraction (the encoding), reported as it goes
        none, // nothing to report: the bar holds at the step's start; a step before the rendering
              // has no share
    };
    static constexpr double renderShare = 0.75;
    // Any thread: the step in hand of the current file ("Encoding…"), named in the count line, alone
    // in a one-file run, after the count otherwise ("4 of 10 · Encoding…"). From a step that
    // `finishesFile` on, nothing stops the file any more: Stop then says the file in hand is being
    // finished (in a one-file run it is off). After Stop the count line keeps saying so.
    void step(const std::string& name, StepFraction fraction, bool finishesFile);
    // Any thread: the fraction done of the step in hand (of the file, before any step is named);
    // the bar shows (index + the file's part done) ÷ total and never goes back.
    void report(double fraction);
    // Any thread: a step whose length is not known, outside a run's files (the subject check
    // before the save panel): the file it works on and what it does; the bar is one of work of
    // unknown length until the run's first file starts (start, step or report).
    void showWaiting(const std::string& file, const std::string& note);
    // The Stop button: stops, disables the button and says what happens: "Stopping after the
    // current step…", or "Finishing the file in hand…" once nothing stops the file.
    void stop();
    // Stops without changing what is shown (agent cancel).
    void requestStop();
    bool stopped() const;
    // Stops as the program ends without the user choosing it (a logout, a signal): nothing is
    // declined, the run's unfinished files stay to be resumed at the next launch.
    void interrupt();
    bool interrupted() const;
    // Any thread: whether the step in hand may be left unfinished when the program ends: it writes
    // nothing and holds nothing the next launch needs (the item's row says running, which the next
    // launch settles as pending), as reading the photo and checking its subject, whose network's
    // loading cannot be cut short.
    void setLeavable(bool leavable);
    bool leavable() const;
    // Main thread: the run is over; the window closes. Only now is the bar of a run that was not
    // stopped full.
    void end();

    State state() const;
    // Told on the main thread after each change (the window redraws from state()).
    void setOnChange(std::function<void(const State&)> onChange);

private:
    void changed();
    mutable std::mutex lock_;
    State state_;
    std::string countText() const;
    // The count line: `text` after the part, when there is one (lock held).
    void showCount(const std::string& text);

    std::string part_;
    bool laterParts_ = false;

    bool stopRequested_ = false;
    bool interrupted_ = false;
    bool leavable_ = false;
    int index_ = 0;
    int total_ = 1;
    std::string step_;
    void showFilePart(); // the bar from the file's part done (lock held)
    StepFraction stepFraction_ = StepFraction::file;
    // The file's part done (0 to 1), and the part of it the step in hand fills; before any step
    // is named, a report is the file's fraction.
    double filePart_ = 0;
    double stepFrom_ = 0, stepTo_ = 1;
    bool stepNamed_ = false;
    bool finishing_ = false;
    std::function<void(const State&)> onChange_;
};

} // namespace pelorin::exporting
