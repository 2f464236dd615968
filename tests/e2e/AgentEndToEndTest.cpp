// The built pelorin as scripts use it: request file, run URL, result file; each case in its own
// temporary home with no display.
#include "AgentClient.h"

#include "agent/AgentFileStore.h"
#include "agent/AgentJobLink.h"
#include "platform/Version.h"
#include "recipes/RecipeStore.h"
#include "testkit/HoldPoints.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/stat.h>

#include <thread>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

// A folder holding copies of the sample photos and one text file.
fs::path sampleFolder(const testkit::TempHome& home) {
    fs::path in = home.root() / "in";
    fs::create_directories(in);
    for (const char* name : {"astronaut", "coffee", "chelsea"})
        fs::copy_file(testkit::samplePhoto(name), in / (std::string(name) + ".png"));
    // The file that is no photo: a folder walk over these four files has to come back with three.
    testkit::writeText(in / "notes.txt", "not a photo");
    return in;
}

// Keeps the permission bits and drops the file type, so a regular file with st_mode 0100600 gives
// 0600.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace

// Every submit here is a complete process run, so each answer must be in the outbox by the time
// submit returns and is read without polling.
TEST(AgentEndToEnd, informationCommandsAnswerAtOnce) {
    testkit::TempHome home;
    AgentClient client;

    auto doctor = client.request(AgentCommand::doctor);
    auto run = client.submit(doctor);
    EXPECT_EQ(run.status, 0) << run.error;
    auto answer = client.result(doctor.job);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->state, AgentResultState::completed);
    EXPECT_EQ(answer->app.version, platform::appVersion());
    EXPECT_EQ(answer->app.appId, "com.pelorin.app");
    EXPECT_EQ(answer->request.command, AgentCommand::doctor);
    // The command has to report one and the same instant as start and finish.
    EXPECT_EQ(answer->startedAt, *answer->finishedAt);
    // Results can name paths on the user's disk, so the document and its folder are open to their
    // owner alone.
    EXPECT_EQ(modeOf(client.agentDirectory() / "outbox" / (doctor.job + ".json")), 0600u);
    EXPECT_EQ(modeOf(client.agentDirectory() / "outbox"), 0700u);

    auto list = client.request(AgentCommand::recipeList);
    client.submit(list);
    ASSERT_TRUE(client.result(list.job));
    EXPECT_TRUE(client.result(list.job)->recipes.has_value());

    auto status = client.request(AgentCommand::status);
    // The process that answered the doctor request has already exited, so the new one can know
    // that job only from what was left on disk.
    status.targetJob = doctor.job;
    client.submit(status);
    EXPECT_EQ(client.result(status.job)->state, AgentResultState::completed);

    auto unknown = client.request(AgentCommand::status);
    // An id no request was ever written for. The status request itself is well formed; it is
    // rejected for its target.
    unknown.targetJob = client.newJob();
    client.submit(unknown);
    auto refused = client.result(unknown.job);
    EXPECT_EQ(refused->state, AgentResultState::rejected);
    EXPECT_EQ(refused->error, (AgentErrorInfo{AgentErrorCode::invalidArgument, "No job with that id is known."}));
}

TEST(AgentEndToEnd, dryRunPlansAFolderWithoutWritingAnything) {
    testkit::TempHome home;
    AgentClient client;
    fs::path in = sampleFolder(home);
    fs::path out = home.root() / "Enlarged";

    auto r = client.request(AgentCommand::enlarge);
    r.sources = std::vector<AgentSource>{{in.string(), AgentSourceKind::folder}};
    r.out = out.string();
    r.size = AgentSize{.mode = AgentSizeMode::longEdge, .value = 1024.0};
    r.method = AgentMethod::clarity;
    r.format = AgentFormat::webp;
    r.quality = 80;
    // Traced for the first photo: source "astronaut" and method "clarity" give
    // "astronaut-clarity", and the chosen format adds ".webp".
    r.name = "{source}-{method}";
    r.dryRun = true;
    EXPECT_EQ(client.submit(r).status, 0);

    auto result = client.result(r.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::completed);
    EXPECT_EQ(result->dryRun, true);
    ASSERT_TRUE(result->plan);
    ASSERT_EQ(result->plan->items.size(), 3u);
    EXPECT_EQ(result->plan->willExport, 3);
    // Walker order: sorted by path; the text file is dropped silently.
    EXPECT_EQ(result->plan->items[0].output, (out / "astronaut-clarity.webp").string());
    EXPECT_EQ(result->plan->items[0].width, 1024);
    EXPECT_EQ(result->plan->items[1].output, (out / "chelsea-clarity.webp").string());
    EXPECT_EQ(result->plan->items[1].format, AgentFormat::webp);
    // A dry run reports through the plan; the item rows stay empty because nothing was exported.
    EXPECT_TRUE(result->items.empty());
    EXPECT_EQ(result->request.format, AgentFormat::webp);
    // Neither the output folder nor a job link in state may appear. The result in the outbox is
    // the one trace a dry run is expected to leave.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(client.agentDirectory() / "state" / (r.job + ".json")));
}

