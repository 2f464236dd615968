/*
 * Runs the folder walk on a real tree of files, links and hidden entries in a temporary folder,
 * and compares the lists and sentences it returns with exact ones. The fixture builds the tree
 * anew for each test, and single tests add the pipe, link or closed folder they need. Destinations
 * are given as folders to leave out, and the tests pin which of them are refused outright and
 * which are only pruned from the walk. The last test covers the check that files can be created in
 * a destination and how the preflight passes its answer on.
 */
#include "batch/FolderBatchWalker.h"

#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <unistd.h>

namespace pelorin::batch {
namespace {

namespace fs = std::filesystem;
namespace W = FolderBatchWalker;

// These two sentences are spelled out once because the destination rules and the failures of a
// walk must give the same wording. The name is the last part of the resolved folder, not the path
// the user typed.
std::string sameFolder(const std::string& name) {
    return "“" + name +
           "” is the folder you are enlarging. Enlarged copies must go somewhere else, or a re-run "
           "would read its own output. Choose or create a different folder — an “Enlarged” subfolder is fine.";
}
std::string aboveInput(const std::string& name) {
    return "“" + name +
           "” contains the folder you are enlarging, so every photo in it would be excluded from the "
           "batch. Choose a destination that is not above your input folder.";
}

class FolderBatchWalkerTest : public ::testing::Test {
protected:
    void SetUp() override { build(tmp.path()); }
    // The test tree in `folder`, as root.
    void build(const fs::path& folder) {
        // The walk returns resolved paths, so the root must be resolved as well. If the temporary
        // directory were itself reached through a link, expected and returned paths would
        // otherwise differ although they name the same files.
        root = W::canonicalLocation(folder);
        in = root / "in";
        for (auto d : {"in/sub/deeper", "in/.hidden", "in/Enlarged", "in/B folder", "out"})
            fs::create_directories(root / d);
        // The contents are a single letter and no image, which is enough here because the walk
        // chooses by name, type and place and leaves reading the image to a later step.
        for (auto f :
             {"in/IMG_9.jpg", "in/IMG_10.jpg", "in/Zebra.jpg", "in/apple.jpg", "in/.DS_Store", "in/sub/a.png",
              "in/sub/deeper/b.tif", "in/.hidden/secret.jpg", "in/Enlarged/old.png", "in/B folder/c.webp", "out/x.png"})
            testkit::writeText(root / f, "x");
        // The first argument is the target and the second the link. These links have no photo
        // extension, so a one-level walk passes over them without a word.
        fs::create_symlink(root / "in" / "apple.jpg", root / "in" / "link-to-file");
        fs::create_symlink(root / "in" / "sub", root / "in" / "link-to-folder");
        fs::create_symlink(root / "in", root / "in" / "sub" / "loop"); // a loop back to the input
    }
    // Keeps the order it is given, and the comparisons are by position, so each list also checks
    // the sorting.
    std::vector<fs::path> under(std::initializer_list<const char*> names) {
        std::vector<fs::path> out;
        for (auto n : names) out.push_back(in / n);
        return out;
    }
    testkit::TempDir tmp;
    fs::path root;
    fs::path in;
};

// Hidden files are passed over by a one-level walk as by a deep one, a hidden photo too: it is
// enlarged only when it is named itself.
TEST_F(FolderBatchWalkerTest, OneLevelListsRegularFilesButHiddenOnesSortedByBytes) {
    // A real image, so that only the leading dot can be the reason it is missing from the list.
    testkit::writePng(in / ".b.png");
    const auto r = W::walkDetailed(in, false, {});
    EXPECT_EQ(r.failure, std::nullopt);
    // Byte order puts IMG_10 before IMG_9, because '1' is less than '9', and Zebra before apple,
    // because capitals come before small letters.
    EXPECT_EQ(r.files, under({"IMG_10.jpg", "IMG_9.jpg", "Zebra.jpg", "apple.jpg"}));
    EXPECT_TRUE(r.leftOut.empty());
}

// What a one-level walk passes over is said when it is named like a photo, in the sentences the
// agent and the Files menu give alike; other names (the fixture's links, hidden entries) get no
// word, nor does what lies in a destination. A deep walk lists such entries itself.
TEST_F(FolderBatchWalkerTest, OneLevelSaysWhyItPassesOverEntriesNamedLikePhotos) {
    fs::create_symlink(in / "apple.jpg", in / "link.jpg");
    fs::create_symlink(in / "nothing", in / "gone.png");
    fs::create_directory(in / "x.jpg");
    // Opening a named pipe for reading blocks until something opens it for writing, so the walk
    // has to recognise it by its file type and not by trying to read it.
    ASSERT_EQ(::mkfifo((in / "pipe.jpg").c_str(), 0600), 0);
    fs::create_symlink(in / "apple.jpg", in / ".hidden.jpg");
    fs::create_symlink(root / "out", in / "out.jpg"); // the destination, by a link

    const auto r = W::walkDetailed(in, false, {root / "out"});
    EXPECT_EQ(r.files, under({"IMG_10.jpg", "IMG_9.jpg", "Zebra.jpg", "apple.jpg"}));
    EXPECT_EQ(r.leftOut,
              (std::vector<W::LeftOut>{
                  {in / "gone.png", "“gone.png” is a link to something that is not there, so it was not read."},
                  {in / "link.jpg", "“link.jpg” is a link; a folder’s own files are enlarged, not links in it."},
                  {in / "pipe.jpg", "“pipe.jpg” is a named pipe, not a photo file, so it was not read."},
                  {in / "x.jpg", "“x.jpg” is a folder, not a photo file, so it was not read."},
              }));
    // Without the destination, out.jpg is no longer passed over in silence. The sentence follows
    // what the link leads to, so it is called a folder and not a link. The reasons are sorted by
    // path (gone, link, out, pipe, x), which puts it at index 2.
    const auto anyDestination = W::walkDetailed(in, false, {});
    ASSERT_EQ(anyDestination.leftOut.size(), 5u);
    EXPECT_EQ(anyDestination.leftOut[2].reason, "“out.jpg” is a folder, not a photo file, so it was not read.");
    EXPECT_TRUE(W::walkDetailed(in, true, {root / "out"}).leftOut.empty());
}

TEST_F(FolderBatchWalkerTest, DeepWalkSkipsHiddenListsLinksWithoutFollowingThemAndPrunesDestinations) {
    const auto r = W::walkDetailed(in, true, {in / "Enlarged"});
    EXPECT_EQ(r.failure, std::nullopt);
    // Links appear as entries of their own, but nothing beneath them does: link-to-folder is
    // listed and link-to-folder/a.png is not. Following sub/loop would lead back into the input
    // without end. The destination Enlarged is missing with all its contents, as are the hidden
    // folder and the hidden file.
    EXPECT_EQ(r.files, under({"B folder/c.webp", "IMG_10.jpg", "IMG_9.jpg", "Zebra.jpg", "apple.jpg", "link-to-file",
                              "link-to-folder", "sub/a.png", "sub/deeper/b.tif", "sub/loop"}));

    // Without a destination the subfolder is walked like any other.
    const auto all = W::walk(in, true);
    EXPECT_NE(std::find(all.begin(), all.end(), in / "Enlarged" / "old.png"), all.end());
}

TEST_F(FolderBatchWalkerTest, LinkIntoADestinationIsLeftOut) {
    // The link lies outside the destination but its target lies inside. The place it leads to
    // decides, since otherwise an earlier result would be enlarged again.
    fs::create_symlink(root / "in" / "Enlarged" / "old.png", root / "in" / "sub" / "to-output");
    const auto files = W::walk(in, true, {in / "Enlarged"});
    EXPECT_EQ(std::find(files.begin(), files.end(), in / "sub" / "to-output"), files.end());
}

TEST_F(FolderBatchWalkerTest, DestinationRules) {
    fs::create_symlink(in, root / "alias");
    struct Case {
        fs::path input, destination;
        std::optional<std::string> rejection;
    };
    // Both folders are resolved before they are compared, so a link, a trailing slash or a ".."
    // cannot hide that they are the same, and the sentence names the target "in" and not "alias".
    // A destination above the input is refused at any distance, up to "/". One below or beside it
    // is accepted, even if it does not exist yet.
    const std::vector<Case> cases = {
        {in, in, sameFolder("in")},
        {root / "alias", in, sameFolder("in")},
        {in, root / "alias/", sameFolder("in")},
        {in / "sub" / "..", in, sameFolder("in")},
        {in / "sub" / "deeper", root, aboveInput(root.filename().string())},
        {in / "sub" / "deeper", in, aboveInput("in")},
        {in, in / "Enlarged", std::nullopt},
        {in, root / "out", std::nullopt},
        {in, root / "not-yet" / "made", std::nullopt},
        {in, "/", aboveInput("/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.string() + " → " + c.destination.string());
        EXPECT_EQ(W::destinationRejection(c.input, c.destination), c.rejection);
    }
}

TEST_F(FolderBatchWalkerTest, FailuresOfTheWalk) {
    testkit::writeText(root / "plain.txt", "x");
    fs::create_symlink(in, root / "alias");
    struct Case {
        fs::path input;
        std::vector<fs::path> destinations;
        bool recurse;
        std::string failure;
    };
    // With a single destination the failure is the sentence the destination rule gives. With two,
    // where one lies above the input, it is a general sentence that names no folder.
    const std::vector<Case> cases = {
        {root / "gone", {}, true, "“gone” is no longer there. Choose the folder again."},
        {root / "plain.txt", {}, false, "“plain.txt” is not a folder."},
        {in, {in}, true, sameFolder("in")},
        {root / "alias", {in}, false, sameFolder("in")}, // names the target folder
        {in / "sub", {in}, true, aboveInput("in")},
        {in / "sub",
         {root / "out", in},
         true,
         "This folder is inside the destination, so it is excluded from its own batch."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.string());
        const auto r = W::walkDetailed(c.input, c.recurse, c.destinations);
        EXPECT_EQ(r.failure, c.failure);
        // A failure never comes with a partial list, so a caller cannot start on some of the files
        // by mistake.
        EXPECT_TRUE(r.files.empty());
    }
}

// Links found during a walk are not followed, but the input folder itself may be one. The results
// then carry the path of the target, in/sub, and not that of the alias.
TEST_F(FolderBatchWalkerTest, InputThroughALinkIsWalkedAtItsTarget) {
    fs::create_symlink(in / "sub", root / "alias");
    EXPECT_EQ(W::walk(root / "alias", true), under({"sub/a.png", "sub/deeper/b.tif", "sub/loop"}));
}

TEST_F(FolderBatchWalkerTest, UnreadableFolders) {
    // Let "nobody" reach the tree, then close one folder to everyone.
    testkit::TempDir reachable(testkit::TempDir::Reach::otherUsers);
    // Replaces root and in with a second tree, so from here on the test no longer uses the one
    // made in SetUp.
    build(reachable.path());
    // Entering a folder needs the execute permission on each folder above it. The loop therefore
    // opens everything from in/sub up to and including root, and stops at the parent of root.
    for (fs::path p = in / "sub"; p != root.parent_path(); p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    // Has to come after the loop, which would open the folder again.
    fs::permissions(in / "sub", fs::perms::none);
    const fs::path inputFolder = in;
    // Root can read a folder whatever its permission bits say, so the walk runs in a process
    // without that right. A failed expectation in another process would not reach this test, so
    // each of the five checks adds one to a count, and the count is compared here.
    const int failures = testkit::inRestrictedProcess([&] {
        int failed = 0;
        const auto deep = W::walkDetailed(inputFolder, true, {});
        // An unreadable subfolder is passed over silently.
        failed += deep.failure.has_value();
        failed += std::count(deep.files.begin(), deep.files.end(), inputFolder / "IMG_9.jpg") != 1;
        failed += std::count(deep.files.begin(), deep.files.end(), inputFolder / "sub" / "a.png") != 0;
        // When the unreadable folder is the input itself, both kinds of walk fail, but only the
        // one-level walk adds the system's reason in brackets.
        failed += W::walkDetailed(inputFolder / "sub", false, {}).failure !=
                  "Cannot read “sub”. Choose it again or check access. (Permission denied)";
        failed += W::walkDetailed(inputFolder / "sub", true, {}).failure !=
                  "Cannot read “sub”. Choose it again or check access.";
        return failed;
    });
    // Given back before the expectation, because the temporary folder cannot be emptied by an
    // ordinary user while this one is closed.
    fs::permissions(in / "sub", fs::perms::owner_all);
    EXPECT_EQ(failures, 0);
}

TEST_F(FolderBatchWalkerTest, EmptyFolderAndExclusionChecks) {
    fs::create_directories(root / "empty");
    const auto r = W::walkDetailed(root / "empty", true, {});
    EXPECT_TRUE(r.files.empty());
    // An empty folder is an ordinary result and not a failure.
    EXPECT_EQ(r.failure, std::nullopt);

    // A path is excluded when it lies in one of the listed folders at any depth, and it need not
    // exist. It does not work the other way round: a destination inside the input does not exclude
    // the input, otherwise an Enlarged subfolder would stop the whole batch.
    EXPECT_FALSE(W::isExcluded(in / "a.jpg", {}));
    EXPECT_TRUE(W::isExcluded(in / "a.jpg", {in}));
    EXPECT_TRUE(W::isExcluded(in / "x" / "y" / "z.jpg", {root}));
    EXPECT_TRUE(W::isExcluded(in / "a.jpg", {"/"}));
    EXPECT_FALSE(W::isExcluded(in, {in / "Enlarged"}));
}

} // namespace
} // namespace pelorin::batch

namespace pelorin::batch {
namespace {

// A destination that takes no files is refused before any work, with a sentence; one that does
// keeps nothing of the check. (Refused even for root: /proc makes no files, and nothing can be
// made under a regular file.)
TEST(FolderBatchWalker, DestinationWriteRefusal) {
    testkit::TempDir dir;
    const fs::path writable = dir.path() / "out";
    fs::create_directories(writable);
    testkit::writeText(dir.path() / "plain.txt", "a file, not a folder");
    struct Case {
        fs::path destination;
        const char* refusalStart; // nullptr: accepted
    };
    // A path that does not exist yet is judged by the nearest folder above it that does. The
    // expected texts stop at the opening bracket because the reason after it comes from the system
    // and differs between the two refusals.
    const Case cases[] = {
        {writable, nullptr},
        {writable / "not" / "made" / "yet", nullptr}, // made later where "out" is
        {"/proc", "Pelorin can’t create files in “proc” ("},
        {dir.path() / "plain.txt" / "sub", "Pelorin can’t create files in “sub” ("},
    };
    for (const Case& c : cases) {
        const auto refusal = FolderBatchWalker::destinationWriteRefusal(c.destination);
        if (!c.refusalStart) {
            EXPECT_FALSE(refusal) << c.destination << ": " << refusal.value_or("");
        } else {
            ASSERT_TRUE(refusal) << c.destination;
            // Searching backwards from position 0 can match only at the start, so this is a test
            // for a prefix.
            EXPECT_EQ(refusal->rfind(c.refusalStart, 0), 0u) << *refusal;
            EXPECT_NE(refusal->find("Choose another destination folder."), std::string::npos) << *refusal;
        }
    }
    // Nothing left behind, nothing made.
    EXPECT_TRUE(fs::is_empty(writable));
    EXPECT_FALSE(fs::exists(writable / "not"));

    // The preflight asks its collaborator about the output folder and keeps the sentence.
    FolderBatchWalker::PreflightRequest request;
    request.outputFolder = writable;
    std::vector<fs::path> asked;
    // Notes each folder it is asked about, so the test can show that the question is put once and
    // for the output folder itself.
    request.writeRefusal = [&](const fs::path& folder) -> std::optional<std::string> {
        asked.push_back(folder);
        return "refused";
    };
    // With an empty file list there is nothing to probe, so the failure in the report can come
    // only from the refusal.
    const auto report = FolderBatchWalker::runPreflight(
        {}, [](const fs::path&) { return engine::SourceProbe{}; }, request);
    EXPECT_EQ(asked, std::vector<fs::path>{writable});
    EXPECT_EQ(report.folderFailure, "refused");
}

} // namespace
} // namespace pelorin::batch
