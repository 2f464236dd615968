// Driving a program's windows on the X server in DISPLAY as a user would, through xdotool: finding
// windows by name (an extended regular expression) as they map and unmap, focus, keys and typing.
// Every wait is for a condition, bounded by a deadline only a hung program reaches.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pelorin::testkit {
class Process;
}

namespace pelorin::testkit::xwindows {

using std::chrono::milliseconds;
inline constexpr milliseconds patience = std::chrono::minutes(2);

// The ids of the mapped windows whose name matches.
std::set<std::string> shown(const std::string& name);
// Of one process (Qt names its windows' process in _NET_WM_PID).
std::set<std::string> shownBy(int pid);
std::string nameOf(const std::string& id);
// The mapped windows as "id “name”" lines, for a failure's message.
std::string describeShown();

// Waits for a mapped window whose name matches and that is not among `before` (so a second
// window of the same name counts); its id, or nothing past the deadline.
std::optional<std::string> awaitShown(const std::string& name, const std::set<std::string>& before = {},
                                      milliseconds deadline = patience);
// Waits for a mapped window whose name matches, that is not among `before` and that is not of
// process `pid` (read from the window itself, which keeps it after it unmapped): another
// program's window, such as the desktop's file chooser beside one of the same name of Pelorin's.
std::optional<std::string> awaitShownNotBy(int pid, const std::string& name, const std::set<std::string>& before = {},
                                           milliseconds deadline = patience);
// Waits for a mapped window of process `pid` whose name holds `title` (any when empty) and that is
// not among `before`; its id, or nothing past the deadline.
std::optional<std::string> awaitShownBy(int pid, const std::string& title = {},
                                        const std::set<std::string>& before = {}, milliseconds deadline = patience);
// The same of a program the test started (the bound takes in its start), and nothing as soon as
// it has ended.
std::optional<std::string> awaitShownBy(Process& program, const std::string& title = {},
                                        const std::set<std::string>& before = {},
                                        milliseconds deadline = std::chrono::minutes(3));
// Waits until the window is no longer mapped; false past the deadline.
bool awaitHidden(const std::string& id, milliseconds deadline = patience);

// The window's size, when it is there.
struct Size {
    int width = 0;
    int height = 0;
};
std::optional<Size> sizeOf(const std::string& id);
// Where the window stands on the screen with its frame: its own rectangle, widened by the frame a
// window manager put around it (_NET_FRAME_EXTENTS); none while it is not mapped.
struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
std::optional<Rect> frameOf(const std::string& id);
// Whether window `over` stands over window `under`, frames and all: its middle near the other's (a
// window manager's frame, or Qt's guess at one, shifts it a little).
::testing::AssertionResult standsOver(const std::string& over, const std::string& under);
// The window a click at a point of the screen would reach (the topmost there), as xdotool finds it.
std::optional<std::string> windowAt(int x, int y);
// The windows as they stand over one another, the lowest first: the clients a window manager keeps
// (_NET_CLIENT_LIST_STACKING) while one runs, else the root's own children (no window manager).
std::vector<std::string> stacking();
// Whether window `id` stands on the screen with none of the windows `others` over any of it: each
// of them that overlaps its frame stands under it.
::testing::AssertionResult uncovered(const std::string& id, const std::set<std::string>& others);

// A click of the first button at a point of the window, relative to its top left corner.
void click(const std::string& id, int x, int y);
// A click on the close box of the title bar a window manager put over the window: the last
// square of the bar on the right, as metacity draws it. False when the window has no such bar.
bool clickCloseBox(const std::string& id);

// Gives the window the keyboard focus (a display without a window manager needs it for keys)
// and waits until it has it.
bool focus(const std::string& id);
// Key presses ("Return", "ctrl+shift+o", "shift+Tab") to the focused window, in order.
void keys(const std::vector<std::string>& keys);
void type(const std::string& text);

// Whether metacity can be started here.
bool metacityInstalled();
// Starts metacity on the X server into `manager`; true once it manages the screen (it has put up
// its check window on the root), false when it has not within a minute.
bool startMetacity(std::optional<Process>& manager);

} // namespace pelorin::testkit::xwindows