TEST(AgentEndToEnd, refusedRequestsEndAsRejectedResults) {
    testkit::TempHome home;
    AgentClient client;

    auto relative = client.request(AgentCommand::enlarge);
    // The path has no leading slash, and the refusal must say so by its code. No such photo exists
    // in the home, so a different check coming first would show as another code.
    relative.sources = std::vector<AgentSource>{{"photos/a.jpg", AgentSourceKind::file}};
    relative.dryRun = true;
    client.submit(relative);
    auto result = client.result(relative.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::rejected);
    EXPECT_EQ(result->error->code, AgentErrorCode::notAbsolutePath);
    // An optional equals a plain value only when it holds one, so this asks for a plan that is
    // present and empty, not for an absent one.
    EXPECT_EQ(result->plan, AgentPlan{});
    EXPECT_EQ(result->request.command, AgentCommand::enlarge);
    EXPECT_FALSE(result->request.size); // echoed as received

    std::string broken = client.newJob();
    // The body cannot be parsed, so the job id can come only from the URL and the file name. That
    // is enough to address the rejection to the right outbox document.
    client.writeRaw(broken, "{not json");
    // The refusal is told in the result document; the exit status stays 0.
    EXPECT_EQ(AgentClient::run({AgentClient::runURL(broken)}).status, 0);
    auto unreadable = client.result(broken);
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->error,
              (AgentErrorInfo{AgentErrorCode::invalidArgument, "The request file is not a valid agent request."}));

    // No request file: nothing is written, and the program still ends.
    std::string missing = client.newJob();
    EXPECT_EQ(AgentClient::run({AgentClient::runURL(missing)}).status, 0);
    EXPECT_FALSE(client.result(missing));
}

TEST(AgentEndToEnd, requestsBeforeOnboardingAreRefused) {
    testkit::TempHome home;
    // With false the constructor leaves firstLaunchDone unset, so this home looks like one where
    // the program was never opened.
    AgentClient client(false);
    auto r = client.request(AgentCommand::doctor);
    EXPECT_EQ(client.submit(r).status, 0);
    auto result = client.result(r.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::rejected);
    EXPECT_EQ(result->error,
              (AgentErrorInfo{AgentErrorCode::onboardingIncomplete, "Open Pelorin once to finish setup."}));
    // The command is echoed even in this refusal, so the request file must have been read before
    // the answer was written.
    EXPECT_EQ(result->request.command, AgentCommand::doctor);
}

