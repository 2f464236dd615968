// The desktop's file chooser through the XDG desktop portal (org.freedesktop.portal.FileChooser
// on the session bus): whether it serves, and a chooser opened there.
//
// Whether it serves is asked when a chooser is about to open, not once at start-up: the launch that
// starts the portal (the bus starts it for the question) waits seconds for its answer, and a
// portal started after the launch serves that launch too. An answer is remembered for the
// process's life; a portal that does not answer in time, or answers without a chooser (its back
// end failed to start), is remembered only for a while, then asked again. A session without the
// portal (no bus, the name neither owned nor startable) is told at once, and not remembered.
//
// Thread-safety: every member is safe from any thread. Blocking bus calls run on threads of their
// own; answers reach their callers on the main queue (platform::asyncMain).
#pragma once
#include "platform/Clock.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::desktop {

inline constexpr const char* fileChooserInterface = "org.freedesktop.portal.FileChooser";

class FileChooserAvailability {
public:
    struct Backend {
        // Whether the portal can be asked now: a session bus on which its name is owned, or
        // which can start it. The bus itself answers, at once.
        std::function<bool()> reachable;
        // The chooser's version, waiting for the portal to start when the bus starts it; nothing
        // when it does not answer or has no chooser. Blocking (never called on the main thread).
        std::function<std::optional<std::uint32_t>()> version;
    };
    // Over the session bus (never starts a bus); `bound` is how long a portal may take to start
    // and answer: the bus's own activation time-out.
    static Backend sessionBus(std::chrono::milliseconds bound = std::chrono::seconds(25));

    // A refusal is remembered for `refusalSeconds`.
    FileChooserAvailability(Backend backend, std::shared_ptr<platform::Clock> clock, double refusalSeconds = 60);

    // What is known without waiting: true once the portal answered; false without a portal in the
    // session or after a recent refusal; nothing when it must be asked.
    std::optional<bool> known();
    // Asks the portal unless the answer is known; `answered` runs on the main queue. A question in
    // flight is shared: one call at a time reaches the bus.
    void ask(std::function<void(bool serves)> answered);
    // The portal took a chooser request and never showed it (the user left it for Pelorin's own):
    // it is not asked again in this process.
    void passOver();
    // Forgets every answer, as a new process would (tests that share the process's own).
    void forget();

    // The process's own, over the session bus and the system clock.
    static FileChooserAvailability& shared();

    struct State;

private:
    std::shared_ptr<State> state_;
};

// One chooser of the desktop's, opened through the portal and answered by its Request's Response.
class FileChooserRequest {
public:
    struct Filter {
        std::string name;
        std::vector<std::string> patterns; // glob patterns ("*.png")
    };
    struct Options {
        bool save = false;      // SaveFile; else OpenFile
        bool directory = false; // a folder (OpenFile)
        bool multiple = false;  // several files (OpenFile)
        bool modal = true;
        std::string parentWindow; // "x11:<hex id>", or empty
        std::string title;
        std::string acceptLabel; // empty: the desktop's own
        // SaveFile only: where it opens and the name it proposes; empty: the desktop decides.
        std::filesystem::path currentFolder;
        std::string currentName;
        std::vector<Filter> filters;
        std::optional<std::size_t> currentFilter; // an index into filters
    };
    struct Answer {
        enum class Outcome { chosen, cancelled, failed };
        Outcome outcome = Outcome::failed;
        std::vector<std::filesystem::path> paths; // local files only
    };

    // Opens the chooser; `answered` runs once on the main queue, unless close() came first.
    // `failed`: the portal could not be reached or refused the call (nothing was shown), or its
    // chooser ended other than by the user's choice or Cancel (a back end that failed).
    static std::shared_ptr<FileChooserRequest> open(Options options, std::function<void(Answer)> answered);

    // Main thread: the program ends the chooser (the window it belongs to went, the program ends):
    // the portal is asked to close it, the request written before this returns, and no answer
    // follows.
    void close();

    ~FileChooserRequest();
    struct State;

private:
    explicit FileChooserRequest(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

} // namespace pelorin::desktop
