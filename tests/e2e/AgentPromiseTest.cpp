// The agent's promise through the built pelorin: exactly one truthful final document for every
// job, whatever else happens at the same time (hand-overs, refusals, odd ids, a broken run-time
// folder). Each case in its own temporary home with no display.
#include "AgentClient.h"

#include "agent/AgentPaths.h"
#include "recipes/RecipeStore.h"
#include "testkit/HoldPoints.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

AgentRequest enlargeRequest(const AgentClient& client, const std::vector<fs::path>& sources, const fs::path& out) {
    auto r = client.request(AgentCommand::enlarge);
    r.sources = std::vector<AgentSource>{};
    for (const auto& s : sources) r.sources->push_back({s.string(), AgentSourceKind::file});
    r.out = out.string();
    r.method = AgentMethod::exact;
    return r;
}

bool isRunning(const AgentResult& r) { return r.state == AgentResultState::running; }

// Small copies of the sample photos, for a job of three that a hold point keeps running.
std::vector<fs::path> threePhotos(const testkit::TempHome& home) {
    std::vector<fs::path> photos;
    for (const char* name : {"astronaut", "coffee", "chelsea"}) {
        photos.push_back(home.root() / "samples" / (std::string(name) + ".png"));
        testkit::writePng(photos.back(), {.width = 96, .height = 64, .from = testkit::samplePhoto(name)});
    }
    return photos;
}

} // namespace

// The instance's job stands at its first photo while the launches hand over, so they meet a busy
// instance whatever the machine's pace.
TEST(AgentPromise, aPhotoHandedToABusyHeadlessInstanceIsRefusedAndTheJobFinishes) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "sample photos missing";
    testkit::TempHome home;
    AgentClient client;
    const auto photos = threePhotos(home);
    auto job = enlargeRequest(client, photos, home.root() / "out");
    job.method = AgentMethod::clarity;
    job.size = AgentSize{.mode = AgentSizeMode::x4};
    client.write(job);
    testkit::HoldPoints hold({"render#1"});
    auto instance = AgentClient::start({AgentClient::runURL(job.job)});
    ASSERT_TRUE(hold.awaitReached("render#1"));
    ASSERT_TRUE(client.waitFor(job.job, isRunning));

    // A photo and a plain launch, handed to the running instance: refused by it, said by the sender.
    auto photo = AgentClient::run({photos[1].string()});
    EXPECT_EQ(photo.status, 2);
    EXPECT_NE(photo.error.find("needs a window, and the running Pelorin has no display"), std::string::npos)
        << photo.error;
    auto plain = AgentClient::run({});
    EXPECT_EQ(plain.status, 2) << plain.error;
    EXPECT_NE(plain.error.find("the running Pelorin has no display"), std::string::npos) << plain.error;

    // The instance never stopped: the job ends with every item exported, then the process exits.
    hold.release();
    auto first = AgentClient::wait(instance);
    EXPECT_EQ(first.status, 0) << first.error;
    auto result = client.result(job.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::completed);
    EXPECT_EQ(result->counts.completed, 3);
}

TEST(AgentPromise, aURLAndAPhotoInOneLaunchRunTheJobAndRefuseThePhoto) {
    testkit::TempHome home;
    AgentClient client;
    fs::path photo = home.root() / "in" / "small.png";
    testkit::writePng(photo, {.width = 40, .height = 30});
    auto job = enlargeRequest(client, {photo}, home.root() / "out");
    client.write(job);
    auto run = AgentClient::run({AgentClient::runURL(job.job), photo.string()});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.error.find("needs a window"), std::string::npos) << run.error;
    auto result = client.result(job.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::completed);
    ASSERT_EQ(result->items.size(), 1u);
    EXPECT_TRUE(fs::exists(*result->items[0].output));
}

