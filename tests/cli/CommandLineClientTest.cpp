/*
 * Checks the command line client from its arguments to its exit status without launching anything.
 * Arguments become an Invocation through parse, and run acts on it using an Environment whose file
 * reading and output are lambdas in the test. The steps between are also tested alone: filling in
 * a request document, making job ids, locating the application, and judging whether a result is
 * final or stale. Time, job ids and folders are passed in as values, so expected results can be
 * written out exactly.
 */
#include "cli/CommandLineClient.h"

#include "agent/AgentPaths.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace pelorin::cli {
namespace {

namespace fs = std::filesystem;
using agent::AgentCommand;
using agent::AgentExitCode;
using agent::AgentResultState;

// A fixed, well-formed id. It passes the id check in parse and, handed out by the id callbacks
// below, makes a filled-in job predictable.
constexpr const char* job = "123e4567-e89b-12d3-a456-426614174000";

TEST(CommandLineClient, parsesItsCommandLine) {
    struct Case {
        std::vector<std::string> arguments;
        Invocation::Kind kind;
        std::string argument;
    };
    // Each row gives the arguments, the expected kind and the expected argument. A usage error
    // leaves the argument empty, even for the --cancel row whose value is a path instead of a job
    // id. A lone "-" is a request to run, not an unknown option.
    const std::vector<Case> cases{
        {{"--help"}, Invocation::Kind::help, ""},
        {{"-h"}, Invocation::Kind::help, ""},
        {{"request.json"}, Invocation::Kind::run, "request.json"},
        {{"-"}, Invocation::Kind::run, "-"},
        {{"--cancel", job}, Invocation::Kind::cancel, job},
        {{}, Invocation::Kind::usageError, ""},
        {{"--help", "x"}, Invocation::Kind::usageError, ""},
        {{"--cancel"}, Invocation::Kind::usageError, ""},
        {{"--cancel", "../../etc/passwd"}, Invocation::Kind::usageError, ""},
        {{"--verbose"}, Invocation::Kind::usageError, ""},
        {{"a.json", "b.json"}, Invocation::Kind::usageError, ""},
    };
    for (const auto& c : cases) {
        const auto invocation = CommandLineClient::parse(c.arguments);
        EXPECT_EQ(invocation.kind, c.kind) << testing::PrintToString(c.arguments);
        EXPECT_EQ(invocation.argument, c.argument) << testing::PrintToString(c.arguments);
        // An error text is present exactly when the kind is usageError, so either one can be
        // tested for a bad command line.
        EXPECT_EQ(invocation.error.empty(), c.kind != Invocation::Kind::usageError);
    }
}

TEST(CommandLineClient, completesARequestWithWhatIsMissing) {
    const auto now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1) + std::chrono::hours(9);
    // The document gives just a command, so schema, protocol, job and creation time must come from
    // complete: the time from now, the job from the callback. The extra "comment" member does not
    // make the request fail.
    const auto request = CommandLineClient::complete(R"({"command":"recipe_list","comment":"kept out"})", now,
                                                     [] { return std::string(job); });
    EXPECT_EQ(request.schema, "com.pelorin.agent.request/1");
    EXPECT_EQ(request.protocolVersion, 1);
    EXPECT_EQ(request.job, job);
    EXPECT_EQ(request.command, AgentCommand::recipeList);
    EXPECT_EQ(agent::AgentProtocol::timestampString(request.createdAt), "2026-03-01T09:00:00Z");

    // What the document says stands, even where resolution will refuse it later.
    const auto own = CommandLineClient::complete(
        R"({"command":"enlarge","job":"AAAAAAAA-e89b-12d3-a456-426614174000","protocol":2,"created_at":"2020-01-01T00:00:00Z"})",
        now, [] { return std::string(job); });
    // The capital letters survive: a job id from the document is kept as written, not normalised
    // or replaced by the callback's.
    EXPECT_EQ(own.job, "AAAAAAAA-e89b-12d3-a456-426614174000");
    EXPECT_EQ(own.protocolVersion, 2);
    EXPECT_EQ(agent::AgentProtocol::timestampString(own.createdAt), "2020-01-01T00:00:00Z");
}

