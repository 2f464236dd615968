// A file-manager router over a temporary tree: the real walker, probe, stat and recipe library
// (in a folder of its own), a menu store over its own settings file, a presenter that records
// every call, and a submit that records every job (and hands it on when a case asks).
#pragma once
#include "filesmenu/FilesRunPresenter.h"
#include "filesmenu/FilesRunRouter.h"

#include "export/ExportOptions.h"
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
inline void PrintTo(const FilesRunSummary& s, std::ostream* os) {
    *os << s.description();
    for (const auto& reason : s.reasons) *os << "\n    " << reason;
}
inline void PrintTo(const FilesRunError& e, std::ostream* os) { *os << e.description(); }
inline void PrintTo(const FilesRunContext& c, std::ostream* os) { *os << c.description(); }
inline void PrintTo(const FilesFirstRunContext& c, std::ostream* os) {
    *os << "FilesFirstRunContext(itemTitle: " << c.itemTitle << ", outputs: [";
    for (const auto& o : c.outputs)
        *os << "(" << o.method << ", " << o.size << ", " << o.format << ", " << o.destination << ", "
            << (o.aiDetailPercent ? std::to_string(*o.aiDetailPercent) : "none") << ")";
    *os << "], unique: " << c.uniqueSourceCount << ", folders: " << c.includesFolderSelection
        << ", subfolders: " << c.includesSubfolders << ", ready: " << c.readyCount << ", skipped: " << c.skippedCount
        << ", failed: " << c.failedCount << ", quick: " << c.isQuickExport << ")";
}

} // namespace pelorin::filesmenu

namespace pelorin::filesmenu::testing {

struct RecordingPresenter : FilesRunPresenting {
    struct FirstRun {
        FilesFirstRunContext context;
        std::function<void(FilesFirstRunDecision)> completion;
    };
    std::vector<FirstRun> firstRuns;
    std::vector<std::pair<FilesRunError, FilesRunContext>> errors;
    std::vector<FilesRunSummary> finished;
    std::vector<FilesRunContext> setups;

    void presentFirstRun(const FilesFirstRunContext& context,
                         std::function<void(FilesFirstRunDecision)> completion) override {
        firstRuns.push_back({context, std::move(completion)});
    }
    void presentError(const FilesRunError& error, const FilesRunContext& context) override {
        errors.emplace_back(error, context);
    }
    void runFinished(const FilesRunSummary& summary) override { finished.push_back(summary); }
    void presentSetup(const FilesRunContext& context) override { setups.push_back(context); }
};

struct RouterHarness {
    testkit::TempDir dir;
    std::filesystem::path root = dir.path();
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(root / "defaults.json");
    platform::NotificationCenter centre;
    FilesMenuStore store{settings, centre, nullptr};
    std::shared_ptr<RecordingPresenter> presenter = std::make_shared<RecordingPresenter>();
    std::vector<FilesRunRouter::Submission> submitted;
    // The log's lines, one per request routed and per prompt answered.
    std::vector<std::string> notes;
    bool windowVisible = false;
    // Where each job goes after it is recorded (a real export controller); absent: nowhere.
    std::function<void(FilesRunRouter::Submission)> forward;
    std::shared_ptr<FilesRunRouter> router;

    explicit RouterHarness(testkit::TempDir::Reach reach = testkit::TempDir::Reach::owner) : dir(reach) {
        recipes::RecipeStore::directoryOverride = root / "Recipes";
        FilesRunPresenter::setShared(presenter);
        FilesRunRouter::Dependencies d;
        d.isAppWindowVisible = [this] { return windowVisible; };
        d.submit = [this](FilesRunRouter::Submission s) {
            submitted.push_back(s);
            if (forward) forward(std::move(s));
        };
        d.store = &store;
        d.note = [this](const std::string& line) { notes.push_back(line); };
        router = FilesRunRouter::make(std::move(d));
    }
    ~RouterHarness() {
        FilesRunPresenter::setShared(std::make_shared<DefaultFilesRunPresenter>());
        recipes::RecipeStore::directoryOverride.reset();
    }

    // Every URL is built from its parts, so the test reads as the request it makes.
    void enlarge(int scale, const std::vector<std::filesystem::path>& paths) {
        FilesRunRouter::ParsedURL request{FilesRunRouter::ParsedURL::Kind::enlarge(scale), {}};
        for (const auto& p : paths) request.paths.push_back(p.string());
        router->route(request);
    }
    void recipe(const std::string& id, const std::vector<std::filesystem::path>& paths) {
        FilesRunRouter::ParsedURL request{FilesRunRouter::ParsedURL::Kind::recipe(id), {}};
        for (const auto& p : paths) request.paths.push_back(p.string());
        router->route(request);
    }

    // Recipe "R1", "Twice": one output, 2× with Exact to PNG.
    static void saveTwiceRecipe() {
        recipes::RecipeOutputDraft output;
        output.method = engine::ResampleMethod::exact;
        output.sizeMode = engine::SizeMode::x2;
        output.format = engine::ExportFormat::png;
        recipes::RecipeStore::save({"R1", "Twice", {output}, ""});
    }

    // Runs the selection at 2×, Exact: through recipe "R1" (saveTwiceRecipe), or as Enlarge 2×
    // (format following the source).
    void twice(bool throughRecipe, const std::vector<std::filesystem::path>& paths) {
        if (throughRecipe) {
            saveTwiceRecipe();
            recipe("R1", paths);
        } else {
            exporting::ExportOptions exact;
            exact.method = engine::ResampleMethod::exact;
            exact.formatFollowsSource = true;
            store.setEnlargeOptions(exact, 2);
            enlarge(2, paths);
        }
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
    void finishAll(const exporting::JobOutcome& outcome) {
        for (auto& s : submitted)
            if (s.onFinished) s.onFinished(outcome);
    }
};

} // namespace pelorin::filesmenu::testing
