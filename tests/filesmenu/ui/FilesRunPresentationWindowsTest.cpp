// The first-run prompt, the blocking error window and the presenter's actions.
#include "FilesWindowFixture.h"

#include "filesmenu/FilesRunErrorFormatter.h"
#include "filesmenu/FirstRunSummaryFormatter.h"
#include "filesmenu/ui/EnlargeSetupSheet.h"
#include "filesmenu/ui/FilesRunPresentationWindows.h"
#include "filesmenu/ui/FilesWindowHooks.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <QPointer>

#include <gtest/gtest.h>

namespace pelorin::filesmenu::ui {
namespace {

// Checks the windows a Files run puts up and what follows from each answer. The prompt and the
// error window hand one answer to a callback, and RealFilesRunPresenter turns an error's first
// button into the setup sheet or a call to show recipes. Hooks swaps the shared hooks for one
// scope, so a test decides whether there is a main window to attach to and can compare the recipe
// calls. Windows finish closing in the event loop, so tests settle it before they check that a
// window is gone.
FilesFirstRunContext context(std::size_t outputs = 1) {
    FilesFirstRunContext c;
    // The tags are there to be shown literally: the title label must use plain text, or an item's
    // name could change how the prompt looks.
    c.itemTitle = "Enlarge 4× <b>bold</b>";
    // Repeats one output, so a larger count only makes the settings list longer.
    for (std::size_t i = 0; i < outputs; ++i) c.outputs.push_back({"Exact", "4×", "PNG", "Next to the originals", {}});
    c.uniqueSourceCount = 3;
    c.readyCount = 3;
    return c;
}

// The main window as a sheet parent, or none.
struct Hooks {
    FilesWindowHooks saved = FilesWindowHooks::shared();
    // One entry per showRecipes call: the recipe's id, or nothing, and whether it is to be opened
    // for editing. reveals gets its entry in the same call, so the two lists match by index.
    std::vector<std::pair<std::optional<std::string>, bool>> recipes;
    std::vector<SetupReveal> reveals;
    // A null main means no visible main window, and the windows then stand free. The recipe hook
    // points into this object, so it has to stay in place until the destructor restores the saved
    // hooks.
    Hooks(QWidget* main) {
        FilesWindowHooks::shared().visibleMainWindow = [main] { return main; };
        FilesWindowHooks::shared().showRecipes = [this](const std::optional<std::string>& id, bool edit,
                                                        SetupReveal reveal) {
            recipes.emplace_back(id, edit);
            reveals.push_back(reveal);
        };
    }
    ~Hooks() { FilesWindowHooks::shared() = saved; }
};

// Stands in for the title bar's close button. sendEvent delivers the event before it returns and
// does not take ownership, so a local event is enough.
void closeBox(QWidget* window) {
    QCloseEvent event;
    QApplication::sendEvent(window, &event);
}

// Between the limits the height is 18 pixels a row plus 16: 3 rows give 70, 10 give 196 and 19
// give 358. Two rows would give 52 and are raised to 60; twenty would give 376 and are cut to 360.
TEST(FirstRunPrompt, ListHeightIsClamped) {
    struct Case {
        std::size_t rows;
        int height;
    };
    for (const Case& c :
         {Case{0, 60}, Case{2, 60}, Case{3, 70}, Case{10, 196}, Case{19, 358}, Case{20, 360}, Case{50, 360}}) {
        SCOPED_TRACE(c.rows);
        EXPECT_EQ(FirstRunPromptWindow::listHeight(c.rows), c.height);
    }
}

TEST(FirstRunPrompt, EachEndingDecidesOnceAfterTheWindowIsGone) {
    enum class Ending { returnKey, escape, closeBox, setUp, useDefaults };
    struct Case {
        const char* name;
        Ending ending;
        FilesFirstRunDecision decision;
    };
    for (const Case& c : {Case{"Return", Ending::returnKey, FilesFirstRunDecision::useDefaults},
                          Case{"Escape", Ending::escape, FilesFirstRunDecision::cancel},
                          Case{"close box", Ending::closeBox, FilesFirstRunDecision::cancel},
                          Case{"Set up", Ending::setUp, FilesFirstRunDecision::setUp},
                          Case{"Use default settings", Ending::useDefaults, FilesFirstRunDecision::useDefaults}}) {
        SCOPED_TRACE(c.name);
        FilesWindowFixture f;
        Hooks hooks(nullptr);
        std::vector<FilesFirstRunDecision> decisions;
        // Starts as true so that a callback that is never made fails the check below.
        bool visibleAtCompletion = true;
        QPointer<FirstRunPromptWindow> window = FirstRunPromptWindow::present(context(), [&](FilesFirstRunDecision d) {
            decisions.push_back(d);
            // When the decision arrives the prompt must already be out of the way, neither active
            // nor visible, because the receiver may put up a window of its own.
            auto* active = FirstRunPromptWindow::active();
            visibleAtCompletion = active != nullptr || test::visibleTopLevel<QDialog>() != nullptr;
        });
        ASSERT_TRUE(window);
        test::waitShown(window);
        EXPECT_EQ(FirstRunPromptWindow::active(), window);
        EXPECT_EQ(window->windowTitle(), "Pelorin");
        EXPECT_FALSE(window->parentWidget()); // no visible main window: free-standing
        EXPECT_EQ(window->findChild<QLabel*>("title")->textFormat(), Qt::PlainText);
        // The label shows the formatter's text unchanged, so the wording is kept in one place.
        EXPECT_EQ(window->findChild<QLabel*>("intro")->text().toStdString(), FirstRunSummaryFormatter::intro);
        auto* useDefaults = window->findChild<QPushButton*>("useDefaults");
        auto* setUp = window->findChild<QPushButton*>("setUp");
        switch (c.ending) {
        case Ending::returnKey: QTest::keyClick(window, Qt::Key_Return); break;
        case Ending::escape: QTest::keyClick(window, Qt::Key_Escape); break;
        case Ending::closeBox: closeBox(window); break;
        case Ending::setUp: setUp->click(); break;
        case Ending::useDefaults: useDefaults->click(); break;
        }
        test::settle();
        // Exactly one decision per prompt: hiding and deleting the window after the answer must
        // not add a cancel.
        ASSERT_EQ(decisions.size(), 1u);
        EXPECT_EQ(decisions[0], c.decision);
        EXPECT_FALSE(visibleAtCompletion);
        EXPECT_FALSE(FirstRunPromptWindow::active());
        EXPECT_FALSE(window); // let go once answered
    }
}

// Answers a prompt three times before the event loop can delete it. Only the first answer may
// count.
TEST(FirstRunPrompt, AClickWhileClosingChangesNothing) {
    FilesWindowFixture f;
    Hooks hooks(nullptr);
    std::vector<FilesFirstRunDecision> decisions;
    auto* window = FirstRunPromptWindow::present(context(), [&](auto d) { decisions.push_back(d); });
    // A QPointer, because the button goes with its window and may already be gone when it is
    // clicked below.
    QPointer<QPushButton> setUp = window->findChild<QPushButton*>("setUp");
    window->clickedUseDefaults();
    window->clickedSetUp(); // the window lives until the event loop turns
    if (setUp) setUp->click();
    test::settle();
    EXPECT_EQ(decisions, std::vector<FilesFirstRunDecision>{FilesFirstRunDecision::useDefaults});
}

// Prompts are independent of each other: a second one neither replaces nor answers the first, and
// active() follows the one opened last.
TEST(FirstRunPrompt, TwoOpenPromptsBothCompleteAndActiveNamesTheNewest) {
    FilesWindowFixture f;
    Hooks hooks(nullptr);
    std::vector<std::string> heard;
    auto* first = FirstRunPromptWindow::present(context(), [&](auto) { heard.push_back("first"); });
    auto* second = FirstRunPromptWindow::present(context(2), [&](auto) { heard.push_back("second"); });
    EXPECT_EQ(FirstRunPromptWindow::active(), second);
    first->clickedCancel();
    // Closing the older prompt must not clear active(), which by now belongs to the newer one.
    EXPECT_EQ(FirstRunPromptWindow::active(), second);
    second->clickedUseDefaults();
    test::settle();
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));
}

