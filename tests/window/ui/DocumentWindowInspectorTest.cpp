// The inspector inside the document window at the window's default size: Export in view with
// Enhance (AI) chosen, and a long or embedded colour profile name that keeps the panel's width and
// shows whole, wrapped.
#include "WindowTestSupport.h"

#include "preview/ui/InspectorView.h"

#include <QAccessible>
#include <QButtonGroup>
#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>

#include <cstdlib>

namespace pelorin::window::ui {
namespace {

using test::Harness;

// Completes the pending load of `name` with a photo in this standard colour space (none: a file's
// own embedded profile).
void finishWithProfile(Harness& h, const std::string& name, std::optional<engine::ColourSpace::Standard> profile) {
    for (auto it = h.loads.rbegin(); it != h.loads.rend(); ++it) {
        if (it->path.filename() != name || !it->completion) continue;
        auto photo = test::photo(it->path, 640, 480);
        photo.source.colorSpace.standard = profile;
        auto completion = std::move(it->completion);
        it->completion = nullptr;
        completion(photo);
        return;
    }
    ADD_FAILURE() << "no load pending for " << name;
}

// Every shown widget of the panel, as the panel draws it, lies inside the panel's width, and one in
// its scrolling part inside what that part shows (left of its scroll bar, when one is shown).
std::vector<std::string> pastTheRightEdge(QWidget* panel) {
    std::vector<std::string> out;
    auto* scroll = panel->findChild<QScrollArea*>();
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(panel) || w->inherits("QScrollBar")) continue;
        const QRect r(w->mapTo(panel, QPoint(0, 0)), w->size());
        const bool scrolled = scroll && scroll->widget() && scroll->widget()->isAncestorOf(w);
        const int right = scrolled ? scroll->viewport()->mapTo(panel, QPoint(scroll->viewport()->width(), 0)).x()
                                   : panel->width();
        if (r.right() >= right)
            out.push_back(w->metaObject()->className() + std::string(" ") + w->objectName().toStdString() + " " +
                          (qobject_cast<QAbstractButton*>(w) ? qobject_cast<QAbstractButton*>(w)->text().toStdString()
                                                             : std::string()));
    }
    return out;
}

TEST(DocumentWindowInspectorTest, FitsItsWidthAndKeepsExportInViewAtTheDefaultSize) {
    // An embedded profile and the standard space with the longest name.
    using Standard = engine::ColourSpace::Standard;
    for (const std::optional<Standard>& profile :
         {std::optional<Standard>(), std::optional<Standard>(Standard::genericGrayGamma2_2)}) {
        const std::string name = profile ? std::string(engine::ColourSpace::standardName(*profile))
                                         : std::string("embedded profile");
        testkit::TempDir dir;
        Harness h;
        auto window = h.make();
        window->show();
        pelorin::ui::test::waitShown(window.get());
        window->session().open({dir / "photo.png"});
        finishWithProfile(h, "photo.png", profile);
        pelorin::ui::test::settle();
        preview::ui::InspectorView* inspector = window->inspector();
        EXPECT_EQ(window->size(), QSize(1068, 688));
        EXPECT_EQ(inspector->method(), engine::ResampleMethod::estimate);
        EXPECT_EQ(inspector->width(), 280);
        EXPECT_EQ(pastTheRightEdge(inspector), std::vector<std::string>{}) << name;
        // A scrolling part whose content needs more width than it shows is widened past its scroll
        // bar on screen, and everything at its right edge is cut off.
        auto* scroll = inspector->findChild<QScrollArea*>();
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->widget()->minimumSizeHint().width(),
                  scroll->width() - scroll->verticalScrollBar()->sizeHint().width())
            << name;
        EXPECT_TRUE(pelorin::ui::test::inViewUnscrolled(window.get(), inspector->exportButton()));
        // The whole title is what assistive technology reads.
        const QString title = QStringLiteral("Keep colour profile (%1)").arg(QString::fromStdString(name));
        EXPECT_EQ(QAccessible::queryAccessibleInterface(inspector->keepProfileCheck())->text(QAccessible::Name), title);
    }
}

