// What an export may claim about itself: disclosure identifiers and a claim, from how it was made.
#pragma once
#include "engine/ExportFormat.h"

#include <string>
#include <string_view>
#include <vector>

namespace pelorin::queue::ClaimLaw {

inline constexpr std::string_view neverInventsDetail = "never_invents_detail";
inline constexpr std::string_view mayAlterDetail = "may_alter_detail";

struct Resolved {
    std::vector<std::string> disclosure; // in the law's order
    std::string claim;
    bool operator==(const Resolved&) const = default;
};

// Pure. The method is its raw value, compared exactly (Enhance (AI) is "estimate"); the
// disclosure identifiers are ExportWireNames::disclosure's; the bit depth is bits per component.
Resolved resolve(std::string_view method, bool backgroundRemoval, int sourceBitDepth, engine::ExportFormat format);

} // namespace pelorin::queue::ClaimLaw
