// The reading side of a job link file state/<job>.json, which ties an agent job to its
// export-queue jobs.
#pragma once
#include "agent/AgentProtocol.h"

#include <optional>
#include <string>
#include <vector>

namespace pelorin::agent {

struct AgentJobLink {
    struct Entry {
        std::string source;
        std::optional<std::string> queueItem;     // left out when absent
        std::optional<std::string> plannedOutput; // left out when absent
        bool overwrite = false;

        Json toJson() const;
        static Entry fromJson(const Json& json, const std::string& path);
        bool operator==(const Entry&) const = default;
    };

    std::string job;
    bool cancelRequested = false;
    std::vector<std::string> queueJobs;
    std::vector<Entry> items;

    Json toJson() const;
    static AgentJobLink fromJson(const Json& json, const std::string& path);
    bool operator==(const AgentJobLink&) const = default;
};

} // namespace pelorin::agent
