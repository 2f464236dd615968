#include "filesmenu/FilesRunNotifier.h"

#include "filesmenu/FilesRunSummaryFormatter.h"
#include "platform/NotificationIds.h"

namespace pelorin::filesmenu::FilesRunNotifier {

Center& center() {
    static Center installed;
    return installed;
}

FilesRunReceiptStore*& receiptStore() {
    static FilesRunReceiptStore* store = &FilesRunReceiptStore::shared();
    return store;
}

FilesRunReceipt notify(const FilesRunSummary& summary, std::optional<std::string> id) {
    const FilesRunReceipt receipt = receiptStore()->save(FilesRunReceipt::from(summary, std::move(id)));
    Center& c = center();
    // The application's categories, registered once per process by whatever posts first.
    if (c.registerCategories) c.registerCategories();
    // No permission question here: the notification client asks the server for its
    // capabilities once per process, before its first notification.
    if (c.post)
        c.post({receipt.id,
                summary.itemTitle,
                FilesRunSummaryFormatter::body(summary),
                std::string(platform::NotificationIds::filesRunCategory),
                {{std::string(platform::NotificationIds::filesRunReceiptKey), receipt.id}}});
    return receipt;
}

} // namespace pelorin::filesmenu::FilesRunNotifier
