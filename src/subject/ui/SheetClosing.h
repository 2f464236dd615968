// Runs a sheet's closing step once, however the sheet goes away: its own buttons, Escape, the
// window manager's close, or the sheet being destroyed with its parent.
#pragma once
#include <QObject>

#include <functional>

class QDialog;

namespace pelorin::subject::ui {

// Watches `sheet`: the first time it is hidden by anything but the window system (which hides
// sheets of a minimised parent), `closing` runs. The sheet's own buttons run their step first
// and mark it done with markClosed(), so the hide they cause is not a second close. Lives as a
// child of the sheet. Main thread only.
class SheetClosing : public QObject {
public:
    SheetClosing(QDialog* sheet, std::function<void()> closing);
    // The step has run; later hides are ignored.
    void markClosed() { closed_ = true; }
    bool isClosed() const { return closed_; }
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> closing_;
    bool closed_ = false;
};

} // namespace pelorin::subject::ui
