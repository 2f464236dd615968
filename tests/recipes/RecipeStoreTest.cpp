/*
 * Exercises the recipe library as a folder on disk: what is listed and in which order, which files
 * are refused and with which sentence, and which files saving, removing, importing and exporting
 * may touch. Each test works in a temporary home, puts files there directly or through
 * RecipeStore, and then compares entries, file bytes and the number of change notices. The store's
 * folder override, change hook and clock are static, so the fixture sets them before each test and
 * resets the hook and clock afterwards. Files placed by hand get fixed modification times, because
 * the listing is sorted by them.
 */
#include "recipes/RecipeStore.h"

#include "RecipeFixtures.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>
#include <sys/time.h>

namespace pelorin::recipes {
namespace {

namespace fs = std::filesystem;

// Sets access and modification time to the same whole second. utimes follows links, so for a link
// it would change the target's times. A failed ASSERT leaves only this function; the calling test
// goes on with the failure recorded.
void setModified(const fs::path& path, long seconds) {
    struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

// GoogleTest creates a new fixture object for each test, so the home folder, the clock and the
// change count start afresh, while the static store settings have to be set again by hand.
class RecipeStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        RecipeStore::directoryOverride.reset();
        RecipeStore::didChange = [this] { ++changes; };
        RecipeStore::clock = clock;
    }
    void TearDown() override {
        // The hook captures this, so it must be cleared before the fixture object is destroyed; a
        // later change would otherwise call into a dead object.
        RecipeStore::didChange = nullptr;
        RecipeStore::clock = platform::Clock::system();
    }
    fs::path folder() const { return home.dataHome() / "Pelorin" / "Recipes"; }
    // The time is set after the write, since writing the file would replace it with the current
    // time.
    void put(const std::string& file, const nlohmann::json& doc, long modified) {
        testkit::writeText(folder() / file, doc.dump());
        setModified(folder() / file, modified);
    }
    // Goes through the decoder, so the draft has the fixture's created time and keeps the wording
    // of its dimensions, like one read from a file.
    RecipeDraft draft(const std::string& id, const std::string& name = "Web") {
        return RecipeDraft::from(Recipe::decode(fixtures::document(id, name).dump()));
    }

    testkit::TempHome home;
    // Stands at 2025-03-14T09:26:53Z until a test advances it, so a new created stamp can be
    // compared exactly.
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>(
        platform::WallTime{} + std::chrono::seconds(1741944413));
    int changes = 0;
};

TEST_F(RecipeStoreTest, FirstListingCreatesTheFolder) {
    EXPECT_TRUE(RecipeStore::entries().empty());
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_EQ(RecipeStore::directory(), folder());
}

TEST_F(RecipeStoreTest, ListsNewestFirstWithRefusedFiles) {
    RecipeStore::directory();
    put("a.pelorinrecipe", fixtures::document("A", "Ten"), 1000);
    put("b.pelorinrecipe", fixtures::document("B", "Twelve"), 3000);
    put("c.pelorinrecipe", fixtures::document("C", "Eleven"), 2000);
    auto unknown = fixtures::document("D", "Odd");
    // A single unknown key refuses the whole file, yet its name can still be read and shown.
    unknown["tint"] = 1;
    put("d.pelorinrecipe", unknown, 500);
    testkit::writeText(folder() / "e.pelorinrecipe", "not json");
    setModified(folder() / "e.pelorinrecipe", 400);
    // Not recipe files.
    put("f.json", fixtures::document("F"), 5000);
    // The extension must match in full and in case. With a time of 5000 these files would lead the
    // list if they were taken for recipes.
    put("g.pelorinrecipe.bak", fixtures::document("G"), 5000);
    put("h.PELORINRECIPE", fixtures::document("H"), 5000);
    // A folder with the recipe extension is not skipped: it is listed as a refused entry, so the
    // user can see why it gives no recipe.
    fs::create_directory(folder() / "folder.pelorinrecipe");
    setModified(folder() / "folder.pelorinrecipe", 300);

    const auto entries = RecipeStore::entries();
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].name, "Twelve");
    EXPECT_EQ(entries[1].name, "Eleven");
    EXPECT_EQ(entries[2].name, "Ten");
    EXPECT_TRUE(entries[2].isUsable());
    EXPECT_EQ(entries[2].id(), "A");

    EXPECT_EQ(entries[3].name, "Odd");
    EXPECT_FALSE(entries[3].isUsable());
    // A refused entry is identified by its full path, not by the id D written inside the file.
    EXPECT_EQ(entries[3].id(), (folder() / "d.pelorinrecipe").string());
    EXPECT_EQ(entries[3].refusal.value_or(""),
              "This recipe sets tint, which this version of Pelorin does not understand. Opening it here would quietly "
              "drop that setting, so it is not opened. Its file is unchanged.");
    EXPECT_EQ(entries[4].name, "e"); // no readable name: the file name
    EXPECT_TRUE(entries[4].refusal);
    EXPECT_EQ(entries[5].name, "folder");
    EXPECT_TRUE(entries[5].refusal);

    // The drafts keep the order of the listing but leave out refused files, so the three of six
    // that are usable remain, the newest first.
    const auto drafts = RecipeStore::all();
    ASSERT_EQ(drafts.size(), 3u);
    EXPECT_EQ(drafts[0].id, "B");
}

