// The Export Queue window over a real export controller and queue files written by the test.
#include "queue/ui/QueueWindowFixture.h"

#include "platform/Files.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptWriter.h"
#include "queue/ui/BatchReviewWindow.h"
#include "ui/ChooserAsks.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <tuple>

#include <gtest/gtest.h>

namespace pelorin::queue::ui {
namespace {

using State = ExportQueueItemState;

// A receipt beside `output` whose advisories are two lines.
void writeReceiptWithTwoAdvisories(const fs::path& output) {
    const nlohmann::json receipt = {
        {"quality_flags", nlohmann::json::array({{{"kind", "blur"}, {"detail", "subject detail is broadly soft"}}})},
        {"text_check", {{"ran", true}, {"flagged", true}}},
        {"disclosure", nlohmann::json::array()},
    };
    testkit::writeText(ReceiptLocation::receiptPath(output), receipt.dump());
}

TEST(ExportQueueWindow, RowCases) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    const std::vector<fs::path> sources{dir / "a.png", dir / "b.png", dir / "c.png", dir / "d.png", dir / "e.png"};
    const auto job = f.writeJob(sources, std::vector<fs::path>{dir / "a_out.png", dir / "b_out.png", dir / "c_out.png",
                                                               dir / "d_out.png", dir / "e_out.png"});
    f.mark(job, 0, State::failed, std::nullopt, "Pelorin couldn’t read a.png.");
    // One stop: e was stopped in hand (the engine's cancellation), b before it started.
    f.mark(job, 1, State::stopped);
    f.mark(job, 4, State::stopped, std::nullopt, "Stopped.");
    testkit::writeText(dir / "c_out.png", "image");
    writeReceiptWithTwoAdvisories(dir / "c_out.png");
    f.mark(job, 2, State::completed, dir / "c_out.png");
    auto& window = f.open();

    struct Row {
        const char* source;
        const char* state;
        const char* detail;
        bool retry, fix, receipt;
    };
    const Row expected[] = {
        {"a.png", "Failed", "Pelorin couldn’t read a.png.", true, true, false},
        {"b.png", "Stopped", "Stopped.", true, false, false},
        {"c.png", "Completed", "c_out.png — subject detail is broadly soft; Possible text change — review", false,
         false, true},
        {"d.png", "Pending", "d_out.png", false, false, false},
        {"e.png", "Stopped", "Stopped.", true, false, false},
    };
    ASSERT_EQ(window.rows().size(), std::size(expected));
    auto* model = window.table()->model();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const Row& e = expected[i];
        const auto& row = window.rows()[i];
        const int r = int(i);
        EXPECT_EQ(model->index(r, 0).data().toString(), QString::fromUtf8(e.source)) << i;
        EXPECT_EQ(model->index(r, 1).data().toString(), QString::fromUtf8(e.state)) << i;
        EXPECT_EQ(model->index(r, 2).data().toString(), QString::fromUtf8(e.detail)) << i;
        EXPECT_EQ(row.retryShown, e.retry) << i;
        EXPECT_EQ(row.fixShown, e.fix) << i;
        EXPECT_EQ(row.receiptEnabled, e.receipt) << i;
        // Real buttons: shown and enabled as the row says (Receipt… on a row without output is
        // shown disabled, not a live-looking button that does nothing).
        const auto shown = [](const QPushButton* button) { return button && !button->isHidden(); };
        EXPECT_EQ(shown(f.button(r, 3)), e.retry) << i;
        EXPECT_EQ(shown(f.button(r, 4)), e.fix) << i;
        ASSERT_TRUE(shown(f.button(r, 5))) << i;
        EXPECT_EQ(f.button(r, 5)->isEnabled(), e.receipt) << i;
        EXPECT_EQ(f.button(r, 5)->text(), QStringLiteral("Receipt…"));
    }
    // Every column is named, the buttons' columns too.
    const char* headers[] = {"Source", "State", "Detail", "Retry", "Repair", "Evidence"};
    ASSERT_EQ(model->columnCount(), 6);
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(model->headerData(c, Qt::Horizontal).toString(), QString::fromUtf8(headers[c])) << c;
    EXPECT_FALSE(window.emptyLabel()->isVisibleTo(window.window()));
    EXPECT_FALSE(window.banner()->isVisibleTo(window.window()));
    EXPECT_EQ(window.window()->windowTitle(), QStringLiteral("Export Queue"));
}

// What the detail cell of `row` shows: the texts drawn inside it, left to right.
std::vector<QString> detailShown(QTableView* table, int row) {
    const QRect cell = table->visualRect(table->model()->index(row, 2));
    std::vector<test::DrawnText> inside;
    for (const auto& drawn : test::drawnTexts(table->viewport()))
        if (cell.contains(drawn.rect.center().toPoint())) inside.push_back(drawn);
    std::sort(inside.begin(), inside.end(), [](const auto& a, const auto& b) { return a.rect.left() < b.rect.left(); });
    std::vector<QString> texts;
    for (const auto& drawn : inside) texts.push_back(drawn.text);
    return texts;
}

