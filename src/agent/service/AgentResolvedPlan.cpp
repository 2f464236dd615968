#include "agent/service/AgentResolvedPlan.h"

#include "agent/AgentJobRecords.h"

namespace pelorin::agent {

std::vector<AgentResolvedPlan::Item> AgentResolvedPlan::Unit::exportItems() const {
    std::vector<Item> out;
    for (const auto& item : items)
        if (item.action != AgentPlanAction::skip) out.push_back(item);
    return out;
}

std::vector<AgentResolvedPlan::Item> AgentResolvedPlan::items() const {
    std::vector<Item> out;
    for (const auto& unit : units) out.insert(out.end(), unit.items.begin(), unit.items.end());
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
    for (const auto& ex : exclusions) {
        AgentItem item;
        item.source = ex.source.string();
        item.state = AgentItemState::failed;
        item.error = AgentErrorInfo{ex.code, ex.message};
        r.items.push_back(std::move(item));
    }
    r.counts = AgentJobRecords::counts(r.items);
    r.plan = agentPlan();
    return r;
}

} // namespace pelorin::agent
