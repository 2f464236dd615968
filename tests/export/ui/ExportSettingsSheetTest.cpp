// The export settings sheet: sections per format, clamping, the megabyte field, and the ways it
// closes (only Save applies, once).
#include "export/ui/ExportSettingsSheet.h"
#include "export/ui/FlattenColourControl.h"
#include "ui/ActionBox.h"
#include "ui/WindowTestKit.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QTest>

#include <clocale>

#include <gtest/gtest.h>

namespace pelorin::exporting::ui {
namespace {

using engine::ColourPolicy;
using engine::ExportFormat;
using engine::JPEGOptions;
using WebPOptions = engine::WebPEncoder::WebPOptions;

// Records what the sheet hands to its callback. The count sits beside the last values, so a second
// apply shows up as calls == 2 and a refused Save as calls == 0.
struct Applied {
    int calls = 0;
    JPEGOptions jpeg;
    WebPOptions webp;
    ColourPolicy colour;
};

// Opens one sheet over its own shown parent window and keeps what it applies. The callback
// captures `this`, so the fixture has to stay at its address while the sheet can still call back;
// a test that needs to end it early holds it in a unique_ptr.
struct SheetFixture {
    // The application before any widget (a case may run alone).
    struct App {
        App() { pelorin::ui::test::app(); }
    } application;
    QWidget parent;
    Applied applied;
    // Not owned here: the sheet is given `parent` and goes with it. After an accepted Save the
    // tests read `applied` and leave the sheet's widgets alone, since the dialog may have been
    // deleted by then.
    QDialog* sheet = nullptr;