// Whether `shown` is the start of `words` (cut short with "…") keeping at least `least` of its
// characters, or all of it.
::testing::AssertionResult beginsWith(const QString& shown, const QString& words, int least) {
    QString kept = shown;
    if (kept.endsWith(QChar(0x2026))) kept.chop(1);
    if (words.startsWith(kept) && (kept.size() >= std::min<qsizetype>(least, words.size())))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "“" << shown.toStdString() << "” for “" << words.toStdString() << "”";
}

// The rows of a run's outputs say which output they are without hiding their own words: at the
// size the window opens, a failed row shows its error's first words and a completed row its
// file's name, each with its output after them; the tool tip holds the whole text. In the
// narrowest window the words still come first.
TEST(ExportQueueWindow, ARunsRowsShowTheirOwnDetailAndTheirOutput) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    const std::string gone = "“a.png” is no longer there: it was moved, renamed or deleted after it was chosen.";
    f.writeTriedRun({dir / "a.png", dir / "b.png"}, {dir / "a_web.png", dir / "b_1600x1200.png"},
                    {dir / "a_print.png", dir / "b_print.png"}, gone);
    auto& window = f.open();
    window.showWindow();
    ASSERT_TRUE(test::waitShown(window.window()));

    struct Row {
        QString words, part;
    };
    const Row expected[] = {{QString::fromStdString(gone), "Output 1 of 2"},
                            {"b_1600x1200.png", "Output 1 of 2"},
                            {QString::fromStdString(gone), "Output 2 of 2"},
                            {"b_print.png", "Output 2 of 2"}};
    ASSERT_EQ(window.rows().size(), std::size(expected));
    QTableView* table = window.table();
    for (int r = 0; r < int(std::size(expected)); ++r) {
        SCOPED_TRACE(r);
        const Row& e = expected[r];
        EXPECT_EQ(table->model()->index(r, 2).data(Qt::ToolTipRole).toString(),
                  "<qt>" + (e.words + " · " + e.part).toHtmlEscaped() + "</qt>");
        const auto shown = detailShown(table, r);
        if (shown.size() != 2u) {
            ADD_FAILURE() << "shown: " << QStringList(shown.begin(), shown.end()).join(" | ").toStdString();
            continue;
        }
        // The error's first words ("“a.png” is no longer"), the file's whole name.
        EXPECT_TRUE(beginsWith(shown[0], e.words, 20));
        EXPECT_EQ(shown[1], e.part);
    }

    // Narrower, the words keep the room: the output gives way first (the tool tip still has it).
    window.window()->resize(640, 360);
    ASSERT_TRUE(test::waitShown(window.window()));
    for (int r = 0; r < int(std::size(expected)); ++r) {
        SCOPED_TRACE(r);
        const auto shown = detailShown(table, r);
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(beginsWith(shown[0], expected[r].words, 8));
    }
    window.window()->close();
}

TEST(ExportQueueWindow, EmptyQueue) {
    QueueWindowFixture f;
    auto& window = f.open();
    window.showWindow();
    EXPECT_TRUE(window.rows().empty());
    EXPECT_TRUE(window.emptyLabel()->isVisible());
    EXPECT_EQ(window.emptyLabel()->text(), QStringLiteral("No exports queued yet."));
    EXPECT_FALSE(window.banner()->isVisible());
    window.window()->close();
}

