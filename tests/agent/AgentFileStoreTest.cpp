// Private folders and atomic private writes of the agent file store.
#include "agent/AgentFileStore.h"
#include "agent/AgentError.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace pelorin::agent;
namespace fs = std::filesystem;
using pelorin::testkit::readText;
using pelorin::testkit::TempDir;
using pelorin::testkit::writeText;

namespace {

// lstat reads the entry itself, so a symlink would report its own mode and not its target's. The
// mask drops the file type but keeps setuid, setgid and sticky bits, so comparing with 0600u also
// rules those out.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// Sorted because directory_iterator gives entries in no fixed order. Comparing the whole list
// makes a leftover temporary file show up as an extra name.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(AgentFileStore, WriteReplacesWithAPrivateFileAndLeavesNoTemporary) {
    TempDir dir;
    auto dest = dir / "doc.json";
    writeText(dest, "old");
    ::chmod(dest.c_str(), 0644);

    // The destination starts as 0644, so reading 0600 afterwards shows that the replaced file's
    // mode is not carried over.
    AgentFileStore::writeAtomically(R"({"a":1})", dest);
    EXPECT_EQ(readText(dest), R"({"a":1})");
    EXPECT_EQ(modeOf(dest), 0600u);
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"doc.json"});

    // Even with an empty umask, the file is never wider than 0600; empty data is a file too.
    mode_t old = ::umask(0);
    // With umask 0 nothing is stripped from the mode the writer asks for. The umask belongs to the
    // whole process, so it is put back straight after the call.
    AgentFileStore::writeAtomically("", dir / "empty.json");
    ::umask(old);
    EXPECT_EQ(fs::file_size(dir / "empty.json"), 0u);
    EXPECT_EQ(modeOf(dir / "empty.json"), 0600u);
}

TEST(AgentFileStore, WriteReplacesASymlinkInsteadOfWritingThroughIt) {
    TempDir dir;
    writeText(dir / "elsewhere.txt", "keep");
    fs::create_symlink(dir / "elsewhere.txt", dir / "doc.json");
    // Had the write followed the link, doc.json would still be a symlink and elsewhere.txt would
    // have lost "keep".
    AgentFileStore::writeAtomically("new", dir / "doc.json");
    EXPECT_FALSE(fs::is_symlink(dir / "doc.json"));
    EXPECT_EQ(readText(dir / "doc.json"), "new");
    EXPECT_EQ(readText(dir / "elsewhere.txt"), "keep");
}

TEST(AgentFileStore, WriteFailures) {
    TempDir dir;
    // Missing folder: the file-write error, nothing created.
    try {
        AgentFileStore::writeAtomically("x", dir / "missing" / "doc.json");
        // Reached only when nothing was thrown; without it a silent success would pass the test.
        ADD_FAILURE();
    } catch (const AgentError& e) {
        EXPECT_EQ(e.kind(), AgentErrorKind::fileWriteUnknown);
        EXPECT_EQ(e.posixCode(), 512);
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));

    // A rename onto a non-empty folder fails with its errno; the temporary file is gone and the
    // destination unchanged.
    fs::create_directory(dir / "busy");
    writeText(dir / "busy" / "inside", "x");
    try {
        AgentFileStore::writeAtomically("x", dir / "busy");
        ADD_FAILURE();
    } catch (const AgentError& e) {
        EXPECT_EQ(e.kind(), AgentErrorKind::posix);
        // Only a nonzero errno is asked for, so the test does not depend on which one the system
        // picks for this rename.
        EXPECT_NE(e.posixCode(), 0);
    }
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"busy"});
    EXPECT_EQ(namesIn(dir / "busy"), std::vector<std::string>{"inside"});
}

TEST(AgentFileStore, EnsureDirectory) {
    TempDir dir;
    auto deep = dir / "a" / "b" / "c";
    AgentFileStore::ensureDirectory(deep);
    // Each level that had to be created must be private, not just the last one.
    for (const auto& p : {dir / "a", dir / "a" / "b", deep}) EXPECT_EQ(modeOf(p), 0700u) << p;

    fs::create_directory(dir / "open");
    ::chmod((dir / "open").c_str(), 0755);
    // A folder that already exists is tightened from 0755 to 0700, not merely accepted.
    AgentFileStore::ensureDirectory(dir / "open");
    EXPECT_EQ(modeOf(dir / "open"), 0700u);
    AgentFileStore::ensureDirectory(dir / "open/"); // trailing slash
    EXPECT_EQ(modeOf(dir / "open"), 0700u);

    writeText(dir / "file", "x");
    try {
        AgentFileStore::ensureDirectory(dir / "file");
        ADD_FAILURE();
    } catch (const AgentError& e) {
        EXPECT_EQ(e.kind(), AgentErrorKind::posix);
        EXPECT_EQ(e.posixCode(), ENOTDIR);
    }
    // Here a parent is the regular file, and just the exception type is checked, not its code.
    EXPECT_THROW(AgentFileStore::ensureDirectory(dir / "file" / "below"), AgentError);
}
