// Screenshots of the export windows, light and dark, kept in PELORIN_SCREENSHOT_DIR for people to
// look at; checked for size and for the window colour of the appearance.
#include "export/ui/ExportProgressWindow.h"
#include "export/ui/ExportSettingsSheet.h"
#include "export/ui/FlattenColourControl.h"
#include "ui/AppColors.h"
#include "ui/WindowTestKit.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::exporting::ui {
namespace {

namespace test = pelorin::ui::test;
using pelorin::ui::AppColors;
using pelorin::ui::ColorScheme;

bool near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class ExportWindowsScreenshot : public ::testing::TestWithParam<ColorScheme> {
protected:
    void SetUp() override {
        test::useQtMainQueue();
        AppColors::setAppearanceOverride(GetParam());
        test::settle();
    }
    void TearDown() override {
        AppColors::setAppearanceOverride(std::nullopt);
        test::settle();
    }
    QString scheme() const { return GetParam() == ColorScheme::dark ? "dark" : "light"; }
    QColor windowColour() const { return AppColors::palette(GetParam()).color(QPalette::Window); }
};

TEST_P(ExportWindowsScreenshot, SettingsSheets) {
    for (auto format : {engine::ExportFormat::jpeg, engine::ExportFormat::webp, engine::ExportFormat::png}) {
        QWidget parent;
        parent.resize(1068, 688); // the main window's default size
        parent.show();
        QDialog* sheet = ExportSettingsSheet::present(&parent, format, engine::JPEGOptions{.maxBytes = 3'000'000}, {},
                                                      {}, nullptr);
        // A rejected flatten colour shows its red line.
        auto* flatten = sheet->findChild<FlattenColourControl*>("flatten");
        flatten->textField()->setText(QString());
        QTest::keyClicks(flatten->textField(), QStringLiteral("orange"));
        if (format == engine::ExportFormat::jpeg) {
            // And a refused size limit its own (Save is refused while the flatten field is in error,
            // so the size is checked once the colour is good, then the colour is refused again).
            auto* megabytes = sheet->findChild<QLineEdit*>("megabytes");
            megabytes->selectAll();
            QTest::keyClicks(megabytes, QStringLiteral("0"));
            flatten->textField()->selectAll();
            QTest::keyClicks(flatten->textField(), QStringLiteral("white"));
            sheet->findChild<QPushButton*>("save")->click();
            flatten->textField()->selectAll();
            QTest::keyClicks(flatten->textField(), QStringLiteral("orange"));
        }
        test::waitShown(sheet);
        const QImage shot = test::capture(sheet);
        const QString name = format == engine::ExportFormat::jpeg   ? "jpeg"
                             : format == engine::ExportFormat::webp ? "webp"
                                                                    : "png";
        test::keep(shot, "export-settings-" + name + "-" + scheme());
        EXPECT_EQ(shot.width(), qRound(sheet->width() * sheet->devicePixelRatioF()));
        // The JPEG sheet is taller than the window: its picture shows the refused size, not the colour.
        if (format == engine::ExportFormat::jpeg) EXPECT_TRUE(test::shows(sheet, shot, {"save", "megabytes"}));
        else EXPECT_TRUE(test::shows(sheet, shot, {"save", "flatten"}));
        EXPECT_TRUE(near(shot.pixelColor(3, shot.height() / 2), windowColour()));
        sheet->reject();
        test::settle();
    }
}

TEST_P(ExportWindowsScreenshot, ProgressWindow) {
    auto controller = std::make_shared<ExportProgressController>("Enlarging (4×)");
    controller->show();
    QPointer<ExportProgressWindow> window = ExportProgressWindow::show(controller);
    controller->start("holiday-photos-2026-reykjavik-harbour-at-dawn-with-the-fishing-boats-coming-in.jpg", 3, 10);
    controller->report(0.5);
    test::settle();
    test::waitShown(window);
    const QImage shot = test::capture(window);
    test::keep(shot, "export-progress-" + scheme());
    EXPECT_EQ(shot.width(), qRound(460 * window->devicePixelRatioF()));
    EXPECT_TRUE(test::shows(window, shot));
    EXPECT_TRUE(near(shot.pixelColor(3, 3), windowColour()));
    controller->stop();
    test::settle();
    test::waitShown(window); // painted with the stopping text
    test::keep(test::capture(window), "export-progress-stopping-" + scheme());
    controller->end();
    EXPECT_TRUE(test::waitFor([&] { return window.isNull(); }));
}

INSTANTIATE_TEST_SUITE_P(Schemes, ExportWindowsScreenshot, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const auto& info) { return info.param == ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::exporting::ui
