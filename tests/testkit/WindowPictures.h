// What a screenshot of a window must show for the window to count as come up: a sane size and
// a painted picture (a window that never painted, or a black capture, is one flat colour). Shared
// by the widget tests (from a QImage) and the tests that drive the built program on an X server
// (from ImageMagick's capture of one window).
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace pelorin::testkit {

struct PictureFacts {
    int width = 0;
    int height = 0;
    std::size_t colours = 0; // distinct colours
};

struct ExpectedPicture {
    int minWidth = 120;
    int minHeight = 60;
    // Text, edges and controls give a window far more colours than this; a blank one has one.
    std::size_t minColours = 8;
};

::testing::AssertionResult showsAWindow(const PictureFacts& picture, const ExpectedPicture& expected = {});

// A picture of one window of the X server in DISPLAY (ImageMagick's import), kept in
// PELORIN_SCREENSHOT_DIR as <name>.png when that is set; nothing when it could not be taken.
std::optional<PictureFacts> captureXWindow(const std::string& windowId, const std::string& name);

// Captures the window until its picture shows it came up (it maps before it paints), at most
// `deadline`; the last picture's verdict.
::testing::AssertionResult awaitXWindowShown(const std::string& windowId, const std::string& name,
                                             const ExpectedPicture& expected = {},
                                             std::chrono::milliseconds deadline = std::chrono::seconds(60));

} // namespace pelorin::testkit
