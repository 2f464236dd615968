// Errors of receipts: a producer's refusal (ReceiptError) and a document that fails validation.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

namespace pelorin::queue {

// Raised while producing a receipt; what() is the sentence the user sees for the failed item.
class ReceiptError : public std::runtime_error {
public:
    enum class Case { unhashableSource, modelOnNonEstimateMethod, missingEstimateModel };

    static ReceiptError unhashableSource(const std::filesystem::path& source);
    static ReceiptError modelOnNonEstimateMethod(const std::string& method);
    static ReceiptError missingEstimateModel();

    Case kind() const { return case_; }
    // The source path (unhashableSource) or the method (modelOnNonEstimateMethod); empty otherwise.
    const std::string& detail() const { return detail_; }

private:
    ReceiptError(Case c, std::string detail, const std::string& message);
    Case case_;
    std::string detail_;
};

namespace Receipt {

// A receipt that fails one validation rule; `field` names the rule's key or group of keys.
class InvalidDocument : public std::runtime_error {
public:
    explicit InvalidDocument(std::string field);
    const std::string& field() const { return field_; }

private:
    std::string field_;
};

} // namespace Receipt
} // namespace pelorin::queue
