// The recipe detail sheet, the output editor and the apply preview on a plain parent window:
// what Save checks and hands back, what each control writes, the counts, and closing once.
#include "RecipesUiFixture.h"

#include "recipes/RecipeBatchPlanner.h"
#include "recipes/ui/RecipeApplyPreviewSheet.h"
#include "recipes/ui/RecipeDetailSheet.h"
#include "recipes/ui/RecipeOutputEditorSheet.h"

#include "engine/ai/EstimateEngine.h"
#include "export/ui/FlattenColourControl.h"
#include "ui/SystemColors.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>

namespace pelorin::recipes::ui::test {
namespace {

using engine::ExportFormat;
using engine::ResampleMethod;
using engine::SizeMode;

// Drives the three recipe sheets as a user would, above one shown parent window. A test opens a
// sheet through its static present function with a draft or a plan, finds controls by object name,
// clicks or types, lets the event queue run, then checks the labels and what the callback
// received. Sheets stay open between steps, so a refused Save can be corrected and tried again on
// the same sheet. The editor hands an output draft to the detail sheet, whose Save hands back a
// whole recipe; the preview answers with a plain yes or no.
class RecipeSheetsTest : public ::testing::Test {
protected:
    void SetUp() override {
        kit::useQtMainQueue();
        parent.resize(700, 900);
        parent.show();
        kit::settle();
    }
    // Searches all descendants, so a control is found however deeply it is nested. The result is
    // null when no descendant has both this object name and type T, which is why a test asserts on
    // a freshly built row before reading it.
    template <class T> T* child(QDialog* sheet, const char* name) { return sheet->findChild<T*>(QLatin1String(name)); }
    // A segment's object name is the group name followed by its index: ("method", 2) looks up
    // "method2".
    QPushButton* segment(QDialog* sheet, const char* group, int index) {
        return sheet->findChild<QPushButton*>(QStringLiteral("%1%2").arg(QLatin1String(group)).arg(index));
    }
    // Clears the field and types with key events rather than setText, because QLineEdit emits
    // textEdited for user input and not for setText. With an empty text the Backspace alone does
    // the work, which the empty ceiling and empty template cases use.
    static void type(QLineEdit* field, const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    }
    // setValue clamps to the slider's range and emits nothing when the value is already set, so a
    // test has to slide to a value that differs from the present one.
    static void slide(QSlider* slider, int value) { slider->setValue(value); } // valueChanged, as a drag gives
    // setCurrentIndex emits currentIndexChanged but not activated, which Qt keeps for a choice
    // made by the user. Emitting it by hand makes a handler connected to either signal run.
    static void choose(QComboBox* popup, int index) {
        popup->setCurrentIndex(index);
        emit popup->activated(index);
    }

    // The application comes before any widget.
    bool applicationMade = (kit::useQtMainQueue(), true);
    // Members are built in declaration order and destroyed in reverse: the temporary home is in
    // place before the parent window exists and is removed after the window is gone. Keep these
    // three in this order.
    testkit::TempHome home;
    QWidget parent;
};

// ---------------------------------------------------------------- detail sheet

TEST_F(RecipeSheetsTest, DetailSaveChecksNameThenOutputsThenValidation) {
    // Counts every callback run, including the one a cancel makes, so a refused Save is told from
    // a cancelled sheet by the count staying at 0.
    int calls = 0;
    std::optional<RecipeDraft> result;
    const RecipeDraft given{.id = "ID1", .name = "Web", .outputs = {jpegOutput()}, .created = "2025-01-02T03:04:05Z"};
    // QPointer turns null once the dialog is destroyed, so a test can ask whether the sheet still
    // exists after it has ended instead of holding a dangling pointer.
    QPointer<QDialog> sheet = RecipeDetailSheet::present(&parent, given, nullptr,
                                                         [&](const std::optional<RecipeDraft>& d) {
                                                             ++calls;
                                                             result = d;
                                                         });
    auto* name = child<QLineEdit>(sheet, "name");
    auto* error = child<QLabel>(sheet, "error");
    // A name of nothing but blanks counts as missing. With the single output removed as well, both
    // checks would fail, and seeing the name's sentence shows which of them comes first.
    type(name, " \t ");
    child<QPushButton>(sheet, "remove0")->click();
    kit::settle();
    child<QPushButton>(sheet, "save")->click();
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), "Name this recipe before saving.");
    EXPECT_EQ(error->palette().color(QPalette::WindowText), pelorin::ui::SystemColors::red().resolve(error));
    // With a usable name the same sheet gets one step further, to the empty output list. The error
    // line is replaced, not added to, and the callback has still not run.
    type(name, "  Print  ");
    child<QPushButton>(sheet, "save")->click();
    EXPECT_EQ(error->text(), "A recipe needs at least one output.");
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(sheet->isVisible());

    // An AVIF output: the validation's sentence in red, no done.
    child<QPushButton>(sheet, "addOutput")->click();
    QDialog* editor = nullptr;
    // The editor opens as a child dialog of the detail sheet. The condition asks for existence and
    // visibility together, and the assignment inside it leaves the found pointer for the check
    // that follows.
    kit::waitFor([&] { return (editor = sheet->findChild<QDialog*>("outputEditorSheet")) && editor->isVisible(); });
    ASSERT_NE(editor, nullptr);
    // Saving the editor untouched hands the new output's starting values to the detail sheet. The
    // list was empty, so the output becomes row 0, and its summary line spells out those defaults.
    child<QPushButton>(editor, "save")->click();
    kit::settle();
    ASSERT_NE(child<QLabel>(sheet, "summary0"), nullptr);
    EXPECT_EQ(child<QLabel>(sheet, "summary0")->text(), "Longest side 2000px · WebP · Enhance (AI)");
    // Nothing in the editor offers AVIF; a draft handed in with it is what validation refuses.
    sheet->reject();
    kit::settle();
    // Cancelling the detail sheet is an answer too: done runs once with nullopt, so the count goes
    // from 0 to 1 while result holds nothing.
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(result.has_value());

