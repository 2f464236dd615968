/*
 * Tests the JSON file that carries the recipe list to the file manager's menu, and the building of
 * that menu. Items pass from write to a file in a temporary folder, back through read, and into
 * build, which returns the entries compared here. The directory override is shared by the file
 * tests, so their fixture sets it before each one and clears it afterwards. The builder tests call
 * the title and menu functions directly and need no file.
 */
#include "finder/FinderMenuSharedWriter.h"
#include "finder/menu/FinderMenuBuilder.h"
#include "finder/menu/FinderMenuShared.h"
#include "platform/ProcessInfo.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace pelorin::finder {
namespace {

namespace fs = std::filesystem;
using M = FinderMenuItemModel;
namespace B = FinderMenuBuilder;

// The fixed start of the menu, and the whole of it when no file could be read. Expected menus
// below are copies of this list with entries appended.
const std::vector<M> enlargeOnly = {M::enlarge(2, "Enlarge 2×"), M::enlarge(4, "Enlarge 4×"),
                                    M::enlarge(8, "Enlarge 8×")};

// The override names a subfolder that the fixture does not create. A test that calls write relies
// on write to make it, while a test that plants a file by hand creates it first.
class FinderMenuSharedTest : public ::testing::Test {
protected:
    void SetUp() override { FinderMenuShared::setDirectoryOverride(dir.path() / "shared"); }
    void TearDown() override { FinderMenuShared::setDirectoryOverride(std::nullopt); }
    fs::path file() const { return dir.path() / "shared" / "finder-menu.json"; }
    testkit::TempDir dir;
};

// Compares the exact text: no spaces, keys in a fixed order, the slash in a title escaped, and
// accents and curly quotes left as UTF-8.
TEST_F(FinderMenuSharedTest, WritesCompactVersionOneAndReadsItBack) {
    FinderMenuFile menu{1, {{"R1", "Web/Print", "1 output"}, {"R2", "Café “big”", "3 outputs"}}};
    FinderMenuShared::write(menu);
    EXPECT_EQ(testkit::readText(file()),
              R"({"version":1,"items":[{"id":"R1","title":"Web\/Print","summary":"1 output"},)"
              R"({"id":"R2","title":"Café “big”","summary":"3 outputs"}]})");
    EXPECT_EQ(FinderMenuShared::read(), menu);
    // Masks out the write bit for other users, which must be clear; the remaining permission bits
    // are not checked.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::others_write, fs::perms::none);
}

TEST_F(FinderMenuSharedTest, DamagedMissingOrForeignFilesReadAsNothing) {
    EXPECT_EQ(FinderMenuShared::read(), std::nullopt); // no file yet
    fs::create_directories(file().parent_path());
    // Covers broken JSON, a wrong top-level type, a version that is absent, a string or a
    // fraction, and items of the wrong shape. One bad item is enough to reject the whole file.
    const std::vector<std::string> damaged = {
        "",
        "{",
        "[]",
        R"({"items":[]})",
        R"({"version":"1","items":[]})",
        R"({"version":1.5,"items":[]})",
        R"({"version":1,"items":{}})",
        R"({"version":1,"items":[{"id":"a","title":"b"}]})",
        R"({"version":1,"items":[{"id":"a","title":2,"summary":"c"}]})",
        R"({"version":1,"items":[7]})",
    };
    for (const auto& text : damaged) {
        SCOPED_TRACE(text);
        testkit::writeText(file(), text);
        EXPECT_EQ(FinderMenuShared::read(), std::nullopt);
        // With nothing read, the menu has neither separators nor the edit entry, unlike the menu
        // for a file whose item list is empty.
        EXPECT_EQ(B::build(FinderMenuShared::read()), enlargeOnly);
    }
    // One byte more than the size limit.
    testkit::writeText(file(), std::string(FinderMenuShared::maxFileBytes + 1, ' '));
    EXPECT_EQ(FinderMenuShared::read(), std::nullopt);
    // Not a regular file: a folder, and a FIFO nobody writes to (reading it must not block).
    fs::remove(file());
    fs::create_directory(file());
    EXPECT_EQ(FinderMenuShared::read(), std::nullopt);
    fs::remove(file());
    // Asserted because, without the FIFO, the read below would find no file and pass for the wrong
    // reason.
    ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
    EXPECT_EQ(FinderMenuShared::read(), std::nullopt);
}

// Keys may come in any order, and unknown ones are ignored both at the top level and inside an
// item. The version found is handed on unchanged, here 7.
TEST_F(FinderMenuSharedTest, NewerVersionAndExtraKeysAreUsedLikeVersionOne) {
    fs::create_directories(file().parent_path());
    testkit::writeText(file(), R"( { "items" : [ {"summary":"2 outputs","extra":true,"title":"T","id":"X"} ],
                                    "version" : 7, "future": {"a": 1} } )");
    const auto read = FinderMenuShared::read();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->version, 7);
    EXPECT_EQ(read->items, (std::vector<FinderMenuFile::Item>{{"X", "T", "2 outputs"}}));
}

