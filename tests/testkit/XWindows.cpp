/*
 * Drives X windows by running command-line tools (xdotool, xwininfo, xprop) as child processes and
 * parsing what they print; no X connection is held here. Windows pass between the functions as
 * decimal id strings, the form xdotool prints, so an id found by one can be handed to another and
 * compared as text. The waits poll against a steady clock: a caller notes the ids shown before an
 * action and then waits for one outside that set. Measuring functions answer nothing when a window
 * can't be measured, and the checks built on them turn that into a failure.
 */
#include "testkit/XWindows.h"

#include "testkit/Process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

namespace pelorin::testkit::xwindows {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Hands back standard output alone. The exit status is dropped, so a command that failed looks
// like one that printed nothing, and callers take empty text as no answer.
std::string xdotool(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "xdotool");
    return runProcess(arguments, 1min).output;
}

// Being a set, the result loses repeats and the order of printing: ids sort as text, "10" before
// "9", which says nothing of age or stacking.
std::set<std::string> lines(const std::string& text) {
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.insert(line);
    return out;
}

// The windows xdotool's search finds. A window that goes away while the search walks the tree
// ends xdotool with Xlib's BadWindow and an empty list, which says nothing of the windows still
// there: that search is made again (a search that merely finds nothing is taken as it is).
std::set<std::string> search(const std::vector<std::string>& criteria) {
    std::vector<std::string> arguments{"xdotool", "search"};
    arguments.insert(arguments.end(), criteria.begin(), criteria.end());
    const auto until = Clock::now() + 1min;
    while (true) {
        const ProcessResult found = runProcess(arguments, 1min);
        // The time is tested after a run, so at least one search is made, and once the minute is
        // over its output is taken even if the error came again. A last run begun just before that
        // may add a minute of its own.
        if (found.errors.find("X Error of failed request") == std::string::npos || Clock::now() >= until)
            return lines(found.output);
    }
}

// Every mapped window, named or not.
std::set<std::string> mapped() { return search({"--onlyvisible", "--name", ".*"}); }

