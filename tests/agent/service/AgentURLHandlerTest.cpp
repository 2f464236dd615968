// The URL handler over recorded collaborators: repeats, missing and refused request files,
// onboarding, information requests, completion notices and quitting after work.
#include "agent/service/AgentURLHandler.h"
#include "agent/AgentFileStore.h"

#include "testkit/Testkit.h"

#include <gtest/gtest.h>
#include <tuple>

#include <unistd.h>

using namespace pelorin;
using namespace pelorin::agent;

namespace {

const std::string job = "11111111-2222-3333-4444-555555555555";

// Each collaborator appends a line to calls, so a test compares both what happened and in which
// order. The hooks capture this, so the Recorder must outlive its handlers; onboarded and outbox
// are read when a hook runs and can be changed between calls.
struct Recorder {
    testkit::TempDir dir;
    std::vector<std::string> calls;
    bool onboarded = true;
    bool outbox = false;
    bool settling = false;
    // Holds the callback of the last submitted job, so a test decides when, and with what result,
    // that job ends.
    std::function<void(const AgentResult&)> completion;

    std::shared_ptr<AgentURLHandler> handler(bool withInfo = true) {
        AgentURLHandler::Dependencies d;
        d.inboxDirectory = dir.path();
        d.effectiveUID = ::geteuid();
        d.onboardingDone = [this] { return onboarded; };
        d.outboxExists = [this](const std::string&) { return outbox; };
        // Nothing is run: the line records the quit flag and the command, and the callback is put
        // aside. Until a test calls it, the job counts as still going.
        d.submit = [this](const AgentRequest& r, bool quit, std::function<void(const AgentResult&)> done) {
            calls.push_back(std::string("submit ") + (quit ? "quit" : "stay") + " " +
                            std::string(wireValue(r.command)));
            completion = std::move(done);
        };
        // Returning false tells the handler that no such job was found, which is what leads to the
        // "cancel for unknown job" log line.
        d.cancel = [this](const std::string&) {
            calls.push_back("cancel");
            return false;
        };
        // "with request" is added only when the handler passes a decoded request along, which
        // separates a file that could not be read as a request from one that was read and then
        // refused.
        d.reject = [this](const std::string&, const std::optional<AgentRequest>& r, AgentErrorCode code,
                          const std::string& message) {
            calls.push_back("reject " + std::string(wireValue(code)) + (r ? " with request" : "") + ": " + message);
        };
        d.notify = [this](const AgentResult&) { calls.push_back("notify"); };
        d.quitIfIdle = [this] { calls.push_back("quit if idle"); };
        d.log = [this](const std::string& line) { calls.push_back("log " + line); };
        // Left unset on demand, to show that an information request is then submitted like a job.
        if (withInfo) d.answerInfo = [this](const AgentRequest&) { calls.push_back("answer"); };
        // Unlike onboarded and outbox, settling is read while the handler is built, so it has to
        // be set before handler() is called.
        if (settling) {
            d.revisit = [this](const std::string& j) { calls.push_back("revisit " + j); };
            d.settleAbandoned = [this] { calls.push_back("settle abandoned"); };
        }
        return AgentURLHandler::make(d);
    }

    // Puts a request where the handler looks for it: the file is named after the job id. It
    // carries the real current time, as the Recorder supplies no clock. Writing again replaces the
    // previous request of the same job.
    void write(AgentCommand command, std::optional<bool> notify = std::nullopt) {
        AgentRequest r(job, command, std::chrono::system_clock::now());
        r.notify = notify;
        AgentFileStore::writeAtomically(AgentProtocol::makeEncoder().encode(r), dir.path() / (job + ".json"));
    }
};

} // namespace

