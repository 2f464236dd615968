/*
 * Checks a key-value settings store: how a stored value reads back as other types, what a file
 * with broken JSON reads as, and whether two processes can write to one file at once. Each test
 * creates its TempHome first and then gets the store or its file path from Settings::standard().
 * Further Settings objects opened on that path stand for other users of the same file.
 */
#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using pelorin::platform::Settings;
using pelorin::testkit::TempHome;
namespace fs = std::filesystem;

TEST(Settings, TypedValuesRoundTripAndCoerce) {
    TempHome home;
    auto s = Settings::standard();
    s->set("flag", true);
    s->set("count", 3);
    s->set("name", "four");
    s->set("legacyYes", "YES");
    s->set("legacyNum", "2.5");
    s->setData("blob", {0, 1, 2, 250});

    // std::nullopt means the getter must report no value, not a default such as false or 0. So
    // "YES" reads as true but has no number, while "2.5" gives both 2.5 and true.
    struct Case {
        const char* key;
        std::optional<bool> b;
        std::optional<double> d;
        std::optional<std::string> str;
    };
    const Case cases[] = {
        {"flag", true, 1.0, std::nullopt},
        {"count", true, 3.0, "3"},
        {"name", std::nullopt, std::nullopt, "four"},
        {"legacyYes", true, std::nullopt, "YES"},
        {"legacyNum", true, 2.5, "2.5"},
        {"missing", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(s->boolValue(c.key), c.b);
        EXPECT_EQ(s->doubleValue(c.key), c.d);
        EXPECT_EQ(s->stringValue(c.key), c.str);
    }
    EXPECT_EQ(s->dataValue("blob"), (std::vector<unsigned char>{0, 1, 2, 250}));

    // A second instance on the same file sees everything (nothing is cached).
    Settings other(s->file());
    EXPECT_EQ(other.intValue("count"), 3);
    s->remove("count");
    EXPECT_FALSE(other.contains("count"));
}

TEST(Settings, DamagedFileReadsEmptyAndIsKeptAside) {
    TempHome home;
    auto s = Settings::standard();
    pelorin::testkit::writeText(s->file(), "{not json");
    EXPECT_FALSE(s->contains("anything"));
    bool kept = false;
    // The contains() call above has to come first, as it is what reads the damaged text. rfind
    // with position 0 can match only at the start of the name, so this tests the prefix and leaves
    // the rest of the name open.
    for (const auto& e : fs::directory_iterator(s->file().parent_path()))
        kept |= e.path().filename().string().rfind("defaults.json.damaged-", 0) == 0;
    EXPECT_TRUE(kept);
    s->set("after", 1);
    EXPECT_EQ(s->intValue("after"), 1);
}

TEST(Settings, TwoProcessesWritingDifferentKeysLoseNothing) {
    TempHome home;
    const fs::path file = Settings::standard()->file();
    constexpr int kWrites = 60;
    const auto write = [&file](const std::string& prefix) {
        Settings s(file);
        for (int i = 0; i < kWrites; ++i) s.set(prefix + std::to_string(i), i);
        return 0;
    };
    auto child = pelorin::testkit::Process::fork([&] { return write("child"); });
    ASSERT_TRUE(child.started());
    // The parent writes before it waits, so that both loops can overlap on the file. Waiting first
    // would run them one after the other and test nothing about lost updates.
    write("parent");
    ASSERT_EQ(child.wait(std::chrono::minutes(1)).status, 0);
    Settings s(file);
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(s.intValue("child" + std::to_string(i)), i);
        EXPECT_EQ(s.intValue("parent" + std::to_string(i)), i);
    }
}