// Without XDG_RUNTIME_DIR the run-time folder is /tmp/pelorin-<uid>; here another user made it.
// The launch runs in a mount namespace of its own with a private /tmp, so it needs root.
TEST(AgentPromise, aRunTimeFolderOfAnotherUserEndsTheLaunchWithOneLineAndARejection) {
    if (::geteuid() != 0 || std::system("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and unshare for a private /tmp";
    // The home lives outside /tmp, which the launch does not see.
    char pattern[] = "/var/tmp/pelorin-e2e-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    const fs::path root = pattern;
    {
        testkit::TempHome runtime; // the harness's own files; the launch's home is `root`
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        AgentClient client;
        auto doctor = client.request(AgentCommand::doctor);
        client.write(doctor);
        const std::string folder = "/tmp/pelorin-" + std::to_string(::geteuid());
        // The program may itself live under /tmp (a clone there): the old /tmp stays reachable
        // beside the home, and the program runs from there.
        const fs::path hostTmp = root / "host-tmp";
        fs::create_directories(hostTmp);
        std::string binary = AgentClient::binary();
        if (binary.rfind("/tmp/", 0) == 0) binary = (hostTmp / binary.substr(5)).string();
        const std::string script = "mount --make-rprivate / && mount --bind /tmp " + hostTmp.string() +
                                   " && mount -t tmpfs none /tmp && mkdir " + folder + " && chown 4321 " + folder +
                                   " && exec env -u XDG_RUNTIME_DIR \"$0\" \"$1\"";
        auto unshared = AgentClient::spawn(
            {"unshare", "-m", "sh", "-c", script, binary, AgentClient::runURL(doctor.job)});
        auto run = AgentClient::wait(unshared);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.error, "pelorin: the run-time folder " + folder +
                                 " belongs to another user; remove it, or set XDG_RUNTIME_DIR to a private folder.\n");
        auto result = client.result(doctor.job);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->state, AgentResultState::rejected);
        EXPECT_EQ(result->error->code, AgentErrorCode::internalError);
        EXPECT_EQ(result->error->message, "Pelorin could not start: the run-time folder " + folder +
                                              " belongs to another user; remove it, or set XDG_RUNTIME_DIR to a "
                                              "private folder.");
        EXPECT_EQ(result->request.command, AgentCommand::doctor);
    }
    fs::remove_all(root);
}

// The client names the inbox file and the URL with one spelling and writes the other into the
// request: one job, one document under the URL's spelling, and every look-up finds it.
TEST(AgentPromise, aJobIdInAnotherCaseRunsOnceAndIsFoundUnderEitherSpelling) {
    testkit::TempHome home;
    AgentClient client;
    fs::path photo = home.root() / "in" / "small.png";
    testkit::writePng(photo, {.width = 40, .height = 30});
    fs::path out = home.root() / "out";
    std::string urlJob = client.newJob();
    for (auto& c : urlJob) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string requestJob = urlJob;
    for (auto& c : requestJob) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto job = enlargeRequest(client, {photo}, out);
    job.job = requestJob;
    client.writeRaw(urlJob, AgentProtocol::makeEncoder().encode(job));

    for (int open = 0; open < 2; ++open) EXPECT_EQ(AgentClient::run({AgentClient::runURL(urlJob)}).status, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(client.agentDirectory() / "outbox"), fs::directory_iterator()), 1);
    auto result = client.result(urlJob);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->job, urlJob);
    EXPECT_EQ(result->state, AgentResultState::completed);
    EXPECT_TRUE(fs::exists(client.agentDirectory() / "state" / (urlJob + ".json")));

    // Asked about in a later process, under either spelling.
    for (const auto& spelling : {urlJob, requestJob}) {
        auto status = client.request(AgentCommand::status);
        status.targetJob = spelling;
        EXPECT_EQ(client.submit(status).status, 0);
        auto answer = client.result(status.job);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->state, AgentResultState::completed) << spelling;
    }
}

