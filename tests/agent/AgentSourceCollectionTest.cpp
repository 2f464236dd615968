// Enlarge requests resolved against real folders of small PNGs: collection, refusals, output
// paths that keep off the job's own sources and off each other, and per-source exclusions.
#include "AgentResolverTestSupport.h"

#include "agent/service/AgentJobService.h"
#include "platform/UnixSocket.h"
#include "testkit/MixedFolder.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sys/socket.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace pelorin;
using namespace pelorin::agent;
using namespace pelorin::agent::resolvertest;
namespace fs = std::filesystem;

namespace {

const AgentResolvedPlan& planOf(const AgentResolution& resolution) {
    if (resolution.isRejected()) {
        ADD_FAILURE() << "rejected: " << resolution.rejected().error->message;
        static const AgentResolvedPlan empty;
        return empty;
    }
    return resolution.plan();
}

std::vector<std::string> names(const std::vector<AgentResolvedPlan::Item>& items, bool outputs) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back((outputs ? item.output : item.source).filename().string());
    return out;
}

} // namespace

TEST(AgentSourceCollection, foldersAreWalkedDeduplicatedAndNeverReadTheirOutputFolder) {
    testkit::TempDir tmp;
    const fs::path in = tmp / "in";
    writePng(in / "a.png", {.width = 40, .height = 30});
    writePng(in / "b.png", {.width = 40, .height = 30});
    writePng(in / "sub" / "c.png", {.width = 40, .height = 30});
    writePng(in / "Enlarged" / "old.png", {.width = 40, .height = 30});
    testkit::writeText(in / "notes.txt", "not a photo");
    fs::create_symlink(in / "b.png", tmp / "alias.png");

    // The link and the file named again both resolve to files the folder already gave.
    auto request = enlargeRequest({folder(in), file(tmp / "alias.png"), file(in / "a.png")});
    request.out = (in / "Enlarged").string();
    request.recursive = true;
    request.method = AgentMethod::exact;
    const auto plan = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));

    ASSERT_EQ(plan.units.size(), 1u);
    EXPECT_EQ(plan.units[0].outputFolder, in / "Enlarged");
    EXPECT_EQ(names(plan.items(), false), (std::vector<std::string>{"a.png", "b.png", "c.png"}));
    EXPECT_EQ(names(plan.items(), true), (std::vector<std::string>{"a_80x60.png", "b_80x60.png", "c_80x60.png"}));
    EXPECT_TRUE(plan.exclusions.empty()); // the text file inside the folder leaves no trace

    request.recursive.reset();
    const auto flat = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));
    EXPECT_EQ(names(flat.items(), false), (std::vector<std::string>{"a.png", "b.png"}));
}

