#include "platform/Rounding.h"

#include <cmath>
#include <limits>

namespace pelorin::platform::rounding {

long long halfAway(double x) {
    if (std::isnan(x)) return 0;
    // std::round, not floor(x + 0.5): the sum itself rounds, which lifts 0.49999999999999994 to 1
    // and odd integers from 2^52 on to the next even one.
    const double r = std::round(x);
    constexpr double twoTo63 = 9223372036854775808.0; // the first double past LLONG_MAX; −2^63 is LLONG_MIN
    if (r >= twoTo63) return std::numeric_limits<long long>::max();
    if (r < -twoTo63) return std::numeric_limits<long long>::min();
    return static_cast<long long>(r);
}

} // namespace pelorin::platform::rounding
