// The intents and their runner over recording hooks (no bus, no job service): the order in which
// failures win, when the delegate's count moves, what a finished job gives back, and which
// descriptors may be staged.
#include "agent/service/AgentIntentRunner.h"
#include "agent/service/AgentIntents.h"

#include "platform/Files.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>

using namespace pelorin;
using namespace pelorin::agent;
namespace fs = std::filesystem;
namespace Runner = AgentIntentRunner;

namespace {

// A fixed instant handed out by env.now, so a request's createdAt can be compared by plain
// equality instead of within a tolerance.
const TimePoint t0 = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
const std::string job = "11111111-2222-3333-4444-555555555555";

AgentItem done(const std::string& source, const std::string& output) {
    AgentItem i;
    i.source = source;
    i.state = AgentItemState::completed;
    i.output = output;
    return i;
}

// The hooks capture this, so a World has to stay where it was built: a copy's hooks would still
// write to the first object. The tests therefore keep it as a local and pass it by reference. Hook
// calls are logged in events in the order they happen, while work meant for later waits in posted
// until drainMain runs it.
struct World {
    testkit::TempDir dir;
    std::vector<std::string> events;
    std::deque<std::function<void()>> posted;
    std::vector<AgentRequest> ran;
    bool mainAlive = true;
    bool hasDelegate = true;
    // What the delegate's begin hook returns. The runner hands it back as the quit flag of the
    // matching end report, which is how the tests tell "end, quit when done" from "end".
    bool launchedForWork = true;
    bool onboarded = true;
    int count = 0;
    AgentResult answer;
    Runner::Environment env;

    World() {
        answer.state = AgentResultState::completed;
        // b comes before a on purpose: a result sorted by name would differ from one that keeps
        // the item order.
        answer.items = {done("/in/b.png", "/out/b.png"), done("/in/a.png", "/out/a.png")};
        env.onMain = [this](const std::function<void()>& task) {
            // Returning false without running the task is how this hook says the main thread is
            // going away. Nothing is logged either, so an empty events list proves that no step
            // ran.
            if (!mainAlive) return false;
            events.push_back("main");
            // The task runs inline, before the hook returns, so whatever it logs comes straight
            // after "main".
            task();
            return true;
        };
        // Only queued, not run. This leaves a gap between the end of perform() and the end report,
        // in which a test can see the count still raised.
        env.postMain = [this](std::function<void()> task) { posted.push_back(std::move(task)); };
        env.delegate = [this]() -> std::optional<Runner::Delegate> {
            if (!hasDelegate) return std::nullopt;
            return Runner::Delegate{[this] {
                                        ++count;
                                        events.push_back("begin");
                                        return launchedForWork;
                                    },
                                    [this](bool quit) {
                                        // The count stops at 0, so a second end report would not
                                        // show as -1. The number of reports is read from
                                        // posted.size() instead.
                                        count = std::max(0, count - 1);
                                        events.push_back(quit ? "end, quit when done" : "end");
                                    }};
        };
        env.firstLaunchDone = [this] {
            events.push_back("onboarding");
            return onboarded;
        };
        env.run = [this](const AgentRequest& r) {
            events.push_back("run");
            ran.push_back(r);
            return answer;
        };
        // Only a path; the folder is not created here. Staging has to make it, and the temporary
        // directory keeps it apart from other tests.
        env.stagingRoot = dir / "PelorinShortcuts";
        env.now = [] { return t0; };
        env.newJob = [] { return job; };
        env.isDirectory = [](const std::string&) { return false; };
    }

