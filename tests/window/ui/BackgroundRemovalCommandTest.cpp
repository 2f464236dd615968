// Remove Background (AI)… in the real window (offscreen), with the mask and the inspection stood
// in for: the beep and the missing-model alert, a failed mask, cancelling at each choice (no file,
// the photo's flags cleared), the tab's mark of unsaved work going with each end of a run, and a
// White JPEG written with its receipt and the final alert.
#include "WindowTestSupport.h"

#include "window/ui/BackgroundRemovalCommand.h"

#include "engine/EngineTypes.h"
#include "platform/Files.h"
#include "platform/Settings.h"
#include "subject/BackgroundRemoval.h"
#include "subject/BackgroundRemovalMaskRecord.h"
#include "testkit/TestImages.h"
#include "ui/Beep.h"
#include "ui/BusyBar.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace pelorin::window::ui::test {
namespace {

namespace fs = std::filesystem;
namespace Command = BackgroundRemovalCommand;
using pelorin::ui::test::AlertAnswerer;
using pelorin::ui::test::waitFor;

// Runs the window's remove-background command from the click to the files on disk, with the steps
// in the shared Command::services() table replaced so that no network is needed. The fixture saves
// that table, fills in its replacements and restores it afterwards; openReal puts a decoded photo
// in the active tab. A run then goes through availability, mask, inspection, format question, save
// panel and write, and the tests answer or hold it at these steps. A Gate placed inside a replaced
// step blocks it there, so the window can be examined before release() lets the work go on. The
// photo's two state flags and the folder's exact contents show how a run ended.
subject::MaskInspectionResult inspected(const subject::ForegroundMask& mask) {
    subject::MaskInspectionResult r;
    r.mask = mask;
    subject::ForegroundSegmenter installed;
    installed.info = [] {
        return std::optional(
            subject::SegmentationModelInfo{"isnet-general-use", std::string(64, 'a'), "OpenCV DNN", "4.6.0"});
    };
    installed.unavailableReason = [] { return std::optional<std::string>(); };
    r.receiptMask = subject::BackgroundRemovalMaskRecord(0, 0, {}, installed).receiptObject();
    // The record above is built without being given the mask, so the digest is set here from the
    // same mask that goes into r.mask; the receipt and the pixels it speaks of then agree.
    r.receiptMask["resolved_mask_sha256"] = subject::BackgroundRemovalMaskRecord::maskSHA256(mask);
    r.maskMs = 30;
    return r;
}

// Member order matters here: the temporary folders and the harness are declared before the window,
// so they are built first and outlive it. Tests steer the replaced steps through acceptMask and
// noForeground and read what happened from the two counters.
class BackgroundRemovalCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        w = h.make();
        w->show();
        pelorin::ui::test::waitShown(w.get());
        // The table is shared beyond this test, so it is copied before the first replacement.
        // Copied any later, TearDown would put this fixture's lambdas back, and they point to a
        // fixture that is gone by the next test.
        saved = Command::services();
        Command::services().unavailableReason = [] { return std::optional<std::string>(); };
        // Takes the network's place: it throws when noForeground is set, otherwise it returns the
        // source image with a mask of the same size in which each value is 255.
        Command::services().uprightMask = [this](const engine::SourceImage& source) -> BackgroundRemovalWork::Upright {
            if (noForeground) throw subject::BackgroundRemovalError::noForeground();
            subject::ForegroundMask mask;
            mask.width = source.image->width();
            mask.height = source.image->height();
            // The width is widened before the multiplication, so the product is computed as
            // std::size_t. For the 32 × 24 photo of these tests that gives 768 values.
            mask.values.assign(std::size_t(mask.width) * mask.height, 255);
            return {source.image, mask};
        };
        // Takes the inspection sheet's place and shows nothing, hence the null return. The answer
        // goes through asyncMain instead of a direct call to done, and acceptMask is read inside
        // that closure, so the value that counts is the one set when the closure runs.
        Command::services().inspect = [this](QWidget*, std::shared_ptr<const engine::PixelImage>,
                                             subject::ForegroundMask mask,
                                             subject::ui::MaskInspectionSheet::Done done) {
            ++inspections;
            platform::asyncMain([this, mask, done] { done(inspected(mask), acceptMask); });
            return nullptr;
        };
        pelorin::ui::beepFunction() = [this] { ++beeps; };
        // The folder checks below expect a receipt beside the written image, so the setting is
        // turned on here and not left to its default.
        platform::Settings::standard()->set("saveReceiptsBesideExports", true);
    }
    // Both the table and the beep hook hold lambdas that capture this fixture, so they are reset
    // before it is destroyed. The window goes here too, while the harness and the folders still
    // exist.
    void TearDown() override {
        Command::services() = saved;
        pelorin::ui::beepFunction() = nullptr;
        w.reset();
    }
    // The harness keeps the load that open() asks for, and this completes it by hand: the newest
    // completion is moved out, then called with the decoded file, so the photo is in its tab on
    // return. A sheet still closing from an earlier step is waited out first.
    void openReal(const fs::path& path) {
        ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
        w->session().open({path});
        auto completion = std::move(h.loads.back().completion);
        ASSERT_TRUE(completion);
        completion(TabSession::decode(path));
    }
    // A 32 × 24 photo's cut-out chosen as a transparent PNG, its write held inside `gate`.
    void startTransparentPngWriteHeldAt(Gate& gate, DocumentTabs::Document& d) {
        testkit::writePng(photos.path() / "IMG_1.png", {.width = 32, .height = 24});
        openReal(photos.path() / "IMG_1.png");
        // Handed back through a parameter because the ASSERT macros need a function returning
        // void. For the same reason callers wrap this helper in ASSERT_NO_FATAL_FAILURE: a failed
        // assertion leaves the helper, not the test.
        d = w->session().activeDocument();
        // Set before the command starts so that the write cannot get past it. When the helper
        // returns, the mask has been made and the write is blocked in this hook with its result
        // unpublished.
        Command::services().collaborators.beforePublish = gate.hold();
        w->removeBackground();
        ASSERT_TRUE(waitFor([&] { return visibleBox("backgroundRemovalFormat") != nullptr; }));
        for (QAbstractButton* b : visibleBox("backgroundRemovalFormat")->buttons())
            if (b->text() == "Transparent PNG") b->click();
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(waitFor([&] { return (panel = pelorin::ui::test::visibleTopLevel<QFileDialog>()) != nullptr; }));
        // accept() is protected in QFileDialog, so it is called by name through the meta-object.
        // The proposed folder and file name are left as they are, which is why the tests can
        // predict the output's name.
        QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
        ASSERT_TRUE(waitFor([&] { return gate.hasEntered(); }));
    }
    // Lists everything in the photo folder, so comparing it with an exact list also catches
    // leftover temporary files. Directory order is unspecified, hence the sort: "IMG_1.png" comes
    // before "IMG_1_background-removed.png" because '.' sorts before '_'.
    std::vector<std::string> folder() {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(photos.path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    QMessageBox* visibleBox(const QString& name) { return pelorin::ui::test::visibleTopLevel<QMessageBox>(name); }

    testkit::TempHome home;
    testkit::TempDir photos;
    Harness h;
    std::unique_ptr<DocumentWindow> w;
    Command::Services saved;
    int beeps = 0, inspections = 0;
    bool acceptMask = true, noForeground = false;
};

TEST_F(BackgroundRemovalCommandTest, NothingToCutOutAndNoModel) {
    // No photo is open yet, so the command has nothing to work on and answers with a beep.
    w->removeBackground();
    EXPECT_EQ(beeps, 1);
    testkit::writePng(photos.path() / "IMG_1.png", {.width = 32, .height = 24});
    openReal(photos.path() / "IMG_1.png");
    // Loading and checking the network takes seconds the first time: it is asked under the
    // progress sheet, never on the window's thread.
    Gate gate;
    Command::services().unavailableReason = [hold = gate.hold()] {
        hold();
        return std::optional(subject::SegmentationModel::missingModelText());
    };
    AlertAnswerer answerer;
    w->removeBackground();
    ASSERT_TRUE(waitFor([&] { return gate.hasEntered(); }));
    // Looked up as a child of the window, which also finds it while it is still hidden; its
    // visibility is waited for separately below.
    QMessageBox* progress = w->findChild<QMessageBox*>(QStringLiteral("backgroundRemovalProgress"));
    ASSERT_TRUE(progress);
    EXPECT_TRUE(waitFor([&] { return progress->isVisible(); }));
    EXPECT_TRUE(answerer.seen.empty());
    gate.release();
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
    EXPECT_EQ(answerer.seen[0].text, "Remove Background requires the on-device segmentation model");
    EXPECT_EQ(answerer.seen[0].informative.toStdString(),
              subject::SegmentationModel::missingModelText() + " No substitute mask was made.");
    EXPECT_TRUE(answerer.seen[0].informational) << "a photo handed over would wait on it";
    // The run stopped at the availability check: no mask reached the inspection, and the photo is
    // free for another run.
    EXPECT_EQ(inspections, 0);
    EXPECT_FALSE(w->session().activeDocument()->backgroundRemovalInFlight);
}

// While the mask is made: the progress sheet with its spinner and Stop; it goes by itself when
// the mask is ready. Stop gives the window back at once, before the network's call has ended, and
// the mask that call makes afterwards is dropped: no inspection, no flags, nothing written.
TEST_F(BackgroundRemovalCommandTest, TheProgressSheetGoesWithTheMaskOrAtOnceOnStop) {
    testkit::writePng(photos.path() / "IMG_1.png", {.width = 32, .height = 24});
    openReal(photos.path() / "IMG_1.png");
    // Copied once, before the loop. Taken inside it, the second round would wrap the first round's
    // wrapper and call into a gate that no longer exists.
    const auto make = Command::services().uprightMask;
    // With the mask refused, the round that is not stopped ends at the inspection, so no format
    // question stays open and nothing is written.
    acceptMask = false;
    for (bool stopped : {false, true}) {
        Gate gate;
        Command::services().uprightMask = [make, hold = gate.hold()](const engine::SourceImage& source) {
            hold();
            return make(source);
        };
        // The counter runs on across both rounds, so each round compares against its own starting
        // value.
        const int inspectionsBefore = inspections;
        w->removeBackground();
        // The sheet may be deleted once it closes; QPointer then turns null, and the checks below
        // accept either null or hidden.
        QPointer<QMessageBox> progress;
        ASSERT_TRUE(waitFor([&] {
            progress = w->findChild<QMessageBox*>(QStringLiteral("backgroundRemovalProgress"));
            return progress && progress->isVisible();
        }));
        EXPECT_EQ(progress->text(), QStringLiteral("Finding foreground with the on-device segmentation model\u2026"));
        auto* bar = progress->findChild<pelorin::ui::BusyBar*>(); // never drawn full
        ASSERT_NE(bar, nullptr);
        auto* stop = progress->findChild<QPushButton*>(QStringLiteral("stop"));
        ASSERT_NE(stop, nullptr);
        EXPECT_TRUE(stop->isVisible());
        EXPECT_EQ(stop->text(), QStringLiteral("Stop"));
        // The bar under the texts and above Stop, inside the sheet's margins (it sat flush on the
        // sheet's bottom edge, under the button).
        const QRect barAt(bar->mapTo(progress, QPoint()), bar->size());
        const QRect stopAt(stop->mapTo(progress, QPoint()), stop->size());
        const QRect inside = progress->rect().marginsRemoved(progress->layout()->contentsMargins());
        EXPECT_TRUE(inside.contains(barAt))
            << "bar " << barAt.x() << "," << barAt.y() << " " << barAt.width() << "x" << barAt.height() << " in "
            << inside.x() << "," << inside.y() << " " << inside.width() << "x" << inside.height();
        // QRect::bottom() is the last row inside the rectangle, so strictly less means the two
        // share no row: a bar at top 100 with height 6 ends at 105, and a button starting at 106
        // passes.
        EXPECT_LT(barAt.bottom(), stopAt.top());
        // This is the object name Qt itself gives the informative text's label inside a
        // QMessageBox.
        auto* informative = progress->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(barAt.left(), informative->mapTo(progress, QPoint()).x()) << "in the texts' column";
        EXPECT_GT(barAt.top(), informative->mapTo(progress, QPoint(0, informative->height())).y());
        // Without this wait Stop could be clicked before the mask's call had begun, and the test
        // would not show that a running call can be abandoned.
        ASSERT_TRUE(waitFor([&] { return gate.hasEntered(); }));
        if (stopped) {
            stop->click();
            // Back at once, the network still inside its call.
            ASSERT_TRUE(waitFor([&] { return !progress || !progress->isVisible(); }));
            EXPECT_FALSE(w->sheetAttached());
            EXPECT_FALSE(w->session().activeDocument()->backgroundRemovalInFlight);
            gate.release();
            // Gives the late mask time to come back to the window's thread; checked any sooner,
            // the unchanged count would prove nothing.
            pelorin::ui::test::settle();
            EXPECT_EQ(inspections, inspectionsBefore);
            EXPECT_FALSE(w->session().activeDocument()->backgroundRemovalInFlight);
        } else {
            gate.release();
            ASSERT_TRUE(waitFor([&] { return inspections == inspectionsBefore + 1; }));
            EXPECT_TRUE(!progress || !progress->isVisible());
        }
    }
    EXPECT_EQ(folder(), std::vector<std::string>{"IMG_1.png"});
}

TEST_F(BackgroundRemovalCommandTest, AFailedMaskSaysSoAndCancellingAtEachChoiceLeavesNothing) {
    testkit::writePng(photos.path() / "IMG_1.png", {.width = 32, .height = 24});
    openReal(photos.path() / "IMG_1.png");
    auto d = w->session().activeDocument();
    {
        noForeground = true;
        AlertAnswerer answerer;
        w->removeBackground();
        ASSERT_TRUE(waitFor([&] {
            // All alerts seen so far are searched, so the wait does not depend on this one being
            // the first.
            for (const auto& s : answerer.seen)
                if (s.text == "Couldn\u2019t create AI mask") return true;
            return false;
        }));
        // The wording of the segmentation step's own error.
        EXPECT_EQ(answerer.seen.back().informative.toStdString(),
                  subject::BackgroundRemovalError::noForeground().errorDescription());
        EXPECT_FALSE(d->backgroundRemovalInFlight);
        // Reset so that the cases below get a mask and can reach the later steps.
        noForeground = false;
    }
    struct Case {
        const char* where;
        std::function<void()> prepare;
        // Called right after the command starts, so an answer that needs a box or panel waits for
        // it itself.
        std::function<void()> answer; // run once the step shows
    };
    auto clickFormat = [this](const QString& title) {
        ASSERT_TRUE(waitFor([&] { return visibleBox("backgroundRemovalFormat") != nullptr; }));
        QMessageBox* box = visibleBox("backgroundRemovalFormat");
        // By the time the format is asked the mask has been accepted but not written, so the photo
        // must already count as having work pending.
        EXPECT_TRUE(w->session().activeDocument()->bgPending());
        for (QAbstractButton* b : box->buttons())
            if (b->text() == title) b->click();
    };
    // The order matters: the first case makes the inspection refuse, the second makes it accept
    // again, and the last two have an empty prepare because they rely on that.
    const Case cases[] = {
        {"the inspection", [this] { acceptMask = false; }, [] {}},
        {"the format question", [this] { acceptMask = true; }, [&] { clickFormat("Cancel"); }},
        {"Escape in the format question", [] {},
         [this] {
             ASSERT_TRUE(waitFor([&] { return visibleBox("backgroundRemovalFormat") != nullptr; }));
             QTest::keyClick(visibleBox("backgroundRemovalFormat"), Qt::Key_Escape);
         }},
        {"the save panel", [] {},
         [&] {
             clickFormat("Transparent PNG");
             QFileDialog* panel = nullptr;
             ASSERT_TRUE(
                 waitFor([&] { return (panel = pelorin::ui::test::visibleTopLevel<QFileDialog>()) != nullptr; }));
             QMetaObject::invokeMethod(panel, "reject", Qt::DirectConnection);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        c.prepare();
        w->removeBackground();
        // Checked without a wait: the flag must be up as soon as the command returns, before any
        // step has been answered.
        EXPECT_TRUE(d->backgroundRemovalInFlight);
        c.answer();
        ASSERT_TRUE(waitFor([&] { return !d->backgroundRemovalInFlight; }));
        EXPECT_FALSE(d->bgPending());
        EXPECT_EQ(folder(), std::vector<std::string>{"IMG_1.png"});
    }
}

// Issue: the tab kept its mark of unsaved work after the run had ended, though closing it asked
// nothing. The mark shows while the inspected mask waits to be written and goes with the run's end,
// whichever it is.
TEST_F(BackgroundRemovalCommandTest, TheTabsMarkGoesWhenTheRunEnds) {
    testkit::writePng(photos.path() / "IMG_1.png", {.width = 32, .height = 24});
    openReal(photos.path() / "IMG_1.png");
    auto d = w->session().activeDocument();
    auto marked = [&] { return w->tabStrip()->tabs().at(0).isUnsaved; };
    // Finds an alert by its text, since the failure and the success are told apart here by what
    // they say. It returns null when no such box is visible.
    auto shownBox = [](const QString& text) -> QMessageBox* {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->text() == text)
                return box;
        return nullptr;
    };
    auto chooseAndSave = [&] {
        for (QAbstractButton* b : visibleBox("backgroundRemovalFormat")->buttons())
            if (b->text() == "Transparent PNG") b->click();
        QFileDialog* panel = nullptr;
        ASSERT_TRUE(waitFor([&] { return (panel = pelorin::ui::test::visibleTopLevel<QFileDialog>()) != nullptr; }));
        QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
    };
    // The order matters here too: the failing hook stays installed until the success case clears
    // it, and that last case is the one that adds files to the folder.
    const struct {
        const char* end;
        std::function<void()> answer; // once the format question shows
        const char* alert;            // what the run's end says, if anything
    } cases[] = {
        {"Cancel at \u201cComposite background\u201d",
         [&] {
             for (QAbstractButton* b : visibleBox("backgroundRemovalFormat")->buttons())
                 if (b->text() == "Cancel") b->click();
         },
         nullptr},
        {"the removal failed",
         [&] {
             // Thrown just before publishing, so the run fails after the mask and the save panel
             // have both succeeded.
             Command::services().collaborators.beforePublish = [] { throw std::runtime_error("The disk is full."); };
             chooseAndSave();
         },
         "Background removal failed"},
        {"success",
         [&] {
             Command::services().collaborators.beforePublish = nullptr;
             chooseAndSave();
         },
         "Background removed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.end);
        ASSERT_FALSE(marked());
        w->removeBackground();
        ASSERT_TRUE(waitFor([&] { return visibleBox("backgroundRemovalFormat") != nullptr; }));
        EXPECT_TRUE(waitFor(marked)) << "no mark while the mask waits";
        c.answer();
        QPointer<QMessageBox> said;
        if (c.alert) ASSERT_TRUE(waitFor([&] { return (said = shownBox(QString::fromUtf8(c.alert))) != nullptr; }));
        // Checked while the alert is still open: the mark has to go with the end of the run, not
        // with the user closing the message.
        EXPECT_TRUE(waitFor([&] { return !d->backgroundRemovalInFlight && !marked(); })) << "the mark stayed";
        if (said) said->close();
        ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    }
    // Three runs leave one image and one receipt. The cancelled and the failed run added nothing,
    // and the successful one still got the plain name.
    EXPECT_EQ(folder(), (std::vector<std::string>{"IMG_1.png", "IMG_1_background-removed.png",
                                                  "IMG_1_background-removed.png.pelorinreceipt"}));
}

// A White JPEG with its receipt, then the final alert, which only tells: a photo handed over
// while it is up opens at once, behind it.
TEST_F(BackgroundRemovalCommandTest, AWhiteJPEGWithItsReceipt) {
    testkit::writePng(photos.path() / "IMG_1.png", {.width = 32, .height = 24});
    openReal(photos.path() / "IMG_1.png");
    auto d = w->session().activeDocument();
    w->removeBackground();
    ASSERT_TRUE(waitFor([&] { return visibleBox("backgroundRemovalFormat") != nullptr; }));
    QStringList titles;
    for (QAbstractButton* b : visibleBox("backgroundRemovalFormat")->buttons()) titles << b->text();
    // Sorted so that the check covers which choices are offered and not the order in which the box
    // lists them.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Cancel", "Transparent PNG", "Transparent TIFF", "Transparent WebP", "White JPEG"}));
    for (QAbstractButton* b : visibleBox("backgroundRemovalFormat")->buttons())
        if (b->text() == "White JPEG") b->click();
    QFileDialog* panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = pelorin::ui::test::visibleTopLevel<QFileDialog>()) != nullptr; }));
    EXPECT_TRUE(d->bgPending()) << "closing the tab now asks first";
    EXPECT_EQ(panel->nameFilters(), QStringList{"JPEG image (*.jpg)"});
    EXPECT_EQ(pelorin::ui::test::asks(panel),
              (pelorin::ui::test::ChooserAsks{.title = "Remove Background (AI)",
                                              .folder = pelorin::ui::test::shownFolder(photos.path()),
                                              .name = "IMG_1_background-removed.jpg",
                                              .acceptLabel = "Save"}));
    QMetaObject::invokeMethod(panel, "accept", Qt::DirectConnection);
    QPointer<QMessageBox> done;
    ASSERT_TRUE(waitFor([&] { return (done = visibleBox("backgroundRemoved")) != nullptr; }));
    EXPECT_EQ(done->text(), "Background removed");
    EXPECT_EQ(done->informativeText().toStdString(),
              std::string("Background removed using AI masking. ") + subject::BackgroundRemoval::inspectionCaution +
                  "\n\nA job receipt (source, settings and AI disclosure) was saved alongside it.");
    // IMG_2.png is never created. The harness holds the load, so the new tab is enough to show
    // that the open was not kept waiting, and the file is missing from the folder list below.
    w->session().open({photos.path() / "IMG_2.png"});
    EXPECT_EQ(w->session().tabs().count(), 2u) << "the photo waited for the alert";
    EXPECT_TRUE(done && done->isVisible()) << "the alert went with the photo's opening";
    if (done) done->close();
    EXPECT_EQ(folder(), (std::vector<std::string>{"IMG_1.png", "IMG_1_background-removed.jpg",
                                                  "IMG_1_background-removed.jpg.pelorinreceipt"}));
    const auto receipt = nlohmann::json::parse(
        testkit::readText(photos.path() / "IMG_1_background-removed.jpg.pelorinreceipt"));
    EXPECT_EQ(receipt.at("disclosure"), nlohmann::json::array({"CLAIM-BGREMOVE"}));
    EXPECT_FALSE(d->backgroundRemovalInFlight);
    EXPECT_FALSE(d->bgPending());
}

