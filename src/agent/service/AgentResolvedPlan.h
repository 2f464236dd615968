// The concrete work of one agent export request: units that share settings, naming and output
// folder, the sources left out and why, and the result document of a dry run. Plain values.
#pragma once
#include "agent/AgentPlan.h"
#include "agent/AgentResult.h"
#include "agent/service/AgentExportOptions.h"

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelorin::agent {

struct AgentResolvedPlan {
    struct Item {
        std::filesystem::path source;
        std::filesystem::path output;
        int width = 0;
        int height = 0;
        engine::ExportFormat format = engine::ExportFormat::png;
        engine::ResampleMethod method = engine::ResampleMethod::exact;
        bool aiDetail = false;
        AgentPlanAction action = AgentPlanAction::exportFile;
        bool operator==(const Item&) const = default;
    };

    struct Exclusion {
        std::filesystem::path source;
        AgentErrorCode code = AgentErrorCode::exportFailed;
        std::string message;
        bool operator==(const Exclusion&) const = default;
    };

    struct Unit {
        AgentExportOptions options;
        std::filesystem::path outputFolder;
        std::string templateText;
        std::vector<Item> items;
        // The items the export queue must produce: all but the skipped ones.
        std::vector<Item> exportItems() const;
    };

    AgentCommand command = AgentCommand::enlarge;
    std::string jobID;
    bool dryRun = false;
    bool notify = true;
    AgentIfExists ifExists = AgentIfExists::number;
    std::optional<std::string> recipeName;
    std::vector<Unit> units;
    std::vector<Exclusion> exclusions;
    AgentResultRequest echo;

    // Every unit's items, in unit order.
    std::vector<Item> items() const;
    AgentPlan agentPlan() const;
    // Completed, dry run, the plan; one failed item per exclusion.
    AgentResult dryRunResult(const AgentAppInfo& app, TimePoint now) const;
};

AgentFormat agentFormat(engine::ExportFormat format);
AgentMethod agentMethod(engine::ResampleMethod method);

// The outcome of resolving one request.
struct AgentResolution {
    std::variant<AgentResult, AgentResolvedPlan> value;
    bool isRejected() const { return value.index() == 0; }
    const AgentResult& rejected() const { return std::get<0>(value); }
    const AgentResolvedPlan& plan() const { return std::get<1>(value); }
};

} // namespace pelorin::agent
