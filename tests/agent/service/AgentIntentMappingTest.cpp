// The intents' translation to agent requests and back: sizes, sources and destinations,
// strengths, the failure a finished job maps to, recipe summaries and private staging.
#include "agent/service/AgentIntentMapping.h"

#include "platform/Files.h"
#include "platform/ProcessInfo.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>

using namespace pelorin;
using namespace pelorin::agent;
namespace fs = std::filesystem;
namespace M = AgentIntentMapping;

namespace pelorin::agent {
// Failures print as the bus shows them: "code — message".
inline void PrintTo(const AgentIntentFailure& failure, std::ostream* os) { *os << failure.text(); }
} // namespace pelorin::agent

namespace {

// A fixed time and job id let whole requests be compared with ==; the defaults would differ from
// run to run, as the check on two default inputs shows for the id.
const TimePoint t0 = std::chrono::sys_days{std::chrono::year{2026} / 3 / 1};
const std::string job = "11111111-2222-3333-4444-555555555555";

// Runs f and returns the failure it threw, so a test can compare code and message in one step.
// Another exception type is not caught here and leaves the helper. When nothing is thrown, the
// test is marked failed and a placeholder is returned, because a function with a return value
// cannot use gtest's fatal FAIL().
AgentIntentFailure failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const AgentIntentFailure& e) {
        return e;
    }
    ADD_FAILURE() << "no AgentIntentFailure";
    return AgentIntentFailure(AgentErrorCode::internalError, "");
}

// The one refusal shared by sources and destinations. Since both give the same code and sentence,
// a test that wants to know which of them was refused has to make the other one valid first.
const AgentIntentFailure notAbsolute(AgentErrorCode::notAbsolutePath,
                                     "Paths must be absolute (start with /); ~ and relative paths are not accepted.");

// Uses lstat, so a symbolic link would report its own mode and not its target's. The mask 07777
// keeps setuid, setgid and sticky along with the permission bits, so a match with 0600 also proves
// those three are unset. If lstat fails, the zeroed struct gives 0, which equals none of the modes
// expected here.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The error and the output are independent of the state, so tests can build mixed items such as a
// skipped one with an output, or a failed one without an error.
AgentItem item(const std::string& source, AgentItemState state, std::optional<AgentErrorInfo> error = std::nullopt,
               std::optional<std::string> output = std::nullopt) {
    AgentItem i;
    i.source = source;
    i.state = state;
    i.error = std::move(error);
    i.output = std::move(output);
    return i;
}

// The result's own error is separate from the errors of its items; leaving it out is what makes
// the mapping look elsewhere for a code and a message.
AgentResult resultOf(AgentResultState state, std::vector<AgentItem> items, std::optional<AgentErrorInfo> error = {}) {
    AgentResult r;
    r.job = job;
    r.state = state;
    r.items = std::move(items);
    r.error = std::move(error);
    return r;
}

} // namespace

TEST(AgentIntentMapping, failureTextIsCodeDashMessage) {
    AgentIntentFailure f(AgentErrorCode::onboardingIncomplete, "Open Pelorin once to finish setup.");
    EXPECT_EQ(f.text(), "onboarding_incomplete \u2014 Open Pelorin once to finish setup.");
    EXPECT_STREQ(f.what(), f.text().c_str());
    EXPECT_EQ(f, AgentIntentFailure(AgentErrorCode::onboardingIncomplete, "Open Pelorin once to finish setup."));
    // The sentence is the same on both sides, so only the code can make them unequal.
    EXPECT_FALSE(f == AgentIntentFailure(AgentErrorCode::internalError, "Open Pelorin once to finish setup."));
}

