#include "queue/ClaimLaw.h"

#include "engine/EngineTypes.h"
#include "engine/ExportWireNames.h"

namespace pelorin::queue::ClaimLaw {

Resolved resolve(std::string_view method, bool backgroundRemoval, int sourceBitDepth, engine::ExportFormat format) {
    Resolved r;
    namespace disclosure = engine::ExportWireNames::disclosure;
    namespace claim = engine::ExportWireNames::claim;
    if (engine::ResampleMethod::fromRawValue(method) == engine::ResampleMethod::estimate) {
        r.disclosure.emplace_back(disclosure::estimateExport);
        r.claim = claim::mayAlterDetail;
    } else {
        r.claim = backgroundRemoval ? claim::mayAlterDetail : claim::neverInventsDetail;
    }
    if (backgroundRemoval) r.disclosure.emplace_back(disclosure::backgroundRemoval);
    // The WebP reduction is disclosed but does not change the claim: it loses depth, never invents detail.
    if (sourceBitDepth == 16 && format == engine::ExportFormat::webp)
        r.disclosure.emplace_back(disclosure::webP16BitReduced);
    return r;
}

} // namespace pelorin::queue::ClaimLaw
