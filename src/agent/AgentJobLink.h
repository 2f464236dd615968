// The reading side of a job link file state/<job>.json, which ties an agent job to its
// export-queue jobs.
#pragma once
#include "agent/AgentProtocol.h"

#include <cstdint>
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
        // What the plan gave the output, so a row settled after a restart reports it as a row that
        // finished here does; each left out when absent.
        std::optional<std::int64_t> width;
        std::optional<std::int64_t> height;
        std::optional<AgentFormat> format;
        std::optional<AgentMethod> method;
        std::optional<bool> aiDetail;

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