// Two runs' windows up at once (prompts, or a run's error window), free-standing or as sheets on
// the main window: the second stands below and to the right of the first, never exactly over it,
// where no window manager places it.
TEST(FirstRunPrompt, ASecondRunsWindowDoesNotHideTheFirst) {
    const auto error = FilesRunErrorFormatter::presentation(FilesRunError::folderNeedsDestination());
    // Returns either kind of window as a QDialog, so that one loop can try the four orders. The
    // callbacks ignore the answer, since only the position matters here.
    const auto show = [&](bool prompt) -> QPointer<QDialog> {
        if (prompt) return FirstRunPromptWindow::present(context(), [](auto) {});
        return FilesRunErrorWindow::present(error, [](auto) {});
    };
    struct Case {
        const char* name;
        bool firstIsPrompt, secondIsPrompt;
    };
    for (const Case& c : {Case{"two prompts", true, true}, Case{"a prompt, then an error", true, false},
                          Case{"two errors", false, false}, Case{"an error, then a prompt", false, true}}) {
        for (const bool attached : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (attached ? ", sheets" : ", free-standing"));
            FilesWindowFixture f;
            if (attached) f.showMain();
            Hooks hooks(attached ? f.main.get() : nullptr);
            QPointer<QDialog> first = show(c.firstIsPrompt);
            // The position is compared only after each window is up, since showing a window can
            // still move it.
            ASSERT_TRUE(test::waitShown(first));
            QPointer<QDialog> second = show(c.secondIsPrompt);
            ASSERT_TRUE(test::waitShown(second));
            // The offset is measured from the first window's place and is the same for both kinds:
            // a first window at (100, 80) puts the second at (128, 108).
            EXPECT_EQ(second->pos(), first->pos() + QPoint(28, 28));
            second->reject();
            first->reject();
            test::settle();
        }
    }
}

