// One step of a running job as a protocol client reports it; the application writes none.
#pragma once
#include "agent/AgentErrorInfo.h"
#include "agent/AgentProtocol.h"
#include "agent/AgentResult.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::agent {

// Optional members are left out when absent; the writer sets `schema` itself.
struct AgentProgressEvent {
    std::string schema;
    AgentProgressEventName event = AgentProgressEventName::jobStarted;
    std::string job;
    TimePoint ts{};
    std::optional<std::int64_t> total;
    std::optional<std::int64_t> index;
    std::optional<std::string> source;
    std::optional<std::string> output;
    std::optional<double> fraction;
    std::optional<AgentErrorInfo> error;
    std::optional<AgentResultState> state;

    Json toJson() const;
    static AgentProgressEvent fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentProgressEvent&) const = default;
};

} // namespace pelorin::agent