    // Each task is moved out and popped before it runs, so a task that posts another leaves the
    // queue in a valid state, and the new task is run by the same loop.
    void drainMain() {
        while (!posted.empty()) {
            auto task = std::move(posted.front());
            posted.pop_front();
            task();
        }
    }
};

// What a perform() ended with: the files, or the failure's text, or the file-system error.
struct Outcome {
    std::vector<std::string> files;
    std::optional<AgentIntentFailure> failure;
    bool fileError = false;
};

// Turns the two expected exception types into values that can be compared. When one is thrown,
// files stays empty; an exception of another type passes through and fails the test.
template <class Intent> Outcome perform(const Intent& intent, World& w) {
    Outcome o;
    try {
        o.files = intent.perform(w.env);
    } catch (const AgentIntentFailure& f) {
        o.failure = f;
    } catch (const platform::files::FileError&) {
        o.fileError = true;
    }
    return o;
}

// The write end is closed at once, so code that wrongly read from the pipe would see end of file
// and fail the test instead of blocking it.
int pipeReader() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::close(fds[1]);
    return fds[0];
}

// After writing "abc" the offset is 3, so a plain read from there would return nothing. Content is
// only found by a reader that starts from the beginning.
int memfdWith(const std::string& bytes) {
    int fd = ::memfd_create("photo", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd; // its offset is at the end, as a sender leaves it
}

AgentIntentFailure invalid(const std::string& message) {
    return AgentIntentFailure(AgentErrorCode::invalidArgument, message);
}

const AgentIntentFailure notOnboarded(AgentErrorCode::onboardingIncomplete, "Open Pelorin once to finish setup.");
const AgentIntentFailure saveToFailure = invalid("Save To needs a folder on this computer.");
const AgentIntentFailure noSource = invalid("At least one source is required.");

} // namespace

// One intent and one World start broken in several ways at once and are shared by the rows, so the
// mends add up and the row order is the order in which the checks run. A new check needs both a
// row at its place and its fault in the setup below the table.
TEST(AgentIntentRunner, enlargeImagesFailuresWinInThePartsOrder) {
    // Each row fixes the failure of the row before it; everything after stays broken.
    struct Case {
        // More than a label: the loop compares it with "onboarding" and "job" to decide what to
        // expect, so renaming those rows changes the checks.
        std::string what;
        std::function<void(EnlargeImagesIntent&, World&)> mend;
        std::optional<AgentIntentFailure> failure;
        bool fileError = false;
    };
    // Size and Save To each fail at two stages. An unset pixel value is refused early, while 0
    // counts as given and is refused only when the request is checked. Likewise the https address
    // is no local folder, while the relative "out" passes that test and fails later as not
    // absolute. The first row mends nothing, and its message shows "pipe.png" for "../pipe.png".
    const Case cases[] = {
        {"staging", [](EnlargeImagesIntent&, World&) {},
         invalid("The image \u201Cpipe.png\u201D is not a regular file.")},
        {"staging on disk",
         [](EnlargeImagesIntent& i, World& w) {
             // Swaps out the pipe for readable content. The following rows stage this same
             // descriptor again, which works only if each read starts at the beginning.
             i.images = {IntentFile::withContent("a.png", memfdWith("png"))};
             testkit::writeText(w.dir / "blocked", "a file where the staging root goes");
             // The parent of this root is an ordinary file, so the staging folder cannot be
             // created. That surfaces as a file-system error, not as an intent failure.
             w.env.stagingRoot = w.dir / "blocked" / "PelorinShortcuts";
         },
         std::nullopt, true},
        {"size", [](EnlargeImagesIntent&, World& w) { w.env.stagingRoot = w.dir / "PelorinShortcuts"; },
         invalid("Size \u201CLong edge\u201D needs a pixel value.")},
        {"Save To", [](EnlargeImagesIntent& i, World&) { i.longEdgePixels = 0; }, saveToFailure},
        {"request: sources",
         [](EnlargeImagesIntent& i, World&) {
             i.saveTo = IntentFile::at("out");
             // Without images the missing source is reported ahead of the pixel value of 0, which
             // is still wrong and has its turn in the next row.
             i.images.clear();
         },
         noSource},
        {"request: size", [](EnlargeImagesIntent& i, World&) { i.images = {IntentFile::at("/in/a.png")}; },
         invalid("size long_edge needs a pixel value of at least 1.")},
        {"request: destination", [](EnlargeImagesIntent& i, World&) { i.longEdgePixels = 3000; },
         AgentIntentFailure(AgentErrorCode::notAbsolutePath,
                            "Paths must be absolute (start with /); ~ and relative paths are not accepted.")},
        {"onboarding", [](EnlargeImagesIntent& i, World&) { i.saveTo = IntentFile::at("file:///out"); }, notOnboarded},
        {"job", [](EnlargeImagesIntent&, World& w) { w.onboarded = true; },
         AgentIntentFailure(AgentErrorCode::sourceMissing, "Gone.")},
    };
    World w;
    w.onboarded = false;
    // Even the fully mended intent ends in a failure, taken from the job's own answer, so the last
    // row also has something definite to compare.
    w.answer.state = AgentResultState::rejected;
    w.answer.error = AgentErrorInfo{AgentErrorCode::sourceMissing, "Gone."};
    EnlargeImagesIntent intent;
    intent.images = {IntentFile::at("/in/a.png"), IntentFile::withContent("../pipe.png", pipeReader())};
    intent.size = "longEdge";
    intent.saveTo = IntentFile::at("https://example.com/out");
    for (const auto& c : cases) {
        c.mend(intent, w);
        // The World outlives the row, so its log is cleared here and its posted tasks are drained
        // below. The ran list is left to grow for the total at the end.
        w.events.clear();
        auto o = perform(intent, w);
        EXPECT_EQ(o.failure, c.failure) << c.what;
        EXPECT_EQ(o.fileError, c.fileError) << c.what;
        // Nothing before the onboarding step reaches the main thread or the delegate.
        bool reachedRunner = c.what == "onboarding" || c.what == "job";
        EXPECT_EQ(!w.events.empty(), reachedRunner) << c.what;
        // The onboarding check comes after begin has raised the count, so that refusal owes an end
        // report just as a finished job does.
        EXPECT_EQ(w.posted.size(), reachedRunner ? 1u : 0u) << c.what;
        w.drainMain();
        EXPECT_EQ(w.count, 0) << c.what;
    }
    EXPECT_EQ(w.ran.size(), 1u); // only the last case ran a job
}

