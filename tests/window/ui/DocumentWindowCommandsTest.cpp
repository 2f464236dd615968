// The inspector's callbacks and the view commands in the real window (offscreen): each change to
// the photo's settings, the stored defaults and the compare view as one table; zoom steps and the centre pixel; the
// compare button; the inspector column with and without reduce motion.
#include "WindowTestSupport.h"

#include "export/ExportOptions.h"
#include "preview/ui/CompareView.h"
#include "preview/ui/InspectorView.h"

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace pelorin::window::ui::test {
namespace {

using engine::ExportFormat;
using engine::ResampleMethod;
using pelorin::ui::test::waitFor;

// The field order matters: the home exists before the harness makes a window, and at the end the
// window goes first, then the harness that made it, then the home. openPhoto completes the load
// itself, so its photo is open when it returns.
struct Window {
    testkit::TempHome home;
    Harness h;
    std::unique_ptr<DocumentWindow> w;
    Window() { w = h.make(); }
    void openPhoto(int width = 64, int height = 48) {
        w->session().open({"/photos/beach.png"});
        h.finish("beach.png", width, height);
    }
    preview::CompareModel& model() { return w->compareView()->model(); }
    // Settles before reading, so a save that waits for the event loop is counted too; read at
    // once, the defaults could still be the old ones.
    exporting::ExportOptions stored() {
        pelorin::ui::test::settle();
        return exporting::ExportOptions::saved();
    }
};

// Each case gets a window of its own on the same stored defaults, calls the inspector's callbacks
// directly and is then checked in three places: the active photo's options, the saved defaults and
// the rise of the model's generation. A change of GPS or file format doesn't alter the preview's
// pixels, so it must add 0.
TEST(DocumentWindowCommandsTest, EachInspectorChangeReachesThePhotoTheDefaultsAndThePreview) {
    struct Case {
        const char* name;
        std::function<void(preview::ui::InspectorView&)> change;
        std::function<bool(const exporting::ExportOptions&)> holds; // on the photo and in the defaults
        int invalidations;                                          // tile generations added
    };
    const Case cases[] = {
        {"keep profile off", [](auto& i) { i.onKeepProfile(false); },
         [](const auto& o) { return o.colourPolicy.profilePolicy == engine::ProfilePolicy::srgb; }, 1},
        {"keep profile on again",
         [](auto& i) {
             // Off and on again ends where the case began, so the options alone could not show
             // that both calls were acted on; the two added generations do.
             i.onKeepProfile(false);
             i.onKeepProfile(true);
         },
         [](const auto& o) { return o.colourPolicy.profilePolicy == engine::ProfilePolicy::keep; }, 2},
        {"the same value", [](auto& i) { i.onKeepProfile(true); },
         [](const auto& o) { return o.colourPolicy.profilePolicy == engine::ProfilePolicy::keep; }, 0},
        {"strip GPS", [](auto& i) { i.onStripGPS(false); },
         [](const auto& o) { return o.colourPolicy.gps == engine::MetadataToggle::keep; }, 0},
        {"method", [](auto& i) { i.onMethod(ResampleMethod::clarity); },
         [](const auto& o) { return o.method == ResampleMethod::clarity; }, 1},
        {"strength", [](auto& i) { i.onEstimateStrength(0.8); },
         [](const auto& o) { return std::abs(o.estimateStrength - 0.8) < 1e-9; }, 1},
        {"same as source",
         [](auto& i) {
             // TIFF first, then no format: following the source is switched on while TIFF stays
             // stored as the last concrete format, so the check asks for both at once.
             i.onFormat(ExportFormat::tiff);
             i.onFormat(std::nullopt);
         },
         [](const auto& o) { return o.formatFollowsSource && o.format == ExportFormat::tiff; }, 0},
        {"a concrete format",
         [](auto& i) {
             i.onFormat(std::nullopt);
             i.onFormat(ExportFormat::webp);
         },
         [](const auto& o) { return !o.formatFollowsSource && o.format == ExportFormat::webp; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window t;
        // The constructor has already made a window from the untouched defaults. These values are
        // saved first and the window is then made again, so that it starts from them. They are
        // chosen to make the cases real changes: GPS starts as strip, so that onStripGPS(false)
        // has something to turn round.
        auto start = exporting::ExportOptions::saved();
        start.method = ResampleMethod::exact;
        start.colourPolicy.profilePolicy = engine::ProfilePolicy::keep;
        start.colourPolicy.gps = engine::MetadataToggle::strip;
        start.save();
        t.w = t.h.make();
        t.openPhoto();
        // The model is put on Exact before its generation is read, so a step caused by this set-up
        // isn't counted for the case: from 5, say, keep profile off and on must give 7.
        t.model().setMethod(ResampleMethod::exact);
        const int before = t.model().generation();
        c.change(*t.w->inspector());
        EXPECT_TRUE(c.holds(t.w->session().activeDocument()->options));
        EXPECT_TRUE(c.holds(t.stored())) << "saved as the defaults";
        EXPECT_EQ(t.model().generation() - before, c.invalidations);
    }
}

TEST(DocumentWindowCommandsTest, SizeChangesMoveThePreviewScaleUnlessRefused) {
    Window t;
    t.openPhoto();
    auto& inspector = *t.w->inspector();
    // setSize fills in the controls, and calling onSizeChanged stands for the user's change. For
    // the 64 × 48 photo 2× means 128 × 96, and the preview follows with scale 2.
    inspector.setSize(engine::SizeMode::x2, 0, 0, 0);
    inspector.onSizeChanged();
    EXPECT_EQ(t.w->session().activeDocument()->options.sizeMode, engine::SizeMode::x2);
    EXPECT_DOUBLE_EQ(t.model().scale(), 2.0);
    const int generation = t.model().generation();
    inspector.onSizeChanged(); // the same size again
    EXPECT_EQ(t.model().generation(), generation);

    // A target smaller than the source: saved, and the preview keeps its scale.
    inspector.setSize(engine::SizeMode::width, 10, 0, 0);
    // Width 10 of 64 pixels would be a scale of about 0.16. The photo and the defaults take it all
    // the same; the refusal concerns the preview alone.
    inspector.onSizeChanged();
    EXPECT_EQ(t.w->session().activeDocument()->options.sizeMode, engine::SizeMode::width);
    EXPECT_EQ(t.stored().sizeMode, engine::SizeMode::width);
    EXPECT_DOUBLE_EQ(t.model().scale(), 2.0);
}

TEST(DocumentWindowCommandsTest, WithoutAPhotoTheIdleSettingsChange) {
    Window t;
    // With no tab open there is no active document to change, so the callback has to reach the
    // session's own options and still save the defaults.
    t.w->inspector()->onMethod(ResampleMethod::clarity);
    EXPECT_EQ(t.w->session().options().method, ResampleMethod::clarity);
    EXPECT_EQ(t.stored().method, ResampleMethod::clarity);
    // The next photo starts from them.
    t.openPhoto();
    EXPECT_EQ(t.w->session().activeDocument()->options.method, ResampleMethod::clarity);
}

TEST(DocumentWindowCommandsTest, ZoomCommands) {
    Window t;
    // Nothing to zoom: Actual Size and the steps change nothing; Fit and the pop-up still set it.
    t.model().setZoom(preview::CompareZoom::percent(150));
    // Called through member pointers, since the three share a signature. 150% is not the 100% that
    // Actual Size sets, so a command that acted without a photo would show.
    for (auto command : {&DocumentWindow::viewActualSize, &DocumentWindow::zoomIn, &DocumentWindow::zoomOut}) {
        ((*t.w).*command)();
        EXPECT_EQ(t.model().zoom(), preview::CompareZoom::percent(150));
    }
    t.w->viewFit();
    EXPECT_TRUE(t.model().zoom().isFit());

    t.openPhoto();
    t.w->viewActualSize();
    EXPECT_EQ(t.model().zoom(), preview::CompareZoom::percent(100));
    // From 100% a step in gives 125% and a step out 90%, from where a step in returns to 100%.
    // 200% and 50% are the ends: a further step leaves the zoom where it is.
    const struct {
        int from;
        bool in;
        int to;
    } steps[] = {{100, true, 125}, {100, false, 90}, {90, true, 100},
                 {200, true, 200}, {50, false, 50},  {75, false, 50}};
    for (const auto& s : steps) {
        t.model().setZoom(preview::CompareZoom::percent(s.from));
        s.in ? t.w->zoomIn() : t.w->zoomOut();
        EXPECT_EQ(t.model().zoom(), preview::CompareZoom::percent(s.to)) << s.from << (s.in ? " in" : " out");
    }
    // Setting the index from code doesn't send the combo box's activated signal, which belongs to
    // a user's choice, so zoomChanged is called by hand. Entry 2 is 75% and entry 0 is Fit.
    t.w->zoomPopup()->setCurrentIndex(2);
    t.w->zoomChanged();
    EXPECT_EQ(t.model().zoom(), preview::CompareZoom::percent(75));
    t.w->zoomPopup()->setCurrentIndex(0);
    t.w->zoomChanged();
    EXPECT_TRUE(t.model().zoom().isFit());
}

TEST(DocumentWindowCommandsTest, APopUpZoomKeepsTheCentrePixel) {
    Window t;
    t.w->resize(1000, 700);
    t.w->show();
    pelorin::ui::test::waitShown(t.w.get());
    t.openPhoto(800, 600); // 3200 × 2400 at the default 4×
    t.w->viewActualSize();
    pelorin::ui::test::settle();
    auto* h = t.w->scrollView()->horizontalScrollBar();
    auto* v = t.w->scrollView()->verticalScrollBar();
    // Off the middle on purpose, by 37 one way and 21 the other: a zoom that simply centred the
    // picture again would miss the old point by far more than the 3 pixels allowed below.
    h->setValue(h->maximum() / 2 + 37);
    v->setValue(v->maximum() / 2 - 21);
    const auto before = t.w->centerOutputPoint();
    ASSERT_TRUE(before);
    t.w->zoomPopup()->setCurrentIndex(2); // 75%
    t.w->zoomChanged();
    pelorin::ui::test::settle();
    const auto after = t.w->centerOutputPoint();
    ASSERT_TRUE(after);
    // At 75% one screen pixel covers about 1.33 output pixels, so whole-pixel scroll positions
    // can't hit the point exactly; 3 output pixels are a little over two on the screen.
    EXPECT_NEAR(after->first, before->first, 3.0);
    EXPECT_NEAR(after->second, before->second, 3.0);
}

TEST(DocumentWindowCommandsTest, CompareFollowsItsButton) {
    Window t;
    t.openPhoto();
    ASSERT_TRUE(t.w->compareButton()->isChecked());
    t.w->toggleCompare(); // the View menu item
    EXPECT_FALSE(t.w->compareButton()->isChecked());
    EXPECT_FALSE(t.model().compare());
    t.w->compareButton()->click(); // the button's own press
    EXPECT_TRUE(t.w->compareButton()->isChecked());
    EXPECT_TRUE(t.model().compare());
}

// Choosing Enhance (AI) turns the comparison on; the button follows, so the next toggle turns it off.
TEST(DocumentWindowCommandsTest, ChoosingTheAIMethodTurnsTheCompareButtonOn) {
    Window t;
    t.openPhoto();
    // Clarity and a comparison switched off come first, so that choosing the AI method below is a
    // real change and the comparison can only be on because of it.
    t.w->inspector()->onMethod(engine::ResampleMethod::clarity);
    t.w->toggleCompare();
    ASSERT_FALSE(t.model().compare());
    t.w->inspector()->onMethod(engine::ResampleMethod::estimate);
    EXPECT_TRUE(t.model().compare());
    EXPECT_TRUE(t.w->compareButton()->isChecked());
    t.w->toggleCompare();
    EXPECT_FALSE(t.model().compare());
    EXPECT_FALSE(t.w->compareButton()->isChecked());
}

TEST(DocumentWindowCommandsTest, TheInspectorColumnHidesAtOnceOrAtTheEndOfItsAnimation) {
    Window t;
    t.w->show();
    pelorin::ui::test::waitShown(t.w.get());
    // The window was made before this is set, so the setting has to be looked up at the time of
    // the toggle and not kept from construction.
    t.h.reduceMotion = true;
    t.w->toggleInspector();
    EXPECT_FALSE(t.w->inspectorButton()->isChecked());
    EXPECT_TRUE(t.w->inspectorBox()->isHidden()) << "at once with reduce motion";
    t.w->toggleInspector();
    EXPECT_FALSE(t.w->inspectorBox()->isHidden());
    EXPECT_EQ(t.w->inspectorBox()->width(), 280);

    t.h.reduceMotion = false;
    t.w->inspectorButton()->click();
    // The animation is there only while it runs: null again means finished, which is what the test
    // waits for before it expects the box to be hidden.
    ASSERT_NE(t.w->inspectorAnimation(), nullptr);
    EXPECT_EQ(t.w->inspectorAnimation()->duration(), 180);
    EXPECT_FALSE(t.w->inspectorBox()->isHidden()) << "visible while it narrows";
    ASSERT_TRUE(waitFor([&] { return t.w->inspectorAnimation() == nullptr; }));
    EXPECT_TRUE(t.w->inspectorBox()->isHidden());

    // Twice quickly: the button is on at the end, so the column stays.
    t.w->toggleInspector();
    // The column starts hidden, so three toggles without a wait mean on, off, on. The end of the
    // closing in the middle must not hide a column that the button says is on.
    t.w->toggleInspector();
    t.w->toggleInspector();
    ASSERT_TRUE(waitFor([&] { return t.w->inspectorAnimation() == nullptr; }));
    EXPECT_TRUE(t.w->inspectorButton()->isChecked());
    EXPECT_FALSE(t.w->inspectorBox()->isHidden());
    EXPECT_EQ(t.w->inspectorBox()->width(), 280);
}

} // namespace
} // namespace pelorin::window::ui::test