    calls = 0;
    RecipeOutputDraft avif = jpegOutput();
    avif.format = ExportFormat::avif;
    sheet = RecipeDetailSheet::present(&parent,
                                       RecipeDraft{.id = "ID2", .name = "Avif", .outputs = {avif}, .created = {}},
                                       nullptr, [&](const std::optional<RecipeDraft>&) { ++calls; });
    // This draft has a name and an output, so Save passes the first two checks and the refusal
    // comes from the validation of the whole recipe.
    child<QPushButton>(sheet, "save")->click();
    EXPECT_EQ(child<QLabel>(sheet, "error")->text(), "This recipe is invalid: unknown output format");
    EXPECT_EQ(calls, 0);
    // Return saves (and is refused again); Escape cancels, once.
    QTest::keyClick(child<QLineEdit>(sheet, "name"), Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());
    QTest::keyClick(sheet, Qt::Key_Escape);
    kit::settle();
    // Two refused saves and one Escape add up to a single call, the one made by the cancel.
    EXPECT_EQ(calls, 1);
}

// Save returns the draft it was given with the edits applied: id and creation time come back
// unchanged even though the sheet alters the name and the list of outputs.
TEST_F(RecipeSheetsTest, DetailSaveKeepsIdAndCreatedAndTrimsTheName) {
    std::optional<RecipeDraft> result;
    int calls = 0;
    RecipeOutputDraft second = jpegOutput();
    // The other output has the fixture's size of 64, so 900 marks this one. After remove0 the
    // entry left at index 0 must be the 900, which proves that the right row went.
    second.sizeValue = 900;
    const RecipeDraft given{.id = "ID1",
                            .name = "Web",
                            .outputs = {jpegOutput(), second},
                            .created = "2025-01-02T03:04:05Z"};
    QPointer<QDialog> sheet = RecipeDetailSheet::present(&parent, given, nullptr,
                                                         [&](const std::optional<RecipeDraft>& d) {
                                                             ++calls;
                                                             result = d;
                                                         });
    type(child<QLineEdit>(sheet, "name"), "  Print large\t");
    child<QPushButton>(sheet, "remove0")->click();
    kit::settle();
    child<QPushButton>(sheet, "save")->click();
    kit::settle();
    ASSERT_EQ(calls, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->id, "ID1");
    EXPECT_EQ(result->created, "2025-01-02T03:04:05Z");
    // Blanks go from both ends while the one between the words stays: "  Print large\t" becomes
    // "Print large".
    EXPECT_EQ(result->name, "Print large");
    ASSERT_EQ(result->outputs.size(), 1u);
    EXPECT_EQ(result->outputs[0].sizeValue, 900);
    // A close after the sheet ended calls nothing more.
    if (sheet) sheet->reject();
    kit::settle();
    EXPECT_EQ(calls, 1);
}

// The folder section is made by a builder the caller supplies, called with the recipe's id and the
// outputs' own destination, or nullopt when there is none. The test counts its calls to see when
// the section is rebuilt.
TEST_F(RecipeSheetsTest, DetailFolderSectionFollowsTheOwnDestination) {
    std::vector<std::optional<std::string>> builtWith;
    std::vector<QWidget*> released;
    // Stands in for the window's builder. It records the destination it was asked for and wires a
    // real ActionBox closure to the button, keeping the plain pointers so that the registration of
    // an earlier button can still be asked about after a rebuild.
    FolderControlsBuilder builder = [&](const std::string& id, const std::optional<std::string>& own) {
        EXPECT_EQ(id, "ID1");
        builtWith.push_back(own);
        auto* button = new QPushButton(own ? "own" : "choose");
        pelorin::ui::ActionBox::shared().wire(button, [] {});
        released.push_back(button);
        return FolderControls{button, {button}};
    };
    RecipeOutputDraft a = jpegOutput(), b = jpegOutput();
    // The two paths differ in bytes but are the same name in Unicode: é as one character (C3 A9)
    // here, and as e with a combining accent (CC 81) for the second output. The section is built
    // once, with the first output's spelling.
    a.destinationPath = b.destinationPath = "/out/Caf\xC3\xA9";
    b.destinationPath = "/out/Cafe\xCC\x81";
    QPointer<QDialog> sheet = RecipeDetailSheet::present(&parent,
                                                         {.id = "ID1", .name = "W", .outputs = {a, b}, .created = {}},
                                                         builder, nullptr);
    ASSERT_EQ(builtWith.size(), 1u);
    EXPECT_EQ(builtWith[0], std::optional<std::string>("/out/Caf\xC3\xA9"));
    // Removing an output rebuilds the section and drops the old controls' closures.
    RecipeOutputDraft c = jpegOutput();
    child<QPushButton>(sheet, "remove1")->click();
    kit::settle();
    ASSERT_EQ(builtWith.size(), 2u);
    EXPECT_FALSE(pelorin::ui::ActionBox::shared().isRegistered(released[0]));
    EXPECT_TRUE(pelorin::ui::ActionBox::shared().isRegistered(released[1]));
    // Editing the remaining output to save beside its source brings back the folder choice.
    child<QPushButton>(sheet, "edit0")->click();
    QDialog* editor = nullptr;
    kit::waitFor([&] { return (editor = sheet->findChild<QDialog*>("outputEditorSheet")) && editor->isVisible(); });
    ASSERT_NE(editor, nullptr);
    child<QPushButton>(editor, "useSourceFolder")->click();
    child<QPushButton>(editor, "save")->click();
    kit::settle();
    // The third build: one on opening, one after the removal, one after the edit. The editor's
    // useSourceFolder button cleared the output's destination, so the builder now receives
    // nullopt.
    ASSERT_EQ(builtWith.size(), 3u);
    EXPECT_EQ(builtWith[2], std::nullopt);
    sheet->reject();
    kit::settle();
    // Closing the sheet must release the closures of the section then on show, just as a rebuild
    // releases those of the section it replaces.
    EXPECT_FALSE(pelorin::ui::ActionBox::shared().isRegistered(released[2]));
}