TEST(AgentEndToEnd, aRepeatedRunURLChangesNothing) {
    testkit::TempHome home;
    AgentClient client;
    auto r = client.request(AgentCommand::doctor);
    client.submit(r);
    // Kept as raw text, not decoded, so that even a change of layout or timestamp in the document
    // would show.
    auto first = client.resultText(r.job);
    ASSERT_TRUE(first);
    // Dated an hour back: any write of the document shows, even one within the second its
    // timestamps name.
    const fs::path document = client.agentDirectory() / "outbox" / (r.job + ".json");
    const auto dated = fs::last_write_time(document) - std::chrono::hours(1);
    fs::last_write_time(document, dated);
    // The inode catches a write that goes to a new file and is then renamed over the old one: text
    // and date could match, but the inode would differ. The stat comes after the back-dating, so
    // both snapshots describe the same prepared file.
    struct stat before {};
    ASSERT_EQ(::stat(document.c_str(), &before), 0);
    EXPECT_EQ(AgentClient::run({AgentClient::runURL(r.job)}).status, 0);
    EXPECT_EQ(client.resultText(r.job), first);
    struct stat after {};
    ASSERT_EQ(::stat(document.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "the document was replaced";
    EXPECT_EQ(fs::last_write_time(document), dated) << "the document was written again";
}

// The first process stands at its job's first photo while the second launch runs, so the second
// can only hand its URL over: the first answers it, then finishes its own job.
TEST(AgentEndToEnd, aSecondProcessHandsItsURLToTheFirst) {
    testkit::TempHome home;
    AgentClient client;
    auto first = client.request(AgentCommand::enlarge);
    const fs::path photo = home.root() / "in" / "a.png";
    testkit::writePng(photo, {.width = 24, .height = 16});
    first.sources = std::vector<AgentSource>{{photo.string(), AgentSourceKind::file}};
    first.out = (home.root() / "out").string();
    first.method = AgentMethod::exact;
    first.notify = false;
    auto second = client.request(AgentCommand::recipeList);
    // Both request files are in place before either launch, so the second process has nothing to
    // bring but its URL.
    client.write(first);
    client.write(second);

    // Set up before the launch, so the program cannot get past its first decode before the hold
    // exists.
    testkit::HoldPoints hold({"decode#1"});
    auto instance = AgentClient::start({AgentClient::runURL(first.job)});
    ASSERT_TRUE(instance.started());
    ASSERT_TRUE(hold.awaitReached("decode#1"));

    auto handed = AgentClient::run({AgentClient::runURL(second.job)});
    EXPECT_EQ(handed.status, 0) << handed.error;
    EXPECT_TRUE(client.result(second.job)); // answered by the first process before it returned
    // The first process is still held in its own job here, which shows that it answered the recipe
    // list in the middle of that job and not after it.
    EXPECT_TRUE(instance.running());
    // Released before the wait below, since the held process cannot finish its job and exit until
    // then.
    hold.release();
    EXPECT_EQ(AgentClient::wait(instance).status, 0);
    ASSERT_TRUE(client.result(first.job));
    EXPECT_EQ(client.result(first.job)->state, AgentResultState::completed);
}

TEST(AgentEndToEnd, aJobLeftRunningByAKilledProcessIsSettledTruthfully) {
    testkit::TempHome home;
    AgentClient client;
    // What a process killed mid-job leaves: a running result and its link, nothing exported.
    std::string job = client.newJob();
    // finishedAt is left unset, as the job never ended; settling has to fill it in.
    AgentResult running;
    running.job = job;
    running.state = AgentResultState::running;
    running.startedAt = running.updatedAt = std::chrono::system_clock::now();
    // One row was being worked on and one had not begun. Both must end with the same error, so the
    // two states are covered together.
    running.items = {{.source = testkit::samplePhoto("coffee").string(), .state = AgentItemState::running},
                     {.source = testkit::samplePhoto("chelsea").string(), .state = AgentItemState::pending}};
    // The program has not run in this home yet, so the folders it would have made are made by hand
    // before the documents are written.
    AgentFileStore::ensureDirectory(client.agentDirectory() / "outbox");
    AgentFileStore::ensureDirectory(client.agentDirectory() / "state");
    AgentFileStore::writeAtomically(AgentProtocol::makeEncoder().encode(running),
                                    client.agentDirectory() / "outbox" / (job + ".json"));
    // The link names no queue job and no queue item, and the planned output does not exist.
    // Nothing on disk can therefore speak for a finished export, and failed is the truthful end.
    AgentJobLink link{.job = job,
                      .cancelRequested = false,
                      .queueJobs = {},
                      .items = {{.source = running.items[0].source,
                                 .queueItem = std::nullopt,
                                 .plannedOutput = (home.root() / "out" / "coffee.png").string(),
                                 .overwrite = false}}};
    AgentFileStore::writeAtomically(link.toJson().dump(), client.agentDirectory() / "state" / (job + ".json"));

    // Asking for the status makes the new process settle the old job. The status request completes
    // as a job of its own, even though the job it asks about turns out failed.
    auto status = client.request(AgentCommand::status);
    status.targetJob = job;
    client.submit(status);
    EXPECT_EQ(client.result(status.job)->state, AgentResultState::completed);

    auto settled = client.result(job);
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->state, AgentResultState::failed);
    ASSERT_TRUE(settled->finishedAt);
    for (const auto& item : settled->items) EXPECT_EQ(item.error->code, AgentErrorCode::appQuit);

    // Cancelling it afterwards changes nothing.
    auto cancel = AgentClient::run({"pelorin://agent-cancel?job=" + job});
    EXPECT_EQ(cancel.status, 0);
    // Compares the whole result, timestamps included, so a cancel that merely rewrote the document
    // with a later time would fail here.
    EXPECT_EQ(client.result(job), settled);
}

TEST(AgentEndToEnd, aLaunchThatNeedsAWindowFailsWithoutADisplay) {
    testkit::TempHome home;
    AgentClient client;
    // No arguments means no agent URL, so this is an ordinary launch. The client's constructor
    // took DISPLAY and WAYLAND_DISPLAY out of the environment that the program inherits.
    auto run = AgentClient::run({});
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.error.find("needs a window"), std::string::npos) << run.error;
}