TEST_F(FinderMenuSharedTest, WriteReplacesWholeAndFailsWithoutContainer) {
    FinderMenuShared::write({1, {{"A", "A", "1 output"}}});
    // The second write drops the earlier item and is stored as version 1 although 7 was passed in:
    // the writer sets the version itself.
    FinderMenuShared::write({7, {}});
    EXPECT_EQ(testkit::readText(file()), R"({"version":1,"items":[]})");
    // Nothing but the file itself is left behind in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator()), 1);

    // Clearing the override makes the code look for the real container. TearDown clears it again,
    // which changes nothing.
    FinderMenuShared::setDirectoryOverride(std::nullopt);
    // The test harness (PELORIN_TESTING=1, as ctest sets it) has no container.
    if (!platform::process::runningUnderTests()) GTEST_SKIP() << "run through ctest";
    EXPECT_EQ(FinderMenuShared::containerPath(), std::nullopt);
    // Caught by hand rather than with EXPECT_THROW, because both the error case and the message
    // are checked. FAIL covers a write that returns normally.
    try {
        FinderMenuShared::write({1, {}});
        FAIL();
    } catch (const FinderMenuSharedError& e) {
        EXPECT_EQ(e.errorCase(), FinderMenuSharedError::Case::noContainer);
        EXPECT_STREQ(e.what(), "The App Group container is unavailable.");
    }
    // Without a container, reading gives no value where writing throws.
    EXPECT_EQ(FinderMenuShared::read(), std::nullopt);
}

// Follows the whole path through the file. The two "Web" items are numbered in file order although
// "Print" stands between them, and "Print" stays unnumbered. The ids pass through unchanged, and
// the summaries do not appear in the expected entries.
TEST_F(FinderMenuSharedTest, MenuBuiltFromTheWrittenFile) {
    FinderMenuShared::write({1, {{"w1", "Web", "1 output"}, {"p", "Print", "2 outputs"}, {"w2", "Web", "0 outputs"}}});
    auto expected = enlargeOnly;
    expected.push_back(M::separator());
    expected.push_back(M::recipe("w1", "Web (1)"));
    expected.push_back(M::recipe("p", "Print"));
    expected.push_back(M::recipe("w2", "Web (2)"));
    expected.push_back(M::separator());
    expected.push_back(M::editRecipes("Edit Files Recipes…"));
    EXPECT_EQ(B::build(FinderMenuShared::read()), expected);
}

