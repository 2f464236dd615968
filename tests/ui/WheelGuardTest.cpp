// The wheel in scrolling panels, with real notches from the X server (buttons 4 and 5 through
// XTest): a pop-up, spin box or slider without the keyboard focus leaves the wheel to the panel
// around it, which scrolls; with the focus it takes it; outside any scrolling panel it keeps it.
// The same in the sheets that scroll (the export settings, the recipe output editor, the Files
// run's setup and receipt), which scroll too with the pointer over their text, the room beside
// their controls and their buttons' row. Runs on a real X server only.
#include "ui/WheelGuard.h"
#include "ui/RealWheel.h"

#include "export/ui/ExportSettingsSheet.h"
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/ui/EnlargeSetupSheet.h"
#include "filesmenu/ui/FilesRunReceiptSheet.h"
#include "filesmenu/ui/FilesWindowHooks.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "recipes/ui/RecipeOutputEditorSheet.h"
#include "testkit/Testkit.h"

#include <QComboBox>
#include <QDial>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace pelorin::ui {
namespace {

using test::settle;
using test::valueOf;
using test::Wheel;
using test::wheelNotch;
using test::wheelNotchAt;

QScrollArea* scrollAreaAround(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) return area;
    return nullptr;
}

// Every shown, enabled pop-up, spin box and slider of `window` inside a scroll area.
std::vector<QWidget*> valueControlsIn(QWidget* window) {
    std::vector<QWidget*> out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const bool value = qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                           (qobject_cast<QAbstractSlider*>(w) && !qobject_cast<QScrollBar*>(w));
        if (value && w->isVisible() && w->isEnabled() && scrollAreaAround(w)) out.push_back(w);
    }
    return out;
}

// Scrolls the area so that `control` is in view, with room to scroll either way when there is any.
void centreInView(QScrollArea* scroll, QWidget* control) {
    QScrollBar* bar = scroll->verticalScrollBar();
    const int top = control->mapTo(scroll->widget(), QPoint(0, 0)).y();
    const int value = top + control->height() / 2 - scroll->viewport()->height() / 2;
    bar->setValue(bar->maximum() >= 2 ? std::clamp(value, 1, bar->maximum() - 1) : value);
    settle();
}

struct Rolled {
    int controls = 0;
    int scrolled = 0; // notches that moved the panel
};

// One notch down and one up over each unfocused control of `window` inside a scroll area: none
// changes; the panel moves when it can.
Rolled rollPast(QWidget* window) {
    Rolled rolled;
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    for (QWidget* control : valueControlsIn(window)) {
        SCOPED_TRACE(control->metaObject()->className() + std::string(" ") + control->objectName().toStdString());
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);
        QScrollArea* scroll = scrollAreaAround(control);
        for (Wheel direction : {Wheel::down, Wheel::up}) {
            centreInView(scroll, control);
            const QString value = valueOf(control);
            const int at = scroll->verticalScrollBar()->value();
            EXPECT_TRUE(wheelPassesBy(control));
            EXPECT_TRUE(wheelNotch(control, direction));
            EXPECT_EQ(valueOf(control), value);
            rolled.scrolled += scroll->verticalScrollBar()->value() != at;
        }
        ++rolled.controls;
    }
    return rolled;
}

// Notches down with the pointer over text in a sheet's scrolling part, over the room beside its
// controls and over its buttons' row (outside the scrolling part): each time the sheet scrolls
// from its top, and the controls the content brings under the pointer keep their values.
void rollOverTheRest(QDialog* sheet) {
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("sheetScroll"));
    ASSERT_TRUE(scroll);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the sheet has nothing to scroll";
    bar->setValue(0);
    settle();
    QLabel* text = nullptr;
    for (QLabel* label : scroll->widget()->findChildren<QLabel*>()) {
        const QRect at(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
        if (!text && label->isVisible() && !label->text().isEmpty() && scroll->viewport()->rect().contains(at))
            text = label;
    }
    ASSERT_TRUE(text);
    QWidget* footer = sheet->findChild<QWidget*>(QStringLiteral("sheetFooter"));
    ASSERT_TRUE(footer);
    const int beside = std::max(2, scroll->widget()->layout()->contentsMargins().left() / 2);
    const std::pair<const char*, QPoint> places[] = {
        {"text", text->mapToGlobal(text->rect().center())},
        {"room beside the controls", scroll->viewport()->mapToGlobal(QPoint(beside, scroll->viewport()->height() / 2))},
        {"buttons' row", footer->mapToGlobal(QPoint(beside, footer->height() / 2))},
    };
    std::map<QWidget*, QString> values;
    for (QWidget* control : valueControlsIn(sheet)) values[control] = valueOf(control);
    for (const auto& [where, at] : places) {
        SCOPED_TRACE(where);
        bar->setValue(0);
        settle();
        for (int notch = 0; notch < 3; ++notch) ASSERT_TRUE(wheelNotchAt(at, Wheel::down));
        EXPECT_GT(bar->value(), 0) << "the sheet stayed";
    }
    for (const auto& [control, value] : values)
        EXPECT_EQ(valueOf(control), value) << control->objectName().toStdString();
}

std::string savedDefaults() {
    const auto file = platform::paths::defaultsFile();
    return std::filesystem::exists(file) ? platform::files::readFile(file) : std::string();
}

