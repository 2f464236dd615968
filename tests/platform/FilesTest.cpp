#include "platform/Files.h"
#include "platform/UnixSocket.h"
#include "platform/Url.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files = pelorin::platform::files;
namespace unixsocket = pelorin::platform::unixsocket;
namespace fs = std::filesystem;
namespace testkit = pelorin::testkit;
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

// Folders made for outputs, listed in any order and from several makings (two trees, one folder
// twice): each empty one goes after the folders inside it, and one that holds a file stays with
// every folder around it, without keeping the other tree.
TEST(Files, FoldersLeftEmptyGoInAnyOrderTheyAreListed) {
    TempDir dir;
    const auto made = files::missingFolders(dir / "R" / "a" / "b");
    ASSERT_EQ(made, (std::vector<fs::path>{dir / "R" / "a" / "b", dir / "R" / "a", dir / "R"}));
    ASSERT_TRUE(files::createOutputFolder(dir / "R" / "a" / "b"));
    ASSERT_TRUE(files::createOutputFolder(dir / "K" / "x"));
    ASSERT_TRUE(files::createOutputFolder(dir / "W" / "y"));
    writeText(dir / "K" / "x" / "kept.png", "x");
    files::removeFoldersLeftEmpty({dir / "K", dir / "R", dir / "K" / "x", dir / "R" / "a" / "b", dir / "W",
                                   dir / "R" / "a", dir / "R", dir / "W" / "y"});
    EXPECT_FALSE(fs::exists(dir / "R"));
    EXPECT_FALSE(fs::exists(dir / "W"));
    EXPECT_TRUE(fs::exists(dir / "K" / "x" / "kept.png"));
    EXPECT_TRUE(fs::is_directory(dir.path()));
}

TEST(Files, DurableFileChecksEveryStepAndNeverReplaces) {
    TempDir dir;
    const auto p = dir / "image.heic";
    files::writeNewDurable(p, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("abc"), 3));
    EXPECT_EQ(readText(p), "abc");
    // Created exclusively: what stands at the path is never truncated.
    EXPECT_THROW(files::DurableFile{p}, files::FileError);
    EXPECT_EQ(readText(p), "abc");
    // A failed write or fsync is reported, never taken for a written file (write, then fsync).
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const auto q = dir / ("failing-" + std::to_string(n));
        files::FaultInjection::failNth(n);
        EXPECT_THROW(
            {
                files::DurableFile f(q);
                f.write("xyz", 3);
                f.commit();
            },
            files::FileError);
        files::FaultInjection::reset();
    }
}

TEST(Files, TemporaryNamesCarryOnePrefixAndTheSweepFindsOnlyThem) {
    TempDir dir;
    struct Case {
        std::filesystem::path target;
        std::string expectedStart;
    };
    const Case cases[] = {
        {dir / "export-queue.json", ".pelorin-export-queue.json."},
        {dir / "op-1.json", ".pelorin-op-1.json."},
        {dir / "photo.png.pelorinreceipt", ".pelorin-photo.png.pelorinreceipt."},
        {dir / ".pelorin-op-2.tmp.pelorinreceipt", ".pelorin-op-2.tmp.pelorinreceipt."}, // no second prefix
    };
    for (const auto& c : cases) {
        const std::string name = files::temporarySibling(c.target).filename().string();
        EXPECT_EQ(name.rfind(c.expectedStart, 0), 0u) << name;
        EXPECT_TRUE(files::isTemporaryName(name)) << name;
        EXPECT_EQ(files::temporarySibling(c.target).parent_path(), dir.path());
    }
    for (const char* name : {"photo.png", ".pelorin-", ".pelorin-.tmp", "pelorin-a.tmp", ".hidden.tmp"})
        EXPECT_FALSE(files::isTemporaryName(name)) << name;

    // What a killed writer leaves is swept; everything else stays.
    for (const char* name :
         {".pelorin-export-queue.json.1.tmp", ".pelorin-op-3.tmp", ".pelorin-op-3.tmp.pelorinreceipt.2.tmp",
          "photo.png", ".pelorin-op-3.tmp.pelorinreceipt", ".other.tmp"})
        writeText(dir / name, "x");
    std::filesystem::create_directory(dir / ".pelorin-folder.tmp"); // only files are swept
    const std::vector<std::filesystem::path> own = {dir / ".pelorin-op-3.tmp",
                                                    dir / ".pelorin-op-3.tmp.pelorinreceipt.2.tmp"};
    EXPECT_EQ(files::sweepTemporaries(dir.path(), std::chrono::seconds(0), ".pelorin-op-3.tmp"), own);
    EXPECT_TRUE(files::sweepTemporaries(dir.path(), std::chrono::hours(1)).empty()); // too recent
    const std::vector<std::filesystem::path> rest = {dir / ".pelorin-export-queue.json.1.tmp"};
    EXPECT_EQ(files::sweepTemporaries(dir.path()), rest);
    for (const char* name : {"photo.png", ".pelorin-op-3.tmp.pelorinreceipt", ".other.tmp", ".pelorin-folder.tmp"})
        EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;
    EXPECT_TRUE(files::sweepTemporaries(dir / "missing").empty());
}

