// The window, or sheet, over an export's progress: file, count, bar and Stop.
#pragma once
#include "export/ExportProgressController.h"

#include <QDialog>

#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;

namespace pelorin::ui {
class BusyBar;
}

namespace pelorin::exporting::ui {

// Drawn from the controller's state() on each change it reports; Stop (and Escape) call the
// controller's stop(); the window manager's close is refused until the run ends. The widget is
// made only when a run is shown (a headless job never makes one); updates that arrive after the
// window or its parent are gone do nothing. Main thread only.
class ExportProgressWindow : public QDialog {
    Q_OBJECT
public:
    // A window of its own, centred on the screen and brought to the front.
    static ExportProgressWindow* show(const std::shared_ptr<ExportProgressController>& controller);
    // A sheet, window-modal on `parent`; it dies with the parent.
    static ExportProgressWindow* beginSheet(const std::shared_ptr<ExportProgressController>& controller,
                                            QWidget* parent);

    const std::shared_ptr<ExportProgressController>& controller() const { return controller_; }
    QLabel* fileLabel() const { return file_; }
    QLabel* countLabel() const { return count_; }
    // The fraction done; while the controller is `waiting`, the bar of unknown length stands in
    // its place.
    QProgressBar* bar() const { return bar_; }
    pelorin::ui::BusyBar* busyBar() const { return busy_; }
    QPushButton* stopButton() const { return stop_; }

    // Redraws from the controller's state; closes once the run has ended.
    void apply(const ExportProgressController::State& state);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

public slots:
    void reject() override;

private:
    ExportProgressWindow(std::shared_ptr<ExportProgressController> controller, QWidget* parent);
    void elideFile();

    std::shared_ptr<ExportProgressController> controller_;
    QLabel* file_;
    QLabel* count_;
    QProgressBar* bar_;
    pelorin::ui::BusyBar* busy_;
    QPushButton* stop_;
    QString fileText_;
    bool ended_ = false;
};

} // namespace pelorin::exporting::ui
