/*
 * Pins the difference between a null and an empty rectangle: an intersection is null when the
 * boxes lie apart, but only empty when they share no more than an edge or a corner.
 */
#include "subject/Geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelorin::subject {
namespace {

// The text check tells a box wholly outside the export (null) from one on its edge (empty, not null).
TEST(SubjectRect, IntersectionIsNullOnlyWhenTheRectanglesDoNotMeet) {
    const Rect unit{0, 0, 1, 1};
    struct Case {
        const char* name;
        Rect other;
        bool null;
        bool empty;
    } cases[] = {
        {"inside", {0.25, 0.25, 0.5, 0.5}, false, false},
        {"overlapping", {0.5, 0.5, 1, 1}, false, false},
        {"touching the right edge", {1, 0, 1, 1}, false, true},
        {"touching a corner", {1, 1, 1, 1}, false, true},
        {"apart", {2, 0, 1, 1}, true, true},
        {"null", Rect::null(), true, true},
    };
    for (const auto& c : cases) {
        const Rect meet = unit.intersection(c.other);
        EXPECT_EQ(meet.isNull(), c.null) << c.name;
        EXPECT_EQ(meet.isEmpty(), c.empty) << c.name;
    }
}

TEST(SubjectRect, EmptyMeansNoArea) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE((Rect{0, 0, 2, 3}.isEmpty()));
    EXPECT_TRUE((Rect{0, 0, 0, 3}.isEmpty()));
    EXPECT_TRUE((Rect{0, 0, 2, -1}.isEmpty()));
    // A NaN width has to count as empty, which a plain test for w <= 0 would miss, since every
    // ordered comparison with NaN is false.
    EXPECT_TRUE((Rect{0, 0, nan, 3}.isEmpty()));
    EXPECT_TRUE(Rect::null().isEmpty());
    // Zero width makes a box empty but not null, so neither state can stand for the other.
    EXPECT_FALSE((Rect{0, 0, 0, 3}.isNull()));
}

} // namespace
} // namespace pelorin::subject