TEST(AgentIntentMapping, sizeChoicesAndTheirAgentSizes) {
    using K = AgentIntentSize::Kind;
    // One row covers both steps: the choice and pixels become an intent size, and that size
    // becomes the agent's. For example "longEdge" with 3000 gives longEdge(3000), then mode
    // longEdge with value 3000.0.
    struct Case {
        std::string choice;
        std::optional<std::int64_t> pixels;
        AgentIntentSize size;
        AgentSize agent;
    };
    const Case cases[] = {
        {"x2", std::nullopt, {K::x2}, {.mode = AgentSizeMode::x2}},
        {"x4", 900, {K::x4}, {.mode = AgentSizeMode::x4}}, // the pixels are ignored
        {"x8", std::nullopt, {K::x8}, {.mode = AgentSizeMode::x8}},
        {"longEdge", 3000, AgentIntentSize::longEdge(3000), {.mode = AgentSizeMode::longEdge, .value = 3000.0}},
        {"longEdge", 1, AgentIntentSize::longEdge(1), {.mode = AgentSizeMode::longEdge, .value = 1.0}},
    };
    for (const auto& c : cases) {
        // The second step starts from the expected size and not from the first step's answer, so a
        // fault in one does not hide or cause a failure in the other.
        EXPECT_EQ(M::size(c.choice, c.pixels), c.size) << c.choice;
        EXPECT_EQ(M::agentSize(c.size), c.agent) << c.choice;
    }
    // Equality looks at the pixels only for a long edge.
    EXPECT_EQ((AgentIntentSize{K::x4, 1}), (AgentIntentSize{K::x4, 2}));
    // Here the pixels count: 1 against 2 must differ, while the same pair under x4 above is equal.
    EXPECT_FALSE(AgentIntentSize::longEdge(1) == AgentIntentSize::longEdge(2));

    // No lower bound in the choice; the agent size refuses it.
    EXPECT_EQ(M::size("longEdge", 0), AgentIntentSize::longEdge(0));
    // Zero and a negative value get the same sentence, which states the limit and does not repeat
    // the number given.
    for (std::int64_t pixels : {std::int64_t(0), std::int64_t(-5)})
        EXPECT_EQ(failureOf([&] { M::agentSize(AgentIntentSize::longEdge(pixels)); }),
                  AgentIntentFailure(AgentErrorCode::invalidArgument,
                                     "size long_edge needs a pixel value of at least 1."));

    // A missing value is refused one step earlier than a value too small, by size() itself, and
    // with its own sentence.
    EXPECT_EQ(failureOf([] { M::size("longEdge", std::nullopt); }),
              AgentIntentFailure(AgentErrorCode::invalidArgument, "Size \u201CLong edge\u201D needs a pixel value."));
    // A pixel value is supplied each time, so the refusal can only come from the choice. Matching
    // is exact: a capital X, an empty string and the spelling long_edge, which the agent size's
    // own sentence uses, are all unknown.
    for (std::string bad : {"X4", "x3", "", "long_edge"})
        EXPECT_EQ(failureOf([&] { M::size(bad, 10); }),
                  AgentIntentFailure(AgentErrorCode::invalidArgument, "Unknown size \u201C" + bad + "\u201D."));
}

