#include "platform/Rounding.h"

#include <cmath>
#include <limits>

namespace pelorin::platform::rounding {

namespace {

// A whole double as a long long, saturating at its ends.
long long saturated(double whole) {
    constexpr double twoTo63 = 9223372036854775808.0; // the first double past LLONG_MAX; −2^63 is LLONG_MIN
    if (whole >= twoTo63) return std::numeric_limits<long long>::max();
    if (whole < -twoTo63) return std::numeric_limits<long long>::min();
    return static_cast<long long>(whole);
}

} // namespace

long long halfAway(double x) {
    if (std::isnan(x)) return 0;
    // std::round, not floor(x + 0.5): the sum itself rounds, which lifts 0.49999999999999994 to 1
    // and odd integers from 2^52 on to the next even one.
    return saturated(std::round(x));
}

long long halfUp(double x) {
    if (std::isnan(x)) return 0;
    // x − floor(x) is exact, unlike x + 0.5.
    const double down = std::floor(x);
    return saturated(x - down >= 0.5 ? down + 1 : down);
}

} // namespace pelorin::platform::rounding
