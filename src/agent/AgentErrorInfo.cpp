/*
 * Converts an error's code and sentence to and from a JSON object.
 */
#include "agent/AgentErrorInfo.h"
#include "agent/AgentJson.h"

namespace pelorin::agent {

Json AgentErrorInfo::toJson() const {
    Json j = Json::object();
    j["code"] = wire::wire(code);
    j["message"] = message;
    return j;
}

AgentErrorInfo AgentErrorInfo::fromJson(const Json& json, const std::string& path) {
    wire::ObjectReader r(json, path);
    // Braces evaluate left to right, so "code" is read before "message".
    return {r.required<AgentErrorCode>("code"), r.required<std::string>("message")};
}

} // namespace pelorin::agent