TEST(ExportQueueWindow, DamagedQueueFileBanner) {
    QueueWindowFixture f;
    fs::create_directories(f.h.queueFile().parent_path());
    testkit::writeText(f.h.queueFile(), "{not json");
    auto& window = f.open();
    window.showWindow();
    EXPECT_TRUE(window.banner()->isVisible());
    EXPECT_EQ(window.banner()->text().toStdString(),
              "The saved export queue is damaged. Its bytes were kept beside the queue file so nothing is lost. New "
              "exports will be queued normally.");
    EXPECT_EQ(window.banner()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(window.emptyLabel()->isVisible());
    window.window()->close();
}

// A queue file that could not be read, or could not be moved aside, keeps its bytes through new
// exports, and the banner says exactly what the store reports, for as long as the program runs.
TEST(ExportQueueWindow, UnusableQueueFileKeepsItsBytes) {
    enum class Kind { unreadable, corruptUnmovable, newerUnmovable };
    struct Case {
        Kind kind;
        std::string contents;
        const char* banner;
    };
    const Case cases[] = {
        // Root reads any file: a folder in the queue file's place is what cannot be read.
        {Kind::unreadable, "inside the folder",
         "The saved export queue could not be read. Is a directory. Check that Pelorin still has access to its data "
         "folder, then reopen this window. Nothing was deleted."},
        {Kind::corruptUnmovable, "{not json",
         "The saved export queue is damaged. Its bytes were kept beside the queue file so nothing is lost. New exports "
         "will be queued normally. The original file could not be moved aside, so it was left exactly where it is."},
        {Kind::newerUnmovable, R"({"schemaVersion": 7, "jobs": []})",
         "This export queue was written by a newer Pelorin (format 7). Its bytes were kept unchanged. Update Pelorin "
         "to open it, or keep using this version — new exports are queued normally. The original file could not be "
         "moved aside, so it was left exactly where it is."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        QueueWindowFixture f;
        const fs::path folder = f.h.queueFile().parent_path();
        fs::create_directories(folder);
        if (c.kind == Kind::unreadable) {
            fs::create_directories(f.h.queueFile());
            testkit::writeText(f.h.queueFile() / "kept.json", c.contents);
        } else {
            testkit::writeText(f.h.queueFile(), c.contents);
            // The name it would be moved to is taken at that very second.
            testkit::writeText(folder / "export-queue.corrupt-1700000000.json", "taken");
            testkit::writeText(folder / "export-queue.newer-7-1700000000.json", "taken");
        }
        auto& window = f.open();
        window.showWindow();
        EXPECT_EQ(f.h.controller->queueQuarantineFailed(), c.kind != Kind::unreadable);
        EXPECT_EQ(window.banner()->text().toStdString(), c.banner);
        EXPECT_TRUE(window.banner()->isVisible());
        EXPECT_FALSE(window.emptyLabel()->isVisible());

        const fs::path source = f.h.dir / "a.png";
        testkit::writePng(source, {.width = 16, .height = 12});
        f.h.controller->submit({.paths = {source}, .options = pipelinetest::exactX2()});
        f.waitIdle();
        EXPECT_TRUE(fs::exists(f.h.dir / "a_32x24.png"));
        EXPECT_TRUE(f.h.alerts.empty()) << f.h.alerts.front().message;
        bool kept = false;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            kept |= entry.is_regular_file() && testkit::readText(entry.path()) == c.contents;
        EXPECT_TRUE(kept) << "the unusable queue file's bytes are gone";
        f.clock->advance(platform::Seconds(1.0));
        test::settle();
        EXPECT_EQ(window.banner()->text().toStdString(), c.banner);
        EXPECT_TRUE(window.banner()->isVisible());
        window.window()->close();
    }
}

TEST(ExportQueueWindow, ReloadsEverySecondWhileOpen) {
    QueueWindowFixture f;
    auto& window = f.open();
    const int afterOpen = f.controllerCalls;
    f.clock->advance(platform::Seconds(3.0));
    test::settle();
    EXPECT_EQ(f.controllerCalls, afterOpen) << "a window never shown does not reload";
    window.showWindow();
    const int shown = f.controllerCalls;
    EXPECT_EQ(shown, afterOpen + 1);
    f.clock->advance(platform::Seconds(0.9));
    test::settle();
    EXPECT_EQ(f.controllerCalls, shown);
    f.clock->advance(platform::Seconds(0.1));
    test::settle();
    EXPECT_EQ(f.controllerCalls, shown + 1);
    f.clock->advance(platform::Seconds(2.0));
    test::settle();
    EXPECT_EQ(f.controllerCalls, shown + 3);
    window.window()->close();
    EXPECT_FALSE(window.refreshing());
    f.clock->advance(platform::Seconds(5.0));
    test::settle();
    EXPECT_EQ(f.controllerCalls, shown + 3);
    EXPECT_EQ(f.clock->pendingCount(), 0u);
    // Showing again reloads at once and starts a new timer.
    window.showWindow();
    EXPECT_EQ(f.controllerCalls, shown + 4);
    f.clock->advance(platform::Seconds(1.0));
    test::settle();
    EXPECT_EQ(f.controllerCalls, shown + 5);
    window.window()->close();
}

// What the user set on the table stays as it was through reloads.
TEST(ExportQueueWindow, ReloadKeepsTheScrollPositionAndColumnWidths) {
    QueueWindowFixture f;
    std::vector<fs::path> sources;
    for (int i = 0; i < 40; ++i) sources.push_back(f.h.dir / ("s" + std::to_string(i) + ".png"));
    f.writeJob(sources);
    auto& window = f.open();
    window.showWindow();
    test::waitShown(window.window());
    QScrollBar* bar = window.table()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    bar->setValue(bar->maximum() / 2);
    const int scrolled = bar->value();
    window.table()->setColumnWidth(0, 133);
    const int reloads = f.controllerCalls;
    f.clock->advance(platform::Seconds(1.0));
    ASSERT_TRUE(test::waitFor([&] { return f.controllerCalls > reloads; }));
    test::waitShown(window.window()); // laid out and painted again
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(window.table()->columnWidth(0), 133);
    // Also when the rows change (the model resets): a job more at the end.
    f.h.store->enqueue({f.h.dir / "s0.png"}, exporting::snapshot(pipelinetest::exactX2()), false, false, std::nullopt,
                       std::nullopt);
    const std::size_t before = window.rows().size();
    f.clock->advance(platform::Seconds(1.0));
    ASSERT_TRUE(test::waitFor([&] { return window.rows().size() > before; }));
    test::waitShown(window.window());
    EXPECT_EQ(bar->value(), scrolled);
    EXPECT_EQ(window.table()->columnWidth(0), 133);
    window.window()->close();
}

// Whether the Retry and Fix… cells of every row show what the row says, as drawn: the button's
// title where it has one, and an empty cell, with nothing on screen over it, where it has none.
::testing::AssertionResult buttonCellsAsTheRowsSay(const ExportQueueWindow& window) {
    QTableView* table = window.table();
    QWidget* viewport = table->viewport();
    const auto drawn = test::drawnTexts(viewport);
    const QList<QWidget*> children = viewport->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    int buttonsSeen = 0;
    for (std::size_t i = 0; i < window.rows().size(); ++i) {
        const auto& row = window.rows()[i];
        for (const auto& [column, title, wanted] :
             {std::tuple(3, "Retry", row.retryShown), std::tuple(4, "Fix…", row.fixShown)}) {
            const QRect cell = table->visualRect(table->model()->index(int(i), column));
            QStringList titles;
            for (const auto& text : drawn)
                if (cell.contains(text.rect.center().toPoint())) titles << text.text;
            bool covered = false;
            for (const QWidget* child : children)
                covered |= child->isVisibleTo(viewport) && child->geometry().intersects(cell);
            const bool inView = viewport->rect().contains(cell);
            const std::string where = row.item.sourceName + " (" + row.state.toStdString() + "), " + title;
            if (!wanted && (covered || !titles.isEmpty()))
                return ::testing::AssertionFailure()
                       << where << ": a button is on screen (" << titles.join(" | ").toStdString() << ")";
            if (wanted && inView && titles != QStringList{QString::fromUtf8(title)})
                return ::testing::AssertionFailure() << where << ": shows “" << titles.join(" | ").toStdString() << "”";
            buttonsSeen += wanted && inView;
        }
    }
    if (buttonsSeen == 0) return ::testing::AssertionFailure() << "no row in view has a button to show";
    return ::testing::AssertionSuccess();
}

// A completed or pending row's Retry and Fix… cells stay empty at every moment, not only after a
// reload: as the window opens, is resized or scrolled, and through reloads that update the rows
// in place or list other items, and after a failed row completes.
TEST(ExportQueueWindow, RowsWithoutRetryOrFixShowEmptyCellsThroughout) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    std::vector<fs::path> sources;
    for (int i = 0; i < 30; ++i) sources.push_back(dir / ("p" + std::to_string(i) + ".png"));
    const auto job = f.writeJob(sources);
    // Failed, completed, stopped, pending, over and over: every kind of row in each screenful.
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (i % 4 == 0) f.mark(job, i, State::failed, std::nullopt, "failed");
        if (i % 4 == 1) {
            const fs::path output = dir / ("p" + std::to_string(i) + "_out.png");
            testkit::writeText(output, "image");
            f.mark(job, i, State::completed, output);
        }
        if (i % 4 == 2) f.mark(job, i, State::stopped);
    }
    auto& window = f.open();
    QWidget* shown = window.window();
    QScrollBar* bar = window.table()->verticalScrollBar();
    const auto reloaded = [&] {
        const int reloads = f.controllerCalls;
        f.clock->advance(platform::Seconds(1.0));
        ASSERT_TRUE(test::waitFor([&] { return f.controllerCalls > reloads; }));
        ASSERT_TRUE(test::waitShown(shown));
    };
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"opened", [&] { window.showWindow(); }},
        {"resized", [&] { shown->resize(shown->width() + 120, shown->height() + 80); }},
        {"scrolled down", [&] { bar->setValue(bar->maximum()); }},
        {"scrolled back", [&] { bar->setValue(0); }},
        {"reloaded in place", reloaded},
        {"a failed row completed",
         [&] {
             const fs::path output = dir / "p0_out.png";
             testkit::writeText(output, "image");
             f.h.store->mark(job.id, job.items[0].id, State::completed, output, std::nullopt);
             reloaded();
             ASSERT_EQ(window.rows()[0].state, QStringLiteral("Completed"));
         }},
        {"resized after it completed", [&] { shown->resize(shown->width() - 200, shown->height() - 40); }},
        {"a pending row failed",
         [&] {
             f.h.store->mark(job.id, job.items[3].id, State::failed, std::nullopt, "failed");
             reloaded();
             ASSERT_TRUE(window.rows()[3].retryShown && window.rows()[3].fixShown);
         }},
        {"reloaded with another job",
         [&] {
             f.h.store->enqueue({sources[1]}, exporting::snapshot(pipelinetest::exactX2()), false, false, std::nullopt,
                                std::nullopt);
             const std::size_t before = window.rows().size();
             reloaded();
             ASSERT_GT(window.rows().size(), before);
         }},
        {"resized after the new job", [&] { shown->resize(shown->width() + 60, shown->height()); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        ASSERT_TRUE(test::waitShown(shown));
        EXPECT_TRUE(buttonCellsAsTheRowsSay(window));
    }
    window.window()->close();
}

