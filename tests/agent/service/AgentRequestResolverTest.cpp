// Request resolution against a substitute world: header limits, settings validation, source
// collection and output paths.
#include "agent/service/AgentRequestResolver.h"
#include "agent/AgentResolverTestSupport.h"
#include "export/NamingEngine.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::agent;
namespace fs = std::filesystem;

namespace {

// Every time in these tests is counted from this instant, so the age checks never depend on the
// machine's clock.
const TimePoint t0 = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + std::chrono::hours{9};
const std::string job = "11111111-2222-3333-4444-555555555555";

// The itemKind and walk hooks capture this and read the sets when called, so a Fake has to outlive
// each Environment it hands out, and a path inserted later is seen by an environment already
// built.
struct Fake {
    std::set<std::string> files{"/in/cat.jpg", "/in/dog.png", "/b/cat.jpg", "/in/notes.txt"};
    std::set<std::string> folders{"/in", "/b", "/out"};
    AgentRequestResolver::Environment env() {
        // Starting from the live environment leaves every hook not assigned below as live made it;
        // the assignments put this object's sets and fixed answers in place of the real disk.
        AgentRequestResolver::Environment e = AgentRequestResolver::Environment::live({"1.0.0", "100", "x"}, t0);
        // Folders are looked up first, so a path in both sets would count as a folder. A path in
        // neither gives nullopt, which is how a test expresses that nothing exists there.
        e.itemKind = [this](const std::string& p) -> std::optional<AgentSourceKind> {
            if (folders.count(p)) return AgentSourceKind::folder;
            if (files.count(p)) return AgentSourceKind::file;
            return std::nullopt;
        };
        e.classifySelected = agent::resolvertest::fixedSelection(files);
        // The answer depends on the extension alone: .txt is not an image, and anything else is a
        // readable 1000 by 750 picture, even when its path is in neither set. Doubled, that gives
        // the 2000x1500 seen in the expected names.
        e.probe = [](const fs::path& p) {
            engine::SourceProbe probe;
            if (p.extension() == ".txt") {
                probe.notAnImage = true;
                return probe;
            }
            probe.readable = probe.supportedFormat = true;
            probe.width = 1000;
            probe.height = 750;
            return probe;
        };
        e.walk = [this](const fs::path& folder, bool, const std::vector<fs::path>&) {
            batch::FolderBatchWalker::WalkResult r;
            // Only direct children are returned, and the walk's flag and path list are ignored.
            // The set is sorted, so the order of the files is the same on each run.
            for (const auto& f : files)
                if (fs::path(f).parent_path() == folder) r.files.push_back(f);
            return r;
        };
        // Refusing a single format lets the heic case below fail on the computer's ability to
        // write it, while jpeg, png and the rest pass.
        e.canWriteFormat = [](engine::ExportFormat f) { return f != engine::ExportFormat::heic; };
        // Same day as t0, but set separately: the {date} part of a name comes from this text, so a
        // change to one needs the other changed by hand.
        e.exportDate = "20260301";
        return e;
    }
};

// Builds a request that resolves as it stands, so a test that edits one field knows a refusal
// comes from that edit. The sources member is optional and has to be given an empty vector before
// anything is pushed through it.
AgentRequest request(std::vector<std::string> sources = {"/in/cat.jpg"}) {
    AgentRequest r(job, AgentCommand::enlarge, t0);
    r.sources = std::vector<AgentSource>{};
    for (auto& s : sources) r.sources->push_back({s, AgentSourceKind::file});
    return r;
}

// Resolves the request and returns the error, or nullopt when it was accepted, which lets a table
// expect either outcome. The state check runs here so that each refusal in these tests is held to
// it.
std::optional<AgentErrorInfo> refusal(const AgentRequest& r, Fake& world) {
    auto res = AgentRequestResolver::resolve(r, world.env());
    if (!res.isRejected()) return std::nullopt;
    EXPECT_EQ(res.rejected().state, AgentResultState::rejected);
    return res.rejected().error;
}

} // namespace

