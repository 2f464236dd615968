/*
 * Carries paths to and from QString as UTF-8 with explicit lengths, leaving the treatment of other
 * bytes to platform::json.
 */
#include "ui/PathText.h"

#include "platform/Json.h"

#include <QUrl>

#include <string_view>

namespace pelorin::ui {

QString pathString(const std::filesystem::path& path) {
    const std::string text = platform::json::pathText(path);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::filesystem::path pathFromString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return platform::json::pathFromText(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

std::optional<std::filesystem::path> localFilePath(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    // The encoded form keeps escapes such as %E9 as written; decoding them to a QString first
    // would lose the byte. Query and fragment are not part of the path.
    const QByteArray encoded = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toEncoded();
    const auto bytes = platform::json::pathOfFileURL(
        std::string_view(encoded.constData(), static_cast<std::size_t>(encoded.size())));
    if (!bytes) return std::nullopt;
    return std::filesystem::path(*bytes);
}

} // namespace pelorin::ui
