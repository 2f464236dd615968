#include "queue/ClaimLaw.h"

namespace pelorin::queue::ClaimLaw {

Resolved resolve(std::string_view method, bool backgroundRemoval, int sourceBitDepth, engine::ExportFormat format) {
    Resolved r;
    if (method == "estimate") {
        r.disclosure.emplace_back(estimateDisclosureID);
        r.claim = mayAlterDetail;
    } else {
        r.claim = backgroundRemoval ? mayAlterDetail : neverInventsDetail;
    }
    if (backgroundRemoval)
        r.disclosure.emplace_back(backgroundRemovalDisclosureID);
    // The WebP reduction is disclosed but does not change the claim: it loses depth, never invents detail.
    if (sourceBitDepth == 16 && format == engine::ExportFormat::webp)
        r.disclosure.emplace_back(webp16BitDisclosureID);
    return r;
}

} // namespace pelorin::queue::ClaimLaw
