// Whole numbers from doubles, without a conversion that could leave the integer's range.
#pragma once

namespace pelorin::platform::rounding {

// The nearest whole number, halves away from zero (2.5 → 3, −2.5 → −3, 0.49999999999999994 → 0):
// a NaN is 0, and a value beyond long long's range becomes its nearer end. Pure; any thread.
long long halfAway(double x);

// The same with halves up, towards +∞ (2.5 → 3, −2.5 → −2): for numbers shown to people, where a
// half always goes the same way. NaN and the range's ends as for halfAway. Pure; any thread.
long long halfUp(double x);

} // namespace pelorin::platform::rounding