// ---------------------------------------------------------------- output editor

struct EditorRun {
    // The editor's callback takes a draft and not an optional, so a cancelled editor reports
    // nothing and leaves this at 0. The detail sheet differs: it reports a cancel with nullopt.
    int calls = 0;
    std::optional<RecipeOutputDraft> result;
};

// Follows the resampling method through the editor: which parts show, how the slider maps to a
// strength, and when a strength is stored. Segment 0 is Exact, and segment 2 is Enhance (AI),
// saved as ResampleMethod::estimate.
TEST_F(RecipeSheetsTest, EditorMethodAndStrength) {
    EditorRun run;
    RecipeOutputDraft exact = jpegOutput();
    QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, exact, [&](const RecipeOutputDraft& d) {
        ++run.calls;
        run.result = d;
    });
    EXPECT_FALSE(child<QWidget>(sheet, "aiBox")->isVisible());
    EXPECT_FALSE(child<QWidget>(sheet, "aiExplanation")->isVisible());
    segment(sheet, "method", 2)->click();
    EXPECT_TRUE(child<QWidget>(sheet, "aiBox")->isVisible());
    EXPECT_TRUE(child<QLabel>(sheet, "aiExplanation")
                    ->text()
                    .contains("Runs entirely on this computer — nothing is uploaded."));
    EXPECT_EQ(child<QLabel>(sheet, "strength")->text(), "100 %");
    // The slider's low end stands for 10 %, not for zero. Before it is moved the label reads 100 %
    // although no strength is stored in the draft.
    slide(child<QSlider>(sheet, "aiDetail"), 0);
    EXPECT_EQ(child<QLabel>(sheet, "strength")->text(), "10 %");
    segment(sheet, "method", 0)->click();
    segment(sheet, "method", 2)->click();
    child<QPushButton>(sheet, "save")->click();
    kit::settle();
    ASSERT_EQ(run.calls, 1);
    EXPECT_EQ(run.result->method, ResampleMethod::estimate);
    EXPECT_EQ(run.result->model,
              (Recipe::Model{engine::EstimateEngine::modelName, engine::EstimateEngine::modelVersion}));
    // Back to Exact cleared the strength; Enhance again leaves it none until the slider moves.
    EXPECT_EQ(run.result->estimateStrength, std::nullopt);

    // The second run leaves the method alone after sliding, so the strength survives to the save.
    // It also saves with Return instead of the button, covering both ways to the same result.
    run = {};
    sheet = RecipeOutputEditorSheet::present(&parent, exact, [&](const RecipeOutputDraft& d) {
        ++run.calls;
        run.result = d;
    });
    segment(sheet, "method", 2)->click();
    slide(child<QSlider>(sheet, "aiDetail"), 0);
    QTest::keyClick(sheet, Qt::Key_Return);
    kit::settle();
    ASSERT_EQ(run.calls, 1);
    // The comparison is exact, so slider position 0 has to yield the very double that the literal
    // 0.1 gives, not a sum that merely comes close.
    EXPECT_EQ(run.result->estimateStrength, 0.1);
}

// Quality, floor and ceiling depend on one another: the saved floor may not exceed the saved
// quality, whichever slider moved last, and the ceiling is typed in kilobytes but stored in bytes.
TEST_F(RecipeSheetsTest, EditorJpegNumbersAndCeiling) {
    RecipeOutputDraft jpeg = jpegOutput();
    jpeg.jpeg.quality = 90;
    jpeg.jpeg.floor = 40;
    struct Case {
        const char* ceiling;
        std::optional<std::int64_t> bytes;
    };
    // The text is read as whole kilobytes of 1024 bytes: 500 gives 512000 and -5 gives -5120, as
    // the editor does not refuse a negative number. A unit, a fraction, an empty field or a number
    // too large for 64 bits gives no ceiling, and the save still goes through.
    const Case cases[] = {{"500", 512000},       {"-5", -5120},      {"500 KB", std::nullopt},
                          {"5.5", std::nullopt}, {"", std::nullopt}, {"99999999999999999999", std::nullopt}};
    for (const auto& c : cases) {
        EditorRun run;
        QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, jpeg, [&](const RecipeOutputDraft& d) {
            ++run.calls;
            run.result = d;
        });
        EXPECT_TRUE(child<QWidget>(sheet, "jpegRow")->isVisible());
        EXPECT_TRUE(child<QWidget>(sheet, "ceilingRow")->isVisible());
        EXPECT_FALSE(child<QWidget>(sheet, "webpRow")->isVisible());
        // Lowering the quality below the floor takes the floor along; its label stays.
        slide(child<QSlider>(sheet, "jpegQuality"), 30);
        EXPECT_EQ(child<QLabel>(sheet, "jpegQualityLabel")->text(), "JPEG Quality: 30");
        EXPECT_EQ(child<QLabel>(sheet, "floorLabel")->text(), "Lowest JPEG quality: 40");
        type(child<QLineEdit>(sheet, "ceiling"), c.ceiling);
        child<QPushButton>(sheet, "save")->click();
        kit::settle();
        ASSERT_EQ(run.calls, 1) << c.ceiling;
        EXPECT_EQ(run.result->jpeg.maxBytes, c.bytes) << c.ceiling;
        // The draft came in with quality 90 and floor 40. Sliding the quality to 30 would leave
        // the floor above it, so both are saved as 30 even though the floor's label still reads
        // 40.
        EXPECT_EQ(run.result->jpeg.quality, 30);
        EXPECT_EQ(run.result->jpeg.floor, 30);
    }
    // Raising the floor above the quality stores the quality and shows it.
    EditorRun run;
    QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, jpeg,
                                                               [&](const RecipeOutputDraft& d) { run.result = d; });
    // The opposite direction: 95 is above the quality of 90, so the floor is held at 90. Here the
    // label shows the corrected value, unlike when the quality was the slider being moved.
    slide(child<QSlider>(sheet, "floor"), 95);
    EXPECT_EQ(child<QLabel>(sheet, "floorLabel")->text(), "Lowest JPEG quality: 90");
    child<QPushButton>(sheet, "save")->click();
    kit::settle();
    EXPECT_EQ(run.result->jpeg.floor, 90);
}

