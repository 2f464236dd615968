// The compare view, strip and inspector on a real X server (xvfb-session, at backing scales 1, 1.5 and
// 2) with the real engines on the sample photos: on-screen pixels against the engine's own, no seam
// between tiles, the placeholders, the veil and its note, a transparent PNG's checkerboard, the AI
// comparison, a Display P3 patch, and the display's own profile. Pictures are kept (light and dark)
// in PELORIN_SCREENSHOT_DIR for people to look at.
#include "preview/ui/PreviewUiTestSupport.h"

#include "engine/ai/EstimateRender.h"
#include "engine/encoders/PngWriter.h"
#include "preview/ui/DisplayProfile.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "ui/AppColors.h"
#include "ui/WindowTestKit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>

namespace pelorin::preview::ui {
namespace {

using engine::ResampleMethod;
using pelorin::ui::AppColors;
using pelorin::ui::ColorScheme;

bool onX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// ASSERT_TRUE returns from its function without a value, so it needs a void helper like this one;
// open() returns a window and could not hold the assertion itself.
void waitShown(QWidget* window) { ASSERT_TRUE(::pelorin::ui::test::waitShown(window)); }

// repaint() draws at once and settle() delivers what the drawing posted, so the picture shows the
// current state. Under X11 the pixels are read back from the screen, elsewhere the widget renders
// itself into a pixmap. RGB32 drops alpha, so the tests compare plain opaque colours. The result
// is measured in device pixels, which is why view points go through device() first.
QImage capture(QWidget* window) {
    window->repaint();
    test::settle();
    QPixmap pixmap = onX11() ? window->screen()->grabWindow(window->winId()) : window->grab();
    return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

// Without PELORIN_SCREENSHOT_DIR nothing is written and the assertions run just the same. The
// platform suffix stops an X11 run and an offscreen run from overwriting each other's pictures.
void keep(const QImage& image, const QString& name) {
    const QString folder = qEnvironmentVariable("PELORIN_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + (onX11() ? QStringLiteral("-x11") : QStringLiteral("-offscreen")) +
               QStringLiteral(".png"));
}

// An engine of a sample photo scaled to w × h (written as a PNG and loaded as the program does).
std::shared_ptr<const engine::ResampleEngine> samplePhoto(const std::string& name, int w, int h) {
    // Static, so the folder lives as long as the process and the light and dark runs share one
    // scaled file. The size is part of the file name, so two sizes of one photo stay apart.
    static testkit::TempDir folder;
    const auto path = folder / (name + "-" + std::to_string(w) + "x" + std::to_string(h) + ".png");
    if (!std::filesystem::exists(path))
        testkit::writePng(path, {.width = w, .height = h, .from = testkit::samplePhoto(name)});
    return std::make_shared<const engine::ResampleEngine>(engine::ResampleEngine::load(path));
}

// An engine of one colour in a colour space, optionally with its right half transparent.
std::shared_ptr<const engine::ResampleEngine> patch(int w, int h, engine::ColourSpace space, std::array<int, 3> rgb,
                                                    bool transparentRight = false) {
    const int channels = transparentRight ? 4 : 3;
    auto image = engine::PixelImage::create(w, h, channels, 8, transparentRight, space);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Pixels are interleaved, so column x starts channels bytes further on for each pixel:
            // column 10 starts at byte 40 with alpha and at byte 30 without.
            std::uint8_t* p = image.row(y) + std::size_t(x) * channels;
            for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(rgb[std::size_t(c)]);
            // With w = 200 columns 0 to 99 are opaque and 100 to 199 fully transparent. The colour
            // bytes are the same in both halves; only alpha differs.
            if (transparentRight) p[3] = x < w / 2 ? 255 : 0;
        }
    engine::SourceImage source;
    source.image = std::make_shared<const engine::PixelImage>(std::move(image));
    source.hasAlpha = transparentRight;
    // create() above was given space as an lvalue, so it is still intact here; this is its last
    // use and it can be moved.
    source.colorSpace = std::move(space);
    source.path = "/tmp/patch.png";
    return std::make_shared<const engine::ResampleEngine>(std::move(source));
}

// The engine's picture written as a PNG (alpha kept) and loaded back as the program opens files.
std::shared_ptr<const engine::ResampleEngine> throughPng(const engine::ResampleEngine& engine,
                                                         const std::string& name) {
    static testkit::TempDir folder;
    const auto path = folder / (name + ".png");
    engine::encoders::EncoderInput input;
    // The encoder input only borrows the image, so the engine passed in must stay alive until
    // write() returns.
    input.image = engine.source().image.get();
    engine::PngWriter::write(input, path);
    return std::make_shared<const engine::ResampleEngine>(engine::ResampleEngine::load(path));
}

// The live renderer, with tiles that wait while the test holds them.
struct HoldableLive {
    std::mutex mutex;
    std::condition_variable cv;
    // Guarded by mutex, because the test changes it while tile calls read it from the preview
    // queue.
    bool held = false;
    std::atomic<int> waiting{0};