TEST_F(RecipeStoreTest, MethodSetDecidesUsability) {
    RecipeStore::directory();
    put("a.pelorinrecipe", fixtures::document("A"), 1000);
    // The argument is the set of methods that can run. The fixture uses estimate, which is not in
    // it; the same file is usable again with the default set, so the refusal depends on the caller
    // and nothing is stored in the file.
    const auto refused = RecipeStore::entries({"exact", "clarity"});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].refusal, "This recipe needs the unavailable estimate step. It will not be substituted.");
    EXPECT_TRUE(RecipeStore::entries()[0].isUsable());
}

TEST_F(RecipeStoreTest, SaveStampsReplacesAndRoundTrips) {
    RecipeDraft d = draft("R1");
    // The fixture has a created time of its own, which has to be emptied for the store to set a
    // stamp.
    d.created = "";
    d.outputs[0].destinationPath = "/home/me/Out put";
    const RecipeDraft saved = RecipeStore::save(d);
    EXPECT_EQ(saved.created, "2025-03-14T09:26:53Z");
    EXPECT_EQ(changes, 1);
    // With the clock a minute ahead, an unchanged time shows that saving again keeps the first
    // stamp.
    clock->advance(platform::Seconds(60));
    EXPECT_EQ(RecipeStore::save(saved).created, "2025-03-14T09:26:53Z");

    RecipeDraft second = saved;
    second.name = "Second";
    // The file is named after the id, so the new name replaces the content of R1.pelorinrecipe and
    // adds no second file.
    RecipeStore::save(second);
    const auto entries = RecipeStore::entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].draft, second); // every field survives the file
    EXPECT_EQ(testkit::readText(folder() / "R1.pelorinrecipe"), Recipe::serialise(second.toDocument()));
    // The path must stand in the file as typed, with its space and with slashes that are not
    // escaped.
    EXPECT_NE(testkit::readText(folder() / "R1.pelorinrecipe").find("\"/home/me/Out put\""), std::string::npos);
}