TEST(ExportQueueWindow, MarkupInNamesIsShownLiterally) {
    QueueWindowFixture f;
    // A file name cannot hold "/": the queue file's source name can (it is text of its own).
    const auto job = f.writeJob({f.h.dir / "x.png"});
    f.mark(job, 0, State::failed, std::nullopt, "<img src=\"/etc/passwd\"> failed");
    {
        auto store = f.openStore();
        auto jobs = store->jobs();
        jobs[0].items[0].sourceName = "<b>x</b>.png";
        store->commit(jobs);
    }
    auto& window = f.open();
    auto* model = window.table()->model();
    EXPECT_EQ(model->index(0, 0).data().toString(), QStringLiteral("<b>x</b>.png"));
    EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("<img src=\"/etc/passwd\"> failed"));
    // Tool tips guess rich text: the names are escaped inside one.
    EXPECT_EQ(model->index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("<qt>&lt;b&gt;x&lt;/b&gt;.png</qt>"));
}

TEST(ExportQueueWindow, RepaintingReadsNoReceipt) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    const auto job = f.writeJob({dir / "a.png", dir / "c.png"});
    testkit::writeText(dir / "c_out.png", "image");
    writeReceiptWithTwoAdvisories(dir / "c_out.png");
    f.mark(job, 1, State::completed, dir / "c_out.png");
    auto& window = f.open();
    window.showWindow();
    test::waitShown(window.window());
    const int reads = f.receiptReads;
    EXPECT_GE(reads, 1);
    for (int i = 0; i < 5; ++i) {
        window.table()->viewport()->repaint();
        (void)window.window()->grab();
    }
    EXPECT_EQ(f.receiptReads, reads);
    f.clock->advance(platform::Seconds(1.0));
    test::settle();
    EXPECT_EQ(f.receiptReads, reads + 1); // one read per reload
    window.window()->close();
}

