/*
 * Checks that textLabel turns its options into font, colour role and fixed width, and that wrapped
 * text is never cut off in a tight layout. The second test puts two labels in a scroll area, one
 * built with a long paragraph and one given it after the first layout, and holds both to the
 * height their width needs.
 */
#include "ui/TextLabel.h"

#include "QtTestApp.h"
#include "ui/StyledText.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace pelorin::ui {
namespace {

// Long enough to need at least three lines even at the widest width tested, 520.
const QString paragraph = QStringLiteral(
    "Adds the fine detail a plain enlargement can’t recover, so edges and textures hold up at larger sizes. "
    "Runs entirely on this computer — nothing is uploaded. Every export made with it is marked as containing "
    "AI-estimated detail, so you always know which files used it.");

TEST(TextLabelTest, StyleAndPlainText) {
    test::app();
    // The markup is deliberate: as plain text the tags appear as typed, so text from elsewhere
    // cannot change the formatting.
    std::unique_ptr<QLabel> title(textLabel(QStringLiteral("<b>Size</b>"), {.points = 11, .weight = QFont::DemiBold}));
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->font(), systemFont(11, QFont::DemiBold));
    EXPECT_FALSE(title->wordWrap());
    EXPECT_EQ(title->foregroundRole(), QPalette::WindowText);
    std::unique_ptr<QLabel> note(textLabel(paragraph, {.points = 11, .secondary = true, .width = 400}));
    EXPECT_EQ(note->foregroundRole(), QPalette::PlaceholderText);
    EXPECT_TRUE(note->wordWrap());
    // Equal minimum and maximum fix the width, so the wrapping does not vary with the window.
    EXPECT_EQ(note->minimumWidth(), 400);
    EXPECT_EQ(note->maximumWidth(), 400);
}

// In a scrolling sheet the layout is short of room and gives a wrapped label no more than it asks
// for: every line still shows, at each width, built with its text or given it later.
TEST(TextLabelTest, AWrappedLabelKeepsEveryLine) {
    test::app();
    for (int width : {200, 400, 520}) {
        QScrollArea area;
        area.setWidgetResizable(true);
        auto* stack = new QWidget;
        auto* layout = new QVBoxLayout(stack);
        QLabel* built = textLabel(paragraph, {.points = 12, .secondary = true, .width = width});
        QLabel* later = textLabel(QStringLiteral("One line"), {.points = 12, .secondary = true, .width = width});
        layout->addWidget(built, 0, Qt::AlignLeft);
        layout->addWidget(later, 0, Qt::AlignLeft);
        layout->addStretch();
        area.setWidget(stack);
        // The extra 60 leaves room for the layout's margins beside a label of the full width.
        area.resize(width + 60, 600);
        area.show();
        test::settle();
        // The label was laid out for one line, so its height has to be worked out afresh for the
        // paragraph.
        later->setText(paragraph);
        test::settle();
        for (QLabel* label : {built, later}) {
            // Proves the text really wraps; with a single line the height check below would show
            // little.
            EXPECT_GE(label->heightForWidth(width), 3 * label->fontMetrics().height()) << width;
            EXPECT_GE(label->height(), label->heightForWidth(width)) << width << (label == built ? " built" : " later");
        }
    }
}

} // namespace
} // namespace pelorin::ui