    // Wraps the live renderer's tile function in one that waits first. The wrapper keeps a pointer
    // to this object, so the object must outlive the window that renders through it; declare it
    // before the window.
    TileRenderer renderer() {
        TileRenderer r = TileRenderer::live();
        // A copy of the original function is needed because r.tile is replaced on the next line;
        // calling r.tile from the wrapper would not reach the live renderer.
        auto tile = r.tile;
        r.tile = [this, tile](const engine::ResampleEngine& engine, const TileRequest& request) {
            {
                std::unique_lock lock(mutex);
                ++waiting;
                // The condition is tested before sleeping and after each wake-up, so a tile passes
                // straight through when nothing is held and a spurious wake-up does not release
                // it.
                cv.wait(lock, [&] { return !held; });
                --waiting;
            }
            // The lock has ended with the block above, so rendering runs outside it and does not
            // block hold() or another tile.
            return tile(engine, request);
        };
        return r;
    }
    // Turning the hold on affects tiles that have not yet passed the wait; one already rendering
    // carries on. Release before finish() or before the window is destroyed, since both wait for
    // the preview queue.
    void hold(bool on) {
        std::lock_guard lock(mutex);
        held = on;
        cv.notify_all();
    }
};

::testing::AssertionResult near(QColor actual, QColor expected, int tolerance) {
    // The largest difference of the three channels decides, not their sum, and alpha is ignored.
    // (156, 128, 98) against (158, 127, 98) differs by 2, 1 and 0, so d is 2 and a tolerance of 2
    // accepts it.
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

// Runs each test once per colour scheme. The scheme is a static override, so it is set before the
// test opens its window and cleared afterwards.
class PreviewScreenshotTest : public ::testing::TestWithParam<ColorScheme> {
protected:
    void SetUp() override {
        test::app();
        AppColors::setAppearanceOverride(GetParam());
        test::settle();
    }
    // The override would otherwise carry over into tests that run later in the same process.
    void TearDown() override {
        AppColors::setAppearanceOverride(std::nullopt);
        test::settle();
    }
    QString scheme() const { return GetParam() == ColorScheme::dark ? "dark" : "light"; }
    bool light() const { return GetParam() == ColorScheme::light; }

    // Builds, places and shows a window and returns once it is on screen, so a capture can follow.
    // An empty profile function leaves the view without a display profile source of the test's
    // choosing.
    std::unique_ptr<test::TestWindow> open(
        TileRenderer renderer, bool inspector = true, QSize size = {1100, 700},
        std::function<DisplayConversion::DisplayProfile(const QScreen*)> profile = {}) {
        // TestWindow takes the size before the inspector flag, the reverse of open(). It is held
        // by pointer because its callbacks capture its address, so it must not move.
        auto w = std::make_unique<test::TestWindow>(std::move(renderer), size, inspector, std::move(profile));
        w->window->move(0, 0);
        w->window->setWindowTitle(QStringLiteral("Pelorin preview test"));
        w->show();
        waitShown(w->window.get());
        return w;
    }
    // Where view point p lands in a capture of the window, in device pixels.
    static QPoint device(const test::TestWindow& w, QPointF p) {
        // Points are scaled only after the view's offset in the window is added, so rounding
        // happens once. At scale 1.5, with the view at the window's corner, point (200, 300) lands
        // on pixel (300, 450).
        const double s = w.view->devicePixelRatioF();
        const QPoint origin = w.view->mapTo(w.window.get(), QPoint(0, 0));
        return QPoint(int(std::lround((origin.x() + p.x()) * s)), int(std::lround((origin.y() + p.y()) * s)));
    }
};

TEST_P(PreviewScreenshotTest, TilesAt100PercentAreTheEnginesPixelsWithoutSeams) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "the sample photos are not installed";
    auto engine = samplePhoto("coffee", 400, 300); // 1600 × 1200 at 4×
    auto w = open(TileRenderer::live());
    // Without the comparison the result covers the whole frame, so the patch checked below cannot
    // fall on the other side of a divider.
    w->view->setCompare(false);
    w->view->setZoom(CompareZoom::percent(100));
    w->view->setEngine(engine);
    w->finish();
    // TestWindow connects nothing from the inspector to the view, so these calls only make the
    // panel match in the kept picture. The view renders with its own settings.
    w->inspector->setMethod(ResampleMethod::clarity);
    w->inspector->refresh(&engine->source(), false);
    w->inspector->setControlsEnabled(true);
    const QImage shot = capture(w->window.get());
    keep(shot, "tiles-100-" + scheme());
    EXPECT_EQ(w->view->model().failures().size(), 0u);

    // Around the corner where four tiles meet (512, 512), every device pixel is one output pixel.
    const double s = w->view->devicePixelRatioF();
    const auto target = engine->targetSize(4);
    // The patch covers output columns and rows 448 to 575, 64 pixels to either side of the corner
    // at 512. Its method and the two arguments after it have to agree with what the view renders
    // by default, or the exact comparison fails.
    const engine::PixelImage expected = engine->previewTile(target, engine::Rect{448, 448, 128, 128},
                                                            ResampleMethod::clarity, true, 0.5);
    const QPoint origin = device(*w, QPointF(w->view->imageFrame().x, w->view->imageFrame().y));
    int differing = 0;
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            // At 100 % output pixels and device pixels match one to one, so the output offset is
            // added unscaled; only the frame's origin went through the backing scale.
            const QPoint at = origin + QPoint(448 + x, 448 + y);
            // In a larger backing scale or a smaller window part of the patch may lie outside the
            // capture; those pixels are not compared.
            if (at.x() >= shot.width() || at.y() >= shot.height()) continue;
            const QRgb got = shot.pixel(at);
            const std::uint8_t* want = expected.row(y) + std::size_t(x) * 3;
            if (qRed(got) != want[0] || qGreen(got) != want[1] || qBlue(got) != want[2]) ++differing;
        }
    }
    // No tolerance here: a seam, a half-pixel shift or any smoothing would change at least some
    // bytes.
    EXPECT_EQ(differing, 0) << "at backing " << s;
}

