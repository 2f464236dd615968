// The wheel over controls, with real notches from the X server (buttons 4 and 5 through XTest):
// a pop-up, spin box or slider without the keyboard focus leaves the wheel to what holds it, and a
// panel around it scrolls; with the focus it takes it, inside a panel or not. The same in every
// sheet with such controls or a part that scrolls (the export settings, the recipe output editor,
// the Files run's setup and receipt, the mask inspection, the text review), which scroll too with
// the pointer over their text, their heading, the room beside their controls and their buttons'
// row. Runs on a real X server only.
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
#include "subject/ui/MaskInspectionSheet.h"
#include "subject/ui/TextCheckReview.h"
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

using test::changedSince;
using test::settle;
using test::valueControlsIn;
using test::valueOf;
using test::valuesIn;
using test::Wheel;
using test::wheelNotch;
using test::wheelNotchAt;

QScrollArea* scrollAreaAround(QWidget* w) {
    for (QWidget* p = w->parentWidget(); p && !p->isWindow(); p = p->parentWidget())
        if (auto* area = qobject_cast<QScrollArea*>(p)) return area;
    return nullptr;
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
    int inScrollArea = 0;
    int scrolled = 0; // notches that moved the panel around the control
};

// One notch down and one up over each control of `window` the user has not taken, whatever focus
// the window gave as it opened: no control of the window changes, the focus stays where it was,
// and a panel around the control moves when it can.
Rolled rollPast(QWidget* window) {
    Rolled rolled;
    for (QWidget* control : valueControlsIn(window)) {
        SCOPED_TRACE(control->metaObject()->className() + std::string(" ") + control->objectName().toStdString());
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);
        QScrollArea* scroll = scrollAreaAround(control);
        for (Wheel direction : {Wheel::down, Wheel::up}) {
            if (scroll) centreInView(scroll, control);
            const auto values = valuesIn(window);
            QWidget* focus = QApplication::focusWidget();
            const int at = scroll ? scroll->verticalScrollBar()->value() : 0;
            EXPECT_TRUE(wheelPassesBy(control));
            EXPECT_TRUE(wheelNotch(control, direction));
            EXPECT_EQ(changedSince(values), "");
            EXPECT_EQ(QApplication::focusWidget(), focus) << "the wheel moved the focus";
            if (scroll) rolled.scrolled += scroll->verticalScrollBar()->value() != at;
        }
        ++rolled.controls;
        rolled.inScrollArea += scroll != nullptr;
    }
    return rolled;
}

using Places = std::vector<std::pair<const char*, QPoint>>;

// Where a pinned sheet has no control to take the wheel: text in its scrolling part, the room
// beside its controls and its buttons' row, outside the scrolling part.
Places sheetPlaces(QDialog* sheet, QScrollArea* scroll) {
    QLabel* text = nullptr;
    for (QLabel* label : scroll->widget()->findChildren<QLabel*>()) {
        const QRect at(label->mapTo(scroll->viewport(), QPoint(0, 0)), label->size());
        if (!text && label->isVisible() && !label->text().isEmpty() && scroll->viewport()->rect().contains(at))
            text = label;
    }
    auto* footer = sheet->findChild<QWidget*>(QStringLiteral("sheetFooter"));
    if (!text || !footer) return {};
    const int beside = std::max(2, scroll->widget()->layout()->contentsMargins().left() / 2);
    return {
        {"text", text->mapToGlobal(text->rect().center())},
        {"room beside the controls", scroll->viewport()->mapToGlobal(QPoint(beside, scroll->viewport()->height() / 2))},
        {"buttons' row", footer->mapToGlobal(QPoint(beside, footer->height() / 2))},
    };
}

// The text review's heading, its explanation, its warning sign's column and its buttons' row
// left of the buttons, all outside its list of regions.
Places reviewPlaces(QDialog* alert, QScrollArea*) {
    auto* message = alert->findChild<QLabel*>(QStringLiteral("message"));
    auto* informative = alert->findChild<QLabel*>(QStringLiteral("informative"));
    auto* icon = alert->findChild<QLabel*>(QStringLiteral("icon"));
    auto* acknowledge = alert->findChild<QWidget*>(QStringLiteral("acknowledge"));
    if (!message || !informative || !icon || !acknowledge) return {};
    return {
        {"heading", message->mapToGlobal(message->rect().center())},
        {"explanation", informative->mapToGlobal(informative->rect().center())},
        {"under the warning sign", icon->mapToGlobal(QPoint(icon->width() / 2, icon->height() + 60))},
        {"buttons' row", acknowledge->mapToGlobal(QPoint(-40, acknowledge->height() / 2))},
    };
}

