// A run receipt shown as a sheet: the run's title and the summary's sentences, and "Close".
#pragma once
#include "finder/FinderRunReceipt.h"

class QDialog;
class QWidget;

namespace pelorin::finder::ui {

// Main thread only. Object names for tests: "finderRunReceiptSheet", "body", "close".
struct FinderRunReceiptSheet {
    FinderRunReceiptSheet() = delete;
    // Window-modal on `window` (the Export Queue window); returns the sheet, already open.
    static QDialog* present(QWidget* window, const FinderRunReceipt& receipt);
};

} // namespace pelorin::finder::ui