// The deadline and `alive` are tested before each look, so a deadline of zero finds nothing,
// unlike in awaitShown. `title` is a plain substring, not a pattern, and an empty one is found in
// any name.
std::optional<std::string> awaitWindowOf(int pid, const std::string& title, const std::set<std::string>& before,
                                         milliseconds deadline, const std::function<bool()>& alive) {
    const auto until = Clock::now() + deadline;
    while (Clock::now() < until && alive()) {
        for (const auto& id : shownBy(pid))
            if (!before.count(id) && nameOf(id).find(title) != std::string::npos) return id;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

} // namespace

// Matched here against the name the window shows: xdotool's own --name reads only WM_NAME,
// which Qt leaves empty for a window without a title of its own (a message box), though its
// _NET_WM_NAME is the application's name.
std::set<std::string> shown(const std::string& name) {
    // Searched for anywhere in the name: "Open" also takes "Open File" unless anchored as
    // "^Open$". A malformed pattern throws std::regex_error.
    const std::regex pattern(name, std::regex::extended);
    std::set<std::string> out;
    for (const auto& id : mapped())
        if (std::regex_search(nameOf(id), pattern)) out.insert(id);
    return out;
}

std::set<std::string> shownBy(int pid) { return search({"--onlyvisible", "--pid", std::to_string(pid)}); }

std::string nameOf(const std::string& id) {
    std::string name = xdotool({"getwindowname", id});
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

std::string describeShown() {
    std::string out;
    // The empty pattern matches every name, even an empty one, so nameless windows are listed too.
    for (const auto& id : shown("")) out += id + " “" + nameOf(id) + "”\n";
    return out;
}

// Looks before it tests the time, so a deadline of zero is a single check. Of several new windows
// it returns the one whose id sorts first as text.
std::optional<std::string> awaitShown(const std::string& name, const std::set<std::string>& before,
                                      milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (true) {
        for (const auto& id : shown(name))
            if (!before.count(id)) return id;
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(50ms);
    }
}

// Nothing here watches the process: if it ends, the wait still runs to its deadline.
std::optional<std::string> awaitShownBy(int pid, const std::string& title, const std::set<std::string>& before,
                                        milliseconds deadline) {
    return awaitWindowOf(pid, title, before, deadline, [] { return true; });
}

// A window that gives no process id reads as 0 and so counts as another program's. The `before`
// test comes first and spares a call for each known window.
std::optional<std::string> awaitShownNotBy(int pid, const std::string& name, const std::set<std::string>& before,
                                           milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (true) {
        for (const auto& id : shown(name))
            if (!before.count(id) && std::atoi(xdotool({"getwindowpid", id}).c_str()) != pid) return id;
        if (Clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

std::optional<std::string> awaitShownBy(Process& program, const std::string& title, const std::set<std::string>& before,
                                        milliseconds deadline) {
    return awaitWindowOf(program.pid(), title, before, deadline, [&] { return program.running(); });
}

// `id` must be in xdotool's decimal form: a hexadecimal one is never in the set and would count as
// hidden at once.
bool awaitHidden(const std::string& id, milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (mapped().count(id)) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Measures the window without its frame. The offsets 6 and 7 are the lengths of "WIDTH=" and
// "HEIGHT="; when either line is missing its field stays 0, and the answer is nothing.
std::optional<Size> sizeOf(const std::string& id) {
    std::istringstream in(xdotool({"getwindowgeometry", "--shell", id}));
    Size size;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("WIDTH=", 0) == 0) size.width = std::atoi(line.c_str() + 6);
        if (line.rfind("HEIGHT=", 0) == 0) size.height = std::atoi(line.c_str() + 7);
    }
    if (size.width <= 0 || size.height <= 0) return std::nullopt;
    return size;
}

std::optional<Rect> frameOf(const std::string& id) {
    const ProcessResult info = runProcess({"xwininfo", "-id", id}, 1min);
    if (info.status != 0 || info.output.find("IsViewable") == std::string::npos) return std::nullopt;
    Rect rect;
    // Reads the number after the first place the label occurs; atoi skips the blanks between. A
    // missing label gives 0.
    const auto number = [&](const std::string& label) {
        const auto at = info.output.find(label);
        return at == std::string::npos ? 0 : std::atoi(info.output.c_str() + at + label.size());
    };
    rect.x = number("Absolute upper-left X:");
    rect.y = number("Absolute upper-left Y:");
    rect.width = number("Width:");
    rect.height = number("Height:");
    // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom" once a window manager framed it.
    const std::string extents = runProcess({"xprop", "-id", id, "_NET_FRAME_EXTENTS"}, 1min).output;
    // These stay 0 when the property is not set, and the result is then the bare window. With
    // extents 5, 5, 30, 5, a 400×300 window at 105,130 becomes 410×335 at 100,100.
    int left = 0, right = 0, top = 0, bottom = 0;
    if (const auto eq = extents.find(" = "); eq != std::string::npos)
        std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom);
    return Rect{rect.x - left, rect.y - top, rect.width + left + right, rect.height + top + bottom};
}

::testing::AssertionResult standsOver(const std::string& over, const std::string& under) {
    const auto top = frameOf(over), bottom = frameOf(under);
    if (!top || !bottom) return ::testing::AssertionFailure() << "not on screen";
    // Middles are compared, not corners, so the sizes may differ: 200 wide at x 100 has its middle
    // at 200, 500 wide at x 0 at 250, and the -50 between them is within the 64 allowed.
    const int dx = (top->x + top->width / 2) - (bottom->x + bottom->width / 2);
    const int dy = (top->y + top->height / 2) - (bottom->y + bottom->height / 2);
    if (std::abs(dx) <= 64 && std::abs(dy) <= 64) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at " << top->x << "," << top->y << " " << top->width << "×" << top->height
                                         << " over “" << nameOf(under) << "” at " << bottom->x << "," << bottom->y
                                         << " " << bottom->width << "×" << bottom->height;
}

std::optional<std::string> windowAt(int x, int y) {
    // `mousemove --sync` waits for the pointer to move, and so forever when it is already there
    // (a second look at the same point).
    const auto location = [] {
        std::map<std::string, std::string> fields;
        std::istringstream in(xdotool({"getmouselocation", "--shell"}));
        for (std::string line; std::getline(in, line);)
            if (const auto eq = line.find('='); eq != std::string::npos)
                fields[line.substr(0, eq)] = line.substr(eq + 1);
        return fields;
    };
    auto here = location();
    // A key that was not printed reads as empty through operator[], which equals no coordinate, so
    // a failed reading leads to a move.
    if (here["X"] != std::to_string(x) || here["Y"] != std::to_string(y)) {
        xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y)});
        here = location();
    }
    // Checked again because X keeps the pointer on the screen: a point outside it yields nothing,
    // not the window at the edge.
    if (here["X"] != std::to_string(x) || here["Y"] != std::to_string(y) || here["WINDOW"].empty()) return std::nullopt;
    return here["WINDOW"];
}

