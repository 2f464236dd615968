/*
 * Keeps the tab row's geometry, input state and accessibility tree in step with one list of tabs.
 * New tabs or a new size go through relayout, which computes the geometry, raises relayouts_ and
 * refills ax_; painting, hit testing and tool tips then read that geometry, whose slots point into
 * tabs_ by index. A press sets pressed_ and perhaps dragged_, moves update drop_, and the release
 * reports through a callback and clears them. The accessible interfaces are built from ax_ on
 * demand, and again once the relayout count has moved on.
 */
#include "window/ui/TabStripView.h"

#include "ui/AppColors.h"
#include "ui/StyledText.h"
#include "ui/ViewLayer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextOption>
#include <QToolTip>

#include <cmath>

namespace pelorin::window::ui {
namespace L = TabStripLayout;
using pelorin::ui::AppColors;

namespace {

// Created on first use and then shared by relayout, paintEvent and drawnLabel, so a label is
// measured in the font it is drawn in.
QFont tabFont() {
    static const QFont font = pelorin::ui::systemFont(11);
    return font;
}
QFont activeTabFont() {
    static const QFont font = pelorin::ui::systemFont(11, QFont::Medium);
    return font;
}
QRectF qrect(const L::Rect& r) { return {r.x, r.y, r.width, r.height}; }

// The file name part of a label shortened in the middle to `width`, a short extension kept whole.
QString elideName(const QString& name, const QFontMetricsF& m, double width) {
    if (width <= 0) return {};
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // An extension is kept when it has at most five characters after the dot, the dot is not the
    // first character and the stem is not all dots. So ".jpeg" (5 from the dot) is kept, while
    // ".profile" and "archive.backup" (7 from the dot) are shortened as plain names.
    const bool hasExtension = dot > 0 && name.size() - dot < 7 && name.left(dot).count(QLatin1Char('.')) < dot;
    if (hasExtension) {
        const QString extension = name.mid(dot);
        // The extension's width comes off first. If less than one wide letter on each side of the
        // ellipsis is left, the whole name is elided instead, extension included.
        const double stemRoom = width - m.horizontalAdvance(extension);
        if (stemRoom >= m.horizontalAdvance(QStringLiteral("w\u2026w")))
            return m.elidedText(name.left(dot), Qt::ElideMiddle, stemRoom) + extension;
    }
    return m.elidedText(name, Qt::ElideMiddle, width);
}

} // namespace

QString TabStripView::fittedLabel(const QString& label, const QFontMetricsF& m, double width) {
    if (m.horizontalAdvance(label) <= width) return label;
    // "name @ 100%": the name shortens first; the zoom goes too when the name would keep less
    // than two characters on each side of the ellipsis, so tabs of similar names stay apart.
    const qsizetype at = label.lastIndexOf(QStringLiteral(" @ "));
    // The last " @ " splits the label, so "a @ b.jpg @ 50%" gives the name "a @ b.jpg" and the
    // zoom " @ 50%". With no separator, or nothing before it, the label is elided as one text.
    if (at <= 0) return m.elidedText(label, Qt::ElideMiddle, width);
    const QString name = label.left(at), zoom = label.mid(at);
    const QString withZoom = elideName(name, m, width - m.horizontalAdvance(zoom));
    // The count includes the extension: "ab…yz" has 5 characters and keeps the zoom, "a…z" has 3
    // and loses it. A zoom wider than the tab makes the width passed above negative; elideName
    // then returns an empty text and the zoom goes too.
    if (withZoom.size() >= 5) return withZoom + zoom;
    return elideName(name, m, width);
}

namespace {

// One element of the strip: a tab, a tab's close box or the chevron. Each press goes back to the
// strip, which checks that it still exists and is enabled.
class ElementAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    ElementAccessible(TabStripView* strip, TabStripView::AXElement element, QAccessibleInterface* parent)
        : strip_(strip), element_(std::move(element)), parent_(parent) {}

