// The application's notification categories, in one table: the file-manager run's "View
// Receipt" and the update notices' "Download" and "Skip This Version". Pure, apart from registerAll.
#pragma once
#include "desktop/NotificationClient.h"

#include <string_view>
#include <vector>

namespace pelorin::desktop::NotificationCategories {

inline constexpr std::string_view finderRunID = "com.pelorin.finderRun";
inline constexpr std::string_view finderRunViewReceiptID = "com.pelorin.finderRun.viewReceipt";
inline constexpr std::string_view updateID = "com.pelorin.update";
inline constexpr std::string_view updateDownloadID = "com.pelorin.update.download";
inline constexpr std::string_view updateSkipID = "com.pelorin.update.skip";
// The application action (org.freedesktop.Application.ActivateAction) that shows a run's
// receipt, with the receipt's id, the notice's "receiptID", as its one parameter.
inline constexpr std::string_view viewReceiptApplicationAction = "view-receipt";
inline constexpr std::string_view receiptIDKey = "receiptID";

// Built anew on each call.
std::vector<NotificationCategory> all();
// Hands the table to the client, once: later calls leave it alone.
void registerAll(NotificationClient& client);

} // namespace pelorin::desktop::NotificationCategories