TEST(AgentRequestResolver, headerLimitsAreStrict) {
    Fake world;
    struct Case {
        std::chrono::duration<double> offset;
        std::optional<AgentErrorCode> code;
    };
    // Both limits are inclusive: exactly 86400 s old and exactly 300 s ahead are accepted. The
    // case at 86400.5 s shows that age is not cut to whole seconds, since 86400 would have passed.
    // Too old and too far ahead give different codes.
    for (const auto& c : std::vector<Case>{{std::chrono::seconds(-86400), std::nullopt},
                                           {std::chrono::milliseconds(-86400500), AgentErrorCode::requestExpired},
                                           {std::chrono::seconds(300), std::nullopt},
                                           {std::chrono::seconds(301), AgentErrorCode::invalidArgument}}) {
        auto r = request();
        // The offset is in floating-point seconds, which do not convert implicitly to the clock's
        // integer ticks, so the cast is required.
        r.createdAt = t0 + std::chrono::duration_cast<std::chrono::system_clock::duration>(c.offset);
        auto e = refusal(r, world);
        EXPECT_EQ(e ? std::optional(e->code) : std::nullopt, c.code) << c.offset.count();
    }
    auto r = request();
    r.protocolVersion = 2;
    EXPECT_EQ(refusal(r, world)->message, "This app speaks agent protocol 1; the request does not.");
    // The same doctor request is refused by resolve but passes headerFailure, so the rule that
    // only export jobs are resolved is separate from the header checks and the header check can
    // serve information requests too.
    auto doctor = AgentRequest(job, AgentCommand::doctor, t0);
    EXPECT_EQ(refusal(doctor, world)->message, "doctor is not an export job.");
    EXPECT_FALSE(AgentRequestResolver::headerFailure(doctor, world.env()));
}

TEST(AgentRequestResolver, settingsAreValidatedInOrder) {
    Fake world;
    struct Case {
        std::function<void(AgentRequest&)> edit;
        std::string message;
    };
    // Each edit is applied to a fresh valid request and the whole message is compared, so
    // rewording a message in the resolver means changing it here. Values such as 1e300 and -1e300
    // make sure the range is checked on the floating-point value, as neither fits an integer.
    std::vector<Case> cases = {
        {[](AgentRequest& r) { r.size = AgentSize{.mode = AgentSizeMode::percent, .value = 0.0}; },
         "size percent needs a value greater than 0."},
        {[](AgentRequest& r) { r.size = AgentSize{.mode = AgentSizeMode::longEdge, .value = 0.5}; },
         "size long_edge needs a pixel value of at least 1."},
        {[](AgentRequest& r) { r.size = AgentSize{.mode = AgentSizeMode::longEdge, .value = 200.5}; },
         "size long_edge needs a whole number of pixels."},
        {[](AgentRequest& r) { r.size = AgentSize{.mode = AgentSizeMode::width, .value = 1e15}; },
         "size width needs a pixel value of at most 1000000000."},
        {[](AgentRequest& r) { r.size = AgentSize{.mode = AgentSizeMode::height, .value = -1e300}; },
         "size height needs a pixel value of at least 1."},
        {[](AgentRequest& r) { r.size = AgentSize{.mode = AgentSizeMode::percent, .value = 1e300}; },
         "size percent needs a value of at most 100000000000."},
        {[](AgentRequest& r) { r.size = AgentSize{.mode = AgentSizeMode::box, .width = 1600}; },
         "size box needs a width and a height of at least 1."},
        {[](AgentRequest& r) {
             // The width is 2^62, so multiplied by the height of 2 it reaches 2^63, one more than
             // a signed 64-bit integer can hold. The expected refusal names the limit on each
             // side, which needs no such product.
             r.size = AgentSize{.mode = AgentSizeMode::box, .width = 4611686018427387904, .height = 2};
         },
         "size box needs a width and a height of at most 1000000000."},
        {[](AgentRequest& r) { r.strength = 1.2; }, "strength must be between 0.0 and 1.0."},
        {[](AgentRequest& r) {
             // 0.7 lies within the allowed range, so the refusal can only come from the pairing
             // with the exact method.
             r.method = AgentMethod::exact;
             r.strength = 0.7;
         },
         "strength applies to the enhance method only."},
        {[](AgentRequest& r) { r.format = AgentFormat::heic; }, "This computer cannot write heic files."},
        {[](AgentRequest& r) { r.quality = 101; }, "quality must be between 1 and 100."},
        {[](AgentRequest& r) {
             // 50 is a valid quality, so it is the png format that makes the request fail.
             r.format = AgentFormat::png;
             r.quality = 50;
         },
         "quality applies to jpeg and webp only."},
        {[](AgentRequest& r) { r.name = ""; }, "name must not be empty."},
        {[](AgentRequest& r) { r.name = "{source}/{w}"; }, "name is a file name template; it cannot contain “/”."},
        {[](AgentRequest& r) {
             // The request already has one good source; a single relative path beside it refuses
             // the whole request.
             r.sources->push_back({"photos/a.jpg", AgentSourceKind::file});
         },
         "A source path must be an absolute path starting with “/”: photos/a.jpg"},
        {[](AgentRequest& r) { r.out = "/in/cat.jpg"; }, "The output folder is a file: /in/cat.jpg"},
        {[](AgentRequest& r) {
             // This folder is not in the Fake either, yet the message is about the missing output
             // folder, so that rule is applied before the folder is looked up.
             r.sources = std::vector<AgentSource>{{"/nowhere", AgentSourceKind::folder}};
         },
         "A folder source needs an output folder (out), so a re-run never reads its own output."},
        // A file that is gone is that source's own failure (below); a folder that is not there
        // refuses the request.
        {[](AgentRequest& r) {
             // The output folder is set here so that the rule of the previous case is met and the
             // lookup of the source folder is reached.
             r.out = "/out";
             r.sources->push_back({"/in/gone", AgentSourceKind::folder});
         },
         "/in/gone does not exist."},
        {[](AgentRequest& r) {
             r.out = "/out";
             r.sources->push_back({"/in/cat.jpg", AgentSourceKind::folder});
         },
         "/in/cat.jpg is a file, but the request says folder."},
    };
    for (const auto& c : cases) {
        auto r = request();
        c.edit(r);
        auto e = refusal(r, world);
        // The error is dereferenced on the next line, so an accepted request has to stop the test
        // here.
        ASSERT_TRUE(e) << c.message;
        EXPECT_EQ(e->message, c.message);
    }
}

