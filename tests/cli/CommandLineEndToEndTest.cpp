// The built `pelorin` command through a link, as a script runs it: against the built program,
// in a temporary home without a display, on a session bus of its own.
#include "agent/AgentRequest.h"
#include "agent/AgentResult.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "testkit/MixedFolder.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

namespace pelorin::cli {
namespace {

namespace fs = std::filesystem;
using agent::AgentResultState;

// Runs a program with standard input from `input`, waits (a guard against a hang, not a measure:
// a loaded machine takes minutes for the jobs here).
testkit::ProcessResult runProgram(const std::vector<std::string>& arguments, const fs::path& input) {
    auto result = testkit::runProcess(arguments, std::chrono::minutes(10), {.input = testkit::readText(input)});
    if (result.timedOut) ADD_FAILURE() << arguments[0] << " hung";
    return result;
}

class CommandLineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        platform::Settings(platform::paths::defaultsFile()).set("firstLaunchDone", true);
        // The command as a user has it: a link on PATH to the built client.
        fs::create_directories(home.root() / "bin");
        link = home.root() / "bin" / "pelorin";
        fs::create_symlink(PELORIN_CLIENT, link);
        empty = home.root() / "empty";
        testkit::writeText(empty, "");
    }

    testkit::ProcessResult run(const std::vector<std::string>& arguments, const fs::path& input = {}) {
        std::vector<std::string> all{link.string()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return runProgram(all, input.empty() ? empty : input);
    }

    testkit::TempHome home;
    fs::path link, empty;
};

TEST_F(CommandLineEndToEnd, answersHelpThroughItsLink) {
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: pelorin REQUEST.json", 0), 0u) << help.output;
    EXPECT_EQ(help.errors, "");
    // An endless "request" is refused after the most Pelorin would read.
    const auto endless = run({"/dev/zero"});
    EXPECT_EQ(endless.status, 1);
    EXPECT_EQ(endless.errors, "pelorin: cannot read /dev/zero: it is larger than 1048576 bytes\n");
    const auto wrong = run({"--frobnicate"});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_EQ(wrong.errors.rfind("pelorin: unknown option --frobnicate.\n", 0), 0u) << wrong.errors;
}

TEST_F(CommandLineEndToEnd, runsARequestToItsFinalResult) {
    const fs::path photo = home.root() / "in" / "photo.png";
    testkit::writePng(photo, {.width = 40, .height = 30});
    const fs::path out = home.root() / "out";
    const fs::path request = home.root() / "request.json";
    testkit::writeText(request, R"({"command":"enlarge","method":"exact","size":{"mode":"x2"},"out":")" + out.string() +
                                    R"(","sources":[{"path":")" + photo.string() + R"(","kind":"file"}]})");
    // From standard input, as a pipe would give it.
    const auto done = run({"-"}, request);
    ASSERT_EQ(done.status, 0) << done.errors << done.output;
    ASSERT_FALSE(done.output.empty());
    EXPECT_EQ(done.output.back(), '\n');
    const auto result = agent::AgentProtocol::makeDecoder().decode<agent::AgentResult>(done.output);
    EXPECT_EQ(result.state, AgentResultState::completed);
    ASSERT_EQ(result.items.size(), 1u);
    ASSERT_TRUE(result.items[0].output);
    EXPECT_EQ(*result.items[0].output, (out / "photo_80x60.png").string());
    EXPECT_TRUE(fs::exists(out / "photo_80x60.png"));
    // What was printed is the document in the outbox, byte for byte.
    const fs::path outbox = platform::paths::dataHome() / "Pelorin/Agent/outbox" / (result.job + ".json");
    EXPECT_EQ(done.output, testkit::readText(outbox) + "\n");
}