// Shows how typed sizes are read and how stored sizes are shown. A text that is not a number does
// not keep the editor open; it is saved as 0.
TEST_F(RecipeSheetsTest, EditorSizeTexts) {
    struct Case {
        const char* typed;
        double value;
    };
    // Blanks around the number are dropped and an exponent is accepted, so "2e3" is 2000. A
    // thousands comma, "nan" and hexadecimal all become 0; "2,000" must not be cut short to 2.
    const Case cases[] = {{"2000", 2000}, {" 2000 ", 2000}, {"2e3", 2000}, {"2,000", 0}, {"nan", 0}, {"0x10", 0}};
    for (const auto& c : cases) {
        std::optional<RecipeOutputDraft> result;
        QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, jpegOutput(),
                                                                   [&](const RecipeOutputDraft& d) { result = d; });
        EXPECT_TRUE(child<QWidget>(sheet, "valueRow")->isVisible());
        EXPECT_FALSE(child<QWidget>(sheet, "boxRow")->isVisible());
        EXPECT_EQ(child<QLineEdit>(sheet, "sizeValue")->text(), "64");
        EXPECT_EQ(child<QLineEdit>(sheet, "sizeValue")->width(), 100);
        type(child<QLineEdit>(sheet, "sizeValue"), c.typed);
        child<QPushButton>(sheet, "save")->click();
        kit::settle();
        ASSERT_TRUE(result) << c.typed;
        EXPECT_EQ(result->sizeValue, c.value) << c.typed;
    }
    // A box beyond 64 bits opens empty; a box mode shows the box row.
    RecipeOutputDraft box = jpegOutput();
    box.sizeMode = SizeMode::boundingBox;
    box.boxWidth = 1e30;
    // Box sides are shown as whole pixels by dropping the fraction, so 2000.7 opens as "2000" and
    // not "2001". The width of 1e30 lies far above the largest 64-bit integer, about 9.2e18, and
    // leaves its field blank.
    box.boxHeight = 2000.7;
    // No callback is needed where just the opening state is read; the sheet is rejected at the
    // end, not saved.
    QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, box, nullptr);
    EXPECT_TRUE(child<QWidget>(sheet, "boxRow")->isVisible());
    EXPECT_FALSE(child<QWidget>(sheet, "valueRow")->isVisible());
    EXPECT_EQ(child<QLineEdit>(sheet, "boxWidth")->text(), "");
    EXPECT_EQ(child<QLineEdit>(sheet, "boxHeight")->text(), "2000");
    sheet->reject();
}

// One stored number serves the modes that take a single value. The test walks percent, longest
// side, 4× and fit within, and expects 250.5 to come through unchanged.
TEST_F(RecipeSheetsTest, EditorPercentDraftAndModeSwitch) {
    RecipeOutputDraft percent = jpegOutput();
    percent.sizeMode = SizeMode::percent;
    percent.sizeValue = 250.5;
    std::optional<RecipeOutputDraft> result;
    QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, percent,
                                                               [&](const RecipeOutputDraft& d) { result = d; });
    auto* popup = child<QComboBox>(sheet, "sizeMode");
    EXPECT_EQ(popup->currentText(), "Enlarge by %");
    EXPECT_EQ(child<QLabel>(sheet, "unit")->text(), "%");
    EXPECT_EQ(child<QLabel>(sheet, "sizeHelp")->text(), "400 % = 4×; both sides grow by the same factor.");
    EXPECT_EQ(child<QLineEdit>(sheet, "sizeValue")->text(), "250.5");
    // Changing the mode swaps the unit and the help text but does not convert the number: 250.5 %
    // simply becomes 250.5 px. Looking the entry up by its text keeps the test independent of the
    // order in the popup.
    choose(popup, popup->findText("Longest side"));
    EXPECT_EQ(child<QLabel>(sheet, "unit")->text(), "px");
    EXPECT_EQ(child<QLabel>(sheet, "sizeHelp")->text(),
              "Makes the longest side this many pixels; the other side follows.");
    EXPECT_EQ(child<QLineEdit>(sheet, "sizeValue")->text(), "250.5");
    // A fixed factor such as 4× needs no number, so the value row is hidden. Hiding it must not
    // clear the stored value, as the final check shows.
    choose(popup, popup->findText("4×"));
    EXPECT_FALSE(child<QWidget>(sheet, "valueRow")->isVisible());
    choose(popup, popup->findText("Fit within"));
    EXPECT_TRUE(child<QWidget>(sheet, "boxRow")->isVisible());
    child<QPushButton>(sheet, "save")->click();
    kit::settle();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->sizeMode, SizeMode::boundingBox);
    // The box mode does not use this value, yet it is saved with the draft, so switching back to a
    // single-value mode later finds the old number.
    EXPECT_EQ(result->sizeValue, 250.5);
}

