#include "platform/Files.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace files = pelorin::platform::files;
using pelorin::testkit::readText;
using pelorin::testkit::TempDir;
using pelorin::testkit::writeText;

TEST(Files, WriteAtomicReplacesWithModeAndLeavesNoTemporary) {
    TempDir dir;
    const auto p = dir / "a.json";
    files::writeAtomic(p, std::string_view("one"), 0600);
    files::writeAtomic(p, std::string_view("two"), 0600);
    EXPECT_EQ(readText(p), "two");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1);
}

TEST(Files, InjectedFaultsKeepTheOldContents) {
    TempDir dir;
    const auto p = dir / "a.json";
    files::writeAtomic(p, std::string_view("old"));
    // write, fsync, rename: failing any one leaves the old file whole and no temporary behind.
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        files::FaultInjection::failNth(n);
        EXPECT_THROW(files::writeAtomic(p, std::string_view("new")), files::FileError);
        files::FaultInjection::reset();
        EXPECT_EQ(readText(p), "old");
        int entries = 0;
        for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
        EXPECT_EQ(entries, 1);
    }
}

TEST(Files, MoveNoReplaceRefusesExistingTarget) {
    TempDir dir;
    writeText(dir / "a", "a");
    writeText(dir / "b", "b");
    EXPECT_FALSE(files::moveNoReplace(dir / "a", dir / "b"));
    EXPECT_EQ(readText(dir / "b"), "b");
    EXPECT_TRUE(files::moveNoReplace(dir / "a", dir / "c"));
    EXPECT_EQ(readText(dir / "c"), "a");
    EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(Files, CopyDurableAndHashes) {
    TempDir dir;
    writeText(dir / "src", "abc");
    EXPECT_TRUE(files::copyDurable(dir / "src", dir / "dst"));
    EXPECT_FALSE(files::copyDurable(dir / "src", dir / "dst"));
    EXPECT_EQ(readText(dir / "dst"), "abc");
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(files::sha256(std::string_view("abc")), abc);
    EXPECT_EQ(files::sha256File(dir / "dst"), abc);
    EXPECT_THROW(files::sha256File(dir / "missing"), files::FileError);
}

TEST(Files, CreateOutputFolderMakesParentsAndNeverThrows) {
    TempDir dir;
    const mode_t previous = ::umask(022);
    EXPECT_TRUE(files::createOutputFolder(dir / "a" / "b"));
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_TRUE(files::createOutputFolder(dir / "a" / "b")); // already there

    writeText(dir / "plain", "x");
    EXPECT_FALSE(files::createOutputFolder(dir / "plain"));
    EXPECT_FALSE(files::createOutputFolder(dir / "plain" / "below"));
}
