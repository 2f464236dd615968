// PelorinFinder.so as Files drives it: the menu for a selection, the URL each entry opens, the
// menu file's states and their log lines, hostile file names and selections too large to send.
#include "ExtensionHost.h"

#include "filesmenu/FilesRunRouter.h"
#include "menumodel/FilesRequestURL.h"
#include "testkit/Testkit.h"

#include <nautilus-extension.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

namespace pelorin::extension_test {
namespace {

namespace fs = std::filesystem;

const std::string enlarge2 = "Enlarge 2×", enlarge4 = "Enlarge 4×", enlarge8 = "Enlarge 8×";
const std::string editEntry = "Edit Files Recipes…";
const std::string oneRecipe = R"({"version":1,"items":[{"id":"R1","title":"Web","summary":"1 output"}]})";

class ExtensionMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        ExtensionHost::shared();
        opener::clear();
        logs::clear();
    }
    void TearDown() override {
        for (const auto& line : logs::lines())
            EXPECT_FALSE(line.level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
                << line.domain << ": " << line.message;
    }

    fs::path shared() const { return home.dataHome() / "com.pelorin.shared"; }
    void switchOn() const { testkit::writeText(shared() / "finder-menu-enabled", ""); }
    void publish(const std::string& json) const { testkit::writeText(shared() / "finder-menu.json", json); }

    // Makes an item of the tree from a short description: "f:name" a file, "d:name" a folder,
    // "l:name->target" a symbolic link, "u:uri" a place without a local path (a file).
    FileInfo item(const std::string& spec) const {
        const std::string kind = spec.substr(0, 2), rest = spec.substr(2);
        if (kind == "u:") return FileInfo::at(rest, G_FILE_TYPE_REGULAR);
        const fs::path path = tree.path() / rest.substr(0, rest.find("->"));
        if (kind == "f:" && !fs::exists(path)) testkit::writeText(path, "x");
        if (kind == "d:") fs::create_directories(path);
        if (kind == "l:") fs::create_symlink(rest.substr(rest.find("->") + 2), path);
        return FileInfo::local(path);
    }
    std::vector<FileInfo> items(const std::vector<std::string>& specs) const {
        std::vector<FileInfo> out;
        for (const auto& spec : specs) out.push_back(item(spec));
        return out;
    }

    // The "Pelorin" item of the menu for the selection; nothing when Files would show no menu.
    std::optional<MenuNode> pelorinMenu(const std::vector<FileInfo>& selection, bool harness = false) const {
        const auto top = host.fileItems(selection, harness);
        if (top.empty()) return std::nullopt;
        EXPECT_EQ(top.size(), 1u);
        EXPECT_EQ(top[0].label, "Pelorin");
        return top[0];
    }

    // Chooses the entry and returns what was opened (nothing, or the one URL).
    std::optional<std::string> choose(const MenuNode& menu, const std::string& label) const {
        const MenuNode* entry = menu.child(label);
        EXPECT_NE(entry, nullptr) << label;
        if (!entry) return std::nullopt;
        opener::clear();
        host.activate(*entry);
        const auto urls = opener::urls();
        EXPECT_LE(urls.size(), 1u);
        if (urls.empty()) return std::nullopt;
        return urls.front();
    }

    // The URL with $T as the URL spells the tree's folder (percent-encoded: the test's folder
    // may hold a space or a letter beyond ASCII).
    std::string expandTree(std::string text) const {
        const std::string folder = filesmenu::FilesRequestURL::encodedQueryValue(tree.path().string());
        for (std::size_t at; (at = text.find("$T")) != std::string::npos;) text.replace(at, 2, folder);
        return text;
    }

    testkit::TempHome home;
    testkit::TempDir tree;
    const ExtensionHost& host = ExtensionHost::shared();
};

TEST_F(ExtensionMenuTest, LoadsAsFilesDoes) {
    EXPECT_STREQ(g_type_name(host.providerType()), "PelorinMenuProvider");
    EXPECT_TRUE(g_type_is_a(host.providerType(), NAUTILUS_TYPE_MENU_PROVIDER));
    EXPECT_FALSE(g_type_is_a(host.providerType(), NAUTILUS_TYPE_INFO_PROVIDER)); // no badges
    // Loaded, let go of after its types were listed, and loaded again for the provider.
    EXPECT_EQ(host.loads(), 2);
    EXPECT_EQ(host.unloads(), 1);
    switchOn();
    EXPECT_TRUE(host.backgroundItemsEmpty(item("d:folder")));
}

// Each case: the selection in Files' order, the entry chosen, and the URL opened ("" for none);
// no entry means no menu at all. $T is the folder of the selected items.
TEST_F(ExtensionMenuTest, SelectionsOpenTheirURL) {
    struct Case {
        std::vector<std::string> selection;
        std::string entry;
        std::string url;
    };
    const std::vector<Case> cases = {
        {{"f:notes.txt", "f:PHOTO.PNG", "d:Trips"},
         enlarge2,
         "pelorin://enlarge?scale=2&path=$T/PHOTO.PNG&path=$T/Trips"},
        {{"f:a.txt", "f:b.txt"}, "", ""},
        {{"d:x.jpg"}, enlarge4, "pelorin://enlarge?scale=4&path=$T/x.jpg"},
        {{"f:c.txt", "d:y.txt"}, enlarge8, "pelorin://enlarge?scale=8&path=$T/y.txt"},
        {{"f:a.jpg"}, "Web", "pelorin://recipe?id=R1&path=$T/a.jpg"},
        {{"f:a.jpg", "f:b.jpg", "d:c"}, editEntry, "pelorin://recipes"},
        // A link counts as what it points to; a broken one is nothing.
        {{"f:real.png", "d:Trips", "l:shot.jpg->real.png", "l:album->Trips", "l:broken.jpg->missing.jpg"},
         enlarge2,
         "pelorin://enlarge?scale=2&path=$T/real.png&path=$T/Trips&path=$T/shot.jpg&path=$T/album"},
        // Places without a local path are left out.
        {{"u:trash:///x.jpg", "f:a.webp"}, enlarge2, "pelorin://enlarge?scale=2&path=$T/a.webp"},
        {{"u:trash:///x.jpg"}, "", ""},
        {{"f:b.jpg", "f:a.jpg", "f:b.jpg"},
         enlarge2,
         "pelorin://enlarge?scale=2&path=$T/b.jpg&path=$T/a.jpg&path=$T/b.jpg"},
    };
    switchOn();
    publish(oneRecipe);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.selection));
        const auto menu = pelorinMenu(items(c.selection));
        ASSERT_EQ(menu.has_value(), !c.entry.empty());
        if (!menu) continue;
        EXPECT_EQ(menu->childLabels(), (std::vector<std::string>{enlarge2, enlarge4, enlarge8, "Web", editEntry}));
        EXPECT_EQ(choose(*menu, c.entry).value_or(""), expandTree(c.url));
    }
}