// Settings of a format that is not selected stay in the draft. Rows come and go with the format,
// but a hidden row's values are neither reset nor dropped on Save.
TEST_F(RecipeSheetsTest, EditorFormatSwitchKeepsHiddenValues) {
    RecipeOutputDraft jpeg = jpegOutput();
    jpeg.jpeg.quality = 77;
    std::optional<RecipeOutputDraft> result;
    QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, jpeg,
                                                               [&](const RecipeOutputDraft& d) { result = d; });
    // Entry 3 is WebP, as the saved format confirms. The index is fixed here, so a reordered
    // format popup needs this line changed as well.
    choose(child<QComboBox>(sheet, "format"), 3);
    for (const char* hidden : {"jpegRow", "floorRow", "ceilingRow"})
        EXPECT_FALSE(child<QWidget>(sheet, hidden)->isVisible()) << hidden;
    for (const char* shown : {"webpRow", "effortRow"}) EXPECT_TRUE(child<QWidget>(sheet, shown)->isVisible()) << shown;
    child<QCheckBox>(sheet, "lossless")->click();
    EXPECT_FALSE(child<QSlider>(sheet, "webpQuality")->isEnabled());
    slide(child<QSlider>(sheet, "effort"), 6);
    EXPECT_EQ(child<QLabel>(sheet, "effortLabel")->text(), "WebP effort: 6");
    segment(sheet, "colour", 0)->click();
    // One click flips each box, and the two end on opposite settings: GPS is kept and EXIF is
    // stripped. The editor therefore has to save them separately.
    child<QCheckBox>(sheet, "gps")->click();
    child<QCheckBox>(sheet, "exif")->click();
    child<QPushButton>(sheet, "save")->click();
    kit::settle();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->format, ExportFormat::webp);
    EXPECT_TRUE(result->webp.lossless);
    // Lossless greys the quality slider out without touching its number, so the 85 it opened with
    // is still saved.
    EXPECT_EQ(result->webp.lossyQuality, 85);
    EXPECT_EQ(result->webp.effort, 6);
    EXPECT_EQ(result->jpeg.quality, 77);
    EXPECT_EQ(result->colourPolicy.profilePolicy, engine::ProfilePolicy::keep);
    EXPECT_EQ(result->colourPolicy.gps, engine::MetadataToggle::keep);
    EXPECT_EQ(result->colourPolicy.exif, engine::MetadataToggle::strip);
}

// A template the parser refuses keeps the editor open with the text as typed and a sentence
// beneath it. Each case gets a new sheet, so no error line carries over to the next.
TEST_F(RecipeSheetsTest, EditorTemplateErrorsKeepTheSheetOpen) {
    struct Case {
        const char* templ;
        const char* error; // null: saved
    };
    // The first case never closes its brace; the second is well formed but uses a token that does
    // not exist, and the message names that token. An empty template is accepted and saved as
    // empty.
    const Case cases[] = {
        {"{source", "Malformed naming template."},
        {"{source}_{colour}", "Unknown template token: {colour}"},
        {"", nullptr},
        {"{source}-{n}", nullptr},
    };
    for (const auto& c : cases) {
        int calls = 0;
        std::optional<RecipeOutputDraft> result;
        QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, jpegOutput(),
                                                                   [&](const RecipeOutputDraft& d) {
                                                                       ++calls;
                                                                       result = d;
                                                                   });
        auto* flatten = sheet->findChild<exporting::ui::FlattenColourControl*>("flatten");
        // Raises the control's edit notice directly, as if the user had entered a colour, so the
        // saved cases can also check that the colour reaches the draft.
        flatten->textEdited("#102030");
        type(child<QLineEdit>(sheet, "template"), c.templ);
        child<QPushButton>(sheet, "save")->click();
        kit::settle();
        if (c.error) {
            EXPECT_EQ(calls, 0) << c.templ;
            EXPECT_TRUE(sheet->isVisible());
            EXPECT_EQ(child<QLabel>(sheet, "templateError")->text(), c.error);
            EXPECT_EQ(child<QLineEdit>(sheet, "template")->text(), c.templ);
            // After a refused save the editor can still be cancelled, and that cancel must not
            // hand back the draft that was refused.
            QTest::keyClick(sheet, Qt::Key_Escape);
            kit::settle();
            EXPECT_EQ(calls, 0);
        } else {
            ASSERT_EQ(calls, 1) << c.templ;
            EXPECT_EQ(result->namingTemplate, c.templ);
            EXPECT_EQ(result->colourPolicy.flattenColour, "#102030");
        }
    }
}

// Closures wired to a sheet's controls live in a shared ActionBox outside the sheet, so closing
// has to remove them. The size is compared with the one before opening, not with zero, because the
// box may already hold other entries.
TEST_F(RecipeSheetsTest, EditorClosingReleasesEveryClosure) {
    const std::size_t before = pelorin::ui::ActionBox::shared().size();
    QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, jpegOutput(), nullptr);
    EXPECT_GT(pelorin::ui::ActionBox::shared().size(), before);
    // close() sends a close event, which QDialog turns into a reject while it is visible, so this
    // covers a way out that goes through neither the buttons nor Escape.
    sheet->close(); // the window manager's close
    kit::settle();
    EXPECT_EQ(pelorin::ui::ActionBox::shared().size(), before);
}

