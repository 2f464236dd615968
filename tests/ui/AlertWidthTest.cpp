#include "ui/AlertWidth.h"

#include "ui/QtTestApp.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

// A short title over a long explanation: the box is as wide as a comfortable line of the
// explanation, not as its title; a short explanation keeps the box small.
TEST(AlertWidthTest, AShortTitleNoLongerSqueezesItsExplanation) {
    test::app();
    const QString longText = QStringLiteral(
        "Removed: /tmp/pelorin-test-3jNBsx/home/.local/bin/pelorin\n\n/tmp/pelorin-test-3jNBsx/bin/pelorin exists "
        "and it is not a symbolic link. Pelorin only removes links to its own command-line tool, so it left this one "
        "alone.");
    struct Case {
        QString informative;
        bool wide;
    };
    for (const Case& c : {Case{longText, true}, Case{QStringLiteral("Nothing was changed."), false}}) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Pelorin"), QStringLiteral("Not installed"));
        box.setInformativeText(c.informative);
        box.show();
        test::settle();
        auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(label, nullptr);
        const QFontMetrics m(label->font());
        const int line = alertTextWidth(c.informative, m);
        EXPECT_GE(label->width(), line);
        if (c.wide) {
            EXPECT_EQ(line, m.averageCharWidth() * 70);
            EXPECT_GE(box.width(), line);
        } else {
            EXPECT_EQ(line, m.horizontalAdvance(c.informative));
            EXPECT_LT(box.width(), m.averageCharWidth() * 70);
        }
        box.hide();
    }
}

} // namespace
} // namespace pelorin::ui