TEST_P(PreviewScreenshotTest, PlaceholdersThenTheVeilThenTheResult) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "the sample photos are not installed";
    HoldableLive live;
    auto w = open(live.renderer());
    w->view->setZoom(CompareZoom::percent(100));
    w->view->setEngine(samplePhoto("chelsea", 300, 200));
    w->finish();
    w->inspector->setSize(engine::SizeMode::x4, 0, 0, 0);
    w->inspector->setMethod(ResampleMethod::clarity);
    w->inspector->refresh(&w->view->model().engine()->source(), false);
    w->inspector->setControlsEnabled(true);
    keep(capture(w->window.get()), "result-" + scheme());

    // New settings: earlier tiles stand in under a translucent placeholder with its label.
    live.hold(true);
    // The hold comes first, so the tiles this change asks for stop in the renderer and the
    // placeholders stay up long enough to be captured.
    w->view->setKeepProfile(false);
    w->view->repaint();
    test::settle();
    const QImage placeholders = capture(w->window.get());
    keep(placeholders, "placeholders-" + scheme());
    EXPECT_FALSE(w->view->model().pending().empty());

    // Past the gate the result side is veiled, with its note; the strip shows the run.
    w->advance(0.32);
    ASSERT_TRUE(w->view->veilNote()->isVisible());
    EXPECT_EQ(pelorin::ui::plainText(w->view->veilNote()->attributedText()),
              QStringLiteral("The enlarged result appears here, all at once, when rendering finishes."));
    EXPECT_TRUE(w->strip->isVisible());
    const QImage veiled = capture(w->window.get());
    keep(veiled, "veiled-" + scheme());
    // The veil is grey with the photo at 55 %, desaturated: much less colourful than the photo.
    const QColor before = placeholders.pixelColor(device(*w, {200, 300}));
    const QColor under = veiled.pixelColor(device(*w, {200, 300}));
    // The same point may keep at most two thirds of its saturation: 90 before allows 60 after. The
    // floor of 10 covers a nearly grey point, where 12 before would otherwise allow only 8 and
    // rounding could fail it.
    EXPECT_LE(under.hsvSaturation(), std::max(before.hsvSaturation() * 2 / 3, 10));

    // The held tiles must go on before finish(), which blocks until the preview queue is empty.
    live.hold(false);
    w->finish();
    EXPECT_EQ(w->view->model().renderModel().phase, RenderProgressModel::Phase::done);
    // The run is already done while the result is still fading in, since the manual clock has not
    // moved since the tiles arrived.
    EXPECT_TRUE(w->view->model().fading());
    w->advance(0.1);
    keep(capture(w->window.get()), "fading-" + scheme());
    // This brings the total to 0.3 s, by which time the fade must be over.
    w->advance(0.2);
    EXPECT_FALSE(w->view->model().fading());
    keep(capture(w->window.get()), "done-" + scheme());
}