// The folder shown, or a new folder's name typed (made by the first run that saves there).
TEST_F(RecipeSheetsTest, EditorDestinationChooserSaysWhatItAsksAndKeepsTheFolder) {
    // The two passes differ in whether the destination exists yet. The editor must accept both,
    // and in neither may choosing a folder save the output by itself: the path arrives with the
    // editor's own Save.
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "a new folder's name" : "the folder shown");
        testkit::TempDir folder;
        RecipeOutputDraft saved;
        QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, jpegOutput(),
                                                                   [&](const RecipeOutputDraft& d) { saved = d; });
        child<QPushButton>(sheet, "chooseDestination")->click();
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(kit::waitFor(
            [&] { return (dialog = sheet->findChild<QFileDialog*>("destinationDialog")) && dialog->isVisible(); }));
        EXPECT_EQ(kit::asks(dialog, false),
                  (kit::ChooserAsks{.title = "Output Destination",
                                    .explanation = "Choose this output's own destination folder.",
                                    .acceptLabel = "Choose"}));
        dialog->setDirectory(QString::fromStdString(folder.path().string()));
        if (typed) {
            // "fileNameEdit" is the object name Qt's own file dialog gives its name field. The
            // lookup works because the widget dialog is used; a native dialog has no such child.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_TRUE(name);
            QTest::keyClicks(name, QStringLiteral("Web"));
            QPushButton* choose = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open);
            // The button follows the typed name, so it may not be enabled at once. Clicking a
            // disabled button does nothing, and without this wait the failure would show up later
            // as a missing destination.
            ASSERT_TRUE(kit::waitFor([&] { return choose->isEnabled(); })) << "Choose is greyed";
            choose->click();
        } else {
            // QFileDialog declares accept as protected, while QDialog has it public. Calling
            // through the base type compiles and still runs QFileDialog's version, since the
            // function is virtual.
            static_cast<QDialog*>(dialog)->accept(); // Choose, on the folder shown
        }
        kit::settle();
        child<QPushButton>(sheet, "save")->click();
        kit::settle();
        ASSERT_TRUE(saved.destinationPath);
        if (typed) {
            // Compared as plain paths because the folder does not exist yet and fs::canonical
            // fails on a missing path. The next check confirms that choosing the name did not
            // create it.
            EXPECT_EQ(fs::path(*saved.destinationPath), folder.path() / "Web");
            EXPECT_FALSE(fs::exists(folder.path() / "Web"));
        } else {
            // Both sides are made canonical because the temporary directory may be reached through
            // a symbolic link, and the same folder could then be spelled in two ways.
            EXPECT_EQ(fs::canonical(*saved.destinationPath), fs::canonical(folder.path()));
        }
    }
}

// ---------------------------------------------------------------- apply preview

RecipeBatchPlan planOf(std::size_t planned, std::size_t excluded) {
    // Builds a plan by hand with the given numbers of exportable and excluded files, so the
    // preview can be tested without any images on disk. Row paths are numbered from 0, as in
    // /in/p0.jpg and /out/p0_64x48.jpg.
    RecipeBatchPlan plan;
    RecipeBatchPlan::Unit unit;
    unit.output = jpegOutput();
    for (std::size_t i = 0; i < planned; ++i) {
        RecipeBatchPlan::Row row;
        row.source = "/in/p" + std::to_string(i) + ".jpg";
        row.outputPath = "/out/p" + std::to_string(i) + "_64x48.jpg";
        row.width = 64;
        row.height = 48;
        unit.rows.push_back(row);
    }
    // With nothing planned the plan has no unit at all, rather than one without rows.
    if (planned) plan.units.push_back(unit);
    for (std::size_t i = 0; i < excluded; ++i) {
        RecipeBatchPlan::Exception e;
        // The tab inside the file name is deliberate test data: the exclusions are saved as
        // tab-separated text, so a source can contain the separator itself.
        e.source = "/in/bad\t" + std::to_string(i) + ".txt";
        e.reason = RecipeBatchPlan::Exception::Reason::preflight(batch::PreflightExceptionClass::unsupportedFormat);
        plan.exceptions.push_back(e);
    }
    return plan;
}

// Covers the wording and button states for the mixes of planned and excluded files, then answers
// each sheet by keyboard to see which answers are possible.
TEST_F(RecipeSheetsTest, PreviewCounts) {
    struct Case {
        std::size_t planned, excluded;
        const char* heading;
        const char* button;
        bool enabled, saveShown;
    };
    // The total is planned plus excluded, so 3 and 2 read "3 of 5"; with no exclusions the "of"
    // form is dropped. One file takes the singular. Export needs at least one planned file, and
    // the button for saving exclusions appears with at least one excluded file.
    const Case cases[] = {
        {3, 0, "“Web” — 3 files will be exported", "Export 3 Files", true, false},
        {1, 0, "“Web” — 1 file will be exported", "Export 1 File", true, false},
        {3, 2, "“Web” — 3 of 5 will be exported — 2 excluded", "Export 3 Files", true, true},
        {0, 3, "“Web” — 0 of 3 will be exported — 3 excluded", "Nothing to Export", false, true},
        {0, 0, "“Web” — 0 files will be exported", "Nothing to Export", false, false},
    };
    for (const auto& c : cases) {
        std::vector<bool> answers;
        const RecipeBatchPlan plan = planOf(c.planned, c.excluded);
        QPointer<QDialog> sheet = RecipeApplyPreviewSheet::present(&parent, "Web", plan,
                                                                   [&](bool ok) { answers.push_back(ok); });
        EXPECT_EQ(sheet->windowTitle(), "Apply Recipe");
        EXPECT_EQ(child<QLabel>(sheet, "heading")->text(), c.heading);
        auto* exportButton = child<QPushButton>(sheet, "export");
        EXPECT_EQ(exportButton->text(), c.button);
        EXPECT_EQ(exportButton->isEnabled(), c.enabled);
        EXPECT_EQ(child<QPushButton>(sheet, "saveExclusions")->isVisible(), c.saveShown);
        const auto lines = RecipeBatchPlanner::previewLines(plan);
        // Lines joined by newlines hold one newline fewer than there are lines, hence the + 1. An
        // empty text would still count as one line, so previewLines has to give at least one line
        // even for the plan with no files.
        EXPECT_EQ(child<QPlainTextEdit>(sheet, "planText")->toPlainText().count('\n') + 1, qsizetype(lines.size()));
        // Return exports only while the button is enabled; Escape always cancels; done runs once.
        QTest::keyClick(sheet, Qt::Key_Return);
        kit::settle();
        // Where Export is disabled, Return must leave the sheet open and unanswered. The Escape
        // after it then gives the single false, which also shows that Return did not close
        // anything.
        if (c.enabled) {
            EXPECT_EQ(answers, std::vector<bool>{true});
        } else {
            EXPECT_TRUE(answers.empty());
            QTest::keyClick(sheet, Qt::Key_Escape);
            kit::settle();
            EXPECT_EQ(answers, std::vector<bool>{false});
        }
    }
}