    bool isValid() const override { return !strip_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return strip_ ? strip_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override { return parent_; }
    QAccessibleInterface* child(int index) const override { return index == 0 && closeChild_ ? closeChild_ : nullptr; }
    int childCount() const override { return closeChild_ ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override { return child == closeChild_ ? 0 : -1; }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return element_.name;
        if (t == QAccessible::Value && element_.role == TabStripView::AXElement::Role::tab)
            return active() ? QStringLiteral("1") : QStringLiteral("0");
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!strip_ || element_.slot >= static_cast<int>(strip_->geometry().tabSlots.size()) + 1) return {};
        L::Rect r;
        if (element_.role == TabStripView::AXElement::Role::chevron) {
            if (!strip_->geometry().chevron) return {};
            r = *strip_->geometry().chevron;
        } else {
            if (element_.slot < 0 || element_.slot >= static_cast<int>(strip_->geometry().tabSlots.size())) return {};
            const auto& slot = strip_->geometry().tabSlots[static_cast<std::size_t>(element_.slot)];
            r = element_.role == TabStripView::AXElement::Role::tab ? slot.frame : slot.closeRect;
        }
        // toAlignedRect rounds outwards so the whole element is covered: x 10.5 with width 20.2
        // becomes 10 with width 21.
        const QRect local = qrect(r).toAlignedRect();
        return QRect(strip_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override {
        switch (element_.role) {
        case TabStripView::AXElement::Role::tab: return QAccessible::RadioButton;
        case TabStripView::AXElement::Role::close: return QAccessible::Button;
        case TabStripView::AXElement::Role::chevron: return QAccessible::ButtonMenu;
        }
        return QAccessible::Button;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.disabled = !strip_ || !strip_->isStripEnabled();
        if (element_.role == TabStripView::AXElement::Role::tab) {
            s.checkable = true;
            s.checked = active();
        }
        if (element_.role == TabStripView::AXElement::Role::chevron) s.hasPopup = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // The press may rebuild the tree and delete this element: the strip gets its own copy.
        if (name == pressAction() && strip_) strip_->axPress(element_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    void setCloseChild(QAccessibleInterface* child) { closeChild_ = child; }
    const TabStripView::AXElement& element() const { return element_; }

private:
    bool active() const {
        if (!strip_) return false;
        for (const auto& t : strip_->tabs())
            if (t.id == element_.id) return t.isActive;
        return false;
    }
    QPointer<TabStripView> strip_;
    TabStripView::AXElement element_;
    // Both pointers are borrowed. StripAccessible lists the elements in owned_ and deletes a tab
    // and its close box in the same clear().
    QAccessibleInterface* parent_;
    QAccessibleInterface* closeChild_ = nullptr;
};

// The strip: a tab group labelled "Open photos" whose children are the tabs, then the chevron.
class StripAccessible : public QAccessibleWidget {
public:
    explicit StripAccessible(TabStripView* strip) : QAccessibleWidget(strip, QAccessible::PageTabList) {}
    ~StripAccessible() override { clear(); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QStringLiteral("Open photos");
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        auto s = QAccessibleWidget::state();
        s.disabled = !strip()->isStripEnabled();
        return s;
    }
    int childCount() const override {
        // Each query that reads top_ syncs first, so a question asked after a relayout is answered
        // from the new tree and not with pointers into the old one.
        sync();
        return static_cast<int>(top_.size());
    }
    QAccessibleInterface* child(int index) const override {
        sync();
        return index >= 0 && index < static_cast<int>(top_.size()) ? top_[static_cast<std::size_t>(index)] : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        sync();
        for (std::size_t i = 0; i < top_.size(); ++i)
            if (top_[i] == child) return static_cast<int>(i);
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        sync();
        for (auto* c : top_)
            if (c->rect().contains(x, y)) return c;
        return nullptr;
    }

private:
    TabStripView* strip() const { return static_cast<TabStripView*>(widget()); }
    void clear() const {
        // The elements were registered in sync, so they are deleted through their registry id,
        // which removes the registry's entry as well. A plain delete would leave that entry
        // dangling.
        for (auto* i : owned_) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(i));
        owned_.clear();
        top_.clear();
    }
    // Rebuilt when the strip's elements changed since the last question.
    void sync() const {
        const auto* elements = &strip()->axElements();
        // The tree is current when the counts match and both lists are empty or both are filled.
        // builtFrom_ starts at -1 and the strip's count at 0, so the first question builds the
        // tree.
        if (builtFrom_ == strip()->relayoutCount() && !owned_.empty() == !elements->empty()) return;
        clear();
        builtFrom_ = strip()->relayoutCount();
        ElementAccessible* lastTab = nullptr;
        for (const auto& e : *elements) {
            // Relies on the order of ax_, where a close box directly follows its tab, so lastTab
            // is its parent. Two tabs and a chevron make five elements: owned_ gets all five, top_
            // only tab, tab and chevron.
            auto* parent = e.role == TabStripView::AXElement::Role::close && lastTab
                               ? static_cast<QAccessibleInterface*>(lastTab)
                               : const_cast<StripAccessible*>(this);
            auto* made = new ElementAccessible(strip(), e, parent);
            QAccessible::registerAccessibleInterface(made);
            owned_.push_back(made);
            if (e.role == TabStripView::AXElement::Role::close && lastTab) {
                lastTab->setCloseChild(made);
            } else {
                top_.push_back(made);
                if (e.role == TabStripView::AXElement::Role::tab) lastTab = made;
            }
        }
    }
    // Mutable because Qt's query methods are const, while the tree is built inside them on demand.
    // owned_ is the list for deletion, top_ the strip's direct children.
    mutable std::vector<QAccessibleInterface*> owned_;
    mutable std::vector<QAccessibleInterface*> top_;
    mutable int builtFrom_ = -1;
};

QAccessibleInterface* stripFactory(const QString& className, QObject* object) {
    // Qt passes the class name from the meta-object, namespace included. If the class or namespace
    // is renamed and this string is not, the strip quietly falls back to Qt's default interface.
    if (className == QLatin1String("pelorin::window::ui::TabStripView") && object && object->isWidgetType())
        return new StripAccessible(static_cast<TabStripView*>(object));
    return nullptr;
}

} // namespace

TabStripView::TabStripView(QWidget* parent) : QWidget(parent) {
    static const bool factory = [] {
        QAccessible::installFactory(stripFactory);
        return true;
    }();
    (void)factory;
    // Without tracking, move events arrive only while a button is held, and hover would not follow
    // the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    pelorin::ui::bindLayerColours(this, &AppColors::tabInactive(), nullptr);
    setAccessibleName(QStringLiteral("Open photos"));
    relayout();
}

TabStripView::~TabStripView() = default;

// Both hints ask for no width, so many or long tabs cannot force the window wider; the layout
// works with the width the parent gives.
QSize TabStripView::sizeHint() const { return {0, 27}; }
QSize TabStripView::minimumSizeHint() const { return {0, 0}; }

void TabStripView::setStripEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    // Disabling drops a press or drag in progress, so a release after the strip is enabled again
    // cannot close or move a tab.
    if (!enabled) {
        pressed_.reset();
        dragged_.reset();
        drop_.reset();
        dragging_ = false;
        hover_ = L::Hit::gap();
    }
    // The event's state names the bits that changed, not their new values, so disabled is set here
    // when enabling too.
    QAccessible::State changed;
    changed.disabled = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    update();
}

void TabStripView::setTabs(std::vector<TabItemModel> tabs) {
    // An equal list leaves the geometry, the relayout count and the accessibility elements alone,
    // so repeated updates do not make assistive tools read the strip again.
    if (tabs == tabs_) return;
    tabs_ = std::move(tabs);
    relayout();
}

std::optional<double> TabStripView::dropIndicatorX() const {
    if (dragging_ && drop_) return drop_->indicatorX;
    return std::nullopt;
}

void TabStripView::relayout() {
    // The bottom pixel belongs to the hairline. A widget that has no height yet uses L::height,
    // and a taller one is capped to it.
    double h = height() - 1;
    if (h <= 0) h = L::height;
    h = std::min(h, L::height);
    std::vector<double> preferred;
    std::optional<int> activeIndex;
    for (std::size_t i = 0; i < tabs_.size(); ++i) {
        const QFontMetricsF metrics(tabs_[i].isActive ? activeTabFont() : tabFont());
        // Rounded up so that a fractional text width does not come out short: 41.2 asks for 42.
        preferred.push_back(L::preferredWidth(std::ceil(metrics.horizontalAdvance(tabs_[i].label))));
        if (tabs_[i].isActive && !activeIndex) activeIndex = static_cast<int>(i);
    }
    geometry_ = L::layout(preferred, activeIndex, width(), h);
    // Raised with each new geometry, since StripAccessible compares it to find its elements stale.
    // It goes before the reorder event sent by rebuildAccessibility, which may prompt questions at
    // once.
    ++relayouts_;
    rebuildAccessibility();
    update();
}

void TabStripView::rebuildAccessibility() {
    ax_.clear();
    for (std::size_t s = 0; s < geometry_.tabSlots.size(); ++s) {
        // s counts the visible slots and index counts tabs_: when the first slot shows tab 3, s is
        // 0 and index is 3. Elements store s, so they are only valid for this geometry.
        const auto& tab = tabs_[static_cast<std::size_t>(geometry_.tabSlots[s].index)];
        ax_.push_back({AXElement::Role::tab, static_cast<int>(s), tab.id, tab.fileName});
        ax_.push_back({AXElement::Role::close, static_cast<int>(s), tab.id, QStringLiteral("Close ") + tab.fileName});
    }
    if (geometry_.chevron) ax_.push_back({AXElement::Role::chevron, -1, {}, QStringLiteral("Show all open photos")});
    QAccessibleEvent event(this, QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&event);
}

void TabStripView::axPress(AXElement element) {
    if (!enabled_) return;
    switch (element.role) {
    case AXElement::Role::tab:
        if (onSelect) onSelect(element.id);
        break;
    case AXElement::Role::close:
        if (onClose) onClose(element.id);
        break;
    case AXElement::Role::chevron:
        if (geometry_.chevron) showOverflowMenu();
        break;
    }
}

QString TabStripView::drawnLabel(int slot) const {
    if (slot < 0 || slot >= static_cast<int>(geometry_.tabSlots.size())) return {};
    const auto& s = geometry_.tabSlots[static_cast<std::size_t>(slot)];
    const auto& tab = tabs_[static_cast<std::size_t>(s.index)];
    return fittedLabel(tab.label, QFontMetricsF(tab.isActive ? activeTabFont() : tabFont()), s.labelRect.width);
}

bool TabStripView::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // The photo's whole file name over its tab, however short the label had to be.
        auto* help = static_cast<QHelpEvent*>(event);
        const auto hit = L::hitTest(geometry_, {help->pos().x() + 0.0, help->pos().y() + 0.0});
        if (hit.kind == L::Hit::Kind::tab || hit.kind == L::Hit::Kind::close) {
            // The hit gives a tab index, not a slot, so the slot is searched for. Passing its
            // frame lets Qt hide the tip once the pointer leaves the tab.
            for (const auto& slot : geometry_.tabSlots)
                if (slot.index == hit.index)
                    QToolTip::showText(help->globalPos(), tabs_[static_cast<std::size_t>(hit.index)].fileName, this,
                                       qrect(slot.frame).toAlignedRect());
        } else {
            QToolTip::hideText();
        }
        return true;
    }
    return QWidget::event(event);
}

