// Records and announces a finished file-manager run or agent job: saves a run receipt, then posts
// a notification with a "View Receipt" action whose user information names that receipt.
//
// Main thread only; the settable members are process-wide and not locked. The notification goes
// through `center`, a record of function objects the application wires to the desktop's
// notification client; until then nothing is posted, and the receipt is saved all the same.
#pragma once
#include "filesmenu/FilesRunReceiptStore.h"
#include "filesmenu/FilesRunRecords.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin::filesmenu::FilesRunNotifier {

// The category, its action and the receipt's key are platform::NotificationIds'.
inline constexpr std::string_view viewReceiptTitle = "View Receipt";

// One notification: identifier (the receipt's id), title, body, category and user information.
struct Notification {
    std::string identifier;
    std::string title;
    std::string body;
    std::string categoryID;
    std::map<std::string, std::string> userInfo;
    bool operator==(const Notification&) const = default;
};

// Where notifications go. registerCategories runs before every post and acts once per process.
struct Center {
    std::function<void()> registerCategories;
    std::function<void(const Notification&)> post;
};

// Initially nothing (no notification is posted); the application installs the real one.
Center& center();
// Initially FilesRunReceiptStore::shared(); read afresh on every notify.
FilesRunReceiptStore*& receiptStore();

// Saves a receipt for the summary, under `id` (an agent job's, so the receipt can follow the job
// later) or a new one, and posts its notification; returns the receipt.
FilesRunReceipt notify(const FilesRunSummary& summary, std::optional<std::string> id = std::nullopt);

} // namespace pelorin::filesmenu::FilesRunNotifier
