// The checks' notices on screen as one table: which call shows which alert with which words and
// buttons, and which shows nothing; the review alert where regions differ; Escape answering the
// one button.
#include "subject/ui/NoticeAlerts.h"

#include "subject/ui/SubjectUiTestSupport.h"
#include "ui/WindowTestKit.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace pelorin::subject::ui {
namespace {

using QualityFlags::QualityFlag;
using TextCheck::TextCheckOutcome;
using TextCheck::TextRegion;

// Fills the image row by row through row(y), writing w * 3 bytes for the three 8-bit channels. One
// byte value goes into every channel, so the result is neutral; level has to lie in 0 … 255, as
// memset keeps only its low byte.
std::shared_ptr<const engine::PixelImage> grey(int w, int h, int level = 200) {
    auto img = engine::PixelImage::create(w, h, 3, 8, false, engine::ColourSpace::sRGB());
    for (int y = 0; y < h; ++y) std::memset(img.row(y), level, std::size_t(w) * 3);
    return std::make_shared<const engine::PixelImage>(std::move(img));
}

// Recognition that reads `source` in the first image it is given and `exported` in the second.
// The export is of another tone, so the two never look alike: what the readings say decides.
TextCheck::TextCheckServices reading(std::optional<std::string> source, std::optional<std::string> exported) {
    // The count sits behind a shared pointer because std::function may copy the recognition
    // lambda, and copies must go on with the same count. Each reading() call makes a new one, so
    // services built for one case always begin with the source text.
    auto calls = std::make_shared<int>(0);
    // Both readings report their text in this same box, so source and export differ in words and
    // never in position.
    const Rect box{0.2, 0.4, 0.6, 0.2};
    TextCheck::TextCheckServices services;
    services.upright = [](const engine::PixelImage& image, std::uint32_t) {
        return std::optional<engine::PixelImage>(image.copy());
    };
    // Ignores the path, which is why the cases can pass a file that does not exist. The level of
    // 120 stands against 200 for the source.
    services.decode = [](const std::filesystem::path&, int, int) {
        return std::optional<engine::PixelImage>(grey(40, 20, 120)->copy());
    };
    // Captures by value, since source and exported are parameters that end when reading() returns.
    // The three answers are distinct: nullopt means recognition failed, an empty string means it
    // ran and found no regions, and other text gives one region. The return type is written out
    // because these returns have no common deduced type.
    services.recognition = [=](const engine::PixelImage&) -> std::optional<std::vector<TextRegion>> {
        const auto& text = (*calls)++ == 0 ? source : exported;
        if (!text) return std::nullopt;
        if (text->empty()) return std::vector<TextRegion>{};
        return std::vector<TextRegion>{{*text, box, box, box}};
    };
    return services;
}

// Clicks the review alert's one button and counts it.
struct ReviewAnswerer {
    int shown = 0;
    QTimer timer;
    // Polls from a timer, so an alert that holds its caller in a nested event loop can still be
    // answered from inside that loop. The connection captures this, so the object must stay where
    // it was built; the timer is a member, and its destruction ends the connection.
    ReviewAnswerer() {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* alert = qobject_cast<QDialog*>(widget);
                // A closed dialog can remain among the top-level widgets until it is deleted; the
                // visibility test keeps a later tick from counting it again.
                if (!alert || !alert->isVisible() || alert->objectName() != "textReviewAlert") continue;
                ++shown;
                alert->findChild<QPushButton*>("acknowledge")->click();
            }
        });
        timer.start();
    }
};