std::vector<std::string> stacking() {
    // "_NET_CLIENT_LIST_STACKING(WINDOW): window id # 0x400005, 0x600007"; xwininfo lists the
    // root's children, one a line under "N children:", as XQueryTree gives them.
    std::string listed = runProcess({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"}, 1min).output;
    bool topFirst = false;
    if (const auto hash = listed.find(" # "); hash != std::string::npos) {
        listed = listed.substr(hash);
    } else {
        listed = runProcess({"xwininfo", "-root", "-children"}, 1min).output;
        const auto children = listed.find("children:");
        // Cuts off the lines before the list, whose ids of the root itself would otherwise be
        // taken for windows.
        listed = children == std::string::npos ? std::string() : listed.substr(children);
        topFirst = true;
    }
    std::vector<std::string> ids;
    // Both tools print hexadecimal, so each id is turned into xdotool's decimal form: 0x400005
    // becomes 4194309. Without this no lookup by id would match.
    static const std::regex hex("0x[0-9a-fA-F]+");
    for (auto it = std::sregex_iterator(listed.begin(), listed.end(), hex); it != std::sregex_iterator(); ++it)
        ids.push_back(std::to_string(std::stoul(it->str(), nullptr, 16)));
    if (topFirst) std::reverse(ids.begin(), ids.end());
    return ids;
}

::testing::AssertionResult uncovered(const std::string& id, const std::set<std::string>& others) {
    const auto frame = frameOf(id);
    if (!frame) return ::testing::AssertionFailure() << id << " is not on screen";
    const std::vector<std::string> order = stacking();
    const auto at = std::find(order.begin(), order.end(), id);
    if (at == order.end()) return ::testing::AssertionFailure() << id << " is not among the stacked windows";
    // The order is lowest first, so only windows after `id` can cover it.
    for (auto above = at + 1; above != order.end(); ++above) {
        if (!others.count(*above)) continue;
        const auto over = frameOf(*above);
        // Edges that merely touch are no overlap: a frame at x 0, 100 wide, ends where one at x
        // 100 begins. A window that is not mapped covers nothing.
        if (!over || over->x >= frame->x + frame->width || frame->x >= over->x + over->width ||
            over->y >= frame->y + frame->height || frame->y >= over->y + over->height)
            continue;
        return ::testing::AssertionFailure()
               << "“" << nameOf(id) << "” at " << frame->x << "," << frame->y << " " << frame->width << "×"
               << frame->height << " is under “" << nameOf(*above) << "” at " << over->x << "," << over->y << " "
               << over->width << "×" << over->height;
    }
    return ::testing::AssertionSuccess();
}

void click(const std::string& id, int x, int y) {
    runProcess({"xdotool", "mousemove", "--sync", "--window", id, std::to_string(x), std::to_string(y), "click", "1"},
               1min);
}

bool clickCloseBox(const std::string& id) {
    const auto frame = frameOf(id);
    const auto size = sizeOf(id);
    if (!frame || !size) return false;
    // The height the frame adds, taken as the bar's. For a 400×330 frame at 100,50 around a window
    // 300 high it is 30, and the click lands at 485,65, half a bar in from the top right corner.
    const int bar = frame->height - size->height;
    if (bar <= 0) return false;
    // No --sync: the pointer may be there already (a second click on the box), and then the
    // motion it waits for never comes.
    runProcess({"xdotool", "mousemove", std::to_string(frame->x + frame->width - bar / 2),
                std::to_string(frame->y + bar / 2), "click", "1"},
               1min);
    return true;
}

bool focus(const std::string& id) { return runProcess({"xdotool", "windowfocus", "--sync", id}, 1min).status == 0; }

// Goes to whichever window has the focus, so call focus first. One run sends all the keys, which
// keeps their order, with modifiers already held down released meanwhile.
void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> arguments{"xdotool", "key", "--clearmodifiers"};
    arguments.insert(arguments.end(), keys.begin(), keys.end());
    runProcess(arguments, 1min);
}

// At 20 ms a character, the five minutes leave room for some 15000 characters at most.
void type(const std::string& text) { runProcess({"xdotool", "type", "--delay", "20", text}, 5min); }

// `command` is built into the shell, hence the sh.
bool metacityInstalled() { return runProcess({"sh", "-c", "command -v metacity"}, 1min).status == 0; }

bool startMetacity(std::optional<Process>& manager) {
    // The new metacity is started before emplace drops a process `manager` already held, which
    // ends that one. The caller must keep `manager` for as long as it needs the window manager; it
    // stays filled even when this returns false.
    manager.emplace(Process::start({"metacity", "--replace", "--sm-disable"}));
    const auto until = Clock::now() + 1min;
    while (runProcess({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, 1min).output.find("window id") ==
           std::string::npos) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

} // namespace pelorin::testkit::xwindows
