// Where a published receipt lives: beside its image, or in the receipts folder under a path-hash name.
#pragma once
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::queue::ReceiptLocation {

inline constexpr std::string_view fileExtension = "pelorinreceipt";
inline constexpr std::string_view besideExportsDefaultsKey = "saveReceiptsBesideExports";

// The user setting "saveReceiptsBesideExports" from the standard defaults; false when unset.
bool besideExports();

// <data folder>/Pelorin/Receipts; not created here.
std::filesystem::path storeRoot();

// `path` with ".pelorinreceipt" appended to its file name (photo.png → photo.png.pelorinreceipt).
std::filesystem::path appendingReceiptExtension(const std::filesystem::path& path);

// The receipt path of an output: beside it, or <storeRoot>/<16 hex of the path's SHA-256>-<name>.pelorinreceipt
// where the hash is taken over the output path with "." and ".." resolved (links are not resolved). Pure.
// A name that would make the receipt's name longer than a file name can be is shortened
// (platform::files::shortenedName: its start and a hash of the whole name).
std::filesystem::path receiptPath(const std::filesystem::path& output, bool besideExports);
std::filesystem::path receiptPath(const std::filesystem::path& output);

// The receipts-folder copy when it exists, else the beside copy when it exists, else nothing.
std::optional<std::filesystem::path> existingPath(const std::filesystem::path& output);

// Creates the parent folder of `path` with its parents; throws platform::files::FileError.
void ensureParentExists(const std::filesystem::path& path);

// The sentence telling the user where `count` receipts were saved, by the setting now in force.
std::string savedSentence(std::size_t count);
std::string savedSentence(std::size_t count, bool besideExports);

} // namespace pelorin::queue::ReceiptLocation
