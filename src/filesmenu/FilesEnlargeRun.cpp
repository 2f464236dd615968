// The router's collaborators and entry points, and the quick "Enlarge N×" run with the steps
// recipe runs share: source resolution, the folder-destination rule and the first-run gate.
#include "filesmenu/FilesRunRouter.h"

#include "filesmenu/FilesRunAggregator.h"
#include "filesmenu/FilesRunPresenter.h"
#include "filesmenu/FirstRunSummaryFormatter.h"

#include "engine/ExportFormat.h"
#include "export/ExportController.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <utility>

namespace pelorin::filesmenu {

namespace fs = std::filesystem;

namespace {

using Walker = batch::FolderBatchWalker::WalkResult;

// Both this mutex and the function it guards are function-local statics, so each is built on its
// first use, whichever thread or static initialiser gets there first.
std::mutex& recipesWindowMutex() {
    static std::mutex m;
    return m;
}
// Empty until installRecipesWindow stores something. The reference may be read or written only
// while recipesWindowMutex is held.
std::function<void(const std::optional<std::string>&)>& installedRecipesWindow() {
    static std::function<void(const std::optional<std::string>&)> open;
    return open;
}

// Whole pixels with the fraction cut off; beyond the 64-bit range the nearest end, NaN 0 (the
// export settings' own rule for their size label).
std::int64_t truncated(double v) {
    // NaN compares false with both bounds below, so without this line it would reach the cast,
    // where its result is undefined.
    if (std::isnan(v)) return 0;
    // The lowest 64-bit value is a power of two and so exact as a double; nothing is rounded in
    // this comparison.
    if (v <= static_cast<double>(std::numeric_limits<std::int64_t>::min()))
        return std::numeric_limits<std::int64_t>::min();
    // The largest 64-bit integer has no exact double. The literal lands on the largest double
    // below 2^63, so whatever passes this line fits the cast.
    if (v >= 9.2233720368547748e18) return std::numeric_limits<std::int64_t>::max();
    // The cast cuts toward zero: 1919.9 gives 1919 and -0.5 gives 0.
    return static_cast<std::int64_t>(v);
}

// Paths as exact bytes: "/A/B" lies inside "/A" but not inside "/A/BC"; the root holds everything.
bool inside(const std::string& path, const std::string& folder) {
    // The root already ends in the slash that the general test looks for after the folder's name:
    // for "/A" that test would look at index 1, find 'A' and say no.
    if (folder == "/") return path.size() > 1 && path.front() == '/';
    // The size test comes first because it keeps the index in the last test within the string. A
    // path equal to the folder is not inside it, so callers that care test equality themselves.
    // The folder must come without a trailing slash.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The form in which destinations and selected folders are compared, so that two spellings of one
// place, or a link to it, give the same text.
std::string canonicalText(const fs::path& p) { return batch::FolderBatchWalker::canonicalLocation(p).string(); }

// The entry a path names, not what it leads to: its folder canonical, its own name kept.
fs::path entryLocation(const fs::path& p) {
    // "/A/B/" has an empty last name, and "." and ".." name no entry of their own, so these are
    // made canonical as a whole.
    const fs::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return batch::FolderBatchWalker::canonicalLocation(p);
    // With /A/l.jpg a link to /B/p.jpg the result is /A/l.jpg, while the canonical location of the
    // same path is /B/p.jpg.
    return batch::FolderBatchWalker::canonicalLocation(p.parent_path()) / name;
}

} // namespace

// ---------------------------------------------------------------- collaborators

FilesRunRouter::Dependencies::Dependencies()
    : recipeEntry([](const std::string& id) -> std::optional<recipes::RecipeStore::LibraryEntry> {
          // The library is listed anew on each call, so a recipe changed between two requests is
          // seen as it is now.
          const auto entries = recipes::RecipeStore::entries(recipes::RecipeStore::availableMethods());
          const auto* entry = recipes::RecipeStore::named(entries, id);
          // The entry is copied out, so the result does not depend on the local list, which ends
          // with this call.
          return entry ? std::optional(*entry) : std::nullopt;
      }),
      isDirectory([](const fs::path& p) {
          // stat follows links, so a link to a folder counts as a folder. A path that cannot be
          // looked up counts as none, and resolveSources then judges it as a selected file.
          struct stat st {};
          return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
      }),
      walk([](const fs::path& folder, bool recurse) {
          return batch::FolderBatchWalker::walkDetailed(folder, recurse, {});
      }),
      probe([](const fs::path& p) { return engine::SourceProbe::probe(p); }),
      isAppWindowVisible([] { return exporting::ExportPresenter::shared().mainWindowShown(); }),
      openRecipesWindow([](const std::optional<std::string>& id) {
          // The opener is copied under the lock and called after the lock is released. Called with
          // the lock held, an opener that itself installs another one would block on this mutex
          // for good.
          std::function<void(const std::optional<std::string>&)> open;
          {
              std::lock_guard lock(recipesWindowMutex());
              open = installedRecipesWindow();
          }
          if (open) open(id);
          else platform::log::info("finder", "Pelorin Files run: no Recipes window in this process");
      }),
      submit([](Submission submission) { exporting::ExportController::shared().submit(std::move(submission)); }),
      store(&FilesMenuStore::shared()) {}

// Takes the collaborators one by one, for a router that works on others than the real ones.
// Neither constructor sets `note` or `writeRefusal`; the code that uses those two tests them first
// and does without them when they are empty.
FilesRunRouter::Dependencies::Dependencies(decltype(recipeEntry) recipeEntry, decltype(isDirectory) isDirectory,
                                           decltype(walk) walk, decltype(probe) probe,
                                           decltype(isAppWindowVisible) isAppWindowVisible,
                                           decltype(openRecipesWindow) openRecipesWindow, decltype(submit) submit,
                                           FilesMenuStore* store)
    : recipeEntry(std::move(recipeEntry)), isDirectory(std::move(isDirectory)), walk(std::move(walk)),
      probe(std::move(probe)), isAppWindowVisible(std::move(isAppWindowVisible)),
      openRecipesWindow(std::move(openRecipesWindow)), submit(std::move(submit)), store(store) {}

// Replacing the opener does not disturb a call already under way, since that call works on its own
// copy.
void FilesRunRouter::installRecipesWindow(std::function<void(const std::optional<std::string>&)> open) {
    std::lock_guard lock(recipesWindowMutex());
    installedRecipesWindow() = std::move(open);
}

// Built with the real collaborators on the first call and kept from then on.
FilesRunRouter& FilesRunRouter::shared() {
    static std::shared_ptr<FilesRunRouter> router = make(Dependencies());
    return *router;
}

// The router has to be owned by a shared_ptr from the start: proceed calls weak_from_this, which
// gives an empty pointer for an object nobody shares, and a prompt's answer would then start
// nothing.
std::shared_ptr<FilesRunRouter> FilesRunRouter::make(Dependencies dependencies) {
    return std::shared_ptr<FilesRunRouter>(new FilesRunRouter(std::move(dependencies)));
}

namespace {
// The highest exit status of the runs announced so far, 0 before the first one.
int& worstRunStatus() {
    static int status = 0;
    return status;
}
} // namespace

void FilesRunRouter::announce(const FilesRunSummary& summary) {
    // Statuses 0, 2 and 1 in that order leave 2, so a later good run does not hide an earlier bad
    // one. It is stored before the presenter is told, so whatever reacts to the finished run
    // already reads the new value.
    worstRunStatus() = std::max(worstRunStatus(), summary.exitStatus());
    FilesRunPresenter::shared()->runFinished(summary);
}

int FilesRunRouter::finishedRunsStatus() { return worstRunStatus(); }

namespace {
// A plain int without a lock, so prompts have to be made, answered and dropped on the same thread
// that reads the count.
int unanswered = 0;

// One request waiting for its prompt's answer: counted until the answer comes, or until the
// presenter lets the prompt go without one (then `dropped` says so).
class AwaitedAnswer {
public:
    // The count goes up here and comes down exactly once, in answered(), whether through an answer
    // or through the destructor.
    explicit AwaitedAnswer(std::function<void()> dropped) : dropped_(std::move(dropped)) { ++unanswered; }
    // With an answer already given, waiting_ is false and neither line has an effect. Without one,
    // `dropped` runs while the request is still counted, and the count comes down after it.
    ~AwaitedAnswer() {
        if (waiting_ && dropped_) dropped_();
        answered();
    }
    // A copy would carry its own waiting_ and bring the count down a second time.
    AwaitedAnswer(const AwaitedAnswer&) = delete;
    AwaitedAnswer& operator=(const AwaitedAnswer&) = delete;
    void answered() {
        // The exchange makes a second call harmless: it finds waiting_ already false and leaves
        // the count alone.
        if (std::exchange(waiting_, false)) --unanswered;
    }

private:
    bool waiting_ = true;
    std::function<void()> dropped_;
};
} // namespace

int FilesRunRouter::unansweredRequests() { return unanswered; }

// ---------------------------------------------------------------- entry points

void FilesRunRouter::Dependencies::logLine(const std::string& line) { platform::log::info("finder", line); }

// A URL that cannot be parsed ends here with a note in the log; it never reaches route, so the
// presenter shows no error for it.
void FilesRunRouter::handle(std::string_view url) {
    ParsedURL request;
    try {
        request = parse(url);
    } catch (const ParseError& error) {
        if (dependencies_.note) dependencies_.note(std::string("Files request not read: ") + error.what());
        return;
    }
    route(request);
}

// The request as the log line names it, for example "enlarge 2× (3 items)". A recipe request
// without an id shows empty quotes, and a request for the Recipes window carries no item count.
std::string FilesRunRouter::requestText(const ParsedURL& request) {
    const std::size_t n = request.paths.size();
    const std::string items = " (" + std::to_string(n) + (n == 1 ? " item)" : " items)");
    switch (request.kind.kind) {
    case ParsedURL::Kind::Case::enlarge: return "enlarge " + std::to_string(request.kind.scale) + "×" + items;
    case ParsedURL::Kind::Case::recipe: return "recipe “" + request.kind.id.value_or("") + "”" + items;
    case ParsedURL::Kind::Case::recipes:
        return request.kind.id ? "recipes “" + *request.kind.id + "”" : std::string("recipes");
    }
    // Reached only by a value outside the cases above. The switch has no default label, so a
    // compiler can point out a case added later.
    return "?";
}

void FilesRunRouter::noteFate(std::string event) const {
    // fate_ points to something only while noting runs a step; an event reported outside one is
    // dropped.
    if (fate_) fate_->events.push_back(std::move(event));
}

// Runs `step`, gathers the events that noteFate reports meanwhile, and writes them as one line
// once the step is over. `first` is an event known beforehand, or empty. Events "first-run prompt"
// and "x" come out as "first-run prompt; x" after the request's text.
void FilesRunRouter::noting(const std::string& request, std::string first, const std::function<void()>& step) {
    Fate fate;
    if (!first.empty()) fate.events.push_back(std::move(first));
    // A step may run a nested loop (a question over the export queue) that routes another request.
    Fate* const outer = std::exchange(fate_, &fate);
    // The request's text is set aside in the same way, because proceed copies routing_ into its
    // callback, and a later answer must be logged under the request that asked.
    const std::string outerRequest = std::exchange(routing_, request);
    step();
    // `fate` is a local, so fate_ must stop pointing to it before this function returns.
    fate_ = outer;
    routing_ = outerRequest;
    // A step can end without reporting an event, as runEnlarge does for a scale it does not take;
    // the line then still says how the request ended.
    if (fate.events.empty()) fate.events.emplace_back("nothing to do");
    std::string line = "Files request " + request + ": ";
    for (std::size_t i = 0; i < fate.events.size(); ++i) line += (i ? "; " : "") + fate.events[i];
    if (dependencies_.note) dependencies_.note(line);
}

void FilesRunRouter::presentError(const FilesRunError& error, const FilesRunContext& context) const {
    // The error goes into the request's log line as well as to the presenter, which works only
    // while a step of noting is running.
    noteFate("error " + error.description());
    FilesRunPresenter::shared()->presentError(error, context);
}

void FilesRunRouter::route(const ParsedURL& request) {
    // The lambda may hold everything by reference because noting runs it before it returns.
    noting(requestText(request), {}, [&] {
        switch (request.kind.kind) {
        case ParsedURL::Kind::Case::enlarge: runEnlarge(request.kind.scale, request.paths); return;
        case ParsedURL::Kind::Case::recipe: runRecipe(request.kind.id.value_or(""), request.paths); return;
        case ParsedURL::Kind::Case::recipes:
            noteFate("Recipes window");
            if (dependencies_.openRecipesWindow) dependencies_.openRecipesWindow(request.kind.id);
            return;
        }
    });
}

// ---------------------------------------------------------------- shared steps

FilesRunRouter::SourceResolution FilesRunRouter::resolveSources(const std::vector<std::string>& rawPaths,
                                                                bool includeSubfolders) const {
    // The lists keep the order in which the request names things, and within a folder the order of
    // the walk, apart from the entries left out, which are sorted per folder.
    SourceResolution out;
    // Each file is counted once, in one bucket, where it is first named, however many names reach
    // it: a photo, and a selected file that fails, stand for what their path leads to; an entry
    // left out is that entry itself (a link beside the photo it points to is a second entry).
    std::set<std::string> named;
    // The insertion into `named` decides whether a photo is new. With "/A/p.jpg" and "/A" both
    // selected, the first adds the photo, and the walk of the folder finds its location already
    // taken.
    auto add = [&](const fs::path& file) {
        fs::path location = batch::FolderBatchWalker::canonicalLocation(file);
        if (named.insert(location.string()).second) out.sources.push_back(std::move(location));
    };
    // Shares `named` with the photos but keys each entry by its own place, so an entry is dropped
    // here only when that very place was counted before.
    auto skip = [&](std::vector<batch::FolderBatchWalker::LeftOut> skipped) {
        for (auto& passed : skipped)
            if (named.insert(entryLocation(passed.path).string()).second) out.leftOut.push_back(std::move(passed));
    };
    // What is no photo at all is skipped with its reason, and a photo that is gone fails with its
    // reason, as a request over the bus has them, whether it was selected or found in a selected
    // folder. A photo whose header cannot be read is a source like the others, as on the bus: the
    // size rule (Enlarge's, or a recipe plan's for each output) fails it with the same sentence.
    // The rest goes to the export, which fails what it cannot decode.
    using Verdict = batch::FolderBatchWalker::SourceVerdict;
    // Skipped files go to the caller's list rather than straight to the result, so that a folder's
    // left-out entries can be sorted together before they are counted.
    auto take = [&](const fs::path& file, Verdict verdict, std::vector<batch::FolderBatchWalker::LeftOut>& skipped) {
        switch (verdict.kind) {
        case Verdict::Kind::photo: add(file); break;
        case Verdict::Kind::skip: skipped.push_back({file, std::move(verdict.reason)}); break;
        case Verdict::Kind::fail:
            if (verdict.cause == Verdict::Cause::unreadable) add(file);
            else if (named.insert(batch::FolderBatchWalker::canonicalLocation(file).string()).second)
                out.unreadable.push_back({file, std::move(verdict.reason)});
            break;
        // A file passed over leaves no trace: it is in none of the lists and in no count.
        case Verdict::Kind::passOver: break;
        }
    };
    for (const auto& raw : rawPaths) {
        const fs::path item(raw);
        // A file the user picked is judged by classifySelected, one found in a folder by
        // classifySource, so the two can be treated differently.
        if (!dependencies_.isDirectory(item)) {
            std::vector<batch::FolderBatchWalker::LeftOut> skipped;
            take(item, batch::FolderBatchWalker::classifySelected(item, dependencies_.probe), skipped);
            skip(std::move(skipped));
            continue;
        }
        const Walker listing = dependencies_.walk(item, includeSubfolders);
        // A failed walk is reported, but the files it did list are still taken below.
        if (listing.failure) out.folderFailures.push_back(raw);
        std::vector<batch::FolderBatchWalker::LeftOut> skipped = listing.leftOut;
        for (const auto& file : listing.files)
            take(file, batch::FolderBatchWalker::classifySource(file, dependencies_.probe, true), skipped);
        // The list joins what the walk left out with what the check of its files skipped. Sorting
        // by path gives the reasons one order, whichever of the two found them.
        std::sort(skipped.begin(), skipped.end(),
                  [](const auto& a, const auto& b) { return a.path.native() < b.path.native(); });
        skip(std::move(skipped));
    }
    return out;
}

namespace {
// One line per entry, made of the file's name without its folder and the reason: "notes.txt: " and
// then the sentence.
std::vector<std::string> reasonLines(const std::vector<batch::FolderBatchWalker::LeftOut>& entries) {
    std::vector<std::string> lines;
    for (const auto& entry : entries) lines.push_back(entry.path.filename().string() + ": " + entry.reason);
    return lines;
}
} // namespace

std::vector<std::string> FilesRunRouter::SourceResolution::leftOutReasons() const { return reasonLines(leftOut); }

std::int64_t FilesRunRouter::SourceResolution::namedCount() const {
    // The three lists share no entry, since each went through the same `named` set, so their sizes
    // add up: 3 sources, 1 left out and 1 unreadable give 5. Folders that failed are not in the
    // sum.
    return static_cast<std::int64_t>(sources.size() + leftOut.size() + unreadable.size());
}

std::vector<std::string> FilesRunRouter::SourceResolution::unreadableReasons() const { return reasonLines(unreadable); }

// Uses the same folder test as resolveSources, so both agree on what is a folder. An empty result
// means the request names single files only.
std::vector<fs::path> FilesRunRouter::selectedFolderURLs(const std::vector<std::string>& rawPaths) const {
    std::vector<fs::path> folders;
    for (const auto& raw : rawPaths)
        if (dependencies_.isDirectory(raw)) folders.emplace_back(raw);
    return folders;
}

FilesRunRouter::FolderDestinationResolution FilesRunRouter::resolveFolderDestination(
    const std::optional<std::string>& explicitDestination, const std::optional<fs::path>& storedFallback,
    const std::vector<fs::path>& selectedFolders) {
    // An explicit destination wins over the stored one; the stored one is not even looked at then.
    fs::path picked;
    if (explicitDestination) picked = fs::path(*explicitDestination);
    else if (storedFallback) picked = *storedFallback;
    else return FolderDestinationResolution::needsDestination();
    // The comparison works on canonical text, but the result carries the path as it was picked.
    const std::string destination = canonicalText(picked);
    for (const auto& folder : selectedFolders) {
        const std::string f = canonicalText(folder);
        // Refuses the folder itself, a place inside it and a place that contains it. With /P/in
        // selected, /P/in/out and /P are both refused, and /P/out is accepted.
        if (destination == f || inside(destination, f) || inside(f, destination))
            return FolderDestinationResolution::insideInput();
    }
    return FolderDestinationResolution::ok(picked);
}

std::string FilesRunRouter::sizeLabel(const exporting::ExportOptions& options) {
    return FirstRunSummaryFormatter::sizeLabel(options.sizeMode, options.sizeLabel(), truncated(options.boxWidth),
                                               truncated(options.boxHeight));
}

std::optional<int> FilesRunRouter::aiDetailPercent(const exporting::ExportOptions& options) {
    // The percentage exists for one method only; for the others the prompt gets no value at all.
    if (options.method != engine::ResampleMethod::estimate) return std::nullopt;
    if (!std::isfinite(options.estimateStrength)) return 100;
    // The strength is held between 0.1 and 1.0 before rounding: 0.456 gives 46, 0.02 gives 10 and
    // 3 gives 100. A strength that is not finite was answered with 100 above, so the cast gets a
    // finite number.
    return static_cast<int>(std::round(std::clamp(options.estimateStrength, 0.1, 1.0) * 100));
}

FilesFirstRunContext::Output FilesRunRouter::describeOutput(const exporting::ExportOptions& options,
                                                            const std::optional<fs::path>& destination) {
    return {std::string(options.method.title()), sizeLabel(options),
            options.formatFollowsSource ? "Same as source" : std::string(options.format.title()),
            destination ? destination->string() : "Same folder as each source", aiDetailPercent(options)};
}

std::function<void(FilesFirstRunDecision)> FilesRunRouter::proceed(const FilesMenuIdentity& identity,
                                                                   const FilesFirstRunContext&,
                                                                   std::optional<int> scale,
                                                                   std::function<void(FilesRunRouter&)> submit) {
    // A prompt left open does not keep the router alive. An answer that comes after the router is
    // gone only brings the count down.
    std::weak_ptr<FilesRunRouter> weak = weak_from_this();
    // std::function needs something copyable and AwaitedAnswer is not, so the copies of the
    // callback share one. When the last copy goes without an answer, its destructor reports the
    // dropped prompt.
    auto awaited = std::make_shared<AwaitedAnswer>([weak, request = routing_] {
        if (auto router = weak.lock()) router->noting(request, "prompt gone without an answer", [] {});
    });
    noteFate("first-run prompt");
    return [weak, identity, scale, submit = std::move(submit), awaited,
            request = routing_](FilesFirstRunDecision decision) {
        // Comes first, so the request stops being counted even when the router is gone, and
        // dropping the callback later reports nothing.
        awaited->answered();
        auto router = weak.lock();
        if (!router) return;
        switch (decision) {
        case FilesFirstRunDecision::useDefaults:
            router->noting(request, "prompt answered: use default settings", [&] {
                // The identity is acknowledged only after `submit` has returned. The other two
                // answers do not acknowledge it here.
                submit(*router);
                if (router->dependencies_.store) router->dependencies_.store->acknowledge(identity);
            });
            return;
        case FilesFirstRunDecision::setUp:
            router->noting(request, "prompt answered: set up options", [&] {
                FilesRunPresenter::shared()->presentSetup({identity, scale});
            });
            return;
        // Nothing is left to do, so the step is empty and the log line holds just the event passed
        // as `first`.
        case FilesFirstRunDecision::cancel: router->noting(request, "prompt answered: cancel", [] {}); return;
        }
    };
}

std::optional<FilesRunRouter::SourceResolution> FilesRunRouter::sourcesToRun(const std::vector<std::string>& rawPaths,
                                                                             bool includeSubfolders,
                                                                             const FilesRunContext& context) const {
    SourceResolution resolution = resolveSources(rawPaths, includeSubfolders);
    // A folder that could not be read is reported but does not end the request as long as
    // something else was found.
    for (const auto& folder : resolution.folderFailures) presentError(FilesRunError::folderUnreadable(folder), context);
    // Unreadable photos alone are enough to go on, so that the run can announce them as failed.
    // Entries left out do not count: a request with nothing but those ends with the error.
    if (resolution.sources.empty() && resolution.unreadable.empty()) {
        presentError(FilesRunError::noImagesFound(includeSubfolders), context);
        return std::nullopt;
    }
    return resolution;
}

std::optional<fs::path> FilesRunRouter::destinationOrPresent(const FolderDestinationResolution& rule,
                                                             const FilesRunContext& context) const {
    switch (rule.kind) {
    case FolderDestinationResolution::Case::needsDestination:
        presentError(FilesRunError::folderNeedsDestination(), context);
        return std::nullopt;
    case FolderDestinationResolution::Case::insideInput:
        presentError(FilesRunError::folderDestinationInsideInput(), context);
        return std::nullopt;
    case FolderDestinationResolution::Case::ok: break;
    }
    // Only a destination that passed the folder rule is tried for writing, so at most one of these
    // errors is shown for a request.
    if (!writableOrPresent(rule.destination, context)) return std::nullopt;
    return rule.destination;
}

bool FilesRunRouter::writableOrPresent(const fs::path& destination, const FilesRunContext& context) const {
    // Without this collaborator there is no refusal and the destination is accepted.
    const auto refusal = dependencies_.writeRefusal ? dependencies_.writeRefusal(destination) : std::nullopt;
    if (refusal) presentError(FilesRunError::folderDestinationUnwritable(destination.string(), *refusal), context);
    return !refusal;
}

// ---------------------------------------------------------------- the enlarge run

void FilesRunRouter::runEnlarge(int scale, const std::vector<std::string>& rawPaths) {
    // The order below decides which error is shown: sources first, then the destination, and the
    // size of each photo last. The run then starts at once or waits behind the prompt.
    const auto mode = engine::SizeMode::fromQuickScale(scale);
    if (!mode) return; // only a hand-made request carries another scale; parse never does
    const FilesMenuIdentity identity = FilesMenuIdentity::enlarge();
    const FilesRunContext context{identity, scale};
    auto presenter = [] { return FilesRunPresenter::shared(); };
    FilesMenuStore& store = *dependencies_.store;

    const bool includeSubfolders = store.includeSubfolders(identity);
    const auto resolved = sourcesToRun(rawPaths, includeSubfolders, context);
    if (!resolved) return;
    const SourceResolution& resolution = *resolved;

    const auto folders = selectedFolderURLs(rawPaths);
    // Stays empty when no folder was selected, and the results then go beside each source. One
    // selected folder is enough to send the whole request, single files included, to the stored
    // destination.
    std::optional<fs::path> destination;
    if (!folders.empty()) {
        destination = destinationOrPresent(resolveFolderDestination(std::nullopt, store.folderDestination(identity),
                                                                    folders),
                                           context);
        if (!destination) return;
    }

    exporting::ExportOptions options = store.enlargeOptions(scale);
    // The mode that belongs to the requested scale replaces whatever mode the stored options
    // carry.
    options.sizeMode = *mode;

    // The size rule every road holds a photo to before it is queued: one whose header cannot be
    // read, or that this output cannot be made of, fails now, with its sentence, after the photos
    // that are gone.
    std::vector<fs::path> sources;
    std::vector<std::string> unreadable = resolution.unreadableReasons();
    for (const auto& source : resolution.sources) {
        // When the format follows the source, each photo is checked against its own format, so one
        // request can be checked against several.
        const engine::ExportFormat format = options.formatFollowsSource ? engine::ExportFormat::matching(source)
                                                                        : options.format;
        const auto fit = batch::FolderBatchWalker::classifyDetailed(source, dependencies_.probe(source),
                                                                    options.sizeMode, options.sizeValue,
                                                                    options.boxWidth, options.boxHeight,
                                                                    std::string(format.rawValue()), false,
                                                                    options.method);
        if (fit.exception) unreadable.push_back(source.filename().string() + ": " + fit.exception->message);
        else sources.push_back(source);
    }

    FilesFirstRunContext prompt;
    prompt.itemTitle = "Enlarge " + std::to_string(scale) + "×";
    prompt.outputs = {describeOutput(options, destination)};
    // Equals ready, skipped and failed together. With 5 sources of which 1 does not fit, 1 entry
    // left out and 1 photo gone, it is 7: 4 ready, 1 skipped and 2 failed.
    prompt.uniqueSourceCount = resolution.namedCount();
    prompt.readyCount = static_cast<std::int64_t>(sources.size());
    prompt.skippedCount = static_cast<std::int64_t>(resolution.leftOut.size());
    prompt.failedCount = static_cast<std::int64_t>(unreadable.size());
    prompt.includesFolderSelection = !folders.empty();
    prompt.includesSubfolders = includeSubfolders;
    prompt.isQuickExport = true;

    // Everything is held by value because the prompt may be answered long after runEnlarge has
    // returned. `sources` and `unreadable` are moved away here, so the prompt's counts had to be
    // read before.
    auto submit = [sources = std::move(sources), leftOut = resolution.leftOutReasons(),
                   unreadable = std::move(unreadable), options, destination,
                   title = prompt.itemTitle](FilesRunRouter& router) {
        // Asked when the run is submitted, not when it was requested: the window may have opened
        // or closed while the prompt was waiting.
        const bool quitWhenDone = !router.dependencies_.isAppWindowVisible();
        std::vector<std::string> reasons = leftOut;
        reasons.insert(reasons.end(), unreadable.begin(), unreadable.end());
        // Told to expect one job, or none when every photo has already failed. The reasons list
        // the entries left out first and the failures after them, while the two counts are passed
        // apart.
        auto aggregator = std::make_shared<FilesRunAggregator>(sources.empty() ? 0 : 1, title,
                                                               static_cast<std::int64_t>(leftOut.size()), 0, announce,
                                                               std::move(reasons),
                                                               static_cast<std::int64_t>(unreadable.size()));
        if (sources.empty()) {
            // Every photo failed before the run, and the run is announced.
            router.noteFate("nothing left to export: run announced");
            return;
        }
        router.noteFate("run submitted (1 job)");
        Submission job;
        job.paths = sources;
        job.options = options;
        job.unattended = true;
        job.quitWhenDone = quitWhenDone;
        // Only a run with a folder in its selection gets a destination and a naming pattern.
        if (destination)
            job.folderBatch = exporting::FolderBatchNaming{*destination, "{source}_{w}x{h}", "", std::nullopt};
        // The callback holds the aggregator, which keeps it alive after this function returns and
        // until the job's outcome has been recorded.
        job.onFinished = [aggregator](const exporting::JobOutcome& outcome) { aggregator->record(outcome); };
        router.dependencies_.submit(std::move(job));
    };

    // An identity acknowledged earlier runs at once; otherwise the same `submit` waits inside the
    // prompt's callback.
    if (store.isAcknowledged(identity)) {
        submit(*this);
        return;
    }
    presenter()->presentFirstRun(prompt, proceed(identity, prompt, scale, std::move(submit)));
}

} // namespace pelorin::filesmenu
