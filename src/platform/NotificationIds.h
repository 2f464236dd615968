// The identifiers of the application's desktop notifications in one place: the categories, their
// actions, and how a notice's own identifier is made. Constants only; any thread.
#pragma once
#include <string>
#include <string_view>

namespace pelorin::platform::NotificationIds {

// A click on the notification itself (the notification server's action key).
inline constexpr std::string_view defaultAction = "default";

// A finished file-manager run or agent job; the notice's identifier is its run receipt's id, which
// its user information also holds under `filesRunReceiptKey`.
inline constexpr std::string_view filesRunCategory = "com.pelorin.finderRun";
inline constexpr std::string_view filesRunViewReceiptAction = "com.pelorin.finderRun.viewReceipt";
inline constexpr std::string_view filesRunReceiptKey = "receiptID";
// The application action (org.freedesktop.Application.ActivateAction) that shows a run's receipt,
// with the receipt's id as its one parameter: a run's notice usually outlives the run's process.
inline constexpr std::string_view filesRunViewReceiptApplicationAction = "view-receipt";

// An offered update, one notice per version.
inline constexpr std::string_view updateCategory = "com.pelorin.update";
inline constexpr std::string_view updateDownloadAction = "com.pelorin.update.download";
inline constexpr std::string_view updateSkipAction = "com.pelorin.update.skip";
inline std::string updateNotice(const std::string& version) { return std::string(updateCategory) + "." + version; }

} // namespace pelorin::platform::NotificationIds
