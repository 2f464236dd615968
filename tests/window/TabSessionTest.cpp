#include "window/TabSession.h"

#include "window/TabCommands.h"

#include "engine/EngineTypes.h"
#include "engine/ResampleEngine.h"
#include "testkit/Testkit.h"
#include "window/WindowTestPhotos.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

namespace pelorin::window {
namespace {

using test::gradientSource;

// A session whose loader and engine builder wait for the test, with a clock it sets and a view
// that records what the window would have shown and asked.
struct Harness {
    struct Load {
        std::filesystem::path path;
        std::function<void(TabSession::LoadResult)> completion;
    };
    struct Build {
        engine::SourceImage source;
        std::function<void(TabSession::EngineResult)> completion;
    };
    std::vector<Load> loads;
    std::vector<Build> builds;
    std::vector<std::string> logLines;
    std::vector<std::string> errors;
    std::vector<std::string> shown; // file names handed to the preview
    std::vector<std::function<void(bool)>> confirmations;
    int refreshes = 0, detaches = 0, empties = 0;
    bool sheet = false;
    TabViewAnchor anchor;
    double now = 100.0;
    std::uint64_t memory = 1ull << 40;
    // Runs on every strip refresh (a window rebuilds its labels there).
    std::function<void()> onStripRefresh;

    std::unique_ptr<TabSession> make() {
        TabSession::Dependencies d;
        d.loader = [this](const std::filesystem::path& path, std::function<void(TabSession::LoadResult)> c) {
            loads.push_back({path, std::move(c)});
        };
        d.engineBuilder = [this](const engine::SourceImage& s, std::function<void(TabSession::EngineResult)> c) {
            builds.push_back({s, std::move(c)});
        };
        d.clock = [this] { return now; };
        d.physicalMemory = memory;
        TabSession::View v;
        v.sheetAttached = [this] { return sheet; };
        v.answerAwaited = [this] { return sheet; };
        v.refresh = [this] { ++refreshes; };
        v.refreshTabStrip = [this] {
            if (onStripRefresh) onStripRefresh();
        };
        v.currentAnchor = [this] { return anchor; };
        v.detach = [this] { ++detaches; };
        v.showEngine = [this](const PhotoDocument& doc) { shown.push_back(doc.displayName()); };
        v.scrollToAnchor = [](const TabViewAnchor&) {};
        v.applyOptions = [](const exporting::ExportOptions&) {};
        v.showEmpty = [this] { ++empties; };
        v.takesFolderBatch = [](const std::vector<std::filesystem::path>&) { return false; };
        v.confirmClose = [this](const PhotoDocument&, std::function<void(bool)> c) {
            confirmations.push_back(std::move(c));
        };
        v.confirmCloseAll = [this](std::size_t, const std::vector<TabSession::Document>&, std::function<void(bool)> c) {
            confirmations.push_back(std::move(c));
        };
        v.presentError = [this](const std::exception_ptr&, const std::string& title) { errors.push_back(title); };
        auto s = std::make_unique<TabSession>(std::move(d), std::move(v));
        s->tabsLog = [this](const std::string& line) { logLines.push_back(line); };
        return s;
    }

