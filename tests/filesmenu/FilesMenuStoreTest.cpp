/*
 * Checks the store behind the Files menu through its public calls and looks at what it leaves in
 * the settings, in the menu file and in the change notifications. The fixture joins one store to a
 * temporary directory, a notification centre of its own and a recipe list in memory, which a test
 * may edit between calls. Several tests write a state straight into the settings, call the store
 * and read the result back. The rest cover quick-export snapshots, the JSON form of menu
 * identities and a store that has no recipe list.
 */
#include "filesmenu/FilesMenuStore.h"
#include "menumodel/FilesMenuShared.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace std::string_literals;

namespace pelorin::filesmenu {
namespace {

namespace fs = std::filesystem;
using engine::ExportFormat;
using engine::ResampleMethod;

// The fields of the export settings that the quick-export snapshot reads and writes.
struct Options {
    // The same store calls take this struct here and exporting::ExportOptions in the last test, so
    // the field names must agree in both.
    ResampleMethod method = ResampleMethod::estimate;
    ExportFormat format = ExportFormat::png;
    double estimateStrength = 0.5;
    engine::JPEGOptions jpeg;
    engine::WebPEncoder::WebPOptions webp;
    bool formatFollowsSource = false;
    double sizeValue = 4; // not part of the snapshot
};

class FilesMenuStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The override is static and outlasts the fixture, so TearDown has to clear it; later
        // tests would otherwise use a folder under a deleted temporary directory.
        FilesMenuShared::setDirectoryOverride(dir.path() / "shared");
        settings = std::make_shared<platform::Settings>(dir.path() / "defaults.json");
        // The store does not exist yet at this point. The callback reads the pointer only when a
        // notification arrives, so registering first is fine.
        token = centre.addObserver(std::string(FilesMenuStore::didChange), [this](const void* object) {
            EXPECT_EQ(object, store.get());
            ++changes;
        });
        // The list is returned by value at each call, so erasing from library takes effect the
        // next time the store asks for it.
        store = std::make_unique<FilesMenuStore>(settings, centre, [this](const std::set<std::string>& methods) {
            EXPECT_EQ(methods, FilesMenuStore::availableMethods());
            return library;
        });
    }
    void TearDown() override { FilesMenuShared::setDirectoryOverride(std::nullopt); }

    // Goes around the store, so a test can start from lists that add would not build, such as one
    // with a duplicate, and without a publication.
    void setOrder(const std::vector<std::string>& ids) {
        settings->set(std::string(FilesMenuStore::orderedRecipeIDsKey), nlohmann::json(ids));
    }
    // Tests compare the whole text, so key order and the absence of spaces in the written JSON
    // matter.
    std::string menuFile() { return testkit::readText(dir.path() / "shared" / "finder-menu.json"); }

    // Members are destroyed in reverse order: the store goes before the centre and the settings it
    // was given, and the directory goes last.
    testkit::TempDir dir;
    std::shared_ptr<platform::Settings> settings;
    platform::NotificationCenter centre;
    platform::NotificationCenter::Token token = 0;
    std::unique_ptr<FilesMenuStore> store;
    // The ids a to i are nine usable recipes, one more than the menu takes. The flag false marks
    // entries the store must refuse, and the last number becomes the output count in the summary.
    std::vector<FilesRecipeEntry> library = {{"a", "Web", true, 1},     {"b", "Print", true, 2},
                                             {"c", "Archive", true, 0}, {"/r/bad.pelorinrecipe", "", false, 0},
                                             {"d", "D", true, 1},       {"e", "E", true, 1},
                                             {"f", "F", true, 1},       {"g", "G", true, 1},
                                             {"h", "H", true, 1},       {"i", "I", true, 1},
                                             {"refused", "R", false, 3}};
    int changes = 0;
};