TEST(AgentSourceCollection, badSourcesAndOutputFoldersRefuseTheRequest) {
    testkit::TempDir tmp;
    const fs::path in = tmp / "in";
    writePng(in / "a.png", {.width = 40, .height = 30});
    testkit::writeText(tmp / "texts" / "readme.txt", "words");
    testkit::writeText(tmp / "plain.txt", "words");

    struct Case {
        std::string label;
        std::vector<AgentSource> sources;
        std::optional<std::string> out;
        AgentErrorCode code;
        std::string message; // empty: only the code is checked
    };
    const std::string missing = (tmp / "gone.png").string();
    const std::vector<Case> cases{
        {"no sources", {}, std::nullopt, AgentErrorCode::invalidArgument, "At least one source is required."},
        {"relative source",
         {{"photos/a.jpg", AgentSourceKind::file}},
         std::nullopt,
         AgentErrorCode::notAbsolutePath,
         "A source path must be an absolute path starting with “/”: photos/a.jpg"},
        {"NUL in source",
         {{std::string("/in/a\0.png", 10), AgentSourceKind::file}},
         std::nullopt,
         AgentErrorCode::invalidArgument,
         "A source path contains a NUL character (shown as “␀”), which no path can hold: /in/a␀.png"},
        {"relative out",
         {file(in / "a.png")},
         "out",
         AgentErrorCode::notAbsolutePath,
         "The output folder must be an absolute path starting with “/”: out"},
        {"out is a file",
         {file(in / "a.png")},
         (tmp / "plain.txt").string(),
         AgentErrorCode::invalidArgument,
         "The output folder is a file: " + (tmp / "plain.txt").string()},
        // Decided from the request before anything is looked up.
        {"folder without out",
         {folder(tmp / "nowhere")},
         std::nullopt,
         AgentErrorCode::outRequiredForFolder,
         "A folder source needs an output folder (out), so a re-run never reads its own output."},
        {"missing folder",
         {{missing, AgentSourceKind::folder}},
         (tmp / "out").string(),
         AgentErrorCode::sourceMissing,
         missing + " does not exist."},
        {"kind differs",
         {folder(in / "a.png")},
         (tmp / "out").string(),
         AgentErrorCode::invalidArgument,
         (in / "a.png").string() + " is a file, but the request says folder."},
        // Among good sources too: the request is wrong, not the folder.
        {"a folder named as a file",
         {file(in / "a.png"), file(in)},
         std::nullopt,
         AgentErrorCode::invalidArgument,
         in.string() + " is a folder, but the request says file."},
        {"out is the source folder", {folder(in)}, in.string(), AgentErrorCode::invalidArgument, ""},
        {"out holds the source folder", {folder(in)}, tmp.path().string(), AgentErrorCode::invalidArgument, ""},
        {"no images",
         {folder(tmp / "texts")},
         (tmp / "out").string(),
         AgentErrorCode::sourceMissing,
         "No images were found in the given sources."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = enlargeRequest(c.sources);
        request.out = c.out;
        const auto resolution = AgentRequestResolver::resolve(request, liveEnvironment());
        ASSERT_TRUE(resolution.isRejected());
        ASSERT_TRUE(resolution.rejected().error.has_value());
        EXPECT_EQ(resolution.rejected().error->code, c.code);
        if (!c.message.empty()) EXPECT_EQ(resolution.rejected().error->message, c.message);
    }
    EXPECT_FALSE(fs::exists(tmp / "out")); // a refusal creates nothing
}

TEST(AgentSourceCollection, outputsKeepOffTheJobsSourcesAndOffEachOther) {
    testkit::TempDir tmp;
    const fs::path in = tmp / "in";
    writePng(in / "a.png", {.width = 40, .height = 30});
    writePng(in / "a 2.png", {.width = 40, .height = 30});
    fs::create_directory_symlink(in, tmp / "view");

    struct Case {
        std::string label;
        std::vector<AgentSource> sources;
        fs::path out;
        std::vector<std::pair<std::string, AgentPlanAction>> expected;
    };
    const std::vector<Case> cases{
        // Overwrite never consults the disk for a numbered name, yet a source is never taken.
        {"beside the sources",
         {file(in / "a.png"), file(in / "a 2.png")},
         in,
         {{(in / "a 3.png").string(), AgentPlanAction::number},
          {(in / "a 2 2.png").string(), AgentPlanAction::number}}},
        // The same folder reached through a link is still the sources' folder.
        {"through a linked folder",
         {file(in / "a.png")},
         tmp / "view",
         {{(tmp / "view" / "a 2.png").string(), AgentPlanAction::number}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto request = enlargeRequest(c.sources);
        request.out = c.out.string();
        request.name = "{source}";
        request.format = AgentFormat::png;
        request.ifExists = AgentIfExists::overwrite;
        const auto plan = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));
        std::vector<std::pair<std::string, AgentPlanAction>> got;
        for (const auto& item : plan.items()) got.emplace_back(item.output.string(), item.action);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(AgentSourceCollection, sameNamesFromTwoFoldersAreNumberedBeforeAnythingIsOnDisk) {
    testkit::TempDir tmp;
    writePng(tmp / "x" / "cat.png", {.width = 40, .height = 30});
    writePng(tmp / "y" / "cat.png", {.width = 40, .height = 30});
    writePng(tmp / "y" / "dog.png", {.width = 40, .height = 30});
    const fs::path out = tmp / "out";

    auto request = enlargeRequest(
        {file(tmp / "x" / "cat.png"), file(tmp / "y" / "cat.png"), file(tmp / "y" / "dog.png")});
    request.out = out.string();
    request.name = "{index}-{source}";
    request.method = AgentMethod::clarity;
    request.format = AgentFormat::jpeg;
    const auto plan = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));
    ASSERT_EQ(plan.units.size(), 1u); // one output folder: one unit, indexes across all sources
    std::vector<std::pair<std::string, AgentPlanAction>> got;
    for (const auto& item : plan.items()) got.emplace_back(item.output.filename().string(), item.action);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, AgentPlanAction>>{{"1-cat.jpg", AgentPlanAction::exportFile},
                                                                         {"2-cat.jpg", AgentPlanAction::exportFile},
                                                                         {"3-dog.jpg", AgentPlanAction::exportFile}}));

    // Same name everywhere: the second is numbered although the disk is empty.
    request.name = "{source}";
    const auto clash = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));
    ASSERT_EQ(clash.items().size(), 3u);
    EXPECT_EQ(clash.items()[0].output, out / "cat.jpg");
    EXPECT_EQ(clash.items()[1].output, out / "cat 2.jpg");
    EXPECT_EQ(clash.items()[1].action, AgentPlanAction::number);
    EXPECT_FALSE(fs::exists(out));

    // Skip hands an existing first name to every item that wants it, without numbering.
    writePng(out / "cat.jpg", {.width = 4, .height = 4});
    request.ifExists = AgentIfExists::skip;
    const auto skipped = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));
    ASSERT_EQ(skipped.items().size(), 3u);
    EXPECT_EQ(skipped.items()[0].action, AgentPlanAction::skip);
    EXPECT_EQ(skipped.items()[1].action, AgentPlanAction::skip);
    EXPECT_EQ(skipped.items()[1].output, out / "cat.jpg");
    EXPECT_EQ(skipped.units[0].exportItems().size(), 1u);
    EXPECT_EQ(skipped.agentPlan().willSkip, 2);
}