// Refusals of sizes at and beyond every edge always leave their document, with the value echoed
// as it was sent; a fraction or an absurd value is the request's fault, not the photo's.
TEST(AgentPromise, sizesNoPhotoCanTakeAreRefusedWithADocumentThatEchoesThem) {
    testkit::TempHome home;
    AgentClient client;
    fs::path photo = home.root() / "in" / "small.png";
    testkit::writePng(photo, {.width = 40, .height = 30});
    struct Case {
        std::string size;
        std::string message;
        std::string echo;
    };
    const std::vector<Case> cases{
        {R"({"mode":"long_edge","value":1e300})", "size long_edge needs a pixel value of at most 1000000000.",
         R"("size":{"mode":"long_edge","value":1e+300})"},
        {R"({"mode":"long_edge","value":1e19})", "size long_edge needs a pixel value of at most 1000000000.",
         R"("size":{"mode":"long_edge","value":1e+19})"},
        {R"({"mode":"width","value":1e300})", "size width needs a pixel value of at most 1000000000.",
         R"("size":{"mode":"width","value":1e+300})"},
        {R"({"mode":"height","value":-1e300})", "size height needs a pixel value of at least 1.",
         R"("size":{"mode":"height","value":-1e+300})"},
        {R"({"mode":"long_edge","value":200.5})", "size long_edge needs a whole number of pixels.",
         R"("size":{"mode":"long_edge","value":200.5})"},
        {R"({"mode":"width","value":500.7})", "size width needs a whole number of pixels.",
         R"("size":{"mode":"width","value":500.7})"},
        {R"({"mode":"percent","value":1e300})", "size percent needs a value of at most 100000000000.",
         R"("size":{"mode":"percent","value":1e+300})"},
        {R"({"mode":"box","width":4611686018427387904,"height":4611686018427387904})",
         "size box needs a width and a height of at most 1000000000.",
         R"("size":{"height":4611686018427387904,"mode":"box","width":4611686018427387904})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto r = enlargeRequest(client, {photo}, home.root() / "out");
        std::string text = AgentProtocol::makeEncoder().encode(r);
        text.insert(text.size() - 1, R"(,"size":)" + c.size);
        client.writeRaw(r.job, text);
        EXPECT_EQ(AgentClient::run({AgentClient::runURL(r.job)}).status, 0);
        auto written = client.resultText(r.job);
        ASSERT_TRUE(written);
        EXPECT_NE(written->find(c.echo), std::string::npos) << *written;
        auto result = client.result(r.job);
        EXPECT_EQ(result->state, AgentResultState::rejected);
        EXPECT_EQ(result->error, (AgentErrorInfo{AgentErrorCode::invalidArgument, c.message}));
    }
    EXPECT_FALSE(fs::exists(home.root() / "out"));
}

// A request over a large folder is resolved while the instance goes on serving: a launch hands
// over at once (it never starts a second instance), and the running job's document keeps moving.
// The running job stands at its first photo (its document still kept current) and the large
// request's resolution at its start until the checks that need it unresolved are done.
TEST(AgentPromise, aBusyInstanceKeepsAnsweringWhileALargeRequestIsResolved) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "sample photos missing";
    testkit::TempHome home;
    AgentClient client;
    auto running = enlargeRequest(client, threePhotos(home), home.root() / "out");
    running.method = AgentMethod::clarity;
    running.size = AgentSize{.mode = AgentSizeMode::x4};
    client.write(running);
    testkit::HoldPoints hold({"render#1", "agent.resolve#2"});
    auto instance = AgentClient::start({AgentClient::runURL(running.job)});
    ASSERT_TRUE(hold.awaitReached("render#1"));
    ASSERT_TRUE(client.waitFor(running.job, isRunning));

    // Twenty thousand photos (links to one small file): seconds of probing.
    const fs::path big = home.root() / "big";
    testkit::writePng(home.root() / "seed.png", {.width = 64, .height = 48});
    fs::create_directories(big);
    for (int i = 0; i < 20000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%05d.png", i);
        fs::create_hard_link(home.root() / "seed.png", big / name);
    }
    auto large = client.request(AgentCommand::enlarge);
    large.sources = std::vector<AgentSource>{{big.string(), AgentSourceKind::folder}};
    large.out = (home.root() / "planned").string();
    large.method = AgentMethod::exact;
    large.dryRun = true;
    EXPECT_EQ(client.submit(large).status, 0); // handed over: the instance now resolves it
    ASSERT_TRUE(hold.awaitReached("agent.resolve#2"));
    const auto before = client.result(running.job);
    ASSERT_TRUE(before);

    // A launch whose own data folder is elsewhere: only the running instance can answer it.
    auto doctor = client.request(AgentCommand::doctor);
    client.write(doctor);
    const std::string dataHome = std::getenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", (home.root() / "elsewhere").c_str(), 1);
    auto handed = AgentClient::run({AgentClient::runURL(doctor.job)});
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    EXPECT_EQ(handed.status, 0) << handed.error;
    EXPECT_TRUE(client.result(doctor.job)) << "answered by the running instance";
    EXPECT_FALSE(client.result(large.job)) << "while the large request was still being resolved";

    // The running job's document moved on while the large request was still being resolved.
    const auto moved = client.waitFor(running.job, [&](const AgentResult& r) {
        return r.updatedAt != before->updatedAt || r.state != AgentResultState::running;
    });
    ASSERT_TRUE(moved);
    EXPECT_FALSE(client.result(large.job));

    hold.release();
    auto planned = client.waitFor(large.job, [](const AgentResult&) { return true; });
    ASSERT_TRUE(planned);
    EXPECT_EQ(planned->state, AgentResultState::completed);
    ASSERT_TRUE(planned->plan);
    EXPECT_EQ(planned->plan->items.size(), 20000u);
    EXPECT_EQ(AgentClient::wait(instance).status, 0);
    EXPECT_EQ(client.result(running.job)->state, AgentResultState::completed);
}

