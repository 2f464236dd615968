// Turns the shared menu file into the entries of the context menu. Pure; safe from any thread.
#pragma once
#include "menumodel/FilesMenuFile.h"
#include "menumodel/FilesMenuItemModel.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::filesmenu::FilesMenuBuilder {

inline constexpr std::array<int, 3> enlargeScales{2, 4, 8};
// Extensions (lower case) of the selected files the menu is offered for; folders always count.
inline const std::set<std::string, std::less<>> imageExtensions{
    "png", "jpg", "jpeg", "tif", "tiff", "webp", "bmp", "heic", "heif", "jp2", "avif"}; // not a wire name
// Lengths are counted in user-perceived characters (extended grapheme clusters).
inline constexpr std::size_t maxDisplayLength = 40;
inline constexpr std::string_view editRecipesTitle = "Edit Files Recipes…";

// The three Enlarge entries, then (when a file was read) the recipes and the edit entry.
std::vector<FilesMenuItemModel> build(const std::optional<FilesMenuFile>& file);

// Whitespace collapsed to single spaces, ends trimmed, shortened to 40 characters with "…".
std::string displayTitle(std::string_view title);

// Titles that occur more than once get " (n)" suffixes, shortened to stay within 40 characters.
std::vector<std::string> disambiguate(const std::vector<std::string>& titles);

// Length in extended grapheme clusters of UTF-8 text (invalid bytes count as one each).
std::size_t characterCount(std::string_view text);

} // namespace pelorin::filesmenu::FilesMenuBuilder
