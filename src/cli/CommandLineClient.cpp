/*
 * Parses the command line, hands a job to the application and turns the job's outcome into an exit
 * status. A request is completed, checked and written to the inbox; the application is then
 * started with a URL naming the job, and a wait loop follows the job's JSON file in the outbox.
 * That loop weighs the result file, the exit of the started process, interrupts and the clock
 * against each other. The outbox must exist before it is watched, and the watch and the signal
 * handlers are set up before the application starts. The interrupt count is shared between the
 * signal handler and the loop.
 */
#include "cli/CommandLineClient.h"

#include "agent/AgentError.h"
#include "agent/AgentFileStore.h"
#include "agent/AgentPaths.h"
#include "agent/AgentURL.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. The started application is given this environment
// unchanged.
extern char** environ;

namespace pelorin::cli {
namespace fs = std::filesystem;
using agent::AgentExitCode;

namespace {

constexpr std::string_view ownScheme = "pelorin";

// A count rather than a flag, so the wait loop can tell a second interrupt from the first. This
// type is one that a signal handler may write.
volatile std::sig_atomic_t interrupts = 0;

void noteInterrupt(int) { interrupts = interrupts + 1; }

// Ctrl+C and a polite kill cancel the job instead of leaving it behind; no SA_RESTART, so the
// wait below wakes up at once.
void catchInterrupts() {
    // The empty braces zero the flags, and that is what leaves SA_RESTART off.
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

int status(AgentExitCode code) { return static_cast<int>(code); }

// The application in a session of its own (a Ctrl+C meant for the client never reaches it),
// with the URL as its one argument and nothing on standard input.
pid_t startApplication(const fs::path& application, const std::string& url) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The client prints the result document on its own standard output, and output from the
    // application would mix with it. Standard error is not redirected, so it stays the client's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Signal dispositions and the mask survive a spawn, so a client started with signals ignored
    // or blocked would pass that on. All signals go back to their default action and none stays
    // blocked.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setsigmask(&attributes, &none);
    // The argument array wants writable char pointers, so local copies supply them; they only need
    // to live until the spawn call returns.
    std::string program = application.string();
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // A positive pid is a child the caller has to reap with waitpid; -1 means nothing was started.
    return failed ? -1 : pid;
}

// Nothing means the file could not be opened or read. An empty file gives an empty string instead,
// because the failed insertion marks the output stream and not the input.
std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return text.str();
}

// Follows one job until there is an exit status for it. It owns the inotify descriptor and reaps
// the processes it has started. The environment is held by reference and has to outlive the
// waiter.
class Waiter {
public:
    Waiter(const fs::path& outbox, std::string job, std::string url, const CommandLineClient::Environment& environment)
        : outbox_(outbox), job_(std::move(job)), url_(std::move(url)), env_(environment) {
        // Non-blocking, so that draining the events can stop when none are left. If this fails,
        // the descriptor stays negative and the loop falls back to looking every quarter second.
        watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        // The folder is watched, not the file, because the result may not exist yet and a rename
        // would put a new file in its place. IN_MOVED_TO catches such a rename, IN_CLOSE_WRITE a
        // file written in place.
        if (watch_ >= 0) ::inotify_add_watch(watch_, outbox_.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    }
    ~Waiter() {
        if (watch_ >= 0) ::close(watch_);
    }

    // Each turn looks at the result file first, then the started process, the deadline and the
    // interrupts, and then sleeps. With the file first, a final result wins over a failing exit
    // status, an expired deadline or an interrupt noticed in the same turn.
    int wait(pid_t launcher) {
        // Above zero while a started process has not been reaped, -1 afterwards. A running result
        // is not called quiet as long as this is positive.
        pid_t pending = launcher;
        // When the last Pelorin this client started ended: a running result is judged from then on.
        std::optional<agent::TimePoint> launcherEnded;
        bool launcherKilled = false;
        // Allows a single restart: a job that goes quiet again after it ends the wait instead of
        // starting the application over and over.
        bool reopened = false;
        // When a result should have appeared after a hand-over (max: not waiting for one).
        constexpr auto never = std::chrono::steady_clock::time_point::max();
        auto appearBy = never;
        int seenInterrupts = 0;
        // Pelorin, started again with the same URL, settles a job whose process is gone (at its
        // start, and when the URL names a job that already has a result).
        auto reopen = [&] {
            // What was learnt about the previous process is cleared along with the start, or its
            // end would count against the new one and the job would be judged quiet too early.
            reopened = true;
            launcherEnded.reset();
            launcherKilled = false;
            appearBy = never;
            pending = startApplication(env_.application, url_);
        };
        while (true) {
            if (auto text = readFile(outbox_ / (job_ + ".json"))) {
                try {
                    auto result = agent::AgentProtocol::makeDecoder().decode<agent::AgentResult>(*text);
                    // A code exists only for a finished job. The document is printed as it was
                    // read, not re-encoded, with a line break added when it lacks one.
                    if (auto code = CommandLineClient::finalStatus(result)) {
                        env_.out(*text + (text->empty() || text->back() != '\n' ? "\n" : ""));
                        return status(*code);
                    }
                    // A running result is already an answer, so the deadline set after a hand-over
                    // no longer applies; from here staleness decides.
                    appearBy = never;
                    // A running result is left alone while the Pelorin started here is still at
                    // it: a job dead for minutes gets settled by that start.
                    const bool quiet = pending <= 0 &&
                                       (launcherKilled ||
                                        CommandLineClient::isStale(result, std::chrono::system_clock::now(),
                                                                   launcherEnded));
                    // The first quiet spell starts the application again with the same URL and
                    // goes round the loop; the second falls through to the next branch and gives
                    // up.
                    if (quiet && !reopened) {
                        env_.err("pelorin: Pelorin stopped while job " + job_ +
                                 " ran; starting it again to settle it.\n");
                        reopen();
                        continue;
                    }
                    if (quiet) {
                        env_.err("pelorin: Pelorin stopped answering: job " + job_ + " was last updated at " +
                                 agent::AgentProtocol::timestampString(result.updatedAt) + ".\n");
                        return status(AgentExitCode::appUnavailable);
                    }
                } catch (const std::exception&) {
                    // Not a result document (yet): looked at again on the next change.
                }
            }
            if (pending > 0) {
                int wstatus = 0;
                // WNOHANG returns at once while the process still runs, so the loop keeps watching
                // the file and the interrupts.
                if (::waitpid(pending, &wstatus, WNOHANG) == pending) {
                    pending = -1;
                    launcherEnded = std::chrono::system_clock::now();
                    launcherKilled = WIFSIGNALED(wstatus);
                    // A process ended by a signal is reported the way shells do it, as 128 plus
                    // the signal number: signal 9 gives 137.
                    const int code = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
                    // A failing exit ends the wait only when there is no result file. If there is
                    // one, its content decides on the next turn.
                    if (code != 0 && !fs::exists(outbox_ / (job_ + ".json"))) {
                        env_.err("pelorin: Pelorin could not take the request (exit status " + std::to_string(code) +
                                 ").\n");
                        return status(AgentExitCode::appUnavailable);
                    }
                    // Handed on to a running Pelorin: its answer should appear soon.
                    appearBy = std::chrono::steady_clock::now() + env_.appearGrace;
                    // Goes straight back to the result file without sleeping, since the process
                    // may have written it just before it ended.
                    continue;
                }
            }
            reapCancels();
            // While no answer is awaited the deadline is the largest time point, so this
            // comparison is false.
            if (std::chrono::steady_clock::now() > appearBy) {
                env_.err("pelorin: Pelorin did not answer job " + job_ + ".\n");
                return status(AgentExitCode::appUnavailable);
            }
            if (interrupts != seenInterrupts) {
                // The first interrupt asks for cancellation and keeps waiting for the job's final
                // result; a second one leaves at once. Two that arrive before the loop looks make
                // the count 2 and also leave at once, without a cancel request.
                if (seenInterrupts > 0 || interrupts > 1) return status(AgentExitCode::interrupted);
                seenInterrupts = interrupts;
                env_.err("pelorin: cancelling job " + job_ + "…\n");
                if (auto url = agent::AgentURL::cancelURL(ownScheme, job_)) {
                    // The request travels as a URL through another start of the application,
                    // because the one doing the work may not be a child of this client. The pid is
                    // kept for reaping.
                    pid_t cancel = startApplication(env_.application, *url);
                    if (cancel > 0) cancels_.push_back(cancel);
                }
            }
            sleepUntilChange();
        }
    }

private:
    void reapCancels() {
        // Collects cancel processes that have ended, so they do not stay behind as zombies during
        // a long wait.
        std::erase_if(cancels_, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) == pid; });
    }

