/*
 * Checks how buttonRow() places a dialog's buttons and which of them answers Return. Sheet builds
 * a shown dialog around one row, so positions come from a real layout and key presses go through
 * QDialog's own handling. One test measures the geometry and default flags for several rows; the
 * other sends Return to each button and reads the recorded clicks.
 */
#include "ui/ButtonRow.h"

#include "QtTestApp.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace pelorin::ui {
namespace {

// A dialog holding one row of buttons, laid out and shown so geometry and Return are real.
struct Sheet {
    // Owns the widgets through Qt's parent chain; the plain pointers below only refer to them and
    // must not be used after the dialog is gone.
    std::unique_ptr<QDialog> dialog = std::make_unique<QDialog>();
    std::vector<QPushButton*> trailing;
    QPushButton* leading = nullptr;
    QWidget* row = nullptr;
    std::vector<QString> clicked;

    Sheet(std::vector<QString> titles, bool withLeading, int width) {
        auto* layout = new QVBoxLayout(dialog.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The click handlers hold this, so a Sheet has to stay where it was constructed.
        auto make = [this](const QString& title) {
            auto* button = new QPushButton(title);
            QObject::connect(button, &QPushButton::clicked, [this, title] { clicked.push_back(title); });
            return button;
        };
        if (withLeading) leading = make(QStringLiteral("Set up…"));
        for (const QString& title : titles) trailing.push_back(make(title));
        row = buttonRow(trailing, {.width = width, .leading = leading});
        // Left alignment keeps the row at its own width; without it the layout could stretch the
        // row to the dialog's.
        layout->addWidget(row, 0, Qt::AlignLeft);
        dialog->show();
        test::settle();
    }
};

TEST(ButtonRowTest, TrailingButtonsEndAtTheRightEdgeInOrderAndTheLastIsTheDefault) {
    test::app();
    struct Case {
        std::vector<QString> titles;
        bool leading;
        int width;
    };
    const Case cases[] = {
        {{QStringLiteral("Cancel"), QStringLiteral("Save")}, false, 400},
        {{QStringLiteral("Use default settings")}, true, 512},
        // Unfixed: the row is as wide as its buttons (an alert's row under its text).
        {{QStringLiteral("Cancel"), QStringLiteral("Retry"), QStringLiteral("OK")}, false, 0},
    };
    for (const Case& c : cases) {
        Sheet sheet(c.titles, c.leading, c.width);
        const std::string name = c.titles.back().toStdString();
        if (c.width > 0) EXPECT_EQ(sheet.row->width(), c.width) << name;
        const auto& buttons = sheet.trailing;
        // QRect's right() is the last column inside, so a button flush with a 400-wide row ends at
        // 399.
        EXPECT_EQ(buttons.back()->geometry().right(), sheet.row->width() - 1) << name;
        // right() + 1 is the first free column and 8 is the gap: a button covering 0 to 79 puts
        // the next one at 88.
        for (std::size_t i = 1; i < buttons.size(); ++i)
            EXPECT_EQ(buttons[i]->x(), buttons[i - 1]->geometry().right() + 1 + 8) << name << " " << i;
        if (sheet.leading) {
            EXPECT_EQ(sheet.leading->x(), 0) << name;
            EXPECT_FALSE(sheet.leading->autoDefault()) << name;
            EXPECT_FALSE(sheet.leading->isDefault()) << name;
        }
        // In a QDialog an autoDefault button becomes the default when it gets the focus, so the
        // flag must be off on all but the last.
        for (std::size_t i = 0; i + 1 < buttons.size(); ++i) {
            EXPECT_FALSE(buttons[i]->isDefault()) << name << " " << i;
            EXPECT_FALSE(buttons[i]->autoDefault()) << name << " " << i;
        }
        EXPECT_TRUE(buttons.back()->isDefault()) << name;
    }
}

TEST(ButtonRowTest, ReturnPressesTheDefaultButtonWhereverTheFocusIs) {
    test::app();
    Sheet sheet({QStringLiteral("Cancel"), QStringLiteral("Save")}, true, 400);
    for (QPushButton* focused : {sheet.leading, sheet.trailing.front(), sheet.trailing.back()}) {
        // Cleared for each round, so the exact comparison below also catches a second click.
        sheet.clicked.clear();
        QTest::keyClick(focused, Qt::Key_Return);
        EXPECT_EQ(sheet.clicked, std::vector<QString>{QStringLiteral("Save")}) << focused->text().toStdString();
    }
}

} // namespace
} // namespace pelorin::ui
