// "recipe_run" requests: finding the recipe, refusing recipes that cannot run unattended, and
// turning the batch planner's rows into plan items by position, with their actions.
#include "AgentResolverTestSupport.h"

#include "platform/Uuid.h"
#include "recipes/RecipeStore.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::agent;
using namespace pelorin::agent::resolvertest;
namespace fs = std::filesystem;

namespace {

// Builds a valid output that the tests use as it is or spoil one field at a time. A long edge of
// 80 doubles the 40×30 test photo to 80×60, so the template names it “a_80x60”. An absent
// destination and an empty one are different things: the first lets the placement fall to the
// request or the source's folder, the second is refused as not absolute.
recipes::RecipeOutputDraft output(std::optional<std::string> destination = std::nullopt) {
    recipes::RecipeOutputDraft o;
    o.method = engine::ResampleMethod::exact;
    o.sizeMode = engine::SizeMode::longEdge;
    o.sizeValue = 80;
    o.format = engine::ExportFormat::png;
    o.namingTemplate = "{source}_{w}x{h}";
    o.destinationPath = std::move(destination);
    return o;
}

// A library entry that can run: it has a draft and no refusal. The file is named after the id, so
// two entries with one id also share a path until a test changes it.
AgentRecipeEntry usable(std::string id, std::string name,
                        std::vector<recipes::RecipeOutputDraft> outputs = {output()}) {
    AgentRecipeEntry e;
    e.path = "/recipes/" + id + ".json";
    // Path and name are filled from the parameters before the draft moves out of them; after that
    // move neither string may be read again.
    e.name = name;
    e.draft = recipes::RecipeDraft{std::move(id), std::move(name), std::move(outputs), "2026-01-01T00:00:00Z"};
    return e;
}

// A library entry that cannot run: no draft is set, so there is no id, and a request can reach it
// by file name or path. Without a refusal text the resolver falls back on a general sentence, as
// the “mute” case shows.
AgentRecipeEntry unusable(std::string file, std::string name, std::optional<std::string> refusal) {
    AgentRecipeEntry e;
    e.path = "/recipes/" + file + ".json";
    e.name = std::move(name);
    e.refusal = std::move(refusal);
    return e;
}

// One real 40×30 photo on disk and a recipe library held in memory. Tests swap the library between
// requests.
struct World {
    testkit::TempDir tmp;
    std::vector<AgentRecipeEntry> library;
    // Counts calls of the library callback, so that a test can prove a request was refused before
    // any lookup.
    int libraryReads = 0;

    World() { writePng(tmp / "in" / "a.png", {.width = 40, .height = 30}); }

    AgentRequestResolver::Environment env() {
        auto e = liveEnvironment();
        // Only the recipe library is replaced; files, probes and folders stay live. The callback
        // captures this World, so the World must outlive the environment, and it returns the
        // library as it stands when called, not when env() ran.
        e.recipeEntries = [this] {
            ++libraryReads;
            return library;
        };
        return e;
    }
    AgentRequest request(std::string recipe, std::vector<AgentSource> sources = {}) {
        AgentRequest r(jobID, AgentCommand::recipeRun, now);
        r.recipe = std::move(recipe);
        // An empty list stands for the default photo, so this helper cannot make a request without
        // sources; a test that needs one must edit the request afterwards.
        r.sources = sources.empty() ? std::vector<AgentSource>{file(tmp / "in" / "a.png")} : std::move(sources);
        return r;
    }
};

// Gives nothing for an accepted request, so comparing the result with an expected error fails in
// the ordinary way instead of reading a rejection that is not there.
std::optional<AgentErrorInfo> refusal(World& world, const AgentRequest& request) {
    const auto resolution = AgentRequestResolver::resolve(request, world.env());
    if (!resolution.isRejected()) return std::nullopt;
    return resolution.rejected().error;
}

} // namespace

