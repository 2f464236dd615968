#include "WindowTestKit.h"
#include "QtTestApp.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace pelorin::ui::test {
namespace {

// A screenshot shows a window when it covers the window, is painted and its named controls are
// on it; a blank window, a picture of something else or a hidden control does not.
TEST(WindowTestKit, AScreenshotShowsTheWindowAndItsControls) {
    app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* text = new QLabel(QStringLiteral("Enlarge photos on your computer."));
    auto* button = new QPushButton(QStringLiteral("Continue"));
    button->setObjectName("continue");
    auto* hidden = new QPushButton(QStringLiteral("Restart Files"));
    hidden->setObjectName("restart");
    layout->addWidget(text);
    layout->addWidget(button);
    layout->addWidget(hidden);
    hidden->hide();
    window.resize(360, 160);
    window.show();
    ASSERT_TRUE(waitShown(&window));
    const QImage shot = capture(&window);
    EXPECT_TRUE(shows(&window, shot, {"continue"}));
    EXPECT_FALSE(shows(&window, shot, {"restart"})) << "a hidden control";
    EXPECT_FALSE(shows(&window, shot, {"nothing"})) << "a control that is not there";
    QImage blank(shot.size(), QImage::Format_RGB32);
    blank.fill(Qt::black);
    EXPECT_FALSE(shows(&window, blank)) << "a blank picture";
    EXPECT_FALSE(shows(&window, shot.copy(0, 0, 200, 100))) << "a picture of part of the window";
}

// A control in a scrolling part of the window is shown only while it is scrolled into view.
TEST(WindowTestKit, AControlScrolledOutOfViewIsNotShown) {
    app();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* scroll = new QScrollArea;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    auto* top = new QPushButton(QStringLiteral("Keep source profile"));
    top->setObjectName("top");
    auto* bottom = new QPushButton(QStringLiteral("Flatten transparency"));
    bottom->setObjectName("bottom");
    column->addWidget(top);
    column->addSpacing(800);
    column->addWidget(bottom);
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll);
    window.resize(360, 240);
    window.show();
    ASSERT_TRUE(waitShown(&window));
    EXPECT_TRUE(shows(&window, capture(&window), {"top"}));
    EXPECT_FALSE(shows(&window, capture(&window), {"bottom"})) << "below the scrolled part";
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    settle();
    EXPECT_TRUE(shows(&window, capture(&window), {"bottom"}));
    EXPECT_FALSE(shows(&window, capture(&window), {"top"})) << "scrolled out above";
}

// Work handed to the main queue while it is held waits, from the main thread or a worker alike,
// and then runs in the order it came, before anything handed over after.
TEST(WindowTestKit, AHeldMainQueueRunsNothingUntilReleasedThenAllInOrder) {
    useQtMainQueue();
    std::vector<int> ran;
    {
        HeldMainQueue held;
        platform::asyncMain([&] { ran.push_back(1); });
        std::thread([&] { platform::asyncMain([&] { ran.push_back(2); }); }).join();
        settle();
        EXPECT_TRUE(ran.empty());
    }
    platform::asyncMain([&] { ran.push_back(3); });
    EXPECT_TRUE(waitFor([&] { return ran.size() == 3; }));
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

} // namespace
} // namespace pelorin::ui::test