// A FIFO where a receipt should be: the row shows no advisories, the review shows nothing, and
// neither waits for a writer that never comes.
TEST(ExportQueueWindow, ReceiptThatIsAFifoIsNoReceipt) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    const auto job = f.writeJob({dir / "a.png", dir / "c.png"});
    testkit::writeText(dir / "c_out.png", "image");
    const fs::path receipt = ReceiptLocation::receiptPath(dir / "c_out.png");
    fs::create_directories(receipt.parent_path());
    ASSERT_EQ(::mkfifo(receipt.c_str(), 0600), 0);
    f.mark(job, 1, State::completed, dir / "c_out.png");
    auto& window = f.open();
    ASSERT_EQ(window.rows().size(), 2u);
    EXPECT_EQ(window.rows()[1].detail, QStringLiteral("c_out.png"));
    BatchReviewWindow review;
    review.showReceipt(dir / "c_out.png");
    EXPECT_FALSE(review.window()->isVisible());
}

// A press records the item; when a reload moves another item under the pointer before the
// release, nothing happens. The same press and release without a reload acts.
// A row button is bound to its item: when the rows move under a pressed button, the button goes
// with its item and acts on nothing else.
TEST(ExportQueueWindow, ReloadBetweenPressAndReleaseActsOnNothingElse) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    testkit::writePng(dir / "a.png", {.width = 16, .height = 12});
    testkit::writePng(dir / "b.png", {.width = 16, .height = 12});
    const auto jobA = f.writeJob({dir / "a.png"});
    const auto jobB = f.writeJob({dir / "b.png"});
    f.mark(jobA, 0, State::failed, std::nullopt, "failed a");
    f.mark(jobB, 0, State::failed, std::nullopt, "failed b");
    auto& window = f.open();
    window.showWindow();
    test::waitShown(window.window());
    QPointer<QPushButton> retryA = f.button(0, 3);
    QTest::mousePress(retryA, Qt::LeftButton);
    // Job A leaves the queue; B moves up.
    auto jobs = f.h.store->jobs();
    jobs.erase(jobs.begin());
    f.h.store->commit(jobs);
    f.clock->advance(platform::Seconds(1.0));
    test::settle();
    ASSERT_EQ(window.rows().size(), 1u);
    EXPECT_EQ(window.rows()[0].item.id, jobB.items[0].id);
    if (retryA) QTest::mouseRelease(retryA, Qt::LeftButton);
    test::settle();
    EXPECT_TRUE(f.h.controller->idle());
    EXPECT_EQ(f.h.item(jobB.items[0].id)->state, State::failed);

    // B's own Retry: B is retried and exports.
    QTest::mouseClick(f.button(0, 3), Qt::LeftButton);
    // Its export, not a moment of the run: a quick one is over before a look at the controller.
    EXPECT_TRUE(test::waitFor([&] { return fs::exists(dir / "b_32x24.png"); }));
    f.waitIdle();
    window.window()->close();
}

TEST(ExportQueueWindow, ReceiptButtonOpensTheReviewOfThatOutput) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    const auto job = f.writeJob({dir / "a.png", dir / "c.png"});
    testkit::writeText(dir / "c_out.png", "image");
    f.mark(job, 0, State::failed, std::nullopt, "x");
    f.mark(job, 1, State::completed, dir / "c_out.png");
    auto& window = f.open();
    window.showWindow();
    test::waitShown(window.window());
    QTest::mouseClick(f.button(0, 5), Qt::LeftButton); // disabled
    QTest::mouseClick(f.button(1, 5), Qt::LeftButton);
    ASSERT_TRUE(test::waitFor([&] { return !f.reviewed.empty(); }));
    EXPECT_EQ(f.reviewed, std::vector<fs::path>{dir / "c_out.png"});
    window.window()->close();
}

// ---- Fix…

