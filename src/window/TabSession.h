// What the document window does with its tabs, without its widgets: opening photos (queued while
// a question is up), decoding them off the main thread, activating a tab (park, paint, engine
// rebuild or decode, with the activation timing), the memory policy applied to the documents, and
// closing one tab or all of them with their confirmations. The window supplies a View record for
// what shows on screen and answers the questions; the session decides.
//
// Threads: main thread only. The loader and engine builder work elsewhere and call back on the
// main thread; their completions hold the session weakly and find the document again by id and
// load generation, so a late result for a closed, reloaded or released tab is dropped. Ids are
// taken by value: a callback may replace the container an id reference came from.
#pragma once
#include "window/DocumentTabs.h"
#include "window/PhotoDocument.h"

#include "engine/ResampleEngine.h"
#include "engine/SourceImage.h"
#include "export/ExportOptions.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelorin::window {

class TabSession {
public:
    // The result of decoding one file.
    struct LoadedPhoto {
        engine::SourceImage source;
        std::shared_ptr<const engine::ResampleEngine> engine;
        std::string identity;
        std::shared_ptr<const engine::PixelImage> thumbnail;
    };
    using LoadResult = std::variant<LoadedPhoto, std::exception_ptr>;
    using EngineResult = std::variant<std::shared_ptr<const engine::ResampleEngine>, std::exception_ptr>;
    // Each must call its completion exactly once, on the main thread.
    using Loader = std::function<void(const std::filesystem::path&, std::function<void(LoadResult)>)>;
    using EngineBuilder = std::function<void(const engine::SourceImage&, std::function<void(EngineResult)>)>;
    using Document = DocumentTabs::Document;

    struct Dependencies {
        Loader loader;
        std::function<double()> clock; // seconds on a monotonic base
        std::uint64_t physicalMemory = 0;
        EngineBuilder engineBuilder;
        // The recently used files list; absent: not noted.
        std::function<void(const std::filesystem::path&)> noteRecentDocument;
        // The background loader and engine builder, the uptime clock, the machine's memory.
        static Dependencies live();
    };

    // What the window shows and asks. Every member is set by the window.
    struct View {
        // A sheet is attached to the window: closing and activating are ignored.
        std::function<bool()> sheetAttached;
        // A sheet or alert that must be answered is up (any but a notice nothing waits on): photos
        // opened meanwhile are queued until it is answered.
        std::function<bool()> answerAwaited;
        // The window's visible state follows the tab list and the active document.
        std::function<void()> refresh;
        // The strip follows the tab list (every change of the list, and a decode of an inactive tab).
        std::function<void()> refreshTabStrip;
        // The zoom and centre of the photo on screen, remembered when its tab is left.
        std::function<TabViewAnchor()> currentAnchor;
        // The preview lets go of its engine: rendering stopped, nothing shown.
        std::function<void()> detach;
        // The document's engine into the preview at the anchor's zoom (fitted without one).
        std::function<void(const PhotoDocument&)> showEngine;
        // After the refresh that follows showEngine: scrolls the anchor's centre into the middle.
        std::function<void(const TabViewAnchor&)> scrollToAnchor;
        // The inspector and preview show these settings.
        std::function<void(const exporting::ExportOptions&)> applyOptions;
        // The last tab closed: the preview fitted and empty.
        std::function<void()> showEmpty;
        // Takes the paths as a folder batch (true) or leaves them to be opened.
        std::function<bool(const std::vector<std::filesystem::path>&)> takesFolderBatch;
        // "Close without exporting?" for one photo; the answer true closes.
        std::function<void(const PhotoDocument&, std::function<void(bool)>)> confirmClose;
        // The close-all question: the number of open tabs and the photos with unexported work.
        std::function<void(std::size_t, const std::vector<Document>&, std::function<void(bool)>)> confirmCloseAll;
        // An error of the window's own work, under a title.
        std::function<void(const std::exception_ptr&, const std::string&)> presentError;
    };

    struct ActivationMetrics {
        long long decodedCount = 0;
        std::int64_t decodedBytes = 0;
        std::optional<long long> firstPaintMs;
        bool operator==(const ActivationMetrics&) const = default;
    };

    TabSession(Dependencies dependencies, View view);
    TabSession(const TabSession&) = delete;
    TabSession& operator=(const TabSession&) = delete;

    DocumentTabs& tabs() { return tabs_; }
    const DocumentTabs& tabs() const { return tabs_; }
    Document activeDocument() const { return tabs_.activeDocument(); }
    const std::optional<std::string>& displayedID() const { return displayedID_; }
    const std::optional<ActivationMetrics>& lastActivationMetrics() const { return lastActivationMetrics_; }
    long long memoryPlanCount() const { return memoryPlanCount_; }
    // Photos that arrived while an answer was awaited, in arrival order.
    std::vector<std::filesystem::path>& deferredOpenURLs() { return deferred_; }
    // The active photo's settings, or the idle ones shown while no photo is open.
    exporting::ExportOptions options() const;
    void setOptions(const exporting::ExportOptions& options);
    const exporting::ExportOptions& idleOptions() const { return idleOptions_; }
    void setIdleOptions(const exporting::ExportOptions& options) { idleOptions_ = options; }
    // Where activation lines go (the "tabs" log by default).
    std::function<void(const std::string&)> tabsLog;

    void open(const std::vector<std::filesystem::path>& paths);
    void openDeferredURLs();
    void activate(std::string id);
    // The activation sequence after the active tab changed.
    void activeDocumentChanged(double started);
    void requestClose(std::string id);
    void closeTab(std::string id);
    void closeAllTabs();
    void closeEveryTab();
    // The open photos whose closing would discard work that was not exported, in tab order.
    std::vector<Document> unsavedDocuments() const;

    static Loader backgroundLoader();
    static EngineBuilder backgroundEngineBuilder();
    // The synchronous decode the background loader runs: regular files only.
    static LoadedPhoto decode(const std::filesystem::path& path);
    static std::int64_t residentBytes(const engine::SourceImage& source, const engine::ResampleEngine& engine);

private:
    void load(const Document& document);
    void buildEngine(const Document& document, const engine::SourceImage& source);
    void park();
    void paint(const Document& document);
    void logActivation(std::optional<long long> firstPaintMs);
    void applyMemoryPolicy(bool countsAsActivation);
    static void release(PhotoDocument& document);

    struct Pending {
        std::string id;
        double started = 0;
    };
    Dependencies deps_;
    View view_;
    DocumentTabs tabs_;
    std::optional<std::string> displayedID_;
    exporting::ExportOptions idleOptions_;
    std::optional<Pending> pendingActivation_;
    std::optional<ActivationMetrics> lastActivationMetrics_;
    long long memoryPlanCount_ = 0;
    std::vector<std::filesystem::path> deferred_;
    // Completions of background work hold this weakly: gone with the session.
    std::shared_ptr<TabSession*> self_ = std::make_shared<TabSession*>(this);
};

} // namespace pelorin::window
