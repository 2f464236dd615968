// The Files menu of a temporary home set up as the end-to-end cases use it.
#pragma once
#include "AgentClient.h"
#include "export/ExportOptions.h"
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunReceiptStore.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "testkit/Testkit.h"

#include <initializer_list>
#include <memory>
#include <vector>

namespace pelorin::e2e {

// The menu's Enlarge commands at `scales` run Exact and keep each photo's format.
inline void enlargeExactly(filesmenu::FilesMenuStore& store, std::initializer_list<int> scales = {2}) {
    exporting::ExportOptions exact;
    exact.method = engine::ResampleMethod::exact;
    exact.formatFollowsSource = true;
    for (int scale : scales) store.setEnlargeOptions(exact, scale);
}

// A temporary home, onboarded with no display, whose Files menu Enlarge commands at `scales` run
// Exact, keep each photo's format and keep their receipts beside the images.
struct FilesMenuHome {
    testkit::TempHome home;
    AgentClient client;
    std::shared_ptr<platform::Settings> settings = std::make_shared<platform::Settings>(
        platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};

    explicit FilesMenuHome(std::initializer_list<int> scales = {2}) {
        enlargeExactly(store, scales);
        settings->set("saveReceiptsBesideExports", true);
    }

    std::vector<filesmenu::FilesRunReceipt> runReceipts() const {
        return filesmenu::FilesRunReceiptStore(settings).all();
    }
};

} // namespace pelorin::e2e