TEST(AgentRecipeRunResolution, recipesAreFoundByIdFirstThenByName) {
    World world;
    // “r1” is the id of one recipe and the name of another, and two recipes share the name “Web”,
    // so the order of the lookup and its ambiguity both show in the results.
    world.library = {usable("r1", "Print"),
                     usable("R-2", "r1"),
                     usable("w1", "Web"),
                     usable("w2", "Web"),
                     usable("c1", "Cafe\u0301"), // decomposed accent
                     unusable("broken", "Broken", "“Broken” cannot be read: bad JSON."),
                     unusable("mute", "", std::nullopt)};
    world.library.push_back(usable("DUP", "One"));
    // Both “DUP” entries would otherwise have the path “/recipes/DUP.json”; separate paths let the
    // refusal name the two files.
    world.library.back().path = "/recipes/d1.json";
    world.library.push_back(usable("DUP", "Two"));
    world.library.back().path = "/recipes/d2.json";

    struct Case {
        std::string recipe;
        std::optional<std::string> planned; // the recipe name in the plan, else the refusal below
        AgentErrorCode code = AgentErrorCode::invalidArgument;
        std::string message;
    };
    // Matching respects case: “print” does not find “Print”. A full path finds an entry that
    // cannot be read, but not a usable one, which is why “/recipes/r1.json” is not found although
    // its recipe is in the library.
    const std::vector<Case> cases{
        {"r1", "Print"}, // the id wins over another recipe's name
        {"R-2", "r1"},
        {"Caf\u00e9", "Cafe\u0301"}, // an equivalent spelling finds it; the echo keeps the library's
        {"Web", std::nullopt, AgentErrorCode::invalidArgument, "More than one recipe is named “Web”; use its id."},
        // The id was used: the library itself holds two files with it, and they are named.
        {"DUP", std::nullopt, AgentErrorCode::invalidArgument,
         "The recipe files “d1.json” and “d2.json” both have the id “DUP”; keep one of them."},
        {"broken", std::nullopt, AgentErrorCode::recipeInvalid, "“Broken” cannot be read: bad JSON."},
        {"/recipes/broken.json", std::nullopt, AgentErrorCode::recipeInvalid, "“Broken” cannot be read: bad JSON."},
        {"mute", std::nullopt, AgentErrorCode::recipeInvalid, "This recipe cannot be used on this computer."},
        {"/recipes/r1.json", std::nullopt, AgentErrorCode::recipeNotFound,
         "No saved recipe has the id or name “/recipes/r1.json”."},
        {"print", std::nullopt, AgentErrorCode::recipeNotFound, "No saved recipe has the id or name “print”."},
        {"", std::nullopt, AgentErrorCode::invalidArgument, "recipe_run needs a recipe id or name."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.recipe);
        const auto resolution = AgentRequestResolver::resolve(world.request(c.recipe), world.env());
        if (c.planned) {
            // The text after << is evaluated only when the assertion fails, so rejected() is not
            // touched for a plan. A failure leaves the test, because the lines below need a plan.
            ASSERT_FALSE(resolution.isRejected()) << resolution.rejected().error->message;
            EXPECT_EQ(resolution.plan().recipeName, c.planned);
            EXPECT_EQ(resolution.plan().echo.recipe, c.planned); // the display name, not the request's text
            EXPECT_EQ(resolution.plan().echo.command, AgentCommand::recipeRun);
            // The recipe decides the size, so the echo must not show one as if the request had
            // asked for it.
            EXPECT_FALSE(resolution.plan().echo.size.has_value());
        } else {
            ASSERT_TRUE(resolution.isRejected());
            EXPECT_EQ(resolution.rejected().error, (AgentErrorInfo{c.code, c.message}));
        }
    }
}