TEST(AgentSourceCollection, sourcesThatCannotBePlannedBecomeExclusions) {
    testkit::TempDir tmp;
    writePng(tmp / "in" / "a.png", {.width = 40, .height = 30});
    writePng(tmp / "other" / "b.png", {.width = 40, .height = 30});
    testkit::writeText(tmp / "in" / "notes.txt", "words");

    // A text file named directly fails in its own item before anything is planned.
    auto request = enlargeRequest(
        {file(tmp / "in" / "notes.txt"), file(tmp / "in" / "a.png"), file(tmp / "other" / "b.png")});
    auto plan = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));
    ASSERT_EQ(plan.units.size(), 2u); // beside each source, in source order
    EXPECT_EQ(plan.units[0].outputFolder, tmp / "in");
    EXPECT_EQ(plan.units[1].outputFolder, tmp / "other");
    ASSERT_EQ(plan.exclusions.size(), 1u);
    EXPECT_EQ(plan.exclusions[0].source, tmp / "in" / "notes.txt");
    EXPECT_EQ(plan.exclusions[0].code, AgentErrorCode::unsupportedFormat);
    EXPECT_FALSE(plan.exclusions[0].skipped);
    EXPECT_FALSE(plan.exclusions[0].message.empty());

    // Smaller than the source: every file is excluded and no unit is left.
    request.size = AgentSize{AgentSizeMode::percent, 50.0, std::nullopt, std::nullopt};
    plan = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));
    EXPECT_TRUE(plan.units.empty());
    ASSERT_EQ(plan.exclusions.size(), 3u);
    EXPECT_EQ(plan.exclusions[1].code, AgentErrorCode::exportFailed);
    const auto dry = plan.dryRunResult(app, now);
    EXPECT_EQ(dry.counts.failed, 3);
    EXPECT_EQ(dry.counts.skipped, 0);
    EXPECT_EQ(dry.plan->willExport, 0);
}

TEST(AgentSourceCollection, equivalentSpellingsOfANameAreOneName) {
    testkit::TempDir tmp;
    const std::string precomposed = "caf\u00e9"; // é as one character
    const std::string decomposed = "cafe\u0301"; // e and a combining accent
    writePng(tmp / "x" / (precomposed + ".png"), {.width = 40, .height = 30});
    writePng(tmp / "y" / (decomposed + ".png"), {.width = 40, .height = 30});

    auto request = enlargeRequest({file(tmp / "x" / (precomposed + ".png")), file(tmp / "y" / (decomposed + ".png"))});
    request.out = (tmp / "out").string();
    request.name = "{source}";
    request.format = AgentFormat::png;
    const auto plan = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));
    ASSERT_EQ(plan.items().size(), 2u);
    EXPECT_EQ(plan.items()[0].output.filename().string(), precomposed + ".png");
    EXPECT_EQ(plan.items()[1].output.filename().string(), decomposed + " 2.png");
    EXPECT_EQ(plan.items()[1].action, AgentPlanAction::number);

    // Nor does an equivalent spelling of a source's own path let an output onto it.
    const auto protectedSet = std::set<std::string>{(tmp / "x" / (precomposed + ".png")).string()};
    EXPECT_TRUE(AgentRequestResolver::isProtected((tmp / "x" / (decomposed + ".png")).string(), protectedSet));
}