void TabStripView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void TabStripView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        pelorin::ui::refreshLayerColours(this);
        update();
    }
}

void TabStripView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!enabled_) p.setOpacity(0.5);
    // The layer paints the strip's background; the hairline runs along the bottom edge.
    p.fillRect(QRectF(0, height() - 1, width(), 1), AppColors::hairline().resolve(this));
    for (const auto& slot : geometry_.tabSlots) {
        const auto& tab = tabs_[static_cast<std::size_t>(slot.index)];
        const bool hot = (hover_.kind == L::Hit::Kind::tab || hover_.kind == L::Hit::Kind::close) &&
                         hover_.index == slot.index;
        QColor labelColour;
        QFont font;
        if (tab.isActive) {
            p.fillRect(qrect(slot.frame), AppColors::tabActive().resolve(this));
            drawGlyph(p, tab, slot, hot);
            labelColour = AppColors::tabText().resolve(this);
            font = activeTabFont();
        } else {
            if (hot) p.fillRect(qrect(slot.frame), AppColors::tabHover().resolve(this));
            p.fillRect(QRectF(slot.frame.maxX() - 1, slot.frame.minY() + 5, 1, slot.frame.height - 10),
                       AppColors::hairline().resolve(this));
            drawGlyph(p, tab, slot, hot);
            labelColour = (hot ? AppColors::tabText() : AppColors::tabTextInactive()).resolve(this);
            font = tabFont();
        }
        const QFontMetricsF metrics(font);
        const double textHeight = metrics.height();
        const QRectF labelRect(slot.labelRect.minX(), (geometry_.height - textHeight) / 2, slot.labelRect.width,
                               textHeight);
        // Font and pen are set after drawGlyph, which may leave its own pen on the painter.
        p.setFont(font);
        p.setPen(labelColour);
        // A label wider than its room is shortened once more in the middle.
        p.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter, fittedLabel(tab.label, metrics, labelRect.width()));
    }
    if (geometry_.chevron) {
        const QRectF chevron = qrect(*geometry_.chevron);
        if (hover_.kind == L::Hit::Kind::chevron) p.fillRect(chevron, AppColors::tabHover().resolve(this));
        const QFont glyphFont = pelorin::ui::systemFont(14);
        p.setFont(glyphFont);
        p.setPen(AppColors::tabText().resolve(this));
        p.drawText(chevron, Qt::AlignCenter, QStringLiteral("\u00BB"));
    }
    // Painted last so that no tab covers it. The bar is 2 wide and centred: an indicatorX of 100
    // fills 99 to 101.
    if (dragging_ && drop_)
        p.fillRect(QRectF(drop_->indicatorX - 1, 2, 2, geometry_.height - 4), AppColors::accent().resolve(this));
}

