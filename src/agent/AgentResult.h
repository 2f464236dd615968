// The application's answer to one agent job, as written to outbox/<job>.json.
#pragma once
#include "agent/AgentErrorInfo.h"
#include "agent/AgentItem.h"
#include "agent/AgentPlan.h"
#include "agent/AgentProtocol.h"
#include "agent/AgentRequest.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {

enum class AgentResultState { completed, partial, failed, cancelled, rejected, running };
PELORIN_AGENT_WIRE_TABLE(AgentResultState, 6, {AgentResultState::completed, "completed"},
                         {AgentResultState::partial, "partial"}, {AgentResultState::failed, "failed"},
                         {AgentResultState::cancelled, "cancelled"}, {AgentResultState::rejected, "rejected"},
                         {AgentResultState::running, "running"})

// The echo of the request as the application understood it; absent members are left out.
struct AgentResultRequest {
    AgentCommand command = AgentCommand::enlarge;
    std::optional<AgentSize> size;
    std::optional<AgentMethod> method;
    std::optional<double> strength;
    std::optional<AgentFormat> format;
    std::optional<std::string> recipe;

    Json toJson() const;
    static AgentResultRequest fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentResultRequest&) const = default;
};

struct AgentAppInfo {
    std::string version;
    std::string build;
    std::string appId;

    Json toJson() const;
    static AgentAppInfo fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentAppInfo&) const = default;
};

// "finished_at" is written as null when absent; "dry_run", "error", "plan" and "recipes" are
// left out when absent. Instants compare exactly.
struct AgentResult {
    std::string schema{AgentProtocol::resultSchema};
    std::string job;
    AgentResultState state = AgentResultState::running;
    AgentAppInfo app;
    TimePoint startedAt{};
    std::optional<TimePoint> finishedAt;
    TimePoint updatedAt{};
    AgentResultRequest request;
    std::optional<bool> dryRun;
    std::vector<AgentItem> items;
    AgentCounts counts;
    std::optional<AgentErrorInfo> error;
    std::optional<AgentPlan> plan;
    std::optional<std::vector<AgentRecipeInfo>> recipes;

    Json toJson() const;
    static AgentResult fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentResult&) const = default;
};

// Result state → exit status for the finished states, built once.
const std::map<AgentResultState, AgentExitCode>& agentExitCodesForState();

// The exit status a client reports for a result: none while running; for a rejection the
// status of its error's code (usage without an error); otherwise by the state table.
std::optional<AgentExitCode> exitCode(const AgentResult& result);

} // namespace pelorin::agent
