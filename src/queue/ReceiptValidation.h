// Receipt validation: the checks a receipt passes before it is written and again before publication.
#pragma once
#include <nlohmann/json.hpp>

namespace pelorin::queue::Receipt {

// Throws ReceiptError for a wrong model descriptor, else nothing. Pure.
void validateModelDescriptor(const nlohmann::json& receipt);

// Runs every rule in order; throws ReceiptError (the model rule) or Receipt::InvalidDocument naming the
// first failing field. Pure: reads no files, keeps no state, never fails in any other way.
void validate(const nlohmann::json& receipt);

} // namespace pelorin::queue::Receipt
