// Real wheel notches (buttons 4 and 5 from the X server) over the document window: a pop-up or
// slider that passes under the pointer while the inspector is rolled keeps its setting, the saved
// defaults stay as they were and the panel scrolls; the toolbar's zoom pop-up keeps its choice too;
// the pop-up with the keyboard focus takes the wheel. Runs on a real X server only.
#include "WindowTestSupport.h"

#include "export/ExportOptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "preview/ui/InspectorView.h"
#include "ui/RealWheel.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>

#include <algorithm>

namespace pelorin::window::ui {
namespace {

using pelorin::ui::test::settle;
using pelorin::ui::test::valueOf;
using pelorin::ui::test::Wheel;
using pelorin::ui::test::wheelNotch;

std::string savedDefaults() { return platform::files::readFile(platform::paths::defaultsFile()); }

// Scrolls the panel so that `control` is in view with room to scroll either way.
void centreInView(QScrollArea* scroll, QWidget* control) {
    QScrollBar* bar = scroll->verticalScrollBar();
    const int top = control->mapTo(scroll->widget(), QPoint(0, 0)).y();
    const int value = top + control->height() / 2 - scroll->viewport()->height() / 2;
    bar->setValue(std::clamp(value, 1, bar->maximum() - 1));
    settle();
}

TEST(InspectorWheelOnXTest, RollingThroughThePanelChangesNoSetting) {
    testkit::TempHome home;
    testkit::TempDir dir;
    test::Harness h;
    auto window = h.make();
    if (!pelorin::ui::test::onX11()) GTEST_SKIP() << "real wheel events come from an X server";
    window->resize(1068, 480); // a panel short enough to scroll
    window->show();
    ASSERT_TRUE(pelorin::ui::test::waitShown(window.get()));
    // Active first: the focus a window takes as it activates must not land on a control later.
    window->activateWindow();
    ASSERT_TRUE(pelorin::ui::test::waitActive(window.get()));
    window->session().open({dir / "photo.png"});
    h.finish("photo.png", 640, 480);
    settle();
    preview::ui::InspectorView* inspector = window->inspector();
    inspector->onFormat(engine::ExportFormat::jpeg); // saved, as any choice in the panel is
    settle();
    const std::string saved = savedDefaults();
    ASSERT_EQ(exporting::ExportOptions::saved().format, engine::ExportFormat::jpeg);
    auto* scroll = inspector->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    QScrollBar* bar = scroll->verticalScrollBar();
    ASSERT_GE(bar->maximum(), 2) << "the panel scrolls";

    // Whatever control the window gave the focus as it opened has not been taken by the user.
    int rolledPast = 0;
    for (QWidget* control : std::initializer_list<QWidget*>{inspector->formatPopup(), inspector->exactSizePopup(),
                                                            inspector->estimateStrengthSlider()}) {
        if (!control->isVisible()) continue;
        SCOPED_TRACE(control->metaObject()->className() + std::string(" ") + valueOf(control).toStdString());
        EXPECT_EQ(control->focusPolicy(), Qt::StrongFocus);
        for (Wheel direction : {Wheel::down, Wheel::up}) {
            centreInView(scroll, control);
            const QString value = valueOf(control);
            const int scrolled = bar->value();
            ASSERT_TRUE(wheelNotch(control, direction));
            EXPECT_EQ(valueOf(control), value);
            if (direction == Wheel::down) EXPECT_GT(bar->value(), scrolled) << "the panel scrolls down";
            else EXPECT_LT(bar->value(), scrolled) << "the panel scrolls up";
            ++rolledPast;
        }
    }
    EXPECT_GE(rolledPast, 4) << "the format pop-up and the strength slider at least";

    // Outside the panel (the toolbar's zoom pop-up) the wheel changes nothing either.
    int outside = 0;
    for (QWidget* control : pelorin::ui::test::valueControlsIn(window.get())) {
        if (scroll->isAncestorOf(control)) continue;
        SCOPED_TRACE(control->objectName().toStdString());
        for (Wheel direction : {Wheel::down, Wheel::up}) {
            const auto values = pelorin::ui::test::valuesIn(window.get());
            ASSERT_TRUE(wheelNotch(control, direction));
            EXPECT_EQ(pelorin::ui::test::changedSince(values), "");
        }
        ++outside;
    }
    EXPECT_GE(outside, 1) << "the zoom pop-up at least";
    EXPECT_EQ(savedDefaults(), saved);
    EXPECT_EQ(window->session().options().format, engine::ExportFormat::jpeg);

    // Given the focus, the pop-up takes the wheel and the panel stays.
    QComboBox* format = inspector->formatPopup();
    format->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pelorin::ui::test::waitFor([&] { return format->hasFocus(); }));
    centreInView(scroll, format);
    const QString chosen = valueOf(format);
    const int scrolled = bar->value();
    ASSERT_TRUE(wheelNotch(format, Wheel::down));
    EXPECT_NE(valueOf(format), chosen);
    EXPECT_EQ(bar->value(), scrolled);
}

} // namespace
} // namespace pelorin::window::ui
