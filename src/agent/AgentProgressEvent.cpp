/*
 * Turns one progress event into a JSON object and back, using the same keys both ways. Optional
 * members are written only when set, and reading refuses a value that is not an object before it
 * looks at a member.
 */
#include "agent/AgentProgressEvent.h"
#include "agent/AgentJson.h"

namespace pelorin::agent {

Json AgentProgressEvent::toJson() const {
    Json j = Json::object();
    j["schema"] = schema;
    j["event"] = wire::wire(event);
    j["job"] = job;
    // Whole seconds only: an event stamped 09:30:00.7 is written as 09:30:00Z, so it no longer
    // equals the original once read back.
    j["ts"] = wire::timestamp(ts);
    if (total) j["total"] = *total;
    if (index) j["index"] = *index;
    if (source) j["source"] = wire::path(*source);
    if (output) j["output"] = wire::path(*output);
    // A NaN or infinite fraction throws here, so no event is produced.
    if (fraction) j["fraction"] = wire::number(*fraction, "fraction");
    if (error) j["error"] = error->toJson();
    if (state) j["state"] = wire::wire(*state);
    return j;
}

AgentProgressEvent AgentProgressEvent::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    AgentProgressEvent e;
    e.schema = r.required<std::string>("schema");
    e.event = r.required<AgentProgressEventName>("event");
    e.job = r.required<std::string>("job");
    e.ts = r.required<TimePoint>("ts");
    e.total = r.optional<std::int64_t>("total");
    e.index = r.optional<std::int64_t>("index");
    e.source = wire::pathOf(r.optional<std::string>("source"));
    e.output = wire::pathOf(r.optional<std::string>("output"));
    e.fraction = r.optional<double>("fraction");
    e.error = r.optional<AgentErrorInfo>("error");
    e.state = r.optional<AgentResultState>("state");
    return e;
}

} // namespace pelorin::agent