TEST(WheelGuardOnXTest, APanelScrollsPastItsControlsUnlessOneHasTheFocus) {
    test::app();
    if (!test::onX11()) GTEST_SKIP() << "real wheel events come from an X server";
    QWidget window;
    window.resize(400, 360);
    auto* layout = new QVBoxLayout(&window);
    auto* outside = new QComboBox();
    outside->addItems({"one", "two", "three"});
    outside->setCurrentIndex(1);
    layout->addWidget(outside);
    auto* scroll = new QScrollArea();
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    auto* popup = new QComboBox();
    popup->addItems({"JPEG", "PNG", "Same as source", "WebP"});
    auto* editable = new QComboBox();
    editable->setEditable(true);
    editable->addItems({"a", "b", "c"});
    editable->setCurrentIndex(1);
    auto* spin = new QSpinBox();
    spin->setRange(0, 100);
    spin->setValue(50);
    auto* decimal = new QDoubleSpinBox();
    decimal->setRange(0, 10);
    decimal->setValue(5);
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setRange(0, 100);
    slider->setValue(50);
    auto* dial = new QDial();
    dial->setRange(0, 100);
    dial->setValue(50);
    for (QWidget* w : std::initializer_list<QWidget*>{popup, editable, spin, decimal, slider, dial}) {
        column->addWidget(w);
        column->addSpacing(240); // a long panel
    }
    scroll->setWidget(content);
    window.show();
    ASSERT_TRUE(test::waitShown(&window));
    // Active first: the focus a window takes as it activates must not land on a control later.
    window.activateWindow();
    ASSERT_TRUE(test::waitActive(&window));

    const Rolled rolled = rollPast(&window);
    EXPECT_EQ(rolled.controls, 6);
    EXPECT_EQ(rolled.scrolled, 12) << "every notch scrolls the panel";

    // With the keyboard focus, a control takes the wheel and the panel stays.
    for (QWidget* control : std::initializer_list<QWidget*>{popup, editable, spin, slider}) {
        SCOPED_TRACE(control->metaObject()->className());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitFor([&] { return control->hasFocus(); }));
        centreInView(scroll, control);
        const QString value = valueOf(control);
        const int at = scroll->verticalScrollBar()->value();
        EXPECT_FALSE(wheelPassesBy(control));
        ASSERT_TRUE(wheelNotch(control, Wheel::down));
        EXPECT_NE(valueOf(control), value);
        EXPECT_EQ(scroll->verticalScrollBar()->value(), at);
    }

    // Outside anything that scrolls the wheel is the control's own, and gives it no focus.
    popup->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(wheelNotch(outside, Wheel::down));
    EXPECT_EQ(outside->currentIndex(), 2);
    EXPECT_FALSE(outside->hasFocus());
}

// Over a sheet that scrolls, the wheel scrolls it wherever the pointer is, and changes no control.
TEST(WheelGuardOnXTest, TheSheetsThatScrollLeaveTheWheelToThem) {
    test::useQtMainQueue();
    if (!test::onX11()) GTEST_SKIP() << "real wheel events come from an X server";
    testkit::TempHome home;
    (void)filesmenu::FilesMenuStore::shared();
    QWidget parent;
    parent.resize(900, 420); // short: the sheets on it scroll
    parent.show();
    ASSERT_TRUE(test::waitShown(&parent));
    const filesmenu::ui::FilesWindowHooks hooks = filesmenu::ui::FilesWindowHooks::shared();
    filesmenu::ui::FilesWindowHooks::shared().visibleMainWindow = [&parent]() -> QWidget* { return &parent; };
    const std::string saved = savedDefaults();

    recipes::RecipeOutputDraft output;
    output.method = engine::ResampleMethod::estimate;
    output.sizeMode = engine::SizeMode::longEdge;
    output.sizeValue = 2000;
    output.format = engine::ExportFormat::webp;
    struct Case {
        const char* name;
        std::function<QDialog*()> open;
        int controls = 2; // pop-ups, spin boxes and sliders at least, in the scrolling part
    };
    filesmenu::FilesRunReceipt receipt;
    receipt.id = "7C4A1C39-5E0F-4A47-9F3A-2B6A7F1D0C11";
    receipt.itemTitle = "Enlarge 2×";
    receipt.failed = 22;
    for (int i = 1; i <= 22; ++i) receipt.reasons.push_back("p" + std::to_string(i) + ".png: not a photo");
    const Case cases[] = {
        {"export settings",
         [&] {
             return exporting::ui::ExportSettingsSheet::present(&parent, engine::ExportFormat::webp, {}, {}, {},
                                                                [](auto&&...) {});
         }},
        {"JPEG & Colour Settings",
         [&] {
             return exporting::ui::ExportSettingsSheet::present(&parent, engine::ExportFormat::jpeg, {}, {}, {},
                                                                [](auto&&...) {});
         },
         1}, // the quality slider; the floor's waits for a size limit
        {"recipe output editor",
         [&] { return recipes::ui::RecipeOutputEditorSheet::present(&parent, output, [](auto&&...) {}); }},
        {"Files run setup", [&] { return filesmenu::ui::EnlargeSetupSheet::present(4, true, nullptr, nullptr); }},
        {"Files run receipt", [&] { return filesmenu::ui::FilesRunReceiptSheet::present(&parent, receipt); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QDialog> sheet = c.open();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(test::waitShown(sheet));
        const Rolled rolled = rollPast(sheet);
        EXPECT_GE(rolled.controls, c.controls);
        if (rolled.controls > 0) EXPECT_GT(rolled.scrolled, 0) << "the sheet scrolls";
        rollOverTheRest(sheet);
        sheet->reject();
        settle();
    }
    EXPECT_EQ(savedDefaults(), saved);
    filesmenu::ui::FilesWindowHooks::shared() = hooks;
}

} // namespace
} // namespace pelorin::ui