TEST_F(RecipeStoreTest, EveryFieldSurvivesTheLibrary) {
    RecipeOutputDraft webp;
    webp.method = engine::ResampleMethod::clarity;
    webp.sizeMode = engine::SizeMode::boundingBox;
    webp.boxWidth = 1600;
    webp.boxHeight = 1200;
    // A lossless record holds no quality value and is read back with 85. Another lossyQuality here
    // would be lost on the way and make the comparison fail.
    webp.webp = {.lossless = true, .lossyQuality = 85, .effort = 6};
    webp.colourPolicy = {.profilePolicy = engine::ProfilePolicy::keep,
                         .icc = engine::MetadataToggle::strip,
                         .exif = engine::MetadataToggle::strip,
                         .xmp = engine::MetadataToggle::keep,
                         .gps = engine::MetadataToggle::keep,
                         .flattenColour = "#12AB9f"};
    webp.namingTemplate = "{date}-{source}-{index}{n}";
    webp.canvas = Recipe::Canvas{.mode = "crop",
                                 .width = 800,
                                 .height = 600,
                                 .fill = Recipe::Fill{"colour", "#000000"},
                                 .cropRect = Recipe::CropRect{.x = 10, .y = 20, .w = 800, .h = 600}};
    webp.destinationPath = "/srv/photos/out";

    RecipeOutputDraft jpeg;
    jpeg.sizeMode = engine::SizeMode::percent;
    jpeg.sizeValue = 333.25;
    jpeg.format = engine::ExportFormat::jpeg;
    // The values lie within the limits applied on writing, with the floor below the quality, so
    // that none of them is changed before it reaches the file.
    jpeg.jpeg = {.quality = 88, .subsampling = engine::JPEGSubsampling::yuv444, .maxBytes = 500000, .floor = 50};
    jpeg.estimateStrength = 0.35;
    jpeg.model = Recipe::Model{"Custom", "v2"};

    RecipeDraft draft{.id = "Rich", .name = "Rich “recipe” — ü", .outputs = {webp, jpeg}, .created = ""};
    const RecipeDraft saved = RecipeStore::save(draft);
    RecipeDraft expected = saved;
    // A draft built by hand has no preserved dimensions, while one read from a file holds the
    // record it was read from. That record is the derived one, so it is filled in before the
    // drafts are compared as a whole.
    for (auto& output : expected.outputs) output.preservedDimensions = output.derivedDimensions();
    const auto listed = RecipeStore::all();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0], expected);

    // Saved again unchanged, the file is the same bytes.
    const std::string before = testkit::readText(folder() / "Rich.pelorinrecipe");
    // The listed draft already has its stamp and its wording, so nothing is left for the store to
    // add.
    RecipeStore::save(listed[0]);
    EXPECT_EQ(testkit::readText(folder() / "Rich.pelorinrecipe"), before);
}

TEST_F(RecipeStoreTest, RefusedSavesWriteNothing) {
    RecipeDraft bad = draft("R1");
    bad.name = "";
    EXPECT_THROW(RecipeStore::save(bad), RecipeError);
    // These ids climb out of the folder, contain a separator or a NUL byte, or are too long at 200
    // characters. The NUL case gives its length of 5, because a string built from the literal
    // alone would end at the NUL.
    for (const std::string& id :
         std::vector<std::string>{"../escape", "..", "a/b", std::string("nul\0x", 5), std::string(200, 'i')}) {
        RecipeDraft hostile = draft("R1");
        hostile.id = id;
        try {
            RecipeStore::save(hostile);
            ADD_FAILURE() << id;
        } catch (const RecipeError& error) {
            EXPECT_EQ(error, RecipeError::invalid("recipe id cannot be used as a file name"));
        }
    }
    EXPECT_EQ(changes, 0);
    // The folder may or may not exist after a refused save, but not even a staging file may be
    // left in it.
    EXPECT_TRUE(!fs::exists(folder()) || fs::is_empty(folder()));
    EXPECT_FALSE(fs::exists(folder().parent_path() / "escape.pelorinrecipe"));
}

TEST_F(RecipeStoreTest, DeleteByIdOnly) {
    RecipeStore::save(draft("R1"));
    testkit::writeText(home.dataHome() / "Pelorin" / "keep.pelorinrecipe", "outside");
    // An id that would lead out of the folder and an id without a file are both ignored without an
    // exception. Each call still counts as a change, so a listener must not take the notice as
    // proof that a file went away.
    RecipeStore::remove("../keep");
    RecipeStore::remove("missing");
    RecipeStore::remove("R1");
    EXPECT_EQ(changes, 4); // one save, three deletes
    EXPECT_TRUE(RecipeStore::entries().empty());
    EXPECT_TRUE(fs::exists(home.dataHome() / "Pelorin" / "keep.pelorinrecipe"));
}

