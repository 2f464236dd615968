// File paths in Qt's strings and back. Linux file names are bytes and QString is Unicode, and Qt's
// own conversion (QFile::decodeName) turns bytes that are not UTF-8 into U+FFFD for good.
#pragma once
#include <QString>

#include <filesystem>
#include <optional>

class QUrl;

namespace pelorin::ui {

// A path whose bytes are UTF-8 is its own text; any other reads as in every file Pelorin writes
// (platform::json::pathText): its file URI, "file:///home/u/Caf%E9.jpg", or "file:Caf%E9.jpg" for a
// bare name. pathFromString reads either form back to the same bytes. Pure; any thread.
QString pathString(const std::filesystem::path& path);
std::filesystem::path pathFromString(const QString& text);

// The path of a file URL on this computer (a drop, the desktop's file chooser) with the bytes its
// escapes stand for, which QUrl::toLocalFile would lose; nothing for any other URL.
std::optional<std::filesystem::path> localFilePath(const QUrl& url);

} // namespace pelorin::ui
