// The batch planner: recipe outputs and source files in, a RecipeBatchPlan out. Synchronous: it
// reads no file itself (the caller's probe and existence test do; it only asks which folder each
// destination is, so a link and its target share names), creates no folder and writes nothing. Keeps no state between
// calls; safe from any thread.
#pragma once
#include "recipes/RecipeBatchPlan.h"

#include "engine/decoders/SourceProbe.h"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pelorin::recipes {

namespace RecipeBatchPlanner {

struct Input {
    std::int64_t outputIndex = 0;
    RecipeOutputDraft output;
    std::filesystem::path destination;
    std::vector<std::filesystem::path> files;
    bool operator==(const Input&) const = default;
};

using Probe = std::function<engine::SourceProbe(const std::filesystem::path&)>;
// True when something occupies the path.
using Exists = std::function<bool(const std::string&)>;

// Something (file, folder or link, even a dangling one) is at the path.
bool itemExists(const std::string& path);

// Never fails: every problem becomes an exception record. Each distinct source is probed once;
// the existence test is asked only about candidates not already claimed by this plan.
RecipeBatchPlan plan(const std::vector<Input>& inputs, const Probe& probe, const Exists& exists = itemExists);

// The apply preview's lines (no line ends); "This recipe has no outputs." for an empty plan.
std::vector<std::string> previewLines(const RecipeBatchPlan& plan);

} // namespace RecipeBatchPlanner

} // namespace pelorin::recipes