TEST_F(RecipeStoreTest, CopiedFileUnderAnotherName) {
    RecipeStore::directory();
    put("copy.pelorinrecipe", fixtures::document("R1"), 1000);
    // Saving by id writes R1.pelorinrecipe and does not look for a file that already holds that
    // id, so the copy stays and both are listed.
    RecipeStore::save(draft("R1"));
    EXPECT_EQ(RecipeStore::entries().size(), 2u);
    // Removal also goes by the file name made from the id; the copy survives although it holds the
    // same id.
    RecipeStore::remove("R1");
    const auto left = RecipeStore::entries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path.filename(), "copy.pelorinrecipe");
}

// A recipe file copied in Files keeps the id inside it. Each file is listed, and one keeps the id
// whatever the dates: the file named after the id, else the shortest name, then byte order; the
// others are refused with the keeper's name, and are their own rows, not the recipe of that id.
TEST_F(RecipeStoreTest, OneUsableFilePerId) {
    RecipeStore::directory();
    struct File {
        std::string file, id, name;
        long modified;
        std::string refusal; // empty: usable
    };
    const std::string same = "Another recipe has the same id: “";
    // R1.pelorinrecipe keeps its id although the copy is newer (1000 against 3000). No file is
    // named after R2, and a, b and c have names of equal length, so a wins by byte order although
    // it is the oldest. For R5 the name with "(copy)" is shorter than the one with "(copy 2)".
    const std::vector<File> files{
        {"R1.pelorinrecipe", "R1", "Untitled Recipe", 1000, ""},
        {"R1 (copy).pelorinrecipe", "R1", "Copy", 3000, same + "Untitled Recipe”"},
        {"b.pelorinrecipe", "R2", "Bee", 500, same + "Ay”"},
        {"a.pelorinrecipe", "R2", "Ay", 400, ""},
        {"c.pelorinrecipe", "R2", "Sea", 4000, same + "Ay”"},
        {"R3.pelorinrecipe", "R3", "Three", 600, ""},
        {"R5 (copy 2).pelorinrecipe", "R5", "Second copy", 700, same + "First copy”"},
        {"R5 (copy).pelorinrecipe", "R5", "First copy", 800, ""},
    };
    for (const File& f : files) put(f.file, fixtures::document(f.id, f.name), f.modified);
    // A link to another recipe file of the folder is a second file of that id.
    fs::create_symlink("R3.pelorinrecipe", folder() / "0-link.pelorinrecipe");
    setModified(folder() / "R3.pelorinrecipe", 600);

    const auto entries = RecipeStore::entries();
    ASSERT_EQ(entries.size(), files.size() + 1);
    std::map<std::string, std::string> got; // file → refusal
    for (const auto& e : entries) {
        got[e.path.filename().string()] = e.refusal.value_or("");
        EXPECT_EQ(e.isUsable(), !e.refusal);
        // Without this, a refused duplicate would answer to the shared id and could be mistaken
        // for the keeper.
        if (e.refusal) EXPECT_EQ(e.id(), e.path.string());
    }
    std::map<std::string, std::string> expected{{"0-link.pelorinrecipe", same + "Three”"}};
    for (const File& f : files) expected[f.file] = f.refusal;
    EXPECT_EQ(got, expected);
    // Sea has the time 4000. The link was created during this test, so its own time would put it
    // first; a link must not be dated by that.
    EXPECT_EQ(entries.front().name, "Sea"); // still newest first, refused or not

    for (const auto& [id, file] : std::map<std::string, std::string>{{"R1", "R1.pelorinrecipe"},
                                                                     {"R2", "a.pelorinrecipe"},
                                                                     {"R3", "R3.pelorinrecipe"},
                                                                     {"R5", "R5 (copy).pelorinrecipe"}}) {
        const auto* named = RecipeStore::named(entries, id);
        ASSERT_NE(named, nullptr) << id;
        EXPECT_EQ(named->path.filename(), file);
    }
    // One draft for each of the ids R1, R2, R3 and R5; the five duplicates are left out.
    EXPECT_EQ(RecipeStore::all().size(), 4u);
}