    explicit SheetFixture(ExportFormat format, JPEGOptions jpeg = {}, WebPOptions webp = {}, ColourPolicy colour = {}) {
        pelorin::ui::test::app();
        parent.resize(600, 400);
        parent.show();
        // present() returns with the sheet still open, which is what lets a test drive the widgets
        // afterwards and read `applied` later.
        sheet = ExportSettingsSheet::present(&parent, format, jpeg, webp, colour,
                                             [this](const JPEGOptions& j, const WebPOptions& w, const ColourPolicy& c) {
                                                 ++applied.calls;
                                                 applied.jpeg = j;
                                                 applied.webp = w;
                                                 applied.colour = c;
                                             });
        pelorin::ui::test::settle();
    }
    // Looks a widget up by object name and type, so these names are a contract with the sheet.
    // ASSERT_TRUE cannot be used in a function that returns a value; the EXPECT at least logs the
    // missing name before a caller uses the null pointer.
    template <class T> T* find(const char* name) const {
        T* found = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    // isVisibleTo() asks whether the widget would show if the sheet did, so the answer does not
    // depend on the sheet being on screen, and a section that is merely scrolled out of view still
    // counts as shown.
    bool shows(const char* name) const { return find<QWidget>(name)->isVisibleTo(sheet); }
    // Goes through the real button, so the sheet's own checks run. It may be refused: callers tell
    // the outcome from `applied.calls`, not from this method.
    void save() {
        find<QPushButton>("save")->click();
        pelorin::ui::test::settle();
    }
};

TEST(ExportSettingsSheet, SectionsFollowTheFormat) {
    // One flag covers both JPEG sections: the quality section and the size limit section are
    // expected to appear and vanish together.
    struct Case {
        ExportFormat format;
        bool jpeg, webp;
    };
    for (const Case& c : {Case{ExportFormat::png, false, false}, Case{ExportFormat::jpeg, true, false},
                          Case{ExportFormat::webp, false, true}, Case{ExportFormat::tiff, false, false},
                          Case{ExportFormat::avif, false, false}, Case{ExportFormat::heic, false, false}}) {
        SheetFixture f(c.format);
        EXPECT_EQ(f.shows("jpegSection"), c.jpeg) << int(c.format);
        EXPECT_EQ(f.shows("sizeSection"), c.jpeg) << int(c.format);
        EXPECT_EQ(f.shows("webpSection"), c.webp) << int(c.format);
        EXPECT_TRUE(f.shows("colourSection"));
        EXPECT_TRUE(f.shows("save"));
        // Window modality blocks the parent window alone; an application modal sheet would also
        // lock the program's other windows.
        EXPECT_TRUE(f.sheet->windowModality() == Qt::WindowModal);
    }
}

// The notes say what this program's encoders do, word for word.
TEST(ExportSettingsSheet, NotesReadAsWritten) {
    SheetFixture f(ExportFormat::jpeg);
    // False both when no label in the section has exactly this text and when the label is not set
    // to plain text. A QLabel starts out as AutoText, which guesses whether a text is markup, so
    // the format has to be set explicitly to pass.
    const auto shown = [&](const char* section, const char* text) {
        for (QLabel* label : f.find<QWidget>(section)->findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(text)) return label->textFormat() == Qt::PlainText;
        return false;
    };
    EXPECT_TRUE(shown("jpegSection",
                      "Not independently selectable — Pelorin's JPEG encoder writes 4:2:0 unless the stored settings "
                      "ask for 4:4:4. Pelorin reports what was actually written after each export."));
    EXPECT_TRUE(shown("sizeSection",
                      "Pelorin tries lower quality down to this minimum to meet the target size. The floor can never "
                      "exceed Quality above — it only ever searches downward. If the target still isn't met at the "
                      "floor, the export finishes at the floor quality and says so — never silently over budget."));
    EXPECT_TRUE(shown("webpSection",
                      "Lossless keeps the rendered 8-bit result exactly, at a larger file size. It does not change the "
                      "size, colour or bit depth of what reaches the encoder. The Quality slider above applies to "
                      "Lossy only. Effort trades encode time for a smaller file in either mode (0 fastest, 6 "
                      "smallest)."));
    EXPECT_TRUE(shown("colourSection",
                      "Applies to every export format. Transparency flattening only affects JPEG — PNG, TIFF and WebP "
                      "keep their alpha channel."));
    // The control is there to be read, not used: it is disabled, and no segment is checked, so it
    // does not suggest a choice that the note above says cannot be made.
    auto* subsampling = f.find<QWidget>("subsampling");
    EXPECT_FALSE(subsampling->isEnabled());
    for (QPushButton* segment : subsampling->findChildren<QPushButton*>()) EXPECT_FALSE(segment->isChecked());
}

TEST(ExportSettingsSheet, QualityAndFloorStayInOrder) {
    // Both numbers start out of range on purpose: quality 150 has to open as 100 and floor 0 as 1.
    SheetFixture f(ExportFormat::jpeg, JPEGOptions{.quality = 150, .maxBytes = 3'000'000, .floor = 0});
    auto* quality = f.find<QSlider>("jpegQuality");
    auto* floor = f.find<QSlider>("floor");
    EXPECT_EQ(quality->value(), 100);
    EXPECT_EQ(floor->value(), 1);
    // A megabyte is 1,048,576 bytes here: 3,000,000 / 1,048,576 = 2.861, shown as 2.86.
    EXPECT_EQ(f.find<QLineEdit>("megabytes")->text(), QStringLiteral("2.86"));
    // The pair keeps floor <= quality from either side, but not symmetrically. With quality 100 a
    // floor of 60 stands; lowering quality to 30 drags the floor down to 30; raising the floor to
    // 80 does not lift the quality, the floor falls back to 30.
    floor->setValue(60);
    quality->setValue(30); // below the floor: the floor comes down with it
    EXPECT_EQ(floor->value(), 30);
    EXPECT_EQ(f.find<QLabel>("floorLabel")->text(), QStringLiteral("Minimum quality (floor): 30"));
    floor->setValue(80); // above the quality: snaps back
    EXPECT_EQ(floor->value(), 30);
    f.save();
    ASSERT_EQ(f.applied.calls, 1);
    EXPECT_EQ(f.applied.jpeg.quality, 30);
    EXPECT_EQ(f.applied.jpeg.floor, 30);
    EXPECT_EQ(f.applied.jpeg.maxBytes, 3'000'000); // the field showed 2.86 MB but was not edited
}

TEST(ExportSettingsSheet, MegabyteTexts) {
    pelorin::ui::test::app();
    // Expected result of one text: either a byte count and no error, or no count and a message. A
    // null `error` stands for an empty message.
    struct Case {
        const char* text;
        std::optional<long long> bytes;
        const char* error;
    };
    // Shared by zero, negative numbers, texts that do not parse and the non-finite "inf" and
    // "nan". Surrounding spaces and a decimal comma are refused too, not trimmed or converted.
    const char* positive = "File size limit must be a positive number of megabytes.";
    // Bytes are the number times 1,048,576, brought to a whole number: 2.5 gives 2,621,440, and
    // 0.000001 gives 1.048576, so 1. 1e-9 gives about 0.001, so no byte is left. At the top,
    // 8796093022208 is 2^43, and 2^43 * 2^20 = 2^63 is one more than a signed 64-bit count can
    // hold, so it marks the first value that must be refused as too large.
    const Case cases[] = {
        {"2.5", 2'621'440, nullptr},
        {"2", 2'097'152, nullptr},
        {"0.000001", 1, nullptr},
        {"0", std::nullopt, positive},
        {"-1", std::nullopt, positive},
        {"abc", std::nullopt, positive},
        {" 2", std::nullopt, positive},
        {"2 ", std::nullopt, positive},
        {"", std::nullopt, positive},
        {"2,5", std::nullopt, positive},
        {"inf", std::nullopt, positive},
        {"nan", std::nullopt, positive},
        // A positive number that rounds to no byte at all would be stored as "no cap".
        {"1e-9", std::nullopt, positive},
        {"1e20", std::nullopt, "File size limit is too large."},
        {"8796093022208", std::nullopt, "File size limit is too large."}, // exactly 2^63 bytes
    };
    for (const Case& c : cases) {
        const auto cap = ExportSettingsSheet::byteCap(QString::fromUtf8(c.text));
        EXPECT_EQ(cap.bytes, c.bytes) << c.text;
        EXPECT_EQ(cap.error, c.error ? QString::fromUtf8(c.error) : QString()) << c.text;
    }
}

TEST(ExportSettingsSheet, MegabyteFieldIgnoresTheLocale) {
    // Copied into a string because the pointer setlocale() returns may be overwritten by the next
    // call to it.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const QLocale qtBefore;
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // may be missing; Qt's default locale changes regardless
    // German writes the decimal separator as a comma, so any formatting or parsing that followed
    // the locale would give "2,86" or accept "2,5" below.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(ExportSettingsSheet::megabytesText(3'000'000), QStringLiteral("2.86"));
    // With no cap stored, the field still gets a starting text, which is what the user sees on
    // first turning the limit on.
    EXPECT_EQ(ExportSettingsSheet::megabytesText(std::nullopt), QStringLiteral("2.0"));
    EXPECT_EQ(ExportSettingsSheet::byteCap(QStringLiteral("2.5")).bytes, 2'621'440);
    EXPECT_FALSE(ExportSettingsSheet::byteCap(QStringLiteral("2,5")).bytes);
    {
        // Its own scope, so that the sheet is built and destroyed while the German locale is in
        // force, before it is put back.
        SheetFixture f(ExportFormat::jpeg, JPEGOptions{.maxBytes = 3'000'000});
        EXPECT_EQ(f.find<QLineEdit>("megabytes")->text(), QStringLiteral("2.86"));
    }
    // Both locales are process-wide and would leak into later tests. The checks above are EXPECTs,
    // which do not return early, so a failure still reaches these two lines.
    QLocale::setDefault(qtBefore);
    std::setlocale(LC_ALL, before.c_str());
}

TEST(ExportSettingsSheet, SaveRefusesABadSizeAndStaysOpen) {
    // Default options carry no cap, so the sheet opens with the limit off and both the megabyte
    // field and the floor disabled.
    SheetFixture f(ExportFormat::jpeg);
    auto* limit = f.find<QCheckBox>("limit");
    auto* field = f.find<QLineEdit>("megabytes");
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(f.find<QSlider>("floor")->isEnabled());
    EXPECT_EQ(field->text(), QStringLiteral("2.0"));
    limit->click();
    EXPECT_TRUE(field->isEnabled());
    EXPECT_TRUE(f.find<QSlider>("floor")->isEnabled());
    // One text for each kind of refusal: not positive, not a number, too large. The same sheet is
    // used throughout, so this also shows that a refused Save leaves it usable for the good value
    // that follows.
    for (const char* bad : {"0", "abc", "1e20"}) {
        field->setText(QString::fromUtf8(bad));
        f.save();
        EXPECT_TRUE(f.sheet->isVisible()) << bad;
        EXPECT_TRUE(f.find<QLabel>("sizeError")->isVisibleTo(f.sheet)) << bad;
        EXPECT_EQ(f.applied.calls, 0);
    }
    field->setText(QStringLiteral("2.5"));
    f.save();
    ASSERT_EQ(f.applied.calls, 1);
    EXPECT_EQ(f.applied.jpeg.maxBytes, 2'621'440);
}

// Return is Save whatever has the focus: never a segment of the segmented controls, which
// would otherwise take the dialog's default when the sheet opens.
TEST(ExportSettingsSheet, ReturnIsSave) {
    for (ExportFormat format : {ExportFormat::jpeg, ExportFormat::webp, ExportFormat::png}) {
        SheetFixture f(format, JPEGOptions{.maxBytes = 3'000'000});
        // A sheet may delete itself once closed. QPointer turns null in that case, so the check
        // below can accept either a deleted sheet or a hidden one without touching freed memory.
        QPointer<QDialog> sheet = f.sheet;
        // In the megabyte field, as after typing a limit; elsewhere wherever the sheet put the focus.
        QWidget* focus = format == ExportFormat::jpeg ? f.find<QLineEdit>("megabytes") : f.sheet->focusWidget();
        // focusWidget() is null when nothing in the sheet has been given the focus; the key then
        // goes to the dialog itself.
        QTest::keyClick(focus ? focus : f.sheet, Qt::Key_Return);
        pelorin::ui::test::settle();
        ASSERT_EQ(f.applied.calls, 1) << int(format);
        // Guards against Return landing on a segment: a segment of the profile control that took
        // the key as a click could save a policy other than the default `keep`.
        EXPECT_EQ(f.applied.colour.profilePolicy, engine::ProfilePolicy::keep) << int(format);
        // The field shows 2.86 MB; untouched, the stored cap is passed on as it was.
        EXPECT_EQ(f.applied.jpeg.maxBytes, 3'000'000) << int(format);
        EXPECT_TRUE(!sheet || !sheet->isVisible()) << int(format);
    }
    // In the flatten colour's field, after typing a colour.
    SheetFixture f(ExportFormat::png);
    QLineEdit* field = f.find<FlattenColourControl>("flatten")->textField();
    field->setFocus();
    // Selecting first makes the typed colour replace the old text instead of being added to it.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("#FF8800"));
    QTest::keyClick(field, Qt::Key_Return);
    pelorin::ui::test::settle();
    ASSERT_EQ(f.applied.calls, 1);
    // Format is PNG, where flattening has no effect, yet the colour is still passed on: colour
    // settings are shared by the formats, not dropped with the one being exported.
    EXPECT_EQ(f.applied.colour.flattenColour, "#FF8800");
}

TEST(ExportSettingsSheet, LimitOffPassesNoCapButTheFloor) {
    // The stored cap means the limit opens switched on, so the single click below turns it off.
    // Floor 90 lies above quality 80 and has to come out as 80 even though no limit uses it.
    SheetFixture f(ExportFormat::jpeg, JPEGOptions{.quality = 80, .maxBytes = 5'000'000, .floor = 90});
    f.find<QCheckBox>("limit")->click();
    // Would be refused with the limit on. With it off the text is not checked, so a leftover bad
    // value cannot block Save.
    f.find<QLineEdit>("megabytes")->setText(QStringLiteral("abc"));
    f.save();
    ASSERT_EQ(f.applied.calls, 1);
    EXPECT_FALSE(f.applied.jpeg.maxBytes);
    EXPECT_EQ(f.applied.jpeg.floor, 80);
}

TEST(ExportSettingsSheet, WebPQualityPassesUntouchedAndSlidersRound) {
    {
        // A QSlider holds whole numbers, so 85.5 cannot survive a trip through it. The exact 85.5
        // must come back if the slider was not moved. Effort has no such exception: 9 is beyond
        // the range and is saved as 6.
        SheetFixture f(ExportFormat::webp, {}, WebPOptions{.lossless = false, .lossyQuality = 85.5f, .effort = 9});
        EXPECT_EQ(f.find<QSlider>("effort")->value(), 6);
        f.save();
        ASSERT_EQ(f.applied.calls, 1);
        EXPECT_EQ(f.applied.webp.lossyQuality, 85.5f);
        EXPECT_EQ(f.applied.webp.effort, 6);
    }
    {
        SheetFixture f(ExportFormat::webp, {}, WebPOptions{.lossless = false, .lossyQuality = 85.5f, .effort = 4});
        // Moving the slider gives up the stored fraction: 70 replaces 85.5. Switching to lossless
        // afterwards disables the slider but still saves its 70, so the value is there when the
        // user returns to lossy.
        f.find<QSlider>("webpQuality")->setValue(70);
        f.find<QCheckBox>("lossless")->click();
        EXPECT_FALSE(f.find<QSlider>("webpQuality")->isEnabled());
        f.find<QSlider>("effort")->setValue(2);
        f.save();
        EXPECT_EQ(f.applied.webp.lossyQuality, 70.f);
        EXPECT_TRUE(f.applied.webp.lossless);
        EXPECT_EQ(f.applied.webp.effort, 2);
    }
}

TEST(ExportSettingsSheet, ColourControlsAndFlattenColour) {
    SheetFixture f(ExportFormat::png);
    auto* profile = f.find<QWidget>("profile");
    // Picked by position among the child buttons, so a segment added or moved ahead of it would
    // make this click a different policy.
    profile->findChildren<QPushButton*>()[1]->click(); // "Convert to sRGB"
    f.find<QCheckBox>("icc")->click();
    f.find<QCheckBox>("exif")->click();
    f.find<QCheckBox>("xmp")->click();
    // One click each moves ICC, EXIF and XMP from keep to strip, but GPS the other way, from strip
    // to keep: the defaults leave out the position and retain the rest.
    f.find<QCheckBox>("gps")->click();
    auto* flatten = f.find<FlattenColourControl>("flatten");
    flatten->textField()->setText(QString());
    QTest::keyClicks(flatten->textField(), QStringLiteral("#FF8800"));
    // Makes the text "#FF8800zz", a valid colour with a bad tail. The two backspaces below remove
    // just that tail, after which the same sheet saves.
    QTest::keyClicks(flatten->textField(), QStringLiteral("zz"));
    // While the field shows its error Save stores nothing and the sheet stays open.
    f.save();
    EXPECT_EQ(f.applied.calls, 0);
    EXPECT_TRUE(f.sheet->isVisible());
    QTest::keyClick(flatten->textField(), Qt::Key_Backspace);
    QTest::keyClick(flatten->textField(), Qt::Key_Backspace);
    f.save();
    ASSERT_EQ(f.applied.calls, 1);
    EXPECT_EQ(f.applied.colour.profilePolicy, engine::ProfilePolicy::srgb);
    EXPECT_EQ(f.applied.colour.icc, engine::MetadataToggle::strip);
    EXPECT_EQ(f.applied.colour.exif, engine::MetadataToggle::strip);
    EXPECT_EQ(f.applied.colour.xmp, engine::MetadataToggle::strip);
    EXPECT_EQ(f.applied.colour.gps, engine::MetadataToggle::keep);
    EXPECT_EQ(f.applied.colour.flattenColour, "#FF8800");
}

TEST(ExportSettingsSheet, EveryOtherCloseIsCancel) {
    // A baseline instead of zero, because the shared box outlives a single sheet and may already
    // hold entries. app() runs first so that the box is not touched before the application exists.
    const std::size_t actionsBefore = [] {
        pelorin::ui::test::app();
        return pelorin::ui::ActionBox::shared().size();
    }();
    enum class Close { cancel, escape, reject, parentGone };
    for (Close how : {Close::cancel, Close::escape, Close::reject, Close::parentGone}) {
        // Held by pointer so that the parentGone case can destroy the parent window, and the sheet
        // with it, in the middle of the loop.
        auto f = std::make_unique<SheetFixture>(ExportFormat::jpeg);
        // Real edits, so that a close which wrongly applied them would have something to pass on.
        f->find<QSlider>("jpegQuality")->setValue(10);
        f->find<QCheckBox>("gps")->click();
        // An open sheet adds entries to the shared box. Without this check, the later return to
        // the baseline would prove nothing.
        EXPECT_GT(pelorin::ui::ActionBox::shared().size(), actionsBefore);
        const Applied* applied = &f->applied;
        switch (how) {
        case Close::cancel: f->find<QPushButton>("cancel")->click(); break;
        case Close::escape: QTest::keyClick(f->sheet, Qt::Key_Escape); break;
        case Close::reject: f->sheet->reject(); break;
        case Close::parentGone: {
            // Copied before reset(), because `applied` points into the fixture that is about to be
            // destroyed. For the same reason this case ends in `continue`: the common checks after
            // the switch read through that pointer.
            const int calls = applied->calls;
            f.reset();
            pelorin::ui::test::settle();
            EXPECT_EQ(calls, 0);
            EXPECT_EQ(pelorin::ui::ActionBox::shared().size(), actionsBefore);
            continue;
        }
        }
        pelorin::ui::test::settle();
        EXPECT_EQ(applied->calls, 0) << int(how);
        EXPECT_EQ(pelorin::ui::ActionBox::shared().size(), actionsBefore) << int(how);
    }
}

} // namespace
} // namespace pelorin::exporting::ui

namespace pelorin::exporting::ui {
namespace {

// Typing "#12345" passes through the valid "#123" on its way; Save must not store that.
TEST(ExportSettingsSheet, SaveIsRefusedWhileTheFlattenFieldShowsItsError) {
    SheetFixture f(ExportFormat::jpeg, {}, {}, ColourPolicy{.flattenColour = "white"});
    auto* flatten = f.find<FlattenColourControl>("flatten");
    flatten->textField()->selectAll();
    // Five digits are no valid form, while the three of "#123" were. A sheet that kept the last
    // valid value would save "#123" here, a colour the user never meant.
    QTest::keyClicks(flatten->textField(), QStringLiteral("#12345"));
    EXPECT_TRUE(flatten->showsError());
    // Both routes to Save are tried, the key in the field and the button, since a check made on
    // one alone would let the other store the wrong colour.
    QTest::keyClick(flatten->textField(), Qt::Key_Return);
    f.save();
    EXPECT_EQ(f.applied.calls, 0);
    EXPECT_TRUE(f.sheet->isVisible());
    QTest::keyClicks(flatten->textField(), QStringLiteral("6"));
    EXPECT_FALSE(flatten->showsError());
    f.save();
    ASSERT_EQ(f.applied.calls, 1);
    EXPECT_EQ(f.applied.colour.flattenColour, "#123456");
}

// The megabyte field shows the stored cap to hundredths; a cap the user did not edit (hidden for
// WebP, or shown and left alone, or the limit turned off and on again) keeps its stored bytes.
TEST(ExportSettingsSheet, AnUneditedLimitKeepsItsStoredBytes) {
    struct Case {
        ExportFormat format;
        const char* typed; // nullptr: not edited
        // Turns the limit off and on again before saving.
        bool toggle;
        std::optional<long long> expected;
    };
    // The last two rows are real edits. Typing 2.86 over the 2.86 already shown counts as one:
    // 2.86 * 1,048,576 = 2,998,927.36, so 2,998,927 bytes instead of the stored 3,000,000. Typing
    // 3 gives 3,145,728. In the other rows the stored number has to come through without being
    // rebuilt from the rounded text.
    for (const Case& c :
         {Case{ExportFormat::webp, nullptr, false, 3'000'000}, Case{ExportFormat::png, nullptr, false, 3'000'000},
          Case{ExportFormat::jpeg, nullptr, false, 3'000'000}, Case{ExportFormat::jpeg, nullptr, true, 3'000'000},
          Case{ExportFormat::jpeg, "2.86", false, 2'998'927}, Case{ExportFormat::jpeg, "3", false, 3'145'728}}) {
        SheetFixture f(c.format, JPEGOptions{.maxBytes = 3'000'000});
        if (c.toggle) {
            f.find<QCheckBox>("limit")->click();
            f.find<QCheckBox>("limit")->click();
        }
        if (c.typed) {
            auto* field = f.find<QLineEdit>("megabytes");
            field->selectAll();
            QTest::keyClicks(field, QString::fromUtf8(c.typed));
        }
        f.save();
        ASSERT_EQ(f.applied.calls, 1);
        EXPECT_EQ(f.applied.jpeg.maxBytes, c.expected) << int(c.format) << (c.typed ? c.typed : "-") << c.toggle;
    }
}

// Whether all of `widget` shows in the scroll area's visible part.
bool inScrolledView(QScrollArea* scroll, QWidget* widget) {
    // Puts the widget's rectangle into viewport coordinates, so the current scroll position is
    // taken into account. The widget must be a descendant of the viewport for mapTo(). One cut off
    // by an edge fails, as contains() needs the whole rectangle; isVisible() is asked as well
    // because a hidden widget still has a geometry.
    const QRect rect(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    return widget->isVisible() && scroll->viewport()->rect().contains(rect);
}

// A refused Save brings its reason into view: at the main window's default size the JPEG sheet
// scrolls, and Save scrolls it to the red line and puts the focus in the field to mend, wherever
// the user had scrolled to.
TEST(ExportSettingsSheet, ARefusedSaveBringsItsErrorIntoView) {
    // The two fields are checked at Save and lie at different heights in the sheet, so one case
    // has to scroll down to its error and the other back up.
    enum class Refusal { flattenColour, sizeLimit };
    for (Refusal refusal : {Refusal::flattenColour, Refusal::sizeLimit}) {
        pelorin::ui::test::app();
        QWidget main;
        main.resize(1068, 688);
        main.show();
        // Built without the fixture because the window's size decides whether the sheet scrolls.
        // No callback is given: each Save in this test is meant to be refused.
        QDialog* sheet = ExportSettingsSheet::present(&main, ExportFormat::jpeg, JPEGOptions{.maxBytes = 3'000'000}, {},
                                                      {}, nullptr);
        ASSERT_TRUE(pelorin::ui::test::waitShown(sheet));
        auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("sheetScroll"));
        ASSERT_TRUE(scroll);
        QScrollBar* bar = scroll->verticalScrollBar();
        // A precondition: if everything fitted without scrolling, the in-view checks below would
        // pass whatever Save did.
        ASSERT_GT(bar->maximum(), 0) << "the sheet scrolls at this size";
        QLineEdit* field = nullptr;
        QLabel* error = nullptr;
        if (refusal == Refusal::flattenColour) {
            auto* flatten = sheet->findChild<FlattenColourControl*>(QStringLiteral("flatten"));
            field = flatten->textField();
            error = flatten->errorLabel();
            // Scrolled just far enough to reach the field, which then sits on the bottom edge.
            scroll->ensureWidgetVisible(field, 0, 0);
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("orange"));
        } else {
            field = sheet->findChild<QLineEdit*>(QStringLiteral("megabytes"));
            error = sheet->findChild<QLabel*>(QStringLiteral("sizeError"));
            bar->setValue(0);
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("0"));
            // Set after the typing, so that Save starts with the megabyte field scrolled away and
            // has to bring it back.
            bar->setValue(bar->maximum()); // then down to the colours before saving
        }
        pelorin::ui::test::settle();
        sheet->findChild<QPushButton*>(QStringLiteral("save"))->click();
        pelorin::ui::test::settle();
        EXPECT_TRUE(sheet->isVisible()) << int(refusal);
        EXPECT_TRUE(error->isVisible()) << int(refusal);
        EXPECT_TRUE(inScrolledView(scroll, error)) << int(refusal);
        EXPECT_TRUE(inScrolledView(scroll, field)) << int(refusal);
        EXPECT_EQ(sheet->focusWidget(), field) << int(refusal);
        sheet->reject();
        pelorin::ui::test::settle();
    }
}

// While a colour that is not one is typed, the flatten row's label stays level with its field and
// the field and its error line stay in view (centred on the taller row, the label slid down out of
// the scrolled view with the error line).
TEST(ExportSettingsSheet, TypingAWrongFlattenColourKeepsTheRowInView) {
    pelorin::ui::test::app();
    QWidget main;
    main.resize(1068, 688);
    main.show();
    QDialog* sheet = ExportSettingsSheet::present(&main, ExportFormat::jpeg, {}, {}, {}, nullptr);
    ASSERT_TRUE(pelorin::ui::test::waitShown(sheet));
    auto* scroll = sheet->findChild<QScrollArea*>(QStringLiteral("sheetScroll"));
    auto* flatten = sheet->findChild<FlattenColourControl*>(QStringLiteral("flatten"));
    QLabel* label = nullptr;
    // The label is found by its text, so rewording it in the sheet makes the ASSERT below fail
    // rather than skipping the checks.
    for (QLabel* l : sheet->findChildren<QLabel*>())
        if (l->text() == QStringLiteral("Flatten transparency to:")) label = l;
    ASSERT_TRUE(scroll && flatten && label);
    QLineEdit* field = flatten->textField();
    scroll->ensureWidgetVisible(field, 0, 0); // the field on the bottom edge, as after scrolling to it
    pelorin::ui::test::settle();
    // Height of a widget's centre in the sheet's coordinates. The label and the field may have
    // different parents, so their own y() values could not be compared.
    const auto middle = [&](QWidget* w) { return w->mapTo(sheet, w->rect().center()).y(); };
    field->setFocus();
    field->selectAll();
    // No Save in this test: the error line appears from typing alone, making the row taller while
    // the field is at the bottom edge.
    QTest::keyClicks(field, QStringLiteral("orange"));
    pelorin::ui::test::settle();
    ASSERT_TRUE(flatten->errorLabel()->isVisible());
    // Two pixels of slack cover rounding of the centres of widgets of different heights; centring
    // the label on the row grown by the error line would be off by more.
    EXPECT_LE(std::abs(middle(label) - middle(field)), 2);
    EXPECT_TRUE(inScrolledView(scroll, label));
    EXPECT_TRUE(inScrolledView(scroll, field));
    EXPECT_TRUE(inScrolledView(scroll, flatten->errorLabel()));
    sheet->reject();
    pelorin::ui::test::settle();
}

// At the main window's default size the JPEG sheet, its size error shown, keeps Save and Cancel in
// view, and the error line has the height of its text (never squeezed to part of a line).
TEST(ExportSettingsSheet, ButtonsAndTheSizeErrorAreInViewAtTheDefaultWindowSize) {
    pelorin::ui::test::app();
    QWidget main;
    main.resize(1068, 688);
    main.show();
    QDialog* sheet = ExportSettingsSheet::present(&main, ExportFormat::jpeg, JPEGOptions{.maxBytes = 3'000'000}, {}, {},
                                                  nullptr);
    auto* field = sheet->findChild<QLineEdit*>("megabytes");
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("0"));
    sheet->findChild<QPushButton*>("save")->click();
    // Sizes and positions are read from here on, and they are settled only once the window has
    // been laid out and shown.
    pelorin::ui::test::waitShown(sheet);
    auto* error = sheet->findChild<QLabel*>("sizeError");
    ASSERT_TRUE(error->isVisible());
    // heightForWidth() is the height the wrapped text needs at the width the label actually got.
    // It is -1 for a label that does not wrap, which any height would satisfy, so the next check
    // asks for at least one full line of the font.
    EXPECT_GE(error->height(), error->heightForWidth(error->width()));
    EXPECT_GE(error->height(), error->fontMetrics().height());
    EXPECT_TRUE(QRect(QPoint(0, 0), sheet->size()).contains(QRect(error->mapTo(sheet, QPoint(0, 0)), error->size())));
    // The error line must not make the sheet outgrow its window; the frame is included in the
    // height allowed.
    EXPECT_LE(sheet->height(), main.frameGeometry().height());
    for (const char* name : {"save", "cancel"})
        EXPECT_TRUE(pelorin::ui::test::inViewUnscrolled(sheet, sheet->findChild<QPushButton*>(name))) << name;
    sheet->reject();
    pelorin::ui::test::settle();
}

} // namespace
} // namespace pelorin::exporting::ui