TEST(AgentEndToEnd, recipesAreListedAndPlannedByTheirOwnRules) {
    testkit::TempHome home;
    AgentClient client;
    recipes::RecipeDraft web;
    web.id = "web";
    web.name = "Web";
    recipes::RecipeOutputDraft large;
    large.method = engine::ResampleMethod::exact;
    large.sizeMode = engine::SizeMode::longEdge;
    large.sizeValue = 1200;
    large.format = engine::ExportFormat::jpeg;
    large.namingTemplate = "{source}-web";
    // Copied from the first output, so both share the method and the "{source}-web" template. Only
    // the extension keeps their files apart: coffee-web.jpg at 1200 and coffee-web.png at 900.
    recipes::RecipeOutputDraft small = large;
    small.sizeValue = 900;
    small.format = engine::ExportFormat::png;
    web.outputs = {large, small};
    recipes::RecipeStore::save(web);

    auto list = client.request(AgentCommand::recipeList);
    client.submit(list);
    auto listed = client.result(list.job);
    ASSERT_TRUE(listed && listed->recipes);
    ASSERT_EQ(listed->recipes->size(), 1u);
    EXPECT_EQ((*listed->recipes)[0], (AgentRecipeInfo{"web", "Web", true, std::nullopt}));

    fs::path out = home.root() / "out";
    auto run = client.request(AgentCommand::recipeRun);
    // Found by its name here and by its id "web" further down, so both ways of naming a recipe are
    // covered.
    run.recipe = "Web";
    run.sources = std::vector<AgentSource>{{testkit::samplePhoto("coffee").string(), AgentSourceKind::file}};
    run.out = out.string();
    run.dryRun = true;
    client.submit(run);
    auto planned = client.result(run.job);
    ASSERT_TRUE(planned);
    ASSERT_EQ(planned->state, AgentResultState::completed) << planned->error->message;
    EXPECT_EQ(planned->request.recipe, "Web");
    ASSERT_TRUE(planned->plan);
    // One source times two outputs gives two planned items, in the order in which the recipe lists
    // its outputs.
    ASSERT_EQ(planned->plan->items.size(), 2u);
    EXPECT_EQ(planned->plan->items[0].output, (out / "coffee-web.jpg").string());
    EXPECT_EQ(planned->plan->items[0].width, 1200);
    EXPECT_EQ(planned->plan->items[1].output, (out / "coffee-web.png").string());

    auto withName = client.request(AgentCommand::recipeRun);
    withName.recipe = "web";
    // A name template is valid for enlarge, but a recipe brings its own. The request is refused as
    // a whole; the extra field is not silently dropped.
    withName.name = "{source}";
    withName.sources = run.sources;
    client.submit(withName);
    EXPECT_EQ(client.result(withName.job)->error->message,
              "recipe_run takes a recipe and sources only; the recipe decides size, method, format and naming.");

    auto missing = client.request(AgentCommand::recipeRun);
    // Matches neither the id nor the name of the one saved recipe, and the message quotes it back
    // as it was given.
    missing.recipe = "Print";
    missing.sources = run.sources;
    client.submit(missing);
    EXPECT_EQ(client.result(missing.job)->error,
              (AgentErrorInfo{AgentErrorCode::recipeNotFound, "No saved recipe has the id or name “Print”."}));
}

namespace {

// Returns the leading bytes so that a test can judge a format by content and not by extension. A
// file shorter than asked for gives a shorter string, which makes the comparison fail without
// throwing.
std::string signature(const fs::path& file, std::size_t bytes) {
    auto text = testkit::readText(file);
    return text.substr(0, bytes);
}

} // namespace

