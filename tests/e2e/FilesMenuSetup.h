// The Files menu of a temporary home set up as the end-to-end cases use it.
#pragma once
#include "export/ExportOptions.h"
#include "filesmenu/FilesMenuStore.h"

#include <initializer_list>

namespace pelorin::e2e {

// The menu's Enlarge commands at `scales` run Exact and keep each photo's format.
inline void enlargeExactly(filesmenu::FilesMenuStore& store, std::initializer_list<int> scales = {2}) {
    exporting::ExportOptions exact;
    exact.method = engine::ResampleMethod::exact;
    exact.formatFollowsSource = true;
    for (int scale : scales) store.setEnlargeOptions(exact, scale);
}

} // namespace pelorin::e2e