// A source named as a file that is no photo (a text file, a sidecar, an empty file, a pipe, a
// socket, a device) fails in its own item, with the sentence the same entry gets in a folder and a
// code by its cause, without being read; its neighbour is planned as ever. Named alone, it is
// still answered item by item, in a dry run too: a file asked for is never dropped, nor taken for
// a missing source.
TEST(AgentSourceCollection, sourcesThatAreNoPhotosFailInTheirOwnItem) {
    testkit::TempDir tmp;
    const fs::path in = tmp / "in";
    writePng(in / "a.png", {.width = 40, .height = 30});
    testkit::writeText(in / "notes.txt", "words");
    testkit::writeText(in / "a.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
    testkit::writeText(in / "empty.jpg", "");
    ASSERT_EQ(::mkfifo((in / "pipe.jpg").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(platform::unixsocket::bindPath(listener, in / "sock.jpg"), 0);

    const std::string notAnImage = "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP.";
    struct Case {
        fs::path source;
        AgentErrorCode code;
        std::string sentence;
    };
    const std::vector<Case> cases{
        {in / "notes.txt", AgentErrorCode::unsupportedFormat, notAnImage},
        {in / "a.xmp", AgentErrorCode::unsupportedFormat, notAnImage},
        {in / "empty.jpg", AgentErrorCode::unreadableSource, "“empty.jpg” is empty, so there is no photo in it."},
        {in / "pipe.jpg", AgentErrorCode::unreadableSource,
         "“pipe.jpg” is a named pipe, not a photo file, so it was not read."},
        {in / "sock.jpg", AgentErrorCode::unreadableSource,
         "“sock.jpg” is a socket, not a photo file, so it was not read."},
        {"/dev/zero", AgentErrorCode::unreadableSource, "“zero” is a device, not a photo file, so it was not read."},
    };
    auto failedRow = [](const Case& c, std::size_t place) {
        return AgentResolvedPlan::Exclusion{
            .source = c.source, .code = c.code, .message = c.sentence, .skipped = false, .place = {0, place}};
    };

    // Together, with a photo third: each in its place among the request's sources.
    std::vector<AgentSource> sources;
    std::vector<AgentResolvedPlan::Exclusion> expected;
    for (const auto& c : cases) {
        if (sources.size() == 2) sources.push_back(file(in / "a.png"));
        expected.push_back(failedRow(c, sources.size()));
        sources.push_back(file(c.source));
    }
    auto request = enlargeRequest(sources);
    request.out = (tmp / "out").string();
    const auto together = AgentRequestResolver::resolve(request, liveEnvironment());
    ASSERT_FALSE(together.isRejected()) << together.rejected().error->message;
    ASSERT_EQ(together.plan().items().size(), 1u);
    EXPECT_EQ(together.plan().items()[0].source, in / "a.png");
    EXPECT_EQ(together.plan().exclusions, expected);

    for (const auto& c : cases) {
        for (const bool dry : {false, true}) {
            SCOPED_TRACE(c.source.string() + (dry ? ", alone, dry run" : ", alone"));
            request.sources = std::vector<AgentSource>{file(c.source)};
            request.dryRun = dry;
            const auto alone = AgentRequestResolver::resolve(request, liveEnvironment());
            ASSERT_FALSE(alone.isRejected()) << alone.rejected().error->message;
            EXPECT_TRUE(alone.plan().units.empty());
            EXPECT_EQ(alone.plan().exclusions, std::vector<AgentResolvedPlan::Exclusion>{failedRow(c, 0)});
            const auto rows = AgentJobService::rows(alone.plan());
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0].state, AgentItemState::failed);
            EXPECT_EQ(rows[0].error, (AgentErrorInfo{c.code, c.sentence}));
            if (dry) {
                const auto result = alone.plan().dryRunResult(app, now);
                EXPECT_EQ(std::make_tuple(result.counts.completed, result.counts.skipped, result.counts.failed),
                          std::make_tuple(std::int64_t{0}, std::int64_t{0}, std::int64_t{1}));
                ASSERT_EQ(result.items.size(), 1u);
                EXPECT_EQ(result.items[0].error, (AgentErrorInfo{c.code, c.sentence}));
            }
        }
    }
    ::close(listener);
}

// Entries of a folder source named like photos that are none are listed as skipped, each with
// why, in the folder's order and in the dry run too; a notes file and a sidecar are left out
// without a word.
TEST(AgentSourceCollection, aFoldersEntriesNamedLikePhotosThatAreNoneAreSkippedWithTheReason) {
    testkit::TempDir tmp;
    const fs::path in = tmp / "in";
    writePng(in / "a.png", {.width = 40, .height = 30});
    testkit::writeText(in / "notes.txt", "words");
    testkit::writeText(in / "a.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
    fs::create_directories(in / "x.jpg");
    ASSERT_EQ(::mkfifo((in / "pipe.jpg").c_str(), 0600), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(platform::unixsocket::bindPath(listener, in / "sock.png"), 0);
    fs::create_symlink("/dev/null", in / "null.jpg");
    fs::create_symlink(in / "nothing", in / "gone.jpg");
    writePng(tmp / "elsewhere.png", {.width = 40, .height = 30});
    fs::create_symlink(tmp / "elsewhere.png", in / "link.png");
    testkit::writeText(in / "empty.jpg", "");
    testkit::writeText(in / "garbage.jpg", "not a photo at all");

    struct Case {
        const char* name;
        const char* oneLevel; // nothing: planned as a photo
        const char* deep;
    };
    const Case cases[] = {
        {"a.png", nullptr, nullptr},
        {"empty.jpg", "“empty.jpg” is empty, so there is no photo in it.",
         "“empty.jpg” is empty, so there is no photo in it."},
        // No image in it: said as the Files menu and Open Folder… say it, not as a damaged photo.
        {"garbage.jpg", "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP.",
         "Not a supported image. Pelorin enlarges photos — PNG, JPEG, TIFF, HEIC and WebP."},
        {"gone.jpg", "“gone.jpg” is a link to something that is not there, so it was not read.",
         "“gone.jpg” is a link to something that is not there, so it was not read."},
        {"link.png", "“link.png” is a link; a folder’s own files are enlarged, not links in it.", nullptr},
        {"null.jpg", "“null.jpg” is a device, not a photo file, so it was not read.",
         "“null.jpg” is a device, not a photo file, so it was not read."},
        {"pipe.jpg", "“pipe.jpg” is a named pipe, not a photo file, so it was not read.",
         "“pipe.jpg” is a named pipe, not a photo file, so it was not read."},
        {"sock.png", "“sock.png” is a socket, not a photo file, so it was not read.",
         "“sock.png” is a socket, not a photo file, so it was not read."},
        {"x.jpg", "“x.jpg” is a folder, not a photo file, so it was not read.", nullptr}, // deep: entered
    };
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "deep walk" : "one level");
        auto request = enlargeRequest({folder(in)});
        request.out = (tmp / "out").string();
        request.recursive = deep;
        request.dryRun = true;
        const auto resolution = AgentRequestResolver::resolve(request, liveEnvironment());
        ASSERT_FALSE(resolution.isRejected()) << resolution.rejected().error->message;
        const auto& plan = resolution.plan();
        const auto rows = AgentJobService::rows(plan);
        const auto dry = plan.dryRunResult(app, now);
        std::size_t row = 0, skipped = 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const char* why = deep ? c.deep : c.oneLevel;
            if (!why && deep && std::string(c.name) == "x.jpg") continue;
            ASSERT_LT(row, rows.size());
            EXPECT_EQ(rows[row].source, in / c.name);
            if (why) {
                EXPECT_EQ(rows[row].state, AgentItemState::skipped);
                // No image in it is an unsupported format; anything else could not be read.
                const auto code = std::string(c.name) == "garbage.jpg" ? AgentErrorCode::unsupportedFormat
                                                                       : AgentErrorCode::unreadableSource;
                EXPECT_EQ(rows[row].error, (AgentErrorInfo{code, why}));
                ASSERT_LT(skipped, dry.items.size());
                EXPECT_EQ(dry.items[skipped].source, (in / c.name).string());
                EXPECT_EQ(dry.items[skipped].state, AgentItemState::skipped);
                EXPECT_EQ(dry.items[skipped].error->message, why);
                ++skipped;
            } else {
                EXPECT_EQ(rows[row].state, AgentItemState::pending);
            }
            ++row;
        }
        EXPECT_EQ(rows.size(), row); // notes.txt and a.xmp are in no row
        EXPECT_EQ(dry.state, AgentResultState::completed);
        EXPECT_EQ(dry.counts.skipped, static_cast<std::int64_t>(skipped));
        EXPECT_EQ(dry.counts.failed, 0);
    }
    ::close(listener);
}

