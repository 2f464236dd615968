#include "ui/ColorWell.h"

#include "ui/ActionBox.h"
#include "ui/AppColors.h"

#include "QtTestApp.h"

#include <QColorDialog>
#include <QImage>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace pelorin::ui {
namespace {

class ColorWellTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::app();
        windowOwner = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(windowOwner.get());
        well = new ColorWell(QColor(Qt::white));
        layout->addWidget(well);
        ActionBox::shared().connect(well, &ColorWell::colorPicked);
        ActionBox::shared().registerAction(well, [this] { ++actions; });
        windowOwner->show();
        test::settle();
    }
    void TearDown() override { ActionBox::shared().unregister(well); }

    std::unique_ptr<QWidget> windowOwner;
    ColorWell* well = nullptr;
    int actions = 0;
};

TEST_F(ColorWellTest, APickSetsTheColourAndFiresOneAction) {
    QColor signalled;
    QObject::connect(well, &ColorWell::colorPicked, [&](const QColor& c) { signalled = c; });
    well->click();
    QColorDialog* dialog = well->dialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->currentColor(), QColor(Qt::white));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->parentWidget(), windowOwner.get());

    dialog->setCurrentColor(QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(actions, 0); // browsing in the dialog is not a pick
    dialog->accept();
    EXPECT_EQ(actions, 1);
    EXPECT_EQ(well->color(), QColor(0x12, 0x34, 0x56));
    EXPECT_EQ(signalled, QColor(0x12, 0x34, 0x56));
    test::settle();
    EXPECT_EQ(well->dialog(), nullptr); // the dialog went away with its answer

    // The next dialog starts at the picked colour.
    well->click();
    ASSERT_NE(well->dialog(), nullptr);
    EXPECT_EQ(well->dialog()->currentColor(), QColor(0x12, 0x34, 0x56));
    well->dialog()->reject();
}

TEST_F(ColorWellTest, CodeAndCancelledDialogsFireNothing) {
    well->setColor(QColor(Qt::red));
    EXPECT_EQ(well->color(), QColor(Qt::red));

    well->click();
    ASSERT_NE(well->dialog(), nullptr);
    well->dialog()->setCurrentColor(QColor(Qt::blue));
    well->dialog()->reject();
    test::settle();
    EXPECT_EQ(well->color(), QColor(Qt::red));

    // A second click while the dialog is open brings that dialog forward instead of a second one.
    well->click();
    QColorDialog* first = well->dialog();
    well->click();
    EXPECT_EQ(well->dialog(), first);
    EXPECT_EQ(windowOwner->findChildren<QColorDialog*>().size(), 1);
    first->reject();
    test::settle();

    well->setEnabled(false);
    well->click();
    EXPECT_EQ(well->dialog(), nullptr);
    EXPECT_EQ(actions, 0);
}

TEST_F(ColorWellTest, ShowsItsColour) {
    well->setColor(QColor(0x20, 0x80, 0x40));
    well->resize(well->sizeHint());
    EXPECT_EQ(well->sizeHint(), QSize(44, 24));
    const QImage shot = well->grab().toImage();
    const qreal dpr = well->devicePixelRatioF();
    EXPECT_EQ(shot.pixelColor(int(22 * dpr), int(12 * dpr)), QColor(0x20, 0x80, 0x40));
}

// No colour shows as a crossed swatch that stands out from the well's face in either appearance
// (the dark face all but hid a cross drawn in the bezel's edge colour).
TEST_F(ColorWellTest, NoColourIsCrossedVisiblyLightAndDark) {
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        well->setPalette(AppColors::palette(scheme));
        well->setColor(QColor());
        well->resize(well->sizeHint());
        const QImage shot = well->grab().toImage();
        const qreal dpr = well->devicePixelRatioF();
        const QColor face = well->palette().color(QPalette::Button);
        // The swatch's diagonal runs through its centre; the strongest difference along the
        // centre row is the cross.
        int strongest = 0;
        for (int x = 16; x <= 28; ++x) {
            const QColor c = shot.pixelColor(int(x * dpr), int(12 * dpr));
            strongest = std::max(strongest, std::abs(qGray(c.rgb()) - qGray(face.rgb())));
        }
        EXPECT_GE(strongest, 40) << (scheme == ColorScheme::dark ? "dark" : "light");
    }
}

} // namespace
} // namespace pelorin::ui