void TabStripView::drawGlyph(QPainter& p, const TabItemModel& tab, const L::Slot& slot, bool hot) {
    const QRectF r = qrect(slot.closeRect);
    // The close box shows a dot for an unsaved tab that is not pointed at, nothing for a saved
    // inactive one that is not pointed at, and the cross otherwise. Pointing at an unsaved tab
    // therefore swaps its dot for the cross.
    if (tab.isUnsaved && !hot) {
        QPainterPath dot;
        dot.addEllipse(QRectF(r.center().x() - 3, r.center().y() - 3, 6, 6));
        p.fillPath(dot, AppColors::tabText().resolve(this));
        return;
    }
    if (!tab.isActive && !hot) return;
    if (hover_.kind == L::Hit::Kind::close && hover_.index == slot.index) {
        QPainterPath circle;
        circle.addEllipse(r);
        p.fillPath(circle, AppColors::tabHover().resolve(this));
    }
    QPen pen((tab.isActive ? AppColors::tabText() : AppColors::tabTextInactive()).resolve(this), 1.3);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(r.left() + 4.5, r.top() + 4.5), QPointF(r.right() - 4.5, r.bottom() - 4.5));
    p.drawLine(QPointF(r.right() - 4.5, r.top() + 4.5), QPointF(r.left() + 4.5, r.bottom() - 4.5));
}