// A link in a folder points at a photo of the same folder: the link is listed as skipped, the
// photo is enlarged, each once, whether the link's name sorts before or after the photo's and
// whatever form its target takes. The link never takes the photo's place.
TEST(AgentSourceCollection, aLinkInAFolderNeverTakesThePlaceOfThePhotoItPointsTo) {
    struct Case {
        const char* link;
        bool relative;
        bool withOther;
    };
    const Case cases[] = {
        {"a-best.jpg", false, true}, {"a-best.jpg", true, true},  {"z-best.jpg", false, true},
        {"z-best.jpg", true, true},  {"a-best.jpg", true, false}, {"z-best.jpg", false, false},
    };
    const std::string linkSentence = "is a link; a folder’s own files are enlarged, not links in it.";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link) + (c.relative ? " -> good.jpg" : " -> /…/good.jpg") +
                     (c.withOther ? ", with other.jpg" : ", alone with good.jpg"));
        testkit::TempDir tmp;
        const fs::path in = tmp / "in";
        testkit::writeJpeg(in / "good.jpg", {.width = 40, .height = 30});
        if (c.withOther) testkit::writeJpeg(in / "other.jpg", {.width = 40, .height = 30});
        fs::create_symlink(c.relative ? fs::path("good.jpg") : in / "good.jpg", in / c.link);

        auto request = enlargeRequest({folder(in)});
        request.out = (tmp / "out").string();
        request.method = AgentMethod::exact;
        const auto resolution = AgentRequestResolver::resolve(request, liveEnvironment());
        ASSERT_FALSE(resolution.isRejected()) << resolution.rejected().error->message;
        const auto& plan = resolution.plan();

        std::vector<std::string> expectedPlanned{"good.jpg"};
        if (c.withOther) expectedPlanned.push_back("other.jpg");
        EXPECT_EQ(names(plan.items(), false), expectedPlanned);
        ASSERT_EQ(plan.exclusions.size(), 1u);
        EXPECT_EQ(plan.exclusions[0].source, in / c.link);
        EXPECT_TRUE(plan.exclusions[0].skipped);
        EXPECT_EQ(plan.exclusions[0].message, "“" + std::string(c.link) + "” " + linkSentence);
        // One row per entry of the folder, in the folder's order.
        std::vector<std::string> rows, expectedRows{c.link, "good.jpg"};
        if (c.withOther) expectedRows.push_back("other.jpg");
        std::sort(expectedRows.begin(), expectedRows.end());
        for (const auto& row : AgentJobService::rows(plan)) rows.push_back(row.source.filename().string());
        EXPECT_EQ(rows, expectedRows);
    }
}