// An entry's own file is saved and removed by its path, whatever its name: another file of the
// same id is never touched, and nothing outside the folder's recipe files is reached.
TEST_F(RecipeStoreTest, SaveAndRemoveByFileTouchOnlyThatFile) {
    RecipeStore::directory();
    put("R1.pelorinrecipe", fixtures::document("R1", "Original"), 1000);
    put("R1 (copy).pelorinrecipe", fixtures::document("R1", "Copy"), 2000);
    const std::string originalBytes = testkit::readText(folder() / "R1.pelorinrecipe");

    RecipeDraft edited = draft("R1", "Copy edited");
    edited.created = "";
    // The given path decides the file, not the id: the draft's id alone would lead to
    // R1.pelorinrecipe and overwrite the original.
    const RecipeDraft saved = RecipeStore::save(edited, folder() / "R1 (copy).pelorinrecipe");
    EXPECT_EQ(saved.created, "2025-03-14T09:26:53Z");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(Recipe::load(folder() / "R1 (copy).pelorinrecipe").name, "Copy edited");
    EXPECT_EQ(testkit::readText(folder() / "R1.pelorinrecipe"), originalBytes);

    testkit::TempDir outside;
    testkit::writeText(home.dataHome() / "Pelorin" / "keep.pelorinrecipe", "outside");
    fs::create_directory(folder() / "folder.pelorinrecipe");
    // A recipe file above the folder, the same file reached through "..", a path in another
    // folder, a wrong extension, and a bare relative name. The last is refused although a file of
    // that name is in the folder.
    for (const fs::path& wrong :
         {home.dataHome() / "Pelorin" / "keep.pelorinrecipe", folder() / ".." / "keep.pelorinrecipe",
          outside / "R1.pelorinrecipe", folder() / "R1.json", fs::path("R1.pelorinrecipe")}) {
        SCOPED_TRACE(wrong);
        // Saving to such a path throws and gives no change notice, while removing it does nothing
        // but still gives one.
        EXPECT_THROW(RecipeStore::save(edited, wrong), platform::files::FileError);
        RecipeStore::removeFile(wrong);
    }
    // The path lies in the folder and has the right extension, so here it is the file type that
    // has to stop the removal.
    RecipeStore::removeFile(folder() / "folder.pelorinrecipe");
    EXPECT_EQ(testkit::readText(home.dataHome() / "Pelorin" / "keep.pelorinrecipe"), "outside");
    EXPECT_FALSE(fs::exists(outside / "R1.pelorinrecipe"));
    EXPECT_TRUE(fs::is_directory(folder() / "folder.pelorinrecipe"));
    EXPECT_EQ(testkit::readText(folder() / "R1.pelorinrecipe"), originalBytes);
    EXPECT_EQ(changes, 7); // one save, six removals (didChange also after removing nothing)

    // A link is removed, never its target.
    fs::create_symlink(outside / "target", folder() / "link.pelorinrecipe");
    testkit::writeText(outside / "target", "kept");
    RecipeStore::removeFile(folder() / "link.pelorinrecipe");
    // exists() follows a link and would also be false if only the target had gone; is_symlink()
    // looks at the link itself.
    EXPECT_FALSE(fs::is_symlink(folder() / "link.pelorinrecipe"));
    EXPECT_EQ(testkit::readText(outside / "target"), "kept");

    RecipeStore::removeFile(folder() / "R1 (copy).pelorinrecipe");
    EXPECT_FALSE(fs::exists(folder() / "R1 (copy).pelorinrecipe"));
    EXPECT_EQ(testkit::readText(folder() / "R1.pelorinrecipe"), originalBytes);
}

