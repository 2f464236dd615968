/*
 * Checks the table of closures that ActionBox keeps per control: a closure is stored under the
 * control's pointer, looked up when the control runs, and dropped on request or when the control
 * is destroyed. Signals reach the same lookup through wire() or connect(). The tests share the
 * instance from ActionBox::shared(), so each clears the entries it made before it ends.
 */
#include "ui/ActionBox.h"

#include "QtTestApp.h"

#include <QAction>
#include <QCheckBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <memory>

namespace pelorin::ui {
namespace {

class ActionBoxTest : public ::testing::Test {
protected:
    void SetUp() override { test::app(); }
    ActionBox& box = ActionBox::shared();
};

TEST_F(ActionBoxTest, SecondRegistrationReplacesTheFirst) {
    QPushButton button;
    int first = 0, second = 0;
    box.registerAction(&button, [&] { ++first; });
    box.registerAction(&button, [&] { ++second; });
    box.run(&button);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    box.unregister(&button);
}

TEST_F(ActionBoxTest, UnregisteredControlsAndOtherSendersAreIgnored) {
    QPushButton button;
    QAction menuItem(nullptr);
    int calls = 0;
    box.registerAction(&button, [&] { ++calls; });
    box.unregister(&button);
    box.unregister(&button); // nothing stored: no effect
    box.run(&button);
    box.run(&menuItem);
    box.run(nullptr);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(box.isRegistered(&button));
}

TEST_F(ActionBoxTest, WiredSignalsRunTheClosure) {
    QPushButton button;
    QCheckBox check;
    int clicks = 0, toggles = 0;
    box.wire(&button, [&] { ++clicks; });
    // Connected before a closure exists: the lookup happens when the signal fires, so registering
    // afterwards is enough.
    box.connect(&check, &QCheckBox::toggled);
    box.registerAction(&check, [&] { ++toggles; });
    button.click();
    check.click();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(toggles, 1);
    box.unregister(&button);
    button.click();
    EXPECT_EQ(clicks, 1);
    box.unregister(&check);
}

TEST_F(ActionBoxTest, ClosureMayUnregisterItsOwnControlAndDestroyedControlsLeaveNoEntry) {
    // The shared box may already hold entries, so sizes are compared with this starting count.
    const std::size_t before = box.size();
    auto button = std::make_unique<QPushButton>();
    QPushButton* raw = button.get();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    box.registerAction(raw, [raw, token] {
        ++*token;
        ActionBox::shared().unregister(raw); // releases this very closure while it runs
    });
    // Drops the test's own reference, leaving the closure's; otherwise watch could not expire when
    // the entry goes.
    token.reset();
    box.run(raw);
    EXPECT_TRUE(watch.expired()); // the captured state went with the entry
    EXPECT_FALSE(box.isRegistered(raw));

    box.registerAction(raw, [] {});
    EXPECT_EQ(box.size(), before + 1);
    button.reset();
    EXPECT_EQ(box.size(), before);
}

} // namespace
} // namespace pelorin::ui