TEST_F(CommandLineEndToEnd, exitsWithTheStatusOfARejectedRequest) {
    const fs::path photo = home.root() / "photo.png";
    testkit::writePng(photo, {});
    testkit::writeText(home.root() / "notes.txt", "Notes, not a picture.\n");
    fs::create_directories(home.root() / "folder");
    struct Case {
        std::string sources;
        int status;
        std::string code;
        bool rejected;         // the request as a whole; else its one item failed
        std::string members;   // further members of the request
        std::string message{}; // empty: not checked
    };
    const std::string photoSource = R"([{"path":")" + photo.string() + R"(","kind":"file"}])";
    const std::string gone = (home.root() / "gone.png").string();
    const std::vector<Case> cases{
        {R"([{"path":"photo.png","kind":"file"}])", 1, "not_absolute_path", true, ""},
        // A file that is gone fails in its own item, as it would beside other sources, in words
        // that are true also of a path that never was.
        {R"([{"path":")" + gone + R"(","kind":"file"}])", 3, "source_missing", false, "", gone + " does not exist."},
        // So does a file named that is no photo: it is there, and it is not a missing source.
        {R"([{"path":")" + (home.root() / "notes.txt").string() + R"(","kind":"file"}])", 3, "unsupported_format",
         false, ""},
        {R"([{"path":")" + (home.root() / "folder").string() + R"(","kind":"file"}])", 1, "invalid_argument", true, ""},
        // A pixel size below 1 is a bad request, not a size of 1 that fails the photo.
        {photoSource, 1, "invalid_argument", true, R"(,"size":{"mode":"long_edge","value":0.5})",
         "size long_edge needs a pixel value of at least 1."},
        {photoSource, 1, "invalid_argument", true, R"(,"size":{"mode":"width","value":0.99})",
         "size width needs a pixel value of at least 1."},
    };
    for (const auto& c : cases) {
        const fs::path request = home.root() / "request.json";
        testkit::writeText(request, R"({"command":"enlarge","sources":)" + c.sources + c.members + "}");
        const auto rejected = run({request.string()});
        EXPECT_EQ(rejected.status, c.status) << c.code << ": " << rejected.errors << rejected.output;
        const auto result = agent::AgentProtocol::makeDecoder().decode<agent::AgentResult>(rejected.output);
        EXPECT_EQ(result.state, c.rejected ? AgentResultState::rejected : AgentResultState::failed);
        const auto error = c.rejected ? result.error : result.items.at(0).error;
        ASSERT_TRUE(error);
        EXPECT_EQ(agent::wireValue(error->code), c.code);
        if (!c.message.empty()) EXPECT_EQ(error->message, c.message);
    }
}

// Photos too large for Pelorin fail in items of their own, refused from their headers in the words
// the window uses (their size and the limit, not a damaged file); the request's photo is enlarged.
TEST_F(CommandLineEndToEnd, photosTooLargeFailInTheirSize) {
    const fs::path in = home.root() / "in", out = home.root() / "out";
    testkit::writePng(in / "photo.png", {.width = 40, .height = 30});
    testkit::writeHeaderOnlyTiff(in / "big900.tif", 17320, 17320);
    testkit::writeHeaderOnlyPng(in / "huge.png", 100000, 100000);
    std::string sources;
    for (const char* name : {"photo.png", "big900.tif", "huge.png"})
        sources += std::string(sources.empty() ? "" : ",") + R"({"path":")" + (in / name).string() +
                   R"(","kind":"file"})";
    const fs::path request = home.root() / "request.json";
    testkit::writeText(request, R"({"command":"enlarge","method":"exact","size":{"mode":"x2"},"out":")" + out.string() +
                                    R"(","sources":[)" + sources + "]}");
    const auto ran = run({request.string()});
    EXPECT_EQ(ran.status, 2) << ran.errors << ran.output; // partial
    const auto result = agent::AgentProtocol::makeDecoder().decode<agent::AgentResult>(ran.output);
    std::map<std::string, agent::AgentItem> items;
    for (const auto& item : result.items) items[fs::path(item.source).filename().string()] = item;
    EXPECT_EQ(items["photo.png"].state, agent::AgentItemState::completed);
    const std::map<std::string, std::string> sentences{
        {"big900.tif", "“big900.tif” is 300 megapixels; Pelorin opens photos of up to 268 megapixels."},
        {"huge.png", "“huge.png” is 100,000 × 100,000 pixels, too large to enlarge: even at its own size it is over "
                     "the 400,000,000-pixel limit for any output."},
    };
    for (const auto& [name, sentence] : sentences) {
        EXPECT_EQ(items[name].state, agent::AgentItemState::failed) << name;
        ASSERT_TRUE(items[name].error) << name;
        EXPECT_EQ(agent::wireValue(items[name].error->code), "export_failed") << name;
        EXPECT_EQ(items[name].error->message, sentence);
    }
    EXPECT_TRUE(fs::exists(out / "photo_80x60.png"));
}