    void sleepUntilChange() {
        // Without a descriptor the entry count is zero and poll is a plain 250 ms sleep. A caught
        // signal interrupts it, so a Ctrl+C is handled without waiting out the interval.
        pollfd p{watch_, POLLIN, 0};
        // Children and the clock are looked at every quarter second; a changed result at once.
        if (::poll(&p, watch_ >= 0 ? 1 : 0, 250) > 0) {
            char buffer[4096];
            // The events themselves are ignored, as the loop rereads the file anyway. They must be
            // drained, though, or the next poll would return at once and the loop would spin.
            while (::read(watch_, buffer, sizeof buffer) > 0) {}
        }
    }

    fs::path outbox_;
    std::string job_;
    std::string url_;
    const CommandLineClient::Environment& env_;
    int watch_ = -1;
    std::vector<pid_t> cancels_;
};

int openAndWait(const std::string& job, const std::string& url, const CommandLineClient::Environment& env) {
    if (env.application.empty()) {
        env.err("pelorin: Pelorin is not installed beside this command.\n");
        return status(AgentExitCode::appUnavailable);
    }
    const fs::path outbox = env.agentDirectory / "outbox";
    try {
        // The folder has to exist before the waiter is built, because an inotify watch cannot be
        // placed on a missing one.
        agent::AgentFileStore::ensureDirectory(outbox);
    } catch (const std::exception& e) {
        env.err("pelorin: cannot prepare " + outbox.string() + ": " + e.what() + "\n");
        return status(AgentExitCode::failed);
    }
    Waiter waiter(outbox, job, url, env);
    // Installed before the start: a Ctrl+C in between would otherwise end the client and leave the
    // job running.
    catchInterrupts();
    const pid_t launcher = startApplication(env.application, url);
    if (launcher < 0) {
        env.err("pelorin: cannot start " + env.application.string() + ": " + std::strerror(errno) + "\n");
        return status(AgentExitCode::appUnavailable);
    }
    return waiter.wait(launcher);
}

} // namespace

