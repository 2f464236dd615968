// The concrete work of one agent export request: units that share settings, naming and output
// folder, the sources left out and why, and the result document of a dry run. Plain values.
#pragma once
#include "agent/AgentPlan.h"
#include "agent/AgentResult.h"
#include "agent/service/AgentExportOptions.h"

#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pelorin::agent {

struct AgentResolvedPlan {
    // Where a row stands in the request: recipe output by recipe output (0 for enlarge), and in
    // each the place of its source among the request's sources (a folder's entries at the
    // folder's place, in walk order).
    struct Place {
        std::int64_t output = 0;
        std::size_t source = 0;
        auto operator<=>(const Place&) const = default;
    };

    struct Item {
        std::filesystem::path source;
        std::filesystem::path output;
        int width = 0;
        int height = 0;
        engine::ExportFormat format = engine::ExportFormat::png;
        engine::ResampleMethod method = engine::ResampleMethod::exact;
        bool aiDetail = false;
        AgentPlanAction action = AgentPlanAction::exportFile;
        Place place;
        bool operator==(const Item&) const = default;
    };

    // A source left out, and why. A failed one was asked for (a named file, a photo that cannot
    // be planned); a skipped one is an entry of a folder that is named like a photo but is none
    // (a folder, a pipe, a device, an empty file), reported so that nothing goes without a word.
    struct Exclusion {
        std::filesystem::path source;
        AgentErrorCode code = AgentErrorCode::exportFailed;
        std::string message;
        bool skipped = false;
        Place place;
        bool operator==(const Exclusion&) const = default;
    };

    // One row of the job: a unit's item, or an exclusion.
    struct RowRef {
        std::optional<std::pair<std::size_t, std::size_t>> item; // unit, item
        std::size_t exclusion = 0;                               // when no item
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

    // The job's rows in the request's order (ties keep unit order, then exclusion order).
    std::vector<RowRef> rows() const;
    // Every unit's items, in the request's order.
    std::vector<Item> items() const;
    AgentPlan agentPlan() const;
    // Completed, dry run, the plan; one item per exclusion (failed, or skipped), in the request's
    // order.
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