void TabStripView::handleMouseMoved(L::Point p) {
    if (!enabled_) return;
    const auto hit = L::hitTest(geometry_, p);
    if (hit == hover_) return;
    hover_ = hit;
    update();
}

void TabStripView::handleMouseDown(L::Point p) {
    if (!enabled_) return;
    const auto hit = L::hitTest(geometry_, p);
    hover_ = hit;
    pressed_ = hit;
    // A tab is selected on the press, while a close box is only remembered in pressed_ and acts on
    // the release. The drag is prepared here too but stays off until the pointer has moved far
    // enough.
    if (hit.kind == L::Hit::Kind::tab) {
        const auto& tab = tabs_[static_cast<std::size_t>(hit.index)];
        // A copy: the window answers by replacing the tabs, the reference's list with them.
        if (!tab.isActive && onSelect) onSelect(std::string(tab.id));
        dragged_ = hit.index;
        dragStartX_ = p.x;
        dragging_ = false;
    } else if (hit.kind == L::Hit::Kind::chevron) {
        showOverflowMenu();
    }
    update();
}

void TabStripView::handleMouseDragged(L::Point p) {
    if (!enabled_ || !dragged_) return;
    if (!dragging_) {
        // Keeps the jitter of a click from becoming a drag: after a press at 100, 103 does nothing
        // and 104 starts it. Once started, going back to 101 does not end it.
        if (std::abs(p.x - dragStartX_) < 4) return;
        dragging_ = true;
    }
    drop_ = L::drop(geometry_, *dragged_, p.x);
    update();
}