const std::string& CommandLineClient::usage() {
    static const std::string text =
        "Usage: pelorin REQUEST.json   run an agent request (\"-\" reads it from standard input)\n"
        "       pelorin --cancel JOB   cancel a running job\n"
        "       pelorin --help         show this help\n"
        "\n"
        "The request is a com.pelorin.agent.request/1 document; \"schema\", \"protocol\", \"job\" and\n"
        "\"created_at\" are filled in when missing. Pelorin runs it, and this command prints the\n"
        "final com.pelorin.agent.result/1 document and exits with its status: 0 done, 1 usage,\n"
        "2 partial, 3 failed, 5 Pelorin unavailable, 130 cancelled. Ctrl+C cancels the job.\n";
    return text;
}

// The first argument picks the kind and the others are only counted and checked; no file is
// touched here. An error comes back as an invocation of its own kind, which run() prints together
// with the usage text.
Invocation CommandLineClient::parse(const std::vector<std::string>& arguments) {
    auto usageError = [](std::string why) { return Invocation{Invocation::Kind::usageError, {}, std::move(why)}; };
    if (arguments.empty()) return usageError("a request document is needed.");
    const std::string& first = arguments[0];
    if (first == "--help" || first == "-h") {
        if (arguments.size() > 1) return usageError("--help takes no arguments.");
        return {Invocation::Kind::help, {}, {}};
    }
    if (first == "--cancel") {
        if (arguments.size() != 2) return usageError("--cancel takes one job id.");
        // run() builds file names and a URL from this id, so it is checked before it gets that
        // far.
        if (!agent::AgentPaths::isValidJobID(arguments[1])) return usageError(arguments[1] + " is not a job id.");
        return {Invocation::Kind::cancel, arguments[1], {}};
    }
    // A lone "-" means standard input. A file whose name begins with a dash can still be given as
    // "./-name.json".
    if (first != "-" && first.starts_with("-")) return usageError("unknown option " + first + ".");
    if (arguments.size() > 1) return usageError("one request document at a time.");
    return {Invocation::Kind::run, first, {}};
}