// In the panel, as a user does it: goes to the folder, types the name, presses Open (Choose, for
// a folder) once the panel takes it.
void choose(QFileDialog* panel, const fs::path& chosen) {
    panel->setDirectory(QString::fromStdString(chosen.parent_path().string()));
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = panel->findChild<QDialogButtonBox*>();
    ASSERT_TRUE(name && buttons && buttons->button(QDialogButtonBox::Open));
    name->clear();
    QTest::keyClicks(name, QString::fromStdString(chosen.filename().string()));
    QPushButton* open = buttons->button(QDialogButtonBox::Open);
    ASSERT_TRUE(test::waitFor([&] { return open->isEnabled(); }));
    open->click();
}

struct RepairFixture : QueueWindowFixture {
    fs::path moved;
    PersistedExportJob job;
    test::AlertAnswerer answerer;

    RepairFixture() {
        const fs::path dir = h.dir.path();
        fs::create_directories(dir / "old");
        fs::create_directories(dir / "new");
        testkit::writeJpeg(dir / "old" / "a.jpg", {.width = 16, .height = 12});
        // The reserved name, as a submitter assigned it: it follows a new destination folder.
        job = writeJob({dir / "old" / "a.jpg"}, std::vector<fs::path>{dir / "old" / "a-reserved.png"});
        moved = dir / "new" / "a.jpg";
        fs::rename(dir / "old" / "a.jpg", moved);
        mark(job, 0, State::failed, std::nullopt, "The file “a.jpg” couldn’t be opened because there is no such file.");
        open().showWindow();
        test::waitShown(window->window());
    }
    QFileDialog* choose(int button) {
        answerer.answers = {button};
        window->fix(job.items[0].id);
        QFileDialog* panel = nullptr;
        test::waitFor([&] { return (panel = window->window()->findChild<QFileDialog*>()) && panel->isVisible(); });
        return panel;
    }
};

TEST(ExportQueueWindow, RepairChoosesTheSourceAgainAndExports) {
    RepairFixture f;
    QFileDialog* panel = f.choose(0);
    ASSERT_EQ(f.answerer.seen.size(), 1u);
    const auto& alert = f.answerer.seen[0];
    EXPECT_EQ(alert.text, QStringLiteral("Repair “a.jpg”"));
    EXPECT_EQ(alert.informative,
              QStringLiteral("The file “a.jpg” couldn’t be opened because there is no such file.\n\nChoose the file "
                             "again, or choose where it should be saved. Pelorin keeps the filename it already "
                             "reserved."));
    EXPECT_EQ(alert.buttons, (QStringList{"Choose Source…", "Choose Destination…", "Cancel"}));
    EXPECT_EQ(alert.defaultButton, QStringLiteral("Choose Source…"));
    EXPECT_EQ(alert.parent, f.window->window());
    EXPECT_EQ(alert.format, Qt::PlainText);
    EXPECT_EQ(alert.informativeFormat, Qt::PlainText);
    ASSERT_TRUE(panel);
    EXPECT_EQ(test::asks(panel, false), (test::ChooserAsks{.title = "Locate Source",
                                                           .explanation = "Choose “a.jpg” again.",
                                                           .acceptLabel = "Open"}));
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_TRUE(panel->windowModality() == Qt::WindowModal);
    // The file chosen in the panel, as a user selects it and presses Open.
    choose(panel, f.moved);
    f.waitIdle();
    // The reserved name is kept; the source is the file chosen now.
    const fs::path output = f.h.dir / "old" / "a-reserved.png";
    EXPECT_TRUE(fs::exists(output));
    EXPECT_TRUE(f.h.store->jobs().empty()); // its only item completed: the job left the queue
    pipelinetest::expectValidReceipt(output);
    f.window->window()->close();
}