TEST(AgentURLHandler, refusesRepeatsMissingFilesAndRequestsBeforeSetup) {
    Recorder rec;
    // An outbox document means the job was already taken, so the run is only logged. The true
    // passed to handle is what adds "quit if idle"; the next call passes false and gets none.
    rec.outbox = true;
    rec.handler()->handle(AgentURL::Route::run(job), true);
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"log job " + job + " already has an outbox document; ignoring the repeat",
                                        "quit if idle"}));

    rec.calls.clear();
    rec.outbox = false;
    // With neither an outbox document nor a request file, the handler logs and stops: nothing is
    // rejected.
    rec.handler()->handle(AgentURL::Route::run(job), false);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"log no inbox file for job " + job}));

    rec.calls.clear();
    testkit::writeText(rec.dir.path() / (job + ".json"), "{");
    ::chmod((rec.dir.path() / (job + ".json")).c_str(), 0600);
    // Setup is unfinished as well, yet the expected refusal is about the broken file, so the file
    // is decoded before onboarding is looked at.
    rec.onboarded = false;
    rec.handler()->handle(AgentURL::Route::run(job), false);
    EXPECT_EQ(rec.calls.back(), "reject invalid_argument: The request file is not a valid agent request.");

    rec.calls.clear();
    ::unlink((rec.dir.path() / (job + ".json")).c_str());
    // The same unfinished setup with a readable request now gives the onboarding refusal, and the
    // decoded request goes with it.
    rec.write(AgentCommand::enlarge);
    rec.handler()->handle(AgentURL::Route::run(job), false);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{
                             "reject onboarding_incomplete with request: Open Pelorin once to finish setup."}));
}

TEST(AgentURLHandler, answersInformationAndSubmitsJobsWithTheirNotice) {
    Recorder rec;
    // A status request is answered on the spot and never reaches submit.
    rec.write(AgentCommand::status);
    rec.handler()->handle(AgentURL::Route::run(job), true);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"answer", "quit if idle"}));

    rec.calls.clear();
    // The request file is not written again, so this also relies on the first handling having left
    // it in place.
    rec.handler(false)->handle(AgentURL::Route::run(job), false);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"submit stay status"}));

    struct Case {
        std::optional<bool> notify;
        AgentResultState state;
        std::optional<bool> dryRun;
        bool notice;
    };
    // A notice needs a completed job that was not a dry run and whose request did not turn notices
    // off. Leaving notify unset counts as wanting one, while setting it to true does not bring one
    // for a rejected job or a dry run.
    for (const auto& c : std::vector<Case>{{std::nullopt, AgentResultState::completed, std::nullopt, true},
                                           {false, AgentResultState::completed, std::nullopt, false},
                                           {true, AgentResultState::rejected, std::nullopt, false},
                                           {true, AgentResultState::completed, true, false}}) {
        rec.calls.clear();
        rec.write(AgentCommand::enlarge, c.notify);
        // Kept in a variable so that the handler is still alive when the completion is called
        // below.
        auto handler = rec.handler();
        handler->handle(AgentURL::Route::run(job), true);
        AgentResult result;
        result.state = c.state;
        result.dryRun = c.dryRun;
        // Plays the end of the job. The notice has to come before "quit if idle", or the process
        // could be asked to end with the notice not yet sent.
        rec.completion(result);
        std::vector<std::string> expected{"submit quit enlarge"};
        if (c.notice) expected.push_back("notify");
        expected.push_back("quit if idle");
        EXPECT_EQ(rec.calls, expected);
    }

    rec.calls.clear();
    rec.handler()->handle(AgentURL::Route::cancel(job), true);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"cancel", "log cancel for unknown job " + job, "quit if idle"}));

    AgentResult done;
    // The order is exported, skipped, failed, cancelled. Only one item is listed below, so the 3,
    // 1 and 1 expected in the summary can only come from these counts.
    done.counts = {3, 1, 1, std::nullopt};
    done.items = {{.source = "/a", .state = AgentItemState::completed, .aiDetail = true}};
    auto summary = AgentCompletionNotice::summary(done);
    EXPECT_EQ(summary, (AgentCompletionSummary{"Command-line export", 3, 1, 1, 0, true}));

    // Items cancelled before they were made count as skipped, as a stopped Files run's do: a
    // cancelled job that had work never reads "0 skipped".
    struct Counted {
        AgentCounts counts;
        std::int64_t exported, skipped, failed;
    };
    // Cancelled items are added to the skipped ones: 1 skipped and 5 cancelled give 6. In the last
    // row the cancelled count is absent and adds nothing.
    for (const auto& c : std::vector<Counted>{{{0, 0, 0, 8}, 0, 8, 0},
                                              {{2, 1, 0, 5}, 2, 6, 0},
                                              {{1, 0, 2, 3}, 1, 3, 2},
                                              {{4, 0, 0, std::nullopt}, 4, 0, 0}}) {
        AgentResult cancelled;
        cancelled.state = AgentResultState::cancelled;
        cancelled.counts = c.counts;
        const auto s = AgentCompletionNotice::summary(cancelled);
        EXPECT_EQ(std::make_tuple(s.exported, s.skipped, s.failed), std::make_tuple(c.exported, c.skipped, c.failed))
            << c.counts.cancelled.value_or(0) << " cancelled";
    }

    // The receipt says why each item was left out, skipped or failed, as a Files run's does.
    done.items.push_back({.source = "/in/link.png",
                          .state = AgentItemState::skipped,
                          .error = AgentErrorInfo{AgentErrorCode::unreadableSource, "It is a link."}});
    done.items.push_back({.source = "/in/x.jpg",
                          .state = AgentItemState::failed,
                          .error = AgentErrorInfo{AgentErrorCode::unreadableSource, "It is empty."}});
    // Each reason is the file name without its folder, then the message, in the order of the
    // items. The completed item "/a" has no error and gives no line.
    EXPECT_EQ(AgentCompletionNotice::summary(done).reasons,
              (std::vector<std::string>{"link.png: It is a link.", "x.jpg: It is empty."}));
}

