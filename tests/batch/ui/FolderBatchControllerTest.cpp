// The in-app folder batch against the real walker, preflight and export controller: the drop
// rules, each question and its loop, the empty-folder texts, and what Queue and Cancel submit.
#include "filesmenu/ui/FilesWindowFixture.h"

#include "batch/ui/FolderBatchController.h"
#include "export/PipelineHarness.h"
#include "testkit/MixedFolder.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"
#include "ui/ChooserAsks.h"
#include "ui/XStacking.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace pelorin::batch::ui {

using namespace pelorin::filesmenu;
using namespace pelorin::filesmenu::ui;
namespace {

using Controller = FolderBatchController;

QMessageBox* waitForBox(const char* name) { return waitForDialog<QMessageBox>(name); }

QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == title) return qobject_cast<QPushButton*>(b);
    return nullptr;
}

// Records every flow's submissions instead of exporting (the Queue case uses the real one).
struct RecordingEnvironment {
    std::vector<exporting::Submission> submitted;
    int optionsRead = 0; // once per preflight begun
    Controller::Environment saved = Controller::environment();
    RecordingEnvironment() {
        Controller::environment().options = [this] {
            ++optionsRead;
            return pipelinetest::exactX2();
        };
        Controller::environment().submit = [this](exporting::Submission s) { submitted.push_back(std::move(s)); };
    }
    ~RecordingEnvironment() { Controller::environment() = saved; }
};

// Without a window manager nothing keeps a question above the window that asked: when that
// window comes to the front again (the launch resolving, the window shown again), the question
// comes back over it rather than staying hidden behind it. (Stacking is the X server's: looked
// at in the run on a virtual X server, batch_ui.xvfb.)
TEST(FolderBatchRecursion, TheQuestionComesBackOverTheWindowThatAsked) {
    FilesWindowFixture f;
    f.showMain();
    std::optional<bool> answer;
    Controller::presentRecursionChoice(f.main.get(), [&](std::optional<bool> a) { answer = a; });
    auto* box = waitForBox("recursionQuestion");
    ASSERT_TRUE(box);
    test::settle();
    // As the launch brings the window to the front.
    f.main->raise();
    f.main->activateWindow();
    test::settle();
    if (test::stackingIndex(box))
        EXPECT_TRUE(test::waitFor([&] { return *test::stackingIndex(box) > *test::stackingIndex(f.main.get()); }));
    EXPECT_TRUE(test::waitFor([&] { return QApplication::activeWindow() == box; }));
    QTest::keyClick(box, Qt::Key_Escape);
    test::settle();
    EXPECT_FALSE(answer);
}

TEST(FolderBatchRecursion, AnswersTheCheckboxOnContinueAndNothingOtherwise) {
    struct Case {
        const char* name;
        bool check;
        int ending; // 0 Continue, 1 Cancel, 2 Escape
        std::optional<bool> expected;
    };
    for (const Case& c : {Case{"continue, unchecked", false, 0, false}, Case{"continue, checked", true, 0, true},
                          Case{"cancel", true, 1, std::nullopt}, Case{"escape", true, 2, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        FilesWindowFixture f;
        f.showMain();
        int calls = 0;
        std::optional<bool> answer;
        Controller::presentRecursionChoice(f.main.get(), [&](std::optional<bool> a) {
            ++calls;
            answer = a;
        });
        auto* box = waitForBox("recursionQuestion");
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), "Include subfolders?");
        EXPECT_EQ(box->informativeText(),
                  "Pelorin can enlarge just the photos directly inside this folder, or walk every subfolder too.");
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->parentWidget(), f.main.get());
        ASSERT_TRUE(box->checkBox());
        EXPECT_EQ(box->checkBox()->text(), "Include subfolders");
        EXPECT_FALSE(box->checkBox()->isChecked());
        EXPECT_EQ(box->defaultButton()->text(), "Continue");
        box->checkBox()->setChecked(c.check);
        if (c.ending == 0) buttonTitled(box, "Continue")->click();
        else if (c.ending == 1) buttonTitled(box, "Cancel")->click();
        else QTest::keyClick(box, Qt::Key_Escape);
        ASSERT_TRUE(test::waitFor([&] { return calls > 0; }));
        test::settle();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(answer, c.expected);
    }
}