TEST(AgentRequestResolver, factoryPlanEchoAndExclusions) {
    Fake world;
    auto r = request({"/in/cat.jpg", "/b/cat.jpg", "/in/notes.txt"});
    // 0.0 is inside the allowed range and is accepted, but the plan's estimateStrength expected
    // below is 0.1, not the 0.0 that was asked for.
    r.strength = 0.0;
    auto res = AgentRequestResolver::resolve(r, world.env());
    ASSERT_FALSE(res.isRejected()) << res.rejected().error->message;
    const auto& plan = res.plan();
    ASSERT_EQ(plan.units.size(), 2u); // beside each source
    // The request names no size or format: the 1000x750 probe is doubled to 2000x1500 and the
    // source's .jpg is kept. Both sources are called cat.jpg, but their outputs lie in different
    // folders, so neither needs a number.
    EXPECT_EQ(plan.units[0].items[0].output, fs::path("/in/cat_2000x1500.jpg"));
    EXPECT_EQ(plan.units[0].options.estimateStrength, 0.1);
    EXPECT_EQ(plan.units[1].items[0].output, fs::path("/b/cat_2000x1500.jpg"));
    ASSERT_EQ(plan.exclusions.size(), 1u);
    EXPECT_EQ(plan.exclusions[0].code, AgentErrorCode::unsupportedFormat);
    // The echo reports the settings in force, including the ones request() left alone. Its format
    // stays "same", while the dry run's item below names jpeg, the format that "same" comes to for
    // this source.
    EXPECT_EQ(plan.echo.size->mode, AgentSizeMode::x2);
    EXPECT_EQ(plan.echo.method, AgentMethod::enhance);
    EXPECT_EQ(plan.echo.format, AgentFormat::same);

    auto dry = plan.dryRunResult({"1.0.0", "100", "x"}, t0);
    EXPECT_EQ(dry.counts.skipped, 0);
    EXPECT_EQ(dry.counts.failed, 1); // named, and no image in it: failed, not skipped as in a folder
    EXPECT_EQ(dry.plan->willExport, 2);
    EXPECT_EQ(dry.plan->items[0].format, AgentFormat::jpeg);
    EXPECT_EQ(dry.plan->items[0].method, AgentMethod::enhance);
}

// A hidden photo named itself is planned like any other, under the name its stem makes.
TEST(AgentRequestResolver, aHiddenPhotoNamedItselfIsPlannedFromItsStem) {
    Fake world;
    // Inserted before env() is called, because fixedSelection is handed the set at that moment.
    world.files.insert("/in/.b.jpg");
    auto res = AgentRequestResolver::resolve(request({"/in/.b.jpg"}), world.env());
    ASSERT_FALSE(res.isRejected()) << res.rejected().error->message;
    const auto& plan = res.plan();
    EXPECT_TRUE(plan.exclusions.empty());
    ASSERT_EQ(plan.units.size(), 1u);
    ASSERT_EQ(plan.units[0].items.size(), 1u);
    // Only the last dot starts the extension, so the stem is ".b" and the size is added after it.
    EXPECT_EQ(plan.units[0].items[0].output, fs::path("/in/.b_2000x1500.jpg"));
}