// A recipe is named by the id it was saved under, also once its file was edited into a refusal.
TEST_F(RecipeStoreTest, NamedFindsTheUsableRecipeElseTheRefusedFileOfThatId) {
    RecipeStore::directory();
    put("R1.pelorinrecipe", fixtures::document("R1", "Web"), 1000);
    nlohmann::json png = fixtures::document("R2", "Print");
    png["outputs"][0]["format"] = "png"; // keeps its JPEG quality: refused
    put("R2.pelorinrecipe", png, 2000);
    // A file with another schema is listed as refused, and the id inside it must not make it
    // findable.
    put("other.pelorinrecipe", {{"schema", "something else"}, {"id", "R3"}}, 3000);
    // A refused file named after an id that a usable copy also carries.
    put("R4.pelorinrecipe", png, 4000);
    // This usable file wins the id R4 over the refused file of that name, although the other is
    // newer (4000 against 500).
    put("copy4.pelorinrecipe", fixtures::document("R4", "Copy"), 500);
    const auto entries = RecipeStore::entries();
    ASSERT_EQ(entries.size(), 5u);
    const fs::path other = folder() / "other.pelorinrecipe";
    struct Case {
        std::string id;
        const char* file; // nothing found: null
        bool usable;
    };
    // A usable recipe is found by the id it holds. Failing that, a refused file is found by its
    // full path or by its file name without the extension, so "other" and the path give the same
    // entry. Names are compared as text: "../Recipes/R2" would reach R2.pelorinrecipe as a path,
    // but it finds nothing.
    for (const Case& c : std::vector<Case>{{"R1", "R1.pelorinrecipe", true},
                                           {"R2", "R2.pelorinrecipe", false},
                                           {other.string(), "other.pelorinrecipe", false},
                                           {"other", "other.pelorinrecipe", false},
                                           {"R4", "copy4.pelorinrecipe", true},
                                           {"R3", nullptr, false}, // a refused file's id is not read
                                           {"../Recipes/R2", nullptr, false},
                                           {"R9", nullptr, false},
                                           {"", nullptr, false}}) {
        SCOPED_TRACE(c.id);
        const RecipeStore::LibraryEntry* found = RecipeStore::named(entries, c.id);
        // Compares presence on both sides, so a case that expects nothing fails when an entry
        // turns up; after that the null pointer must not be used.
        ASSERT_EQ(found != nullptr, c.file != nullptr);
        if (!found) continue;
        EXPECT_EQ(found->path.filename(), c.file);
        EXPECT_EQ(found->isUsable(), c.usable);
    }
    EXPECT_EQ(RecipeStore::named(entries, "R2")->refusal, "This recipe is invalid: quality is not valid for png");
}

TEST_F(RecipeStoreTest, ImportGivesAFreshIdAndNeverReplaces) {
    RecipeStore::save(draft("R1"));
    testkit::TempDir outside;
    auto source = fixtures::document("R1", "Web");
    // Unlike the key "tint" in the listing test, this unknown key does not refuse the recipe. It
    // is only left out of the imported file.
    source["annotations"] = "from a friend";
    testkit::writeText(outside / "shared.pelorinrecipe", source.dump());

    const RecipeDraft imported = RecipeStore::importFile(outside / "shared.pelorinrecipe");
    // The new id cannot be known in advance, so its length and its difference from R1 are checked.
    EXPECT_EQ(imported.id.size(), 36u);
    EXPECT_NE(imported.id, "R1");
    EXPECT_EQ(imported.name, "Web");
    // The import keeps the source's created time; the test clock would have given a date in 2025.
    EXPECT_EQ(imported.created, "2026-01-02T03:04:05Z");
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(RecipeStore::entries().size(), 2u);
    const std::string written = testkit::readText(folder() / (imported.id + ".pelorinrecipe"));
    EXPECT_EQ(written.find("annotations"), std::string::npos);
    EXPECT_EQ(testkit::readText(outside / "shared.pelorinrecipe"), source.dump()); // source untouched

    // A refused import leaves the library as it was.
    auto bad = fixtures::document("Z");
    bad["outputs"][0]["format"] = "gif";
    testkit::writeText(outside / "bad.pelorinrecipe", bad.dump());
    // Content that is not accepted throws RecipeError, a file that is not there throws FileError.
    // Neither adds an entry or gives a change notice.
    EXPECT_THROW(RecipeStore::importFile(outside / "bad.pelorinrecipe"), RecipeError);
    EXPECT_THROW(RecipeStore::importFile(outside / "missing.pelorinrecipe"), platform::files::FileError);
    EXPECT_EQ(RecipeStore::entries().size(), 2u);
    EXPECT_EQ(changes, 2);
    std::size_t files = 0;
    // Counts what is really in the folder, because entries() skips names without the recipe
    // extension and would hide a leftover.
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(folder())) ++files;
    EXPECT_EQ(files, 2u); // no staging file left behind
}

