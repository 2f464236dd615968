/*
 * Converts a job link and its entries to JSON and back. The link's toJson reaches Entry::toJson
 * through wire::array, and its fromJson reaches Entry::fromJson through the vector branch of
 * wire::read, so one malformed entry makes the whole link fail to read. The keys are camelCase, as
 * in "aiDetail", where AgentItem writes "ai_detail", so the two records cannot read each other's
 * optional members by a shared key list.
 */
#include "agent/AgentJobLink.h"
#include "agent/AgentJson.h"

namespace pelorin::agent {

Json AgentJobLink::Entry::toJson() const {
    Json j = Json::object();
    j["source"] = wire::path(source);
    if (queueItem) j["queueItem"] = *queueItem;
    if (plannedOutput) j["plannedOutput"] = wire::path(*plannedOutput);
    j["overwrite"] = overwrite;
    if (width) j["width"] = *width;
    if (height) j["height"] = *height;
    if (format) j["format"] = wire::wire(*format);
    if (method) j["method"] = wire::wire(*method);
    if (aiDetail) j["aiDetail"] = *aiDetail;
    return j;
}

AgentJobLink::Entry AgentJobLink::Entry::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    Entry e;
    e.source = wire::pathOf(r.required<std::string>("source"));
    e.queueItem = r.optional<std::string>("queueItem");
    e.plannedOutput = wire::pathOf(r.optional<std::string>("plannedOutput"));
    e.overwrite = r.required<bool>("overwrite");
    e.width = r.optional<std::int64_t>("width");
    e.height = r.optional<std::int64_t>("height");
    e.format = r.optional<AgentFormat>("format");
    e.method = r.optional<AgentMethod>("method");
    e.aiDetail = r.optional<bool>("aiDetail");
    return e;
}

Json AgentJobLink::toJson() const {
    Json j = Json::object();
    j["job"] = job;
    j["cancelRequested"] = cancelRequested;
    // Plain strings go in as they are; wire::array would not compile for them, since it calls
    // toJson on each element.
    j["queueJobs"] = queueJobs;
    j["items"] = wire::array(items);
    return j;
}

AgentJobLink AgentJobLink::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentJobLink link;
    link.job = r.required<std::string>("job");
    link.cancelRequested = r.required<bool>("cancelRequested");
    link.queueJobs = r.required<std::vector<std::string>>("queueJobs");
    // An empty array is accepted, but a missing or null "items" throws.
    link.items = r.required<std::vector<Entry>>("items");
    return link;
}

} // namespace pelorin::agent
