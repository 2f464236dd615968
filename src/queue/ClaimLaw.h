// What an export may claim about itself: disclosure identifiers and a claim, from how it was made.
#pragma once
#include "engine/ExportFormat.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelorin::queue::ClaimLaw {

struct Resolved {
    std::vector<std::string> disclosure; // in the law's order
    std::string claim;                   // ExportWireNames::claim's
    bool operator==(const Resolved&) const = default;
};

// Pure. The method is its raw value, compared exactly (Enhance (AI) is "estimate"); the
// disclosure identifiers are ExportWireNames::disclosure's; the bit depth is bits per component.
Resolved resolve(std::string_view method, bool backgroundRemoval, int sourceBitDepth, engine::ExportFormat format);

} // namespace pelorin::queue::ClaimLaw