// The same walk for recipes, with mends that add up. Removing the only image cures the staging
// failure but leaves no source, and that shows only after Save To and the recipe name have been
// mended.
TEST(AgentIntentRunner, runRecipeFailuresWinInThePartsOrder) {
    struct Case {
        std::string what;
        std::function<void(RunRecipeIntent&, World&)> mend;
        std::optional<AgentIntentFailure> failure;
    };
    const Case cases[] = {
        {"staging", [](RunRecipeIntent&, World&) {}, invalid("The image \u201Cimage\u201D is not a regular file.")},
        {"Save To", [](RunRecipeIntent& i, World&) { i.images.pop_back(); }, saveToFailure},
        {"request: recipe", [](RunRecipeIntent& i, World&) { i.saveTo.reset(); },
         invalid("recipe_run needs a recipe id or name.")},
        {"request: sources", [](RunRecipeIntent& i, World&) { i.recipe = "web"; }, noSource},
        {"onboarding", [](RunRecipeIntent& i, World&) { i.images = {IntentFile::at("/in/a.png")}; }, notOnboarded},
        {"job", [](RunRecipeIntent&, World& w) { w.onboarded = true; }, std::nullopt},
    };
    World w;
    w.onboarded = false;
    RunRecipeIntent intent;
    // Content without a name is called "image" in the message. The null device opens without
    // trouble but is not a regular file, so it is refused.
    intent.images = {IntentFile::withContent("", ::open("/dev/null", O_RDONLY | O_CLOEXEC))};
    // Save To given as content has no path behind it, so it cannot name a folder even though the
    // descriptor itself is readable.
    intent.saveTo = IntentFile::withContent("out", memfdWith(""));
    for (const auto& c : cases) {
        c.mend(intent, w);
        auto o = perform(intent, w);
        EXPECT_EQ(o.failure, c.failure) << c.what;
    }
    // Earlier rows must not have reached the job, so the first recorded request is the fully
    // mended one.
    ASSERT_EQ(w.ran.size(), 1u);
    EXPECT_EQ(w.ran[0].command, AgentCommand::recipeRun);
    EXPECT_EQ(w.ran[0].recipe, "web");
    EXPECT_EQ(w.ran[0].job, job);
    EXPECT_EQ(w.ran[0].createdAt, t0);
}

