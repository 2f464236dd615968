// Whether a step can run on this machine, or why not (the segmentation model or the text
// data is missing). Shared by the canvas sheet's framing and the export checks.
#pragma once
#include <string>

namespace pelorin::subject {

struct StepAvailability {
    bool isAvailable = true;
    std::string reason; // unavailable only

    static StepAvailability available() { return {}; }
    static StepAvailability unavailable(std::string reason) { return {false, std::move(reason)}; }
    bool operator==(const StepAvailability&) const = default;
};

using CanvasStepAvailability = StepAvailability;
using CheckAvailability = StepAvailability;

} // namespace pelorin::subject