TEST_P(PreviewScreenshotTest, ATransparentPhotoLiesOnTheCheckerboard) {
    auto w = open(TileRenderer::live(), false, {700, 500});
    w->view->setZoom(CompareZoom::fit());
    // The patch engine is a temporary that lives to the end of this statement, long enough for
    // throughPng to write the image it borrows.
    auto engine = throughPng(*patch(200, 120, engine::ColourSpace::sRGB(), {200, 40, 30}, true), "half-transparent");
    // If alpha were lost on the way through the PNG there would be no transparent half, and the
    // colours below would say nothing about the checkerboard.
    ASSERT_TRUE(engine->source().hasAlpha);
    w->view->setEngine(engine);
    w->finish();
    const QImage shot = capture(w->window.get());
    keep(shot, "checkerboard-" + scheme());
    const RectF F = w->view->imageFrame();
    // The transparent half shows light and dark squares of 8 points from the frame's origin.
    const QColor lightSquare = shot.pixelColor(device(*w, {F.maxX() - 8 * 2 - 4, F.minY() + 8 * 2 + 4}));
    const QColor darkSquare = shot.pixelColor(device(*w, {F.maxX() - 8 * 2 - 4 - 8, F.minY() + 8 * 2 + 4}));
    // Works out which square the first sample hit. It lies 20 points in from the right and 20
    // down, so its row is floor(20 / 8) = 2. For a frame 600 wide the column is floor(580 / 8) =
    // 72, and 72 + 2 is even, so it is white. At 590 the column is 71, the sum is odd, and the two
    // samples swap roles. They are 8 points apart, so one is always the other's opposite.
    const double fx = std::floor((F.maxX() - 20 - F.minX()) / 8), fy = 2;
    const bool firstDark = int(fx + fy) % 2 != 0;
    EXPECT_TRUE(near(firstDark ? darkSquare : lightSquare, QColor(255, 255, 255), 3));
    EXPECT_TRUE(near(firstDark ? lightSquare : darkSquare, QColor::fromRgbF(0.85f, 0.85f, 0.85f), 3));
    // The opaque half is the photo's red.
    EXPECT_TRUE(near(shot.pixelColor(device(*w, {F.minX() + 20, F.midY()})), QColor(200, 40, 30), 3));
}

