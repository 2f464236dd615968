// Quick "Enlarge N×" runs over temporary trees: which sources a selection resolves to, the
// folder-destination rule, the first-run gate and what is handed to the export controller.
#include "RouterHarness.h"

#include "filesmenu/FilesRunSummaryFormatter.h"
#include "filesmenu/FirstRunSummaryFormatter.h"
#include "testkit/MixedFolder.h"
#include "testkit/TestImages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

#include <sys/stat.h>

using namespace pelorin;
using namespace pelorin::filesmenu;
using pelorin::filesmenu::testing::RouterHarness;
namespace fs = std::filesystem;

namespace {

using Decision = FilesFirstRunDecision;
using Error = FilesRunError;

// The context expected beside an error or a setup request. One identity serves every enlarge size,
// so the scale travels next to it; a test that compared the identity alone could not tell a 4× run
// from an 8× one.
const FilesRunContext enlargeContext(int scale) { return {FilesMenuIdentity::enlarge(), scale}; }

// Writes a PNG where the tests need one that can be exported; what matters to them is its path,
// not its content.
void photo(const fs::path& p) { testkit::writePng(p); }

} // namespace

// ---------------------------------------------------------------- resolution

TEST(FilesEnlargeRun, SelectionsResolveToCanonicalSourcesInSelectionOrder) {
    struct Case {
        const char* name;
        // Order counts here: the expected sources follow it, with a folder's photos standing where
        // the folder was named.
        std::vector<std::string> selection; // relative to the root
        bool includeSubfolders;
        // Left empty both for a selection refused with an error and for one that is announced
        // without a job; the errors field tells the two apart.
        std::vector<std::string> sources; // of the one job, relative to the root; empty: none
        std::vector<Error> errors;
    };
    // In the first case P holds a.png and b.png. b.png is already listed by its own path, so when
    // the walk reaches P it adds a.png alone, and the order is P/b.png, c.png, P/a.png. In the
    // second, link.png takes the first place but resolves to c.png, so the later c.png is a
    // repeat.
    const std::vector<Case> cases = {
        {"a photo inside a selected folder is exported once, where first named",
         {"P/b.png", "c.png", "P"},
         false,
         {"P/b.png", "c.png", "P/a.png"},
         {}},
        {"a link to a selected photo and the photo count as one", {"link.png", "c.png"}, false, {"c.png"}, {}},
        // A link whose name sorts before its photo's, in the same folder: the photo runs, once.
        {"a folder's link beside its photo, one level", {"L"}, false, {"L/good.png"}, {}},
        {"a folder's link beside its photo, subfolders included", {"L"}, true, {"L/good.png"}, {}},
        {"a folder with photos only in a subfolder, subfolders left out",
         {"E"},
         false,
         {},
         {Error::noImagesFound(false)}},
        {"the same folder with subfolders included", {"E"}, true, {"E/sub/x.png"}, {}},
        {"an empty folder with subfolders included", {"Empty"}, true, {}, {Error::noImagesFound(true)}},
        // Selected items are judged as a folder's entries are, but never dropped: no image in it
        // fails, as one that is gone does, before the run, which is announced without a job.
        {"a selected item that is not an image", {"notes.txt"}, false, {}, {}},
        {"a selected item that is gone", {"gone.png"}, false, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness for each case, so stored settings, recorded errors and submitted jobs
        // cannot carry over from the case before.
        RouterHarness h;
        photo(h.root / "P/a.png");
        photo(h.root / "P/b.png");
        photo(h.root / "c.png");
        fs::create_symlink(h.root / "c.png", h.root / "link.png");
        photo(h.root / "L/good.png");
        // The target is relative and so is resolved from L, the link's own folder. The name
        // a-best.png sorts before good.png; a walk that kept the first name it met, without
        // resolving it, would list the link in place of the photo.
        fs::create_symlink("good.png", h.root / "L/a-best.png");
        photo(h.root / "E/sub/x.png");
        fs::create_directories(h.root / "Empty");
        testkit::writeText(h.root / "notes.txt", "not a photo");
        // Acknowledged in advance, because otherwise the request would stop at the first-run
        // prompt and nothing would be submitted for the checks below.
        h.store.acknowledge(FilesMenuIdentity::enlarge());
        // Selections that include a folder need a destination outside it. Out lies beside the
        // selected folders, so the destination rule passes and the errors seen come from resolving
        // the sources.
        h.store.setFolderDestination(h.root / "Out", FilesMenuIdentity::enlarge());
        h.store.setIncludeSubfolders(c.includeSubfolders, FilesMenuIdentity::enlarge());
        std::vector<fs::path> selection;
        for (const auto& s : c.selection) selection.push_back(h.root / s);

        h.enlarge(4, selection);

        std::vector<std::pair<Error, FilesRunContext>> errors;
        for (const auto& e : c.errors) errors.emplace_back(e, enlargeContext(4));
        EXPECT_EQ(h.presenter->errors, errors);
        if (c.sources.empty()) {
            EXPECT_TRUE(h.submitted.empty());
        } else {
            // The outer list is the jobs and the inner one the sources of a job, so this also
            // checks that the whole selection went into a single job.
            EXPECT_EQ(h.jobSources(), std::vector<std::vector<std::string>>{c.sources});
        }
    }
}

TEST(FilesEnlargeRun, AnUnreadableFolderIsReportedAndThePhotoBesideItStillRuns) {
    // "nobody" may read the tree and the settings, but not the locked folder.
    RouterHarness h(testkit::TempDir::Reach::otherUsers);
    photo(h.root / "c.png");
    photo(h.root / "Locked/a.png");
    h.store.acknowledge(FilesMenuIdentity::enlarge());
    h.store.setFolderDestination(h.root / "Out", FilesMenuIdentity::enlarge());
    // A destination "nobody" may write in, or the run would stop at it.
    fs::create_directories(h.root / "Out");
    // The run happens under another user than the one who made the folder, so the rights of others
    // are what count for writing here.
    fs::permissions(h.root / "Out", fs::perms::all);
    // Added to the bits already set, so the owner keeps access to the settings file. Without it
    // the restricted process could not read the acknowledgement and the destination stored above.
    fs::permissions(h.settings->file(), fs::perms::others_read, fs::perm_options::add);
    // Taken away last, since a.png had to be written into the folder first.
    fs::permissions(h.root / "Locked", fs::perms::none);

    const fs::path locked = h.root / "Locked";
    // The comparisons inside the restricted process are counted instead of being expectations, and
    // the count is handed back to be checked outside it. A zero means both held.
    const int failures = testkit::inRestrictedProcess([&] {
        h.enlarge(2, {locked, h.root / "c.png"});
        int failed = 0;
        // Each comparison adds 0 or 1. With the right job but a wrong error, for example, the
        // count is 1.
        failed += h.presenter->errors != std::vector<std::pair<Error, FilesRunContext>>{
                                             {Error::folderUnreadable(locked.string()), enlargeContext(2)}};
        failed += h.jobSources() != std::vector<std::vector<std::string>>{{"c.png"}};
        return failed;
    });
    // The owner's rights are put back before the temporary tree goes away; without them an
    // ordinary owner could not list the folder to empty it.
    fs::permissions(h.root / "Locked", fs::perms::owner_all);
    EXPECT_EQ(failures, 0);
}

// A selected folder's entries named like photos that its one-level walk passes over (a link to a
// photo elsewhere, a link to nothing) are skipped: counted from the prompt to the notice, and the
// receipt says why, in the words a bus or agent request gets. Two selections of one folder count
// them once; a name that is no photo's gets no word.
TEST(FilesEnlargeRun, WhatAFolderWalkPassesOverIsSkippedAndSaysWhy) {
    RouterHarness h;
    photo(h.root / "P/a.png");
    photo(h.root / "elsewhere.png");
    fs::create_symlink(h.root / "elsewhere.png", h.root / "P/link.png");
    // Creating a link does not need its target to exist, so this one points at nothing from the
    // start.
    fs::create_symlink(h.root / "nothing", h.root / "P/gone.jpg");
    // It leads to a real photo, but its own name has no image extension. The name decides whether
    // an entry is mentioned, so this one adds nothing to the skipped count of 2.
    fs::create_symlink(h.root / "elsewhere.png", h.root / "P/notes");
    // A second name for P. Selecting both must not double the counts to 2 ready and 4 skipped.
    fs::create_symlink(h.root / "P", h.root / "Alias");
    // No acknowledgement is stored, so the request halts at the prompt, where the counts can be
    // read before the run and compared with the notice after it.
    h.store.setFolderDestination(h.root / "Out", FilesMenuIdentity::enlarge());

    h.enlarge(2, {h.root / "P", h.root / "Alias"});

    ASSERT_EQ(h.presenter->firstRuns.size(), 1u);
    EXPECT_EQ(h.presenter->firstRuns[0].context.readyCount, 1);
    EXPECT_EQ(h.presenter->firstRuns[0].context.skippedCount, 2);
    h.presenter->firstRuns[0].completion(Decision::useDefaults);
    EXPECT_EQ(h.jobSources(), std::vector<std::vector<std::string>>{{"P/a.png"}});
    // The job reports its one export and nothing else. The two skips in the summary were found
    // while the folder was walked and have to be kept by the router until the job ends.
    h.finishAll({.exported = 1});
    // After the title come the exported, skipped and failed counts. The reasons are expected in
    // name order, gone.jpg before link.png, although link.png was created first.
    const FilesRunSummary summary{
        "Enlarge 2×",
        1,
        2,
        0,
        0,
        false,
        {"gone.jpg: “gone.jpg” is a link to something that is not there, so it was not read.",
         "link.png: “link.png” is a link; a folder’s own files are enlarged, not links in it."}};
    EXPECT_EQ(h.presenter->finished, std::vector<FilesRunSummary>{summary});
    // Counts of zero are left out of the body: nothing failed here, so failures get no mention.
    EXPECT_EQ(FilesRunSummaryFormatter::body(summary), "1 exported · 2 skipped. See receipt.");
}

// A photo over what Pelorin opens fails before the run, from its header, in the words of every
// other road (its size and the limit); the photo beside it runs.
TEST(FilesEnlargeRun, APhotoTooLargeToOpenFailsInItsSize) {
    RouterHarness h;
    photo(h.root / "c.png");
    // 17320 × 17320 is 299,982,400 pixels, which the message rounds to 300 megapixels, over the
    // limit of 268. The size has to come from the header, as the file is written with nothing
    // more.
    testkit::writeHeaderOnlyTiff(h.root / "big900.tif", 17320, 17320);
    h.store.acknowledge(FilesMenuIdentity::enlarge());
    // The oversized photo goes first, so this also shows that a failure early in the selection
    // does not stop what follows.
    h.enlarge(2, {h.root / "big900.tif", h.root / "c.png"});
    EXPECT_EQ(h.jobSources(), std::vector<std::vector<std::string>>{{"c.png"}});
    h.finishAll({.exported = 1});
    ASSERT_EQ(h.presenter->finished.size(), 1u);
    const FilesRunSummary& summary = h.presenter->finished[0];
    // The job was told of one export alone, so the failure counted here is the one found before
    // the run. The literals are given the summary's integer width so that both pairs have the same
    // type.
    EXPECT_EQ(std::make_pair(summary.exported, summary.failed), std::make_pair(std::int64_t{1}, std::int64_t{1}));
    EXPECT_EQ(summary.reasons,
              std::vector<std::string>{
                  "big900.tif: “big900.tif” is 300 megapixels; Pelorin opens photos of up to 268 megapixels."});
}

// ---------------------------------------------------------------- destination

TEST(FilesEnlargeRun, TheFolderDestinationMustStayOutOfTheSelectedFolders) {
    struct Case {
        // Joined to the root as written, so a path with .. or through a link reaches the store
        // unresolved and the router has to work out where it leads.
        const char* destination; // relative to the root; nullptr: none stored
        const char* folder;      // the selected folder
        std::optional<Error> error;
    };
    // The rule works in both directions: a destination inside the selected folder is refused, and
    // so is one that contains it, as P does P/in. Paths are compared by whole components, so A/B
    // and A/BC are separate folders although one string begins with the other. Links and .. are
    // resolved first: P/../P2 passes, while P2/../P is P again and is refused.
    const std::vector<Case> cases = {
        {nullptr, "P", Error::folderNeedsDestination()},
        {"P", "P", Error::folderDestinationInsideInput()},
        {"P/out", "P", Error::folderDestinationInsideInput()},
        {"P", "P/in", Error::folderDestinationInsideInput()},
        {"P2", "P", std::nullopt},
        {"A/B", "A/BC", std::nullopt},
        {"A/BC", "A/B", std::nullopt},
        {"linkToPOut", "P", Error::folderDestinationInsideInput()},
        {"linkToP2", "P", std::nullopt},
        {"P/../P2", "P", std::nullopt},
        {"P2/../P", "P", Error::folderDestinationInsideInput()},
    };
    for (const auto& c : cases) {
        // A string cannot be built from a null pointer, so the case without a destination gets a
        // label of its own.
        SCOPED_TRACE(std::string(c.destination ? c.destination : "(none)") + " for " + c.folder);
        RouterHarness h;
        for (const char* f : {"P/a.png", "P/in/b.png", "A/B/c.png", "A/BC/d.png"}) photo(h.root / f);
        // Made on disk because linkToPOut has to resolve to a real folder inside P for the refusal
        // to be found through it.
        fs::create_directories(h.root / "P/out");
        fs::create_directories(h.root / "P2");
        fs::create_symlink(h.root / "P/out", h.root / "linkToPOut");
        fs::create_symlink(h.root / "P2", h.root / "linkToP2");
        h.store.acknowledge(FilesMenuIdentity::enlarge());
        if (c.destination) h.store.setFolderDestination(h.root / c.destination, FilesMenuIdentity::enlarge());

        // A loose photo beside the folder does not let a refused run go on.
        h.enlarge(2, {h.root / c.folder, h.root / "A/B/c.png"});

        if (c.error) {
            EXPECT_EQ(h.presenter->errors,
                      (std::vector<std::pair<Error, FilesRunContext>>{{*c.error, enlargeContext(2)}}));
            // The error alone is not enough. The selection also holds a loose photo that could run
            // without a folder destination, and it must not be submitted by itself.
            EXPECT_TRUE(h.submitted.empty());
        } else {
            EXPECT_TRUE(h.presenter->errors.empty());
            ASSERT_EQ(h.submitted.size(), 1u);
            // Stops the test before the optional is read below; an empty one must not be
            // dereferenced.
            ASSERT_TRUE(h.submitted[0].folderBatch);
            // The destination as stored, not canonicalised.
            EXPECT_EQ(h.submitted[0].folderBatch->outputFolder, h.root / c.destination);
        }
    }
}

// A stored destination that takes no new file is said before anything is rendered, before even
// the first-run prompt, naming the folder; one not made yet is made by the job where it can be.
TEST(FilesEnlargeRun, ADestinationThatTakesNoFileStopsTheRunAtOnce) {
    struct Case {
        const char* name;
        // A function rather than a path, because the root is a temporary folder that exists once
        // the harness for the case has been made.
        std::function<fs::path(const fs::path& root)> destination;
        // Compared as a prefix. For the system folder the text breaks off at the opening bracket,
        // since the reason the system gives there can differ from one setup to another.
        const char* refusal; // nullptr: the run is offered
    };
    const std::vector<Case> cases = {
        {"a folder there", [](const fs::path& r) { return r / "Out"; }, nullptr},
        {"a folder not made yet", [](const fs::path& r) { return r / "Out/new"; }, nullptr},
        {"a folder under a file", [](const fs::path& r) { return r / "notes.txt/out"; },
         "Pelorin can’t create files in “out” (Not a directory), so nothing could be saved there. Choose another "
         "destination folder."},
        {"a folder the system keeps", [](const fs::path&) { return fs::path("/proc"); },
         "Pelorin can’t create files in “proc” ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterHarness h;
        photo(h.root / "P/a.png");
        photo(h.root / "P/b.png");
        fs::create_directories(h.root / "Out");
        testkit::writeText(h.root / "notes.txt", "not a folder");
        const fs::path destination = c.destination(h.root);
        h.store.setFolderDestination(destination, FilesMenuIdentity::enlarge());

        h.enlarge(4, {h.root / "P"});

        // Holds for the usable destinations too: nothing was acknowledged, so those runs are
        // waiting at the prompt.
        EXPECT_TRUE(h.submitted.empty());
        if (!c.refusal) {
            EXPECT_TRUE(h.presenter->errors.empty());
            EXPECT_EQ(h.presenter->firstRuns.size(), 1u);
            // An accepted destination has no error to take apart, so the checks below are for
            // refusals.
            continue;
        }
        EXPECT_TRUE(h.presenter->firstRuns.empty());
        ASSERT_EQ(h.presenter->errors.size(), 1u);
        const auto& [error, context] = h.presenter->errors[0];
        EXPECT_EQ(context, enlargeContext(4));
        EXPECT_EQ(error.kind, Error::Case::folderDestinationUnwritable);
        // The error carries the full path, while its message names just the last component, such
        // as “out”.
        EXPECT_EQ(error.path, destination.string());
        EXPECT_EQ(error.reason.rfind(c.refusal, 0), 0u) << error.reason;
        // Nothing was left in the folders the check looked into.
        EXPECT_TRUE(fs::is_empty(h.root / "Out"));
    }
}

TEST(FilesEnlargeRun, TheDestinationRuleComparesCanonicalPathsAsBytes) {
    testkit::TempDir dir;
    // Made canonical up front, because a temporary folder may itself be reached through a link.
    // The expected paths then match what the resolver works out from the same folders.
    const fs::path r = fs::canonical(dir.path());
    fs::create_directories(r / "Cafe\xCC\x81");    // NFD "Café"
    // The two names look alike but differ in bytes: the first is a plain e followed by a combining
    // accent (CC 81), the second a single accented letter (C3 A9). Both are created so that each
    // resolves to a folder of its own.
    fs::create_directories(r / "Caf\xC3\xA9/out"); // NFC "Café"
    using R = FilesRunRouter::FolderDestinationResolution;
    struct Case {
        std::optional<std::string> explicitDestination;
        std::optional<fs::path> stored;
        std::vector<fs::path> folders;
        R expected;
    };
    // In the second case the stored P would be refused, but the explicit X is used and the stored
    // one is not judged. In the third the clash is with the second folder of the list, so every
    // folder has to be compared, not just the first. For / the rule again works both ways, as
    // destination and as selected folder.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, {r / "P"}, R::needsDestination()},
        {(r / "X").string(), r / "P", {r / "P"}, R::ok(r / "X")}, // the explicit one wins
        {std::nullopt, r / "P", {r / "Q", r / "P"}, R::insideInput()},
        // Canonically equivalent names are two folders here.
        {std::nullopt, r / "Caf\xC3\xA9/out", {r / "Cafe\xCC\x81"}, R::ok(r / "Caf\xC3\xA9/out")},
        {std::nullopt, r / "Caf\xC3\xA9/out", {r / "Caf\xC3\xA9"}, R::insideInput()},
        // The root holds every folder.
        {std::nullopt, fs::path("/"), {r / "P"}, R::insideInput()},
        {std::nullopt, r / "P", {fs::path("/")}, R::insideInput()},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // These cases have no names, so the index identifies the one that failed.
        SCOPED_TRACE(i);
        const auto& c = cases[i];
        EXPECT_EQ(FilesRunRouter::resolveFolderDestination(c.explicitDestination, c.stored, c.folders), c.expected);
    }
}

// ---------------------------------------------------------------- first-run gate

TEST(FilesEnlargeRun, TheFirstRunGateWaitsForTheDecision) {
    // What has to be true after each answer. Choosing the setup leaves the gate closed: no job and
    // no acknowledgement, just a request to show the options. Accepting the defaults is the one
    // answer that submits and acknowledges.
    struct Case {
        Decision decision;
        bool submitted;
        bool acknowledged;
        bool setUp;
    };
    for (const auto& c : std::vector<Case>{{Decision::cancel, false, false, false},
                                           {Decision::setUp, false, false, true},
                                           {Decision::useDefaults, true, true, false}}) {
        SCOPED_TRACE(static_cast<int>(c.decision));
        RouterHarness h;
        photo(h.root / "a.png");
        h.enlarge(8, {h.root / "a.png"});
        ASSERT_EQ(h.presenter->firstRuns.size(), 1u);
        EXPECT_TRUE(h.submitted.empty()); // nothing before the decision

        // Stands in for the user's answer. The checks follow directly, so the submission, the
        // acknowledgement and the setup request must all happen within this call.
        h.presenter->firstRuns[0].completion(c.decision);

        EXPECT_EQ(h.submitted.size(), c.submitted ? 1u : 0u);
        EXPECT_EQ(h.store.isAcknowledged(FilesMenuIdentity::enlarge()), c.acknowledged);
        EXPECT_EQ(h.presenter->setups,
                  c.setUp ? std::vector<FilesRunContext>{enlargeContext(8)} : std::vector<FilesRunContext>{});
    }
}

// Each request is noted once in the log with what became of it, and each prompt's answer once
// more, so that a report of a request that brought nothing can be read.
TEST(FilesEnlargeRun, EachRequestIsNotedWithWhatBecameOfIt) {
    struct Case {
        const char* name;
        std::function<void(RouterHarness&)> request;
        // Empty when the test gives no answer, either because no prompt is expected or because the
        // request drops the prompt itself.
        std::optional<Decision> answer;
        std::vector<std::string> notes;
    };
    // Hands the raw text to the router, so parsing is covered as well: a URL that cannot be read
    // must still leave a note.
    const auto url = [](RouterHarness& h, const std::string& text) { h.router->handle(text); };
    const std::vector<Case> cases = {
        {"a prompt, then the run",
         [](RouterHarness& h) { h.enlarge(2, {h.root / "a.png"}); },
         Decision::useDefaults,
         {"Files request enlarge 2× (1 item): first-run prompt",
          "Files request enlarge 2× (1 item): prompt answered: use default settings; run submitted (1 job)"}},
        {"a prompt cancelled",
         [](RouterHarness& h) {
             h.enlarge(4, {h.root / "a.png", h.root / "b.png"});
         },
         Decision::cancel,
         {"Files request enlarge 4× (2 items): first-run prompt",
          "Files request enlarge 4× (2 items): prompt answered: cancel"}},
        {"a prompt sent to the setup",
         [](RouterHarness& h) { h.enlarge(8, {h.root / "a.png"}); },
         Decision::setUp,
         {"Files request enlarge 8× (1 item): first-run prompt",
          "Files request enlarge 8× (1 item): prompt answered: set up options"}},
        {"a prompt let go without an answer",
         [](RouterHarness& h) {
             h.enlarge(2, {h.root / "a.png"});
             // Drops the recorded prompt together with its completion. Once that is destroyed
             // uncalled there is no way left to answer, and that is the moment the second note has
             // to be written.
             h.presenter->firstRuns.clear();
         },
         std::nullopt,
         {"Files request enlarge 2× (1 item): first-run prompt",
          "Files request enlarge 2× (1 item): prompt gone without an answer"}},
        {"confirmed before",
         [](RouterHarness& h) {
             h.store.acknowledge(FilesMenuIdentity::enlarge());
             h.enlarge(2, {h.root / "a.png"});
         },
         std::nullopt,
         {"Files request enlarge 2× (1 item): run submitted (1 job)"}},
        {"nothing left to export",
         [](RouterHarness& h) {
             h.store.acknowledge(FilesMenuIdentity::enlarge());
             h.enlarge(2, {h.root / "gone.png"});
         },
         std::nullopt,
         {"Files request enlarge 2× (1 item): nothing left to export: run announced"}},
        {"a folder without a destination",
         [](RouterHarness& h) { h.enlarge(2, {h.root / "P"}); },
         std::nullopt,
         {"Files request enlarge 2× (1 item): error folderNeedsDestination"}},
        {"a recipe that is not there",
         [](RouterHarness& h) { h.recipe("nope", {h.root / "a.png"}); },
         std::nullopt,
         {"Files request recipe “nope” (1 item): error recipeMissing"}},
        {"the Recipes window",
         [&](RouterHarness& h) { url(h, "pelorin://recipes?id=web"); },
         std::nullopt,
         {"Files request recipes “web”: Recipes window"}},
        {"a URL that cannot be read",
         [&](RouterHarness& h) { url(h, "pelorin://enlarge?scale=3&path=/a.png"); },
         std::nullopt,
         {"Files request not read: invalidScale"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RouterHarness h;
        photo(h.root / "a.png");
        photo(h.root / "b.png");
        photo(h.root / "P" / "c.png");
        c.request(h);
        // Answered after the request has returned, as a user would. Using at makes a missing
        // prompt throw instead of reading past the end of an empty list.
        if (c.answer) h.presenter->firstRuns.at(0).completion(*c.answer);
        // The whole list is compared, so a repeated note or an extra one fails just as a missing
        // one does.
        EXPECT_EQ(h.notes, c.notes);
    }
}

TEST(FilesEnlargeRun, OneAcknowledgementServesAllThreeSizes) {
    RouterHarness h;
    photo(h.root / "a.png");
    h.enlarge(2, {h.root / "a.png"});
    // The answer to the 2× prompt stores the acknowledgement under the shared identity, which lets
    // the 4× and 8× requests below go straight to submission.
    h.presenter->firstRuns.at(0).completion(Decision::useDefaults);
    h.enlarge(4, {h.root / "a.png"});
    h.enlarge(8, {h.root / "a.png"});
    EXPECT_EQ(h.presenter->firstRuns.size(), 1u);
    ASSERT_EQ(h.submitted.size(), 3u);
    // Sharing the acknowledgement must not share the size: the third job still enlarges by 8.
    EXPECT_EQ(h.submitted[2].options.sizeMode, engine::SizeMode::x8);
}

TEST(FilesEnlargeRun, TheLogOnlyPresenterAcceptsAtOnce) {
    RouterHarness h;
    // Replaced before the request, because the router asks whichever presenter is shared at that
    // time. The harness's own presenter sees nothing of this run, so the checks go to the jobs and
    // the store.
    FilesRunPresenter::setShared(std::make_shared<DefaultFilesRunPresenter>());
    photo(h.root / "a.png");
    h.enlarge(2, {h.root / "a.png"});
    EXPECT_EQ(h.submitted.size(), 1u);
    EXPECT_TRUE(h.store.isAcknowledged(FilesMenuIdentity::enlarge()));
}

TEST(FilesEnlargeRun, ADecisionAfterTheRouterIsGoneDoesNothing) {
    RouterHarness h;
    photo(h.root / "a.png");
    h.enlarge(2, {h.root / "a.png"});
    // Copied, so that the completion outlives the router and can be called after it.
    auto completion = h.presenter->firstRuns.at(0).completion;
    // From here the completion must not reach into the router. It has to notice that the router is
    // gone and return without submitting or acknowledging; the harness keeps the job list and the
    // store alive for the checks.
    h.router.reset();
    completion(Decision::useDefaults);
    EXPECT_TRUE(h.submitted.empty());
    EXPECT_FALSE(h.store.isAcknowledged(FilesMenuIdentity::enlarge()));
}

TEST(FilesEnlargeRun, ThePromptDescribesTheRun) {
    RouterHarness h;
    photo(h.root / "P/a.png");
    photo(h.root / "P/b.png");
    photo(h.root / "c.png");
    h.store.setFolderDestination(h.root / "Out", FilesMenuIdentity::enlarge());
    h.store.setIncludeSubfolders(true, FilesMenuIdentity::enlarge());
    // P/a.png is reached through its folder and again by name, so four mentions come to three
    // files: P/a.png, P/b.png and c.png.
    h.enlarge(4, {h.root / "P", h.root / "c.png", h.root / "P/a.png"});

    ASSERT_EQ(h.presenter->firstRuns.size(), 1u);
    // Compared as a whole below, so a field not set here must still have its default value in the
    // real prompt; that covers the failed count too.
    FilesFirstRunContext expected;
    expected.itemTitle = "Enlarge 4×";
    // The saved export settings at first: Enhance (AI) at 0.5, the format following the source.
    expected.outputs = {{"Enhance (AI)", "4×", "Same as source", (h.root / "Out").string(), 50}};
    expected.uniqueSourceCount = 3;
    expected.includesFolderSelection = true;
    expected.includesSubfolders = true;
    expected.readyCount = 3;
    expected.skippedCount = 0;
    expected.isQuickExport = true;
    EXPECT_EQ(h.presenter->firstRuns[0].context, expected);
    // The title does not name the size, in keeping with one acknowledgement that covers 2×, 4× and
    // 8×.
    EXPECT_EQ(FirstRunSummaryFormatter::text(expected).title, "Quick exports from Files");

    // Photos only: no destination check, and the outputs go beside each source.
    RouterHarness photos;
    photo(photos.root / "a.png");
    // No folder destination was stored in this harness, and the prompt still comes up instead of
    // an error.
    photos.enlarge(2, {photos.root / "a.png"});
    ASSERT_EQ(photos.presenter->firstRuns.size(), 1u);
    EXPECT_EQ(photos.presenter->firstRuns[0].context.outputs.at(0).destination, "Same folder as each source");
    EXPECT_FALSE(photos.presenter->firstRuns[0].context.includesFolderSelection);
}

// The prompt's Files row counts the files the request named (or its folders listed) and its
// Exports row sorts the same files, so ready, skipped and can't-be-exported add up to it. A file
// reached by two names counts once, in the bucket of its first mention; two hard links are two
// names the user sees and each is exported beside itself.
TEST(FilesEnlargeRun, ThePromptsExportsAddUpToItsFiles) {
    struct Case {
        const char* name;
        // Run after the harness exists and before the request. It creates the files and returns
        // the paths in the order they are to be selected, which can decide a file's bucket.
        std::function<std::vector<fs::path>(const fs::path& root)> select; // writes what it selects
        bool recipe;
        const char* files;
        const char* exports;
    };
    auto mixed = [](const fs::path& root) {
        std::vector<fs::path> selection;
        for (const auto& entry : testkit::writeMixedSelection(root / "in"))
            selection.push_back(root / "in" / entry.name);
        return selection;
    };
    const std::vector<Case> cases = {
        {"a photo and seven that can’t be exported", mixed, false, "Files: 8 unique source files",
         "Exports: 1 file ready · 7 can’t be exported"},
        {"the same for a recipe of one output", mixed, true, "Files: 8 unique source files",
         "Exports: 1 file ready · 7 can’t be exported"},
        {"a photo beside an empty x.jpg",
         [](const fs::path& root) {
             // The empty x.jpg is named like a photo and was selected directly, so it counts as a
             // file that fails; it is not dropped from the total.
             photo(root / "a.png");
             testkit::writeText(root / "x.jpg", "");
             return std::vector<fs::path>{root / "a.png", root / "x.jpg"};
         },
         false, "Files: 2 unique source files", "Exports: 1 file ready · 1 can’t be exported"},
        {"a photo and a text file, each also by a link and by a path with ..",
         [](const fs::path& root) {
             photo(root / "a.png");
             testkit::writeText(root / "n.jpg", "Notes.\n");
             fs::create_symlink(root / "a.png", root / "a-link.png");
             fs::create_symlink(root / "n.jpg", root / "n-link.jpg");
             // The folder has to exist for sub/.. to resolve on disk. Six selected names then lead
             // to two files: three of them to a.png and three to n.jpg.
             fs::create_directories(root / "sub");
             return std::vector<fs::path>{root / "a.png",      root / "n.jpg",        root / "a-link.png",
                                          root / "n-link.jpg", root / "sub/../a.png", root / "sub/../n.jpg"};
         },
         false, "Files: 2 unique source files", "Exports: 1 file ready · 1 can’t be exported"},
        {"a photo too large, named twice",
         [](const fs::path& root) {
             photo(root / "a.png");
             // 100000 × 100000 is 10,000 megapixels, far over the limit of 268. It is named twice
             // in the selection but has to be counted as one failure.
             testkit::writeHeaderOnlyPng(root / "huge.png", 100000, 100000);
             fs::create_directories(root / "sub");
             return std::vector<fs::path>{root / "huge.png", root / "a.png", root / "sub/../huge.png"};
         },
         false, "Files: 2 unique source files", "Exports: 1 file ready · 1 can’t be exported"},
        {"a missing path named twice",
         [](const fs::path& root) {
             photo(root / "a.png");
             // gone.jpg is on no disk, yet its two spellings must still be recognised as one path,
             // so the comparison cannot depend on the file existing.
             fs::create_directories(root / "sub");
             return std::vector<fs::path>{root / "gone.jpg", root / "a.png", root / "sub/../gone.jpg"};
         },
         false, "Files: 2 unique source files", "Exports: 1 file ready · 1 can’t be exported"},
        {"a photo and its hard link",
         [](const fs::path& root) {
             photo(root / "a.png");
             // Both names share one file on disk, and resolving paths does not merge them.
             // Counting by file identity would give one source here instead of two.
             fs::create_hard_link(root / "a.png", root / "b.png");
             return std::vector<fs::path>{root / "a.png", root / "b.png"};
         },
         false, "Files: 2 unique source files", "Exports: 2 files ready"},
        {"a pipe selected, then its folder",
         [](const fs::path& root) {
             // The pipe is named like a photo and selected directly, so it is a failure, and the
             // later walk of P adds a.png alone. Opening a pipe for reading ordinarily waits for a
             // writer, so a check that simply opened it could hang.
             photo(root / "P/a.png");
             ::mkfifo((root / "P/p.jpg").c_str(), 0600);
             return std::vector<fs::path>{root / "P/p.jpg", root / "P"};
         },
         false, "Files: 2 unique source files", "Exports: 1 file ready · 1 can’t be exported"},
        {"a folder, then a pipe in it selected",
         [](const fs::path& root) {
             // The same two selections in the other order. The walk of P meets the pipe first and
             // skips it, and naming it afterwards does not turn the skip into a failure.
             photo(root / "P/a.png");
             ::mkfifo((root / "P/p.jpg").c_str(), 0600);
             return std::vector<fs::path>{root / "P", root / "P/p.jpg"};
         },
         false, "Files: 2 unique source files", "Exports: 1 file ready · 1 skipped"},
        {"a folder by its name and by a link, with a link beside its photo",
         [](const fs::path& root) {
             photo(root / "P/a.png");
             // b.png leads to its neighbour a.png, so the photo is exported once and the link
             // counts as skipped. Alias brings the same two entries again and adds nothing.
             fs::create_symlink("a.png", root / "P/b.png");
             fs::create_symlink(root / "P", root / "Alias");
             return std::vector<fs::path>{root / "P", root / "Alias"};
         },
         false, "Files: 2 unique source files", "Exports: 1 file ready · 1 skipped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouterHarness h;
        const std::vector<fs::path> selection = c.select(h.root);
        // The destination is stored per identity, so it has to go under the one the request will
        // run with; otherwise the cases with a folder would end in an error for want of a
        // destination.
        const auto identity = c.recipe ? FilesMenuIdentity::recipe("R1") : FilesMenuIdentity::enlarge();
        h.store.setFolderDestination(h.root / "Out", identity);
        h.twice(c.recipe, selection);
        EXPECT_TRUE(h.presenter->errors.empty());
        ASSERT_EQ(h.presenter->firstRuns.size(), 1u);
        const FilesFirstRunContext& prompt = h.presenter->firstRuns[0].context;
        const auto rows = FirstRunSummaryFormatter::text(prompt).rows;
        // Finds a row by how it begins. A missing row gives an empty string, which fails the
        // comparison instead of reading the end iterator.
        const auto row = [&](const std::string& head) {
            const auto found = std::find_if(rows.begin(), rows.end(),
                                            [&](const std::string& r) { return r.rfind(head, 0) == 0; });
            return found == rows.end() ? std::string() : *found;
        };
        EXPECT_EQ(row("Files: "), c.files);
        EXPECT_EQ(row("Exports: "), c.exports);
        // The rule behind the whole table: each file is in exactly one bucket. For the mixed
        // selection that is 1 ready, 0 skipped and 7 failed, together 8.
        EXPECT_EQ(prompt.readyCount + prompt.skippedCount + prompt.failedCount, prompt.uniqueSourceCount);

        // What the run then reports is what the prompt counted, each file once.
        h.presenter->firstRuns[0].completion(Decision::useDefaults);
        // The job is made to report just the ready files as exported. The skipped and failed
        // counts in the summary must then come from what the router found before the prompt.
        h.finishAll({.exported = static_cast<int>(prompt.readyCount)});
        ASSERT_EQ(h.presenter->finished.size(), 1u);
        const FilesRunSummary& summary = h.presenter->finished[0];
        EXPECT_EQ(std::make_tuple(summary.exported, summary.skipped, summary.failed),
                  std::make_tuple(prompt.readyCount, prompt.skippedCount, prompt.failedCount));
        // Each file that was not exported brings one reason, so the mixed selection gives seven. A
        // file named twice must not give its reason twice.
        EXPECT_EQ(static_cast<std::int64_t>(summary.reasons.size()), prompt.skippedCount + prompt.failedCount);
    }
}

// ---------------------------------------------------------------- submission

TEST(FilesEnlargeRun, EachSizeSubmitsItsOwnQuickExportSettings) {
    RouterHarness h;
    photo(h.root / "a.png");
    h.store.acknowledge(FilesMenuIdentity::enlarge());
    const engine::ResampleMethod methods[] = {engine::ResampleMethod::exact, engine::ResampleMethod::clarity,
                                              engine::ResampleMethod::estimate};
    const int scales[] = {2, 4, 8};
    for (int i = 0; i < 3; ++i) {
        exporting::ExportOptions o;
        o.method = methods[i];
        o.format = engine::ExportFormat::jpeg;
        // The size mode of the options is not set here. The submitted jobs must still have the
        // right one, so it has to come from the requested scale.
        h.store.setEnlargeOptions(o, scales[i]);
    }
    // Requested after all three sets are stored. If the sizes shared one slot, the last set would
    // have replaced the others and the first two jobs would show the wrong method.
    for (int scale : scales) h.enlarge(scale, {h.root / "a.png"});

    ASSERT_EQ(h.submitted.size(), 3u);
    const engine::SizeMode modes[] = {engine::SizeMode::x2, engine::SizeMode::x4, engine::SizeMode::x8};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(scales[i]);
        const auto& job = h.submitted[i];
        EXPECT_EQ(job.options.sizeMode, modes[i]);
        EXPECT_EQ(job.options.method, methods[i]);
        EXPECT_EQ(job.options.format, engine::ExportFormat::jpeg);
        EXPECT_TRUE(job.unattended);
        // Beside each source: no naming, and never assigned outputs or planned sizes.
        EXPECT_FALSE(job.folderBatch);
        // An empty optional converts to false, so these check that the router left the fields
        // unset rather than filling them with empty values.
        EXPECT_FALSE(job.assignedOutputs);
        EXPECT_FALSE(job.plannedSizes);
        EXPECT_FALSE(job.agent);
    }
}

TEST(FilesEnlargeRun, AFolderRunNamesItsOutputsInTheDestination) {
    RouterHarness h;
    photo(h.root / "P/a.png");
    h.store.acknowledge(FilesMenuIdentity::enlarge());
    h.store.setFolderDestination(h.root / "Out", FilesMenuIdentity::enlarge());
    h.enlarge(2, {h.root / "P"});
    ASSERT_EQ(h.submitted.size(), 1u);
    ASSERT_TRUE(h.submitted[0].folderBatch);
    EXPECT_EQ(h.submitted[0].folderBatch->outputFolder, h.root / "Out");
    // No naming template was stored, so this is the one a folder run falls back to.
    EXPECT_EQ(h.submitted[0].folderBatch->templateText, "{source}_{w}x{h}");
    EXPECT_EQ(h.submitted[0].folderBatch->sku, "");
    // The router leaves the date open and does not fix one at submission.
    EXPECT_EQ(h.submitted[0].folderBatch->exportDate, std::nullopt);
}

TEST(FilesEnlargeRun, QuitWhenDoneIsReadWhenTheJobIsSubmitted) {
    for (bool visibleAtDecision : {false, true}) {
        SCOPED_TRACE(visibleAtDecision);
        RouterHarness h;
        photo(h.root / "a.png");
        // The window starts in the opposite state and changes while the prompt is open. With
        // visibleAtDecision false it is visible at the request and hidden at the answer, so
        // quitWhenDone must be true; a value read at the request would come out reversed.
        h.windowVisible = !visibleAtDecision;
        h.enlarge(2, {h.root / "a.png"});
        h.windowVisible = visibleAtDecision;
        h.presenter->firstRuns.at(0).completion(Decision::useDefaults);
        ASSERT_EQ(h.submitted.size(), 1u);
        EXPECT_EQ(h.submitted[0].quitWhenDone, !visibleAtDecision);
    }
}

TEST(FilesEnlargeRun, TheJobsOutcomeIsAnnouncedAsTheRunsSummary) {
    RouterHarness h;
    photo(h.root / "a.png");
    h.store.acknowledge(FilesMenuIdentity::enlarge());
    h.enlarge(2, {h.root / "a.png"});
    // Submitting a job is not the end of the run: nothing is announced until the job reports back.
    EXPECT_TRUE(h.presenter->finished.empty());
    // The outcome maps to the summary as 8 exported, 1 skipped and 1 failed, with the Enhance flag
    // carried over. This selection had no skips or failures before the run, so the counts are the
    // job's own.
    h.finishAll({.exported = 8, .failed = 1, .skippedInRun = 1, .usedEnhance = true});
    EXPECT_EQ(h.presenter->finished, (std::vector<FilesRunSummary>{{"Enlarge 2×", 8, 1, 1, 0, true}}));
}

// ---------------------------------------------------------------- texts made by the router

TEST(FilesEnlargeRun, SizeAndAIDetailTexts) {
    exporting::ExportOptions box;
    box.sizeMode = engine::SizeMode::boundingBox;
    // Fractions are cut off, not rounded: 1920.7 is shown as 1920.
    box.boxWidth = 1920.7;
    box.boxHeight = 1080;
    EXPECT_EQ(FilesRunRouter::sizeLabel(box), "Fit within 1920 × 1080 px");
    // Converting a NaN or an out-of-range double to an integer is undefined in C++, so such values
    // need handling before the conversion. NaN becomes 0, and 1e300 is held at the largest 64-bit
    // signed integer.
    box.boxWidth = std::numeric_limits<double>::quiet_NaN();
    box.boxHeight = 1e300;
    EXPECT_EQ(FilesRunRouter::sizeLabel(box), "Fit within 0 × 9223372036854775807 px");
    exporting::ExportOptions x8;
    x8.sizeMode = engine::SizeMode::x8;
    EXPECT_EQ(FilesRunRouter::sizeLabel(x8), "8×");

    struct Case {
        engine::ResampleMethod method;
        double strength;
        std::optional<int> percent;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A strength of 0.05 shows as 10, not 5, and 2 is capped at 100. 0.125 is exact in binary, so
    // 12.5 is a true half and must round up to 13; rounding halves to even would give 12. Values
    // that are not finite give 100, even negative infinity. The other two methods have no
    // percentage, whatever strength is stored.
    for (const auto& c : std::vector<Case>{{engine::ResampleMethod::estimate, 0.05, 10},
                                           {engine::ResampleMethod::estimate, 0.125, 13},
                                           {engine::ResampleMethod::estimate, 0.5, 50},
                                           {engine::ResampleMethod::estimate, 2, 100},
                                           {engine::ResampleMethod::estimate, nan, 100},
                                           {engine::ResampleMethod::estimate, -INFINITY, 100},
                                           {engine::ResampleMethod::clarity, 0.5, std::nullopt},
                                           {engine::ResampleMethod::exact, 0.5, std::nullopt}}) {
        SCOPED_TRACE(c.strength);
        exporting::ExportOptions o;
        o.method = c.method;
        o.estimateStrength = c.strength;
        EXPECT_EQ(FilesRunRouter::aiDetailPercent(o), c.percent);
    }
}
