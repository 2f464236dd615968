// One source's entry in a result document, and the counts of items by outcome.
#pragma once
#include "agent/AgentErrorInfo.h"
#include "agent/AgentProtocol.h"

#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::agent {

enum class AgentItemState { pending, running, completed, skipped, failed, cancelled };
PELORIN_AGENT_WIRE_TABLE(AgentItemState, 6, {AgentItemState::pending, "pending"}, {AgentItemState::running, "running"},
                         {AgentItemState::completed, "completed"}, {AgentItemState::skipped, "skipped"},
                         {AgentItemState::failed, "failed"}, {AgentItemState::cancelled, "cancelled"})

// "output" and "error" are written as null when absent; the other optional members are left out.
struct AgentItem {
    std::string source;
    AgentItemState state = AgentItemState::pending;
    std::optional<std::string> output;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::optional<AgentFormat> format;
    std::optional<AgentMethod> method;
    std::optional<bool> aiDetail;
    std::optional<std::string> receipt;
    std::optional<AgentErrorInfo> error;

    Json toJson() const;
    static AgentItem fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentItem&) const = default;
};

// "cancelled" is left out when absent (the job service leaves it absent for zero).
struct AgentCounts {
    std::int64_t completed = 0;
    std::int64_t skipped = 0;
    std::int64_t failed = 0;
    std::optional<std::int64_t> cancelled;

    Json toJson() const;
    static AgentCounts fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentCounts&) const = default;
};

} // namespace pelorin::agent
