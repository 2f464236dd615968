/*
 * Drives each tab from file to screen and back. A decode fills a document with pixels, engine and
 * thumbnail, the memory policy then trims the other documents, and painting hands the active
 * engine to the view. Switching tabs parks the old photo, then takes the shortest way to the new
 * one: paint an engine, rebuild it from kept pixels, or decode the file. The active id in the tab
 * list says what should be shown and displayedID_ what is shown, and the two differ while work is
 * pending. Closing releases a document before removing it and activates whichever tab is next.
 */
#include "window/TabSession.h"

#include "window/TabCommands.h"
#include "window/TabMemoryPolicy.h"
#include "window/Thumbnail.h"

#include "engine/EngineTypes.h"
#include "platform/Dispatch.h"
#include "platform/Log.h"
#include "platform/ProcessInfo.h"
#include "platform/Rounding.h"
#include "subject/CanvasConfirmation.h"

#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <set>

namespace pelorin::window {
namespace {

// A decode leaves the file's bytes and the decoder's buffers freed in this pool thread's arena,
// where glibc keeps their pages; hand them back before the next photo decodes beside them.
void returnFreedMemory() { ::malloc_trim(0); }

// Steady time is not moved by changes to the wall clock, so the difference of two readings is a
// true duration.
double uptime() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::string couldNotOpen(const std::filesystem::path& path) {
    return "Couldn\u2019t open \u201C" + path.filename().string() + "\u201D";
}

} // namespace

TabSession::Dependencies TabSession::Dependencies::live() {
    return {backgroundLoader(), uptime, platform::process::physicalMemory(), backgroundEngineBuilder(), nullptr};
}

TabSession::TabSession(Dependencies dependencies, View view)
    : deps_(std::move(dependencies)), view_(std::move(view)), idleOptions_(exporting::ExportOptions::saved()) {
    tabsLog = [](const std::string& line) { platform::log::write("tabs", platform::log::Level::notice, line); };
    // The session is declared non-copyable, so the raw pointer inside self_ keeps its meaning.
    // self_ is the last member and therefore destroyed first: a callback that fires while the
    // other members go down finds nothing to lock.
    std::weak_ptr<TabSession*> weak = self_;
    tabs_.onChange = [weak] {
        if (auto held = weak.lock(); held && (*held)->view_.refreshTabStrip) (*held)->view_.refreshTabStrip();
    };
}

exporting::ExportOptions TabSession::options() const {
    auto d = activeDocument();
    return d ? d->options : idleOptions_;
}

void TabSession::setOptions(const exporting::ExportOptions& options) {
    if (auto d = activeDocument()) d->options = options;
    else idleOptions_ = options;
}

// ---- opening

void TabSession::open(const std::vector<std::filesystem::path>& paths) {
    if (paths.empty()) return;
    // This test precedes the folder batch, so paths arriving during a question are queued whole
    // and get their chance as a batch when openDeferredURLs passes them back here.
    if (view_.answerAwaited()) {
        deferred_.insert(deferred_.end(), paths.begin(), paths.end());
        return;
    }
    if (view_.takesFolderBatch && view_.takesFolderBatch(paths)) return;
    const double started = deps_.clock();
    // Ids noted beforehand tell new documents from those already open, whose own settings must
    // survive this call.
    std::set<std::string> before;
    for (const auto& d : tabs_.documents()) before.insert(d->id);
    tabs_.open(paths);
    const auto saved = exporting::ExportOptions::saved();
    for (const auto& d : tabs_.documents())
        if (!before.count(d->id)) d->options = saved.followingSource();
    activeDocumentChanged(started);
}

void TabSession::openDeferredURLs() {
    if (view_.answerAwaited() || deferred_.empty()) return;
    // The queue is emptied into a local first, because open() can append to deferred_ again while
    // it reads its argument.
    auto paths = std::move(deferred_);
    deferred_.clear();
    open(paths);
}

std::int64_t TabSession::residentBytes(const engine::SourceImage& source, const engine::ResampleEngine& e) {
    return TabMemoryPolicy::residentBytes(source, e.width(), e.height());
}

void TabSession::load(const Document& document) {
    // Raising the number makes results still on their way for this document stale. If a load
    // started as 5 and a second as 6, the first completion finds 6 and returns without touching
    // the document.
    const int generation = ++document->loadGeneration;
    document->loading = true;
    std::weak_ptr<TabSession*> weak = self_;
    const std::string id = document->id;
    const auto path = document->path;
    deps_.loader(path, [weak, id, generation, path](LoadResult result) {
        auto held = weak.lock();
        if (!held) return;
        TabSession& s = **held;
        auto d = s.tabs_.document(id);
        if (!d || d->loadGeneration != generation) return;
        d->loading = false;
        if (auto* photo = std::get_if<LoadedPhoto>(&result)) {
            d->source = std::move(photo->source);
            d->engine = std::move(photo->engine);
            d->sourceIdentity = photo->identity;
            d->uprightSourceCache.reset();
            if (photo->thumbnail) d->thumbnail = photo->thumbnail;
            // With an engine the count covers both buffers: 4000 by 3000 pixels at 8 bits with an
            // engine of the same size is 48,000,000 + 192,000,000 bytes.
            d->decodedBytes = d->engine ? residentBytes(*d->source, *d->engine)
                                        : TabMemoryPolicy::decodedBytes(*d->source);
            if (s.deps_.noteRecentDocument) s.deps_.noteRecentDocument(path);
            // Runs before painting, and also when the user has moved on: an inactive photo then
            // loses its new engine at once, and its pixels too if they miss the plan.
            s.applyMemoryPolicy(false);
            if (s.tabs_.activeID() == id) s.paint(d);
            else s.view_.refreshTabStrip();
        } else {
            const auto error = std::get<std::exception_ptr>(result);
            // The tab goes first, so the next photo is already being activated when the error
            // appears. The title uses the captured path and needs nothing from the closed
            // document.
            s.closeTab(id);
            s.view_.presentError(error, couldNotOpen(path));
        }
    });
}

void TabSession::buildEngine(const Document& document, const engine::SourceImage& source) {
    std::weak_ptr<TabSession*> weak = self_;
    const std::string id = document->id;
    // Building does not raise the generation, it only remembers it, so a later load or release
    // still outdates this build.
    const int generation = document->loadGeneration;
    const auto image = source.image;
    deps_.engineBuilder(source, [weak, id, generation, image](EngineResult result) {
        auto held = weak.lock();
        if (!held) return;
        TabSession& s = **held;
        auto d = s.tabs_.document(id);
        if (!d || d->loadGeneration != generation) return;
        // Cleared before the active check, otherwise a tab left during the build would look busy
        // forever and a later activation would not start a new one.
        d->loading = false;
        // Only the active tab gets an engine; the result for a tab that was left is dropped and
        // built again on its next activation.
        if (s.tabs_.activeID() != id) return;
        // The pixels were released or replaced meanwhile: start again from the file.
        if (!d->source || d->source->image != image) {
            s.load(d);
            return;
        }
        if (auto* built = std::get_if<std::shared_ptr<const engine::ResampleEngine>>(&result)) {
            d->engine = *built;
            d->decodedBytes = residentBytes(*d->source, *d->engine);
            s.applyMemoryPolicy(false);
            s.paint(d);
        } else {
            const auto path = d->path;
            s.closeTab(id);
            s.view_.presentError(std::get<std::exception_ptr>(result), couldNotOpen(path));
        }
    });
}

TabSession::LoadedPhoto TabSession::decode(const std::filesystem::path& path) {
    // Only a regular file is read: a FIFO or a device would block a pool thread for good.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw engine::EngineError::unreadable(path);
    LoadedPhoto photo;
    photo.source = engine::ResampleEngine::load(path);
    photo.engine = std::make_shared<const engine::ResampleEngine>(photo.source);
    photo.identity = subject::CanvasSourceIdentity::of(path);
    // The thumbnail is taken from the upright pixels while the source keeps its stored
    // orientation. Without an image or an upright copy it stays null, and load() then leaves an
    // earlier thumbnail in place.
    if (photo.source.image) {
        auto upright = engine::ResampleEngine::applyOrientation(photo.source.image, photo.source.orientation);
        if (upright) photo.thumbnail = Thumbnail::of(*upright);
    }
    return photo;
}

TabSession::Loader TabSession::backgroundLoader() {
    return [](const std::filesystem::path& path, std::function<void(LoadResult)> completion) {
        platform::ThreadPool::shared().async([path, completion] {
            LoadResult result;
            try {
                result = decode(path);
            } catch (...) {
                // A failure travels as the other alternative of the result, so the completion is
                // still called and the exception does not leave the pool task.
                result = std::current_exception();
            }
            // By now the temporaries of decode() are destroyed, so their memory can be handed
            // back.
            returnFreedMemory();
            platform::asyncMain([completion, result = std::move(result)]() mutable { completion(std::move(result)); });
        });
    };
}

TabSession::EngineBuilder TabSession::backgroundEngineBuilder() {
    return [](const engine::SourceImage& source, std::function<void(EngineResult)> completion) {
        platform::ThreadPool::shared().async([source, completion] {
            EngineResult result;
            try {
                result = std::make_shared<const engine::ResampleEngine>(source);
            } catch (...) {
                result = std::current_exception();
            }
            returnFreedMemory();
            platform::asyncMain([completion, result = std::move(result)]() mutable { completion(std::move(result)); });
        });
    };
}

// ---- activation

void TabSession::activate(std::string id) {
    if (!tabs_.document(id)) return;
    // Read before the switch, so the logged time covers the whole activation.
    const double started = deps_.clock();
    tabs_.activate(id);
    activeDocumentChanged(started);
}

void TabSession::activeDocumentChanged(double started) {
    auto d = activeDocument();
    // With no active document, or with the active one already on screen, there is nothing to park
    // or time.
    if (!d || displayedID_ == d->id) {
        view_.refresh();
        return;
    }
    // A repeated call while the first decode is running keeps the original start time and does not
    // log the activation as abandoned.
    if (!displayedID_ && d->loading && pendingActivation_ && pendingActivation_->id == d->id) {
        view_.refresh();
        return;
    }
    // The earlier activation never reached the screen; it is logged without a paint time, which
    // appears as -1.
    if (pendingActivation_) logActivation(std::nullopt);
    pendingActivation_ = Pending{d->id, started};
    // Parking must come before the policy: it clears displayedID_, and the policy spares the
    // engine of the displayed document. In the other order the photo just left would keep its
    // engine.
    park();
    applyMemoryPolicy(true);
    view_.applyOptions(d->options);
    if (d->engine) {
        paint(d);
        return;
    }
    // The pixels survived the policy, so only the engine is rebuilt and the file is not read
    // again. The loading flag keeps a second build from starting beside one under way.
    if (d->source) {
        if (!d->loading) {
            d->loading = true;
            buildEngine(d, *d->source);
        }
        view_.refresh();
        return;
    }
    if (!d->loading) load(d);
    view_.refresh();
}

void TabSession::park() {
    if (!displayedID_) return;
    const auto id = *displayedID_;
    displayedID_.reset();
    // The anchor has to be read before detach(), after which the preview shows nothing to measure.
    // The tab may already have left the list, in which case there is nowhere to keep it.
    if (auto d = tabs_.document(id)) d->zoomAnchor = view_.currentAnchor();
    view_.detach();
}

void TabSession::paint(const Document& document) {
    // Callers may arrive with a document that is no longer active or has no engine; neither may
    // replace what is on screen.
    if (tabs_.activeID() != document->id || !document->engine) return;
    view_.showEngine(*document);
    displayedID_ = document->id;
    view_.refresh();
    // Scrolling waits for the refresh, and an anchor without a zoom is skipped because the photo
    // is then fitted.
    if (document->zoomAnchor && document->zoomAnchor->zoom) view_.scrollToAnchor(*document->zoomAnchor);
    if (pendingActivation_ && pendingActivation_->id == document->id) {
        const double started = pendingActivation_->started;
        pendingActivation_.reset();
        // Seconds become whole milliseconds, so 0.0427 s is logged as 43.
        logActivation(platform::rounding::halfAway((deps_.clock() - started) * 1000));
    }
}

void TabSession::logActivation(std::optional<long long> firstPaintMs) {
    ActivationMetrics m;
    for (const auto& d : tabs_.documents()) {
        if (!d->source) continue;
        ++m.decodedCount;
        m.decodedBytes += d->decodedBytes;
    }
    m.firstPaintMs = firstPaintMs;
    lastActivationMetrics_ = m;
    if (tabsLog)
        tabsLog("tab activation: decoded_count=" + std::to_string(m.decodedCount) + " decoded_bytes=" +
                std::to_string(m.decodedBytes) + " first_paint_ms=" + std::to_string(firstPaintMs.value_or(-1)) +
                " open_tabs=" + std::to_string(tabs_.count()));
}

// ---- memory policy

void TabSession::applyMemoryPolicy(bool countsAsActivation) {
    const auto activeID = tabs_.activeID();
    std::vector<Document> eligible;
    std::vector<TabMemoryPolicy::Document> rows;
    for (const auto& d : tabs_.documents()) {
        const bool active = activeID == d->id;
        // The active document takes part even before it has pixels, so the plan can recognise it.
        // Inactive ones without a source have nothing to drop, and skipping them makes the
        // dereference below valid.
        if (!d->source && !active) continue;
        eligible.push_back(d);
        // The active row carries its engine's bytes; the others count pixels alone, as their
        // engines are released below.
        rows.push_back({d->id, d->lastActivated, active ? d->decodedBytes : TabMemoryPolicy::decodedBytes(*d->source)});
    }
    const auto plan = TabMemoryPolicy::plan(rows, activeID, deps_.physicalMemory, 3, 0.25);
    if (countsAsActivation) ++memoryPlanCount_;
    for (const auto& d : eligible) {
        // The preview still draws from the displayed document's engine, so that one is left alone.
        if (!plan.releaseCaches.count(d->id) || displayedID_ == d->id) continue;
        d->engine.reset();
        d->uprightSourceCache.reset();
        if (d->source) d->decodedBytes = TabMemoryPolicy::decodedBytes(*d->source);
    }
    for (const auto& d : eligible) {
        if (!plan.thumbnailOnly.count(d->id)) continue;
        // The last chance to make a missing thumbnail, since the pixels are dropped next.
        if (!d->thumbnail && d->source && d->source->image) d->thumbnail = Thumbnail::of(*d->source->image);
        d->source.reset();
        d->engine.reset();
        d->uprightSourceCache.reset();
    }
}

void TabSession::release(PhotoDocument& d) {
    // Work still running for this document now carries an old generation and its result is
    // ignored.
    ++d.loadGeneration;
    d.loading = false;
    d.source.reset();
    d.engine.reset();
    d.uprightSourceCache.reset();
    d.sourceIdentity.reset();
    d.thumbnail.reset();
}

// ---- closing

std::vector<TabSession::Document> TabSession::unsavedDocuments() const {
    std::vector<Document> unsaved;
    for (const auto& d : tabs_.documents())
        if (TabCloseRule::needsCloseConfirm(*d)) unsaved.push_back(d);
    return unsaved;
}

void TabSession::requestClose(std::string id) {
    auto d = tabs_.document(id);
    if (!d || view_.sheetAttached()) return;
    if (!TabCloseRule::needsCloseConfirm(*d)) {
        closeTab(id);
        return;
    }
    // The answer can come much later, so the tab is looked up again by id and may be gone by then.
    std::weak_ptr<TabSession*> weak = self_;
    view_.confirmClose(*d, [weak, id](bool close) {
        auto held = weak.lock();
        if (close && held && (*held)->tabs_.document(id)) (*held)->closeTab(id);
    });
}

void TabSession::closeTab(std::string id) {
    auto d = tabs_.document(id);
    if (!d) return;
    // Closing an inactive tab leaves the photo on screen and its timing untouched.
    if (tabs_.activeID() != id) {
        release(*d);
        tabs_.close(id);
        return;
    }
    const double started = deps_.clock();
    // Detached directly instead of through park(), as a closing tab needs no anchor. Clearing the
    // id also stops activeDocumentChanged() from parking a document that no longer exists.
    if (displayedID_ == id) {
        displayedID_.reset();
        view_.detach();
    }
    release(*d);
    tabs_.close(id);
    if (!tabs_.isEmpty()) {
        activeDocumentChanged(started);
        return;
    }
    // No tab is left to finish the pending activation, so it is logged here as never painted.
    if (pendingActivation_) {
        pendingActivation_.reset();
        logActivation(std::nullopt);
    }
    view_.showEmpty();
    idleOptions_ = exporting::ExportOptions::saved();
    view_.applyOptions(idleOptions_);
    view_.refresh();
}

void TabSession::closeAllTabs() {
    if (tabs_.isEmpty() || view_.sheetAttached()) return;
    const auto unsaved = unsavedDocuments();
    if (unsaved.empty()) {
        closeEveryTab();
        return;
    }
    std::weak_ptr<TabSession*> weak = self_;
    view_.confirmCloseAll(tabs_.count(), unsaved, [weak](bool close) {
        auto held = weak.lock();
        if (close && held) (*held)->closeEveryTab();
    });
}

void TabSession::closeEveryTab() {
    const auto active = tabs_.activeID();
    // The ids are copied because closeTab() changes the list being walked.
    std::vector<std::string> ids;
    for (const auto& d : tabs_.documents()) ids.push_back(d->id);
    // The active tab goes last. Closing it earlier would activate a neighbour and could start a
    // decode for a photo about to close as well.
    for (const auto& id : ids)
        if (id != active) closeTab(id);
    if (active) closeTab(*active);
}

} // namespace pelorin::window
