// What a window on the X server shows, read off its picture with the program's own text
// recognition: for tests that check what a window says, or find a control by its label where the
// keyboard reaches it in no known order and its place moves with the window's content.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace pelorin::testkit::windowtext {

// A line of text and where it stands, in the window's pixels.
struct Line {
    std::string text;
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The window's lines, top to bottom; none when it cannot be pictured. `scratch` takes the picture.
std::vector<Line> read(const std::string& window, const std::filesystem::path& scratch);

// The window's text, a line each, lower-case, with typographic apostrophes as plain ones.
std::string shownBy(const std::string& window, const std::filesystem::path& scratch);

} // namespace pelorin::testkit::windowtext