// The Fix… alert says what becomes of the output's name: kept when one was assigned ahead (unless a
// planned size no longer fits), made from the file it runs with when none was reserved.
TEST(ExportQueueWindow, RepairAlertSaysWhatBecomesOfTheName) {
    const QString why = QStringLiteral("“p03.jpg” is no longer there: it was moved, renamed or deleted after it was "
                                       "queued.\n\nChoose the file again, or choose where it should be saved. ");
    struct Case {
        const char* name;
        bool assigned;
        bool planned;
        QString informative;
    } cases[] = {
        {"no name reserved", false, false,
         why + QStringLiteral("No filename was reserved for it yet: Pelorin names its output when it runs, from "
                              "the file it runs with.")},
        {"a name assigned", true, false, why + QStringLiteral("Pelorin keeps the filename it already reserved.")},
        {"a name assigned for a size", true, true,
         why + QStringLiteral("Pelorin keeps the filename it already reserved, unless the file you choose comes out "
                              "at another size: then its output gets a new name.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueueWindowFixture f;
        const fs::path source = f.h.dir / "p03.jpg";
        testkit::writeJpeg(source, {.width = 16, .height = 12});
        const auto job = f.openStore()->enqueue(
            {source}, exporting::snapshot(pipelinetest::exactX2()), false, false, std::nullopt,
            c.assigned ? std::optional(std::vector<fs::path>{f.h.dir / "p03-reserved.png"}) : std::nullopt,
            c.planned ? std::optional(std::vector<std::pair<long long, long long>>{{32, 24}}) : std::nullopt);
        f.mark(job, 0, State::failed, std::nullopt,
               "“p03.jpg” is no longer there: it was moved, renamed or deleted after it was queued.");
        f.open().showWindow();
        test::AlertAnswerer answerer;
        answerer.answers = {2};
        f.window->fix(job.items[0].id);
        ASSERT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
        EXPECT_EQ(answerer.seen[0].informative, c.informative);
        EXPECT_FALSE(answerer.seen[0].informative.contains(QStringLiteral("after it was opened")));
        f.window->window()->close();
    }
}

TEST(ExportQueueWindow, RepairCancelledChangesNothing) {
    for (int how : {0, 1, 2}) { // cancel the source panel, the destination panel, the alert
        RepairFixture f;
        const auto before = f.h.store->jobs();
        const std::string bytes = testkit::readText(f.h.queueFile());
        if (how == 2) {
            f.answerer.answers = {2};
            f.window->fix(f.job.items[0].id);
            ASSERT_TRUE(test::waitFor([&] { return !f.answerer.seen.empty(); }));
            test::settle();
            EXPECT_FALSE(f.window->window()->findChild<QFileDialog*>());
        } else {
            QFileDialog* panel = f.choose(how);
            ASSERT_TRUE(panel);
            panel->reject();
            test::settle();
        }
        EXPECT_EQ(f.h.store->jobs(), before) << how;
        EXPECT_EQ(testkit::readText(f.h.queueFile()), bytes) << how;
        EXPECT_TRUE(f.h.controller->idle());
        f.window->window()->close();
    }
}

// A folder that exists, or a new folder's name typed in the panel: made then, as the item resumes.
TEST(ExportQueueWindow, RepairChoosesOnlyAFolderAsDestination) {
    for (const bool made : {true, false}) {
        SCOPED_TRACE(made ? "a folder that exists" : "a new folder's name");
        RepairFixture f;
        // Put the source back where the item expects it, then send the output elsewhere.
        fs::rename(f.moved, f.h.dir / "old" / "a.jpg");
        QFileDialog* panel = f.choose(1);
        ASSERT_TRUE(panel);
        EXPECT_EQ(test::asks(panel, false),
                  (test::ChooserAsks{.title = "Destination Folder",
                                     .explanation = "Choose the folder “a.jpg” should be saved into.",
                                     .acceptLabel = "Choose"}));
        EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
        EXPECT_FALSE(panel->testOption(QFileDialog::ReadOnly)); // new folders may be made
        // A file handed over as the choice is no destination: nothing changes.
        const auto before = f.h.store->jobs();
        emit panel->filesSelected({QString::fromStdString((f.h.dir / "old" / "a.jpg").string())});
        test::settle();
        EXPECT_EQ(f.h.store->jobs(), before);
        const fs::path target = f.h.dir / "target";
        if (made) fs::create_directories(target);
        choose(panel, target);
        f.waitIdle();
        EXPECT_TRUE(fs::exists(target / "a-reserved.png"));
        EXPECT_FALSE(fs::exists(f.h.dir / "old" / "a-reserved.png"));
        f.window->window()->close();
    }
}

} // namespace
} // namespace pelorin::queue::ui

namespace pelorin::queue::ui {
namespace {

// From the keyboard: a selected row stays selected through the one-second reloads, Tab reaches
// the row buttons, and Space presses the focused one.
TEST(ExportQueueWindow, UsableFromTheKeyboard) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    const auto job = f.writeJob({dir / "a.png", dir / "b.png", dir / "c.png"});
    f.mark(job, 1, State::failed, std::nullopt, "failed b");
    auto& window = f.open();
    window.showWindow();
    test::waitShown(window.window());
    // The focus is the active window's: shown is not yet active on X11.
    ASSERT_TRUE(test::waitActive(window.window()));
    QTableView* table = window.table();
    table->setFocus();
    QTest::keyClick(table, Qt::Key_Home);
    QTest::keyClick(table, Qt::Key_Down);
    ASSERT_EQ(table->currentIndex().row(), 1);
    for (int tick = 0; tick < 3; ++tick) {
        const int reloads = f.controllerCalls;
        f.clock->advance(platform::Seconds(1.0));
        ASSERT_TRUE(test::waitFor([&] { return f.controllerCalls > reloads; }));
    }
    EXPECT_EQ(table->currentIndex().row(), 1);
    EXPECT_EQ(table->selectionModel()->selectedRows(), QModelIndexList{table->model()->index(1, 0)});

    QPushButton* retry = f.button(1, 3);
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->focusPolicy() & Qt::TabFocus);
    EXPECT_FALSE(table->tabKeyNavigation());
    retry->setFocus();
    const int reloads = f.controllerCalls;
    f.clock->advance(platform::Seconds(1.0));
    ASSERT_TRUE(test::waitFor([&] { return f.controllerCalls > reloads; }));
    EXPECT_EQ(QApplication::focusWidget(), retry); // a reload keeps the focused button
    QTest::keyClick(retry, Qt::Key_Space);
    ASSERT_TRUE(test::waitFor([&] { return f.h.item(job.items[1].id)->state != State::failed; }));
    EXPECT_NE(f.h.item(job.items[1].id)->state, State::failed);
    f.waitIdle();
    window.window()->close();
}

