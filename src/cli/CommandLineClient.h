// The `pelorin` command that scripts and agents run: it hands a request document to the
// application through the agent inbox and the run URL, waits for the job's final result, prints
// it and exits with the protocol's status for it (0 done, 1 usage, 2 partial, 3 failed,
// 5 application unavailable, 130 cancelled).
//
// It links the agent protocol alone. The application is started as a separate process with the
// URL (its own single-instance hand-over takes it to a running Pelorin); nothing here touches
// the application's state beyond the agent folders. Not thread-safe: one client per process.
#pragma once
#include "agent/AgentProtocol.h"
#include "agent/AgentResult.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace pelorin::cli {

// What the command line asks for.
struct Invocation {
    enum class Kind { help, run, cancel, usageError };
    Kind kind = Kind::usageError;
    std::string argument; // run: the request file or "-"; cancel: the job id
    std::string error;    // usageError: the sentence to print
};

// Why a request document cannot be sent, as one sentence.
struct RequestError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CommandLineClient {
    CommandLineClient() = delete;

    static const std::string& usage();
    static Invocation parse(const std::vector<std::string>& arguments);

    // The request as it goes to the inbox: the document's own members, with "schema",
    // "protocol", "job" (a new id) and "created_at" (now) filled in where missing. Throws
    // RequestError when the text is not a request document or its job id is not a job id.
    static agent::AgentRequest complete(const std::string& text, agent::TimePoint now,
                                        const std::function<std::string()>& newJobID);

    // A fresh random job id (UUID version 4, lower case).
    static std::string newJobID();

    // Where the application lies beside the client: <prefix>/lib/pelorin/pelorin for an
    // installed client (<prefix>/libexec/pelorin/pelorin), the build folder's pelorin for a
    // built one (<build>/libexec/pelorin/pelorin); nothing when neither is an executable file.
    static std::optional<std::filesystem::path> applicationBeside(const std::filesystem::path& client);

    // A result the client reports: the final one, or nothing while it still runs.
    static std::optional<agent::AgentExitCode> finalStatus(const agent::AgentResult& result);
    // A running result whose last refresh, and `quietSince` (when the Pelorin this client started
    // ended), lie more than staleAfter seconds back.
    static bool isStale(const agent::AgentResult& result, agent::TimePoint now,
                        std::optional<agent::TimePoint> quietSince = std::nullopt);

    // The whole command; returns the exit status.
    struct Environment {
        std::filesystem::path agentDirectory;
        std::filesystem::path application;                               // empty: no application beside the client
        std::function<std::string(const std::string& file)> readRequest; // "-" is standard input
        std::function<void(const std::string&)> out;
        std::function<void(const std::string&)> err;
        // Grace for a result to appear after the application handed the URL on.
        std::chrono::milliseconds appearGrace{std::chrono::seconds(30)};
    };
    static int run(const Invocation& invocation, const Environment& environment);
};

} // namespace pelorin::cli
