/*
 * Drives a DocumentTabs model through opening, closing, moving, stepping and overflow, and checks
 * tab order, active tab, activation stamps and the number of change callbacks. A small fixture
 * wraps the model, keys documents by their plain path string so that no files are needed, and
 * counts onChange calls. One test uses the default key instead, with real files and a symbolic
 * link. The stamps come from a clock that advances with activations, so their expected values
 * depend on the exact sequence of calls before them.
 */
#include "window/DocumentTabs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testkit/Testkit.h"

namespace pelorin::window {
namespace {

// Documents are named by their file; the key is the name itself unless a test uses real files.
struct Fixture {
    // The key decides which paths share a tab. Here it is the path's text, so "A" equals "A" and
    // nothing has to exist on disk.
    DocumentTabs tabs{[](const std::filesystem::path& p) { return p.string(); }};
    int changes = 0;
    Fixture() {
        // The callback captures this, so a Fixture has to stay where it was built; a copy would go
        // on counting in the original.
        tabs.onChange = [this] { ++changes; };
    }
    // Finds a tab's id by file name. A name that is not open gives a text containing that name, so
    // a failed comparison shows which one was absent.
    std::string id(const std::string& name) const {
        for (const auto& d : tabs.documents())
            if (d->path == name) return d->id;
        return "missing:" + name;
    }
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        for (const auto& d : tabs.documents()) out.push_back(d->path.string());
        return out;
    }
    std::string active() const {
        auto d = tabs.activeDocument();
        return d ? d->path.string() : "";
    }
    // Call this for an open name, since the document found is dereferenced directly. A tab that
    // has not been activated yet reads 0.
    int stamp(const std::string& name) const { return tabs.document(id(name))->lastActivated; }
};

std::vector<std::filesystem::path> paths(std::initializer_list<const char*> names) {
    return {names.begin(), names.end()};
}

TEST(DocumentTabsTest, OpeningAddsReusesAndActivatesTheLast) {
    Fixture f;
    // An empty list is no change at all: no ids come back and no callback fires.
    EXPECT_TRUE(f.tabs.open({}).empty());
    EXPECT_EQ(f.changes, 0);

    // One id is returned for each path given, in the same positions, so the repeated A yields its
    // id twice while two tabs exist.
    auto ids = f.tabs.open(paths({"A", "B", "A"}));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_EQ(f.order(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(f.active(), "A"); // the last URL's tab, already open, keeps its place
    // The whole batch counts as one change and one activation: A gets stamp 1, and B, which was
    // added but not activated, stays at 0.
    EXPECT_EQ(f.changes, 1);
    EXPECT_EQ(f.stamp("A"), 1);
    EXPECT_EQ(f.stamp("B"), 0);

    f.tabs.open(paths({"C"}));
    EXPECT_EQ(f.changes, 2);
    // Opening the active tab's file again: no callback, but the clock and its stamp advance.
    f.tabs.open(paths({"C"}));
    EXPECT_EQ(f.changes, 2);
    // The clock read 1 after the first batch, 2 when C was opened and 3 when it was opened again.
    EXPECT_EQ(f.stamp("C"), 3);
    // An open, inactive file: its tab becomes active where it is, one callback.
    f.tabs.open(paths({"B"}));
    EXPECT_EQ(f.order(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(f.active(), "B");
    EXPECT_EQ(f.changes, 3);

    // With C active, D and E: one activation, so E gets the clock plus one and D none.
    f.tabs.activate(f.id("C"));
    // Read after C is activated, so the check on E compares with the clock at that moment instead
    // of a fixed number.
    const int before = f.stamp("C");
    f.tabs.open(paths({"D", "E"}));
    EXPECT_EQ(f.order(), (std::vector<std::string>{"A", "B", "C", "D", "E"}));
    EXPECT_EQ(f.stamp("E"), before + 1);
    EXPECT_EQ(f.stamp("D"), 0);
}

TEST(DocumentTabsTest, TheDefaultKeyJoinsALinkAndItsTarget) {
    testkit::TempDir dir;
    const auto target = dir.path() / "photo.jpg";
    std::ofstream(target) << "x";
    std::filesystem::create_symlink(target, dir.path() / "link.jpg");
    DocumentTabs tabs;
    // The folder "sub" is never created, so the third path has to lose its ".." without that
    // folder existing. All three spellings must end at the same tab.
    auto ids = tabs.open({target, dir.path() / "link.jpg", dir.path() / "sub" / ".." / "photo.jpg"});
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(tabs.count(), 1u);
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_EQ(ids[0], ids[2]);
    EXPECT_EQ(tabs.activeID(), ids[0]);
}

// Rows of operations on [A, B, C] (the middle one active unless said) → order and active tab.
TEST(DocumentTabsTest, ClosingMovingAndSteppingFollowTheTable) {
    // One row: the tab activated before the operation, the operation, then the expected order,
    // active tab and number of callbacks.
    struct Case {
        const char* what;
        const char* activeFirst;
        std::function<void(Fixture&)> op;
        std::vector<std::string> order;
        std::string active;
        int changes;
    };
    // Closing the active tab hands over to its left neighbour, or to the new first tab when the
    // first was closed. A move's target is its final index, clamped to the row, so 99 acts as 2
    // and −5 as 0; a source index outside the row, such as 3 or −1, does nothing.
    const std::vector<Case> cases = {
        {"close active first", "A", [](Fixture& f) { f.tabs.close(f.id("A")); }, {"B", "C"}, "B", 1},
        {"close active middle", "B", [](Fixture& f) { f.tabs.close(f.id("B")); }, {"A", "C"}, "A", 1},
        {"close active last", "C", [](Fixture& f) { f.tabs.close(f.id("C")); }, {"A", "B"}, "B", 1},
        {"close inactive", "B", [](Fixture& f) { f.tabs.close(f.id("C")); }, {"A", "B"}, "B", 1},
        {"close unknown", "B", [](Fixture& f) { f.tabs.close("nope"); }, {"A", "B", "C"}, "B", 0},
        {"activate unknown", "B", [](Fixture& f) { f.tabs.activate("nope"); }, {"A", "B", "C"}, "B", 0},
        {"next wraps", "C", [](Fixture& f) { f.tabs.activateNext(); }, {"A", "B", "C"}, "A", 1},
        {"previous wraps", "A", [](Fixture& f) { f.tabs.activatePrevious(); }, {"A", "B", "C"}, "C", 1},
        {"move 0→2", "B", [](Fixture& f) { f.tabs.move(0, 2); }, {"B", "C", "A"}, "B", 1},
        {"move 2→0", "B", [](Fixture& f) { f.tabs.move(2, 0); }, {"C", "A", "B"}, "B", 1},
        {"move 1→99", "B", [](Fixture& f) { f.tabs.move(1, 99); }, {"A", "C", "B"}, "B", 1},
        {"move 1→-5", "B", [](Fixture& f) { f.tabs.move(1, -5); }, {"B", "A", "C"}, "B", 1},
        {"move 1→1", "B", [](Fixture& f) { f.tabs.move(1, 1); }, {"A", "B", "C"}, "B", 0},
        {"move 3→0", "B", [](Fixture& f) { f.tabs.move(3, 0); }, {"A", "B", "C"}, "B", 0},
        {"move -1→0", "B", [](Fixture& f) { f.tabs.move(-1, 0); }, {"A", "B", "C"}, "B", 0},
        {"close active", "A", [](Fixture& f) { f.tabs.closeActive(); }, {"B", "C"}, "B", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.tabs.open(paths({"A", "B", "C"}));
        f.tabs.activate(f.id(c.activeFirst));
        // Opening and activating have already fired callbacks, so the count restarts here and
        // covers the operation alone.
        f.changes = 0;
        c.op(f);
        EXPECT_EQ(f.order(), c.order);
        EXPECT_EQ(f.active(), c.active);
        EXPECT_EQ(f.changes, c.changes);
    }
}

TEST(DocumentTabsTest, TheClockSurvivesTheLastCloseButNotCloseAll) {
    Fixture f;
    f.tabs.open(paths({"A"}));
    f.tabs.activateNext(); // one tab: nothing, not even the clock
    f.tabs.activatePrevious();
    EXPECT_EQ(f.stamp("A"), 1);
    f.tabs.close(f.id("A"));
    EXPECT_FALSE(f.tabs.activeID());
    f.tabs.open(paths({"B"}));
    // Closing the last tab left the clock at 1, so B continues with 2.
    EXPECT_EQ(f.stamp("B"), 2);

    f.changes = 0;
    f.tabs.closeAll();
    EXPECT_EQ(f.changes, 1);
    EXPECT_TRUE(f.tabs.isEmpty());
    // A second closeAll finds nothing to close and stays silent.
    f.tabs.closeAll();
    EXPECT_EQ(f.changes, 1);
    f.tabs.open(paths({"C"}));
    // closeAll also reset the clock, so the next activation is number 1 again.
    EXPECT_EQ(f.stamp("C"), 1);
}

TEST(DocumentTabsTest, OverflowSplitKeepsTheActiveTabDrawn) {
    Fixture f;
    std::vector<std::filesystem::path> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("T" + std::to_string(i));
    f.tabs.open(ten);
    // Opening made T9 active; T7 is chosen because it lies well past the tabs that fit.
    f.tabs.activate(f.tabs.documents()[7]->id);
    auto split = f.tabs.overflowSplit(std::vector<double>(10, 150), 500);
    const auto& docs = f.tabs.documents();
    // Three tabs of 150 take 450 of the 500. The active T7 is drawn as well, although four come to
    // 600.
    EXPECT_EQ(split.visible, (std::vector<std::string>{docs[0]->id, docs[1]->id, docs[2]->id, docs[7]->id}));
    EXPECT_TRUE(split.showsChevron);
    // The menu lists all ten tabs, drawn or not, and marks the active one.
    ASSERT_EQ(split.menu.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(split.menu[i].isActive, i == 7);

    // Sum exactly the width: all shown. Non-finite sizes never become an integer unchecked.
    EXPECT_FALSE(f.tabs.overflowSplit(std::vector<double>(10, 50), 500).showsChevron);
    // A hugely negative or undefined width still leaves one tab drawn.
    EXPECT_EQ(f.tabs.overflowSplit(std::vector<double>(10, 150), -1e300).visible.size(), 1u);
    EXPECT_EQ(f.tabs.overflowSplit(std::vector<double>(10, 150), std::nan("")).visible.size(), 1u);

    Fixture one;
    one.tabs.open(paths({"A"}));
    // A lone tab is drawn even at 150 in a width of 50, and with no others to list it needs no
    // chevron.
    auto single = one.tabs.overflowSplit({150}, 50);
    EXPECT_EQ(single.visible, (std::vector<std::string>{one.id("A")}));
    EXPECT_FALSE(single.showsChevron);
}

} // namespace
} // namespace pelorin::window
