// Quit (Ctrl+Q) and Close (Ctrl+W) from every window of Pelorin, whatever is in front of it.
//
// Qt fires a menu item's key only while the document window's menu bar shows and no sheet or
// alert blocks that window; a window opened without the document window (the Recipes window of a
// Files request, a run's progress) has no menu bar at all. Where no item took the press, these two
// keys are answered here for the whole application: Quit reaches the quit window from under any
// sheet or alert; Close closes a window that is not the document window, or says why nothing
// closes. No other key is taken: the other commands wait until the sheet has gone.
//
// Main thread only.
#pragma once
#include <functional>

namespace pelorin::app::ApplicationKeys {

struct Actions {
    std::function<void()> quit;
    std::function<void()> close;
};

// From now on the keys run these (the first call starts listening). Each call also puts this
// listener in front of every event filter installed before it, so it sees Ctrl+W before the
// document window's own key handling does.
void answerWith(Actions actions);

} // namespace pelorin::app::ApplicationKeys
