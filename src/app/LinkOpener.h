// Opens a web link with the desktop's handler (`gio open`, else `xdg-open`), from an argument
// vector, never a shell string. For processes without windows (the closed-app update check);
// the windowed application opens links through its own opener.
#pragma once
#include <string>

namespace pelorin::app {

// Waits (at most 10 s) for the opener to hand the link on; false when none could.
bool openLink(const std::string& url);

} // namespace pelorin::app