TEST(FirstRunPrompt, ASheetOnAVisibleMainWindowElseFreeStanding) {
    FilesWindowFixture f;
    f.showMain();
    {
        // The main window stays visible for the whole test; what decides between sheet and
        // free-standing is the answer of the hook.
        Hooks hooks(f.main.get());
        auto* window = FirstRunPromptWindow::present(context(2), [](auto) {});
        EXPECT_EQ(window->parentWidget(), f.main.get());
        EXPECT_EQ(window->windowModality(), Qt::WindowModal);
        const auto* list = window->findChild<QPlainTextEdit*>("settingsList");
        // The formatter is asked again with an equal context, which ties the list to its rows: one
        // line of text for each, and the height listHeight gives for that number.
        const auto rows = FirstRunSummaryFormatter::text(context(2)).rows.size();
        EXPECT_EQ(list->height(), FirstRunPromptWindow::listHeight(rows));
        EXPECT_EQ(list->toPlainText().split('\n').size(), static_cast<int>(rows));
        window->clickedCancel();
    }
    // The first Hooks has restored the shared hooks at the end of its scope, so this one starts
    // from the originals and not from the first one's window.
    Hooks none(nullptr);
    auto* window = FirstRunPromptWindow::present(context(), [](auto) {});
    EXPECT_FALSE(window->parentWidget());
    EXPECT_EQ(window->windowModality(), Qt::NonModal);
    window->clickedCancel();
    test::settle();
}