// Tab from the table goes to the selected row's buttons, not the first row's, however far down it
// is, and Shift+Tab back; Enter and Return press a focused Retry, Fix… or Receipt… as Space does.
TEST(ExportQueueWindow, TabReachesTheSelectedRowsButtonsAndEnterPressesThem) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    std::vector<fs::path> sources;
    for (int i = 0; i < 30; ++i) sources.push_back(dir / ("p" + std::to_string(i) + ".png"));
    const auto job = f.writeJob(sources);
    for (int i = 0; i < 30; ++i)
        if (i != 25 && i != 27) f.mark(job, std::size_t(i), State::failed, std::nullopt, "failed");
    f.mark(job, 25, State::failed, std::nullopt, "failed 25");
    testkit::writeText(dir / "p27_out.png", "image");
    f.mark(job, 27, State::completed, dir / "p27_out.png");
    auto& window = f.open();
    window.showWindow();
    test::waitShown(window.window());
    ASSERT_TRUE(test::waitActive(window.window()));
    test::AlertAnswerer answerer;
    QTableView* table = window.table();

    const auto select = [&](int row) {
        table->setFocus();
        table->selectionModel()->setCurrentIndex(table->model()->index(row, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        QTest::keyClick(table, Qt::Key_Tab);
    };
    select(25);
    EXPECT_EQ(QApplication::focusWidget(), f.button(25, 3)); // Retry
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), f.button(25, 4)); // Fix…
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), table); // back where it came from, the row still selected
    EXPECT_EQ(table->currentIndex().row(), 25);
    select(27); // a completed row: its only live button is Receipt…
    EXPECT_EQ(QApplication::focusWidget(), f.button(27, 5));

    // Enter on Receipt…, Return on Fix… (answered Cancel), keypad Enter on Retry.
    QTest::keyClick(f.button(27, 5), Qt::Key_Enter);
    ASSERT_TRUE(test::waitFor([&] { return !f.reviewed.empty(); }));
    EXPECT_EQ(f.reviewed, std::vector<fs::path>{dir / "p27_out.png"});
    answerer.answers = {2};
    select(25);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(f.button(25, 4), Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
    EXPECT_EQ(answerer.seen[0].text, QStringLiteral("Repair “p25.png”"));
    QTest::keyClick(f.button(25, 3), Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(test::waitFor([&] { return f.h.item(job.items[25].id)->state != State::failed; }));
    for (int i = 0; i < 30; ++i)
        if (i != 25 && i != 27) EXPECT_EQ(f.h.item(job.items[std::size_t(i)].id)->state, State::failed) << i;
    f.waitIdle();
    window.window()->close();
}

// A row that loses its buttons (retried or repaired from the keyboard) stays selected: the focus
// its button had goes to the table, not to the next row's button, which would select that row.
TEST(ExportQueueWindow, ARowThatLosesItsButtonsStaysSelected) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    const auto job = f.writeJob({dir / "p0.png", dir / "p1.png", dir / "p2.png"});
    for (std::size_t i = 0; i < 3; ++i) f.mark(job, i, State::failed, std::nullopt, "failed");
    auto& window = f.open();
    window.showWindow();
    test::waitShown(window.window());
    ASSERT_TRUE(test::waitActive(window.window()));
    QTableView* table = window.table();
    table->setFocus();
    table->selectionModel()->setCurrentIndex(table->model()->index(1, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QTest::keyClick(table, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), f.button(1, 3)); // Retry
    QTest::keyClick(f.button(1, 3), Qt::Key_Return);
    ASSERT_TRUE(test::waitFor([&] { return !f.button(1, 3) || !f.button(1, 3)->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), table);
    EXPECT_EQ(table->currentIndex().row(), 1);
    f.waitIdle();
    test::settle();
    EXPECT_EQ(table->currentIndex().row(), 1);
    window.window()->close();
}

// At the window's default size every column, the buttons' included, is inside the table.
TEST(ExportQueueWindow, TheButtonsFitTheDefaultWidth) {
    QueueWindowFixture f;
    const fs::path dir = f.h.dir.path();
    const auto job = f.writeJob({dir / "a_photo_with_a_rather_long_file_name_from_the_camera.png"});
    f.mark(job, 0, State::failed, std::nullopt, "Pelorin couldn’t read the photo because its file is damaged.");
    auto& window = f.open();
    window.showWindow();
    test::waitShown(window.window());
    EXPECT_GE(window.window()->width(), 640);
    EXPECT_EQ(window.window()->height(), 360);
    QWidget* viewport = window.table()->viewport();
    for (int c = 0; c < 6; ++c) {
        const QRect cell = window.table()->visualRect(window.table()->model()->index(0, c));
        EXPECT_LE(cell.right(), viewport->width()) << c;
    }
    for (int c = 3; c < 6; ++c) {
        QPushButton* button = f.button(0, c);
        const QRect shown(button->mapTo(viewport, QPoint(0, 0)), button->size());
        EXPECT_TRUE(viewport->rect().contains(shown)) << c;
    }
    window.window()->close();
}

} // namespace
} // namespace pelorin::queue::ui
