// A row of mutually exclusive segments, one selected at a time (the canvas sheet's mode control).
#pragma once
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QAbstractButton;

namespace pelorin::subject::ui {

// Only a click on a segment emits selectionChanged; setSelectedSegment (code) emits nothing.
// Main thread only.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

    int selectedSegment() const;
    void setSelectedSegment(int index);
    void setSegmentEnabled(int index, bool enabled);
    bool isSegmentEnabled(int index) const;
    QAbstractButton* segment(int index) const;
    int count() const;

signals:
    void selectionChanged(int index);

private:
    QButtonGroup* group_;
};

} // namespace pelorin::subject::ui