TEST(CommandLineClient, refusesDocumentsThatAreNoRequest) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not json", "not JSON"},
        {"[1,2]", "not a JSON object"},
        {R"({"job":"x"})", "cannot be read"},
        {R"({"command":"upscale"})", "cannot be read"},
        // A command that is not one names those there are.
        {R"({"command":"recipe","recipe":"web"})",
         R"(the request cannot be read (at command): "recipe" is not a command; the commands are enlarge, )"
         R"(recipe_run, recipe_list, status and doctor (cancel a job with --cancel).)"},
        {R"({"command":"enlarge","sources":[{"path":"/a"}]})", "sources[0]"},
        // The job id names the inbox file: a path in its place goes nowhere.
        {R"({"command":"enlarge","job":"../../../../tmp/x"})", "is not a job id"},
    };
    for (const auto& [text, expected] : cases) {
        try {
            CommandLineClient::complete(text, {}, [] { return std::string(job); });
            // Reached when complete returns normally. An exception of another type than
            // RequestError is not caught here and fails the test as well.
            ADD_FAILURE() << text << " was taken";
        } catch (const RequestError& e) {
            // The expected text may stand anywhere in the message, so a row can pin just the
            // telling part, such as the position "sources[0]".
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << text << ": " << e.what();
        }
    }
}

TEST(CommandLineClient, makesFreshJobIDs) {
    const auto a = CommandLineClient::newJobID();
    const auto b = CommandLineClient::newJobID();
    EXPECT_TRUE(agent::AgentPaths::isValidJobID(a)) << a;
    EXPECT_NE(a, b);
    // Eight digits, a dash, four digits and a dash fill indexes 0 to 13, so index 14 is the first
    // digit of the third group, where a UUID keeps its version.
    EXPECT_EQ(a[14], '4'); // version 4
}

TEST(CommandLineClient, findsTheApplicationBesideItself) {
    testkit::TempDir dir;
    // The mode is set after writing because the lookup accepts a program by its execute
    // permission; the text file further down is passed over for lacking it.
    auto executable = [](const fs::path& path) {
        testkit::writeText(path, "#!/bin/sh\n");
        ::chmod(path.c_str(), 0755);
    };
    // Installed: <prefix>/libexec/pelorin/pelorin and <prefix>/lib/pelorin/pelorin.
    const fs::path installed = dir / "prefix";
    fs::create_directories(installed / "libexec/pelorin");
    // The client's own file is never created here: the lookup works from the path it is given, and
    // the answer is empty until the application exists.
    EXPECT_EQ(CommandLineClient::applicationBeside(installed / "libexec/pelorin/pelorin"), std::nullopt);
    executable(installed / "lib/pelorin/pelorin");
    EXPECT_EQ(CommandLineClient::applicationBeside(installed / "libexec/pelorin/pelorin"),
              installed / "lib/pelorin/pelorin");
    // Built: <build>/libexec/pelorin/pelorin and <build>/pelorin; a folder or a plain file is no program.
    const fs::path build = dir / "build";
    fs::create_directories(build / "libexec/pelorin");
    fs::create_directories(build / "pelorin-folder");
    testkit::writeText(build / "pelorin", "not executable");
    EXPECT_EQ(CommandLineClient::applicationBeside(build / "libexec/pelorin/pelorin"), std::nullopt);
    // Same path as the plain file above, now with execute permission, so the permission is what
    // turns the answer from nothing to a match.
    executable(build / "pelorin");
    EXPECT_EQ(CommandLineClient::applicationBeside(build / "libexec/pelorin/pelorin"), build / "pelorin");
}