TEST(AgentURLHandler, aJobRunsUnderTheURLsSpellingOfItsId) {
    Recorder rec;
    std::string submitted;
    auto handler = rec.handler();
    // A copy of the recorder's dependencies, with two hooks replaced before a second handler is
    // made from it. The others still point into rec.
    auto d = handler->dependencies();
    d.submit = [&](const AgentRequest& r, bool, std::function<void(const AgentResult&)>) { submitted = r.job; };
    d.answerInfo = [&](const AgentRequest& r) { submitted = r.job; };
    std::string lowerJob = "abcdef01-2222-3333-4444-5555555555ab";
    std::string upperJob = "ABCDEF01-2222-3333-4444-5555555555AB";
    // The two commands take different roads, enlarge through submit and doctor through answerInfo,
    // and both must carry the URL's spelling.
    for (auto command : {AgentCommand::enlarge, AgentCommand::doctor}) {
        // Emptied so that an id left by the first command cannot make the second one pass.
        submitted.clear();
        AgentRequest r(upperJob, command, std::chrono::system_clock::now());
        // The file is named with the lower-case id while the request inside has the upper-case
        // one, so the test can tell which of the two the handler passes on.
        AgentFileStore::writeAtomically(AgentProtocol::makeEncoder().encode(r), rec.dir.path() / (lowerJob + ".json"));
        AgentURLHandler::make(d)->handle(AgentURL::Route::run(lowerJob), false);
        EXPECT_EQ(submitted, lowerJob) << wireValue(command);
    }
}

// A job opened again after its process was killed is settled (its document said "running"), and
// every route ends with the settling of what killed processes left running: after the route's own
// job, so a cancel among them ends that job cancelled.
TEST(AgentURLHandler, settlesARepeatedJobAndWhatKilledProcessesLeftAfterEachRoute) {
    Recorder rec;
    // Has to precede handler(), which adds the revisit and settleAbandoned hooks only when this is
    // set.
    rec.settling = true;
    rec.outbox = true;
    rec.handler()->handle(AgentURL::Route::run(job), true);
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"log job " + job + " already has an outbox document; ignoring the repeat",
                                        "revisit " + job, "quit if idle", "settle abandoned"}));

    rec.calls.clear();
    // The outbox flag is still true, but no revisit is expected: that step belongs to a repeated
    // run, while settling what was abandoned follows a cancel as well.
    rec.handler()->handle(AgentURL::Route::cancel(job), false);
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"cancel", "log cancel for unknown job " + job, "settle abandoned"}));

    rec.calls.clear();
    // Without this reset the run would be taken for a repeat and never be submitted.
    rec.outbox = false;
    rec.write(AgentCommand::enlarge);
    rec.handler()->handle(AgentURL::Route::run(job), false);
    // The job's completion has not been called, so the settling follows the submission and does
    // not wait for the job to end.
    EXPECT_EQ(rec.calls, (std::vector<std::string>{"submit stay enlarge", "settle abandoned"}));
}