// The third row is the telling one: a launch for work that stops at onboarding still has to report
// its end with the quit flag, or the count would stay at 1.
TEST(AgentIntentRunner, theCountMovesOncePerRunPastStepOneAndTheEndReportIsPosted) {
    struct Case {
        std::string what;
        bool launchedForWork;
        bool onboarded;
        std::string end;
    };
    const Case cases[] = {
        {"for work", true, true, "end, quit when done"},
        {"interactive", false, true, "end"},
        {"before onboarding", true, false, "end, quit when done"},
    };
    for (const auto& c : cases) {
        World w;
        w.launchedForWork = c.launchedForWork;
        w.onboarded = c.onboarded;
        EnlargeImagesIntent intent;
        intent.images = {IntentFile::at("/in/a.png")};
        perform(intent, w);
        // begin comes before the onboarding check, so the count is already raised when that check
        // refuses.
        std::vector<std::string> expected{"main", "begin", "onboarding"};
        if (c.onboarded) expected.push_back("run");
        EXPECT_EQ(w.events, expected) << c.what;
        // Counted until the posted report runs on the main thread.
        EXPECT_EQ(w.count, 1) << c.what;
        ASSERT_EQ(w.posted.size(), 1u) << c.what;
        w.drainMain();
        EXPECT_EQ(w.count, 0) << c.what;
        EXPECT_EQ(w.events.back(), c.end) << c.what;
    }
}

// A missing delegate drops the begin and end reports only; the onboarding check and the job still
// run as usual.
TEST(AgentIntentRunner, withoutTheApplicationsDelegateNothingIsCountedOrQuit) {
    World w;
    w.hasDelegate = false;
    EnlargeImagesIntent intent;
    intent.images = {IntentFile::at("/in/a.png")};
    auto o = perform(intent, w);
    EXPECT_FALSE(o.failure);
    EXPECT_EQ(w.events, (std::vector<std::string>{"main", "onboarding", "run"}));
    EXPECT_TRUE(w.posted.empty());
    EXPECT_EQ(w.count, 0);
}

TEST(AgentIntentRunner, aMainThreadThatIsGoingAwayStartsNothing) {
    World w;
    w.mainAlive = false;
    EnlargeImagesIntent intent;
    intent.images = {IntentFile::at("/in/a.png")};
    auto o = perform(intent, w);
    EXPECT_EQ(o.failure, AgentIntentFailure(AgentErrorCode::internalError, "Unexpected internal error."));
    EXPECT_TRUE(w.events.empty());
    EXPECT_TRUE(w.ran.empty());
    EXPECT_TRUE(w.posted.empty());
}