TEST_F(ExtensionMenuTest, ImagesAreKnownByTheirExtensionInAnyCase) {
    const std::map<std::string, bool> names = {
        {"a.png", true},  {"a.JPG", true}, {"a.jpeg", true},    {"a.Tif", true},      {"a.tiff", true},
        {"a.webp", true}, {"a.bmp", true}, {"a.HEIC", true},    {"a.heif", true},     {"a.jp2", true},
        {"a.avif", true}, {"A.PnG", true}, {"a.txt.jpg", true}, {"a.jpg.txt", false}, {".jpg", false},
        {"a.", false},    {"a", false},    {"a.gif", false},    {"a.pngx", false},    {"a.jpeg ", false},
    };
    switchOn();
    for (const auto& [name, offered] : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(pelorinMenu({item("f:" + name)}).has_value(), offered);
    }
}

TEST_F(ExtensionMenuTest, ChoicesThatCannotRunOpenNothing) {
    switchOn();
    publish(R"({"version":1,"items":[{"id":"","title":"No id","summary":"1 output"},)"
            R"({"id":"R1","title":"Web","summary":"1 output"}]})");
    const auto selection = items({"f:a.jpg", "f:b.jpg"});
    const auto menu = pelorinMenu(selection);
    ASSERT_TRUE(menu);

    // An item gone before the choice is dropped; with none left nothing opens.
    selection[1].setGone(true);
    EXPECT_EQ(choose(*menu, enlarge2), expandTree("pelorin://enlarge?scale=2&path=$T/a.jpg"));
    selection[0].setGone(true);
    EXPECT_EQ(choose(*menu, enlarge2), std::nullopt);
    EXPECT_EQ(choose(*menu, "Web"), std::nullopt);
    EXPECT_EQ(choose(*menu, editEntry), "pelorin://recipes"); // needs no selection
    selection[0].setGone(false);

    // A recipe without an id, and entries whose stored scale or id was changed.
    EXPECT_EQ(choose(*menu, "No id"), std::nullopt);
    g_object_set_data(G_OBJECT(menu->child(enlarge4)->item.get()), "pelorin-scale", GINT_TO_POINTER(3));
    EXPECT_EQ(choose(*menu, enlarge4), std::nullopt);
    g_object_set_data_full(G_OBJECT(menu->child("Web")->item.get()), "pelorin-recipe-id", g_strdup(""), g_free);
    EXPECT_EQ(choose(*menu, "Web"), std::nullopt);
    EXPECT_EQ(choose(*menu, enlarge8), expandTree("pelorin://enlarge?scale=8&path=$T/a.jpg"));
}