// How far down `picture` there is ink right of `fromX`: the last row with a pixel far from the
// picture's top-right one (the background), -1 without any.
int lastInkRow(const QImage& picture, int fromX) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb background = image.pixel(image.width() - 1, 0);
    const auto distance = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) +
               std::abs(qAlpha(a) - qAlpha(b));
    };
    for (int y = image.height() - 1; y >= 0; --y)
        for (int x = std::max(0, fromX); x < image.width(); ++x)
            if (distance(image.pixel(x, y), background) > 200) return y;
    return -1;
}

// Issue: "Keep colour profile (embedded p…" was cut at 1024 × 700 and at 1600 × 1000. The whole
// title shows, wrapped onto a second line where one is too narrow, with the window at its default
// size and as large as the screen lets it (xvfb-session runs this on a 1024 × 700 screen too);
// the panel keeps its width.
TEST(DocumentWindowInspectorTest, TheKeepProfileTitleIsWholeWrappedIfNeedBe) {
    using Standard = engine::ColourSpace::Standard;
    for (const bool fillScreen : {false, true}) {
        for (const std::optional<Standard>& profile : {std::optional<Standard>(), std::optional(Standard::sRGB)}) {
            const QString title = QStringLiteral("Keep colour profile (%1)")
                                      .arg(profile
                                               ? QString::fromUtf8(engine::ColourSpace::standardName(*profile).data())
                                               : QStringLiteral("embedded profile"));
            SCOPED_TRACE(title.toStdString() + (fillScreen ? ", the screen's size" : ", the default size"));
            testkit::TempDir dir;
            Harness h;
            auto window = h.make();
            if (fillScreen) window->resize(window->screen()->availableGeometry().size());
            window->show();
            pelorin::ui::test::waitShown(window.get());
            window->session().open({dir / "photo.png"});
            finishWithProfile(h, "photo.png", profile);
            pelorin::ui::test::settle();
            preview::ui::InspectorView* inspector = window->inspector();
            EXPECT_EQ(inspector->width(), 280);
            QCheckBox* check = inspector->keepProfileCheck();
            ASSERT_TRUE(check->isVisible());
            EXPECT_EQ(check->text(), title);
            // The title laid out in the room right of the box needs no more height than the box has.
            QStyleOptionButton option;
            option.initFrom(check);
            option.text = title;
            const QRect room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
            const QFontMetrics metrics = check->fontMetrics();
            const QRect needed = metrics.boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, title);
            EXPECT_LE(needed.height(), check->height()) << "the box is " << check->width() << " × " << check->height();
            // And it is drawn on as many lines: ink down into the last of them.
            const int lines = (needed.height() + metrics.lineSpacing() / 2) / metrics.lineSpacing();
            EXPECT_GT(lastInkRow(check->grab().toImage(), room.left()), (lines - 1) * metrics.lineSpacing())
                << lines << " lines";
            if (!profile) EXPECT_EQ(lines, 2) << "the embedded profile's title takes two lines in this panel";
        }
    }
}

// "JPEG & Colour Settings…" shows its "&": no mnemonic is made of it.
TEST(DocumentWindowInspectorTest, AnAmpersandInAButtonTitleIsShownAsWritten) {
    Harness h;
    auto window = h.make();
    preview::ui::InspectorView* inspector = window->inspector();
    for (auto format : {engine::ExportFormat::jpeg, engine::ExportFormat::webp}) {
        inspector->selectFormat(format);
        QPushButton* settings = inspector->settingsButton();
        EXPECT_TRUE(QKeySequence::mnemonic(settings->text()).isEmpty()) << settings->text().toStdString();
        EXPECT_EQ(QAccessible::queryAccessibleInterface(settings)->text(QAccessible::Name),
                  format == engine::ExportFormat::jpeg ? QStringLiteral("JPEG & Colour Settings…")
                                                       : QStringLiteral("WebP & Colour Settings…"));
    }
}

} // namespace
} // namespace pelorin::window::ui
