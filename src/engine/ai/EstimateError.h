// The Enhance (AI) method's errors: a broken model, a missing model, an image that cannot be
// brought into 8-bit sRGB.
#pragma once
#include <exception>
#include <string>

namespace pelorin::engine {

class EstimateError : public std::exception {
public:
    enum class Kind { badModel, modelMissing, badImage };

    // "Enhance model failed: " followed by `text`.
    static EstimateError badModel(std::string text);
    static EstimateError modelMissing();
    static EstimateError badImage();

    Kind kind() const { return kind_; }
    // The text of a badModel error; empty for the other cases.
    const std::string& text() const { return text_; }
    const std::string& errorDescription() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    EstimateError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::string description_;
};

} // namespace pelorin::engine
