// The desktop's recently used files (recently-used.xbel in the user's data folder, through GLib's
// bookmark file), written off the main thread, one change at a time.
#pragma once
#include <filesystem>

namespace pelorin::window::ui::RecentDocuments {

// $XDG_DATA_HOME/recently-used.xbel (default ~/.local/share).
std::filesystem::path file();
// Adds or refreshes the file as used by Pelorin now; returns at once.
void note(const std::filesystem::path& path);
// Waits until the notes queued so far are written (tests).
void flush();

} // namespace pelorin::window::ui::RecentDocuments