agent::AgentRequest CommandLineClient::complete(const std::string& text, agent::TimePoint now,
                                                const std::function<std::string()>& newJobID) {
    agent::Json document;
    try {
        document = agent::AgentProtocol::makeDecoder().parse(text);
    } catch (const std::exception& e) {
        throw RequestError(std::string("the request is not JSON: ") + e.what());
    }
    if (!document.is_object()) throw RequestError("the request is not a JSON object.");
    // These checks look for the key and not its value: a field that is present but wrong is kept,
    // and the decoder below reports it. They work on the raw document because the typed decoding
    // comes after the gaps are filled.
    if (!document.contains("schema")) document["schema"] = std::string(agent::AgentProtocol::requestSchema);
    if (!document.contains("protocol")) document["protocol"] = agent::AgentProtocol::version;
    if (!document.contains("job")) document["job"] = newJobID();
    if (!document.contains("created_at")) document["created_at"] = agent::AgentProtocol::timestampString(now);
    // A command that is no command gets the list of those there are ("recipe" is "recipe_run").
    if (auto command = document.find("command"); command != document.end() && command->is_string() &&
                                                 !agent::fromWire<agent::AgentCommand>(command->get<std::string>()))
        throw RequestError("the request cannot be read (at command): \"" + command->get<std::string>() +
                           "\" is not a command; the commands are enlarge, recipe_run, recipe_list, status and "
                           "doctor (cancel a job with --cancel).");
    agent::AgentRequest request;
    try {
        request = agent::AgentRequest::fromJson(document, {});
    } catch (const agent::AgentError& e) {
        // The decoder's path to the offending field is added when there is one, so the user can
        // find it in the document.
        const std::string where = e.codingPath().empty() ? "" : " (at " + e.codingPath() + ")";
        throw RequestError("the request cannot be read" + where + ": " + e.what());
    }
    // The job id names the inbox file: nothing else may become a file name.
    if (!agent::AgentPaths::isValidJobID(request.job)) throw RequestError("\"" + request.job + "\" is not a job id.");
    return request;
}

// Makes a random version 4 UUID in lower-case text and throws when the system gives no random
// bytes.
std::string CommandLineClient::newJobID() {
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        // The call may return fewer bytes than asked for or be interrupted by a signal, so the
        // loop goes on from what it has until all 16 are there.
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("no random numbers");
        got += static_cast<std::size_t>(n);
    }
    // The UUID layout reserves these bits: the high half of byte 6 becomes the version 4 (0xb7
    // turns into 0x47), and the top two bits of byte 8 become binary 10 (0xff turns into 0xbf).
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string id;
    for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += hex[bytes[i] >> 4];
        id += hex[bytes[i] & 15];
    }
    return id;
}

