/*
 * Pairs each receipt failure with its finished message. ReceiptError's constructor is private, so
 * its named functions are the only way to create one from scratch, which keeps kind, detail and
 * sentence in step.
 */
#include "queue/ReceiptError.h"

namespace pelorin::queue {

ReceiptError::ReceiptError(Case c, std::string detail, const std::string& message)
    : std::runtime_error(message), case_(c), detail_(std::move(detail)) {}

ReceiptError ReceiptError::unhashableSource(const std::filesystem::path& source) {
    // The sentence shows just the file name, while detail keeps the full path for callers.
    return ReceiptError(Case::unhashableSource, source.string(),
                        "Couldn’t compute a hash for the source file “" + source.filename().string() + "”.");
}

ReceiptError ReceiptError::modelOnNonEstimateMethod(const std::string& method) {
    return ReceiptError(Case::modelOnNonEstimateMethod, method,
                        "Internal error: a “" + method +
                            "” export recorded a model descriptor, which only an estimate export may carry. "
                            "Nothing was written.");
}

ReceiptError ReceiptError::missingEstimateModel() {
    return ReceiptError(Case::missingEstimateModel, {},
                        "Internal error: an estimate export requires a model name and version, which were not "
                        "provided. Nothing was written.");
}

namespace Receipt {

// The base class is initialised before field_, so the message reads the text before it is moved
// away.
InvalidDocument::InvalidDocument(std::string field)
    : std::runtime_error("Invalid receipt: " + field + ". Nothing was published."), field_(std::move(field)) {}

} // namespace Receipt
} // namespace pelorin::queue
