// The flatten colour control as the user drives it: typing, clearing and picking.
#include "export/ui/FlattenColourControl.h"
#include "ui/ColorWell.h"
#include "ui/WindowTestKit.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::exporting::ui {
namespace {

struct Typed {
    const char* typed;
    const char* value; // the accepted value afterwards
    QColor well;       // the well afterwards; invalid: it shows no colour
    const char* error; // the error line, or null when hidden
    bool called;       // the callback heard the final text
};

TEST(FlattenColourControl, TypedTexts) {
    pelorin::ui::test::app();
    const Typed cases[] = {
        {" #ff8800 ", "#ff8800", QColor(255, 136, 0), nullptr, true},
        {"F80", "F80", QColor(255, 136, 0), nullptr, true},
        {"", "white", Qt::white, nullptr, true},
        {"black", "black", Qt::black, nullptr, true},
        {"orange", "#123456", QColor(), "“orange” isn’t a colour Pelorin understands for flattening transparency.",
         false},
        // Each keystroke counts: "#123" on the way was a colour, and stays the value; the well
        // shows no colour, not that of "#123".
        {"#12345", "#123", QColor(), "“#12345” isn’t a colour Pelorin understands for flattening transparency.", false},
        {"<b>x</b>", "#123456", QColor(), "“<b>x</b>” isn’t a colour Pelorin understands for flattening transparency.",
         false},
    };
    for (const Typed& c : cases) {
        FlattenColourControl control(QStringLiteral("#123456"));
        std::vector<QString> heard;
        control.onChange = [&](const QString& v) { heard.push_back(v); };
        control.show();
        if (*c.typed) {
            control.textField()->setText(QString()); // code, not an edit
            QTest::keyClicks(control.textField(), QString::fromUtf8(c.typed));
        } else {
            control.textField()->setText(QStringLiteral("#1"));
            control.textField()->end(false);
            QTest::keyClick(control.textField(), Qt::Key_Backspace);
            QTest::keyClick(control.textField(), Qt::Key_Backspace);
        }
        EXPECT_EQ(control.value(), QString::fromUtf8(c.value)) << c.typed;
        EXPECT_EQ(control.colorWell()->color().isValid(), c.well.isValid()) << c.typed;
        if (c.well.isValid()) EXPECT_EQ(control.colorWell()->color().rgb(), c.well.rgb()) << c.typed;
        else {
            // Drawn: no pixel of the value's colour (or of "#123" on the way) in the well.
            const QImage drawn = control.colorWell()->grab().toImage();
            for (const QColor& old : {QColor(0x12, 0x34, 0x56), QColor(0x11, 0x22, 0x33)})
                for (int y = 0; y < drawn.height(); ++y)
                    for (int x = 0; x < drawn.width(); ++x)
                        ASSERT_NE(drawn.pixelColor(x, y).rgb(), old.rgb()) << c.typed << " at " << x << "," << y;
        }
        EXPECT_EQ(control.textField()->text(), QString::fromUtf8(c.typed)) << c.typed; // the user's text stays
        if (c.error) {
            EXPECT_TRUE(control.errorLabel()->isVisible()) << c.typed;
            EXPECT_EQ(control.errorLabel()->text(), QString::fromUtf8(c.error));
            EXPECT_EQ(control.errorLabel()->textFormat(), Qt::PlainText);
        } else {
            EXPECT_FALSE(control.errorLabel()->isVisible()) << c.typed;
        }
        if (c.called) {
            ASSERT_FALSE(heard.empty()) << c.typed;
            EXPECT_EQ(heard.back(), QString::fromUtf8(c.value)) << c.typed;
        } else {
            // Partial texts on the way may be colours ("#12" is not, "#123" is); the last word
            // the callback heard is never the rejected text.
            for (const QString& v : heard) EXPECT_NE(v, QString::fromUtf8(c.typed)) << c.typed;
        }
    }
}

TEST(FlattenColourControl, PickedColoursAndCodeChangesThatAreNotEdits) {
    pelorin::ui::test::app();
    const std::pair<QColor, const char*> picks[] = {{Qt::black, "black"},
                                                    {Qt::white, "white"},
                                                    {QColor(255, 136, 0), "#FF8800"},
                                                    {QColor(1, 2, 3), "#010203"}};
    for (const auto& [colour, text] : picks) {
        FlattenColourControl control(QStringLiteral("orange"));
        // Made with a text that is no colour: a white well, that text, no error until an edit.
        EXPECT_EQ(control.colorWell()->color().rgb(), QColor(Qt::white).rgb());
        EXPECT_EQ(control.textField()->text(), QStringLiteral("orange"));
        EXPECT_TRUE(control.errorLabel()->isHidden());
        QString heard;
        control.onChange = [&](const QString& v) { heard = v; };
        emit control.colorWell()->colorPicked(colour);
        EXPECT_EQ(control.value(), QString::fromUtf8(text));
        EXPECT_EQ(control.textField()->text(), QString::fromUtf8(text));
        EXPECT_EQ(heard, QString::fromUtf8(text));
        EXPECT_TRUE(control.errorLabel()->isHidden());
        // Text set by code is no edit: nothing accepted, nothing heard.
        heard.clear();
        control.textField()->setText(QStringLiteral("#000"));
        EXPECT_EQ(control.value(), QString::fromUtf8(text));
        EXPECT_TRUE(heard.isEmpty());
    }
}

} // namespace
} // namespace pelorin::exporting::ui