TEST(AgentIntentMapping, sourcesMustBeAbsoluteFilePathsAndAreStandardised) {
    // Each row is tried both as a source and as a destination, since the two must accept,
    // standardise and refuse a path alike.
    struct Case {
        std::string url;
        std::optional<std::string> path; // nothing: refused as not an absolute path
    };
    // Standardising works on the text: "/a/./b/../c.jpg" drops "." and lets ".." cancel "b",
    // giving "/a/c.jpg"; doubled and trailing slashes go, and ".." at the root stays at the root.
    // A leading slash settles that the text is a path, so the colon in "/odd:name.png" is part of
    // a name, while "a:b.jpg" and "file:a.jpg" are refused.
    const Case cases[] = {
        {"/a/b.jpg", "/a/b.jpg"},
        {"/a/./b/../c.jpg", "/a/c.jpg"},
        {"//a//b/", "/a/b"},
        {"/..", "/"},
        {"file:///home/me/a%20b.jpg", "/home/me/a b.jpg"},
        // A name that is not UTF-8 has no D-Bus string of its own: its URI gives its bytes.
        {"file:///home/me/Caf%E9/%FF.jpg", "/home/me/Caf\xE9/\xFF.jpg"},
        {"FILE://localhost/x/../y.png", "/y.png"},
        {"file:/z.png", "/z.png"},
        {"/odd:name.png", "/odd:name.png"},
        {"photos/a.jpg", std::nullopt},
        {"~/a.jpg", std::nullopt},
        {"~", std::nullopt},
        {"", std::nullopt},
        {"https://example.com/a.jpg", std::nullopt},
        {"file:a.jpg", std::nullopt},
        {"a:b.jpg", std::nullopt},
    };
    for (const auto& c : cases) {
        if (c.path) {
            // The folder test answers false throughout, so each source has to come back as a file,
            // even "//a//b/" with its trailing slash.
            auto sources = M::agentSources({c.url}, [](const std::string&) { return false; });
            ASSERT_EQ(sources.size(), 1u);
            EXPECT_EQ(sources[0], (AgentSource{*c.path, AgentSourceKind::file})) << c.url;
            EXPECT_EQ(M::outputPath(c.url), c.path) << c.url;
        } else {
            // The bad source stands second, after a good one: a single refused path fails the
            // whole list, and the good one is not returned alone.
            EXPECT_EQ(failureOf([&] { M::agentSources({"/fine.jpg", c.url}, {}); }), notAbsolute) << c.url;
            EXPECT_EQ(failureOf([&] { M::outputPath(c.url); }), notAbsolute) << c.url;
        }
    }
    // No destination at all is allowed and stays absent; an empty string, by contrast, is refused
    // above as not absolute.
    EXPECT_FALSE(M::outputPath(std::nullopt));

    // A file URI that names no file on this computer is refused with what is wrong with it, as a
    // bad argument: not_absolute_path tells a script only that a path was relative.
    const std::pair<std::string, std::string> refused[] = {
        {"file://otherhost/a.jpg", "The file URI \u201Cfile://otherhost/a.jpg\u201D names a file on another computer, "
                                   "\u201Cotherhost\u201D: only files on this computer can be used."},
        {"file:///a%G1.jpg", "The file URI \u201Cfile:///a%G1.jpg\u201D has a broken escape, \u201C%G1\u201D: a "
                             "\u201C%\u201D must be followed by two hexadecimal digits."},
        {"file:///a%zz.jpg", "The file URI \u201Cfile:///a%zz.jpg\u201D has a broken escape, \u201C%zz\u201D: a "
                             "\u201C%\u201D must be followed by two hexadecimal digits."},
        {"file:///a%4", "The file URI \u201Cfile:///a%4\u201D has a broken escape, \u201C%4\u201D: a \u201C%\u201D "
                        "must be followed by two hexadecimal digits."},
        {"file:///etc%2Fpasswd", "The file URI \u201Cfile:///etc%2Fpasswd\u201D has an escaped slash, "
                                 "\u201C%2F\u201D, which no file name can hold."},
        {"file:///in/a%2fb.jpg", "The file URI \u201Cfile:///in/a%2fb.jpg\u201D has an escaped slash, "
                                 "\u201C%2f\u201D, which no file name can hold."},
        {"file:///a%00b.jpg", "The file URI \u201Cfile:///a%00b.jpg\u201D has an escaped zero byte, \u201C%00\u201D, "
                              "which no file name can hold."},
        {"file:///a.jpg?x=1", "The file URI \u201Cfile:///a.jpg?x=1\u201D has a query or a fragment (\u201C?\u201D): "
                              "a file URI names its file by its path alone."},
        {"file:///a.jpg#top", "The file URI \u201Cfile:///a.jpg#top\u201D has a query or a fragment (\u201C#\u201D): "
                              "a file URI names its file by its path alone."},
        {"file:///a b.jpg", "The file URI \u201Cfile:///a b.jpg\u201D cannot be read: spaces, letters outside ASCII "
                            "and the signs \"<>\\^`{|} must be written as %XX escapes."},
    };
    // The same sentence must come from both callers, because it quotes the URI as it was given,
    // escapes included. filePath reports the same URIs by returning nothing instead of throwing.
    for (const auto& [url, sentence] : refused) {
        const AgentIntentFailure failure(AgentErrorCode::invalidArgument, sentence);
        EXPECT_EQ(failureOf([&] { M::agentSources({"/fine.jpg", url}, {}); }), failure) << url;
        EXPECT_EQ(failureOf([&] { M::outputPath(url); }), failure) << url;
        EXPECT_FALSE(M::filePath(url)) << url;
    }
    // An empty list is refused as a bad argument before any path could be judged.
    EXPECT_EQ(failureOf([] { M::agentSources({}, {}); }),
              AgentIntentFailure(AgentErrorCode::invalidArgument, "At least one source is required."));

    // The folder test sees the path as given, before standardising.
    std::vector<std::string> asked;
    // The callback decides by the trailing slash, which standardising removes. Were it asked about
    // "/in/photos" instead of "/in/./photos/", it would answer false and the first source would
    // turn into a file. A file URI, however, has already been turned into its path when the test
    // sees it.
    auto sources = M::agentSources({"/in/./photos/", "file:///in/a.png"}, [&](const std::string& p) {
        asked.push_back(p);
        return p.back() == '/';
    });
    EXPECT_EQ(asked, (std::vector<std::string>{"/in/./photos/", "/in/a.png"}));
    EXPECT_EQ(sources, (std::vector<AgentSource>{{"/in/photos", AgentSourceKind::folder},
                                                 {"/in/a.png", AgentSourceKind::file}}));

    testkit::TempDir dir;
    fs::create_directory(dir / "folder");
    testkit::writeText(dir / "file.png", "x");
    // The real folder test gives a plain yes or no: a missing path and an empty one count as not a
    // folder and do not throw.
    EXPECT_TRUE(M::fileSystemIsDirectory((dir / "folder").string()));
    EXPECT_FALSE(M::fileSystemIsDirectory((dir / "file.png").string()));
    EXPECT_FALSE(M::fileSystemIsDirectory((dir / "missing").string()));
    EXPECT_FALSE(M::fileSystemIsDirectory(""));
}

