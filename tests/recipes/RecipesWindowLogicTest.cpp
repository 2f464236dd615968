/*
 * Checks the ordering, wording and number rules of the recipes window as plain function calls,
 * with no window shown and no recipe file opened. Many of the tests are tables: each case holds
 * the inputs with the expected result, and a loop runs the function on them. The row-order test
 * builds library entries in memory, and the preview test builds a batch plan from two counts.
 */
#include "recipes/RecipesWindowLogic.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace pelorin::recipes {
namespace {

using Entry = RecipeStore::LibraryEntry;
using namespace RecipesWindowLogic;
using namespace RecipeSheetRules;

// The file name falls back to the id, so passing file is how two entries come to share one id:
// usable("A", "Old copy", "A-copy") has id A in A-copy.pelorinrecipe.
Entry usable(const std::string& id, const std::string& name, const std::string& file = {}) {
    RecipeDraft draft{.id = id, .name = name, .outputs = {RecipeOutputDraft{}}, .created = {}};
    return {.path = "/lib/" + (file.empty() ? id : file) + ".pelorinrecipe",
            .name = name,
            .draft = draft,
            .refusal = {}};
}

Entry refused(const std::string& file, const std::string& name) {
    return {.path = "/lib/" + file + ".pelorinrecipe", .name = name, .draft = {}, .refusal = "bad"};
}

// The rows as "name@file" so duplicates of one id are told apart.
std::vector<std::string> rows(const std::vector<Entry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.name + "@" + e.path.stem().string());
    return out;
}

// Member ids come first in their stored order, then the rest by name without regard to case;
// refused entries stay among the rest even when their path is stored as a member.
TEST(RecipesWindowLogic, SortedEntries) {
    // The library as listed: newest file first.
    const std::vector<Entry> library = {
        usable("C", "cherry"), refused("broken", "Apricot"),      usable("A", "banana"),     usable("B", "Banana"),
        usable("D", "apple"),  usable("A", "Old copy", "A-copy"), refused("other", "zebra"),
    };
    struct Case {
        const char* what;
        std::vector<std::string> ordered;
        std::vector<std::string> expected;
    };
    // In the first case banana@A stands before Banana@B only because A comes earlier in the
    // library. Once A is a member, the newer file takes the place and Old copy is dropped.
    const Case cases[] = {
        {"no members: case-insensitive by name, equal names in library order",
         {},
         {"apple@D", "Apricot@broken", "banana@A", "Banana@B", "cherry@C", "Old copy@A-copy", "zebra@other"}},
        {"members first in stored order; missing and refused ids skipped",
         {"C", "gone", "/lib/broken.pelorinrecipe", "D"},
         {"cherry@C", "apple@D", "Apricot@broken", "banana@A", "Banana@B", "Old copy@A-copy", "zebra@other"}},
        {"of two files with one id the newest is the member; the older one is not listed twice",
         {"A"},
         {"banana@A", "apple@D", "Apricot@broken", "Banana@B", "cherry@C", "zebra@other"}},
        {"an id stored twice is one row",
         {"B", "B"},
         {"Banana@B", "apple@D", "Apricot@broken", "banana@A", "cherry@C", "Old copy@A-copy", "zebra@other"}},
    };
    for (const auto& c : cases) EXPECT_EQ(rows(sortedEntries(library, c.ordered)), c.expected) << c.what;
    EXPECT_TRUE(sortedEntries({}, {"A"}).empty());
}