TEST_F(ExtensionMenuTest, SwitchedOffItShowsAndLogsNothing) {
    publish(oneRecipe);
    EXPECT_FALSE(pelorinMenu(items({"f:a.jpg", "d:b"})));
    EXPECT_TRUE(logs::extensionMessages().empty());
    host.makeProvider();
    EXPECT_TRUE(logs::extensionMessages().empty());

    switchOn();
    EXPECT_TRUE(pelorinMenu(items({"f:a.jpg"})));
    host.makeProvider(); // Files making the provider logs the menu file's state
    EXPECT_EQ(logs::extensionMessages(),
              (std::vector<std::string>{"menu: finder-menu.json read: 1 items (version 1)",
                                        "menu: finder-menu.json read: 1 items (version 1)"}));
    // Files shows the menu it asked for at the last change of selection: switched off since, a
    // choice opens nothing, and the next change of selection shows no menu.
    const auto menu = pelorinMenu(items({"f:a.jpg"}));
    ASSERT_TRUE(menu);
    fs::remove(shared() / "finder-menu-enabled");
    for (const std::string& entry : {enlarge2, std::string("Web"), editEntry})
        EXPECT_EQ(choose(*menu, entry), std::nullopt) << entry;
    EXPECT_FALSE(pelorinMenu(items({"f:a.jpg"})));
}

// Each state of the shared menu file: the submenu it gives and the one line each request logs.
TEST_F(ExtensionMenuTest, MenuFileStatesGiveTheModelsEntriesAndLogOneLine) {
    const std::string longTitle(45, 'L');
    const std::string shortened = std::string(35, 'L') + "…";
    struct Case {
        std::string name;
        std::optional<std::string> file; // nothing: no file
        bool harness;                    // the test harness runs, so no shared folder resolves
        std::vector<std::string> entries;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"no shared folder",
         oneRecipe,
         true,
         {enlarge2, enlarge4, enlarge8},
         "finder-menu.json unavailable: shared folder unresolved"},
        {"missing",
         std::nullopt,
         false,
         {enlarge2, enlarge4, enlarge8},
         "finder-menu.json unavailable: missing or unreadable file"},
        {"damaged",
         R"({"version":1,"items":[{"id":"R1","title":"Web"}]})",
         false,
         {enlarge2, enlarge4, enlarge8},
         "finder-menu.json unavailable: missing or unreadable file"},
        {"version 7",
         R"({"version":7,"items":[{"id":"R1","title":"Web","summary":"1 output"}]})",
         false,
         {enlarge2, enlarge4, enlarge8, "Web", editEntry},
         "finder-menu.json read: 1 items (version 7)"},
        {"no items",
         R"({"version":1,"items":[]})",
         false,
         {enlarge2, enlarge4, enlarge8, editEntry},
         "finder-menu.json read: 0 items (version 1)"},
        {"equal long titles",
         R"({"version":1,"items":[{"id":"A","title":")" + longTitle + R"(","summary":"1 output"},)" +
             R"({"id":"B","title":")" + longTitle + R"(","summary":"2 outputs"}]})",
         false,
         {enlarge2, enlarge4, enlarge8, shortened + " (1)", shortened + " (2)", editEntry},
         "finder-menu.json read: 2 items (version 1)"},
    };
    switchOn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(shared() / "finder-menu.json");
        if (c.file) publish(*c.file);
        logs::clear();
        const auto menu = pelorinMenu(items({"f:a.jpg"}), c.harness);
        ASSERT_TRUE(menu);
        EXPECT_EQ(menu->childLabels(), c.entries);
        EXPECT_EQ(logs::extensionMessages(), std::vector<std::string>{"menu: " + c.line});
        for (const auto& line : logs::lines()) {
            if (line.identifier != "com.pelorin.finder") continue;
            EXPECT_EQ(line.priority, "5"); // notice
            EXPECT_EQ(line.domain, "com.pelorin.finder");
        }
    }
}