// The same request sent twice at once: the second job does not fail on the names the first one
// planned; both end done, with names of their own.
TEST_F(CommandLineEndToEnd, twoIdenticalJobsAtOnceBothCompleteWithDistinctNames) {
    const fs::path in = home.root() / "in", out = home.root() / "out";
    for (int i = 1; i <= 6; ++i)
        testkit::writePng(in / ("p0" + std::to_string(i) + ".png"), {.width = 40, .height = 30, .tone = 0x20 * i});
    const fs::path request = home.root() / "request.json";
    testkit::writeText(request, R"({"command":"enlarge","method":"exact","size":{"mode":"x2"},"format":"png","out":")" +
                                    out.string() + R"(","sources":[{"path":")" + in.string() +
                                    R"(","kind":"folder"}]})");
    testkit::ProcessResult first, second;
    std::thread other([&] { second = runProgram({link.string(), "-"}, request); });
    first = run({"-"}, request);
    other.join();
    std::set<std::string> outputs;
    for (const auto* done : {&first, &second}) {
        ASSERT_EQ(done->status, 0) << done->errors << done->output;
        const auto result = agent::AgentProtocol::makeDecoder().decode<agent::AgentResult>(done->output);
        EXPECT_EQ(result.state, AgentResultState::completed);
        ASSERT_EQ(result.items.size(), 6u);
        for (const auto& item : result.items) {
            ASSERT_TRUE(item.output);
            EXPECT_TRUE(outputs.insert(*item.output).second) << *item.output << " was written twice";
            EXPECT_TRUE(fs::exists(*item.output));
        }
    }
    EXPECT_EQ(outputs.size(), 12u);
    EXPECT_TRUE(outputs.count((out / "p01_80x60.png").string()));
    EXPECT_TRUE(outputs.count((out / "p01_80x60 2.png").string()));
}

// Installed into a prefix of its own (everything but the Files extension, whose folder is the
// system's): the layout of the program, the client and the data, and the client at work there.
TEST_F(CommandLineEndToEnd, installsIntoAPrefixAndWorksThroughTheLinkThere) {
    const fs::path prefix = home.root() / "prefix";
    const auto installed = runProgram({PELORIN_CMAKE, "--install", PELORIN_BUILD_DIR, "--prefix", prefix.string(),
                                       "--component", "Unspecified"},
                                      empty);
    ASSERT_EQ(installed.status, 0) << installed.errors;
    for (const char* file : {"lib/pelorin/pelorin", "libexec/pelorin/pelorin"}) {
        struct stat st {};
        ASSERT_EQ(::stat((prefix / file).c_str(), &st), 0) << file;
        EXPECT_TRUE(S_ISREG(st.st_mode) && (st.st_mode & 0111)) << file;
    }
    EXPECT_FALSE(fs::exists(prefix / "bin")); // nothing of Pelorin's on PATH until the user links it
    EXPECT_TRUE(fs::exists(prefix / "share/pelorin/models/isnet/manifest.json"));
    EXPECT_TRUE(fs::exists(prefix / "share/pelorin/models/RealESRGAN_General_x4_v3_256x256/manifest.json"));
    if (fs::exists(testkit::sourceDir() / "models/isnet/isnet.onnx"))
        EXPECT_TRUE(fs::exists(prefix / "share/pelorin/models/isnet/isnet.onnx"));
    const std::string entry = testkit::readText(prefix / "share/applications/com.pelorin.app.desktop");
    EXPECT_NE(entry.find("\nExec=/"), std::string::npos);
    EXPECT_NE(entry.find("/lib/pelorin/pelorin %U\n"), std::string::npos) << entry;

    fs::remove(link);
    fs::create_symlink(prefix / "libexec/pelorin/pelorin", link);
    const auto help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output.rfind("Usage: pelorin REQUEST.json", 0), 0u) << help.output;
    const fs::path request = home.root() / "request.json";
    testkit::writeText(request, R"({"command":"recipe_list"})");
    const auto listed = run({request.string()});
    EXPECT_EQ(listed.status, 0) << listed.errors;
    EXPECT_EQ(agent::AgentProtocol::makeDecoder().decode<agent::AgentResult>(listed.output).state,
              AgentResultState::completed);
    testkit::writeText(request, R"({"command":"enlarge","protocol":2})");
    const auto refused = run({request.string()});
    EXPECT_EQ(refused.status, 5) << refused.errors << refused.output; // version_mismatch
}

} // namespace
} // namespace pelorin::cli