TEST(FinderMenuBuilderTest, BuildsTheMenuFromTheFile) {
    EXPECT_EQ(B::build(std::nullopt), enlargeOnly);

    // A file without items still gets one separator and the edit entry, so an empty list and a
    // missing file give different menus.
    auto withEmpty = enlargeOnly;
    withEmpty.push_back(M::separator());
    withEmpty.push_back(M::editRecipes("Edit Files Recipes…"));
    EXPECT_EQ(B::build(FinderMenuFile{1, {}}), withEmpty);

    auto two = enlargeOnly;
    two.push_back(M::separator());
    two.push_back(M::recipe("r-web", "Web"));
    two.push_back(M::recipe("r-print", "Print (1)"));
    two.push_back(M::recipe("r-print2", "Print (2)"));
    two.push_back(M::separator());
    two.push_back(M::editRecipes("Edit Files Recipes…"));
    // Titles are tidied before they are compared: "Print" and "Print" with a line break become
    // equal and are numbered, while "Web" just loses its spaces.
    EXPECT_EQ(B::build(FinderMenuFile{1,
                                      {{"r-web", "  Web ", "1 output"},
                                       {"r-print", "Print", "2 outputs"},
                                       {"r-print2", "Print\n", "0 outputs"}}}),
              two);
}

TEST(FinderMenuBuilderTest, DisplayTitles) {
    const std::string s39(39, 'x');
    const std::string s40(40, 'y');
    // Runs of whitespace, Unicode spaces included, shrink to one space and vanish at the ends.
    // Titles of up to 40 characters stay whole; 41 are cut to 39 plus the ellipsis, which makes 40
    // again.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  Web \t for\n\n  print  ", "Web for print"},
        {"\u00A0\u2003Wide\u3000space\u2028", "Wide space"},
        {"   ", ""},
        {"", ""},
        {s40, s40},
        {s40 + "z", std::string(39, 'y') + "…"},
        {s39 + "x", s39 + "x"},
        // Characters, not bytes: 41 "é" written as e + combining accent shorten to 39 of them.
        {[] { std::string t; for (int i = 0; i < 41; ++i) t += "e\u0301"; return t; }(),
         [] { std::string t; for (int i = 0; i < 39; ++i) t += "e\u0301"; return t + "…"; }()},
        // A family emoji is one character.
        {std::string(39, 'a') + "\U0001F468\u200D\U0001F469\u200D\U0001F467", std::string(39, 'a') + "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
    };
    for (const auto& [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(B::displayTitle(in), out);
        // Checks the limit for each case in characters, since accents and emoji take more bytes
        // than that.
        EXPECT_LE(B::characterCount(B::displayTitle(in)), B::maxDisplayLength);
    }
}

TEST(FinderMenuBuilderTest, Disambiguation) {
    const std::string t40(40, 'L');
    const std::string t35(35, 'L');
    // Repeated titles are numbered from 1 in list order, and a title that occurs once is left
    // alone. Comparison respects case, so "web" and "Web" do not clash. Empty titles are numbered
    // too, which leaves a leading space.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"Web", "Print", "Web"}, {"Web (1)", "Print", "Web (2)"}},
        {{"web", "Web"}, {"web", "Web"}},
        {{t40, t40}, {t35 + "… (1)", t35 + "… (2)"}},
        {{"", ""}, {" (1)", " (2)"}},
        // Canonically equivalent spellings count as the same title; each keeps its own spelling.
        {{"Caf\u00E9", "Cafe\u0301"}, {"Caf\u00E9 (1)", "Cafe\u0301 (2)"}},
        {{"A", "B", "A", "A"}, {"A (1)", "B", "A (2)", "A (3)"}},
        {{}, {}},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(B::disambiguate(in), out);
    const auto long40 = B::disambiguate({t40, t40});
    // The number must fit within the limit, so the title gives way: 35 letters, the ellipsis and
    // the four characters of " (1)" make 40.
    EXPECT_EQ(B::characterCount(long40[0]), 40u);
}

TEST(FinderMenuBuilderTest, ImageExtensions) {
    // Pins the size of the set, so adding or removing an extension has to be matched here.
    EXPECT_EQ(B::imageExtensions.size(), 11u);
    EXPECT_TRUE(B::imageExtensions.count("jp2"));
    EXPECT_FALSE(B::imageExtensions.count("gif"));
}

} // namespace
} // namespace pelorin::finder