// The settings list is read, not typed into: no caret, the window's colour rather than a field's,
// and a scroll bar only when its rows do not fit.
TEST(FirstRunPrompt, TheListReadsAsAListWithoutCaretOrIdleScrollBar) {
    FilesWindowFixture f;
    Hooks none(nullptr);
    for (std::size_t outputs : {1u, 8u}) {
        SCOPED_TRACE(outputs);
        auto* controller = FirstRunPromptWindow::present(context(outputs), [](auto) {});
        QDialog* window = controller;
        test::waitShown(window);
        auto* list = window->findChild<QPlainTextEdit*>("settingsList");
        ASSERT_TRUE(list);
        EXPECT_TRUE(list->isReadOnly());
        // Selecting by mouse is allowed so that text can be copied. The keyboard flag is left out,
        // as that is the one that brings a caret into read-only text.
        EXPECT_EQ(list->textInteractionFlags(), Qt::TextSelectableByMouse);
        EXPECT_EQ(list->viewport()->backgroundRole(), QPalette::Window);
        // Tab must pass over the list and go on to the buttons.
        EXPECT_NE(list->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
        // One output's rows fit in the list; eight outputs' need the scroll bar.
        EXPECT_EQ(list->verticalScrollBar()->isVisible(), outputs > 1) << list->toPlainText().toStdString();
        EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
        controller->clickedCancel();
        test::settle();
    }
}

// Covers how an error window with one or two buttons reports its end: the index of the button, or
// nothing for the close box. Escape stands for the last of two buttons but does nothing when there
// is only one.
TEST(BlockingErrorWindow, ButtonsReversedEscapeOnlyWithTwoAndIndexes) {
    enum class Ending { returnKey, escape, closeBox, first, second };
    struct Case {
        const char* name;
        std::vector<std::string> buttons;
        Ending ending;
        std::optional<std::optional<int>> index; // outer nothing: no completion yet
    };
    // In the last column std::nullopt leaves the outer optional empty, so no completion is
    // expected, while std::optional<int>() fills it with an empty inner one: a completion that
    // names no button.
    for (const Case& c :
         {Case{"one: Return", {"OK"}, Ending::returnKey, std::optional<int>(0)},
          Case{"one: Escape does nothing", {"OK"}, Ending::escape, std::nullopt},
          Case{"one: close box", {"OK"}, Ending::closeBox, std::optional<int>()},
          Case{"two: Escape is the last", {"Set Up…", "Cancel"}, Ending::escape, std::optional<int>(1)},
          Case{"two: Return is the first", {"Set Up…", "Cancel"}, Ending::returnKey, std::optional<int>(0)},
          Case{"two: click first", {"Set Up…", "Cancel"}, Ending::first, std::optional<int>(0)},
          Case{"two: click second", {"Set Up…", "Cancel"}, Ending::second, std::optional<int>(1)},
          Case{"two: close box", {"Set Up…", "Cancel"}, Ending::closeBox, std::optional<int>()}}) {
        SCOPED_TRACE(c.name);
        FilesWindowFixture f;
        Hooks hooks(nullptr);
        std::vector<std::optional<int>> heard;
        QPointer<FilesRunErrorWindow> window = FilesRunErrorWindow::present({"Title <i>", "Body", c.buttons},
                                                                            [&](std::optional<int> i) {
                                                                                heard.push_back(i);
                                                                            });
        test::waitShown(window);
        // The first (default) button is the rightmost.
        auto* first = window->findChild<QPushButton*>("button0");
        ASSERT_TRUE(first);
        // Return presses the default button, so the first title given is the one Return stands
        // for.
        EXPECT_TRUE(first->isDefault());
        EXPECT_EQ(first->text().toStdString(), c.buttons[0]);
        if (c.buttons.size() == 2) {
            auto* second = window->findChild<QPushButton*>("button1");
            // The second button lies to the left of the first, the reverse of the order in which
            // the titles are given.
            EXPECT_LT(second->geometry().x(), first->geometry().x());
        }
        EXPECT_EQ(window->findChild<QLabel*>("title")->textFormat(), Qt::PlainText);
        switch (c.ending) {
        case Ending::returnKey: QTest::keyClick(window, Qt::Key_Return); break;
        case Ending::escape: QTest::keyClick(window, Qt::Key_Escape); break;
        case Ending::closeBox: closeBox(window); break;
        case Ending::first: first->click(); break;
        case Ending::second: window->findChild<QPushButton*>("button1")->click(); break;
        }
        test::settle();
        if (!c.index) {
            EXPECT_TRUE(heard.empty());
            EXPECT_TRUE(window->isVisible());
            // Escape left the window open, so it is closed here through its button; otherwise it
            // would still be up in the next case.
            window->clickedButton(0);
            test::settle();
            continue;
        }
        ASSERT_EQ(heard.size(), 1u);
        // Takes off the outer optional only. What remains may still be empty, and then the
        // callback must have received an empty index too.
        EXPECT_EQ(heard[0], *c.index);
        EXPECT_FALSE(window); // let go once answered
    }
}

// Runs each error through the presenter and presses the first button. For Enlarge, an error about
// images or destination opens the setup sheet; for a recipe, it opens that recipe for editing at
// the control concerned. A missing or invalid recipe opens the recipes without editing, and with
// an id only if the run had one.
TEST(RealFilesRunPresenter, TheAffirmativeActionOfEachError) {
    using Error = FilesRunError;
    // No scale is given, so the setup sheet has to fall back on a size of its own, 4×.
    const FilesRunContext enlarge{FilesMenuIdentity::enlarge(), std::nullopt};
    const FilesRunContext recipe{FilesMenuIdentity::recipe("r9"), std::nullopt};
    struct Case {
        const char* name;
        Error error;
        FilesRunContext context;
        bool setupSheet;
        std::vector<std::pair<std::optional<std::string>, bool>> recipes;
        std::vector<SetupReveal> reveals; // where the recipe's edit sheet opens
    };
    for (const Case& c :
         {Case{"no images: setup on 4×", Error::noImagesFound(true), enlarge, true, {}, {}},
          Case{"needs destination", Error::folderNeedsDestination(), enlarge, true, {}, {}},
          Case{"inside input, recipe",
               Error::folderDestinationInsideInput(),
               recipe,
               false,
               {{"r9", true}},
               {SetupReveal::folderDestination}},
          Case{"takes no file, recipe",
               Error::folderDestinationUnwritable("/media/card/Out", "Pelorin can’t create files in “Out”."),
               recipe,
               false,
               {{"r9", true}},
               {SetupReveal::folderDestination}},
          Case{"needs destination, recipe",
               Error::folderNeedsDestination(),
               recipe,
               false,
               {{"r9", true}},
               {SetupReveal::folderDestination}},
          Case{"no images, recipe",
               Error::noImagesFound(false),
               recipe,
               false,
               {{"r9", true}},
               {SetupReveal::includeSubfolders}},
          Case{"recipe missing, enlarge",
               Error::recipeMissing(),
               enlarge,
               false,
               {{std::nullopt, false}},
               {SetupReveal::top}},
          Case{"recipe invalid, recipe", Error::recipeInvalid(), recipe, false, {{"r9", false}}, {SetupReveal::top}}}) {
        SCOPED_TRACE(c.name);
        FilesWindowFixture f;
        Hooks hooks(nullptr);
        auto presenter = std::make_shared<RealFilesRunPresenter>();
        presenter->presentError(c.error, c.context);
        // presentError returns no window; active() is the way to the one it has just put up.
        auto* window = FilesRunErrorWindow::active();
        ASSERT_TRUE(window);
        window->clickedButton(0);
        test::settle();
        auto* sheet = test::visibleTopLevel<QDialog>();
        // Compares both ways: a recipe's error that opened the setup sheet fails just as an
        // Enlarge error that did not.
        EXPECT_EQ(sheet != nullptr && sheet->objectName() == "enlargeSetupSheet", c.setupSheet);
        if (c.setupSheet) {
            // No scale in the context: 4×.
            auto* sizes = sheet->findChild<QWidget*>("sizes");
            QPushButton* checked = nullptr;
            for (auto* b : sizes->findChildren<QPushButton*>())
                if (b->isChecked()) checked = b;
            ASSERT_TRUE(checked);
            EXPECT_EQ(checked->text(), "4×");
            // An open sheet is brought forward rather than made anew, so it is closed before the
            // next case.
            sheet->findChild<QPushButton*>("cancel")->click();
        }
        // Also checked for the setup cases, where both lists must stay empty: an error leads to
        // one place, not two.
        EXPECT_EQ(hooks.recipes, c.recipes);
        EXPECT_EQ(hooks.reveals, c.reveals);
    }
}

// With Enhance (AI) the setup over the main window is taller than the sheet may be: the control an
// error sends the user to is scrolled into view and holds the focus.
TEST(RealFilesRunPresenter, TheSetupAnErrorOpensShowsTheControlItNames) {
    using Error = FilesRunError;
    struct Case {
        const char* name;
        Error error;
        const char* group;   // must lie inside the scroll area's view
        const char* focused; // the control with the keyboard focus
    };
    for (const Case& c :
         {Case{"needs destination", Error::folderNeedsDestination(), "destinationGroup", "chooseDestination"},
          Case{"inside input", Error::folderDestinationInsideInput(), "destinationGroup", "chooseDestination"},
          Case{"takes no file", Error::folderDestinationUnwritable("/media/card/Out", "Pelorin can’t create files."),
               "destinationGroup", "chooseDestination"},
          Case{"no images", Error::noImagesFound(false), "includeSubfolders", "includeSubfolders"}}) {
        SCOPED_TRACE(c.name);
        FilesWindowFixture f;
        f.showMain();
        Hooks hooks(f.main.get());
        // Only the method is changed. The rest of the options for 4×, the size of the run below,
        // are stored as they were read.
        auto ai = FilesMenuStore::shared().enlargeOptions(4);
        ai.method = engine::ResampleMethod::estimate;
        FilesMenuStore::shared().setEnlargeOptions(ai, 4);
        auto presenter = std::make_shared<RealFilesRunPresenter>();
        presenter->presentError(c.error, {FilesMenuIdentity::enlarge(), 4});
        FilesRunErrorWindow::active()->clickedButton(0);
        auto* sheet = waitForDialog<QDialog>("enlargeSetupSheet");
        ASSERT_TRUE(sheet);
        auto* scroll = sheet->findChild<QScrollArea*>("sheetScroll");
        ASSERT_TRUE(scroll);
        // If all the content fitted, the control would be in view without any scrolling and the
        // check below would pass for nothing.
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "everything fits: nothing to show";
        auto* group = sheet->findChild<QWidget*>(c.group);
        auto* focused = sheet->findChild<QWidget*>(c.focused);
        ASSERT_TRUE(group && focused);
        // Scrolling and focus may come some turns of the event loop after the sheet appears, so
        // both are awaited together, for at most 30 seconds.
        EXPECT_TRUE(test::waitFor(
            [&] {
                // Maps the group's corner into the viewport's coordinates. contains() then asks
                // for the whole rectangle, so a group cut by the fold does not pass.
                const QRect shown(group->mapTo(scroll->viewport(), QPoint(0, 0)), group->size());
                return scroll->viewport()->rect().contains(shown) && sheet->focusWidget() == focused;
            },
            30000));
        sheet->findChild<QPushButton*>("cancel")->click();
        test::settle();
    }
}

// On a window 700 pixels high the setup's fold falls near where folder runs save to. Whatever road
// a run takes to the setup (its prompt's "Set up options…" or its error's), opening the sheet or
// bringing the open one forward on a size whose method shows more above, that group shows whole:
// its heading, Choose… and Clear, and the line under them.
TEST(RealFilesRunPresenter, TheSetupARunBringsUpShowsWhereFolderRunsSaveToWhole) {
    struct Case {
        const char* name;
        bool alreadyOpen; // Quick Export Settings… on 2×, with Clarity
        bool fromError;
    };
    for (const Case& c : {Case{"the prompt's, opening it", false, false}, Case{"the error's, opening it", false, true},
                          Case{"the prompt's, bringing it forward", true, false},
                          Case{"the error's, bringing it forward", true, true}}) {
        SCOPED_TRACE(c.name);
        FilesWindowFixture f;
        f.showMain();
        Hooks hooks(f.main.get());
        // The two sizes differ in height: Clarity on 2× hides the strength group that Enhance (AI)
        // on 4× shows. Bringing the sheet forward on 4× thus pushes the destination group down,
        // and a scroll position worked out for 2× would fall short.
        auto clarity = FilesMenuStore::shared().enlargeOptions(2);
        clarity.method = engine::ResampleMethod::clarity;
        FilesMenuStore::shared().setEnlargeOptions(clarity, 2);
        auto ai = FilesMenuStore::shared().enlargeOptions(4);
        ai.method = engine::ResampleMethod::estimate;
        FilesMenuStore::shared().setEnlargeOptions(ai, 4);
        QPointer<QDialog> open;
        if (c.alreadyOpen) {
            // Opens on 2× with no run behind it; the run below then asks for 4×.
            open = EnlargeSetupSheet::present(std::nullopt, true, nullptr, nullptr);
            ASSERT_TRUE(test::waitShown(open));
        }
        auto presenter = std::make_shared<RealFilesRunPresenter>();
        const FilesRunContext run{FilesMenuIdentity::enlarge(), 4};
        if (c.fromError) {
            presenter->presentError(FilesRunError::folderNeedsDestination(), run);
            ASSERT_TRUE(FilesRunErrorWindow::active());
            FilesRunErrorWindow::active()->clickedButton(0);
        } else {
            // The road from the prompt: "Set up options…" reaches the setup without an error
            // window in between.
            presenter->presentSetup(run);
        }
        auto* sheet = waitForDialog<QDialog>("enlargeSetupSheet");
        ASSERT_TRUE(sheet);
        // The dialog found must be the one opened earlier, moved on to 4×, and not a second one.
        if (c.alreadyOpen) EXPECT_EQ(sheet, open.data());
        auto* scroll = sheet->findChild<QScrollArea*>("sheetScroll");
        ASSERT_TRUE(scroll);
        ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "everything fits: no fold";
        // True only when the named widget exists and lies wholly inside the viewport; a name that
        // is not found counts as out of view.
        const auto inView = [&](const char* name) {
            auto* w = sheet->findChild<QWidget*>(name);
            return w &&
                   scroll->viewport()->rect().contains(QRect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size()));
        };
        // All four are asked for in the same poll, so they must be in view at one scroll position
        // and not one after another.
        EXPECT_TRUE(test::waitFor(
            [&] {
                return inView("destinationGroup") && inView("chooseDestination") && inView("clearDestination") &&
                       inView("destinationNote");
            },
            30000));
        sheet->findChild<QPushButton*>("cancel")->click();
        test::settle();
    }
}