TEST(FolderBatchDestination, RefusesTheInputAndFoldersAboveItUntilASeparateOne) {
    FilesWindowFixture f;
    f.showMain();
    testkit::TempDir dir;
    const fs::path input = dir.path() / "photos";
    const fs::path inside = input / "sub";
    const fs::path separate = dir.path() / "out";
    fs::create_directories(inside);
    fs::create_directories(separate);

    int calls = 0;
    std::optional<fs::path> answer;
    Controller::presentDestinationChoice(input, f.main.get(), std::nullopt, [&](std::optional<fs::path> a) {
        ++calls;
        answer = a;
    });
    for (const fs::path& refused : {input, dir.path()}) {
        auto* panel = waitForDialog<QFileDialog>("destinationPanel");
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
        choose(panel, refused);
        auto* alert = waitForBox("destinationRejected");
        ASSERT_TRUE(alert);
        EXPECT_EQ(alert->text(), "Choose a different destination folder");
        EXPECT_FALSE(alert->informativeText().isEmpty());
        EXPECT_EQ(alert->icon(), QMessageBox::Warning);
        EXPECT_EQ(calls, 0);
        alert->button(QMessageBox::Ok)->click();
        test::settle();
    }
    auto* panel = waitForDialog<QFileDialog>("destinationPanel");
    ASSERT_TRUE(panel);
    choose(panel, separate);
    ASSERT_TRUE(test::waitFor([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    ASSERT_TRUE(answer);
    EXPECT_EQ(fs::canonical(*answer), fs::canonical(separate));
}

// A short title, the rule read above the folders, and the panel at the folder it proposes:
// "Enlarged" in the input folder, or, before that folder exists, the input folder with
// "Enlarged" in the name field.
TEST(FolderBatchDestination, SaysItsRuleAndOpensAtTheEnlargedFolder) {
    const std::string rule = "Choose (or create) a separate folder for the enlarged copies. It cannot be the folder "
                             "you are enlarging, or a folder above it — a batch never reads its own output.";
    for (bool made : {false, true}) {
        SCOPED_TRACE(made ? "Enlarged exists" : "no Enlarged yet");
        FilesWindowFixture f;
        f.showMain();
        testkit::TempDir dir;
        const fs::path input = dir.path() / "photos";
        fs::create_directories(made ? input / "Enlarged" : input);
        Controller::presentDestinationChoice(input, f.main.get(), std::nullopt, [](std::optional<fs::path>) {});
        auto* panel = waitForDialog<QFileDialog>("destinationPanel");
        ASSERT_TRUE(panel);
        EXPECT_EQ(test::asks(panel), (test::ChooserAsks{.title = "Destination Folder",
                                                        .explanation = rule,
                                                        .folder = test::shownFolder(made ? input / "Enlarged" : input),
                                                        .name = made ? "" : "Enlarged",
                                                        .acceptLabel = "Choose"}));
        panel->reject();
        test::settle();
    }
}

// The panel starts on "Enlarged" inside the input's folder; that folder need not exist: Choose
// answers it (Qt's panel alone refuses it with "Directory not found") and makes nothing, since
// the flow may still be cancelled.
TEST(FolderBatchDestination, ThePrefilledEnlargedFolderIsChosenBeforeItExists) {
    FilesWindowFixture f;
    f.showMain();
    testkit::TempDir dir;
    const fs::path input = dir.path() / "photos";
    fs::create_directories(input);
    test::AlertAnswerer answerer;
    int calls = 0;
    std::optional<fs::path> answer;
    Controller::presentDestinationChoice(input, f.main.get(), std::nullopt, [&](std::optional<fs::path> a) {
        ++calls;
        answer = a;
    });
    auto* panel = waitForDialog<QFileDialog>("destinationPanel");
    ASSERT_TRUE(panel);
    ASSERT_EQ(panel->selectedFiles(), QStringList{QString::fromStdString((input / "Enlarged").string())});
    // Choose, with the name the panel proposes: a button that can be pressed.
    auto* choose = panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
    ASSERT_TRUE(test::waitFor([&] { return choose->isEnabled(); })) << "Choose is greyed";
    choose->click();
    ASSERT_TRUE(test::waitFor([&] { return calls > 0; }));
    EXPECT_TRUE(answerer.seen.empty()) << answerer.seen.front().text.toStdString();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, input / "Enlarged");
    EXPECT_FALSE(fs::exists(input / "Enlarged"));
}

TEST(FolderBatchDestination, AMessageOfTheCallersOwnAndACancel) {
    FilesWindowFixture f;
    f.showMain();
    testkit::TempDir dir;
    int calls = 0;
    std::optional<fs::path> answer = fs::path("unset");
    Controller::presentDestinationChoice(dir.path(), f.main.get(), QStringLiteral("Where should the tabs go?"),
                                         [&](std::optional<fs::path> a) {
                                             ++calls;
                                             answer = a;
                                         });
    auto* panel = waitForDialog<QFileDialog>("destinationPanel");
    ASSERT_TRUE(panel);
    EXPECT_EQ(test::asks(panel), (test::ChooserAsks{.title = "Destination Folder",
                                                    .explanation = "Where should the tabs go?",
                                                    .folder = test::shownFolder(dir.path()),
                                                    .name = "Enlarged",
                                                    .acceptLabel = "Choose"}));
    panel->reject();
    ASSERT_TRUE(test::waitFor([&] { return calls > 0; }));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(answer);
}

TEST(FolderBatchDrop, TakesAFolderAloneRefusesMixturesAndLeavesPhotos) {
    testkit::TempDir dir;
    const fs::path folder = dir.path() / "a";
    const fs::path other = dir.path() / "b";
    const fs::path photo = dir.path() / "p.png";
    fs::create_directories(folder);
    fs::create_directories(other);
    testkit::writePng(photo);
    struct Case {
        const char* name;
        std::vector<fs::path> paths;
        bool taken;
        const char* opens; // the dialog that comes up, or null
    };
    for (const Case& c :
         {Case{"photos only", {photo}, false, nullptr}, Case{"a missing item", {dir.path() / "gone"}, false, nullptr},
          Case{"one folder", {folder}, true, "recursionQuestion"},
          Case{"folder and photo", {folder, photo}, true, "mixedDrop"},
          Case{"two folders", {folder, other}, true, "mixedDrop"}}) {
        SCOPED_TRACE(c.name);
        FilesWindowFixture f;
        f.showMain();
        EXPECT_EQ(Controller::handle(c.paths, f.main.get()), c.taken);
        if (!c.opens) {
            test::settle();
            EXPECT_FALSE(test::visibleTopLevel<QMessageBox>());
            continue;
        }
        auto* box = waitForBox(c.opens);
        ASSERT_TRUE(box);
        if (std::string(c.opens) == "mixedDrop") {
            EXPECT_EQ(box->text(), "Drop a single folder, or drop image files — not both together");
            EXPECT_EQ(box->informativeText(), "A folder batch's input is one folder at a time.");
        }
        QTest::keyClick(box, Qt::Key_Escape);
        test::settle();
    }
}

// Drives one flow from the recursion question to the naming question's answer.
struct Flow {
    FilesWindowFixture f;
    RecordingEnvironment env;
    testkit::TempDir dir;
    fs::path input = dir.path() / "in";
    fs::path output = dir.path() / "out";

    Flow() {
        fs::create_directories(input / "deeper");
        fs::create_directories(output);
        f.showMain();
    }
    // `proposed`: Choose pressed on the "Enlarged" the panel proposes, rather than `output`.
    void start(bool recurse, bool proposed = false) {
        EXPECT_TRUE(Controller::handle({input}, f.main.get()));
        auto* box = waitForBox("recursionQuestion");
        ASSERT_TRUE(box);
        box->checkBox()->setChecked(recurse);
        buttonTitled(box, "Continue")->click();
        auto* panel = waitForDialog<QFileDialog>("destinationPanel");
        ASSERT_TRUE(panel);
        if (!proposed) return choose(panel, output);
        auto* button = panel->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
        ASSERT_TRUE(test::waitFor([&] { return button->isEnabled(); })) << "Choose is greyed";
        button->click();
    }
    QDialog* naming() { return waitForDialog<QDialog>("namingQuestion"); }
    void name(const QString& templ) {
        QDialog* sheet = naming();
        ASSERT_TRUE(sheet);
        auto* field = sheet->findChild<QLineEdit*>("template");
        EXPECT_EQ(field->text(), "{source}_{w}x{h}");
        field->setText(templ);
        sheet->findChild<QPushButton*>("continue")->click();
    }
};

// A folder with nothing in it, or only what every road passes over without a word (notes, a
// sidecar): no preflight of nothing, but where nothing was found.
TEST(FolderBatchFlow, EmptyFoldersSayWhereNothingWasFound) {
    for (bool recurse : {false, true})
        for (bool notes : {false, true}) {
            SCOPED_TRACE(std::string(recurse ? "with subfolders" : "one level") +
                         (notes ? ", notes and a sidecar" : ""));
            Flow flow;
            if (notes) {
                testkit::writeText(flow.input / "notes.txt", "Notes, not a picture.\n");
                testkit::writeText(flow.input / "deeper" / "a.xmp", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>\n");
            }
            flow.start(recurse);
            flow.name("");
            auto* box = waitForBox("emptyFolder");
            ASSERT_TRUE(box);
            EXPECT_EQ(box->text(), recurse ? "No files found in this folder or its subfolders"
                                           : "No files found directly inside this folder");
            EXPECT_EQ(box->informativeText(), "Nothing to preflight.");
            box->button(QMessageBox::Ok)->click();
            test::settle();
            EXPECT_TRUE(flow.env.submitted.empty());
        }
}

TEST(FolderBatchFlow, AnInvalidTemplateAsksAgainWithTheDefault) {
    Flow flow;
    testkit::writePng(flow.input / "a.png");
    flow.start(false);
    flow.name("{nope}");
    auto* box = waitForBox("invalidTemplate");
    ASSERT_TRUE(box);
    EXPECT_EQ(box->text(), "That naming template isn’t valid");
    EXPECT_FALSE(box->informativeText().isEmpty());
    box->button(QMessageBox::Ok)->click();
    // The question again, showing the default rather than the refused text.
    flow.name("{source}-big");
    auto* sheet = waitForDialog<QDialog>("folderPreflightSheet");
    ASSERT_TRUE(sheet);
    sheet->findChild<QPushButton*>("queue")->click();
    ASSERT_TRUE(test::waitFor([&] { return !flow.env.submitted.empty(); }));
    const auto& s = flow.env.submitted.front();
    ASSERT_TRUE(s.folderBatch);
    EXPECT_EQ(s.folderBatch->templateText, "{source}-big");
    EXPECT_EQ(s.folderBatch->sku, "");
    EXPECT_FALSE(s.folderBatch->exportDate);
    EXPECT_FALSE(s.unattended);
    EXPECT_FALSE(s.quitWhenDone);
    EXPECT_EQ(s.paths, std::vector<fs::path>{flow.input / "a.png"});
}

TEST(FolderBatchFlow, CancelAtTheNamingQuestionOrThePreflightSubmitsNothing) {
    {
        Flow flow;
        testkit::writePng(flow.input / "a.png");
        flow.start(false);
        QDialog* sheet = flow.naming();
        ASSERT_TRUE(sheet);
        QTest::keyClick(sheet, Qt::Key_Escape);
        test::settle();
        // The sheet's answer starts the preflight at once (it reads the options first), or nothing does.
        EXPECT_EQ(flow.env.optionsRead, 0);
        EXPECT_FALSE(test::visibleTopLevel<QDialog>("folderPreflightSheet"));
    }
    Flow flow;
    testkit::writePng(flow.input / "a.png");
    flow.start(true);
    flow.name("");
    auto* sheet = waitForDialog<QDialog>("folderPreflightSheet");
    ASSERT_TRUE(sheet);
    sheet->findChild<QPushButton*>("cancel")->click();
    test::settle();
    EXPECT_TRUE(flow.env.submitted.empty());
}

// Cancel means no job and no folder: the "Enlarged" chosen in the panel is not made by a flow
// cancelled at the naming question or at the preflight.
TEST(FolderBatchFlow, CancelLeavesNoFolderWhereThePanelProposedOne) {
    for (const char* where : {"namingQuestion", "folderPreflightSheet"}) {
        SCOPED_TRACE(where);
        Flow flow;
        testkit::writePng(flow.input / "a.png");
        flow.start(false, true);
        if (std::string(where) == "folderPreflightSheet") flow.name("");
        auto* sheet = waitForDialog<QDialog>(where);
        ASSERT_TRUE(sheet);
        sheet->findChild<QPushButton*>("cancel")->click();
        test::settle();
        EXPECT_TRUE(flow.env.submitted.empty());
        EXPECT_FALSE(fs::exists(flow.input / "Enlarged"));
    }
}

// A destination that takes no files (an immutable folder, say) is refused at the preflight, with
// its sentence, instead of "Every file passed preflight." and a job whose every write fails.
TEST(FolderBatchFlow, ADestinationThatTakesNoFilesIsRefusedAtThePreflight) {
    Flow flow;
    testkit::writePng(flow.input / "a.png");
    std::vector<fs::path> asked;
    Controller::environment().writeRefusal = [&](const fs::path& folder) -> std::optional<std::string> {
        asked.push_back(folder);
        return "Pelorin can’t create files in “out” (Operation not permitted), so nothing could be saved there. "
               "Choose another destination folder.";
    };
    flow.start(false);
    flow.name("");
    auto* sheet = waitForDialog<QDialog>("folderPreflightSheet");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(asked, std::vector<fs::path>{flow.output});
    EXPECT_EQ(sheet->findChild<QLabel*>("headline")->text(), "0 of 1 file will be exported");
    EXPECT_TRUE(sheet->findChild<QPlainTextEdit*>("body")->toPlainText().startsWith("Pelorin can’t create files in"));
    auto* queue = sheet->findChild<QPushButton*>("queue");
    EXPECT_FALSE(queue->isEnabled());
    queue->click();
    sheet->findChild<QPushButton*>("cancel")->click();
    test::settle();
    EXPECT_TRUE(flow.env.submitted.empty());
}

// Queue, through the real export controller: the outputs land in the destination under the
// template's names, the subfolder's photo included.
TEST(FolderBatchFlow, QueueExportsEveryPhotoUnderTheTemplatesName) {
    FilesWindowFixture f;
    f.showMain();
    pipelinetest::Harness h;
    h.make();
    const fs::path input = h.dir.path() / "in";
    const fs::path output = h.dir.path() / "out";
    testkit::writePng(input / "a.png", {.width = 16, .height = 12});
    testkit::writePng(input / "deeper" / "b.png", {.width = 10, .height = 10});
    testkit::writeText(input / "notes.txt", "not a photo");
    // `output` is a new folder's name: made when the job starts.
    const auto saved = Controller::environment();
    Controller::environment().options = [] { return pipelinetest::exactX2(); };
    Controller::environment().submit = [&h](exporting::Submission s) { h.controller->submit(std::move(s)); };

    ASSERT_TRUE(Controller::handle({input}, f.main.get()));
    auto* box = waitForBox("recursionQuestion");
    ASSERT_TRUE(box);
    box->checkBox()->setChecked(true);
    buttonTitled(box, "Continue")->click();
    auto* panel = waitForDialog<QFileDialog>("destinationPanel");
    ASSERT_TRUE(panel);
    choose(panel, output);
    QDialog* naming = waitForDialog<QDialog>("namingQuestion");
    ASSERT_TRUE(naming);
    naming->findChild<QLineEdit*>("template")->setText("{source}_{w}x{h}_{method}");
    naming->findChild<QPushButton*>("continue")->click();
    auto* sheet = waitForDialog<QDialog>("folderPreflightSheet");
    ASSERT_TRUE(sheet);
    // The notes are passed over, as every road passes them over: not counted among the files.
    EXPECT_EQ(sheet->findChild<QLabel*>("headline")->text(), "2 of 2 files will be exported");
    EXPECT_FALSE(fs::exists(output));
    sheet->findChild<QPushButton*>("queue")->click();
    EXPECT_TRUE(test::waitFor(
        [&] { return fs::exists(output / "a_32x24_exact.png") && fs::exists(output / "b_20x20_exact.png"); }, 60000));
    // The job's last steps hop to the main queue, which this loop drains.
    EXPECT_TRUE(test::waitFor([&] { return h.controller->idle(); }, 60000));
    EXPECT_EQ(h.reviews.size(), 1u);
    Controller::environment() = saved;
}

// The folder every road must sort alike, opened with Open Folder… and queued through the real
// export controller: the preflight sheet names each entry that is no photo with the sentence the
// other roads give, passes over the sidecar without a word and without counting it, and the
// export's summary names the photo cut short with its own sentence. 1 done · 5 skipped · 1 failed.
TEST(FolderBatchFlow, OneFolderIsSortedAsEveryOtherRoadSortsIt) {
    FilesWindowFixture f;
    f.showMain();
    pipelinetest::Harness h;
    h.make();
    const fs::path input = h.dir.path() / "in";
    const fs::path output = h.dir.path() / "out";
    const auto table = testkit::writeMixedFolder(input);
    const auto saved = Controller::environment();
    Controller::environment().options = [] { return pipelinetest::exactX2(); };
    Controller::environment().submit = [&h](exporting::Submission s) { h.controller->submit(std::move(s)); };

    ASSERT_TRUE(Controller::handle({input}, f.main.get()));
    auto* box = waitForBox("recursionQuestion");
    ASSERT_TRUE(box);
    buttonTitled(box, "Continue")->click();
    auto* panel = waitForDialog<QFileDialog>("destinationPanel");
    ASSERT_TRUE(panel);
    choose(panel, output);
    QDialog* naming = waitForDialog<QDialog>("namingQuestion");
    ASSERT_TRUE(naming);
    naming->findChild<QPushButton*>("continue")->click();
    auto* sheet = waitForDialog<QDialog>("folderPreflightSheet");
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->findChild<QLabel*>("headline")->text(), "2 of 7 files will be exported");
    const QString body = sheet->findChild<QPlainTextEdit*>("body")->toPlainText();
    EXPECT_TRUE(body.startsWith("Not a supported image (5):")) << body.toStdString();
    using Bucket = testkit::MixedFolderEntry::Bucket;
    std::vector<std::string> failures;
    for (const auto& entry : table) {
        const std::string line = "  • " + entry.name + " — " + entry.sentence;
        EXPECT_EQ(body.contains(QString::fromStdString(line)), entry.bucket == Bucket::skipped) << line;
        if (entry.bucket == Bucket::failed) failures.push_back("• " + entry.name + ": " + entry.sentence);
        if (entry.bucket == Bucket::passedOver)
            EXPECT_FALSE(body.contains(QString::fromStdString(entry.name))) << entry.name;
    }
    sheet->findChild<QPushButton*>("queue")->click();
    EXPECT_TRUE(test::waitFor([&] { return h.reviews.size() == 1; }, 60000));
    EXPECT_TRUE(test::waitFor([&] { return h.controller->idle(); }, 60000));
    ASSERT_EQ(h.reviews.size(), 1u);
    EXPECT_EQ(h.reviews[0].first, "1 of 2 exported");
    for (const auto& failure : failures)
        EXPECT_EQ(std::count(h.reviews[0].second.begin(), h.reviews[0].second.end(), failure), 1) << failure;
    EXPECT_TRUE(fs::exists(output / "good_192x128.png"));
    Controller::environment() = saved;
}

} // namespace
} // namespace pelorin::batch::ui