TEST(NoticeAlertsTest, EachCallShowsItsNoticeOrNothing) {
    test::app();
    const std::vector<QualityFlag> flags{{"blur", "subject detail is broadly soft"},
                                         {"clipping", "highlights are clipped on the subject"}};
    // Both flag reasons end up in one sentence, in flag order: the first gets a capital letter and
    // the second follows a semicolon.
    const std::string qualityText = "AI-assisted subject analysis. Subject detail is broadly soft; highlights are "
                                    "clipped on the subject. Check the source before exporting.";
    const auto source = grey(40, 20);
    const std::filesystem::path exported = "/nonexistent/export.png";
    struct Case {
        const char* name;
        std::function<void()> call;
        std::optional<std::pair<std::string, std::string>> notice; // none: no notice
        // Zero by default, so a case that leaves it out also asserts that no review alert appears.
        int reviews = 0;
    };
    const Case cases[] = {
        {"default presenter", [] { NoticeAlerts::defaultPresenter()("Title", "Words <b>as</b> typed."); },
         std::pair<std::string, std::string>{"Title", "Words <b>as</b> typed."}},
        {"text outcome with a reason",
         [&] {
             NoticeAlerts::presentTextOutcome(TextCheckOutcome::unavailable("Export image decoding failed."), source, 1,
                                              exported);
         },
         std::pair<std::string, std::string>{"Text check unavailable", "Export image decoding failed."}},
        {"text outcome without regions", [&] { NoticeAlerts::presentTextOutcome({}, source, 1, exported); }, {}},
        {"text outcome with no differing region",
         [&] {
             // Here the region list is present but empty, unlike the case above, where the outcome
             // is default-made; neither may show anything.
             NoticeAlerts::presentTextOutcome({std::vector<TextRegion>{}, std::nullopt}, source, 1, exported);
         },
         {}},
        {"text outcome with a differing region",
         [&] {
             const Rect box{0.2, 0.4, 0.6, 0.2};
             NoticeAlerts::presentTextOutcome({std::vector<TextRegion>{{"SALE", box, box, box, true, "SALE", "SAIE"}},
                                               std::nullopt},
                                              source, 1, exported);
         },
         {},
         1},
        {"quality advisory with flags", [&] { NoticeAlerts::presentQualityAdvisory(flags); },
         std::pair<std::string, std::string>{"Possible blur or clipping", qualityText}},
        {"quality advisory, empty flags", [] { NoticeAlerts::presentQualityAdvisory(std::vector<QualityFlag>{}); }, {}},
        {"quality advisory, no result", [] { NoticeAlerts::presentQualityAdvisory(std::nullopt); }, {}},
        {"quality preflight unavailable",
         [&] { NoticeAlerts::presentQualityPreflightIfNeeded(*source, 1, CheckAvailability::unavailable("no model")); },
         std::pair<std::string, std::string>{"Subject quality preflight", QualityFlags::qualityUnavailable()}},
        {"text review unavailable",
         [&] {
             NoticeAlerts::presentTextReviewIfNeeded(source, 1, exported, CheckAvailability::unavailable("no data"));
         },
         std::pair<std::string, std::string>{"Text check", TextCheck::textUnavailable()}},
        {"text review, export unreadable",
         [&] {
             // Both readings would agree, so the expected notice can come only from the failed
             // decode and not from differing words.
             auto services = reading("SALE", "SALE");
             services.decode = [](const std::filesystem::path&, int, int) {
                 return std::optional<engine::PixelImage>();
             };
             NoticeAlerts::presentTextReviewIfNeeded(source, 1, exported, CheckAvailability::available(), nullptr,
                                                     services);
         },
         std::pair<std::string, std::string>{"Text check unavailable", TextCheck::exportNotRead()}},
        {"text review, same words",
         [&] {
             NoticeAlerts::presentTextReviewIfNeeded(source, 1, exported, CheckAvailability::available(), nullptr,
                                                     reading("SALE", "SALE"));
         },
         {}},
        {"text review, no text at all",
         [&] {
             // Two successful readings without regions count as agreement, not as a failed
             // recognition, so no notice is due either.
             NoticeAlerts::presentTextReviewIfNeeded(source, 1, exported, CheckAvailability::available(), nullptr,
                                                     reading("", ""));
         },
         {}},
        {"text review, changed words",
         [&] {
             // One changed letter, L to I, is enough for a review alert, and it comes without a
             // notice.
             NoticeAlerts::presentTextReviewIfNeeded(source, 1, exported, CheckAvailability::available(), nullptr,
                                                     reading("SALE", "SAIE"));
         },
         {},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both answerers must exist before the call, because an alert may wait for its answer
        // inside it. New ones per case start the counts at zero.
        pelorin::ui::test::AlertAnswerer answerer;
        ReviewAnswerer reviews;
        c.call();
        if (c.notice) {
            // Guards the seen[0] access below. A failure here leaves the whole test, so the later
            // cases do not run.
            ASSERT_EQ(answerer.seen.size(), 1u);
            const auto& seen = answerer.seen[0];
            EXPECT_EQ(seen.text.toStdString(), c.notice->first);
            EXPECT_EQ(seen.informative.toStdString(), c.notice->second);
            EXPECT_EQ(seen.buttons, QStringList{"Continue"});
            EXPECT_EQ(seen.defaultButton, "Continue");
            EXPECT_TRUE(seen.warning);
            // With plain text the <b> of the first case stays visible as typed instead of turning
            // into bold type.
            EXPECT_EQ(seen.format, Qt::PlainText);
            EXPECT_EQ(seen.informativeFormat, Qt::PlainText);
        } else {
            EXPECT_TRUE(answerer.seen.empty());
        }
        EXPECT_EQ(reviews.shown, c.reviews);
    }
}

TEST(NoticeAlertsTest, EscapeAndClosingAnswerContinue) {
    test::app();
    // notice() hands back a raw pointer that the test takes ownership of. The box is opened with
    // show() rather than exec(), so control returns here and the key can be sent directly.
    std::unique_ptr<QMessageBox> box(NoticeAlerts::notice("Text check unavailable", "Source text recognition failed."));
    box->show();
    test::settle();
    QTest::keyClick(box.get(), Qt::Key_Escape);
    EXPECT_FALSE(box->isVisible());
    // Being hidden does not prove an answer; the clicked button shows that Escape was taken as
    // Continue. QMessageBox treats a sole button as its escape button.
    EXPECT_EQ(box->clickedButton()->text(), "Continue");
}

} // namespace
} // namespace pelorin::subject::ui