// Looks in two places relative to the client and takes the first that fits: for /a/b/c/pelorin
// these are /a/lib/pelorin/pelorin and then /a/pelorin. Nothing is returned when neither does, and
// an empty application path makes openAndWait() refuse the job.
std::optional<fs::path> CommandLineClient::applicationBeside(const fs::path& client) {
    const fs::path folder = client.parent_path();
    for (const fs::path& candidate :
         {folder / ".." / ".." / "lib" / "pelorin" / "pelorin", folder / ".." / ".." / "pelorin"}) {
        struct stat st {};
        // Directories can carry the execute bit too, so a regular file is asked for as well.
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.lexically_normal();
    }
    return std::nullopt;
}

std::optional<AgentExitCode> CommandLineClient::finalStatus(const agent::AgentResult& result) {
    return agent::exitCode(result);
}

// Only a running result can be stale. The silence is counted from the later of the two times: with
// an update at 12:00 and the launcher's end at 12:03 it starts at 12:03, so the job gets the full
// allowance after the process has gone.
bool CommandLineClient::isStale(const agent::AgentResult& result, agent::TimePoint now,
                                std::optional<agent::TimePoint> quietSince) {
    if (result.state != agent::AgentResultState::running) return false;
    const agent::TimePoint since = quietSince ? std::max(*quietSince, result.updatedAt) : result.updatedAt;
    return std::chrono::duration<double>(now - since).count() > agent::AgentProtocol::staleAfter;
}

int CommandLineClient::run(const Invocation& invocation, const Environment& env) {
    switch (invocation.kind) {
    case Invocation::Kind::help: env.out(usage()); return status(AgentExitCode::ok);
    case Invocation::Kind::usageError:
        env.err("pelorin: " + invocation.error + "\n" + usage());
        return status(AgentExitCode::usage);
    case Invocation::Kind::cancel: {
        const std::string& job = invocation.argument;
        // A job counts as known when either its request or its result file exists; for any other
        // id the application is not started.
        if (!fs::exists(env.agentDirectory / "inbox" / (job + ".json")) &&
            !fs::exists(env.agentDirectory / "outbox" / (job + ".json"))) {
            env.err("pelorin: there is no job " + job + ".\n");
            return status(AgentExitCode::usage);
        }
        // The URL is used without a check, counting on the id that parse() has accepted. The wait
        // then ends with the job's own final result, just as for a run.
        return openAndWait(job, *agent::AgentURL::cancelURL(ownScheme, job), env);
    }
    case Invocation::Kind::run: break;
    }
    agent::AgentRequest request;
    try {
        request = complete(env.readRequest(invocation.argument), std::chrono::system_clock::now(), newJobID);
    } catch (const RequestError& e) {
        env.err("pelorin: " + std::string(e.what()) + "\n");
        return status(AgentExitCode::usage);
    } catch (const std::exception& e) {
        env.err("pelorin: cannot read " + invocation.argument + ": " + e.what() + "\n");
        return status(AgentExitCode::usage);
    }
    const fs::path inbox = env.agentDirectory / "inbox";
    // An old result under the same id would be read on the first turn of the wait and passed off
    // as the answer to this request.
    if (fs::exists(env.agentDirectory / "outbox" / (request.job + ".json"))) {
        env.err("pelorin: job " + request.job + " has run before; give the request a new job id.\n");
        return status(AgentExitCode::usage);
    }
    try {
        agent::AgentFileStore::ensureDirectory(inbox);
        // The request has to be complete in the inbox before the application starts, since the URL
        // carries only the job id and not the document.
        agent::AgentFileStore::writeAtomically(agent::AgentProtocol::makeEncoder().encode(request),
                                               inbox / (request.job + ".json"));
    } catch (const std::exception& e) {
        env.err("pelorin: cannot write the request into " + inbox.string() + ": " + e.what() + "\n");
        return status(AgentExitCode::failed);
    }
    return openAndWait(request.job, *agent::AgentURL::runURL(ownScheme, request.job), env);
}

} // namespace pelorin::cli
