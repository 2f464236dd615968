/*
 * Flattens a plan, held as units of items beside a list of exclusions, into ordered rows, and
 * translates those rows into the types of the result document. rows() alone decides the order;
 * items(), agentPlan() and dryRunResult() build on it, so planned files and left-out sources
 * follow the same sequence. The plan itself is not changed, and each call computes its answer
 * anew.
 */
#include "agent/service/AgentResolvedPlan.h"

#include "agent/AgentJobRecords.h"

#include <algorithm>

namespace pelorin::agent {

std::vector<AgentResolvedPlan::Item> AgentResolvedPlan::Unit::exportItems() const {
    std::vector<Item> out;
    for (const auto& item : items)
        if (item.action != AgentPlanAction::skip) out.push_back(item);
    return out;
}

// Tags each item and exclusion with its Place, then sorts by output first and source second: an
// exclusion at (0, 1) comes before an item at (0, 2), and both before (1, 0). The refs are
// indices, so they hold only while units and exclusions stay unchanged.
std::vector<AgentResolvedPlan::RowRef> AgentResolvedPlan::rows() const {
    std::vector<std::pair<Place, RowRef>> placed;
    for (std::size_t u = 0; u < units.size(); ++u)
        for (std::size_t i = 0; i < units[u].items.size(); ++i)
            placed.push_back({units[u].items[i].place, RowRef{std::make_pair(u, i), 0}});
    for (std::size_t e = 0; e < exclusions.size(); ++e)
        placed.push_back({exclusions[e].place, RowRef{std::nullopt, e}});
    // Compares the Place alone; an unstable sort could shuffle rows that share one.
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<RowRef> out;
    for (auto& [place, ref] : placed) out.push_back(ref);
    return out;
}

std::vector<AgentResolvedPlan::Item> AgentResolvedPlan::items() const {
    std::vector<Item> out;
    for (const auto& ref : rows())
        if (ref.item) out.push_back(units[ref.item->first].items[ref.item->second]);
    return out;
}

AgentFormat agentFormat(engine::ExportFormat format) {
    switch (format) {
    case engine::ExportFormat::png: return AgentFormat::png;
    case engine::ExportFormat::jpeg: return AgentFormat::jpeg;
    case engine::ExportFormat::tiff: return AgentFormat::tiff;
    case engine::ExportFormat::webp: return AgentFormat::webp;
    case engine::ExportFormat::avif: return AgentFormat::avif;
    case engine::ExportFormat::heic: return AgentFormat::heic;
    }
    // A value matching no case falls back to png.
    return AgentFormat::png;
}

AgentMethod agentMethod(engine::ResampleMethod method) {
    switch (method) {
    case engine::ResampleMethod::exact: return AgentMethod::exact;
    case engine::ResampleMethod::clarity: return AgentMethod::clarity;
    case engine::ResampleMethod::estimate: return AgentMethod::enhance;
    }
    return AgentMethod::exact;
}

AgentPlan AgentResolvedPlan::agentPlan() const {
    std::vector<AgentPlanItem> out;
    for (const auto& item : items()) {
        out.push_back({.source = item.source.string(),
                       .output = item.output.string(),
                       .width = item.width,
                       .height = item.height,
                       .format = agentFormat(item.format),
                       .method = agentMethod(item.method),
                       .aiDetail = item.aiDetail,
                       .action = item.action});
    }
    return AgentPlan::of(std::move(out));
}

// Nothing ran, so all three times are the same moment, and the state is completed even when every
// source was left out.
AgentResult AgentResolvedPlan::dryRunResult(const AgentAppInfo& app, TimePoint now) const {
    AgentResult r;
    r.job = jobID;
    r.state = AgentResultState::completed;
    r.app = app;
    r.startedAt = now;
    r.finishedAt = now;
    r.updatedAt = now;
    r.request = echo;
    r.dryRun = true;
    for (const auto& ref : rows()) {
        // Planned items appear only in the plan: with five of them and one failed exclusion, items
        // holds one entry and the counts cover that one.
        if (ref.item) continue;
        const auto& ex = exclusions[ref.exclusion];
        AgentItem item;
        item.source = ex.source.string();
        item.state = ex.skipped ? AgentItemState::skipped : AgentItemState::failed;
        item.error = AgentErrorInfo{ex.code, ex.message};
        r.items.push_back(std::move(item));
    }
    r.counts = AgentJobRecords::counts(r.items);
    r.plan = agentPlan();
    return r;
}

} // namespace pelorin::agent
