// Screenshots of the Recipes window and its sheets, light and dark, kept in
// PELORIN_SCREENSHOT_DIR for people to look at; checked for size and the window colour.
#include "RecipesUiFixture.h"

#include <QScrollArea>
#include <QSlider>

#include "engine/decoders/SourceProbe.h"
#include "recipes/RecipeBatchPlanner.h"
#include "testkit/TestImages.h"

#include "app/ui/RecipesWindowWiring.h"
#include "recipes/ui/RecipeApplyPreviewSheet.h"
#include "recipes/ui/RecipeDetailSheet.h"
#include "recipes/ui/RecipeOutputEditorSheet.h"
#include "ui/AppColors.h"
#include <QLineEdit>

#include <QPushButton>

namespace pelorin::recipes::ui::test {
namespace {

using pelorin::ui::AppColors;
using pelorin::ui::ColorScheme;

// Compares red, green and blue one by one and leaves alpha out. With the default tolerance,
// channel values of 240 and 248 still match, while 240 and 249 do not.
bool near(QColor a, QColor b, int tolerance = 8) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

class RecipesScreenshot : public RecipesUi, public ::testing::WithParamInterface<ColorScheme> {
protected:
    void SetUp() override {
        // The base set-up fills the environment first. The controls added next must be in place
        // before a test calls open(), which builds the window from that environment.
        RecipesUi::SetUp();
        // The detail sheet with the Files folder-run controls the application gives it.
        environment.folderControls = app::recipesWindowEnvironment().folderControls;
        AppColors::setAppearanceOverride(GetParam());
        kit::settle();
    }
    void TearDown() override {
        // The base class deletes the window while the test's scheme still holds. Only then is the
        // override cleared, so it does not carry over into later tests.
        RecipesUi::TearDown();
        AppColors::setAppearanceOverride(std::nullopt);
        kit::settle();
    }
    QString scheme() const { return GetParam() == ColorScheme::dark ? "dark" : "light"; }
    QColor windowColour() const { return AppColors::palette(GetParam()).color(QPalette::Window); }
    // Saves the picture before checking it, so a failed check still leaves an image to look at.
    // The scheme ends the name, as in "recipes-window-dark", which keeps the light and dark runs
    // from overwriting each other.
    void keep(QWidget* shown, const QString& name) {
        kit::waitShown(shown);
        const QImage shot = kit::capture(shown);
        kit::keep(shot, "recipes-" + name + "-" + scheme());
        // The capture is in device pixels and the widget in logical ones: 680 wide at a ratio of
        // 1.5 must give 1020.
        EXPECT_EQ(shot.width(), qRound(shown->width() * shown->devicePixelRatioF())) << name.toStdString();
        EXPECT_TRUE(kit::shows(shown, shot)) << name.toStdString();
        // Samples a point close to the bottom left corner, where bare window background is
        // expected; in a shot 560 high it is (3, 556).
        EXPECT_TRUE(near(shot.pixelColor(3, shot.height() - 4), windowColour())) << name.toStdString();
    }
};

TEST_P(RecipesScreenshot, Window) {
    open();
    keep(window, "window-empty");
    RecipeOutputDraft enhance;
    put("A", "Web large", 4000, {jpegOutput(), enhance});
    put("B", "Print — archival TIFF with a very long name that does not fit its column at all", 3000);
    put("C", "Instagram square", 2000, {enhance});
    putRefused("shared", "Shared by a friend");
    // C and A join the menu in an order that differs from their names, and B stays out, so
    // members, a non-member and a refused row share one picture.
    store->add("C");
    store->add("A");
    store->acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    window->show(std::string("A"), false);
    keep(window, "window");
}

TEST_P(RecipesScreenshot, DetailSheet) {
    open();
    RecipeOutputDraft enhance;
    RecipeOutputDraft jpeg = jpegOutput();
    jpeg.destinationPath = "/home/sam/Pictures/Exports";
    put("A", "Web large", 4000, {jpeg, enhance});
    window->show(std::string("A"), true);
    QDialog* detail = nullptr;
    // Each poll looks the sheet up again and stores it in detail, which stays null if the sheet
    // never appears; the assertion then stops the test before it is used.
    kit::waitFor([&] { return (detail = window->findChild<QDialog*>("detailSheet")) && detail->isVisible(); });
    ASSERT_NE(detail, nullptr);
    // The name is only a space, and the sheet is still needed after Save is clicked, so the test
    // relies on this save not closing it.
    detail->findChild<QLineEdit*>("name")->setText(" ");
    detail->findChild<QPushButton*>("save")->click();
    keep(detail, "detail");
    // The edit buttons count from zero in the order of the outputs: edit1 opens enhance, edit0 the
    // JPEG one.
    detail->findChild<QPushButton*>("edit1")->click();
    QDialog* editor = nullptr;
    kit::waitFor([&] { return (editor = detail->findChild<QDialog*>("outputEditorSheet")) && editor->isVisible(); });
    ASSERT_NE(editor, nullptr);
    keep(editor, "output-editor-enhance");
    // WebP's row: the quality slider ends before its label, which shows its whole text.
    QWidget* webpRow = editor->findChild<QWidget*>("webpRow");
    editor->findChild<QScrollArea*>("sheetScroll")->ensureWidgetVisible(webpRow);
    kit::settle();
    keep(editor, "output-editor-webp");
    auto* quality = editor->findChild<QSlider*>("webpQuality");
    auto* label = editor->findChild<QLabel*>("webpQualityLabel");
    // Both rectangles are mapped into the editor's coordinates, since intersects() means nothing
    // for positions relative to different parents.
    const QRect slider(quality->mapTo(editor, QPoint(0, 0)), quality->size());
    const QRect text(label->mapTo(editor, QPoint(0, 0)), label->size());
    EXPECT_FALSE(slider.intersects(text));
    EXPECT_GE(label->width(), label->sizeHint().width());
    editor->reject();
    detail->findChild<QPushButton*>("edit0")->click();
    // The rejected editor is hidden but may still be a child of the sheet, so the visibility test
    // keeps it from being taken for the new one.
    kit::waitFor([&] { return (editor = detail->findChild<QDialog*>("outputEditorSheet")) && editor->isVisible(); });
    ASSERT_NE(editor, nullptr);
    keep(editor, "output-editor-jpeg");
    editor->reject();
    detail->reject();
}

TEST_P(RecipesScreenshot, ApplyPreview) {
    open();
    testkit::TempDir in;
    testkit::writePng(in / "harbour.png", {.width = 40, .height = 30});
    // Despite its name this is the large image: its long edge of 4000 is above both outputs'
    // sizes, 64 and 1000, while harbour.png's 40 is below both.
    testkit::writePng(in / "tiny.png", {.width = 4000, .height = 3000});
    testkit::writeText(in / "notes.txt", "no photo");
    RecipeOutputDraft small = jpegOutput();
    small.sizeValue = 1000;
    // Both outputs write to one folder from the same sources, so the size in the naming template
    // tells their files apart: 4000x3000 fitted to long edges of 64 and 1000 gives 64x48 and
    // 1000x750.
    std::vector<RecipeBatchPlanner::Input> inputs = {
        {0, jpegOutput(), in.path() / "out", {in / "harbour.png", in / "notes.txt", in / "tiny.png"}},
        {1, small, in.path() / "out", {in / "harbour.png", in / "notes.txt", in / "tiny.png"}}};
    const RecipeBatchPlan plan = RecipeBatchPlanner::plan(inputs, &engine::SourceProbe::probe);
    QDialog* sheet = RecipeApplyPreviewSheet::present(window, "Web large", plan, nullptr);
    keep(sheet, "apply-preview");
    sheet->reject();
}

// The last argument names each run "light" or "dark" instead of by index; GoogleTest needs these
// names to be unique.
INSTANTIATE_TEST_SUITE_P(Appearances, RecipesScreenshot, ::testing::Values(ColorScheme::light, ColorScheme::dark),
                         [](const auto& info) { return info.param == ColorScheme::dark ? "dark" : "light"; });

} // namespace
} // namespace pelorin::recipes::ui::test