TEST(AgentIntentMapping, enlargeRequestsCarryTheFixedFlagsAndTheStrengthOfEnhanceOnly) {
    // The strength here is the expected one, not an input: EnlargeInput is given none, and the
    // mapping has to add 0.5 for enhance and leave it unset for the other methods and for no
    // method.
    struct Case {
        std::optional<AgentMethod> method;
        std::optional<double> strength;
    };
    const Case cases[] = {
        {AgentMethod::enhance, 0.5},
        {AgentMethod::clarity, std::nullopt},
        {AgentMethod::exact, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = M::enlargeRequest({.job = job,
                                    .now = t0,
                                    .sources = {"/in/a.png"},
                                    .size = {AgentIntentSize::Kind::x2},
                                    .method = c.method,
                                    .format = AgentFormat::webp,
                                    .saveTo = "/out/./x",
                                    .isDirectory = [](const std::string&) { return false; }});
        // The expected request is built from the constructor and then filled in, and the two are
        // compared whole. A field the mapping sets but this list does not name therefore fails the
        // test, so a new fixed flag has to be added here as well.
        AgentRequest expected(job, AgentCommand::enlarge, t0);
        expected.sources = std::vector<AgentSource>{{"/in/a.png", AgentSourceKind::file}};
        expected.size = AgentSize{.mode = AgentSizeMode::x2};
        expected.method = c.method;
        expected.strength = c.strength;
        expected.format = AgentFormat::webp;
        expected.out = "/out/x";
        expected.recursive = false;
        expected.ifExists = AgentIfExists::number;
        expected.useAppSettings = false;
        expected.dryRun = false;
        expected.notify = false;
        EXPECT_EQ(r, expected);
    }
    // A new UUID by default.
    M::EnlargeInput a, b;
    // A UUID in text form has 32 hexadecimal digits and 4 hyphens, so 36 characters. The id must
    // be made anew for each input object, or two jobs would share it.
    EXPECT_EQ(a.job.size(), 36u);
    EXPECT_NE(a.job, b.job);

    // Errors in the order sources, size, destination.
    M::EnlargeInput allBad{.sources = {"rel.png"}, .size = AgentIntentSize::longEdge(0), .saveTo = "out"};
    EXPECT_EQ(failureOf([&] { M::enlargeRequest(allBad); }).code(), AgentErrorCode::notAbsolutePath);
    allBad.sources = {"/a.png"};
    EXPECT_EQ(failureOf([&] { M::enlargeRequest(allBad); }).code(), AgentErrorCode::invalidArgument);
    allBad.size = {AgentIntentSize::Kind::x8};
    EXPECT_EQ(failureOf([&] { M::enlargeRequest(allBad); }), notAbsolute);
}

TEST(AgentIntentMapping, recipeRequestsNeedAnIdBeforeAnythingElse) {
    // The source and the destination are wrong too, yet the answer is about the id, so that check
    // has to come first.
    EXPECT_EQ(failureOf([] { M::recipeRequest({.recipeID = "", .sources = {"relative"}, .saveTo = "also relative"}); }),
              AgentIntentFailure(AgentErrorCode::invalidArgument, "recipe_run needs a recipe id or name."));
    EXPECT_EQ(failureOf([] { M::recipeRequest({.recipeID = "web", .sources = {"relative"}}); }), notAbsolute);

    // The folder test accepts "/in" alone, so the folder kind in the result shows that the
    // caller's test was passed on to the source mapping.
    auto r = M::recipeRequest({.job = job,
                               .now = t0,
                               .recipeID = "web",
                               .sources = {"/in"},
                               .saveTo = std::nullopt,
                               .isDirectory = [](const std::string& p) { return p == "/in"; }});
    EXPECT_EQ(r.command, AgentCommand::recipeRun);
    EXPECT_EQ(r.recipe, "web");
    EXPECT_EQ(r.sources, (std::vector<AgentSource>{{"/in", AgentSourceKind::folder}}));
    // These fields must stay unset in a recipe run; the optionals are joined with ||, so one that
    // is filled in is enough to fail.
    EXPECT_FALSE(r.out || r.size || r.method || r.strength || r.format || r.quality || r.name || r.targetJob);
    // The two values below match the ones an enlarge request carries: no notification, and a
    // number added when the output name is taken.
    EXPECT_EQ(r.notify, false);
    EXPECT_EQ(r.ifExists, AgentIfExists::number);
}

TEST(AgentIntentMapping, failureForEachFinalState) {
    // Two errors that differ in code and sentence, so that a result holding both shows which item
    // was chosen.
    const AgentErrorInfo unreadable{AgentErrorCode::unreadableSource, "This image cannot be read."};
    const AgentErrorInfo exists{AgentErrorCode::outputExists, "A file is in the way."};
    struct Case {
        std::string what;
        AgentResult result;
        std::optional<AgentIntentFailure> failure;
    };
    // In the partial case with an item error, three of the four items failed, hence "3 of 4".
    // b.png failed without an error and is passed over, so the first problem is "c d.png", named
    // by its last path part even with a trailing slash, and its code becomes the failure's. e.png
    // comes later and is not mentioned. If the partial result has its own error, that one supplies
    // the code only; its message "x" is dropped for the counted sentence.
    const Case cases[] = {
        {"completed", resultOf(AgentResultState::completed, {item("/a.png", AgentItemState::completed)}), std::nullopt},
        {"partial with an item error",
         resultOf(AgentResultState::partial,
                  {item("/in/a.png", AgentItemState::completed), item("/in/b.png", AgentItemState::failed),
                   item("/in/c d.png/", AgentItemState::failed, unreadable),
                   item("/in/e.png", AgentItemState::failed, exists)}),
         AgentIntentFailure(AgentErrorCode::unreadableSource,
                            "3 of 4 images could not be exported. First problem: c d.png \u2014 unreadable_source: "
                            "This image cannot be read.")},
        {"partial without an item error",
         resultOf(AgentResultState::partial, {item("/a", AgentItemState::completed), item("/b", AgentItemState::failed),
                                              item("/c", AgentItemState::completed)}),
         AgentIntentFailure(AgentErrorCode::exportFailed, "1 of 3 images could not be exported.")},
        {"partial with its own error",
         resultOf(AgentResultState::partial, {item("/a", AgentItemState::failed, unreadable)},
                  AgentErrorInfo{AgentErrorCode::internalError, "x"}),
         AgentIntentFailure(
             AgentErrorCode::internalError,
             "1 of 1 images could not be exported. First problem: a \u2014 unreadable_source: This image "
             "cannot be read.")},
        {"failed with its own error",
         resultOf(AgentResultState::failed, {item("/a", AgentItemState::failed, unreadable)},
                  AgentErrorInfo{AgentErrorCode::recipeNotFound, "No such recipe."}),
         AgentIntentFailure(AgentErrorCode::recipeNotFound, "No such recipe.")},
        {"failed, the error only on a skipped item",
         resultOf(AgentResultState::failed,
                  {item("/a", AgentItemState::failed), item("/b", AgentItemState::skipped, exists)}),
         AgentIntentFailure(AgentErrorCode::outputExists, "A file is in the way.")},
        {"failed without any error", resultOf(AgentResultState::failed, {item("/a", AgentItemState::failed)}),
         AgentIntentFailure(AgentErrorCode::exportFailed, "The export pipeline failed for this item.")},
        {"rejected with its error",
         resultOf(AgentResultState::rejected, {}, AgentErrorInfo{AgentErrorCode::sourceMissing, "Missing."}),
         AgentIntentFailure(AgentErrorCode::sourceMissing, "Missing.")},
        {"rejected without any error", resultOf(AgentResultState::rejected, {}),
         AgentIntentFailure(AgentErrorCode::invalidArgument, "A request field is missing, malformed or out of range.")},
        {"cancelled with its error",
         resultOf(AgentResultState::cancelled, {item("/a", AgentItemState::cancelled)},
                  AgentErrorInfo{AgentErrorCode::cancelled, "The job was cancelled."}),
         AgentIntentFailure(AgentErrorCode::cancelled, "The job was cancelled.")},
        {"cancelled without one",
         resultOf(AgentResultState::cancelled, {item("/a", AgentItemState::failed, unreadable)}),
         AgentIntentFailure(AgentErrorCode::cancelled, "The job or item was cancelled.")},
        {"running", resultOf(AgentResultState::running, {item("/a", AgentItemState::completed)}),
         AgentIntentFailure(AgentErrorCode::internalError, "The job did not finish.")},
    };
    for (const auto& c : cases) {
        // The other states follow an order of sources. A failed result uses its own error, then
        // the first error on an item, even a skipped one, then export_failed with the default
        // sentence. A rejected one falls back to invalid_argument. A cancelled one ignores item
        // errors, so an unreadable item does not hide the cancelling. A running one is an internal
        // error, as only finished jobs can be mapped.
        EXPECT_EQ(M::failure(c.result), c.failure) << c.what;
        if (c.failure) {
            // finish() has to throw exactly what failure() returns. The completed row has no
            // failure and is skipped here; the next test covers what finish() returns then.
            EXPECT_EQ(failureOf([&] { M::finish(c.result); }), *c.failure) << c.what;
        }
    }
}

TEST(AgentIntentMapping, outputsAreTheCompletedItemsWithAnOutputInItemOrder) {
    // Two of the four items must drop out: "/c" completed but names no output, and "/d" names one
    // but was skipped. Listing "/b" before "/a" shows that the answer keeps item order and is not
    // sorted.
    auto r = resultOf(AgentResultState::completed, {item("/b", AgentItemState::completed, std::nullopt, "/out/b.png"),
                                                    item("/c", AgentItemState::completed),
                                                    item("/d", AgentItemState::skipped, std::nullopt, "/out/d.png"),
                                                    item("/a", AgentItemState::completed, std::nullopt, "/out/a.png")});
    EXPECT_EQ(M::outputs(r), (std::vector<std::string>{"/out/b.png", "/out/a.png"}));
    EXPECT_EQ(M::finish(r), M::outputs(r));
    // Written files do not make a partial job succeed.
    r.state = AgentResultState::partial;
    // The items are unchanged from the call that succeeded above, so the state alone decides
    // whether finish() returns or throws.
    EXPECT_THROW(M::finish(r), AgentIntentFailure);
}

TEST(AgentIntentMapping, defaultMessages) {
    EXPECT_EQ(M::defaultMessage(AgentErrorCode::invalidArgument),
              "A request field is missing, malformed or out of range.");
    EXPECT_EQ(M::defaultMessage(AgentErrorCode::cancelled), "The job or item was cancelled.");
    EXPECT_EQ(M::defaultMessage(AgentErrorCode::exportFailed), "The export pipeline failed for this item.");
    // These codes have no default sentence of their own and share the general one, so a failure
    // that should tell the user more, such as unfinished onboarding, must bring its own message.
    for (auto code : {AgentErrorCode::internalError, AgentErrorCode::appQuit, AgentErrorCode::onboardingIncomplete})
        EXPECT_EQ(M::defaultMessage(code), "Unexpected internal error.");
}

TEST(AgentIntentMapping, recipeSummariesKeepUsableRecipesInOrder) {
    // Builds an entry as the library lists a readable recipe: the draft is present, and the id a
    // summary needs is found only there.
    auto usable = [](std::string id, std::string name) {
        recipes::RecipeStore::LibraryEntry e;
        e.path = "/r/" + id + ".pelorinrecipe";
        e.name = name;
        e.draft = recipes::RecipeDraft{};
        e.draft->id = id;
        e.draft->name = name;
        return e;
    };
    // A refused entry has a name and a path but no draft, hence no id, and must not turn up in a
    // summary.
    recipes::RecipeStore::LibraryEntry refused;
    refused.path = "/r/bad.pelorinrecipe";
    refused.name = "Bad";
    refused.refusal = "not a recipe";
    const std::vector entries{usable("b", "Beta"), refused, usable("a", "Alpha")};

    EXPECT_EQ(M::recipeSummaries(entries), (std::vector<M::RecipeSummary>{{"b", "Beta"}, {"a", "Alpha"}}));
    // With ids given, the answer follows the ids and not the library: "a" asked twice is answered
    // twice, and ahead of "b". Unknown ids are dropped without an error, and the refused recipe
    // cannot be reached by its path or by its name in lower case.
    EXPECT_EQ(M::recipeSummaries({"a", "gone", "/r/bad.pelorinrecipe", "bad", "a", "b"}, entries),
              (std::vector<M::RecipeSummary>{{"a", "Alpha"}, {"a", "Alpha"}, {"b", "Beta"}}));
    // Asking for no ids gives nothing; it does not mean the whole library.
    EXPECT_TRUE(M::recipeSummaries({}, entries).empty());
    EXPECT_TRUE(M::recipeSummaries(std::vector<recipes::RecipeStore::LibraryEntry>{}).empty());
}

TEST(AgentIntentMapping, stagedFilesArePrivateEachInAFolderOfItsOwn) {
    struct Case {
        std::string named;
        std::string file;
    };
    // Only the last part of the given name is kept, so "../x.png" cannot lead out of the folder.
    // When nothing usable is left, as with "", "..", "///" or a name holding a zero byte, the file
    // is called "image". The explicit length 7 is needed because a C string would end at the zero
    // byte after "a". The mark's own name is replaced too, as copy and mark lie in the same folder
    // and would collide.
    const Case cases[] = {
        {"photo.png", "photo.png"},
        {"../x.png", "x.png"},
        {"a/b/c.jpg", "c.jpg"},
        {"dir/", "dir"},
        {"", "image"},
        {".", "image"},
        {"..", "image"},
        {"/", "image"},
        {"///", "image"},
        {"a/..", "image"},
        {std::string("a\0b.png", 7), "image"},
        {".hidden", ".hidden"},
        {".pelorin-staged", "image"}, // the folder's mark
    };
    testkit::TempDir dir;
    // Neither "run" nor the folder below it exists yet, so the first stagedFile call has to create
    // both.
    const fs::path root = dir / "run" / "PelorinShortcuts";
    std::set<fs::path> folders;
    for (const auto& c : cases) {
        EXPECT_EQ(M::stagedName(c.named), c.file);
        auto staged = M::stagedFile(c.named, "bytes of " + c.file, root);
        EXPECT_EQ(staged.filename(), c.file);
        // The copy lies exactly two levels below the root: root, its own folder, file.
        EXPECT_EQ(staged.parent_path().parent_path(), root);
        // insert().second is false for a path seen before. Several rows end up as "image", so
        // without a new folder for each call they would overwrite one another.
        EXPECT_TRUE(folders.insert(staged.parent_path()).second) << "folder reused";
        EXPECT_EQ(testkit::readText(staged), "bytes of " + c.file);
        // Only the owner may read or write the copy, and only the owner may enter its folder.
        EXPECT_EQ(modeOf(staged), 0600u);
        EXPECT_EQ(modeOf(staged.parent_path()), 0700u);
        // Nothing else is left in the folder (no temporary file) but the mark of a staged copy.
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(staged.parent_path())) names.insert(entry.path().filename());
        EXPECT_EQ(names, (std::set<std::string>{c.file, std::string(M::stagingMark)}));
    }
    EXPECT_EQ(modeOf(root), 0700u);
    EXPECT_EQ(M::stagingRoot().filename(), "PelorinShortcuts");
    // Each folder names the process that staged it.
    for (const auto& folder : folders) EXPECT_EQ(folder.filename().string().rfind(M::stagingOwner() + "-", 0), 0u);
    // The process id alone would not do, because the system reuses ids; together with the start
    // time it names one process.
    EXPECT_EQ(M::stagingOwner(),
              std::to_string(::getpid()) + "." + std::to_string(platform::process::startTime(::getpid()).value()));
}

