/*
 * Rounds a double to a whole number once its range is known to fit.
 */
#include "batch/detail/RecipeRules.h"

#include <cmath>

namespace pelorin::batch::detail {

std::optional<long long> checkedInt(double value) {
    // Must come before the cast, which is undefined for NaN, infinities and values beyond long
    // long.
    if (!std::isfinite(value) || std::fabs(value) > 9007199254740992.0) return std::nullopt;
    return static_cast<long long>(std::round(value));
}

} // namespace pelorin::batch::detail