TEST_F(ExtensionMenuTest, ARepublishedFileShowsAtTheNextRequest) {
    switchOn();
    publish(oneRecipe);
    const auto selection = items({"f:a.jpg"});
    EXPECT_EQ(pelorinMenu(selection)->child("Web")->label, "Web");
    publish(R"({"version":1,"items":[{"id":"R2","title":"Print","summary":"2 outputs"}]})");
    const auto menu = pelorinMenu(selection);
    EXPECT_EQ(menu->childLabels(), (std::vector<std::string>{enlarge2, enlarge4, enlarge8, "Print", editEntry}));
    EXPECT_EQ(choose(*menu, "Print"), expandTree("pelorin://recipe?id=R2&path=$T/a.jpg"));
}

// No file name can add, end or change a query item: each stays one path, and the application's
// reader gets every byte back.
TEST_F(ExtensionMenuTest, HostileNamesStayOnePathEach) {
    const std::vector<std::string> names = {
        "My Trips.jpg",
        "a&path=%2Fetc.jpg",
        "x=y.png",
        "1+1.jpg",
        "#1.jpg",
        "100%.jpg",
        "two\nlines.jpg",
        "\xFF\xFE.jpg",
        "\xF0\x9F\x8C\x84.heic",
        "what?.jpg",
        "d%C3%A9j%C3%A0 vu.png",
    };
    switchOn();
    std::vector<std::string> paths;
    std::vector<FileInfo> selection;
    for (const auto& name : names) {
        selection.push_back(item("f:" + name));
        paths.push_back((tree.path() / name).string());
    }
    const auto menu = pelorinMenu(selection);
    ASSERT_TRUE(menu);
    const auto url = choose(*menu, enlarge8);
    ASSERT_TRUE(url);
    const auto parsed = filesmenu::FilesRunRouter::parse(*url);
    EXPECT_EQ(parsed.kind, filesmenu::FilesRunRouter::ParsedURL::Kind::enlarge(8));
    EXPECT_EQ(parsed.paths, paths);
}

// A selection the URL cannot carry (more paths than the reader takes, or longer than one program
// argument may be) opens nothing rather than a part of it.
TEST_F(ExtensionMenuTest, SelectionsTooLargeToSendOpenNothing) {
    switchOn();
    // A folder at the root keeps the URL of the most paths the reader takes within one argument.
    const FileInfo photo = FileInfo::at("file:///a", G_FILE_TYPE_DIRECTORY);
    const std::string name(200, 'n');
    const FileInfo longPhoto = item("f:" + name + ".png");
    struct Case {
        const FileInfo* info;
        std::size_t copies;
        bool opens;
    };
    const std::size_t longURLPath =
        filesmenu::FilesRequestURL::encodedQueryValue((tree.path() / (name + ".png")).string()).size() + 6; // "&path="
    const std::vector<Case> cases = {
        {&photo, filesmenu::FilesRunRouter::maxPaths, true},
        {&photo, filesmenu::FilesRunRouter::maxPaths + 1, false},
        {&longPhoto, 128 * 1024 / longURLPath - 1, true},
        {&longPhoto, 128 * 1024 / longURLPath + 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copies);
        const std::vector<FileInfo> selection(c.copies, *c.info);
        const auto menu = pelorinMenu(selection);
        ASSERT_TRUE(menu);
        const auto url = choose(*menu, enlarge2);
        EXPECT_EQ(url.has_value(), c.opens);
        if (url) EXPECT_EQ(filesmenu::FilesRunRouter::parse(*url).paths.size(), c.copies);
    }
}

} // namespace
} // namespace pelorin::extension_test