TEST_F(RecipeStoreTest, ExportWritesOnlyTheTarget) {
    testkit::TempDir outside;
    const auto target = outside / "Web.pelorinrecipe";
    RecipeStore::exportFile(draft("R1"), target);
    // An export keeps the recipe's id, whereas an import gives a new one.
    EXPECT_EQ(Recipe::load(target).id, "R1");
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(RecipeStore::entries().empty());

    RecipeDraft bad = draft("R1");
    // A recipe without outputs is refused. The target already holds the first export, so the check
    // has to come before the file is touched.
    bad.outputs.clear();
    const std::string before = testkit::readText(target);
    EXPECT_THROW(RecipeStore::exportFile(bad, target), RecipeError);
    EXPECT_EQ(testkit::readText(target), before);
}

TEST_F(RecipeStoreTest, PeekName) {
    testkit::TempDir dir;
    // A name is returned only from a JSON object whose "name" is a string that is not empty.
    // Broken JSON and a missing file give no name instead of an exception, so a listing can fall
    // back to the file name.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"name": "Shop"})", "Shop"},
        {R"({"name": ""})", std::nullopt},
        {R"({"name": 3})", std::nullopt},
        {R"(["name"])", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        testkit::writeText(dir / "x", text);
        EXPECT_EQ(RecipeStore::peekName(dir / "x"), expected) << text;
    }
    EXPECT_EQ(RecipeStore::peekName(dir / "missing"), std::nullopt);
}

// Library entries are opened as the inbox opens requests: a named pipe, a device behind a link, a
// link out of the folder and a file too large to be a recipe are each listed as refused with a
// sentence, at once and without reading them; a link to a recipe inside the folder still works.
TEST_F(RecipeStoreTest, HostileEntriesAreRefusedWithoutReadingThem) {
    RecipeStore::directory();
    testkit::TempDir outside;
    put("good.pelorinrecipe", fixtures::document("G", "Good"), 9000);
    // Opening a named pipe for reading normally blocks until a writer opens it, so a listing that
    // simply opened each entry would hang here.
    ASSERT_EQ(::mkfifo((folder() / "pipe.pelorinrecipe").c_str(), 0600), 0);
    // Reading this device never reaches an end, so the entry has to be refused before any reading
    // starts.
    fs::create_symlink("/dev/zero", folder() / "zero.pelorinrecipe");
    testkit::writeText(outside / "secret.json", fixtures::document("S", "Secret").dump());
    fs::create_symlink(outside / "secret.json", folder() / "escape.pelorinrecipe");
    fs::create_symlink("../../../../etc/passwd", folder() / "dots.pelorinrecipe");
    // A link to a file of the folder that is not listed itself (a listed one is a second file of its id).
    put("linked.json", fixtures::document("L", "Linked"), 9000);
    fs::create_symlink("linked.json", folder() / "alias.pelorinrecipe");
    // One byte over the limit. A file of blanks would otherwise be refused as empty, so the
    // sentence about the size shows that the size is checked before the content.
    testkit::writeText(folder() / "huge.pelorinrecipe", std::string(Recipe::maxFileBytes + 1, ' '));
    fs::create_directory(folder() / "folder.pelorinrecipe");
    // 1e400 is beyond the largest double, about 1.8e308. The JSON is well formed, so it gets a
    // sentence of its own and is not called damaged.
    testkit::writeText(folder() / "overflow.pelorinrecipe", R"({"schema":"com.pelorin.recipe","version":1e400})");

    std::map<std::string, std::pair<bool, std::string>> got; // file → usable, refusal
    for (const auto& e : RecipeStore::entries())
        got[e.path.filename().string()] = {e.isUsable(), e.refusal.value_or("")};
    const std::string notRegular = "This recipe file is not a regular file, so it is not read.";
    const std::string leaves = "This recipe file is a link that leads out of the recipe folder, so it is not read.";
    // The device is not a regular file either, but it is reached through a link that leaves the
    // folder, and that is the reason given. The link inside the folder works although its target
    // does not have the recipe extension.
    const std::map<std::string, std::pair<bool, std::string>> expected{
        {"good.pelorinrecipe", {true, ""}},
        {"alias.pelorinrecipe", {true, ""}},
        {"pipe.pelorinrecipe", {false, notRegular}},
        {"folder.pelorinrecipe", {false, notRegular}},
        {"zero.pelorinrecipe", {false, leaves}},
        {"escape.pelorinrecipe", {false, leaves}},
        {"dots.pelorinrecipe", {false, leaves}},
        {"huge.pelorinrecipe", {false, "This recipe file is larger than 1 MB, so it is not read."}},
        {"overflow.pelorinrecipe", {false, "The recipe couldn’t be read because it holds a number too large to read."}},
    };
    EXPECT_EQ(got, expected);
    EXPECT_EQ(RecipeStore::peekName(folder() / "pipe.pelorinrecipe"), std::nullopt); // no wait for a writer
}