// Rows, the plan's items and the dry run's items follow the request's sources, whatever folder
// each output goes to and wherever a source was excluded.
TEST(AgentSourceCollection, itemsFollowTheOrderOfTheRequest) {
    testkit::TempDir tmp;
    writePng(tmp / "x" / "b.png", {.width = 40, .height = 30});
    writePng(tmp / "x" / "a.png", {.width = 40, .height = 30});
    writePng(tmp / "y" / "e.png", {.width = 40, .height = 30});
    writePng(tmp / "z" / "c.png", {.width = 40, .height = 30});
    testkit::writeText(tmp / "y" / "notes.txt", "words");
    auto request = enlargeRequest({file(tmp / "x" / "b.png"), file(tmp / "y" / "notes.txt"), file(tmp / "z" / "c.png"),
                                   file(tmp / "x" / "a.png"), file(tmp / "y" / "e.png")});
    const auto plan = planOf(AgentRequestResolver::resolve(request, liveEnvironment()));
    ASSERT_EQ(plan.units.size(), 3u); // beside each source: x, y, z
    std::vector<std::string> rows;
    for (const auto& row : AgentJobService::rows(plan)) rows.push_back(row.source.filename().string());
    EXPECT_EQ(rows, (std::vector<std::string>{"b.png", "notes.txt", "c.png", "a.png", "e.png"}));
    EXPECT_EQ(names(plan.items(), false), (std::vector<std::string>{"b.png", "c.png", "a.png", "e.png"}));
    const auto agentPlan = plan.agentPlan();
    ASSERT_EQ(agentPlan.items.size(), 4u);
    EXPECT_EQ(fs::path(agentPlan.items[1].source).filename(), "c.png");

    // A folder's photos stand at the folder's place.
    auto withFolder = enlargeRequest({file(tmp / "y" / "e.png"), folder(tmp / "x"), file(tmp / "z" / "c.png")});
    withFolder.out = (tmp / "out").string();
    const auto together = planOf(AgentRequestResolver::resolve(withFolder, liveEnvironment()));
    EXPECT_EQ(names(together.items(), false), (std::vector<std::string>{"e.png", "a.png", "b.png", "c.png"}));
}

