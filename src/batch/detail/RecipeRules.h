// The recipe format's integer check, kept here until the recipes subsystem publishes its own.
#pragma once
#include <optional>

namespace pelorin::batch::detail {

// Nothing for a non-finite value or a magnitude above 2^53; else rounded half away from zero.
std::optional<long long> checkedInt(double value);

} // namespace pelorin::batch::detail