// The memory the network's run and the write leave in their threads' arenas goes back to the
// system as each ends, and not before: after the mask is made, after the write, after a mask Stop
// dropped only once the network's call has ended.
TEST_F(BackgroundRemovalCommandTest, TheMasksMakingAndTheWriteHandTheirFreeMemoryBackAsTheyEnd) {
    // Counts the hand-backs through the whole test: 1 once the first mask is made, 2 after its
    // write, and 3 when the stopped run's call finally returns.
    int handedBack = 0;
    Command::services().returnFreeMemory = [&] { ++handedBack; };
    {
        Gate gate;
        DocumentTabs::Document d;
        ASSERT_NO_FATAL_FAILURE(startTransparentPngWriteHeldAt(gate, d));
        EXPECT_EQ(handedBack, 1) << "the mask was made";
        AlertAnswerer answerer;
        gate.release();
        ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
        EXPECT_EQ(answerer.seen[0].text, "Background removed");
        EXPECT_EQ(handedBack, 2) << "the write ended";
        // The hook holds this block's gate, which is about to go out of scope, so it is removed
        // before the next run.
        Command::services().collaborators.beforePublish = nullptr;
    }
    Gate gate;
    const auto make = Command::services().uprightMask;
    Command::services().uprightMask = [make, hold = gate.hold()](const engine::SourceImage& source) {
        hold();
        return make(source);
    };
    w->removeBackground();
    ASSERT_TRUE(waitFor([&] { return gate.hasEntered(); }));
    QPointer<QMessageBox> progress = w->findChild<QMessageBox*>(QStringLiteral("backgroundRemovalProgress"));
    ASSERT_TRUE(progress);
    progress->findChild<QPushButton*>(QStringLiteral("stop"))->click();
    ASSERT_TRUE(waitFor([&] { return !w->sheetAttached(); }));
    // The sheet has already gone, yet the count must not move: the thread is still using its
    // memory until the gate opens.
    EXPECT_EQ(handedBack, 2) << "the network is still inside its call";
    gate.release();
    ASSERT_TRUE(waitFor([&] { return handedBack == 3; }));
}

