// The request document a client writes into the agent inbox: one thing to do, read and written
// member by member. Reading checks shapes only; resolution checks values.
#pragma once
#include "agent/AgentProtocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {

// One entry of "sources".
struct AgentSource {
    std::string path;
    AgentSourceKind kind = AgentSourceKind::file;

    Json toJson() const;
    static AgentSource fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentSource&) const = default;
};

// The target size. Written: "value" as is for percent, rounded half away from zero to an
// integer for every other mode (a value that cannot be such an integer fails the writing).
struct AgentSize {
    AgentSizeMode mode = AgentSizeMode::x2;
    std::optional<double> value;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;

    Json toJson() const;
    static AgentSize fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentSize&) const = default;
};

// Optional members are left out when absent; missing and null both read as absent.
struct AgentRequest {
    std::string schema{AgentProtocol::requestSchema};
    std::int64_t protocolVersion = AgentProtocol::version;
    std::string job;
    AgentCommand command = AgentCommand::enlarge;
    TimePoint createdAt{};
    std::optional<std::string> targetJob;
    std::optional<std::vector<AgentSource>> sources;
    std::optional<std::string> recipe;
    std::optional<AgentSize> size;
    std::optional<AgentMethod> method;
    std::optional<double> strength;
    std::optional<AgentFormat> format;
    std::optional<std::int64_t> quality;
    std::optional<std::string> out;
    std::optional<std::string> name;
    std::optional<bool> recursive;
    std::optional<AgentIfExists> ifExists;
    std::optional<bool> useAppSettings;
    std::optional<bool> dryRun;
    std::optional<bool> notify;

    AgentRequest() = default;
    // The request schema, protocol 1, the three members, everything else absent.
    AgentRequest(std::string job, AgentCommand command, TimePoint createdAt)
        : job(std::move(job)), command(command), createdAt(createdAt) {}

    Json toJson() const;
    static AgentRequest fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentRequest&) const = default;
};

} // namespace pelorin::agent