// Quick Export Settings… is open (Enhance (AI), the tallest content) when a folder run from Files
// needs a destination: "Set up options…" on its error brings that very sheet forward, on the run's
// size and scrolled to where folder runs save to, instead of a second sheet over it. Each size keeps
// its edits; Save stores them once, in the words of the last road that asked (the run's), and
// acknowledges Enlarge as the menu's road asked.
TEST(RealFilesRunPresenter, TheSetupAnErrorAsksForWhileItIsOpenComesForward) {
    for (bool attached : {false, true}) {
        SCOPED_TRACE(attached ? "on the main window" : "free-standing");
        FilesWindowFixture f;
        if (attached) f.showMain();
        Hooks hooks(attached ? f.main.get() : nullptr);
        // Both sizes start from a stored Enhance (AI), so Clarity on 2× can only come from the
        // unsaved click below.
        for (int size : {2, 4}) {
            auto ai = FilesMenuStore::shared().enlargeOptions(size);
            ai.method = engine::ResampleMethod::estimate;
            FilesMenuStore::shared().setEnlargeOptions(ai, size);
        }
        int saves = 0;
        // Only the saved callback is passed, as from the menu. The run's road comes later with its
        // own wording, and Save has to serve both.
        QPointer<QDialog> open = EnlargeSetupSheet::present(std::nullopt, true, nullptr, [&saves] { ++saves; });
        ASSERT_TRUE(open);
        test::waitShown(open);
        for (auto* b : open->findChild<QWidget*>("methods")->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Clarity")) b->click(); // 2×, not stored yet

        auto presenter = std::make_shared<RealFilesRunPresenter>();
        presenter->presentError(FilesRunError::folderNeedsDestination(), {FilesMenuIdentity::enlarge(), 4});
        ASSERT_TRUE(FilesRunErrorWindow::active());
        FilesRunErrorWindow::active()->clickedButton(0); // "Set up options…"
        test::settle();

        std::vector<QDialog*> sheets;
        // A dialog is a top-level widget even when it has a parent, so this finds attached and
        // free-standing sheets alike. Collecting them all is what would reveal a second one.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget);
                dialog && dialog->isVisible() && dialog->objectName() == QLatin1String("enlargeSetupSheet"))
                sheets.push_back(dialog);
        ASSERT_EQ(sheets.size(), 1u) << "a second setup sheet";
        EXPECT_EQ(sheets[0], open.data());
        auto* group = open->findChild<QWidget*>("destinationGroup");
        auto* choose = open->findChild<QWidget*>("chooseDestination");
        ASSERT_TRUE(group && choose);
        EXPECT_TRUE(test::waitFor(
            [&] {
                const auto* scroll = open->findChild<QScrollArea*>("sheetScroll");
                if (!scroll) return open->focusWidget() == choose; // free-standing: everything in view
                const QRect shown(group->mapTo(scroll->viewport(), QPoint(0, 0)), group->size());
                return scroll->viewport()->rect().contains(shown) && open->focusWidget() == choose;
            },
            30000));
        auto checked = [&](const char* name) {
            for (auto* b : open->findChild<QWidget*>(name)->findChildren<QPushButton*>())
                if (b->isChecked()) return b->text();
            return QString();
        };
        EXPECT_EQ(checked("sizes"), "4×");
        // 4× shows its own stored method; the Clarity chosen on 2× must not carry over when the
        // size changes.
        EXPECT_EQ(checked("methods"), "Enhance (AI)");
        // Back to 2×, to see that its edit was kept while the sheet showed 4×.
        for (auto* b : open->findChild<QWidget*>("sizes")->findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("2×")) b->click();
        EXPECT_EQ(checked("methods"), "Clarity") << "the edit of 2× was lost";

        test::AlertAnswerer answerer;
        open->findChild<QPushButton*>("save")->click();
        ASSERT_TRUE(test::waitFor([&] { return !answerer.seen.empty(); }));
        test::settle();
        ASSERT_EQ(answerer.seen.size(), 1u);
        // The run's wording and not the menu's, although the menu opened the sheet; the count
        // below shows that the menu's callback is still the one called.
        EXPECT_EQ(answerer.seen[0].text, "Settings saved. Run the command again from Files.");
        EXPECT_EQ(saves, 1);
        EXPECT_EQ(FilesMenuStore::shared().enlargeOptions(2).method, engine::ResampleMethod::clarity);
        // The sheet may already be deleted by now, so the pointer is tested before it is asked
        // about visibility.
        EXPECT_FALSE(open && open->isVisible());
    }
}