// The job's state decides, not its items: two finished files are present in each row, yet only
// completed returns them. The partial text counts one failure among b, a and c, hence "1 of 3",
// and names c.png. The failed row has no job error and takes "Broken." from the item, while
// rejected and cancelled keep the job's own error.
TEST(AgentIntentRunner, onlyACompletedJobGivesItsFilesInItemOrder) {
    const AgentErrorInfo broken{AgentErrorCode::unreadableSource, "Broken."};
    struct Case {
        AgentResultState state;
        std::optional<AgentErrorInfo> error;
        std::optional<AgentIntentFailure> failure;
    };
    const Case cases[] = {
        {AgentResultState::completed, std::nullopt, std::nullopt},
        {AgentResultState::partial, std::nullopt,
         AgentIntentFailure(
             AgentErrorCode::unreadableSource,
             "1 of 3 images could not be exported. First problem: c.png \u2014 unreadable_source: Broken.")},
        {AgentResultState::failed, std::nullopt, AgentIntentFailure(AgentErrorCode::unreadableSource, "Broken.")},
        {AgentResultState::rejected, AgentErrorInfo{AgentErrorCode::recipeNotFound, "No recipe."},
         AgentIntentFailure(AgentErrorCode::recipeNotFound, "No recipe.")},
        {AgentResultState::cancelled, AgentErrorInfo{AgentErrorCode::cancelled, "The job was cancelled."},
         AgentIntentFailure(AgentErrorCode::cancelled, "The job was cancelled.")},
    };
    for (const auto& c : cases) {
        World w;
        w.answer.state = c.state;
        w.answer.error = c.error;
        AgentItem failed;
        failed.source = "/in/c.png";
        // For a completed job the third item is skipped but still carries an error and no output.
        // It must neither raise a failure nor add an empty entry to the files.
        failed.state = c.state == AgentResultState::completed ? AgentItemState::skipped : AgentItemState::failed;
        failed.error = broken;
        w.answer.items.push_back(failed);
        RunRecipeIntent intent{.recipe = "web", .images = {IntentFile::at("/in/b.png"), IntentFile::at("/in/a.png")}};
        auto o = perform(intent, w);
        EXPECT_EQ(o.failure, c.failure) << wireValue(c.state);
        if (!c.failure) EXPECT_EQ(o.files, (std::vector<std::string>{"/out/b.png", "/out/a.png"}));
        w.drainMain();
        EXPECT_EQ(w.count, 0);
    }
}

TEST(AgentIntentRunner, theRequestCarriesTheParametersAndStagedContentInPlace) {
    World w;
    EnlargeImagesIntent intent;
    // Three spellings in one list: the escaped %20 becomes a space, the staged content keeps its
    // middle position, and "/in/./c.jpg" loses its dot part.
    intent.images = {IntentFile::at("file:///in/a%20b.png"),
                     IntentFile::withContent("../x.png", memfdWith("PNG bytes")), IntentFile::at("/in/./c.jpg")};
    intent.size = "longEdge";
    intent.longEdgePixels = 3000;
    intent.method = EnlargeMethodOption::enhance;
    intent.format = EnlargeFormatOption::png;
    intent.saveTo = IntentFile::at("/out/");
    ASSERT_FALSE(perform(intent, w).failure);
    ASSERT_EQ(w.ran.size(), 1u);
    const auto& r = w.ran[0];
    EXPECT_EQ(r.job, job);
    EXPECT_EQ(r.command, AgentCommand::enlarge);
    ASSERT_EQ(r.sources->size(), 3u);
    EXPECT_EQ((*r.sources)[0].path, "/in/a b.png");
    fs::path staged = (*r.sources)[1].path;
    EXPECT_EQ(staged.filename(), "x.png");
    // One folder lies between the staging root and the file, so the path is root, folder, x.png.
    // Dropping "../" from the sent name keeps the file inside that folder.
    EXPECT_EQ(staged.parent_path().parent_path(), w.env.stagingRoot);
    EXPECT_EQ(testkit::readText(staged), "PNG bytes"); // read from the start, not the sender's offset
    EXPECT_EQ((*r.sources)[2].path, "/in/c.jpg");
    EXPECT_EQ(r.size, (AgentSize{.mode = AgentSizeMode::longEdge, .value = 3000.0}));
    EXPECT_EQ(r.method, AgentMethod::enhance);
    // Never set on the intent: choosing enhance brings a strength of 0.5. The plain intent below
    // has no method and so no strength.
    EXPECT_EQ(r.strength, 0.5);
    EXPECT_EQ(r.format, AgentFormat::png);
    EXPECT_EQ(r.out, "/out");

    // Defaults: x4, no method, the source's format, no destination.
    World d;
    EnlargeImagesIntent plain;
    plain.images = {IntentFile::at("/in/a.png")};
    ASSERT_FALSE(perform(plain, d).failure);
    EXPECT_EQ(d.ran[0].size, (AgentSize{.mode = AgentSizeMode::x4}));
    EXPECT_FALSE(d.ran[0].method || d.ran[0].strength || d.ran[0].out);
    EXPECT_EQ(d.ran[0].format, AgentFormat::same);
}

