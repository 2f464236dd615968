/*
 * Turns one source's entry and the outcome counts into JSON and back. Each toJson sets members
 * straight on a JSON object, while its fromJson goes through a wire::ObjectReader, which throws
 * when a required member is missing or a present one has the wrong type. A key renamed on one side
 * must be renamed on the other, or documents written here no longer read back.
 */
#include "agent/AgentItem.h"
#include "agent/AgentJson.h"

namespace pelorin::agent {

Json AgentItem::toJson() const {
    Json j = Json::object();
    j["source"] = wire::path(source);
    j["state"] = wire::wire(state);
    j["output"] = output ? wire::path(*output) : Json(nullptr);
    if (width) j["width"] = *width;
    if (height) j["height"] = *height;
    if (format) j["format"] = wire::wire(*format);
    if (method) j["method"] = wire::wire(*method);
    // The test asks whether a value is present, not whether it is true, so a known false is still
    // written.
    if (aiDetail) j["ai_detail"] = *aiDetail;
    if (receipt) j["receipt"] = wire::path(*receipt);
    j["error"] = error ? error->toJson() : Json(nullptr);
    return j;
}

AgentItem AgentItem::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentItem item;
    item.source = wire::pathOf(r.required<std::string>("source"));
    item.state = r.required<AgentItemState>("state");
    item.output = wire::pathOf(r.optional<std::string>("output"));
    item.width = r.optional<std::int64_t>("width");
    item.height = r.optional<std::int64_t>("height");
    item.format = r.optional<AgentFormat>("format");
    item.method = r.optional<AgentMethod>("method");
    item.aiDetail = r.optional<bool>("ai_detail");
    item.receipt = wire::pathOf(r.optional<std::string>("receipt"));
    item.error = r.optional<AgentErrorInfo>("error");
    return item;
}

Json AgentCounts::toJson() const {
    Json j = Json::object();
    j["completed"] = completed;
    j["skipped"] = skipped;
    j["failed"] = failed;
    // Presence decides here, not the number: a held 0 would be written as 0.
    if (cancelled) j["cancelled"] = *cancelled;
    return j;
}

AgentCounts AgentCounts::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentCounts c;
    c.completed = r.required<std::int64_t>("completed");
    c.skipped = r.required<std::int64_t>("skipped");
    c.failed = r.required<std::int64_t>("failed");
    c.cancelled = r.optional<std::int64_t>("cancelled");
    return c;
}

} // namespace pelorin::agent
