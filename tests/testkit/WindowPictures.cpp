/*
 * Judges window pictures by size and number of distinct colours, and obtains them from an X server
 * by running ImageMagick's import and identify as child processes. awaitXWindowShown repeats
 * captureXWindow and passes each result to showsAWindow until one is accepted or time runs out. A
 * failed capture counts as one more unsuccessful try, not as an error that stops the wait.
 */
#include "testkit/WindowPictures.h"

#include "testkit/Process.h"
#include "testkit/Testkit.h"

#include <cstdlib>
#include <sstream>
#include <thread>

namespace pelorin::testkit {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

::testing::AssertionResult showsAWindow(const PictureFacts& picture, const ExpectedPicture& expected) {
    // The limits are inclusive: with the defaults, 120 × 60 with 8 colours passes, while a width
    // of 119 or only 7 colours fails.
    if (picture.width < expected.minWidth || picture.height < expected.minHeight)
        return ::testing::AssertionFailure() << "the picture is " << picture.width << " × " << picture.height
                                             << ", smaller than " << expected.minWidth << " × " << expected.minHeight;
    if (picture.colours < expected.minColours)
        return ::testing::AssertionFailure()
               << "the picture has " << picture.colours << " colours: nothing painted in it";
    return ::testing::AssertionSuccess() << picture.width << " × " << picture.height << ", " << picture.colours
                                         << " colours";
}

std::optional<PictureFacts> captureXWindow(const std::string& windowId, const std::string& name) {
    const char* folder = std::getenv("PELORIN_SCREENSHOT_DIR");
    // Declared outside the branch so that the temporary folder outlives it and the file still
    // exists when identify reads it.
    std::optional<TempDir> scratch;
    fs::path file;
    if (folder && *folder) {
        file = fs::path(folder) / (name + ".png");
        fs::create_directories(file.parent_path());
    } else {
        scratch.emplace();
        file = *scratch / "window.png";
    }
    if (runProcess({"import", "-window", windowId, "png:" + file.string()}, 1min).status != 0) return std::nullopt;
    const auto facts = runProcess({"identify", "-format", "%w %h %k", file.string()}, 1min);
    PictureFacts picture;
    std::istringstream in(facts.output);
    // Output such as "640 480 153" fills width, height and colours in that order; a missing or
    // non-numeric field gives no picture.
    if (facts.status != 0 || !(in >> picture.width >> picture.height >> picture.colours)) return std::nullopt;
    return picture;
}

::testing::AssertionResult awaitXWindowShown(const std::string& windowId, const std::string& name,
                                             const ExpectedPicture& expected, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
        const auto picture = captureXWindow(windowId, name);
        auto verdict = picture ? showsAWindow(*picture, expected)
                               : ::testing::AssertionFailure() << "no picture of window " << windowId;
        // The clock is read only after a capture, so even a zero deadline gets one try, and a slow
        // capture can run past the deadline.
        if (verdict || std::chrono::steady_clock::now() >= until) return verdict << " (" << name << ")";
        std::this_thread::sleep_for(100ms);
    }
}

} // namespace pelorin::testkit
