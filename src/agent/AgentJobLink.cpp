#include "agent/AgentJobLink.h"
#include "agent/AgentJson.h"

namespace pelorin::agent {

Json AgentJobLink::Entry::toJson() const {
    Json j = Json::object();
    j["source"] = source;
    if (queueItem) j["queueItem"] = *queueItem;
    if (plannedOutput) j["plannedOutput"] = *plannedOutput;
    j["overwrite"] = overwrite;
    return j;
}

AgentJobLink::Entry AgentJobLink::Entry::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    Entry e;
    e.source = r.required<std::string>("source");
    e.queueItem = r.optional<std::string>("queueItem");
    e.plannedOutput = r.optional<std::string>("plannedOutput");
    e.overwrite = r.required<bool>("overwrite");
    return e;
}

Json AgentJobLink::toJson() const {
    Json j = Json::object();
    j["job"] = job;
    j["cancelRequested"] = cancelRequested;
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
    link.items = r.required<std::vector<Entry>>("items");
    return link;
}

} // namespace pelorin::agent
