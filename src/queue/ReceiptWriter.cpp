/*
 * Puts a receipt on disk beside its staged image by validating it, deriving the target path,
 * refusing the source photo and only then writing, so a refusal leaves no file behind.
 */
#include "queue/ReceiptWriter.h"

#include "engine/EngineTypes.h"
#include "engine/OutputWriter.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptValidation.h"

namespace pelorin::queue::Receipt {

namespace fs = std::filesystem;

std::string serialise(const nlohmann::json& receipt) {
    return platform::json::write(receipt, {.pretty = true, .escapeSlashes = true});
}

fs::path write(const nlohmann::json& receipt, const fs::path& staged) {
    validate(receipt);
    // The source check needs the name with the extension added, since that is the file about to be
    // replaced, not the staged image.
    fs::path target = ReceiptLocation::appendingReceiptExtension(staged);
    if (auto source = receipt.find("source"); source != receipt.end() && source->is_object()) {
        if (auto path = source->find("path"); path != source->end() && path->is_string())
            if (engine::OutputWriter::isSourceDestination(target,
                                                          platform::json::pathFromText(path->get<std::string>())))
                throw engine::SourceProtectionError::originalDestination();
    }
    // writeAtomic flushes the file and its folder before returning.
    platform::files::writeAtomic(target, serialise(receipt));
    return target;
}

std::optional<std::string> sha256(const fs::path& file) {
    // Any failure becomes an empty result, so callers cannot tell a missing file from an
    // unreadable one.
    try {
        return platform::files::sha256File(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace pelorin::queue::Receipt
