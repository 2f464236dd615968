// The product's fixed identity, shared by logic (receipts, update checks) and the windows.
#pragma once
#include <string_view>

namespace pelorin::platform::product {

inline constexpr std::string_view name = "Pelorin";
// Application identifier: the .desktop file's name, the D-Bus name and the notification app id.
inline constexpr std::string_view applicationId = "com.pelorin.app";
// The second edition's identifier; an application id that begins with it draws the movie glyph.
inline constexpr std::string_view secondEditionId = "com.pelorin.motion";
// The maker's domain: host of the update feed and the only domain whose links a manifest may carry.
inline constexpr std::string_view makerDomain = "pelorin.app";
inline constexpr std::string_view websiteURL = "https://pelorin.app/";
// The address as people write it (the About panel's link title).
inline constexpr std::string_view websiteTitle = "pelorin.app";
inline constexpr std::string_view supportURL = "mailto:support@pelorin.app";
inline constexpr std::string_view updateFeedURL = "https://pelorin.app/version.json";
// Written into receipts.
inline constexpr std::string_view buildKind = "release";

} // namespace pelorin::platform::product