TEST_P(PreviewScreenshotTest, FitDrawsFromAnAreaAveragedCopy) {
    // One-pixel black and white stripes reduced at Fit: averaged they stay within a band around grey
    // (a box filter leaves a beat where the ratio is not whole), where a painter's own smooth
    // scaling shows bands of black and white.
    const int W = 3000, H = 1800;
    auto image = engine::PixelImage::create(W, H, 3, 8, false, engine::ColourSpace::sRGB());
    // The inner loop counts bytes, not pixels: x / 3 is the column, so bytes 0 to 2 are black, 3
    // to 5 white, and so on along the row.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W * 3; ++x) image.row(y)[x] = (x / 3) % 2 ? 255 : 0;
    engine::SourceImage source;
    source.image = std::make_shared<const engine::PixelImage>(std::move(image));
    source.path = "/tmp/stripes.png";
    auto w = open(TileRenderer::live(), false, {700, 500});
    w->view->setScale(1.0);
    w->view->setEngine(std::make_shared<const engine::ResampleEngine>(std::move(source)));
    w->finish();
    w->view->repaint(); // the copy for this size was queued by the first draw
    w->finish();
    const QImage shot = capture(w->window.get());
    keep(shot, "fit-stripes-" + scheme());
    const RectF F = w->view->imageFrame();
    int extremes = 0, samples = 0;
    // Steps by one device pixel, which is 1 / scale points, so no column is passed over. The
    // samples keep clear of the frame's left edge and of its middle.
    for (double x = F.minX() + 4; x < F.midX() - 16; x += 1.0 / w->view->devicePixelRatioF()) {
        const QColor c = shot.pixelColor(device(*w, {x, F.midY() + 40}));
        ++samples;
        // The stripes are grey, so red alone is enough. Pure stripes would give 0 or 255, while an
        // even mix of both lies near the middle of 60 to 195.
        if (c.red() < 60 || c.red() > 195) ++extremes;
    }
    // Guards against an empty pass: with a tiny frame the loop would hardly run and zero extremes
    // would prove nothing.
    EXPECT_GT(samples, 100);
    EXPECT_EQ(extremes, 0) << "of " << samples;
}

TEST_P(PreviewScreenshotTest, DisplayP3PatchWithinTwoLevelsOfItsSRGBPreview) {
    // (153, 128, 102) in Display P3 is (158, 127, 98) in sRGB by the published matrix.
    auto w = open(TileRenderer::live(), false, {700, 500});
    w->view->setCompare(false);
    w->view->setZoom(CompareZoom::percent(100));
    w->view->setEngine(patch(60, 40, engine::ColourSpace::displayP3(), {153, 128, 102}));
    // The picture taken next goes through the view's own handling of the Display P3 profile, the
    // later one through the engine's conversion. The patch has one colour, so its centre is not
    // affected by resampling.
    w->finish();
    const QImage kept = capture(w->window.get());
    keep(kept, "p3-patch-" + scheme());
    const RectF F = w->view->imageFrame();
    const QColor shown = kept.pixelColor(device(*w, {F.midX(), F.midY()}));
    w->view->setKeepProfile(false); // the engine converts to sRGB itself
    w->finish();
    const QColor converted = capture(w->window.get()).pixelColor(device(*w, {F.midX(), F.midY()}));
    // The two routes are compared with each other and then with a fixed value, so an error they
    // had in common would still be found.
    EXPECT_TRUE(near(shown, converted, 2));
    EXPECT_TRUE(near(shown, QColor(158, 127, 98), 2));
}

TEST_P(PreviewScreenshotTest, TheDisplaysOwnProfileIsHonoured) {
    if (!onX11()) GTEST_SKIP() << "the display profile is an X11 property";
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    // The 0 asks the server to create the atom if it does not exist yet, and 12 is the length of
    // the name. The reply is allocated by xcb and has to be freed here, after the atom is copied
    // out.
    const auto atomReply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_ICC_PROFILE"), nullptr);
    const xcb_atom_t atom = atomReply->atom;
    std::free(atomReply);
    const auto p3 = *engine::ColourSpace::displayP3().icc;
    // Format 8 makes the length a count of bytes, so it is simply the profile's size. Replace mode
    // drops any profile that was on the root window before.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom, XCB_ATOM_CARDINAL, 8, uint32_t(p3.size()), p3.data());
    // xcb buffers requests, so the property is pushed out before the window opens and its profile
    // is looked up.
    xcb_flush(c);

    auto w = open(TileRenderer::live(), false, {700, 500}, [](const QScreen* s) { return DisplayProfile::of(s); });
    // Without a display profile the red would be shown unconverted, and the failure below would
    // not tell why.
    ASSERT_TRUE(w->view->model().displayProfile());
    w->view->setCompare(false);
    w->view->setZoom(CompareZoom::percent(100));
    w->view->setEngine(patch(60, 40, engine::ColourSpace::sRGB(), {255, 0, 0}));
    w->finish();
    const QImage shot = capture(w->window.get());
    keep(shot, "srgb-red-on-p3-display-" + scheme());
    // sRGB red written for a Display P3 screen.
    const RectF F = w->view->imageFrame();
    // Unconverted red would be (255, 0, 0), which is 51 away in green, so a tolerance of 3 tells
    // the two apart clearly.
    EXPECT_TRUE(near(shot.pixelColor(device(*w, {F.midX(), F.midY()})), QColor(234, 51, 35), 3));

    // The property belongs to the server's root window and outlives this test's window, so it is
    // removed for whatever runs next on the same display.
    xcb_delete_property(c, root, atom);
    xcb_flush(c);
}