TEST(AgentEndToEnd, enlargesFilesAndFoldersWithReceiptsAndNamingPolicies) {
    testkit::TempHome home;
    AgentClient client;
    fs::path in = home.root() / "in";
    const fs::path coffee = in / "coffee.png";
    const fs::path chelsea = in / "chelsea.jpg";
    // Small inputs keep the real exports quick and the sizes easy to follow: 90×60 at x2 is
    // 180×120, the size that appears in the default output name "coffee_180x120.jpg".
    testkit::writePng(coffee, {.width = 90, .height = 60, .from = testkit::samplePhoto("coffee")});
    testkit::writeJpeg(chelsea, {.width = 90, .height = 60, .from = testkit::samplePhoto("chelsea")});
    fs::path out = home.root() / "out";

    auto exact = client.request(AgentCommand::enlarge);
    exact.sources = std::vector<AgentSource>{{coffee.string(), AgentSourceKind::file},
                                             {chelsea.string(), AgentSourceKind::file}};
    exact.out = out.string();
    exact.method = AgentMethod::exact;
    exact.size = AgentSize{.mode = AgentSizeMode::x2};
    exact.format = AgentFormat::jpeg;
    exact.quality = 80;
    auto run = client.submit(exact);
    EXPECT_EQ(run.status, 0) << run.error;
    auto result = client.result(exact.job);
    ASSERT_TRUE(result);
    // On failure the raw document is printed, since it holds the error of each item.
    ASSERT_EQ(result->state, AgentResultState::completed) << client.resultText(exact.job).value_or("");
    ASSERT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->counts.completed, 2);
    const auto& first = result->items[0];
    EXPECT_EQ(first.output, (out / "coffee_180x120.jpg").string());
    EXPECT_EQ(first.width, 180);
    EXPECT_EQ(first.format, AgentFormat::jpeg);
    EXPECT_EQ(first.method, AgentMethod::exact);
    EXPECT_EQ(first.aiDetail, false);
    // JPEG data starts with these three bytes, so the file really was encoded as JPEG although its
    // source is a PNG.
    EXPECT_EQ(signature(*first.output, 3), "\xFF\xD8\xFF");
    ASSERT_TRUE(first.receipt);
    EXPECT_TRUE(fs::exists(*first.receipt));
    EXPECT_NE(testkit::readText(*first.receipt).find("com.pelorin.receipt"), std::string::npos);
    // A real run keeps its job link in state, where the dry run above must leave none.
    EXPECT_TRUE(fs::exists(client.agentDirectory() / "state" / (exact.job + ".json")));

    // The same request again: numbered, skipped, then overwritten in place.
    auto again = [&](AgentIfExists policy) {
        auto r = exact;
        // The copy needs an id of its own: running a job that already has its answer changes
        // nothing, so the policy would never be tried.
        r.job = client.newJob();
        r.createdAt = std::chrono::system_clock::now();
        r.ifExists = policy;
        // Drops chelsea, so coffee is the only item and row 0 is the one to look at. The copy owns
        // its sources, so the original request keeps both.
        r.sources->pop_back();
        client.submit(r);
        return *client.result(r.job);
    };
    // The order of the three calls matters. The first export left coffee_180x120.jpg, so this one
    // must step aside to "coffee_180x120 2.jpg"; the next two then meet both files.
    auto numbered = again(AgentIfExists::number);
    EXPECT_EQ(numbered.items[0].output, (out / "coffee_180x120 2.jpg").string());
    auto skipped = again(AgentIfExists::skip);
    EXPECT_EQ(skipped.items[0].state, AgentItemState::skipped);
    EXPECT_EQ(skipped.counts.skipped, 1);
    auto overwritten = again(AgentIfExists::overwrite);
    EXPECT_EQ(overwritten.state, AgentResultState::completed);
    EXPECT_EQ(overwritten.items[0].output, (out / "coffee_180x120.jpg").string());
    // Neither skip nor overwrite may have fallen back to numbering, which would have taken the
    // next free number, 3.
    EXPECT_FALSE(fs::exists(out / "coffee_180x120 3.jpg"));

    // A folder with Clarity to WebP, and Enhance (AI) to PNG.
    auto folder = client.request(AgentCommand::enlarge);
    folder.sources = std::vector<AgentSource>{{in.string(), AgentSourceKind::folder}};
    folder.out = (home.root() / "webp").string();
    folder.method = AgentMethod::clarity;
    folder.format = AgentFormat::webp;
    // The folder is walked in path order, so chelsea.jpg comes before coffee.png and gets index 1:
    // "1-chelsea.webp".
    folder.name = "{index}-{source}";
    client.submit(folder);
    auto webp = *client.result(folder.job);
    ASSERT_EQ(webp.state, AgentResultState::completed) << client.resultText(folder.job).value_or("");
    EXPECT_EQ(webp.items[0].output, (home.root() / "webp" / "1-chelsea.webp").string());
    // WebP data sits in a RIFF container, whose first four bytes are this tag.
    EXPECT_EQ(signature(*webp.items[1].output, 4), "RIFF");

    auto enhance = client.request(AgentCommand::enlarge);
    enhance.sources = std::vector<AgentSource>{{coffee.string(), AgentSourceKind::file}};
    enhance.out = (home.root() / "ai").string();
    enhance.method = AgentMethod::enhance;
    enhance.strength = 0.6;
    enhance.format = AgentFormat::png;
    client.submit(enhance);
    auto ai = *client.result(enhance.job);
    ASSERT_EQ(ai.state, AgentResultState::completed) << client.resultText(enhance.job).value_or("");
    // The counterpart of the check on the exact export above, where the same flag must be false.
    EXPECT_EQ(ai.items[0].aiDetail, true);
    // Compared for exact equality: the number has to survive the way through the request file and
    // back in the result.
    EXPECT_EQ(ai.request.strength, 0.6);
    EXPECT_EQ(signature(*ai.items[0].output, 4), "\x89PNG");
}