// Stray entries in the recipe library (a named pipe, a link to a device, a number no reader can
// hold, a second file with a taken id) never hang or break a request: each is listed with its
// reason, and a run of one of them is refused with a sentence.
TEST(AgentPromise, strayRecipeFilesAreListedWithTheirReasonsAndNeverHangARequest) {
    testkit::TempHome home;
    AgentClient client;
    recipes::RecipeDraft dup;
    dup.id = "DUP";
    dup.name = "Doubled";
    recipes::RecipeOutputDraft output;
    output.method = engine::ResampleMethod::exact;
    output.sizeMode = engine::SizeMode::longEdge;
    output.sizeValue = 100;
    dup.outputs = {output};
    recipes::RecipeStore::save(dup);
    const fs::path library = recipes::RecipeStore::directory();
    fs::path saved;
    for (const auto& e : fs::directory_iterator(library)) saved = e.path();
    fs::copy_file(saved, library / "copy.pelorinrecipe");
    ASSERT_EQ(::mkfifo((library / "x.pelorinrecipe").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", library / "zero.pelorinrecipe");
    testkit::writeText(library / "huge.pelorinrecipe", R"({"schema":"com.pelorin.recipe","version":1e400})");

    auto list = client.request(AgentCommand::recipeList);
    client.write(list);
    ASSERT_EQ(AgentClient::run({AgentClient::runURL(list.job)}).status, 0);
    auto listed = client.result(list.job);
    ASSERT_TRUE(listed && listed->recipes);
    std::map<std::string, std::optional<std::string>> reasons; // by id: a refused file's path
    for (const auto& r : *listed->recipes) reasons[r.id] = r.reason;
    EXPECT_EQ(reasons[(library / "x.pelorinrecipe").string()],
              "This recipe file is not a regular file, so it is not read.");
    EXPECT_EQ(reasons[(library / "zero.pelorinrecipe").string()],
              "This recipe file is a link that leads out of the recipe folder, so it is not read.");
    EXPECT_EQ(reasons[(library / "huge.pelorinrecipe").string()],
              "The recipe couldn’t be read because it holds a number too large to read.");
    // Of two files with one id, the one named after it holds the id; the copy says why it does not.
    EXPECT_EQ(reasons.count("DUP"), 1u);
    EXPECT_EQ(reasons["DUP"], std::nullopt);
    EXPECT_EQ(reasons[(library / "copy.pelorinrecipe").string()], "Another recipe has the same id: “Doubled”");

    fs::path photo = home.root() / "in" / "small.png";
    testkit::writePng(photo, {.width = 40, .height = 30});
    struct Case {
        std::string recipe;
        AgentErrorInfo error;
    };
    const std::vector<Case> cases{
        {"copy", {AgentErrorCode::recipeInvalid, "Another recipe has the same id: “Doubled”"}},
        {"huge",
         {AgentErrorCode::recipeInvalid, "The recipe couldn’t be read because it holds a number too large to read."}},
        {"x", {AgentErrorCode::recipeInvalid, "This recipe file is not a regular file, so it is not read."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipe);
        auto run = client.request(AgentCommand::recipeRun);
        run.recipe = c.recipe;
        run.sources = std::vector<AgentSource>{{photo.string(), AgentSourceKind::file}};
        run.out = (home.root() / "out").string();
        client.write(run);
        ASSERT_EQ(AgentClient::run({AgentClient::runURL(run.job)}).status, 0);
        auto result = client.result(run.job);
        ASSERT_TRUE(result && result->error);
        EXPECT_EQ(result->state, AgentResultState::rejected);
        EXPECT_EQ(result->error->code, c.error.code);
        EXPECT_EQ(result->error->message, c.error.message);
    }
}

// An out folder that cannot be made (here a file stands where its parent should be) fails each
// item as the writer's unwritable destination, and the job ends failed with its document.
TEST(AgentPromise, anOutFolderThatCannotBeMadeFailsItsItemsAsUnwritable) {
    testkit::TempHome home;
    AgentClient client;
    fs::path photo = home.root() / "in" / "small.png";
    testkit::writePng(photo, {.width = 40, .height = 30});
    testkit::writeText(home.root() / "blocked", "a file, not a folder");
    auto job = enlargeRequest(client, {photo}, home.root() / "blocked" / "out");
    job.size = AgentSize{.mode = AgentSizeMode::x2};
    EXPECT_EQ(client.submit(job).status, 0);
    auto result = client.result(job.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::failed);
    ASSERT_EQ(result->items.size(), 1u);
    EXPECT_EQ(result->items[0].state, AgentItemState::failed);
    EXPECT_EQ(result->items[0].error,
              (AgentErrorInfo{AgentErrorCode::exportFailed,
                              "The file couldn’t be written to “small_80x60.png”. "
                              "Check that the folder allows writing and that the disk has space, then export again."}));
}

namespace {

std::pair<int, int> pngSize(const fs::path& file) {
    const std::string bytes = testkit::readText(file);
    auto be = [&](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i) v = v * 256 + static_cast<unsigned char>(bytes.at(at + i));
        return v;
    };
    return {be(16), be(20)};
}

} // namespace

// An exact canvas is what the file holds: the dry run, the file's name and the document's row all
// say the canvas's size, and a canvas the enlarged photo does not fit in is left out by the plan.
TEST(AgentPromise, anExactCanvasIsPlannedNamedAndReportedAtTheSizeWritten) {
    testkit::TempHome home;
    AgentClient client;
    fs::path photo = home.root() / "in" / "a.png";
    testkit::writePng(photo, {.width = 64, .height = 48});
    auto save = [](const std::string& id, int w, int h) {
        recipes::RecipeDraft recipe;
        recipe.id = id;
        recipe.name = id;
        recipes::RecipeOutputDraft output;
        output.method = engine::ResampleMethod::exact;
        output.sizeMode = engine::SizeMode::longEdge;
        output.sizeValue = 128;
        output.format = engine::ExportFormat::png;
        output.namingTemplate = "{source}_{w}x{h}";
        output.canvas = subject::Canvas{.mode = std::string(subject::Canvas::modeExact), .width = w, .height = h};
        recipe.outputs = {output};
        recipes::RecipeStore::save(recipe);
    };
    save("wide", 300, 200);
    save("tight", 100, 200);
    const fs::path out = home.root() / "out";
    auto run = [&](const std::string& recipe, bool dry) {
        auto r = client.request(AgentCommand::recipeRun);
        r.recipe = recipe;
        r.sources = std::vector<AgentSource>{{photo.string(), AgentSourceKind::file}};
        r.out = out.string();
        r.dryRun = dry;
        EXPECT_EQ(client.submit(r).status, 0);
        auto result = client.result(r.job);
        EXPECT_TRUE(result);
        return result.value_or(AgentResult{});
    };

    const auto planned = run("wide", true);
    ASSERT_EQ(planned.state, AgentResultState::completed);
    ASSERT_TRUE(planned.plan && planned.plan->items.size() == 1u);
    EXPECT_EQ(planned.plan->items[0].output, (out / "a_300x200.png").string());
    EXPECT_EQ(planned.plan->items[0].width, 300);
    EXPECT_EQ(planned.plan->items[0].height, 200);

    const auto written = run("wide", false);
    ASSERT_EQ(written.state, AgentResultState::completed);
    ASSERT_EQ(written.items.size(), 1u);
    EXPECT_EQ(written.items[0].output, (out / "a_300x200.png").string());
    EXPECT_EQ(written.items[0].width, 300);
    EXPECT_EQ(written.items[0].height, 200);
    EXPECT_EQ(pngSize(out / "a_300x200.png"), std::make_pair(300, 200));

    const std::string sentence = "CANVAS-TOO-LARGE — the resampled image (128×96) doesn’t fit inside the exact "
                                 "canvas (100×200).";
    for (bool dry : {true, false}) {
        SCOPED_TRACE(dry ? "dry run" : "run");
        const auto tight = run("tight", dry);
        EXPECT_EQ(tight.state, dry ? AgentResultState::completed : AgentResultState::failed);
        if (tight.plan) EXPECT_TRUE(tight.plan->items.empty());
        ASSERT_EQ(tight.items.size(), 1u);
        EXPECT_EQ(tight.items[0].state, AgentItemState::failed);
        EXPECT_EQ(tight.items[0].error, (AgentErrorInfo{AgentErrorCode::exportFailed, sentence}));
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

// Two outputs of one recipe into a folder and a link to it are two files, not one written over
// the other: the second is numbered in the plan and both exist afterwards.
TEST(AgentPromise, outputsThroughALinkToTheSameFolderNeverOverwriteEachOther) {
    testkit::TempHome home;
    AgentClient client;
    fs::path photo = home.root() / "in" / "a.png";
    testkit::writePng(photo, {.width = 40, .height = 30});
    const fs::path real = home.root() / "out" / "real";
    const fs::path link = home.root() / "out" / "link";
    fs::create_directories(real);
    fs::create_directory_symlink("real", link);
    recipes::RecipeDraft recipe;
    recipe.id = "both";
    recipe.name = "Both";
    recipes::RecipeOutputDraft output;
    output.method = engine::ResampleMethod::exact;
    output.sizeMode = engine::SizeMode::x2;
    output.format = engine::ExportFormat::png;
    output.namingTemplate = "{source}";
    output.destinationPath = real.string();
    recipes::RecipeOutputDraft throughLink = output;
    throughLink.sizeMode = engine::SizeMode::x4;
    throughLink.destinationPath = link.string();
    recipe.outputs = {output, throughLink};
    recipes::RecipeStore::save(recipe);

    auto run = client.request(AgentCommand::recipeRun);
    run.recipe = "both";
    run.sources = std::vector<AgentSource>{{photo.string(), AgentSourceKind::file}};
    EXPECT_EQ(client.submit(run).status, 0);
    auto result = client.result(run.job);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->state, AgentResultState::completed);
    ASSERT_EQ(result->items.size(), 2u);
    EXPECT_EQ(result->items[0].output, (real / "a.png").string());
    EXPECT_EQ(result->items[1].output, (link / "a 2.png").string());
    EXPECT_EQ(pngSize(real / "a.png"), std::make_pair(80, 60));
    EXPECT_EQ(pngSize(real / "a 2.png"), std::make_pair(160, 120));
}