TEST_P(PreviewScreenshotTest, AIComparesExactTilesLeftOfTheDivider) {
    const auto modelFolder = testkit::sourceDir() / "models" / engine::EstimateEngine::resourceName;
    if (!std::filesystem::exists(modelFolder)) GTEST_SKIP() << "the AI-detail model is not installed";
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "the sample photos are not installed";
    // Needed before the first tile with the estimate method is asked for, both by the view and by
    // the direct previewTile call below.
    engine::installEstimateRenderer();
    auto engine = samplePhoto("astronaut", 160, 120); // 640 × 480 at 4×: one model tile
    auto w = open(TileRenderer::live());
    w->view->setMethod(ResampleMethod::estimate); // 100 %, compare on
    w->view->setEngine(engine);
    w->finish();
    w->inspector->setMethod(ResampleMethod::estimate);
    w->inspector->refresh(&engine->source(), false);
    w->inspector->setControlsEnabled(true);
    const QImage shot = capture(w->window.get());
    keep(shot, "ai-compare-" + scheme());
    EXPECT_EQ(w->view->model().failures().size(), 0u);

    const auto target = engine->targetSize(4);
    const double x = w->view->model().dividerPoint().x;
    const double s = w->view->devicePixelRatioF();
    const QPoint origin = device(*w, {w->view->imageFrame().x, w->view->imageFrame().y});
    const int y = 300; // output row
    // One full output row starting at column 0, so an output column can be used directly as an
    // index into it.
    const engine::PixelImage exact = engine->previewTile(target, engine::Rect{0, double(y), 640, 1},
                                                         ResampleMethod::exact, true, 0.5);
    const engine::PixelImage ai = engine->previewTile(target, engine::Rect{0, double(y), 640, 1},
                                                      ResampleMethod::estimate, true, 0.5);
    // Turns one engine pixel into the colour seen on screen. Premultiplied pixels are divided by
    // their alpha with rounding: 100 at alpha 128 gives (25500 + 64) / 128 = 199. Alpha 0 skips
    // the division.
    auto expected = [](const engine::PixelImage& image, int ox) {
        const std::uint8_t* p = image.row(0) + std::size_t(ox) * std::size_t(image.channels());
        if (image.channels() == 4 && image.premultiplied() && p[3] > 0)
            return QColor((p[0] * 255 + p[3] / 2) / p[3], (p[1] * 255 + p[3] / 2) / p[3],
                          (p[2] * 255 + p[3] / 2) / p[3]);
        return QColor(p[0], p[1], p[2]);
    };
    const double fx = w->view->imageFrame().x;
    // From view points to output columns, which at 100 % are device pixels. With the divider 200
    // points into the frame at scale 1.5, the columns are 160 × 1.5 = 240 and 240 × 1.5 = 360. The
    // 40 points on either side keep the samples off the divider itself.
    const int leftOutput = int((x - 40 - fx) * s), rightOutput = int((x + 40 - fx) * s);
    // Exact pixels on the left, the model's on the right; the tolerance of 1 allows for rounding
    // in the alpha arithmetic.
    EXPECT_TRUE(near(shot.pixelColor(origin + QPoint(leftOutput, y)), expected(exact, leftOutput), 1));
    EXPECT_TRUE(near(shot.pixelColor(origin + QPoint(rightOutput, y)), expected(ai, rightOutput), 1));
}

// The generator gives the runs readable suffixes, light and dark, in place of index numbers.
INSTANTIATE_TEST_SUITE_P(Schemes, PreviewScreenshotTest, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const auto& info) { return info.param == ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::preview::ui