namespace {

// Three small copies of the sample photos, enlarged 4× with Clarity.
AgentRequest threePhotoJob(const AgentClient& client, const testkit::TempHome& home) {
    auto r = client.request(AgentCommand::enlarge);
    // The optional must hold a vector before the loop can push into it.
    r.sources = std::vector<AgentSource>{};
    for (const char* name : {"coffee", "astronaut", "chelsea"}) {
        const fs::path photo = home.root() / "in" / (std::string(name) + ".png");
        testkit::writePng(photo, {.width = 96, .height = 64, .from = testkit::samplePhoto(name)});
        r.sources->push_back({photo.string(), AgentSourceKind::file});
    }
    r.out = (home.root() / "out").string();
    r.method = AgentMethod::clarity;
    // Each 96×64 photo becomes 384×256.
    r.size = AgentSize{.mode = AgentSizeMode::x4};
    return r;
}

} // namespace

// The job stands at its first photo while the cancel comes, so it cannot have ended before it.
TEST(AgentEndToEnd, cancelWhileRunningEndsTheJobCancelled) {
    testkit::TempHome home;
    AgentClient client;
    auto r = threePhotoJob(client, home);
    client.write(r);
    testkit::HoldPoints hold({"render#1"});
    auto instance = AgentClient::start({AgentClient::runURL(r.job)});
    ASSERT_TRUE(hold.awaitReached("render#1"));
    // The outbox already holds a running result while the job is held, so a client can follow a
    // job before it ends.
    EXPECT_EQ(client.result(r.job)->state, AgentResultState::running);

    // The cancel launch ends once the running instance has taken it.
    auto cancel = AgentClient::run({"pelorin://agent-cancel?job=" + r.job});
    EXPECT_EQ(cancel.status, 0) << cancel.error;
    hold.release();
    EXPECT_EQ(AgentClient::wait(instance).status, 0);
    auto result = *client.result(r.job);
    EXPECT_EQ(result.state, AgentResultState::cancelled);
    EXPECT_EQ(result.error, (AgentErrorInfo{AgentErrorCode::cancelled, "The job was cancelled."}));
    // Of three photos, the held one may still complete once released, but the two behind it must
    // not start. An absent count is read as 0 and fails.
    EXPECT_GE(result.counts.cancelled.value_or(0), 2);
    // The output folder the job made goes again when it ended with nothing written in it.
    EXPECT_EQ(fs::exists(home.root() / "out"), result.counts.completed > 0);
    // The link outlives the job and has to record that a cancel was asked for, apart from the
    // state in the result.
    auto link =
        AgentJobLink::fromJson(Json::parse(testkit::readText(client.agentDirectory() / "state" / (r.job + ".json"))),
                               {});
    EXPECT_TRUE(link.cancelRequested);
}

