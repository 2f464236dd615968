// The export alerts as message boxes: buttons in order, the first the default, plain text, the
// answer by index; and the advisory alerts in their order.
#include "export/ui/ExportAlerts.h"

#include "ui/WindowTestKit.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <deque>

#include <gtest/gtest.h>

namespace pelorin::exporting::ui {
namespace {

namespace test = pelorin::ui::test;

TEST(ExportAlerts, ButtonsInOrderFirstDefaultPlainText) {
    test::app();
    // Both texts hold markup on purpose. Read as rich text, the title would lose its tags and the
    // body would become an image reference; as plain text both appear letter for letter.
    const ExportAlert alert{"<b>Pelorin couldn’t save the export queue</b>",
                            "<img src=\"/etc/passwd\">",
                            {"Export Once Without Saving", "Cancel"},
                            true};
    std::unique_ptr<QMessageBox> box(ExportAlerts::build(alert));
    ASSERT_EQ(box->buttons().size(), 2);
    // text() returns the raw string whatever the format, so the format has to be checked
    // separately.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->text(), QStringLiteral("<b>Pelorin couldn’t save the export queue</b>"));
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Export Once Without Saving"));
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    // On screen the informative text is a plain label too: no markup is interpreted.
    bool informativePlain = false;
    // The message box keeps its informative text in a child label, found here by its content. If
    // no label holds the text, the flag stays false and the test fails.
    for (QLabel* label : box->findChildren<QLabel*>())
        if (label->text() == QString::fromStdString(alert.informative))
            informativePlain = label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(informativePlain);
    // Laid out left to right in the alert's order.
    box->show();
    // Positions mean something only after the box is shown and its layout has run.
    test::settle();
    const auto buttons = box->buttons();
    const auto* first = box->findChild<QPushButton*>();
    (void)first;
    // The order of buttons() need not be the order on screen, so each button is identified by its
    // text and the two are then compared by global x.
    QAbstractButton* once = buttons[0]->text() == QStringLiteral("Cancel") ? buttons[1] : buttons[0];
    QAbstractButton* cancel = once == buttons[0] ? buttons[1] : buttons[0];
    EXPECT_LT(once->mapToGlobal(QPoint()).x(), cancel->mapToGlobal(QPoint()).x());
}

TEST(ExportAlerts, RunAnswersTheChosenButton) {
    test::AlertAnswerer answerer;
    const ExportAlert alert{"Question", "More", {"First", "Second", "Cancel"}, false};
    for (int index : {0, 1, 2}) {
        // The answerer takes indexes while run() returns codes, so index 2, Cancel, must come back
        // as alertFirstButton + 2.
        answerer.answers = {index};
        EXPECT_EQ(ExportAlerts::run(alert), alertFirstButton + index);
    }
    // The answerer is shared by the three rounds, so it has seen one box for each.
    ASSERT_EQ(answerer.seen.size(), 3u);
    EXPECT_EQ(answerer.seen[0].buttons, (QStringList{"First", "Second", "Cancel"}));
    EXPECT_EQ(answerer.seen[0].defaultButton, QStringLiteral("First"));
}

// Over a window that is active (the main window shown just before the resume question), Return
// still presses the first button, not the cautious last one.
TEST(ExportAlerts, ReturnPressesTheFirstButtonOverAnActiveWindow) {
    test::app();
    QWidget window;
    window.show();
    // Makes another window active before the box opens, so the box has to take the focus over
    // instead of finding it free.
    QApplication::setActiveWindow(&window);
    test::settle();
    const ExportAlert alert{"Resume interrupted exports?", "More", {"Resume", "Keep for Later"}, false};
    QString focused;
    // Scheduled before run(), which returns only once the box is answered; the callback fires
    // inside that wait.
    test::whenIdle([&] {
        auto* box = test::visibleTopLevel<QMessageBox>();
        // The focus is the active window's, and X11 activates the box after it maps.
        if (box) EXPECT_TRUE(test::waitShown(box));
        // Read before the key press, since Return closes the box and the focus moves on. If no
        // push button has the focus the string stays empty and the last check fails.
        if (auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget())) focused = button->text();
        if (box) QTest::keyClick(box, Qt::Key_Return);
        if (box && box->isVisible()) box->done(-1); // never left open
    });
    EXPECT_EQ(ExportAlerts::run(alert), alertFirstButton);
    EXPECT_EQ(focused, QStringLiteral("Resume"));
}

TEST(ExportAlerts, AdvisoryAlertsInOrder) {
    using QF = subject::QualityFlags::QualityFlag;
    using Outcome = subject::TextCheck::TextCheckOutcome;
    const std::vector<QF> flags{{"blur", "subject detail is broadly soft"}};
    const subject::TextCheck::TextRegion region{.text = "EXIT"};
    struct Case {
        // No list and an empty list are different inputs, but neither shows a blur alert: the
        // first and third cases cover one each.
        std::optional<std::vector<QF>> flags;
        Outcome text;
        // Titles of the message boxes expected, in order. Text reviews go to the callback and are
        // counted apart, so the last case expects one box and one review.
        QStringList messages;
        int reviews;
    };
    const Case cases[] = {
        {std::vector<QF>{}, Outcome{std::vector<subject::TextCheck::TextRegion>{}, std::nullopt}, {}, 0},
        {flags,
         Outcome::unavailable("Export image decoding failed."),
         {"Possible blur or clipping", "Text check unavailable"},
         0},
        {std::nullopt, Outcome{std::vector{region}, std::nullopt}, {}, 1},
        {flags, Outcome{std::vector{region}, std::nullopt}, {"Possible blur or clipping"}, 1},
    };
    for (const Case& c : cases) {
        // A new answerer for each case, so that what it has seen starts empty.
        test::AlertAnswerer answerer;
        int reviews = 0;
        ExportAlerts::advisory(
            c.flags, c.text, engine::SourceImage{}, "/tmp/out.png",
            [&](const ExportAlert& alert, const engine::SourceImage&, const std::filesystem::path&,
                const std::vector<subject::TextCheck::TextRegion>& regions) {
                EXPECT_EQ(alert.buttons, (std::vector<std::string>{"Acknowledge — not a preservation check", "Stop"}));
                EXPECT_EQ(regions.size(), 1u);
                ++reviews;
                return alertFirstButton;
            });
        QStringList messages;
        for (const auto& s : answerer.seen) messages << s.text;
        EXPECT_EQ(messages, c.messages);
        EXPECT_EQ(reviews, c.reviews);
        // The flag's reason is made into a sentence: "subject detail is broadly soft" gains a
        // capital and a full stop between the fixed opening and the closing advice.
        if (!answerer.seen.empty() && answerer.seen[0].text == QStringLiteral("Possible blur or clipping"))
            EXPECT_EQ(answerer.seen[0].informative,
                      QStringLiteral("AI-assisted subject analysis. Subject detail is broadly soft. Check the source "
                                     "before exporting."));
    }
    // Without the side-by-side view the text review is a plain alert with its buttons.
    test::AlertAnswerer answerer;
    ExportAlerts::advisory(std::nullopt, Outcome{std::vector{region}, std::nullopt}, engine::SourceImage{},
                           "/tmp/out.png");
    ASSERT_EQ(answerer.seen.size(), 1u);
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("Possible text change - review"));
    EXPECT_EQ(answerer.seen[0].buttons, (QStringList{"Acknowledge — not a preservation check", "Stop"}));
    EXPECT_EQ(answerer.seen[0].defaultButton, QStringLiteral("Acknowledge — not a preservation check"));
}

