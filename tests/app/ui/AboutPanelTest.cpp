/*
 * Tests the about window from two sides: the version text, worked out from an environment with no
 * window involved, and the real dialog, whose labels and link are found by object name. Both draw
 * on one helper that supplies fixed version values and a URL hook. The hook puts each opened link
 * in a vector, so the test can click the link and compare what was asked for.
 */
#include "app/ui/AboutPanel.h"

#include "ui/ActionBox.h"
#include "ui/Brand.h"
#include "ui/LinkButton.h"
#include "ui/StyledText.h"

#include "ui/QtTestApp.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

// Without a vector the hook drops the URL. With one it keeps the bare pointer, so the vector must
// outlive every click on a window built from this environment.
AboutPanel::Environment environment(std::vector<QUrl>* opened = nullptr) {
    AboutPanel::Environment env;
    env.version = "1.0.0";
    env.build = "100";
    env.releaseDate = "2026-12-12";
    env.openUrl = [opened](const QUrl& url) {
        if (opened) opened->push_back(url);
    };
    return env;
}

TEST(AboutPanelTest, VersionLine) {
    struct Case {
        std::optional<QString> version, build;
        QString expected;
    };
    // A missing version or build reads as 0 and the rest of the line stays: no version with build
    // "100" gives "Version 0 (100)".
    const Case cases[] = {
        {"1.0.0", "100", "Version 1.0.0 (100) · released 2026-12-12"},
        {"1.0.0", std::nullopt, "Version 1.0.0 (0) · released 2026-12-12"},
        {std::nullopt, "100", "Version 0 (100) · released 2026-12-12"},
    };
    for (const auto& c : cases) {
        auto env = environment();
        env.version = c.version;
        env.build = c.build;
        EXPECT_EQ(AboutPanel::versionLine(env), c.expected);
    }
}

TEST(AboutPanelTest, ShowsOneWindowWithItsContents) {
    ui::test::app();
    std::vector<QUrl> opened;
    // QPointer turns null when its dialog is deleted, which is how the test can tell that the
    // second show() replaced the first window.
    QPointer<QDialog> first = AboutPanel::show(environment(&opened));
    QPointer<QDialog> second = AboutPanel::show(environment(&opened));
    ui::test::settle();
    EXPECT_TRUE(first.isNull()); // closed and released
    ASSERT_FALSE(second.isNull());
    EXPECT_EQ(AboutPanel::window(), second.data());
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->windowTitle(), "About Pelorin");
    EXPECT_TRUE(second->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(second->windowFlags() & Qt::WindowMinimizeButtonHint);

    auto* version = second->findChild<QLabel*>("versionLine");
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->text(), "Version 1.0.0 (100) · released 2026-12-12");
    EXPECT_EQ(version->textFormat(), Qt::PlainText);
    auto* about = second->findChild<QLabel*>("aboutText");
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->text(), "Exact and Clarity enlarge only what is already in your photo; Enhance (AI) adds "
                             "estimated detail. Your photos stay on your computer.");
    EXPECT_EQ(about->width(), 340);
    auto* wordmark = second->findChild<ui::StyledLabel*>("wordmark");
    ASSERT_NE(wordmark, nullptr);
    EXPECT_EQ(ui::plainText(wordmark->styledText()), "Pelorin");

    // The stack's items sit in order, centred horizontally.
    const QStringList order{"mark", "wordmark", "versionLine", "aboutText", "websiteLink"};
    // Each item must start no higher than the bottom of the one before. The 2 pixels of tolerance
    // absorb integer rounding: in a window 420 wide, a centre may lie from 208 to 212.
    int lastBottom = 0;
    for (const auto& name : order) {
        auto* w = second->findChild<QWidget*>(name);
        ASSERT_NE(w, nullptr) << name.toStdString();
        EXPECT_GE(w->geometry().top(), lastBottom) << name.toStdString();
        EXPECT_NEAR(w->geometry().center().x(), second->width() / 2, 2) << name.toStdString();
        lastBottom = w->geometry().bottom();
    }
    EXPECT_EQ(second->findChild<QWidget*>("mark")->geometry().top(), 24);
    EXPECT_EQ(second->width(), 420);

    auto* link = second->findChild<ui::LinkButton*>("websiteLink");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->text(), ui::Brand::websiteTitle());
    link->click();
    // Stops here on a wrong count, because the next line reads the first element.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], ui::Brand::websiteURL());
    EXPECT_TRUE(second->isVisible()); // the link leaves the window open
    second->close();
}

} // namespace
} // namespace pelorin::app
