// A run receipt shown as a sheet: the run's title (over the text, and as the window's title), the
// summary's sentences, the reasons of what failed (one line each, the first twenty), and "Close".
#pragma once
#include "filesmenu/FilesRunReceipt.h"

class QDialog;
class QWidget;

namespace pelorin::filesmenu::ui {

// Main thread only. Object names for tests: "filesRunReceiptSheet", "title", "body", "reasons",
// "close".
struct FilesRunReceiptSheet {
    FilesRunReceiptSheet() = delete;
    // Window-modal on `window` (the Export Queue window); returns the sheet, already open.
    static QDialog* present(QWidget* window, const FilesRunReceipt& receipt);
    static constexpr int shownReasons = 20;
};

} // namespace pelorin::filesmenu::ui
