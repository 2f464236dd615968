/*
 * Composes the full message once, when the error is constructed, so that what() only has to return
 * a pointer into a string the object already owns.
 */
#include "engine/ai/EstimateError.h"

#include <utility>

namespace pelorin::engine {

EstimateError::EstimateError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {
    // By now `text` has been moved from, so the message must be built from text_; `text` no longer
    // holds a dependable value.
    switch (kind_) {
    case Kind::badModel: description_ = "Enhance model failed: " + text_; break;
    case Kind::modelMissing:
        // The model is a separately fetched resource here, not something inside the application.
        description_ = "Estimate needs RealESRGAN_General_x4_v3_256x256, which is not installed. "
                       "Set PELORIN_ESTIMATE_MODEL for an experimental build.";
        break;
    case Kind::badImage: description_ = "Enhance could not prepare the image in sRGB."; break;
    }
}

EstimateError EstimateError::badModel(std::string text) { return EstimateError(Kind::badModel, std::move(text)); }
EstimateError EstimateError::modelMissing() { return EstimateError(Kind::modelMissing, {}); }
EstimateError EstimateError::badImage() { return EstimateError(Kind::badImage, {}); }

} // namespace pelorin::engine