TEST(AgentRequestResolver, outputPathsNumberSkipOverwriteAndNeverTakeASource) {
    Fake world;
    auto env = world.env();
    engine::ResolvedSize size{2000, 1500, 2.0, false};
    // Shared by the calls through the helper below, which add the names they hand out. The
    // expectations therefore depend on their order: moving one changes the numbers the later ones
    // get.
    std::set<std::string> reserved;
    std::set<std::string> protectedPaths{"/in/cat.png"};
    // Captures by reference, so it uses whatever env and reserved hold at the time of the call.
    auto path = [&](AgentIfExists policy, const std::string& templ, const std::string& source) {
        return AgentRequestResolver::outputPath(policy, "/out", templ, source, size, engine::ResampleMethod::exact,
                                                engine::ExportFormat::png, 1, reserved, protectedPaths, env);
    };
    world.files.insert("/out/cat_2000x1500.png");
    auto env2 = world.env();
    env = env2;
    // The plain name is on the fake disk, so numbering starts at 2 and the action says that a
    // number was needed.
    EXPECT_EQ(path(AgentIfExists::number, "{source}_{w}x{h}", "/in/cat.jpg"),
              std::make_pair(std::string("/out/cat_2000x1500 2.png"), AgentPlanAction::number));
    // Reserved by the earlier item even though nothing is on disk.
    EXPECT_EQ(path(AgentIfExists::number, "{source}_{w}x{h}", "/b/cat.jpg").first, "/out/cat_2000x1500 3.png");
    // Skip returns the path that is already taken, without a number, so the caller can tell which
    // file stood in the way.
    EXPECT_EQ(path(AgentIfExists::skip, "{source}_{w}x{h}", "/in/cat.jpg"),
              std::make_pair(std::string("/out/cat_2000x1500.png"), AgentPlanAction::skip));
    EXPECT_EQ(path(AgentIfExists::overwrite, "{source}_{w}x{h}", "/in/cat.jpg"),
              std::make_pair(std::string("/out/cat_2000x1500.png"), AgentPlanAction::overwrite));
    // With {n} in the template the number goes there instead of after a space. The first dog has
    // no collision and {n} becomes empty, leaving "dog-"; the second meets that reserved name and
    // gets "dog-2".
    EXPECT_EQ(path(AgentIfExists::number, "{source}-{n}", "/x/dog.jpg").first, "/out/dog-.png");
    EXPECT_EQ(path(AgentIfExists::number, "{source}-{n}", "/y/dog.jpg").first, "/out/dog-2.png");
    EXPECT_EQ(path(AgentIfExists::number, "{method}_{date}", "/y/dog.jpg").first, "/out/exact_20260301.png");

    // A source is never overwritten, whatever the policy.
    std::set<std::string> none;
    // The template would give /in/cat.png, which is in protectedPaths, so overwrite falls back to
    // numbering and the action returned is number.
    auto fromSource = AgentRequestResolver::outputPath(AgentIfExists::overwrite, "/in", "{source}", "/in/cat.png", size,
                                                       engine::ResampleMethod::exact, engine::ExportFormat::png, 1,
                                                       none, protectedPaths, env);
    EXPECT_EQ(fromSource, std::make_pair(std::string("/in/cat 2.png"), AgentPlanAction::number));

    // A folder where every name is taken gives up at the naming engine's limit, as every export path does.
    int probes = 0;
    auto full = env;
    // Reports every path as taken and counts the questions. It is set on a copy, so env keeps its
    // own lookup.
    full.itemKind = [&](const std::string&) -> std::optional<AgentSourceKind> {
        ++probes;
        return AgentSourceKind::file;
    };
    try {
        AgentRequestResolver::outputPath(AgentIfExists::number, "/full", "{source}", "/in/cat.jpg", size,
                                         engine::ResampleMethod::exact, engine::ExportFormat::png, 1, none,
                                         protectedPaths, full);
        ADD_FAILURE() << "a name was found in a full folder";
    } catch (const exporting::NamingError& e) {
        EXPECT_EQ(e.kind(), exporting::NamingError::Case::noFreeName);
    }
    // One lookup for each candidate: the plain name counts as the first, then come the numbers
    // from 2 up to the limit, which makes exactly as many lookups as the limit.
    EXPECT_EQ(probes, exporting::NamingEngine::maximumCollisionNumber);
}
