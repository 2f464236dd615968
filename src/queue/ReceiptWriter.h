// Writing a receipt beside its staged image, and the file hash receipts and journals record.
#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::queue::Receipt {

// The receipt's bytes as written: pretty-printed, keys sorted at every level, "/" written as "\/".
std::string serialise(const nlohmann::json& receipt);

// Validates the receipt, refuses a target that is the source photo itself, then writes it durably to
// <staged>.pelorinreceipt and returns that path. Throws the validation error, the engine's
// SourceProtectionError, or platform::files::FileError; nothing is written on a refusal.
std::filesystem::path write(const nlohmann::json& receipt, const std::filesystem::path& staged);

// SHA-256 of the file's bytes as 64 lower-case hex digits, streamed; nothing when it cannot be read.
std::optional<std::string> sha256(const std::filesystem::path& file);

} // namespace pelorin::queue::Receipt