// A settled call's copy goes and the outputs written beside it stay; the folder goes with the
// copy when nothing else is in it.
TEST(AgentIntentMapping, settlingRemovesTheCopyAndKeepsWhatWasWrittenBesideIt) {
    testkit::TempDir dir;
    const fs::path root = dir / "PelorinShortcuts";
    const fs::path alone = M::stagedFile("a.png", "bytes", root);
    const fs::path withOutput = M::stagedFile("b.png", "bytes", root);
    // Stands for an output that a job wrote next to its source, which must outlive the source.
    testkit::writeText(withOutput.parent_path() / "b_384x256.png", "output");
    M::settleStaged(alone);
    M::settleStaged(withOutput);
    EXPECT_FALSE(fs::exists(alone.parent_path()));
    EXPECT_FALSE(fs::exists(withOutput));
    // The mark has to go with the copy. A folder still holding it would count as unsettled, and
    // the cleanup at a later start would delete the output along with it.
    EXPECT_FALSE(fs::exists(withOutput.parent_path() / M::stagingMark));
    EXPECT_EQ(testkit::readText(withOutput.parent_path() / "b_384x256.png"), "output");
    // Settled twice (a stop that came first): nothing more happens.
    M::settleStaged(withOutput);
    // The second call finds neither copy nor mark and must not take the remaining output for
    // something to delete.
    EXPECT_TRUE(fs::exists(withOutput.parent_path() / "b_384x256.png"));
}