    static TabSession::LoadedPhoto photo(const std::filesystem::path& path, int width = 64, int height = 48) {
        TabSession::LoadedPhoto p;
        p.source = gradientSource(path, width, height);
        p.engine = std::make_shared<const engine::ResampleEngine>(p.source, nullptr);
        p.identity = path.string() + "#test";
        return p;
    }
    // Completes the latest load of `name` with a photo or an error.
    void finish(const std::string& name, std::optional<std::exception_ptr> error = std::nullopt) {
        for (auto it = loads.rbegin(); it != loads.rend(); ++it) {
            if (it->path.filename() == name && it->completion) {
                auto c = std::move(it->completion);
                it->completion = nullptr;
                if (error) c(*error);
                else c(photo(it->path));
                return;
            }
        }
        ADD_FAILURE() << "no load pending for " << name;
    }
    int loadsOf(const std::string& name) const {
        int n = 0;
        for (const auto& l : loads) n += l.path.filename() == name;
        return n;
    }
};

std::vector<std::filesystem::path> files(std::initializer_list<const char*> names) {
    std::vector<std::filesystem::path> out;
    for (const char* n : names) out.push_back(std::filesystem::path("/photos") / n);
    return out;
}

std::string activeName(const TabSession& s) {
    auto d = s.activeDocument();
    return d ? d->displayName() : "";
}

TEST(TabSessionTest, LateResultsAreDroppedAndActivationsLogged) {
    testkit::TempHome home;
    Harness h;
    auto s = h.make();
    s->open(files({"a.jpg", "b.jpg"})); // b loads, its activation pending from 100
    h.now = 100.5;
    s->activate(s->tabs().documents()[0]->id); // a loads; b superseded
    ASSERT_EQ(h.logLines.size(), 1u);
    EXPECT_EQ(h.logLines[0], "tab activation: decoded_count=0 decoded_bytes=0 first_paint_ms=-1 open_tabs=2");
    h.now = 100.75;
    h.finish("b.jpg"); // stored, not painted
    EXPECT_FALSE(s->displayedID());
    EXPECT_TRUE(s->tabs().documents()[1]->isDecoded());
    EXPECT_EQ(h.logLines.size(), 1u);
    h.finish("a.jpg");
    ASSERT_EQ(h.logLines.size(), 2u);
    // a holds its source and engine; b, left behind, its source only.
    const std::int64_t bytes = (64 * 48 * 4 + 64 * 48 * 16) + 64 * 48 * 4;
    EXPECT_EQ(h.logLines[1], "tab activation: decoded_count=2 decoded_bytes=" + std::to_string(bytes) +
                                 " first_paint_ms=250 open_tabs=2");
    EXPECT_EQ(s->lastActivationMetrics()->firstPaintMs, 250);
    EXPECT_EQ(s->memoryPlanCount(), 2);
    EXPECT_EQ(h.shown, std::vector<std::string>{"a.jpg"});

    // Back to b: its engine went with the policy, so it is rebuilt from the kept pixels (no
    // decode); leaving before the rebuild ends drops that engine, and returning starts a new one.
    const auto a = s->tabs().documents()[0];
    const auto b = s->tabs().documents()[1];
    EXPECT_FALSE(b->engine);
    EXPECT_TRUE(b->source);
    s->activate(b->id);
    ASSERT_EQ(h.builds.size(), 1u);
    EXPECT_TRUE(b->loading);
    EXPECT_EQ(a->zoomAnchor, h.anchor); // the view a was left at
    s->activate(a->id);                 // parked a lost its engine too: rebuilt, not decoded again
    ASSERT_EQ(h.builds.size(), 2u);
    EXPECT_EQ(h.loadsOf("a.jpg"), 1);
    auto build = std::move(h.builds[0].completion);
    build(std::make_shared<const engine::ResampleEngine>(h.builds[0].source, nullptr));
    EXPECT_FALSE(b->engine);
    EXPECT_FALSE(b->loading);
    h.builds[1].completion(std::make_shared<const engine::ResampleEngine>(h.builds[1].source, nullptr));
    EXPECT_EQ(s->displayedID(), a->id);
    // A rebuild whose pixels were replaced meanwhile starts again from the file.
    s->activate(b->id);
    ASSERT_EQ(h.builds.size(), 3u);
    b->source = gradientSource(b->path, 64, 48);
    h.builds[2].completion(std::make_shared<const engine::ResampleEngine>(h.builds[2].source, nullptr));
    EXPECT_EQ(h.loadsOf("b.jpg"), 2);
    h.finish("b.jpg");
    EXPECT_EQ(s->displayedID(), b->id);

    // Activating the displayed tab only refreshes: nothing logged, no plan.
    const auto lines = h.logLines.size();
    const auto plans = s->memoryPlanCount();
    const int refreshes = h.refreshes;
    s->activate(b->id);
    EXPECT_EQ(h.logLines.size(), lines);
    EXPECT_EQ(s->memoryPlanCount(), plans);
    EXPECT_EQ(h.refreshes, refreshes + 1);

    // A decode for a closed tab does nothing, errors included.
    s->open(files({"c.jpg"}));
    const auto c = *s->tabs().activeID();
    s->closeTab(c);
    h.finish("c.jpg", std::make_exception_ptr(engine::EngineError::unreadable("/photos/c.jpg")));
    EXPECT_TRUE(h.errors.empty());
}

TEST(TabSessionTest, TheRealLoaderRefusesWhatIsNotARegularFile) {
    testkit::TempDir dir;
    const auto fifo = dir.path() / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const auto& path : {fifo, dir.path(), dir.path() / "missing.jpg"}) {
        try {
            TabSession::decode(path);
            ADD_FAILURE() << path;
        } catch (const engine::EngineError& e) {
            EXPECT_EQ(e.kind(), engine::EngineError::Kind::unreadable) << path;
        }
    }
}

TEST(TabSessionTest, TheMemoryPolicyKeepsOnlyTheActiveSourceWhenMemoryIsSmall) {
    testkit::TempHome home;
    Harness h;
    h.memory = 4 * (64 * 48 * 4 + 64 * 48 * 16); // a quarter holds the active photo alone
    auto s = h.make();
    s->open(files({"a.jpg", "b.jpg"}));
    h.finish("b.jpg");
    s->activate(s->tabs().documents()[0]->id);
    h.finish("a.jpg");
    const auto a = s->tabs().documents()[0], b = s->tabs().documents()[1];
    EXPECT_TRUE(a->source && a->engine);
    EXPECT_FALSE(b->source);
    EXPECT_FALSE(b->engine);
    ASSERT_TRUE(b->thumbnail);
    EXPECT_LE(std::max(b->thumbnail->width(), b->thumbnail->height()), 256);
    EXPECT_EQ(s->lastActivationMetrics()->decodedCount, 1);
}

// A window hands the session ids that live in its own lists (the strip's tabs, a menu's items),
// and the session's refresh of those lists replaces them while the close or activation runs.
TEST(TabSessionTest, AnIdFromAListTheRefreshReplacesStillClosesThatTab) {
    testkit::TempHome home;
    Harness h;
    auto s = h.make();
    s->open(files({"a.jpg", "b.jpg", "c.jpg"}));
    h.finish("c.jpg");
    auto ids = std::make_unique<std::vector<std::string>>();
    h.onStripRefresh = [&] {
        auto next = std::make_unique<std::vector<std::string>>();
        for (const auto& d : s->tabs().documents()) next->push_back(d->id);
        ids = std::move(next); // the old list, and every reference into it, is gone
    };
    h.onStripRefresh();
    const std::string c = (*ids)[2], a = (*ids)[0];
    s->closeTab((*ids)[2]); // the active, displayed tab
    EXPECT_EQ(s->tabs().count(), 2u);
    EXPECT_FALSE(s->tabs().document(c));
    EXPECT_EQ(activeName(*s), "b.jpg");
    s->activate((*ids)[0]);
    EXPECT_EQ(activeName(*s), "a.jpg");
    s->requestClose((*ids)[1]); // inactive
    EXPECT_EQ(s->tabs().count(), 1u);
    EXPECT_EQ(activeName(*s), "a.jpg");
    s->requestClose((*ids)[0]); // the lone tab
    EXPECT_TRUE(s->tabs().isEmpty());
    EXPECT_FALSE(s->tabs().document(a));
}

TEST(TabSessionTest, QuestionsAnsweredAfterTheSessionWentDoNothing) {
    testkit::TempHome home;
    Harness h;
    auto s = h.make();
    s->open(files({"a.jpg", "b.jpg"}));
    for (const auto& d : s->tabs().documents()) d->canvasConfirmed = true;
    EXPECT_EQ(s->unsavedDocuments().size(), 2u);
    s->requestClose(s->tabs().documents()[0]->id);
    s->closeAllTabs();
    ASSERT_EQ(h.confirmations.size(), 2u);
    // A sheet on the window: closing is not even asked.
    h.sheet = true;
    s->requestClose(s->tabs().documents()[0]->id);
    s->closeAllTabs();
    EXPECT_EQ(h.confirmations.size(), 2u);
    h.sheet = false;
    h.confirmations[0](false); // cancelled: the tab stays, its flag too
    EXPECT_EQ(s->tabs().count(), 2u);
    EXPECT_TRUE(s->tabs().documents()[0]->canvasConfirmed);
    s.reset();
    h.confirmations[1](true);
    h.finish("b.jpg");
    EXPECT_TRUE(h.shown.empty());
}

} // namespace
} // namespace pelorin::window