// A paused batch's alerts offer Stop beside their own button; Stop ends the pause at once (the
// second alert is not shown), while the own button, Escape and the close go on.
TEST(ExportAlerts, AdvisoryStopEndsThePause) {
    test::app();
    using QF = subject::QualityFlags::QualityFlag;
    using Answer = ExportPresenter::PauseAnswer;
    // The flags and the unavailable text check each call for an alert, so two are due in every
    // case and the number shown tells where the pause ended.
    const std::vector<QF> flags{{"blur", "subject detail is broadly soft"}};
    const auto unavailable = subject::TextCheck::TextCheckOutcome::unavailable("Export image decoding failed.");
    struct Case {
        const char* name;
        std::deque<int> answers; // -1: Escape
        Answer answer;
        // With answers {0, 1} the first box gets Continue and the second Stop, so two are shown;
        // with {1} the first box ends it and one is shown.
        std::size_t shown;
    };
    for (const Case& c :
         {Case{"stop at the first", {1}, Answer::stop, 1}, Case{"continue, then stop", {0, 1}, Answer::stop, 2},
          Case{"continue at both", {0, 0}, Answer::continueBatch, 2},
          Case{"escape at both", {-1, -1}, Answer::continueBatch, 2}}) {
        SCOPED_TRACE(c.name);
        std::deque<int> answers = c.answers;
        std::size_t shown = 0;
        // advisory() blocks while a box is open, so the answers come from a timer that keeps
        // firing in the box's event loop.
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] {
            auto* box = test::visibleTopLevel<QMessageBox>();
            if (!box || box->property("answered").toBool()) return;
            // The timer fires every 5 ms and can find the same box again before it closes. The
            // mark makes each box count once and use up one answer.
            box->setProperty("answered", true);
            ++shown;
            QStringList buttons;
            for (auto* b : box->buttons()) buttons << b->text();
            EXPECT_EQ(buttons, (QStringList{"Continue", "Stop"}));
            EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("Continue"));
            // A box beyond the listed answers gets Continue, so a surplus alert shows up as a
            // wrong count instead of leaving the test waiting.
            const int answer = answers.empty() ? 0 : answers.front();
            if (!answers.empty()) answers.pop_front();
            // Queued so that the click runs after the timer's handler has returned. With the box
            // as context, the call is dropped if the box is destroyed first.
            QMetaObject::invokeMethod(
                box,
                [box, answer] {
                    // Escape must count as Continue although Stop is the last button, which is why
                    // the case with -1 twice expects continueBatch after both alerts.
                    if (answer < 0) QTest::keyClick(box, Qt::Key_Escape);
                    else box->buttons().at(answer)->click();
                },
                Qt::QueuedConnection);
        });
        timer.start();
        EXPECT_EQ(ExportAlerts::advisory(flags, unavailable, engine::SourceImage{}, "/tmp/out.png"), c.answer);
        EXPECT_EQ(shown, c.shown);
    }
}

} // namespace
} // namespace pelorin::exporting::ui