// What a process that was killed staged goes at a later start: a folder that still holds its
// copy (its mark) with whatever was written beside it, or an empty one. The outputs a settled call
// answered, folders of processes still running, and whatever is not a staged folder, stay.
TEST(AgentIntentMapping, stagingOfEndedProcessesIsRemoved) {
    testkit::TempDir dir;
    const fs::path root = dir / "PelorinShortcuts";
    // Three ids are needed because several rows share the owner 41.900 and their folders would
    // otherwise have the same name.
    const std::string uuid = "0F4B8A52-9C1D-4E7A-8B3F-2D6E1A9C5B70";
    const std::string other = "7C4A1C39-5E0F-4A47-9F3A-2B6A7F1D0C11";
    const std::string third = "3D2E9B14-6A7C-4F58-9E01-B2C3D4E5F607";
    // The mark, not the number of files, tells the kinds apart: copy and copyAndOutput have it,
    // while output stands for a folder whose call was settled and so has lost it.
    enum class Holds { copy, copyAndOutput, output, nothing, plainFile };
    struct Case {
        std::string name;
        Holds holds;
        bool removed;
    };
    // A name reads as process id, start time and UUID, as in "41.900-" followed by the id. Removal
    // needs all of it at once: a well-formed name, a real folder, an owner that has ended, and
    // contents that are either marked or empty. Each row that stays breaks one of these
    // conditions. Swapping the last digit of the UUID keeps the name well formed, so that row is
    // spared only for being a file.
    const Case cases[] = {
        {"41.900-" + uuid, Holds::copy, true},           // ended
        {"41.900-" + other, Holds::copyAndOutput, true}, // ended before its call was answered
        {"41.900-" + third, Holds::output, false},       // its call settled: the answered output stays
        {"43.900-" + uuid, Holds::nothing, true},        // settled and emptied, not yet removed
        {"42.900-" + uuid, Holds::copy, false},          // running
        {"41.901-" + uuid, Holds::copy, false},          // the same id, started at another time: running
        {"41.900-not-a-uuid", Holds::copy, false},       // not a staged folder's name
        {uuid, Holds::copy, false},                      // no owner in its name
        {"41.900-" + uuid + ".txt", Holds::plainFile, false},
        {"41.900-" + uuid.substr(0, 35) + "1", Holds::plainFile, false}, // a file, not a folder
    };
    for (const auto& c : cases) {
        const fs::path path = root / c.name;
        if (c.holds == Holds::plainFile) {
            testkit::writeText(path, "bytes");
            continue;
        }
        fs::create_directories(path);
        // Only these two kinds get the mark; the empty kind gets nothing beyond its folder.
        if (c.holds == Holds::copy || c.holds == Holds::copyAndOutput) {
            testkit::writeText(path / "photo.jpg", "bytes");
            testkit::writeText(path / M::stagingMark, "");
        }
        if (c.holds == Holds::copyAndOutput || c.holds == Holds::output)
            testkit::writeText(path / "photo_384x256.jpg", "output");
    }
    fs::create_directories(dir / "elsewhere");
    testkit::writeText(dir / "elsewhere" / M::stagingMark, "");
    // The link's name is well formed, its owner has ended and its target holds a mark, so being a
    // link is the only thing that can spare what it points to.
    fs::create_directory_symlink(dir / "elsewhere", root / ("41.900-" + uuid.substr(0, 35) + "2"));
    // The callback answers whether a process is still running. It says no for 41 and 43 started at
    // 900 and yes for the rest, so 42.900 and 41.901 keep their folders.
    const int removed = M::removeStagingOfEndedProcesses(root, [&](long pid, std::uint64_t start) {
        return !((pid == 41 || pid == 43) && start == 900);
    });
    // The three are the two marked folders of 41.900 and the empty one of 43.900; the link is not
    // counted.
    EXPECT_EQ(removed, 3);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(root / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / M::stagingMark)); // a link is never followed
    // A root that was never created is an ordinary case at start and gives 0 instead of an error.
    EXPECT_EQ(M::removeStagingOfEndedProcesses(dir / "missing", [](long, std::uint64_t) { return false; }), 0);
}

TEST(AgentIntentMapping, stagingFailuresAreTheFileSystemsOwn) {
    testkit::TempDir dir;
    testkit::writeText(dir / "file", "not a folder");
    // A plain file stands where a parent folder is needed, so the root cannot be created, whoever
    // runs the test.
    EXPECT_THROW(M::stagedFile("a.png", "x", dir / "file" / "root"), platform::files::FileError);
    // The superuser is not held back by permission bits, so the write below would succeed and the
    // check would fail for no reason.
    if (::geteuid() != 0) {
        fs::create_directory(dir / "locked");
        // Read and execute without write: the root can be entered, but no staging folder can be
        // made in it.
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(M::stagedFile("a.png", "x", dir / "locked"), platform::files::FileError);
        // EXPECT_THROW does not end the test when it fails, so the owner's rights are restored in
        // either case before the temporary folder is cleaned up.
        fs::permissions(dir / "locked", fs::perms::owner_all);
    }
}
