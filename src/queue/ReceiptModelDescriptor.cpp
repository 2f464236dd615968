/*
 * Enforces that an estimate receipt names its model and that a receipt of another method carries
 * no model object.
 */
#include "engine/EngineTypes.h"
#include "queue/ReceiptError.h"
#include "queue/ReceiptValidation.h"

namespace pelorin::queue::Receipt {

void validateModelDescriptor(const nlohmann::json& receipt) {
    std::string method;
    const nlohmann::json* model = nullptr;
    // Missing or wrongly typed keys leave the defaults, so the null model that build writes for
    // other exports counts as no model.
    if (receipt.is_object()) {
        if (auto it = receipt.find("method"); it != receipt.end() && it->is_string()) method = it->get<std::string>();
        if (auto it = receipt.find("model"); it != receipt.end() && it->is_object()) model = &*it;
    }
    if (engine::ResampleMethod::fromRawValue(method) != engine::ResampleMethod::estimate) {
        if (model) throw ReceiptError::modelOnNonEstimateMethod(method);
        return;
    }
    auto nonEmpty = [&](const char* key) {
        auto it = model->find(key);
        return it != model->end() && it->is_string() && !it->get_ref<const std::string&>().empty();
    };
    // The null test must stay first, because nonEmpty dereferences model.
    if (!model || !nonEmpty("name") || !nonEmpty("version")) throw ReceiptError::missingEstimateModel();
}

} // namespace pelorin::queue::Receipt
