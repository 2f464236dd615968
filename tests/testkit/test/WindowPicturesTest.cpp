#include "testkit/WindowPictures.h"

#include <gtest/gtest.h>

namespace pelorin::testkit {
namespace {

// A picture counts as a window come up only at a sane size and with something painted in it.
TEST(WindowPictures, APictureShowsAWindowOnlyWhenLargeEnoughAndPainted) {
    struct Case {
        const char* name;
        PictureFacts picture;
        bool shows;
    };
    const Case cases[] = {
        {"a dialog", {420, 180, 1200}, true},
        {"one flat colour (never painted, or a black capture)", {420, 180, 1}, false},
        {"a few colours only", {420, 180, 7}, false},
        {"too narrow", {119, 180, 1200}, false},
        {"too low", {420, 59, 1200}, false},
        {"nothing at all", {}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(showsAWindow(c.picture)), c.shows) << c.name;
    EXPECT_FALSE(showsAWindow({420, 180, 1200}, {.minWidth = 500}));
}

} // namespace
} // namespace pelorin::testkit
