// The segmented control: adjoining SegmentButtons in a row, at most one of them selected.
#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>

class QButtonGroup;
class QPushButton;

namespace pelorin::ui {

struct SegmentedControlOptions {
    int selected = -1; // the segment selected at first; -1 for none
    // What the control selects ("Method"): its accessible name.
    QString accessibleName;
    // Segments share the width the control is given; otherwise each is as wide as its title and
    // the control as wide as its segments, wherever it is put.
    bool fill = false;
};

// Segment i is a child named `<name><i>`, with id i in group(). The user selects by clicking, or
// with Space on the focused segment; the arrow keys move the focus along the row and, when the
// segment left was the selected one, select the next. Each of those emits selectionChanged, also
// for the segment already selected; setSelectedSegment (code) emits nothing, so only the user's
// choices reach an action. For assistive technologies the control is named by what it selects
// and each segment by its title. Main thread only.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    using Options = SegmentedControlOptions;

    SegmentedControl(const QString& name, const QStringList& titles, const Options& options = {},
                     QWidget* parent = nullptr);

    // The selected segment's index; -1 when none is.
    int selectedSegment() const;
    // Selects segment `index`, or none for an index that names no segment. Emits nothing.
    void setSelectedSegment(int index);
    void setSegmentEnabled(int index, bool enabled);
    bool isSegmentEnabled(int index) const;

    int count() const;
    QPushButton* segment(int index) const;
    QButtonGroup* group() const { return group_; }

signals:
    void selectionChanged(int index);

private:
    QButtonGroup* group_;
};

} // namespace pelorin::ui
