// The dry-run plan and the recipe listing, carried inside a result document.
#pragma once
#include "agent/AgentProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {

enum class AgentPlanAction { exportFile, number, skip, overwrite };
PELORIN_AGENT_WIRE_TABLE(AgentPlanAction, 4, {AgentPlanAction::exportFile, "export"},
                         {AgentPlanAction::number, "number"}, {AgentPlanAction::skip, "skip"},
                         {AgentPlanAction::overwrite, "overwrite"})

// Every member is required and always written.
struct AgentPlanItem {
    std::string source;
    std::string output;
    std::int64_t width = 0;
    std::int64_t height = 0;
    AgentFormat format = AgentFormat::png;
    AgentMethod method = AgentMethod::exact;
    bool aiDetail = false;
    AgentPlanAction action = AgentPlanAction::exportFile;

    Json toJson() const;
    static AgentPlanItem fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentPlanItem&) const = default;
};

struct AgentPlan {
    std::vector<AgentPlanItem> items;
    std::int64_t willExport = 0;
    std::int64_t willSkip = 0;
    std::int64_t exportsNeeded = 0;

    // The plan of these items: skips counted apart, exports needed equal to the exports.
    static AgentPlan of(std::vector<AgentPlanItem> items);

    Json toJson() const;
    static AgentPlan fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentPlan&) const = default;
};

// "reason" is left out when absent.
struct AgentRecipeInfo {
    std::string id;
    std::string name;
    bool usable = true;
    std::optional<std::string> reason;

    Json toJson() const;
    static AgentRecipeInfo fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentRecipeInfo&) const = default;
};

} // namespace pelorin::agent