// A NUL is said to be a NUL, wherever it is; a name made of or holding control characters is
// refused with a sentence instead of becoming a file nobody can see or type.
TEST(AgentSourceCollection, namesAndPathsWithNULOrControlCharactersAreRefusedForWhatTheyAre) {
    testkit::TempDir tmp;
    writePng(tmp / "in" / "a.png", {.width = 40, .height = 30});
    const std::string photo = (tmp / "in" / "a.png").string();
    const std::string nul("\0", 1);
    struct Case {
        std::string source;
        std::optional<std::string> out;
        std::optional<std::string> name;
        AgentErrorCode code;
        std::string message;
    };
    const Case cases[] = {
        {"/in/a" + nul + "b.png", std::nullopt, std::nullopt, AgentErrorCode::invalidArgument,
         "A source path contains a NUL character (shown as “␀”), which no path can hold: /in/a␀b.png"},
        {photo, "/out" + nul, std::nullopt, AgentErrorCode::invalidArgument,
         "The output folder contains a NUL character (shown as “␀”), which no path can hold: /out␀"},
        {photo, std::nullopt, "{source}" + nul, AgentErrorCode::invalidArgument,
         "name contains a NUL character, which no file name can hold: {source}␀"},
        {photo, std::nullopt, "\n", AgentErrorCode::invalidArgument,
         "name contains the control character U+000A, which would make file names nobody can see or type."},
        {photo, std::nullopt, "{source}\t{w}", AgentErrorCode::invalidArgument,
         "name contains the control character U+0009, which would make file names nobody can see or type."},
        {photo, std::nullopt, "a\x7f", AgentErrorCode::invalidArgument,
         "name contains the control character U+007F, which would make file names nobody can see or type."},
        {photo, std::nullopt, "a\xc2\x85", AgentErrorCode::invalidArgument,
         "name contains the control character U+0085, which would make file names nobody can see or type."},
        {photo, std::nullopt, "a/b", AgentErrorCode::invalidArgument,
         "name is a file name template; it cannot contain “/”."},
        {"in/a.png", std::nullopt, std::nullopt, AgentErrorCode::notAbsolutePath,
         "A source path must be an absolute path starting with “/”: in/a.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto request = enlargeRequest({AgentSource{c.source, AgentSourceKind::file}});
        request.out = c.out;
        request.name = c.name;
        const auto resolution = AgentRequestResolver::resolve(request, liveEnvironment());
        ASSERT_TRUE(resolution.isRejected());
        EXPECT_EQ(resolution.rejected().error, (AgentErrorInfo{c.code, c.message}));
    }
    // Other characters are names like any other: "é", a space.
    auto fine = enlargeRequest({file(photo)});
    fine.name = "é {source}";
    EXPECT_FALSE(AgentRequestResolver::resolve(fine, liveEnvironment()).isRejected());
}

// Files named one by one are judged by the rule of a folder's entries (testkit::writeMixedSelection),
// as the Files menu judges them when they are selected there, but what was asked for is never
// skipped: what is no photo at all, a photo that is gone and one the output cannot be made of each
// fail in their own item with their sentence, and the photo is planned. The code says which: no image in it, could not
// be read, missing, or a size this output cannot have. The request's others go on, in the dry run too.
TEST(AgentSourceCollection, filesNamedOneByOneAreSortedAsAFoldersEntriesAre) {
    using Bucket = testkit::MixedFolderEntry::Bucket;
    testkit::TempDir tmp;
    const fs::path in = tmp / "in";
    const auto table = testkit::writeMixedSelection(in);
    const std::map<std::string, AgentErrorCode> codes{
        {"n.jpg", AgentErrorCode::unsupportedFormat},      {"good.xmp", AgentErrorCode::unsupportedFormat},
        {"x.jpg", AgentErrorCode::unreadableSource},       {"p.jpg", AgentErrorCode::unreadableSource},
        {"nothing.jpg", AgentErrorCode::unreadableSource}, {"deleted.jpg", AgentErrorCode::sourceMissing},
        {"huge.png", AgentErrorCode::exportFailed},
    };
    std::vector<AgentSource> sources;
    for (const auto& entry : table) sources.push_back(file(in / entry.name));
    auto request = enlargeRequest(sources);
    request.size = AgentSize{.mode = AgentSizeMode::x2};
    request.method = AgentMethod::exact;
    request.dryRun = true;
    const auto resolution = AgentRequestResolver::resolve(request, liveEnvironment());
    const auto& plan = planOf(resolution);
    const auto rows = AgentJobService::rows(plan);
    ASSERT_EQ(rows.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& entry = table[i];
        SCOPED_TRACE(entry.name);
        EXPECT_EQ(rows[i].source, in / entry.name);
        switch (entry.bucket) {
        case Bucket::done:
            EXPECT_EQ(rows[i].state, AgentItemState::pending);
            EXPECT_EQ(rows[i].error, std::nullopt);
            break;
        case Bucket::skipped:
        case Bucket::failed:
            EXPECT_EQ(rows[i].state,
                      entry.bucket == Bucket::skipped ? AgentItemState::skipped : AgentItemState::failed);
            // A path in a request is told as the protocol says it: true also of one never there.
            EXPECT_EQ(rows[i].error,
                      (AgentErrorInfo{codes.at(entry.name), codes.at(entry.name) == AgentErrorCode::sourceMissing
                                                                ? (in / entry.name).string() + " does not exist."
                                                                : entry.sentence}));
            break;
        case Bucket::passedOver: ADD_FAILURE() << "a file asked for by name is never passed over"; break;
        }
    }
    const auto dry = plan.dryRunResult(app, now);
    EXPECT_EQ(dry.counts.skipped, static_cast<std::int64_t>(testkit::countIn(table, Bucket::skipped)));
    EXPECT_EQ(dry.counts.failed, static_cast<std::int64_t>(testkit::countIn(table, Bucket::failed)));
    EXPECT_EQ(dry.plan->willExport, 1);

    // Gone and alone: the request is still answered item by item, not refused.
    request.sources = std::vector<AgentSource>{file(in / "deleted.jpg")};
    const auto alone = AgentRequestResolver::resolve(request, liveEnvironment());
    ASSERT_FALSE(alone.isRejected()) << alone.rejected().error->message;
    const auto aloneRows = AgentJobService::rows(alone.plan());
    ASSERT_EQ(aloneRows.size(), 1u);
    EXPECT_EQ(aloneRows[0].state, AgentItemState::failed);
    EXPECT_EQ(aloneRows[0].error->code, AgentErrorCode::sourceMissing);

    // Named as written, whether it went or never was: a mistyped path is not told it was moved.
    for (const std::string& written : {(in / "deleted.jpg").string(), (in / "." / "typo.jpg").string()}) {
        request.sources = std::vector<AgentSource>{{written, AgentSourceKind::file}};
        const auto missing = AgentRequestResolver::resolve(request, liveEnvironment());
        ASSERT_FALSE(missing.isRejected()) << missing.rejected().error->message;
        const auto missingRows = AgentJobService::rows(missing.plan());
        ASSERT_EQ(missingRows.size(), 1u);
        EXPECT_EQ(missingRows[0].error, (AgentErrorInfo{AgentErrorCode::sourceMissing, written + " does not exist."}));
    }
}