TEST_F(FilesMenuStoreTest, AddPublishesAndRespectsTheLimit) {
    EXPECT_TRUE(store->add("a"));
    EXPECT_TRUE(store->add("b"));
    EXPECT_EQ(store->orderedRecipeIDs(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(changes, 2);
    // The count 1 gives the singular "1 output"; 2 gives "2 outputs".
    EXPECT_EQ(menuFile(), R"({"version":1,"items":[{"id":"a","title":"Web","summary":"1 output"},)"
                          R"({"id":"b","title":"Print","summary":"2 outputs"}]})");
    EXPECT_FALSE(store->add("refused"));
    EXPECT_FALSE(store->add("nope"));
    // With a and b already listed, these six bring the menu to its limit of eight.
    for (auto id : {"c", "d", "e", "f", "g", "h"}) EXPECT_TRUE(store->add(id));
    EXPECT_EQ(store->orderedRecipeIDs().size(), 8u);
    const int before = changes;
    EXPECT_TRUE(store->add("c")); // already listed: true, nothing written
    EXPECT_EQ(changes, before);
    EXPECT_FALSE(store->add("i")); // a ninth
    EXPECT_TRUE(store->isInMenu("h"));
    EXPECT_FALSE(store->isInMenu("i"));
}

TEST_F(FilesMenuStoreTest, MoveAndRemove) {
    struct Case {
        std::string id;
        long long offset;
        std::vector<std::string> expected;
        bool publishes;
    };
    // Positions are clamped to the list: c at index 2 moved by -5 lands at 0, and a at index 0
    // moved by 10 lands at 2. The two extreme offsets must end the same way. A move that leaves
    // the order as it was publishes nothing.
    const std::vector<Case> cases = {
        {"c", -5, {"c", "a", "b"}, true},
        {"a", 10, {"b", "c", "a"}, true},
        {"a", -1, {"a", "b", "c"}, false},
        {"b", 0, {"a", "b", "c"}, false},
        {"b", 1, {"a", "c", "b"}, true},
        {"zzz", 1, {"a", "b", "c"}, false},
        {"a", std::numeric_limits<long long>::max(), {"b", "c", "a"}, true},
        {"c", std::numeric_limits<long long>::min(), {"c", "a", "b"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + " by " + std::to_string(c.offset));
        // Each case needs a fresh order, because move stores its result in the settings.
        setOrder({"a", "b", "c"});
        changes = 0;
        store->move(c.id, c.offset);
        EXPECT_EQ(store->orderedRecipeIDs(), c.expected);
        EXPECT_EQ(changes, c.publishes ? 1 : 0);
    }
    // A list with a duplicate shows that remove takes out one occurrence, leaving b and the second
    // a.
    setOrder({"a", "b", "a"});
    changes = 0;
    store->remove("zzz");
    EXPECT_EQ(changes, 0);
    store->remove("a"); // the first occurrence; the publication then drops nothing usable twice
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(store->orderedRecipeIDs(), (std::vector<std::string>{"b", "a"}));
}

TEST_F(FilesMenuStoreTest, PublishPrunesDeletedRecipesAndNotifiesEvenWhenTheWriteFails) {
    setOrder({"a", "b", "c"});
    library.erase(library.begin() + 1); // b deleted
    store->publish();
    EXPECT_EQ(store->orderedRecipeIDs(), (std::vector<std::string>{"a", "c"}));
    // The file lists only what survived the pruning. A recipe with no outputs takes the plural, "0
    // outputs".
    EXPECT_EQ(menuFile(), R"({"version":1,"items":[{"id":"a","title":"Web","summary":"1 output"},)"
                          R"({"id":"c","title":"Archive","summary":"0 outputs"}]})");
    EXPECT_EQ(changes, 1);

    // A file in the way of the shared folder: the write fails, the rest still happens.
    FilesMenuShared::setDirectoryOverride(dir.path() / "blocked");
    testkit::writeText(dir.path() / "blocked", "x");
    library.erase(library.begin()); // a deleted
    store->publish();
    // The pruned order reaches the settings although the file could not be written, and the count
    // goes from 1 to 2 because observers are still told.
    EXPECT_EQ(store->orderedRecipeIDs(), (std::vector<std::string>{"c"}));
    EXPECT_EQ(changes, 2);
}

TEST_F(FilesMenuStoreTest, WithoutARecipeLibraryNothingIsPruned) {
    // The fixture's observer expects the fixture's own store as the sender, so a notification from
    // the second store would fail its check.
    centre.removeObserver(token);
    FilesMenuStore bare(settings, centre, nullptr);
    setOrder({"a", "b"});
    bare.publish();
    EXPECT_EQ(bare.orderedRecipeIDs(), (std::vector<std::string>{"a", "b"}));
    // Having no recipe source is different from having an empty one: the order is kept, no menu
    // file is written, and add refuses because no id can be looked up.
    EXPECT_FALSE(fs::exists(dir.path() / "shared" / "finder-menu.json"));
    EXPECT_FALSE(bare.add("c"));
}

TEST_F(FilesMenuStoreTest, AcknowledgementsAndFolderSettings) {
    const auto enlarge = FilesMenuIdentity::enlarge();
    const auto r1 = FilesMenuIdentity::recipe("R1");
    const auto r2 = FilesMenuIdentity::recipe("R2");
    EXPECT_FALSE(store->hasAcknowledgements());
    store->acknowledge(r1);
    store->acknowledge(r1);
    EXPECT_TRUE(store->isAcknowledged(r1));
    EXPECT_FALSE(store->isAcknowledged(enlarge));
    // Two acknowledgements of one identity leave a single entry, stored under its settings key.
    EXPECT_EQ(settings->stringArray(std::string(FilesMenuStore::acknowledgedKey)),
              (std::vector<std::string>{"recipe:R1"}));
    store->resetAcknowledgements();
    EXPECT_FALSE(store->hasAcknowledgements());
    // Resetting leaves an empty array under the key; the key itself stays.
    EXPECT_EQ(settings->value(std::string(FilesMenuStore::acknowledgedKey)), nlohmann::json::array());

    store->setIncludeSubfolders(true, r1);
    EXPECT_TRUE(store->includeSubfolders(r1));
    EXPECT_FALSE(store->includeSubfolders(r2));
    EXPECT_FALSE(store->includeSubfolders(enlarge));
    store->setIncludeSubfolders(true, enlarge);
    store->setIncludeSubfolders(false, r1);
    EXPECT_TRUE(store->includeSubfolders(enlarge));
    EXPECT_FALSE(store->includeSubfolders(r1));

    store->setFolderDestination(fs::path("/photos/out"), enlarge);
    EXPECT_EQ(store->folderDestination(enlarge), fs::path("/photos/out"));
    EXPECT_EQ(store->folderDestination(r1), std::nullopt);
    // An empty path and a number both read as no destination.
    settings->set(std::string(FilesMenuStore::folderDestinationsKey), {{"enlarge", ""}, {"recipe:R1", 7}});
    EXPECT_EQ(store->folderDestination(enlarge), std::nullopt);
    EXPECT_EQ(store->folderDestination(r1), std::nullopt);
    // Each write changes one identity's entry and keeps the others, even the unusable 7 under
    // recipe:R1. Passing nullopt erases the entry of enlarge.
    store->setFolderDestination(fs::path("/x"), r2);
    store->setFolderDestination(std::nullopt, enlarge);
    EXPECT_EQ(settings->value(std::string(FilesMenuStore::folderDestinationsKey)),
              (nlohmann::json{{"recipe:R1", 7}, {"recipe:R2", "/x"}}));
    // A stored value of the wrong type counts as absent and is replaced by a dictionary.
    settings->set(std::string(FilesMenuStore::includeSubfoldersKey), "yes");
    EXPECT_FALSE(store->includeSubfolders(enlarge));
    store->setIncludeSubfolders(true, r2);
    EXPECT_TRUE(store->includeSubfolders(r2));
}

TEST_F(FilesMenuStoreTest, EnlargeOptionsSnapshots) {
    Options saved;
    saved.sizeValue = 123;
    // Snapshots are kept per number. With none stored for 4, the options passed in come back.
    EXPECT_FALSE(store->hasCustomEnlargeOptions(4));
    EXPECT_EQ(store->enlargeOptions(4, saved).method, ResampleMethod::estimate);

    Options custom;
    custom.method = ResampleMethod::clarity;
    custom.format = ExportFormat::jpeg;
    custom.estimateStrength = 0.7;
    // These values are out of range on purpose, to show that they are corrected when the snapshot
    // is stored.
    custom.jpeg.quality = 0;
    custom.jpeg.floor = 50;
    custom.jpeg.subsampling = engine::JPEGSubsampling::yuv420;
    custom.webp.effort = 9;
    custom.webp.lossyQuality = -3;
    custom.formatFollowsSource = true;
    store->setEnlargeOptions(custom, 4);
    EXPECT_TRUE(store->hasCustomEnlargeOptions(4));
    EXPECT_FALSE(store->hasCustomEnlargeOptions(2));
    const auto snap = store->storedSnapshot(4);
    ASSERT_TRUE(snap);
    // Quality 0 is raised to 1, and the floor of 50 comes down to that same 1. Effort 9 becomes 6,
    // and the lossy quality of -3 becomes 0.
    EXPECT_EQ(snap->jpegQuality, 1);
    EXPECT_EQ(snap->jpegFloor, 1);
    EXPECT_EQ(snap->webpEffort, 6);
    EXPECT_EQ(snap->webpQuality, 0.0f);
    const Options applied = store->enlargeOptions(4, saved);
    EXPECT_EQ(applied.method, ResampleMethod::clarity);
    EXPECT_EQ(applied.format, ExportFormat::jpeg);
    EXPECT_DOUBLE_EQ(applied.estimateStrength, 0.7);
    EXPECT_EQ(applied.jpeg.quality, 1);
    EXPECT_EQ(applied.jpeg.subsampling, engine::JPEGSubsampling::yuv420);
    EXPECT_TRUE(applied.formatFollowsSource);
    EXPECT_EQ(applied.sizeValue, 123); // not part of the snapshot

    store->resetEnlargeOptions(4);
    EXPECT_FALSE(store->hasCustomEnlargeOptions(4));

    // A value that cannot be encoded stores nothing.
    custom.estimateStrength = std::numeric_limits<double>::quiet_NaN();
    store->setEnlargeOptions(custom, 8);
    EXPECT_FALSE(store->hasCustomEnlargeOptions(8));
}

TEST_F(FilesMenuStoreTest, StoredSnapshotsAreReadLeniently) {
    // Writes raw bytes under the key for 8, so the reader meets content that setEnlargeOptions
    // would never have stored.
    const auto store8 = [&](const std::string& json) {
        settings->setData("FinderMenuStore.enlargeOptions.8", std::vector<unsigned char>(json.begin(), json.end()));
    };
    // The fields the cases share, without braces: each case opens the object itself and closes it
    // after this part.
    const std::string base = R"("jpegQuality":80,"jpegFloor":30,"webpLossless":true,"webpQuality":70,"webpEffort":3)";
    Options saved;
    saved.method = ResampleMethod::exact;
    saved.format = ExportFormat::tiff;

    // Unknown names cost only their own field: "magic" and "bmp" fall back to the saved exact and
    // tiff, and "4:1:1" to no subsampling. The strength 0 is raised to 0.1, and the missing
    // formatFollowsSource reads as false.
    store8(R"({"method":"magic","format":"bmp","estimateStrength":0,"jpegSubsampling":"4:1:1",)" + base + "}");
    auto o = store->enlargeOptions(8, saved);
    EXPECT_EQ(o.method, ResampleMethod::exact);
    EXPECT_EQ(o.format, ExportFormat::tiff);
    EXPECT_DOUBLE_EQ(o.estimateStrength, 0.1);
    EXPECT_EQ(o.jpeg.subsampling, std::nullopt);
    EXPECT_FALSE(o.formatFollowsSource);
    EXPECT_TRUE(o.webp.lossless);

    // The strength 5 is cut to 1.0, the upper end of the range whose lower end is 0.1.
    store8(R"({"method":"estimate","format":"webp","estimateStrength":5,"jpegMaxBytes":500000,)" + base + "}");
    o = store->enlargeOptions(8, saved);
    EXPECT_EQ(o.method, ResampleMethod::estimate);
    EXPECT_DOUBLE_EQ(o.estimateStrength, 1.0);
    EXPECT_EQ(o.jpeg.maxBytes, 500000);

    // Text that is not JSON, missing fields and a strength of the wrong type each reject the whole
    // snapshot. The s suffix gives every element the type std::string, which the braced list
    // needs.
    for (const std::string& broken : {std::string("not json"), R"({"method":"exact"})"s,
                                      R"({"method":"exact","format":"png","estimateStrength":"x",)" + base + "}"}) {
        store8(broken);
        // The data still counts as stored, yet the saved options are used. The method is exact on
        // both sides and proves little, so the JPEG options are compared too.
        EXPECT_TRUE(store->hasCustomEnlargeOptions(8));
        EXPECT_EQ(store->enlargeOptions(8, saved).method, ResampleMethod::exact);
        EXPECT_EQ(store->enlargeOptions(8, saved).jpeg, saved.jpeg);
    }
}

TEST(FilesMenuIdentityTest, KeysCodingAndHashing) {
    EXPECT_EQ(FilesMenuIdentity::enlarge().settingsKey(), "enlarge");
    // The id goes into the key unescaped, colon included.
    EXPECT_EQ(FilesMenuIdentity::recipe("X:1").settingsKey(), "recipe:X:1");
    EXPECT_EQ(FilesMenuIdentity::recipe("R").toJson(), (nlohmann::json{{"recipe", {{"id", "R"}}}}));
    EXPECT_EQ(FilesMenuIdentity::fromJson(FilesMenuIdentity::enlarge().toJson()), FilesMenuIdentity::enlarge());
    EXPECT_EQ(FilesMenuIdentity::fromJson(nlohmann::json::parse(R"({"recipe":{"id":"R"}})")),
              FilesMenuIdentity::recipe("R"));
    try {
        FilesMenuIdentity::fromJson(nlohmann::json::parse(R"({"enlarge":{},"recipe":{"id":"R"}})"));
        // Without this, a decoder that accepted two keys would let the test pass.
        FAIL();
    } catch (const FilesMenuIdentityDecodingError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
    EXPECT_THROW(FilesMenuIdentity::fromJson(nlohmann::json::object()), FilesMenuIdentityDecodingError);
    // Hashes of different values may collide in general; this only shows that the id of a recipe
    // takes part in the hash.
    EXPECT_NE(std::hash<FilesMenuIdentity>()(FilesMenuIdentity::recipe("a")),
              std::hash<FilesMenuIdentity>()(FilesMenuIdentity::recipe("b")));
    EXPECT_NE(FilesMenuIdentity::recipe(""), FilesMenuIdentity::enlarge());
}

} // namespace
} // namespace pelorin::filesmenu

namespace pelorin::filesmenu {
namespace {

TEST(FilesMenuStoreExportOptionsTest, StartsFromTheSavedExportSettings) {
    testkit::TempDir dir;
    auto settings = std::make_shared<platform::Settings>(dir.path() / "defaults.json");
    platform::NotificationCenter centre;
    FilesMenuStore store(settings, centre, nullptr);
    // Both values must be in the settings before saved reads them into base.
    settings->set("method", "exact");
    settings->set("sizeValue", 3000);
    auto base = exporting::ExportOptions::saved(*settings);
    // Compares the fields a snapshot carries and also sizeValue, which it does not carry.
    auto same = [](const exporting::ExportOptions& a, const exporting::ExportOptions& b) {
        return a.method == b.method && a.format == b.format && a.estimateStrength == b.estimateStrength &&
               a.jpeg == b.jpeg && a.webp == b.webp && a.formatFollowsSource == b.formatFollowsSource &&
               a.sizeValue == b.sizeValue;
    };
    EXPECT_TRUE(same(store.enlargeOptions(2), base));
    // Shows that base picked up the written method, so the comparison above was not one of plain
    // defaults.
    EXPECT_EQ(base.method, engine::ResampleMethod::exact);

    auto custom = base;
    custom.method = engine::ResampleMethod::clarity;
    custom.format = engine::ExportFormat::webp;
    custom.webp.effort = 9;
    store.setEnlargeOptions(custom, 2);
    const auto got = store.enlargeOptions(2);
    EXPECT_EQ(got.method, engine::ResampleMethod::clarity);
    EXPECT_EQ(got.format, engine::ExportFormat::webp);
    EXPECT_EQ(got.webp.effort, 6);
    EXPECT_EQ(got.sizeValue, base.sizeValue);
    // The snapshot stored for 2 leaves 4 on the saved settings.
    EXPECT_TRUE(same(store.enlargeOptions(4), base));
}

} // namespace
} // namespace pelorin::filesmenu