// Three ways of turning an error down, each of which must leave the recipes and the setup alone:
// the second button, the close box, and the only button of an error that offers nothing to do.
TEST(RealFilesRunPresenter, CancelCloseAndASingleOKDoNothing) {
    FilesWindowFixture f;
    Hooks hooks(nullptr);
    auto presenter = std::make_shared<RealFilesRunPresenter>();
    const FilesRunContext recipe{FilesMenuIdentity::recipe("r1"), std::nullopt};
    presenter->presentError(FilesRunError::recipeMissing(), recipe);
    FilesRunErrorWindow::active()->clickedButton(1);
    presenter->presentError(FilesRunError::recipeMissing(), recipe);
    closeBox(FilesRunErrorWindow::active());
    presenter->presentError(FilesRunError::folderUnreadable("/x"), recipe);
    // Confirms that this error has a single button. Index 0 is then a plain OK, whereas with two
    // buttons it would be the one that leads somewhere.
    EXPECT_EQ(FilesRunErrorFormatter::presentation(FilesRunError::folderUnreadable("/x")).buttons.size(), 1u);
    FilesRunErrorWindow::active()->clickedButton(0);
    test::settle();
    EXPECT_TRUE(hooks.recipes.empty());
    EXPECT_FALSE(test::visibleTopLevel<QDialog>());
    // Asked for directly, the setup of a recipe run opens the recipe for editing. This also shows
    // that the hook was listening, so the empty list above means that no call was made.
    presenter->presentSetup(recipe);
    EXPECT_EQ(hooks.recipes, (std::vector<std::pair<std::optional<std::string>, bool>>{{"r1", true}}));
}

} // namespace
} // namespace pelorin::filesmenu::ui