// Sources are read only when they are regular files: a FIFO with no writer, a socket, a device
// or a folder is refused at once, by its kind, and a file over the cap before it is read.
TEST(Files, ReadersTakeRegularFilesOnlyAndNeverWait) {
    testkit::TempDir dir;
    using Kind = files::NotAFileError::Kind;
    const fs::path fifo = dir / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path socketPath = dir / "socket.jpg";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(unixsocket::bindPath(listener, socketPath), 0);
    fs::create_directory(dir / "x.jpg");
    testkit::writeText(dir / "photo.jpg", "12345");

    struct Case {
        fs::path path;
        Kind kind;
    };
    for (const Case& c : {Case{fifo, Kind::pipe}, Case{socketPath, Kind::socket}, Case{"/dev/zero", Kind::device},
                          Case{dir / "x.jpg", Kind::folder}}) {
        for (auto read : {std::function<void()>([&] { files::readFile(c.path); }),
                          std::function<void()>([&] { files::sha256File(c.path); })}) {
            try {
                read();
                ADD_FAILURE() << c.path << " was read";
            } catch (const files::NotAFileError& e) {
                EXPECT_EQ(e.kind(), c.kind) << c.path;
                EXPECT_EQ(e.path(), c.path);
            }
        }
    }
    ::close(listener);

    EXPECT_EQ(files::readFile(dir / "photo.jpg", 5), "12345");
    try {
        files::readFile(dir / "photo.jpg", 4);
        ADD_FAILURE() << "a file over the cap was read";
    } catch (const files::NotAFileError& e) {
        EXPECT_EQ(e.kind(), Kind::tooLarge);
        EXPECT_EQ(e.limit(), 4u);
        EXPECT_EQ(e.code(), EFBIG);
    }
    EXPECT_THROW(files::readFile(dir / "missing.jpg"), files::FileError);
}

// Long names, and names in other encodings, become file names that fit: the start kept, cut
// between UTF-8 characters (never inside one), a hash of the whole name added.
TEST(Files, NamesTooLongAreShortenedBetweenCharactersWithAHash) {
    const std::string e = "\xC3\xA9";             // é, two bytes
    const std::string smile = "\xF0\x9F\x98\x80"; // 😀, four bytes
    struct Row {
        const char* what;
        std::string name;
        std::size_t limit;
        bool shortened;
    };
    const Row rows[] = {
        {"short", "photo.png", 255, false},
        {"exactly the limit", std::string(255, 'a'), 255, false},
        {"one byte over", std::string(256, 'a'), 255, true},
        {"long ASCII", std::string(400, 'b'), 240, true},
        {"two-byte characters across the cut",
         std::string(1, 'x') +
             [&] {
                 std::string s;
                 for (int i = 0; i < 150; ++i) s += e;
                 return s;
             }(),
         240, true},
        {"four-byte characters across the cut",
         [&] {
             std::string s = "ab";
             for (int i = 0; i < 70; ++i) s += smile;
             return s;
         }(),
         223, true},
        {"Latin-1 bytes (not UTF-8)", std::string(300, '\xE9'), 240, true},
        {"a limit just above the hash", std::string(40, 'c'), 17, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string out = files::shortenedName(r.name, r.limit);
        EXPECT_LE(out.size(), r.limit);
        if (!r.shortened) {
            EXPECT_EQ(out, r.name);
            continue;
        }
        // The start, then "-" and 16 hex digits of the whole name's SHA-256.
        const std::string hash = files::sha256(r.name).substr(0, 16);
        ASSERT_GE(out.size(), 17u);
        EXPECT_EQ(out.substr(out.size() - 17), "-" + hash);
        const std::string start = out.substr(0, out.size() - 17);
        EXPECT_EQ(r.name.compare(0, start.size(), start), 0);
        EXPECT_GE(start.size() + 3, r.limit - 17) << "no more was cut than one character";
        if (pelorin::platform::url::validUtf8(r.name)) EXPECT_TRUE(pelorin::platform::url::validUtf8(out)) << out;
        EXPECT_EQ(files::shortenedName(r.name, r.limit), out); // the same name each time
    }
    // Two long names that start alike stay apart.
    EXPECT_NE(files::shortenedName(std::string(300, 'a') + "1", 240),
              files::shortenedName(std::string(300, 'a') + "2", 240));
}

// What stands in for a file while it is written fits beside it, however long the file's own name
// is, and the sweep for what a killed write left finds it by the same start.
TEST(Files, TemporarySiblingsOfLongNamesFitAndAreSwept) {
    TempDir dir;
    for (std::size_t length : {10u, 200u, 206u, 240u, 255u}) {
        SCOPED_TRACE(length);
        const fs::path target = dir / std::string(length, 'n');
        const fs::path sibling = files::temporarySibling(target);
        EXPECT_LE(sibling.filename().native().size(), files::maximumNameBytes);
        EXPECT_EQ(sibling.filename().native().rfind(files::temporaryStem(target) + ".", 0), 0u);
        EXPECT_TRUE(files::isTemporaryName(sibling.filename().native()));
        files::writeAtomic(target, std::string_view("written"));
        EXPECT_EQ(readText(target), "written");
        writeText(sibling, "left by a killed write");
        const auto swept = files::sweepTemporaries(dir.path(), std::chrono::seconds(0),
                                                   files::temporaryStem(target) + ".");
        EXPECT_EQ(swept, std::vector<fs::path>{sibling});
        fs::remove(target);
    }
}

TEST(Files, AFileNameIsAnythingButSlashNulAndTheDotNames) {
    for (const std::string& name :
         std::vector<std::string>{"a", "a\\b.png", " ", "\xFF\xFE", "...", ".hidden", "a\nb", std::string(300, 'x')})
        EXPECT_TRUE(files::isFileName(name)) << name;
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0b", 3)})
        EXPECT_FALSE(files::isFileName(name)) << name;
}