TEST_F(RecipeSheetsTest, PreviewEscapeCancelsOnce) {
    std::vector<bool> answers;
    QPointer<QDialog> sheet = RecipeApplyPreviewSheet::present(&parent, "Web", planOf(2, 0),
                                                               [&](bool ok) { answers.push_back(ok); });
    QTest::keyClick(sheet, Qt::Key_Escape);
    kit::settle();
    // The sheet may already be destroyed, or merely hidden, by this time. If it is still there, a
    // second reject must not add another false to the answers.
    if (sheet) sheet->reject();
    kit::settle();
    EXPECT_EQ(answers, std::vector<bool>{false});
}

// Saving exclusions is a side task of the preview: whether the write works or fails, the sheet
// stays open and the question of exporting stays unanswered.
TEST_F(RecipeSheetsTest, PreviewSavesTheExclusions) {
    testkit::TempDir folder;
    const RecipeBatchPlan plan = planOf(1, 2);
    // The slash in the recipe's name is a path separator, so the suggested file name has "-" in
    // its place: "Web / print" becomes "Web - print exclusions.tsv".
    QPointer<QDialog> sheet = RecipeApplyPreviewSheet::present(&parent, "Web / print", plan, nullptr);
    for (int pass = 0; pass < 2; ++pass) { // twice to one place replaces the file
        child<QPushButton>(sheet, "saveExclusions")->click();
        QFileDialog* dialog = nullptr;
        kit::waitFor(
            [&] { return (dialog = sheet->findChild<QFileDialog*>("exclusionsDialog")) && dialog->isVisible(); });
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(kit::asks(dialog, false),
                  (kit::ChooserAsks{.title = "Save Exclusions",
                                    .explanation = "Save the excluded files, their cause and what to do about them.",
                                    .name = "Web - print exclusions.tsv",
                                    .acceptLabel = "Save"}));
        EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith("/Web - print exclusions.tsv"));
        // The folder is set before the name because selectFile takes a bare name relative to the
        // dialog's current directory. In the other order the name would refer to the folder the
        // dialog opened in.
        dialog->setDirectory(QString::fromStdString(folder.path().string()));
        dialog->selectFile("Web - print exclusions.tsv");
        // Replacing is Qt's own question; say yes beforehand.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        static_cast<QDialog*>(dialog)->accept(); // the dialog's own Open/Save
        kit::settle();
        // Compared in full after each pass. If the second save appended instead of replacing, the
        // file would hold the text twice and this would fail.
        EXPECT_EQ(testkit::readText(folder / "Web - print exclusions.tsv"), plan.exclusionsExport());
    }
    EXPECT_TRUE(sheet->isVisible());

    // A path under a regular file cannot be written: the warning says so, the sheet stays.
    testkit::writeText(folder / "plain", "x");
    // Has to exist before the failing save so that it is there when the warning opens; it records
    // the alert's texts for the checks below.
    kit::AlertAnswerer alerts;
    child<QPushButton>(sheet, "saveExclusions")->click();
    QFileDialog* dialog = nullptr;
    kit::waitFor([&] { return (dialog = sheet->findChild<QFileDialog*>("exclusionsDialog")) && dialog->isVisible(); });
    ASSERT_NE(dialog, nullptr);
    // The dialog would not let a user pick a path beneath a regular file, so its signal is emitted
    // by hand with one. Rejecting it afterwards closes the dialog without a second selection.
    emit dialog->fileSelected(QString::fromStdString((folder / "plain" / "x.tsv").string()));
    dialog->reject();
    kit::waitFor([&] { return !alerts.seen.empty(); });
    ASSERT_EQ(alerts.seen.size(), 1u);
    EXPECT_EQ(alerts.seen[0].text, "The exclusions couldn’t be saved");
    EXPECT_FALSE(alerts.seen[0].informative.isEmpty());
    EXPECT_TRUE(alerts.seen[0].warning);
    kit::settle();
    EXPECT_TRUE(sheet->isVisible());
    sheet->reject();
}

} // namespace
} // namespace pelorin::recipes::ui::test

namespace pelorin::recipes::ui::test {
namespace {

// On the Recipes window at its default size, each sheet's buttons are in view without scrolling
// (the editor with Enhance (AI) chosen, its tallest form; the detail sheet after a refused Save,
// with its error line shown).
TEST_F(RecipeSheetsTest, ButtonsAreInViewOnTheRecipesWindowsDefaultSize) {
    // Replaces the 700 by 900 that SetUp gave the window, so the sheets have less room than in the
    // other tests.
    parent.resize(680, 560);
    kit::settle();
    // Shows the sheet and waits for it first, because positions mean nothing before the layout has
    // run. A failure prints the sheet's and the control's object names, since one check serves all
    // three sheets.
    const auto inView = [](QDialog* sheet, std::initializer_list<const char*> names) {
        sheet->show();
        kit::waitShown(sheet);
        for (const char* name : names)
            EXPECT_TRUE(kit::inViewUnscrolled(sheet, sheet->findChild<QWidget*>(QLatin1String(name))))
                << sheet->objectName().toStdString() << " " << name;
    };

    QPointer<QDialog> editor = RecipeOutputEditorSheet::present(&parent, jpegOutput(), nullptr);
    segment(editor, "method", 2)->click();
    inView(editor, {"save", "cancel"});
    QTest::keyClick(editor, Qt::Key_Escape);

    RecipeDraft unnamed{.id = "R", .name = "", .outputs = {jpegOutput()}, .created = {}};
    QPointer<QDialog> detail = RecipeDetailSheet::present(&parent, unnamed, nullptr, nullptr);
    // The empty name makes this Save fail on purpose. The error line takes space of its own, and
    // the buttons must remain in view beside it.
    child<QPushButton>(detail, "save")->click();
    kit::settle();
    inView(detail, {"save", "cancel", "error"});
    QTest::keyClick(detail, Qt::Key_Escape);

    // Needs both kinds of file: without the 2 exclusions the saveExclusions button would be hidden
    // and could not be in view.
    QPointer<QDialog> preview = RecipeApplyPreviewSheet::present(&parent, "Web", planOf(3, 2), nullptr);
    inView(preview, {"export", "cancel", "saveExclusions"});
    QTest::keyClick(preview, Qt::Key_Escape);
    kit::settle();
}

} // namespace
} // namespace pelorin::recipes::ui::test