namespace pelorin::filesmenu::ui {
namespace {

// A sheet that goes with its main window still answers: the run is cancelled, not left waiting.
TEST(FirstRunPrompt, ASheetDestroyedWithItsMainWindowCancels) {
    FilesWindowFixture f;
    f.showMain();
    Hooks hooks(f.main.get());
    std::vector<FilesFirstRunDecision> decisions;
    std::vector<std::optional<int>> indexes;
    FirstRunPromptWindow::present(context(), [&](auto d) { decisions.push_back(d); });
    // A prompt and an error hang on the same main window, so one deletion has to end both.
    FilesRunErrorWindow::present({"T", "B", {"OK"}}, [&](auto i) { indexes.push_back(i); });
    // Deletes both sheets as children of the main window; no button is clicked and no close event
    // is sent by the test.
    f.main.reset();
    test::settle();
    EXPECT_EQ(decisions, std::vector<FilesFirstRunDecision>{FilesFirstRunDecision::cancel});
    // The error window reports an empty index, as it does for its close box, so no button's action
    // is taken.
    EXPECT_EQ(indexes, std::vector<std::optional<int>>{std::nullopt});
    // active() must have let go of the deleted prompt, or the next caller would be handed a
    // dangling pointer.
    EXPECT_FALSE(FirstRunPromptWindow::active());
}

} // namespace
} // namespace pelorin::filesmenu::ui