// A recipe_run with two outputs into one folder still to be made ("RStop/a/b"), cancelled as it
// stands at its first photo: every item of both outputs ends cancelled, nothing is written, and
// no folder of the run is left, the parents made with it included.
TEST(AgentEndToEnd, aCancelledRecipeRunLeavesNoFolderItsOutputsShared) {
    testkit::TempHome home;
    AgentClient client;
    recipes::RecipeOutputDraft large;
    large.method = engine::ResampleMethod::exact;
    large.sizeMode = engine::SizeMode::x2;
    large.format = engine::ExportFormat::png;
    large.namingTemplate = "{source}-large";
    recipes::RecipeOutputDraft small = large;
    small.sizeMode = engine::SizeMode::longEdge;
    // Only the long edge mode needs a value; the first output doubles its source and sets none.
    small.sizeValue = 120;
    small.namingTemplate = "{source}-small";
    recipes::RecipeStore::save({.id = "two", .name = "Two sizes", .outputs = {large, small}, .created = {}});
    auto r = client.request(AgentCommand::recipeRun);
    r.recipe = "Two sizes";
    r.sources = std::vector<AgentSource>{};
    for (const char* name : {"a", "b"}) {
        const fs::path photo = home.root() / "in" / (std::string(name) + ".png");
        testkit::writePng(photo, {.width = 96, .height = 64});
        r.sources->push_back({photo.string(), AgentSourceKind::file});
    }
    // Made before the run, so it is not the run's to remove. RStop, a and b do not exist yet and
    // must be gone again afterwards.
    fs::create_directories(home.root() / "kept");
    r.out = (home.root() / "kept" / "RStop" / "a" / "b").string();
    client.write(r);
    testkit::HoldPoints hold({"render#1"});
    auto instance = AgentClient::start({AgentClient::runURL(r.job)});
    ASSERT_TRUE(hold.awaitReached("render#1"));

    EXPECT_EQ(AgentClient::run({"pelorin://agent-cancel?job=" + r.job}).status, 0);
    hold.release();
    EXPECT_EQ(AgentClient::wait(instance).status, 0);
    const auto result = *client.result(r.job);
    EXPECT_EQ(result.state, AgentResultState::cancelled);
    // Two sources times two outputs make four rows.
    ASSERT_EQ(result.items.size(), 4u);
    // Stricter than the single-output cancel above: here even the item that was being rendered
    // must not complete.
    EXPECT_EQ(result.counts.completed, 0);
    EXPECT_FALSE(fs::exists(home.root() / "kept" / "RStop"));
    EXPECT_TRUE(fs::is_directory(home.root() / "kept"));
}

// Killed from outside as it stands at its second photo: the first may be written, none is done
// twice, and the next launch settles what is left.
TEST(AgentEndToEnd, aKilledProcessLeavesAJobTheNextLaunchSettles) {
    testkit::TempHome home;
    AgentClient client;
    auto r = threePhotoJob(client, home);
    client.write(r);
    testkit::HoldPoints hold({"render#2"});
    auto instance = AgentClient::start({AgentClient::runURL(r.job)});
    ASSERT_TRUE(hold.awaitReached("render#2"));
    instance.signal(SIGKILL);
    // A process ended by a signal is reported as 128 plus its number, so SIGKILL, which is 9,
    // gives 137.
    EXPECT_EQ(AgentClient::wait(instance).status, 128 + SIGKILL);
    // SIGKILL cannot be caught, so the process had no chance to correct its document and the stale
    // running state stays for the next launch to find.
    ASSERT_EQ(client.result(r.job)->state, AgentResultState::running);

    auto status = client.request(AgentCommand::status);
    status.targetJob = r.job;
    EXPECT_EQ(client.submit(status).status, 0);
    auto settled = *client.result(r.job);
    // Which final state it is depends on whether the first photo was written in full, so the test
    // asks only that the job has ended.
    EXPECT_NE(settled.state, AgentResultState::running);
    ASSERT_TRUE(settled.finishedAt);
    // Each row must agree with the disk: a completed one names a file that exists, and a row that
    // is not completed has failed because the program quit.
    for (const auto& item : settled.items) {
        if (item.state == AgentItemState::completed) {
            ASSERT_TRUE(item.output);
            EXPECT_TRUE(fs::exists(*item.output)) << *item.output;
        } else {
            EXPECT_EQ(item.state, AgentItemState::failed);
            EXPECT_EQ(item.error->code, AgentErrorCode::appQuit);
            EXPECT_EQ(item.error->message,
                      "Pelorin quit before this item finished. Open Pelorin and use the Export Queue to resume it.");
        }
    }
    // The process was held at this photo's render when it died, so a completed state here would be
    // untrue.
    EXPECT_NE(settled.items.at(1).state, AgentItemState::completed);
}

