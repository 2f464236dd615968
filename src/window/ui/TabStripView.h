// The row of photo tabs above the preview: lays out, paints and tracks the tabs of a TabItemModel
// list and reports what the user wants through four callbacks; it owns no documents. Geometry
// comes from window::TabStripLayout; accessibility from one element per tab, per close box and
// for the overflow chevron (AT-SPI through Qt's accessibility bridge). Main thread only.
#pragma once
#include "window/TabStripLayout.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QMenu>

namespace pelorin::window::ui {

struct TabItemModel {
    std::string id;
    QString label;
    bool isActive = false;
    bool isUnsaved = false;
    QString fileName;
    TabItemModel(std::string id, QString label, bool isActive, bool isUnsaved, std::optional<QString> fileName)
        : id(std::move(id)), label(std::move(label)), isActive(isActive), isUnsaved(isUnsaved),
          fileName(fileName ? std::move(*fileName) : this->label) {}
    bool operator==(const TabItemModel&) const = default;
};

class TabStripView : public QWidget {
    Q_OBJECT
public:
    explicit TabStripView(QWidget* parent = nullptr);
    ~TabStripView() override;

    std::function<void(const std::string&)> onSelect;
    std::function<void(const std::string&)> onClose;
    std::function<void(int from, int to)> onMove;
    std::function<void(const std::string&)> onOverflowSelect;

    bool isStripEnabled() const { return enabled_; }
    void setStripEnabled(bool enabled);
    const std::vector<TabItemModel>& tabs() const { return tabs_; }
    void setTabs(std::vector<TabItemModel> tabs);
    const TabStripLayout::Result& geometry() const { return geometry_; }
    TabStripLayout::Hit hoverHit() const { return hover_; }
    std::optional<double> dropIndicatorX() const;
    int relayoutCount() const { return relayouts_; }

    // The mouse logic for a point in view coordinates (the event handlers call these).
    void handleMouseMoved(TabStripLayout::Point p);
    void handleMouseDown(TabStripLayout::Point p);
    void handleMouseDragged(TabStripLayout::Point p);
    void handleMouseUp(TabStripLayout::Point p);
    void showOverflowMenu();
    // Every photo, in list order, the active one checked; its items report through onOverflowSelect.
    QMenu* overflowMenu();
    // The open overflow menu, if any (tests).
    QMenu* openMenu() const { return menu_; }

    // The text drawn in the tab of this slot (the label, shortened to its room).
    QString drawnLabel(int slot) const;
    // A label shortened to `width`: the file name in the middle, its extension kept, and the zoom
    // dropped before the name becomes unreadable.
    static QString fittedLabel(const QString& label, const class QFontMetricsF& metrics, double width);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Accessibility elements of the visible tabs (for the bridge's interfaces).
    struct AXElement {
        enum class Role { tab, close, chevron };
        Role role;
        int slot = -1; // index into geometry().slots
        std::string id;
        QString name;
    };
    const std::vector<AXElement>& axElements() const { return ax_; }
    // By value: the element pressed may go with the tree the press rebuilds.
    void axPress(AXElement element);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void relayout();
    void rebuildAccessibility();
    void drawGlyph(class QPainter& painter, const TabItemModel& tab, const TabStripLayout::Slot& slot, bool hot);
    void overflowItemChosen(std::string id);

    bool enabled_ = true;
    std::vector<TabItemModel> tabs_;
    TabStripLayout::Result geometry_;
    TabStripLayout::Hit hover_;
    std::optional<TabStripLayout::Hit> pressed_;
    std::optional<int> dragged_;
    double dragStartX_ = 0;
    bool dragging_ = false;
    std::optional<TabStripLayout::Drop> drop_;
    std::vector<AXElement> ax_;
    QPointer<QMenu> menu_;
    int relayouts_ = 0;
};

} // namespace pelorin::window::ui
