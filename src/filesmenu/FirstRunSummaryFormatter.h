// The words of the first-run prompt of a file-manager command: title, introduction, one line per
// setting and the footer. Pure; counts are plain decimal integers.
#pragma once
#include "filesmenu/FilesRunRecords.h"

#include "engine/DimensionResolver.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::filesmenu {

struct FirstRunSummaryText {
    std::string title;
    std::string intro;
    std::vector<std::string> rows; // one display line each
    std::string footer;

    bool operator==(const FirstRunSummaryText&) const = default;
};

namespace FirstRunSummaryFormatter {

inline constexpr std::string_view intro = "Review these settings before your first run.";
inline constexpr std::string_view footer = "Future runs use your saved settings without this prompt.";
inline constexpr std::string_view quickExportTitle = "Quick exports from Files";
inline constexpr std::string_view quickExportIntro =
    "Enlarge 2×, 4× and 8× in the Files right-click menu share these settings. Review them before your first "
    "quick export.";

FirstRunSummaryText text(const FilesFirstRunContext& context);

// "Run " + title + " from Files?"
std::string title(const std::string& itemTitle);
// "1 unique source file", "3 unique source files"; the Files row adds " × 2 outputs" for a recipe of
// two.
std::string filesLine(std::int64_t count);
// "3 files ready · 1 skipped · 2 can’t be exported": the skipped and the failing only when there are any.
std::string exportsLine(const FilesFirstRunContext& context);
// "Fit within 1920 × 1080 px" for the bounding box, else rawLabel unchanged.
std::string sizeLabel(engine::SizeMode mode, const std::string& rawLabel, std::int64_t boxWidth,
                      std::int64_t boxHeight);

} // namespace FirstRunSummaryFormatter

} // namespace pelorin::filesmenu