// The cap is passed in as 16 so both sides of it can be tried: 16 bytes are read and 17 refused.
// The write-only row opens the same regular file as the first, so it passes the type check and
// fails on access alone.
TEST(AgentIntentRunner, onlyRegularFilesUpToTheCapAreStaged) {
    testkit::TempDir dir;
    testkit::writeText(dir / "photo.png", "0123456789");
    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    ::close(sockets[1]);
    // A row with bytes must be read and give exactly those, where an empty string still means
    // success. Without bytes, refusal is the end of the expected message after the file's name.
    struct Case {
        std::string what;
        int fd;
        std::optional<std::string> bytes;
        std::string refusal;
    };
    const Case cases[] = {
        {"regular file", ::open((dir / "photo.png").c_str(), O_RDONLY | O_CLOEXEC), "0123456789", ""},
        {"memfd", memfdWith("abc"), "abc", ""},
        {"empty memfd", memfdWith(""), "", ""},
        {"at the cap", memfdWith(std::string(16, 'x')), std::string(16, 'x'), ""},
        {"over the cap", memfdWith(std::string(17, 'x')), std::nullopt, "is larger than 16 bytes."},
        {"pipe", pipeReader(), std::nullopt, "is not a regular file."},
        {"socket", sockets[0], std::nullopt, "is not a regular file."},
        {"device", ::open("/dev/zero", O_RDONLY | O_CLOEXEC), std::nullopt, "is not a regular file."},
        {"folder", ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), std::nullopt,
         "is not a regular file."},
        {"write-only", ::open((dir / "photo.png").c_str(), O_WRONLY | O_CLOEXEC), std::nullopt, "cannot be read."},
    };
    for (const auto& c : cases) {
        // Catches a descriptor that could not be opened, which would otherwise look like a refusal
        // by the code under test.
        ASSERT_GE(c.fd, 0) << c.what;
        IntentContent content("p.png", c.fd);
        if (c.bytes) {
            EXPECT_EQ(Runner::readContent(content, 16), *c.bytes) << c.what;
        } else {
            // Returns the failure that was thrown. If the read succeeds it returns an
            // internalError instead, which cannot equal the expected invalidArgument, so the row
            // fails with a clear difference.
            EXPECT_EQ(([&] {
                          try {
                              Runner::readContent(content, 16);
                          } catch (const AgentIntentFailure& f) {
                              return f;
                          }
                          return AgentIntentFailure(AgentErrorCode::internalError, "read");
                      }()),
                      invalid("The image \u201Cp.png\u201D " + c.refusal))
                << c.what;
        }
    }
    // The size is refused from the file's length, before anything is read.
    int sparse = memfdWith("");
    // Gives the file a length one byte over the cap without writing any data. The message counts
    // in decimal units, so 2'000'000 reads as "2 MB".
    ASSERT_EQ(::ftruncate(sparse, 2'000'001), 0);
    IntentContent big("big.tif", sparse);
    try {
        Runner::readContent(big, 2'000'000);
        ADD_FAILURE() << "read a file over the cap";
    } catch (const AgentIntentFailure& f) {
        EXPECT_EQ(f, invalid("The image \u201Cbig.tif\u201D is larger than 2 MB."));
    }
    // Pins the real limit, since the cases above pass in small caps of their own.
    EXPECT_EQ(Runner::maxContentBytes, 500'000'000u);
}