void TabStripView::handleMouseUp(L::Point p) {
    if (!enabled_) return;
    const auto hit = L::hitTest(geometry_, p);
    if (dragged_ && dragging_) {
        // The target is worked out again for the release point, not taken from drop_. No target,
        // or the tab's own position, reports no move.
        auto d = L::drop(geometry_, *dragged_, p.x);
        if (d && d->to != *dragged_ && onMove) onMove(*dragged_, d->to);
    } else if (pressed_ && pressed_->kind == L::Hit::Kind::close && hit == *pressed_) {
        // Reached only when press and release hit the same close box, so sliding off it cancels.
        // The id is copied because the handler may replace tabs_.
        if (onClose) onClose(std::string(tabs_[static_cast<std::size_t>(hit.index)].id));
    }
    pressed_.reset();
    dragged_.reset();
    drop_.reset();
    dragging_ = false;
    // Tested again because a callback may have changed the geometry since hit was taken, putting
    // another tab under a pointer that has not moved.
    hover_ = L::hitTest(geometry_, p);
    update();
}

QMenu* TabStripView::overflowMenu() {
    auto* menu = new QMenu(QStringLiteral("Open photos"), this);
    // The menu deletes itself when it closes; menu_ is a QPointer and then reads as null.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& tab : tabs_) {
        auto* action = menu->addAction(tab.fileName);
        action->setCheckable(true);
        action->setChecked(tab.isActive);
        // The item keeps the id and not the position, since the tabs may change while the menu is
        // open.
        const std::string id = tab.id;
        connect(action, &QAction::triggered, this, [this, id] { overflowItemChosen(id); });
    }
    return menu;
}

void TabStripView::showOverflowMenu() {
    if (!enabled_ || !geometry_.chevron) return;
    auto* menu = overflowMenu();
    menu_ = menu;
    // popup returns at once, whereas exec would hold handleMouseDown in a nested event loop until
    // the menu closed.
    menu->popup(mapToGlobal(QPointF(geometry_.chevron->minX(), geometry_.chevron->maxY()).toPoint()));
}

void TabStripView::overflowItemChosen(std::string id) {
    // An overflow menu already open still reports its choice when the strip was disabled.
    if (onOverflowSelect) onOverflowSelect(id);
}

namespace {
L::Point at(const QMouseEvent* event) { return {event->position().x(), event->position().y()}; }
} // namespace

void TabStripView::mouseMoveEvent(QMouseEvent* event) {
    // While the left button is held hover_ is not updated, even outside a drag; handleMouseUp
    // brings it up to date at the release point.
    if (event->buttons() & Qt::LeftButton) handleMouseDragged(at(event));
    else handleMouseMoved(at(event));
}

void TabStripView::leaveEvent(QEvent*) { handleMouseMoved({-1, -1}); }

void TabStripView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    handleMouseDown(at(event));
}

void TabStripView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    handleMouseUp(at(event));
}

} // namespace pelorin::window::ui