namespace pelorin::recipes::ui::test {
namespace {

// Save keeps what the user did not touch (a ceiling shown in whole kilobytes) and refuses while
// the flatten field shows a text that is not a colour.
TEST_F(RecipeSheetsTest, EditorSaveKeepsUneditedCeilingAndRefusesARejectedFlatten) {
    RecipeOutputDraft jpeg = jpegOutput();
    // 3,000,000 / 1024 is 2929.69, shown as 2929. Reading that text back would give 2929 × 1024 =
    // 2,999,296, so an unedited ceiling has to keep its stored bytes instead of being parsed
    // again.
    jpeg.jpeg.maxBytes = 3'000'000; // shown as 2929 KB
    EditorRun run;
    QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, jpeg, [&](const RecipeOutputDraft& d) {
        ++run.calls;
        run.result = d;
    });
    EXPECT_EQ(child<QLineEdit>(sheet, "ceiling")->text(), "2929");
    auto* flatten = child<exporting::ui::FlattenColourControl>(sheet, "flatten");
    // Five digits are not a colour, and the editor must not quietly save the previous one while
    // the field shows something else.
    type(flatten->textField(), "#12345");
    child<QPushButton>(sheet, "save")->click();
    kit::settle();
    EXPECT_EQ(run.calls, 0);
    ASSERT_TRUE(sheet);
    // The refused text is still in the field, so one more digit completes it to #123456 and the
    // same sheet can now save.
    QTest::keyClicks(flatten->textField(), "6");
    child<QPushButton>(sheet, "save")->click();
    kit::settle();
    ASSERT_EQ(run.calls, 1);
    EXPECT_EQ(run.result->colourPolicy.flattenColour, "#123456");
    EXPECT_EQ(run.result->jpeg.maxBytes, 3'000'000);
}

// Black, picked in the well or typed, is saved by the editor as a recipe keeps it, and the recipe
// then saves; a flatten colour no recipe takes is refused naming the output, the field and what
// it takes.
TEST_F(RecipeSheetsTest, EditorSavesBlackAsARecipeKeepsIt) {
    for (const bool picked : {true, false}) {
        SCOPED_TRACE(picked ? "picked" : "typed");
        EditorRun run;
        QPointer<QDialog> sheet = RecipeOutputEditorSheet::present(&parent, jpegOutput(),
                                                                   [&](const RecipeOutputDraft& d) {
                                                                       ++run.calls;
                                                                       run.result = d;
                                                                   });
        auto* flatten = child<exporting::ui::FlattenColourControl>(sheet, "flatten");
        if (picked) flatten->colourPicked(Qt::black);
        else type(flatten->textField(), "Black");
        // The field goes on showing what was entered, "black" from the well or "Black" as typed.
        // The change to #000000 is made in the saved draft, not in the visible text.
        EXPECT_EQ(flatten->textField()->text(), picked ? "black" : "Black");
        child<QPushButton>(sheet, "save")->click();
        kit::settle();
        ASSERT_EQ(run.calls, 1);
        EXPECT_EQ(run.result->colourPolicy.flattenColour, "#000000");

        // Passes the editor's result on to the detail sheet, because the form it writes has to be
        // one that the recipe's validation accepts.
        std::optional<RecipeDraft> saved;
        QPointer<QDialog> detail =
            RecipeDetailSheet::present(&parent,
                                       RecipeDraft{.id = "B", .name = "Black", .outputs = {*run.result}, .created = {}},
                                       nullptr, [&](const std::optional<RecipeDraft>& d) { saved = d; });
        child<QPushButton>(detail, "save")->click();
        kit::settle();
        ASSERT_TRUE(saved.has_value());
        EXPECT_EQ(saved->outputs[0].colourPolicy.flattenColour, "#000000");
    }

    RecipeOutputDraft orange = jpegOutput();
    // A colour name goes straight into the draft, without the editor that would have rewritten it.
    // The output before it is valid, so the message must point at "output 2", counted from one.
    orange.colourPolicy.flattenColour = "orange";
    QPointer<QDialog> detail = RecipeDetailSheet::present(
        &parent, RecipeDraft{.id = "O", .name = "Orange", .outputs = {jpegOutput(), orange}, .created = {}}, nullptr,
        nullptr);
    child<QPushButton>(detail, "save")->click();
    kit::settle();
    EXPECT_EQ(child<QLabel>(detail, "error")->text(),
              "This recipe is invalid: output 2, Flatten transparency onto (flatten_colour): “orange” isn’t accepted; "
              "a recipe takes “white” or a #RRGGBB colour");
    QTest::keyClick(detail, Qt::Key_Escape);
    kit::settle();
}

} // namespace
} // namespace pelorin::recipes::ui::test
