// The application's notification categories, in one table: the file-manager run's "View
// Receipt" and the update notices' "Download" and "Skip This Version" (their identifiers are
// platform::NotificationIds'). Pure, apart from registerAll.
#pragma once
#include "desktop/NotificationClient.h"

#include <string_view>
#include <vector>

namespace pelorin::desktop::NotificationCategories {

// Built anew on each call.
std::vector<NotificationCategory> all();
// Hands the table to the client, once: later calls leave it alone.
void registerAll(NotificationClient& client);

} // namespace pelorin::desktop::NotificationCategories