// A usable recipe can be toggled when it is already a member or when the count is below the limit
// of 8. Members stay enabled at 8 and 9, since unchecking is the way back down.
TEST(RecipesWindowLogic, MembershipEnablement) {
    struct Case {
        bool usable, member;
        std::size_t count;
        bool enabled;
    };
    const Case cases[] = {
        {true, false, 0, true}, {true, false, 7, true},   {true, false, 8, false}, {true, true, 8, true},
        {true, true, 9, true},  {false, false, 0, false}, {false, true, 1, false}, {true, false, 12, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isMembershipControlEnabled(c.usable, c.member, c.count, 8), c.enabled)
            << c.usable << c.member << c.count;
}

// The header noun goes with the limit, so one member still reads 1 of 8 recipes, while
// outputCountText turns singular at 1. A count of 9 still names the limit, 8.
TEST(RecipesWindowLogic, HeaderAndHelperTexts) {
    EXPECT_EQ(headerCountText(0, 8), "0 of 8 recipes");
    EXPECT_EQ(headerCountText(1, 8), "1 of 8 recipes");
    EXPECT_EQ(headerCountText(3, 8), "3 of 8 recipes");
    EXPECT_EQ(helperText(0, 8), "Choose recipes to run from Files.");
    EXPECT_EQ(helperText(7, 8), "Choose recipes to run from Files.");
    EXPECT_EQ(helperText(8, 8), "Your Files menu has 8 recipes. Uncheck one to add another.");
    EXPECT_EQ(helperText(9, 8), "Your Files menu has 8 recipes. Uncheck one to add another.");
    EXPECT_EQ(outputCountText(0), "0 outputs");
    EXPECT_EQ(outputCountText(1), "1 output");
    EXPECT_EQ(outputCountText(2), "2 outputs");
}

// The first flag means towards the front, the second towards the end, so A at the head gives
// {false, true}. In A, B, A the first match counts; the last one would give {true, false}.
TEST(RecipesWindowLogic, MoveEnablement) {
    const std::vector<std::string> ordered = {"A", "B", "C"};
    struct Case {
        std::optional<std::string> selected;
        std::vector<std::string> ordered;
        MoveEnablement expected;
    };
    const Case cases[] = {
        {std::nullopt, ordered, {false, false}}, {"Z", ordered, {false, false}},
        {"A", ordered, {false, true}},           {"B", ordered, {true, true}},
        {"C", ordered, {true, false}},           {"A", {"A"}, {false, false}},
        {"A", {"A", "B", "A"}, {false, true}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(moveEnablement(c.selected, c.ordered), c.expected) << c.selected.value_or("-");
}

TEST(RecipesWindowLogic, NewRecipeAndAlertTexts) {
    const RecipeDraft draft = newRecipe("0F1E");
    EXPECT_EQ(draft.id, "0F1E");
    EXPECT_EQ(draft.name, "Untitled Recipe");
    EXPECT_TRUE(draft.created.empty());
    ASSERT_EQ(draft.outputs.size(), 1u);
    const RecipeOutputDraft& o = draft.outputs[0];
    EXPECT_EQ(o.method, engine::ResampleMethod::estimate);
    EXPECT_EQ(o.sizeMode, engine::SizeMode::longEdge);
    EXPECT_EQ(o.sizeValue, 2000);
    EXPECT_EQ(o.format, engine::ExportFormat::webp);
    // The JPEG settings are filled in although the format is WebP, so a new recipe carries
    // defaults for both.
    EXPECT_EQ(o.jpeg, (engine::JPEGOptions{.quality = 95, .subsampling = {}, .maxBytes = {}, .floor = 40}));
    EXPECT_FALSE(o.webp.lossless);
    EXPECT_EQ(o.webp.lossyQuality, 85);
    EXPECT_EQ(o.webp.effort, 4);
    EXPECT_EQ(o.colourPolicy.gps, engine::MetadataToggle::strip);
    EXPECT_EQ(o.colourPolicy.flattenColour, "white");
    EXPECT_EQ(o.namingTemplate, "{source}_{w}x{h}");
    EXPECT_FALSE(o.canvas || o.model || o.estimateStrength || o.preservedDimensions || o.destinationPath);

    EXPECT_EQ(unavailableTitle("Web"), "“Web” can’t run on this computer");
    EXPECT_EQ(unavailableText(std::string("This recipe is invalid: unknown output format")),
              "This recipe is invalid: unknown output format\n\nNothing was changed: the recipe file is exactly as "
              "it was shared with you.");
    EXPECT_EQ(unavailableText(std::nullopt),
              "This recipe uses a step this build does not have.\n\nNothing was changed: the recipe file is exactly "
              "as it was shared with you.");
    // Each slash turns into a hyphen, which leaves a single name with no folder part; dots stay.
    EXPECT_EQ(proposedFileName("../../etc/passwd"), "..-..-etc-passwd");
    EXPECT_EQ(proposedFileName("Web 2× / print"), "Web 2× - print");
}

// Zero stands for text that is not entirely one finite number: 2,000 gives 0 and not 2, and 1e400
// is too large for a double. Spaces and tabs at the ends are dropped, a line break is not.
// Negative values pass through.
TEST(RecipeSheetRules, TypedNumbers) {
    const std::pair<const char*, double> cases[] = {
        {"2000", 2000}, {" 2000 ", 2000}, {"\t2000\t", 2000}, {"2e3", 2000}, {"+2000", 2000}, {"150.5", 150.5},
        {"-5", -5},     {".5", 0.5},      {"2,000", 0},       {"", 0},       {"   ", 0},      {"nan", 0},
        {"inf", 0},     {"-inf", 0},      {"0x10", 0},        {"1e400", 0},  {"2000px", 0},   {"+-1", 0},
        {"++1", 0},     {"+", 0},         {"2 000", 0},       {"\n2000", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(typedNumber(text), value) << '"' << text << '"';
}

// Whole kilobytes become bytes, 500 * 1024 = 512000. The last case, 2^53 - 1, gives 2^63 - 1024
// bytes; one kilobyte more makes 2^63, just past a signed 64-bit integer, and so nullopt.
TEST(RecipeSheetRules, SizeCeiling) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"500", 512000},
        {" 500 ", 512000},
        {"+500", 512000},
        {"-5", -5120},
        {"0", 0},
        {"500 KB", std::nullopt},
        {"5.5", std::nullopt},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"-", std::nullopt},
        {"1e3", std::nullopt},
        {"99999999999999999999", std::nullopt}, // twenty nines
        {"9007199254740992", std::nullopt},     // fits 64 bits, its bytes do not
        {"9007199254740991", std::int64_t{9007199254740991} * 1024},
    };
    for (const auto& [text, bytes] : cases) EXPECT_EQ(ceilingBytes(text), bytes) << '"' << text << '"';
    EXPECT_EQ(ceilingText(std::nullopt), "");
    EXPECT_EQ(ceilingText(512000), "500");
    // The text rounds down, 1500 / 1024 being about 1.46, so showing a ceiling and reading it back
    // can lose bytes: 1500 becomes 1024.
    EXPECT_EQ(ceilingText(1500), "1");
}

// Fractions are cut off, not rounded, and a value that makes no side leaves the field empty.
TEST(RecipeSheetRules, BoxSides) {
    EXPECT_EQ(boxSideText(3000), "3000");
    EXPECT_EQ(boxSideText(3000.9), "3000");
    EXPECT_EQ(boxSideText(0), "");
    EXPECT_EQ(boxSideText(-4), "");
    EXPECT_EQ(boxSideText(std::numeric_limits<double>::quiet_NaN()), "");
    EXPECT_EQ(boxSideText(1e19), "");
    EXPECT_EQ(boxSideText(std::numeric_limits<double>::infinity()), "");
    // 2^63 - 1024 is the largest double below 2^63, so it is the last one that fits a signed
    // 64-bit integer.
    EXPECT_EQ(boxSideText(9223372036854774784.0), "9223372036854774784");
}

// The recipe has its own destination only when its outputs all name the same folder; one output
// without a path is enough for nullopt.
TEST(RecipeSheetRules, OwnDestination) {
    auto at = [](std::optional<std::string> path) {
        RecipeOutputDraft o;
        o.destinationPath = std::move(path);
        return o;
    };
    const std::string composed = "/out/Caf\xC3\xA9";    // é as one code point
    const std::string decomposed = "/out/Cafe\xCC\x81"; // e and a combining accent
    EXPECT_EQ(ownDestination({}), std::nullopt);
    EXPECT_EQ(ownDestination({at("/out")}), "/out");
    EXPECT_EQ(ownDestination({at("/out"), at("/out")}), "/out");
    EXPECT_EQ(ownDestination({at("/out"), at(std::nullopt)}), std::nullopt);
    EXPECT_EQ(ownDestination({at(std::nullopt), at("/out")}), std::nullopt);
    EXPECT_EQ(ownDestination({at("/out"), at("/other")}), std::nullopt);
    // The spellings differ in bytes but are equivalent in Unicode, so they count as one folder,
    // and the first output's spelling is returned.
    EXPECT_EQ(ownDestination({at(composed), at(decomposed)}), composed);
}

// The slider runs in percent, 50 giving 0.5, and the strength is held between 0.1 and 1.0, even
// for infinity.
TEST(RecipeSheetRules, SlidersAndStrength) {
    EXPECT_EQ(strengthFromSlider(0), 0.1);
    EXPECT_EQ(strengthFromSlider(50), 0.5);
    EXPECT_EQ(strengthFromSlider(100), 1.0);
    EXPECT_EQ(strengthFromSlider(250), 1.0);
    EXPECT_EQ(strengthFromSlider(std::numeric_limits<double>::infinity()), 1.0);
    EXPECT_EQ(sliderWhole(84.5), 85);
    EXPECT_EQ(sliderWhole(84.49), 84);
}

TEST(RecipeSheetRules, PreviewTexts) {
    auto plan = [](std::size_t planned, std::size_t excluded) {
        RecipeBatchPlan p;
        RecipeBatchPlan::Unit unit;
        unit.rows.resize(planned);
        if (planned) p.units.push_back(unit);
        p.exceptions.resize(excluded);
        return p;
    };
    struct Case {
        std::size_t planned, excluded;
        const char* heading;
        const char* button;
    };
    // With exclusions the heading gives the sum, 3 planned + 2 excluded = 5. The button counts
    // planned files only, so three excluded and none planned reads Nothing to Export.
    const Case cases[] = {
        {1, 0, "“Web” — 1 file will be exported", "Export 1 File"},
        {3, 0, "“Web” — 3 files will be exported", "Export 3 Files"},
        {3, 2, "“Web” — 3 of 5 will be exported — 2 excluded", "Export 3 Files"},
        {0, 0, "“Web” — 0 files will be exported", "Nothing to Export"},
        {0, 3, "“Web” — 0 of 3 will be exported — 3 excluded", "Nothing to Export"},
    };
    for (const auto& c : cases) {
        const RecipeBatchPlan p = plan(c.planned, c.excluded);
        EXPECT_EQ(previewHeading("Web", p), c.heading);
        EXPECT_EQ(exportButtonTitle(plannedCount(p)), c.button);
    }
}

} // namespace
} // namespace pelorin::recipes
