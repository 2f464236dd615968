// The Export Queue window: every item of every queued job, with Retry, Fix… and Receipt….
#pragma once
#include "queue/ExportQueueRecords.h"

#include <nlohmann/json.hpp>

#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QTableView;
class QWidget;

namespace pelorin::exporting {
class ExportController;
}
namespace pelorin::platform {
class Cancellable;
class Scheduler;
} // namespace pelorin::platform

namespace pelorin::exporting::ui {

class QueueTableModel;

// Reads the queue through the export controller and changes it only through the controller
// (retry, reselect). While shown it reloads every second on the scheduler; each reload computes
// the rows (texts, buttons, detail with receipt advisories) once, so repainting reads no file,
// and updates the table in place while the same items are listed, so a selection or a focused
// button survives it. Retry, Fix… and Receipt… are push buttons in their cells (they take the
// keyboard focus, Tab from the table reaches the selected row's first, Enter or Space presses
// one), each bound to its row's item; a row that has no Retry or Fix… has an empty cell there.
// Main thread only.
class ExportQueueWindow {
public:
    struct Environment {
        std::function<exporting::ExportController&()> controller;
        std::shared_ptr<platform::Scheduler> scheduler;
        // The receipt of an output, as a JSON object (BatchAdvisories::receipt).
        std::function<std::optional<nlohmann::json>(const std::filesystem::path&)> receipt;
        // The receipt review (the shared batch review window).
        std::function<void(const std::filesystem::path&)> showReceipt;

        static Environment standard();
    };

    // One row of the table, computed at reload.
    struct Row {
        std::string jobID;
        queue::PersistedExportItem item;
        QString state;
        QString detail; // the item's own: its error, or its output's name, and the receipt's advisories
        // The output of a run the item's job writes ("Output 1 of 2"), shown after the detail;
        // empty for a job of its own.
        QString part;
        bool retryShown = false;
        bool fixShown = false;
        bool receiptEnabled = false;
    };

    static ExportQueueWindow& shared();
    explicit ExportQueueWindow(Environment environment);
    ~ExportQueueWindow();
    ExportQueueWindow(const ExportQueueWindow&) = delete;
    ExportQueueWindow& operator=(const ExportQueueWindow&) = delete;

    // Shows and raises the window, reloads, and (re)starts the one-second reload.
    void showWindow();
    void reload();

    // The row actions, by item id; an id no longer in the rows does nothing.
    void retry(const std::string& itemID);
    void fix(const std::string& itemID);
    void review(const std::string& itemID);

    static QString recoveryText(const queue::ExportQueueLoadFailure& failure, bool quarantineFailed);
    static QString detailText(
        const queue::PersistedExportItem& item,
        const std::function<std::optional<nlohmann::json>(const std::filesystem::path&)>& receipt);
    static QString stateText(queue::ExportQueueItemState state);
    // The Fix… alert's informative text: why the item failed, then what each choice does to its
    // output's name.
    static QString repairText(const queue::PersistedExportItem& item);

    const std::vector<Row>& rows() const { return rows_; }
    QWidget* window() const { return window_; }
    QTableView* table() const { return table_; }
    QLabel* banner() const { return banner_; }
    QLabel* emptyLabel() const { return empty_; }
    bool refreshing() const { return static_cast<bool>(timer_); }

private:
    friend class QueueWindowWidget;
    void windowClosed();
    void updateButtons();
    void chooseReplacement(const queue::PersistedExportItem& item, bool directories);
    const Row* rowFor(const std::string& itemID) const;

    Environment environment_;
    std::vector<Row> rows_;
    QWidget* window_;
    QTableView* table_;
    QLabel* banner_;
    QLabel* empty_;
    QueueTableModel* model_ = nullptr;
    std::shared_ptr<platform::Cancellable> timer_;
    // Ticks, sheets and panels reach the window through this; once it is gone they do nothing.
    std::shared_ptr<ExportQueueWindow*> life_;
};

} // namespace pelorin::exporting::ui