// Notches down with the pointer at each place: each time the window's scrolling part scrolls
// from its top, and no control of the window changes.
void rollOverTheRest(QDialog* window, QScrollArea* scroll, const Places& places) {
    ASSERT_FALSE(places.empty());
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the window has nothing to scroll";
    bar->setValue(0);
    settle();
    const auto values = valuesIn(window);
    for (const auto& [where, at] : places) {
        SCOPED_TRACE(where);
        ASSERT_TRUE(window->geometry().contains(at)) << "a place outside the window";
        bar->setValue(0);
        settle();
        for (int notch = 0; notch < 3; ++notch) ASSERT_TRUE(wheelNotchAt(at, Wheel::down));
        EXPECT_GT(bar->value(), 0) << "the window stayed";
    }
    EXPECT_EQ(changedSince(values), "");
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
    EXPECT_EQ(rolled.controls, 7);
    EXPECT_EQ(rolled.inScrollArea, 6);
    EXPECT_EQ(rolled.scrolled, 12) << "every notch over a control in the panel scrolls it";

    // The focus code gives a control, as a window gives its first one as it opens, is not the
    // user's taking it.
    for (QWidget* control : std::initializer_list<QWidget*>{spin, outside}) {
        SCOPED_TRACE(control->metaObject()->className());
        control->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(test::waitFor([&] { return control->hasFocus(); }));
        if (control != outside) centreInView(scroll, control);
        const QString value = valueOf(control);
        EXPECT_TRUE(wheelPassesBy(control));
        ASSERT_TRUE(wheelNotch(control, Wheel::down));
        EXPECT_EQ(valueOf(control), value);
    }

    // Given the keyboard focus by the user, a control takes the wheel and the panel stays;
    // outside the panel too.
    for (QWidget* control : std::initializer_list<QWidget*>{popup, editable, spin, slider, outside}) {
        SCOPED_TRACE(control->metaObject()->className());
        control->setFocus(Qt::TabFocusReason);
        ASSERT_TRUE(test::waitFor([&] { return control->hasFocus(); }));
        if (control != outside) centreInView(scroll, control);
        const QString value = valueOf(control);
        const int at = scroll->verticalScrollBar()->value();
        EXPECT_FALSE(wheelPassesBy(control));
        ASSERT_TRUE(wheelNotch(control, Wheel::down));
        EXPECT_NE(valueOf(control), value);
        EXPECT_EQ(scroll->verticalScrollBar()->value(), at);
    }
    EXPECT_EQ(outside->currentIndex(), 2);

    // Clicked, its list opened and closed with Escape, a pop-up is the user's.
    outside->setCurrentIndex(0);
    spin->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(test::waitFor([&] { return spin->hasFocus(); }));
    const QPoint at = outside->mapToGlobal(outside->rect().center());
    const auto click = testkit::runProcess({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()),
                                            "click", "1"},
                                           std::chrono::minutes(2));
    ASSERT_EQ(click.status, 0) << click.errors;
    ASSERT_TRUE(test::waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    const auto escape = testkit::runProcess({"xdotool", "key", "Escape"}, std::chrono::minutes(2));
    ASSERT_EQ(escape.status, 0) << escape.errors;
    ASSERT_TRUE(test::waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    ASSERT_TRUE(test::waitFor([&] { return outside->hasFocus(); }));
    EXPECT_EQ(outside->currentIndex(), 0);
    EXPECT_FALSE(wheelPassesBy(outside));
    ASSERT_TRUE(wheelNotch(outside, Wheel::down));
    EXPECT_EQ(outside->currentIndex(), 1);
}

// Over every sheet the wheel changes no control it passes; it scrolls the sheet's scrolling part
// wherever nothing else takes it: its text, the room beside its controls, its heading and its
// buttons' row. The mask inspection sheet has controls under its image, outside anything that
// scrolls: there the wheel does nothing.
TEST(WheelGuardOnXTest, TheSheetsLeaveTheirControlsToTheUser) {
    test::useQtMainQueue();
    if (!test::onX11()) GTEST_SKIP() << "real wheel events come from an X server";
    testkit::TempHome home;
    testkit::TempDir dir;
    (void)filesmenu::FilesMenuStore::shared();
    QWidget parent;
    parent.resize(900, 420); // short: the sheets on it scroll
    parent.show();
    ASSERT_TRUE(test::waitShown(&parent));
    const filesmenu::ui::FilesWindowHooks hooks = filesmenu::ui::FilesWindowHooks::shared();
    filesmenu::ui::FilesWindowHooks::shared().visibleMainWindow = [&parent]() -> QWidget* { return &parent; };

    recipes::RecipeOutputDraft output;
    output.method = engine::ResampleMethod::estimate;
    output.sizeMode = engine::SizeMode::longEdge;
    output.sizeValue = 2000;
    output.format = engine::ExportFormat::webp;
    filesmenu::FilesRunReceipt receipt;
    receipt.id = "7C4A1C39-5E0F-4A47-9F3A-2B6A7F1D0C11";
    receipt.itemTitle = "Enlarge 2×";
    receipt.failed = 22;
    for (int i = 1; i <= 22; ++i) receipt.reasons.push_back("p" + std::to_string(i) + ".png: not a photo");
    // A photo larger than the inspection view, half of it foreground.
    constexpr int photoWidth = 1200, photoHeight = 900;
    auto photo = std::make_shared<const engine::PixelImage>(
        engine::PixelImage::create(photoWidth, photoHeight, 3, 8, false, engine::ColourSpace::sRGB()));
    subject::ForegroundMask mask{photoWidth, photoHeight, 4.5,
                                 std::vector<std::uint8_t>(std::size_t(photoWidth) * photoHeight, 0)};
    std::fill(mask.values.begin(), mask.values.begin() + std::ptrdiff_t(mask.values.size() / 2), 255);
    const subject::Rect box{0.25, 0.5, 0.5, 0.25};
    const std::vector<subject::TextCheck::TextRegion> regions(19, {"A", box, box, box, true, "A", "B"});

    struct Case {
        const char* name;
        std::function<QDialog*()> open;
        int controls;                       // pop-ups, spin boxes and sliders at least
        const char* scroll = "sheetScroll"; // the part a wheel nothing took scrolls, if any
        Places (*places)(QDialog*, QScrollArea*) = sheetPlaces;
    };
    const Case cases[] = {
        {"export settings",
         [&] {
             return exporting::ui::ExportSettingsSheet::present(&parent, engine::ExportFormat::webp, {}, {}, {},
                                                                [](auto&&...) {});
         },
         2},
        {"JPEG & Colour Settings",
         [&] {
             return exporting::ui::ExportSettingsSheet::present(&parent, engine::ExportFormat::jpeg, {}, {}, {},
                                                                [](auto&&...) {});
         },
         1}, // the quality slider; the floor's waits for a size limit
        {"recipe output editor",
         [&] { return recipes::ui::RecipeOutputEditorSheet::present(&parent, output, [](auto&&...) {}); }, 2},
        {"Files run setup", [&] { return filesmenu::ui::EnlargeSetupSheet::present(4, true, nullptr, nullptr); }, 2},
        {"Files run receipt", [&] { return filesmenu::ui::FilesRunReceiptSheet::present(&parent, receipt); }, 0},
        {"Inspect AI Mask",
         [&] { return subject::ui::MaskInspectionSheet::present(&parent, photo, mask, [](auto&&...) {}); },
         4, // feather, expand / contract, brush radius, preview background
         nullptr},
        {"Possible text change - review",
         [&] {
             QDialog* alert = subject::ui::TextCheckReview::reviewAlert(nullptr, 1, dir / "missing.png", regions,
                                                                        &parent);
             alert->setAttribute(Qt::WA_DeleteOnClose);
             alert->setWindowModality(Qt::WindowModal);
             alert->show();
             return alert;
         },
         0, "textComparison", reviewPlaces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QPointer<QDialog> sheet = c.open();
        ASSERT_TRUE(sheet);
        ASSERT_TRUE(test::waitShown(sheet));
        sheet->activateWindow();
        // Active first: the focus a window takes as it activates must not land on a control later.
        ASSERT_TRUE(test::waitActive(sheet));
        const std::string saved = savedDefaults();
        const Rolled rolled = rollPast(sheet);
        EXPECT_GE(rolled.controls, c.controls);
        if (rolled.inScrollArea > 0) EXPECT_GT(rolled.scrolled, 0) << "the sheet scrolls";
        if (c.scroll) {
            auto* scroll = sheet->findChild<QScrollArea*>(QLatin1String(c.scroll));
            ASSERT_TRUE(scroll);
            rollOverTheRest(sheet, scroll, c.places(sheet, scroll));
        }
        EXPECT_EQ(savedDefaults(), saved);
        sheet->reject();
        settle();
    }
    filesmenu::ui::FilesWindowHooks::shared() = hooks;
}

} // namespace
} // namespace pelorin::ui