TEST(AgentRecipeRunResolution, requestsAndRecipesThatCannotRunUnattendedAreRefused) {
    World world;
    const std::string onlyRecipe =
        "recipe_run takes a recipe and sources only; the recipe decides size, method, format and naming.";
    // Settings of their own are refused before the library is read.
    auto withQuality = world.request("x");
    withQuality.quality = 80;
    auto withName = world.request("x");
    withName.name = "{source}";
    // The library is still empty here, so looking up “x” first would answer that no such recipe
    // exists instead of this sentence.
    for (const auto& r : {withQuality, withName})
        EXPECT_EQ(refusal(world, r), (AgentErrorInfo{AgentErrorCode::invalidArgument, onlyRecipe}));
    // Must stay ahead of the cases below, whose lookups raise the counter.
    EXPECT_EQ(world.libraryReads, 0);

    auto crop = output();
    crop.canvas = subject::Canvas{std::string(subject::Canvas::modeCrop), 100, 100, std::nullopt, std::nullopt};
    auto slash = output();
    slash.namingTemplate = "{source}/{w}";
    // Box sides matter for the bounding box case alone; the other modes leave them at zero and use
    // the single value.
    auto sized = [](engine::SizeMode mode, double value, double boxWidth = 0, double boxHeight = 0) {
        auto o = output();
        o.sizeMode = mode;
        o.sizeValue = value;
        o.boxWidth = boxWidth;
        o.boxHeight = boxHeight;
        return o;
    };
    struct Case {
        std::vector<recipes::RecipeOutputDraft> outputs;
        std::string message;
    };
    // Outputs are counted from 1 in the messages, and in two cases the faulty output stands
    // second, behind a good one, so checking only the first would not pass. The order of the size
    // checks shows too: 0.5 is neither whole nor at least 1, and the minimum is what gets
    // reported.
    const std::vector<Case> cases{
        {{}, "“Bad” has no outputs."},
        {{output(), crop},
         "“Bad” has a crop step that must be confirmed per image, so it cannot run from the command line."},
        {{slash}, "“Bad” has a file name template containing “/”."},
        {{output("/abs"), output("out/web")}, "“Bad” has a destination folder that is not an absolute path."},
        {{output("")}, "“Bad” has a destination folder that is not an absolute path."},
        // Sizes the engine cannot take are the recipe's fault, not each photo's.
        {{output(), sized(engine::SizeMode::longEdge, 1e15)},
         "“Bad” output 2 (long_edge 1e+15) needs a pixel value of at most 1000000000."},
        {{sized(engine::SizeMode::width, 500.7)}, "“Bad” output 1 (width 500.7) needs a whole number of pixels."},
        {{sized(engine::SizeMode::height, 0.5)}, "“Bad” output 1 (height 0.5) needs a pixel value of at least 1."},
        {{sized(engine::SizeMode::percent, 1e300)},
         "“Bad” output 1 (percent 1e+300) needs a value of at most 100000000000."},
        {{sized(engine::SizeMode::boundingBox, 0, 4611686018427387904.0, 10)},
         "“Bad” output 1 (bounding_box 4611686018427387904 × 10) needs a pixel value of at most 1000000000."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case replaces the whole library, so “bad” always means the recipe under test.
        world.library = {usable("bad", "Bad", c.outputs)};
        auto request = world.request("bad");
        request.out = (world.tmp / "out").string(); // an "out" does not excuse a bad destination
        request.sources = std::vector<AgentSource>{file("/nowhere/missing.png")}; // the recipe is judged first
        EXPECT_EQ(refusal(world, request), (AgentErrorInfo{AgentErrorCode::recipeInvalid, c.message}));
    }
}

TEST(AgentRecipeRunResolution, rowsBecomeItemsByPositionWithTheirActions) {
    World world;
    const fs::path tmp = world.tmp.path();
    writePng(tmp / "other" / "a.png", {.width = 40, .height = 30});
    const fs::path fixed = tmp / "fixed";

    // Two identical outputs into one folder: same sources, same names. Each row keeps its own
    // unit, and the second output's rows are numbered, not merged with the first's.
    world.library = {usable("twin", "Twin", {output(fixed.string()), output(fixed.string())})};
    auto request = world.request("twin", {file(tmp / "in" / "a.png"), file(tmp / "other" / "a.png")});
    auto resolution = AgentRequestResolver::resolve(request, world.env());
    ASSERT_FALSE(resolution.isRejected()) << resolution.rejected().error->message;
    // A reference into the resolution, which therefore has to stay alive and unchanged while the
    // plan is read.
    const auto& plan = resolution.plan();
    ASSERT_EQ(plan.units.size(), 2u);
    std::vector<std::tuple<std::string, std::string, AgentPlanAction>> got;
    for (const auto& item : plan.items())
        got.emplace_back(item.source.parent_path().filename().string(), item.output.filename().string(), item.action);
    using Row = std::tuple<std::string, std::string, AgentPlanAction>;
    // The rows run output by output, with the sources in request order inside each. The first row
    // takes the plain name and the others get 2, 3 and 4, counted across both units. Nothing has
    // been written to the folder yet, so these numbers come from names taken within the plan
    // itself.
    EXPECT_EQ(got, (std::vector<Row>{{"in", "a_80x60.png", AgentPlanAction::exportFile},
                                     {"other", "a_80x60 2.png", AgentPlanAction::number},
                                     {"in", "a_80x60 3.png", AgentPlanAction::number},
                                     {"other", "a_80x60 4.png", AgentPlanAction::number}}));
    EXPECT_EQ(plan.units[0].outputFolder, fixed);
    // 40×30 with a long edge of 80 is scaled by two, to 80×60.
    EXPECT_EQ(plan.items()[0].width, 80);
    EXPECT_EQ(plan.items()[0].height, 60);
    EXPECT_FALSE(plan.items()[0].aiDetail);
    EXPECT_EQ(plan.units[0].templateText, "{source}_{w}x{h}");

    // An existing output: skip keeps the name, number numbers it, overwrite keeps it and says so.
    world.library = {usable("one", "One", {output(fixed.string())})};
    // Takes exactly the name the single row will want. The contents do not matter, only that the
    // file exists.
    writePng(fixed / "a_80x60.png", {.width = 4, .height = 4});
    const std::vector<std::pair<AgentIfExists, std::pair<std::string, AgentPlanAction>>> policies{
        {AgentIfExists::skip, {"a_80x60.png", AgentPlanAction::skip}},
        {AgentIfExists::number, {"a_80x60 2.png", AgentPlanAction::number}},
        {AgentIfExists::overwrite, {"a_80x60.png", AgentPlanAction::overwrite}},
    };
    // The loop resolves without exporting, so every policy meets the same existing file and their
    // order is of no importance.
    for (const auto& [policy, expected] : policies) {
        auto r = world.request("one");
        r.ifExists = policy;
        auto res = AgentRequestResolver::resolve(r, world.env());
        ASSERT_FALSE(res.isRejected());
        ASSERT_EQ(res.plan().items().size(), 1u);
        // Name and action are compared together because skip and overwrite give the same name;
        // only the action tells them apart.
        EXPECT_EQ(std::make_pair(res.plan().items()[0].output.filename().string(), res.plan().items()[0].action),
                  expected);
        EXPECT_EQ(res.plan().ifExists, policy);
    }
}

TEST(AgentRecipeRunResolution, outFolderReplacesDestinationsAndSourcesAreNeverOverwritten) {
    World world;
    const fs::path tmp = world.tmp.path();
    const fs::path in = tmp / "in";
    writePng(tmp / "b" / "z.png", {.width = 40, .height = 30});

    // No destination: outputs beside each source, one unit per source folder in path order.
    world.library = {usable("beside", "Beside", {output()})};
    // The request names “in” first and “b” second, yet the units come out as “b”, then “in”: path
    // order, not request order.
    auto beside = world.request("beside", {file(in / "a.png"), file(tmp / "b" / "z.png")});
    auto res = AgentRequestResolver::resolve(beside, world.env());
    ASSERT_FALSE(res.isRejected());
    ASSERT_EQ(res.plan().units.size(), 2u);
    EXPECT_EQ(res.plan().units[0].outputFolder, tmp / "b");
    EXPECT_EQ(res.plan().units[1].outputFolder, in);

    // "out" wins over a recipe destination and over placement beside the source.
    world.library = {usable("mixed", "Mixed", {output("/elsewhere"), output()})};
    auto request = world.request("mixed");
    request.out = (tmp / "out").string();
    res = AgentRequestResolver::resolve(request, world.env());
    ASSERT_FALSE(res.isRejected());
    for (const auto& unit : res.plan().units) EXPECT_EQ(unit.outputFolder, tmp / "out");

    // A template that names the source itself never lands on it, even with overwrite.
    auto self = output(in.string());
    self.namingTemplate = "{source}";
    world.library = {usable("self", "Self", {self})};
    auto same = world.request("self");
    same.ifExists = AgentIfExists::overwrite;
    res = AgentRequestResolver::resolve(same, world.env());
    ASSERT_FALSE(res.isRejected());
    ASSERT_EQ(res.plan().items().size(), 1u);
    // “{source}” as PNG in the source's own folder gives “a.png”, the source itself. Overwrite
    // would normally keep that name, so the planner has to move on to “a 2.png” and report a
    // number, not an overwrite.
    EXPECT_EQ(res.plan().items()[0].output, in / "a 2.png");
    EXPECT_EQ(res.plan().items()[0].action, AgentPlanAction::number);

    // Every source excluded: a plan without units, one exclusion per source.
    auto small = output();
    small.sizeMode = engine::SizeMode::percent;
    // Half of 40×30 is smaller than the source. The value itself is one a recipe may hold, so the
    // recipe is accepted and each source fails on its own, unlike the sizes that refuse the whole
    // recipe.
    small.sizeValue = 50;
    world.library = {usable("small", "Small", {small})};
    auto dry = world.request("small", {file(in / "a.png"), file(tmp / "b" / "z.png")});
    dry.dryRun = true;
    res = AgentRequestResolver::resolve(dry, world.env());
    ASSERT_FALSE(res.isRejected());
    EXPECT_TRUE(res.plan().units.empty());
    ASSERT_EQ(res.plan().exclusions.size(), 2u);
    EXPECT_EQ(res.plan().exclusions[0].code, AgentErrorCode::exportFailed);
    EXPECT_TRUE(res.plan().dryRun);
}

TEST(AgentRecipeRunResolution, theLiveWorldReadsTheRecipeLibrary) {
    testkit::TempHome home;
    testkit::TempDir tmp;
    writePng(tmp / "in" / "a.png", {.width = 40, .height = 30});
    recipes::RecipeStore::directoryOverride = tmp / "Recipes";
    // The override is static and outlives the test, so it has to be cleared on every way out,
    // including the early return of a failed ASSERT. Declared after the temporary folder, this
    // guard runs before that folder's destructor.
    struct Reset {
        ~Reset() { recipes::RecipeStore::directoryOverride.reset(); }
    } reset;

    recipes::RecipeDraft draft{platform::makeUuid(), "Web Large", {output()}, ""};
    const auto saved = recipes::RecipeStore::save(draft);
    // A lone brace is incomplete JSON. With no readable id or name inside, the request below
    // reaches the recipe by its file name, “Broken”.
    testkit::writeText(tmp / "Recipes" / "Broken.pelorinrecipe", "{");

    AgentRequest request(jobID, AgentCommand::recipeRun, now);
    request.sources = std::vector<AgentSource>{file(tmp / "in" / "a.png")};
    request.out = (tmp / "out").string();
    request.recipe = "Web Large";
    auto resolution = AgentRequestResolver::resolve(request, liveEnvironment());
    ASSERT_FALSE(resolution.isRejected()) << resolution.rejected().error->message;
    ASSERT_EQ(resolution.plan().items().size(), 1u);
    EXPECT_EQ(resolution.plan().items()[0].output, tmp / "out" / "a_80x60.png");
    // The method set in output() has survived saving, loading and planning.
    EXPECT_EQ(resolution.plan().units[0].options.method, engine::ResampleMethod::exact);

    // The id is taken from what save() returned, not from the draft passed in.
    request.recipe = saved.id;
    EXPECT_FALSE(AgentRequestResolver::resolve(request, liveEnvironment()).isRejected());

    request.recipe = "Broken";
    resolution = AgentRequestResolver::resolve(request, liveEnvironment());
    ASSERT_TRUE(resolution.isRejected());
    EXPECT_EQ(resolution.rejected().error->code, AgentErrorCode::recipeInvalid);
    EXPECT_FALSE(resolution.rejected().error->message.empty());
}