TEST(CommandLineClient, reportsOnlyFinalResultsAndNoticesAStaleOne) {
    // Taken once and reused, so the ages below are exact: 10 seconds of quiet is not stale, 31
    // seconds is.
    const auto now = std::chrono::system_clock::now();
    agent::AgentResult result;
    result.state = AgentResultState::running;
    result.updatedAt = now - std::chrono::seconds(10);
    EXPECT_EQ(CommandLineClient::finalStatus(result), std::nullopt);
    EXPECT_FALSE(CommandLineClient::isStale(result, now));
    result.updatedAt = now - std::chrono::seconds(31);
    EXPECT_TRUE(CommandLineClient::isStale(result, now));
    // A job dead for minutes is not stale until the Pelorin this client started has had its say
    // (it settles such a job when it starts): quiet counts from when that one ended.
    result.updatedAt = now - std::chrono::minutes(5);
    // The optional third time moves the start of the quiet forward: the result is five minutes
    // old, but just 2 seconds have passed since that time. With 31 seconds passed, it is stale
    // again.
    EXPECT_FALSE(CommandLineClient::isStale(result, now, now - std::chrono::seconds(2)));
    EXPECT_TRUE(CommandLineClient::isStale(result, now, now - std::chrono::seconds(31)));
    result.state = AgentResultState::partial;
    EXPECT_EQ(CommandLineClient::finalStatus(result), AgentExitCode::partial);
    // The update time is still five minutes back, yet a result in a final state does not count as
    // stale.
    EXPECT_FALSE(CommandLineClient::isStale(result, now));
    result.state = AgentResultState::cancelled;
    EXPECT_EQ(CommandLineClient::finalStatus(result), AgentExitCode::interrupted);
}

// The whole command without an application: usage and refusals end before anything is started.
TEST(CommandLineClient, answersUsageAndRefusalsWithoutStartingPelorin) {
    testkit::TempDir dir;
    std::string out, err;
    // The output lambdas hold references to out and err and append to them, so both strings must
    // outlive env, and err is cleared between checks. The empty application path leaves run with
    // nothing to start.
    CommandLineClient::Environment env{
        .agentDirectory = dir / "Agent",
        .application = {},
        .readRequest = [](const std::string& file) -> std::string {
            // The exception's text becomes the end of the message that run prints after the file
            // name. Other names yield a valid request.
            if (file == "missing.json") throw std::runtime_error("No such file or directory");
            return R"({"command":"doctor"})";
        },
        .out = [&](const std::string& s) { out += s; },
        .err = [&](const std::string& s) { err += s; },
    };
    EXPECT_EQ(CommandLineClient::run(CommandLineClient::parse({"--help"}), env), 0);
    EXPECT_EQ(out, CommandLineClient::usage());
    EXPECT_EQ(CommandLineClient::run(CommandLineClient::parse({"--nope"}), env), 1);
    EXPECT_NE(err.find("pelorin: unknown option --nope."), std::string::npos) << err;
    err.clear();
    EXPECT_EQ(CommandLineClient::run(CommandLineClient::parse({"missing.json"}), env), 1);
    EXPECT_EQ(err, "pelorin: cannot read missing.json: No such file or directory\n");
    err.clear();
    // The id is well formed, so parse accepts it and the refusal comes from run, which finds no
    // such job.
    EXPECT_EQ(CommandLineClient::run(CommandLineClient::parse({"--cancel", job}), env), 1);
    EXPECT_EQ(err, std::string("pelorin: there is no job ") + job + ".\n");
    err.clear();
    // The request is in the inbox, but nothing can run it.
    EXPECT_EQ(CommandLineClient::run(CommandLineClient::parse({"request.json"}), env), 5);
    EXPECT_EQ(err, "pelorin: Pelorin is not installed beside this command.\n");
    // Asserted before the count, since iterating a folder that does not exist would throw.
    ASSERT_TRUE(fs::exists(dir / "Agent/inbox"));
    auto requests = std::distance(fs::directory_iterator(dir / "Agent/inbox"), fs::directory_iterator());
    // Just the last request is there: the unreadable file and the refused cancel before it left
    // nothing in the inbox.
    EXPECT_EQ(requests, 1);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "Agent/inbox").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode. What remains must be access for the owner
    // alone, with none for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
} // namespace pelorin::cli