// A file that holds no recipe at all is refused in a user's words, the same on every road that
// lists the library (the Recipes window, the Files menu, the agent); the parser's own account stays
// with the error, for the log.
TEST_F(RecipeStoreTest, AFileThatHoldsNoRecipeIsRefusedInAUsersWords) {
    const std::string empty = "The recipe couldn’t be read because its file is empty.";
    const std::string damaged = "The recipe couldn’t be read because its file is damaged or is not a recipe.";
    const std::string whole = fixtures::document("W", "Whole").dump();
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;
        const char* detail; // part of what the parser said, for the log
    };
    // Blanks alone count as empty, while half a recipe counts as damaged. A whole recipe inside an
    // array is refused too, because the top level must be an object. The binary case gives its
    // length of 18, since it contains zero bytes at which the literal would otherwise end.
    const std::vector<Case> cases = {
        {"empty file", "", empty, "unexpected end of input"},
        {"only blank lines", " \n\t\r\n", empty, "unexpected end of input"},
        {"truncated JSON", whole.substr(0, whole.size() / 2), damaged, "parse error"},
        {"a JSON array", "[" + whole + "]", damaged, "top level is not an object"},
        {"a JSON number", "42", damaged, "top level is not an object"},
        {"binary garbage", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe", 18), damaged, "parse error"},
        {"text that is not JSON", "name = Web\n", damaged, "parse error"},
    };
    RecipeStore::directory();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder() / "broken.pelorinrecipe";
        testkit::writeText(file, c.bytes);
        const auto entries = RecipeStore::entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_FALSE(entries[0].isUsable());
        EXPECT_EQ(entries[0].name, "broken");
        EXPECT_EQ(entries[0].refusal.value_or(""), c.refusal);
        // Decoding the same bytes directly gives the exception itself: what() carries the sentence
        // for the user and detail() the parser's account.
        try {
            Recipe::decode(c.bytes);
            ADD_FAILURE() << "accepted";
        } catch (const Recipe::DecodingError& error) {
            EXPECT_EQ(error.what(), c.refusal);
            EXPECT_NE(error.detail().find(c.detail), std::string::npos) << error.detail();
        }
        // Importing it says the same.
        try {
            // The file is imported from inside the library folder. The handler takes any standard
            // exception, because only the sentence matters here, not its type.
            RecipeStore::importFile(file);
            ADD_FAILURE() << "imported";
        } catch (const std::exception& error) {
            EXPECT_EQ(error.what(), c.refusal);
        }
        // Each round expects exactly one entry, so the file must be gone before the next.
        fs::remove(file);
    }
}

} // namespace
} // namespace pelorin::recipes
