// An error code with its sentence: the error of a result, of an item and of a progress event.
#pragma once
#include "agent/AgentProtocol.h"

#include <string>

namespace pelorin::agent {

struct AgentErrorInfo {
    AgentErrorCode code = AgentErrorCode::internalError;
    std::string message;

    Json toJson() const;
    static AgentErrorInfo fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentErrorInfo&) const = default;
};

} // namespace pelorin::agent
