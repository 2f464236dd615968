/*
 * Holds the JSON forms of a plan, its items and the recipe descriptions, and computes a plan's
 * totals. AgentPlan::of counts the items by action and then takes them over; toJson and fromJson
 * carry the stored totals along with the items. In a plan item every member is required, so a
 * missing or null one makes the reading of the whole plan throw.
 */
#include "agent/AgentPlan.h"
#include "agent/AgentJson.h"

namespace pelorin::agent {

Json AgentPlanItem::toJson() const {
    Json j = Json::object();
    j["source"] = wire::path(source);
    j["output"] = wire::path(output);
    j["width"] = width;
    j["height"] = height;
    j["format"] = wire::wire(format);
    j["method"] = wire::wire(method);
    j["ai_detail"] = aiDetail;
    j["action"] = wire::wire(action);
    return j;
}

AgentPlanItem AgentPlanItem::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentPlanItem item;
    item.source = wire::pathOf(r.required<std::string>("source"));
    item.output = wire::pathOf(r.required<std::string>("output"));
    item.width = r.required<std::int64_t>("width");
    item.height = r.required<std::int64_t>("height");
    item.format = r.required<AgentFormat>("format");
    item.method = r.required<AgentMethod>("method");
    item.aiDetail = r.required<bool>("ai_detail");
    item.action = r.required<AgentPlanAction>("action");
    return item;
}

AgentPlan AgentPlan::of(std::vector<AgentPlanItem> items) {
    AgentPlan plan;
    for (const auto& item : items) {
        // Every action other than skip counts as an export: one skip and two others give willSkip
        // 1, willExport 2 and exportsNeeded 2. A new action that exports nothing would need its
        // own case here.
        if (item.action == AgentPlanAction::skip) ++plan.willSkip;
        else ++plan.willExport;
    }
    plan.exportsNeeded = plan.willExport;
    // Moved only after the loop, which still reads the items.
    plan.items = std::move(items);
    return plan;
}

Json AgentPlan::toJson() const {
    Json j = Json::object();
    j["items"] = wire::array(items);
    j["will_export"] = willExport;
    j["will_skip"] = willSkip;
    j["exports_needed"] = exportsNeeded;
    return j;
}

AgentPlan AgentPlan::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentPlan plan;
    plan.items = r.required<std::vector<AgentPlanItem>>("items");
    // The totals are taken from the document as written, without a recount through of.
    plan.willExport = r.required<std::int64_t>("will_export");
    plan.willSkip = r.required<std::int64_t>("will_skip");
    plan.exportsNeeded = r.required<std::int64_t>("exports_needed");
    return plan;
}

Json AgentRecipeInfo::toJson() const {
    Json j = Json::object();
    j["id"] = wire::path(id); // the file of a recipe that cannot be read
    j["name"] = name;
    j["usable"] = usable;
    // The reason is written whenever it is present, independently of "usable".
    if (reason) j["reason"] = *reason;
    return j;
}

AgentRecipeInfo AgentRecipeInfo::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentRecipeInfo info;
    info.id = wire::pathOf(r.required<std::string>("id"));
    info.name = r.required<std::string>("name");
    info.usable = r.required<bool>("usable");
    info.reason = r.optional<std::string>("reason");
    return info;
}

} // namespace pelorin::agent