// A recipe with two outputs makes one export job per output, each over the same sources, so the
// rows of both outputs share their source paths. A process killed mid-run must be settled row by
// row from each row's own export-queue item.
TEST(AgentEndToEnd, aTwoOutputRecipeKilledMidRunIsSettledRowByRow) {
    using S = AgentItemState;
    // Items are counted across both outputs. render#3 is small/coffee, so both large files are
    // done and both small ones fail, which makes the job partial. decode#2 is large/chelsea, so
    // one file is done and three rows are cancelled; the job then counts as cancelled despite the
    // finished file.
    struct Case {
        const char* killAt; // items run output by output: large/coffee, large/chelsea, small/coffee, …
        bool cancel;        // settled by a cancel at the next launch, else by a status request
        std::vector<S> rows;
        AgentResultState state;
    };
    const Case cases[] = {
        {"render#3", false, {S::completed, S::completed, S::failed, S::failed}, AgentResultState::partial},
        {"decode#2", true, {S::completed, S::cancelled, S::cancelled, S::cancelled}, AgentResultState::cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.killAt);
        // A new home for each case, so the second meets no recipe, result or queue left by the
        // first.
        testkit::TempHome home;
        AgentClient client;
        fs::path in = home.root() / "in";
        const fs::path coffee = in / "coffee.png";
        const fs::path chelsea = in / "chelsea.png";
        testkit::writePng(coffee, {.width = 90, .height = 60, .from = testkit::samplePhoto("coffee")});
        testkit::writePng(chelsea, {.width = 90, .height = 60, .from = testkit::samplePhoto("chelsea")});

        recipes::RecipeDraft two;
        two.id = "two";
        two.name = "Two";
        recipes::RecipeOutputDraft large;
        large.method = engine::ResampleMethod::exact;
        large.sizeMode = engine::SizeMode::longEdge;
        // From 90×60 the long edge of 270 gives 270×180, and the second output's 180 gives
        // 180×120.
        large.sizeValue = 270;
        large.format = engine::ExportFormat::jpeg;
        large.namingTemplate = "{source}-large";
        recipes::RecipeOutputDraft small = large;
        small.sizeValue = 180;
        small.format = engine::ExportFormat::png;
        small.namingTemplate = "{source}-small";
        two.outputs = {large, small};
        recipes::RecipeStore::save(two);

        fs::path out = home.root() / "out";
        auto run = client.request(AgentCommand::recipeRun);
        run.recipe = "Two";
        // Each path will stand in two rows, one per output, so a row cannot be told from its twin
        // by source path alone.
        run.sources = std::vector<AgentSource>{{coffee.string(), AgentSourceKind::file},
                                               {chelsea.string(), AgentSourceKind::file}};
        run.out = out.string();
        ::setenv("PELORIN_TEST_KILL_AT", c.killAt, 1);
        // The kill point is in the environment for this one launch. It is removed before the
        // launch that settles the job, which would otherwise inherit it.
        auto killed = client.submit(run);
        ::unsetenv("PELORIN_TEST_KILL_AT");
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.error;
        ASSERT_EQ(client.result(run.job)->state, AgentResultState::running);

        if (c.cancel) {
            // No process is left to receive this cancel, so the launch that brings it has to
            // settle the dead job itself.
            EXPECT_EQ(AgentClient::run({"pelorin://agent-cancel?job=" + run.job}).status, 0);
        } else {
            auto status = client.request(AgentCommand::status);
            status.targetJob = run.job;
            EXPECT_EQ(client.submit(status).status, 0);
        }
        auto settled = *client.result(run.job);
        EXPECT_EQ(settled.state, c.state);
        // Listed in row order, all of the first output and then all of the second, so that one
        // index serves the expected state, the result row and the file.
        const fs::path outputs[] = {out / "coffee-large.jpg", out / "chelsea-large.jpg", out / "coffee-small.png",
                                    out / "chelsea-small.png"};
        ASSERT_EQ(settled.items.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            SCOPED_TRACE(outputs[i].filename().string());
            const auto& item = settled.items[i];
            EXPECT_EQ(item.state, c.rows[i]);
            if (c.rows[i] == S::completed) {
                EXPECT_EQ(item.output, outputs[i].string());
                EXPECT_TRUE(fs::exists(outputs[i]));
                EXPECT_TRUE(item.receipt && fs::exists(*item.receipt));
                continue;
            }
            // A row that did not complete must claim no output, and no file, not even a
            // half-written one, may stand under its final name.
            EXPECT_FALSE(item.output);
            EXPECT_FALSE(fs::exists(outputs[i]));
            // Failed rows explain that the program quit; cancelled rows carry no error, because
            // the cancel is the reason.
            if (c.rows[i] == S::failed)
                EXPECT_EQ(item.error, (AgentErrorInfo{AgentErrorCode::appQuit,
                                                      "Pelorin quit before this item finished. Open Pelorin and use "
                                                      "the Export Queue to resume it."}));
            else EXPECT_FALSE(item.error);
        }
    }
}
