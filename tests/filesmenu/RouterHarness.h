// A file-manager router over a temporary tree: the real walker, probe, stat and recipe library
// (in a folder of its own), a menu store over its own settings file, a presenter that records
// every call, and a submit that records every job instead of exporting.
#pragma once
#include "filesmenu/FinderRunPresenter.h"
#include "filesmenu/FinderRunRouter.h"

#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "recipes/RecipeStore.h"
#include "testkit/Testkit.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace pelorin::filesmenu {

// Readable failure messages.
inline void PrintTo(const FinderRunSummary& s, std::ostream* os) { *os << s.description(); }
inline void PrintTo(const FinderRunError& e, std::ostream* os) { *os << e.description(); }
inline void PrintTo(const FinderRunContext& c, std::ostream* os) { *os << c.description(); }
inline void PrintTo(const FinderFirstRunContext& c, std::ostream* os) {
    *os << "FinderFirstRunContext(itemTitle: " << c.itemTitle << ", outputs: [";
    for (const auto& o : c.outputs)
        *os << "(" << o.method << ", " << o.size << ", " << o.format << ", " << o.destination << ", "
            << (o.aiDetailPercent ? std::to_string(*o.aiDetailPercent) : "none") << ")";
    *os << "], unique: " << c.uniqueSourceCount << ", folders: " << c.includesFolderSelection
        << ", subfolders: " << c.includesSubfolders << ", ready: " << c.readyCount << ", skipped: " << c.skippedCount
        << ", quick: " << c.isQuickExport << ")";
}

} // namespace pelorin::filesmenu

namespace pelorin::filesmenu::testing {

struct RecordingPresenter : FinderRunPresenting {
    struct FirstRun {
        FinderFirstRunContext context;
        std::function<void(FinderFirstRunDecision)> completion;
    };
    std::vector<FirstRun> firstRuns;
    std::vector<std::pair<FinderRunError, FinderRunContext>> errors;
    std::vector<FinderRunSummary> finished;
    std::vector<FinderRunContext> setups;

    void presentFirstRun(const FinderFirstRunContext& context,
                         std::function<void(FinderFirstRunDecision)> completion) override {
        firstRuns.push_back({context, std::move(completion)});
    }
    void presentError(const FinderRunError& error, const FinderRunContext& context) override {
        errors.emplace_back(error, context);
    }
    void runFinished(const FinderRunSummary& summary) override { finished.push_back(summary); }
    void presentSetup(const FinderRunContext& context) override { setups.push_back(context); }
};

struct RouterHarness {
    testkit::TempDir dir;
    std::filesystem::path root = dir.path();
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(root / "defaults.json");
    platform::NotificationCenter centre;
    FinderMenuStore store{settings, centre, nullptr};
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::vector<FinderRunRouter::Submission> submitted;
    bool windowVisible = false;
    std::shared_ptr<FinderRunRouter> router;

    RouterHarness() {
        recipes::RecipeStore::directoryOverride = root / "Recipes";
        FinderRunPresenter::setShared(presenter);
        FinderRunRouter::Dependencies d;
        d.isAppWindowVisible = [this] { return windowVisible; };
        d.submit = [this](FinderRunRouter::Submission s) { submitted.push_back(std::move(s)); };
        d.store = &store;
        router = FinderRunRouter::make(std::move(d));
    }
    ~RouterHarness() {
        FinderRunPresenter::setShared(std::make_shared<DefaultFinderRunPresenter>());
        recipes::RecipeStore::directoryOverride.reset();
    }

    // Every URL is built from its parts, so the test reads as the request it makes.
    void enlarge(int scale, const std::vector<std::filesystem::path>& paths) {
        FinderRunRouter::ParsedURL request{FinderRunRouter::ParsedURL::Kind::enlarge(scale), {}};
        for (const auto& p : paths) request.paths.push_back(p.string());
        router->route(request);
    }
    void recipe(const std::string& id, const std::vector<std::filesystem::path>& paths) {
        FinderRunRouter::ParsedURL request{FinderRunRouter::ParsedURL::Kind::recipe(id), {}};
        for (const auto& p : paths) request.paths.push_back(p.string());
        router->route(request);
    }

    // The sources of every submitted job, in order, relative to the root.
    std::vector<std::vector<std::string>> jobSources() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& s : submitted) {
            out.emplace_back();
            for (const auto& p : s.paths) out.back().push_back(std::filesystem::relative(p, canonicalRoot()).string());
        }
        return out;
    }
    std::filesystem::path canonicalRoot() const { return std::filesystem::canonical(root); }

    // Reports every submitted job as finished with the given outcome.
    void finishAll(const exporting::ExportController::JobOutcome& outcome) {
        for (auto& s : submitted)
            if (s.onFinished) s.onFinished(outcome);
    }
};

} // namespace pelorin::filesmenu::testing