// Closing the tab while its cut-out is being written asks first; closing anyway lets the write
// finish: image and receipt published whole, nothing staged left, the final alert, the flags of
// the closed photo cleared.
TEST_F(BackgroundRemovalCommandTest, ClosingTheTabDuringTheWriteAsksThenTheWriteFinishes) {
    Gate gate;
    DocumentTabs::Document d;
    ASSERT_NO_FATAL_FAILURE(startTransparentPngWriteHeldAt(gate, d));

    AlertAnswerer answerer;
    answerer.answers = {0, 0}; // "Close", then the final alert's OK
    w->session().requestClose(d->id);
    ASSERT_TRUE(waitFor([&] { return !answerer.seen.empty(); }));
    EXPECT_EQ(answerer.seen[0].text, "Close without exporting?");
    EXPECT_EQ(answerer.seen[0].informative.toStdString(), TabCommands::closeConfirmText(*d));
    // The tab goes although the write is still blocked in the gate. The test's own d keeps the
    // photo's flags readable after that.
    ASSERT_TRUE(waitFor([&] { return w->session().tabs().isEmpty(); }));
    EXPECT_TRUE(d->bgPending()) << "the write is still running";

    gate.release();
    ASSERT_TRUE(waitFor([&] { return answerer.seen.size() >= 2; }));
    EXPECT_EQ(answerer.seen[1].text, "Background removed");
    EXPECT_EQ(answerer.seen[1].parent, w.get());
    EXPECT_EQ(folder(), (std::vector<std::string>{"IMG_1.png", "IMG_1_background-removed.png",
                                                  "IMG_1_background-removed.png.pelorinreceipt"}));
    const auto receipt = nlohmann::json::parse(
        testkit::readText(photos.path() / "IMG_1_background-removed.png.pelorinreceipt"));
    // The digest in the receipt is compared with one computed from the file on disk, so a receipt
    // describing other bytes than those published would fail here.
    EXPECT_EQ(receipt.at("output_sha256"), platform::files::sha256File(photos.path() / "IMG_1_background-removed.png"));
    EXPECT_FALSE(d->backgroundRemovalInFlight);
    EXPECT_FALSE(d->bgPending());
}

// The window itself going away while the write runs (the program ending): the write still
// publishes whole and its outcome finds no window to report on, and nothing crashes.
TEST_F(BackgroundRemovalCommandTest, TheWindowGoingAwayDuringTheWriteLeavesAWholeFile) {
    Gate gate;
    DocumentTabs::Document d;
    ASSERT_NO_FATAL_FAILURE(startTransparentPngWriteHeldAt(gate, d));

    AlertAnswerer answerer;
    // Destroyed while the write is blocked in the gate, so the outcome arrives when there is no
    // window. TearDown's own reset then finds the pointer already empty, which does no harm.
    w.reset();
    gate.release();
    ASSERT_TRUE(waitFor([&] { return !d->backgroundRemovalInFlight; }));
    // An alert could still be on its way after the flag clears, so pending events get their turn
    // before its absence is checked.
    pelorin::ui::test::settle();
    EXPECT_TRUE(answerer.seen.empty());
    EXPECT_FALSE(d->bgPending());
    EXPECT_EQ(folder(), (std::vector<std::string>{"IMG_1.png", "IMG_1_background-removed.png",
                                                  "IMG_1_background-removed.png.pelorinreceipt"}));
}

} // namespace
} // namespace pelorin::window::ui::test
