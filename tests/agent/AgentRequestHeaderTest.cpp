// The header of every request: schema and protocol, job id form, and that it is judged before
// the command.
#include "AgentResolverTestSupport.h"

#include <gtest/gtest.h>

using namespace pelorin;
using namespace pelorin::agent;
using namespace pelorin::agent::resolvertest;

// Every case spoils one valid enlarge request, so a refusal can only come from that edit. The
// world is made of fixed paths, and the photo named below need not exist on disk.
TEST(AgentRequestHeader, schemaProtocolAndJobIdAreCheckedFirst) {
    const auto env = fixedWorld();
    struct Case {
        std::string label;
        std::function<void(AgentRequest&)> edit;
        // Nothing here means that the request must be accepted.
        std::optional<AgentErrorCode> code;
    };
    const std::vector<Case> cases{
        {"upper-case id", [](AgentRequest&) {}, std::nullopt},
        {"lower-case id", [](AgentRequest& r) { r.job = "0f3c2b1a-9d8e-4f70-a1b2-c3d4e5f60718"; }, std::nullopt},
        {"braces", [](AgentRequest& r) { r.job = "{0F3C2B1A-9D8E-4F70-A1B2-C3D4E5F60718}"; },
         AgentErrorCode::invalidArgument},
        {"no hyphens", [](AgentRequest& r) { r.job = "0F3C2B1A9D8E4F70A1B2C3D4E5F60718"; },
         AgentErrorCode::invalidArgument},
        {"protocol 2", [](AgentRequest& r) { r.protocolVersion = 2; }, AgentErrorCode::versionMismatch},
        {"other schema", [](AgentRequest& r) { r.schema = "com.pelorin.agent.request/2"; },
         AgentErrorCode::versionMismatch},
        // The header is judged before the sources.
        {"bad id and no sources",
         [](AgentRequest& r) {
             r.job = "x";
             r.sources.reset();
         },
         AgentErrorCode::invalidArgument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Built anew for each case, so that one edit does not carry over into the next.
        auto request = enlargeRequest({file("/photos/cat.jpg")});
        c.edit(request);
        const auto resolution = AgentRequestResolver::resolve(request, env);
        // Folds acceptance into an empty optional, so accepted and refused cases share one
        // comparison and rejected() is read only for a rejection.
        EXPECT_EQ(resolution.isRejected() ? std::optional(resolution.rejected().error->code) : std::nullopt, c.code);
        if (resolution.isRejected()) EXPECT_EQ(resolution.rejected().job, request.job); // as received
    }
    // This request has no sources either, so the sentence about the job id also proves that the id
    // is judged before them.
    AgentRequest bad(jobID, AgentCommand::enlarge, now);
    bad.job = "{0F3C2B1A-9D8E-4F70-A1B2-C3D4E5F60718}";
    EXPECT_EQ(AgentRequestResolver::resolve(bad, env).rejected().error->message, "The job id is not a UUID.");
}

TEST(AgentRequestHeader, informationCommandsAreNoExportJobs) {
    const auto env = fixedWorld();
    // An expired "status" is refused as expired: the header comes before the command.
    AgentRequest expired(jobID, AgentCommand::status, now - std::chrono::hours(25));
    EXPECT_EQ(AgentRequestResolver::resolve(expired, env).rejected().error,
              (AgentErrorInfo{AgentErrorCode::requestExpired,
                              "This request is more than 24 hours old and was ignored. Send it again."}));
    // The header check called by itself gives the same verdict as the full resolution, so a caller
    // can use it for commands that are not exports.
    EXPECT_EQ(AgentRequestResolver::headerFailure(expired, env)->code, AgentErrorCode::requestExpired);

    // 301 seconds ahead of the fixed clock is already too far, and is reported as an invalid
    // argument, not as expired.
    AgentRequest future(jobID, AgentCommand::recipeList, now + std::chrono::seconds(301));
    EXPECT_EQ(AgentRequestResolver::headerFailure(future, env),
              (AgentResolveFailure{AgentErrorCode::invalidArgument,
                                   "This request is dated in the future; check the clock and send it again."}));

    // These commands have a valid header, so the header check passes them; resolve() then refuses
    // them because there is nothing to export. The command's wire name opens the sentence.
    for (auto command : {AgentCommand::recipeList, AgentCommand::status, AgentCommand::cancel, AgentCommand::doctor}) {
        AgentRequest request(jobID, command, now);
        SCOPED_TRACE(std::string(wireValue(command)));
        EXPECT_FALSE(AgentRequestResolver::headerFailure(request, env).has_value());
        const auto resolution = AgentRequestResolver::resolve(request, env);
        ASSERT_TRUE(resolution.isRejected());
        EXPECT_EQ(resolution.rejected().error,
                  (AgentErrorInfo{AgentErrorCode::invalidArgument,
                                  std::string(wireValue(command)) + " is not an export job."}));
        // The rejection still carries the request's command, so the answer shows what was asked.
        EXPECT_EQ(resolution.rejected().request.command, command);
        EXPECT_FALSE(resolution.rejected().request.size.has_value()); // no defaults filled in
    }
}
