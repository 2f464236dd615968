// The words of file-manager runs, byte for byte: the summary sentence, the error windows and the
// first-run prompt.
#include "filesmenu/FilesRunErrorFormatter.h"
#include "filesmenu/FilesRunSummaryFormatter.h"
#include "filesmenu/FirstRunSummaryFormatter.h"

#include <gtest/gtest.h>

using namespace pelorin::filesmenu;

// The sentence has three shapes. With exports and nothing else to report it is the plain count,
// singular for 1. With a skip, a failure or a numbered name, the counts above zero are joined by
// dots and followed by a pointer to the receipt. Without exports it opens with "No files
// exported." and one count.
TEST(FilesRunTexts, SummarySentences) {
    struct Case {
        std::int64_t exported, skipped, failed, numbered;
        bool usedEnhance;
        const char* body;
    };
    // With no exports a failure outranks skips: 2 skipped and 1 failed reads "1 failed". Without a
    // failure the skipped count is shown even at 0, and numbered names are left out, as in the row
    // with 5 of them. The AI sentence goes last in the rows that have it.
    const std::vector<Case> cases = {
        {1, 0, 0, 0, false, "1 file exported."},
        {5, 0, 0, 0, false, "5 files exported."},
        {5, 0, 0, 0, true, "5 files exported. Contains AI-estimated detail."},
        {3, 0, 0, 2, false, "3 exported · 2 filenames numbered. See receipt."},
        {3, 0, 0, 1, false, "3 exported · 1 filenames numbered. See receipt."},
        {2, 1, 1, 0, true, "2 exported · 1 skipped · 1 failed. See receipt. Contains AI-estimated detail."},
        {2, 1, 0, 0, false, "2 exported · 1 skipped. See receipt."},
        {1, 0, 3, 4, false, "1 exported · 3 failed · 4 filenames numbered. See receipt."},
        {0, 2, 1, 0, false, "No files exported. 1 failed. See receipt."},
        {0, 0, 0, 0, false, "No files exported. 0 skipped. See receipt."},
        {0, 3, 0, 5, true, "No files exported. 3 skipped. See receipt. Contains AI-estimated detail."},
    };
    for (const auto& c : cases) {
        // The title takes no part in the sentence; none of the expected bodies contains it.
        const FilesRunSummary s{"ignored", c.exported, c.skipped, c.failed, c.numbered, c.usedEnhance};
        EXPECT_EQ(FilesRunSummaryFormatter::body(s), c.body);
    }
}

TEST(FilesRunTexts, ErrorWindows) {
    using P = FilesRunErrorPresentation;
    const std::vector<std::string> setUp{"Set up options…", "Cancel"};
    const std::vector<std::string> recipes{"Open Recipes", "Cancel"};
    // An error's own data goes into the words in different ways. The unreadable folder's path is
    // shown as it is, straight quotes included. A reason for recipeInvalid is added after a blank
    // line. For folderDestinationUnwritable the reason is the whole message and the path is not
    // shown.
    const std::vector<std::pair<FilesRunError, P>> cases = {
        {FilesRunError::noImagesFound(true),
         {"No images found", "No supported images were found in the selected folders.", setUp}},
        {FilesRunError::noImagesFound(false),
         {"No images found", "No supported images were found in the selected folders. Subfolders were not included.",
          setUp}},
        {FilesRunError::folderUnreadable("/Volumes/Photos/Trip \"1\""),
         {"Folder couldn’t be read", "Check access to “/Volumes/Photos/Trip \"1\"” and try again.", {"OK"}}},
        {FilesRunError::recipeMissing(),
         {"Recipe no longer available", "This recipe was removed. Choose another recipe in Files.", recipes}},
        {FilesRunError::recipeInvalid(),
         {"Recipe can’t run", "This recipe contains settings Pelorin can’t use. Open Recipes to review or replace it.",
          recipes}},
        {FilesRunError::recipeInvalid("This recipe is invalid: quality is not valid for png"),
         {"Recipe can’t run",
          "This recipe contains settings Pelorin can’t use. Open Recipes to review or replace it.\n\nThis recipe is "
          "invalid: quality is not valid for png",
          recipes}},
        {FilesRunError::folderNeedsDestination(),
         {"Choose a separate destination for folder runs.",
          "Folder runs need their own destination so new files never land inside the folders being read.", setUp}},
        {FilesRunError::folderDestinationInsideInput(),
         {"Choose a different destination", "This destination is inside a folder you selected.", setUp}},
        {FilesRunError::folderDestinationUnwritable("/media/card/Out", "Pelorin can’t create files in “Out”."),
         {"Choose a different destination", "Pelorin can’t create files in “Out”.", setUp}},
    };
    for (const auto& [error, expected] : cases) {
        // Some rows share a title, so a failure is labelled with the error's log form.
        SCOPED_TRACE(error.description());
        EXPECT_EQ(FilesRunErrorFormatter::presentation(error), expected);
    }
}

TEST(FilesRunTexts, FirstRunPrompt) {
    using Output = FilesFirstRunContext::Output;
    // The last field is the AI detail percentage. This output gets the AI detail row and the AI
    // sentence; exact has no percentage and gets neither.
    const Output ai{"Enhance (AI)", "4×", "Same as source", "Same folder as each source", 50};
    const Output exact{"Exact", "Fit within 1920 × 1080 px", "WebP", "/Out", std::nullopt};

    // A quick export has a fixed title and an introduction that speaks of all three sizes, so the
    // item title does not appear. A single output gets no "Output 1" heading, and with no folder
    // selection set there is no "Folders:" row.
    FilesFirstRunContext quick;
    quick.itemTitle = "Enlarge 4×";
    quick.outputs = {ai};
    quick.uniqueSourceCount = 1;
    quick.readyCount = 1;
    quick.isQuickExport = true;
    EXPECT_EQ(FirstRunSummaryFormatter::text(quick),
              (FirstRunSummaryText{"Quick exports from Files",
                                   "Enlarge 2×, 4× and 8× in the Files right-click menu share these settings. Review "
                                   "them before your first quick export.",
                                   {"Method: Enhance (AI)", "AI detail: 50%", "Contains AI-estimated detail.",
                                    "Size: 4×", "Format: Same as source", "Destination: Same folder as each source",
                                    "Files: 1 unique source file", "Exports: 1 file ready"},
                                   "Future runs use your saved settings without this prompt."}));

    // Two outputs get numbered headings, each followed by its own rows; the files, folders and
    // exports rows come once, after them. The item title goes into the prompt's title with its
    // curly quotes unchanged.
    FilesFirstRunContext recipe;
    recipe.itemTitle = "Web “large”";
    recipe.outputs = {exact, ai};
    recipe.uniqueSourceCount = 4;
    recipe.includesFolderSelection = true;
    recipe.includesSubfolders = false;
    recipe.readyCount = 3;
    recipe.skippedCount = 1;
    EXPECT_EQ(FirstRunSummaryFormatter::text(recipe),
              (FirstRunSummaryText{"Run Web “large” from Files?",
                                   "Review these settings before your first run.",
                                   {"Output 1", "Method: Exact", "Size: Fit within 1920 × 1080 px", "Format: WebP",
                                    "Destination: /Out", "Output 2", "Method: Enhance (AI)", "AI detail: 50%",
                                    "Contains AI-estimated detail.", "Size: 4×", "Format: Same as source",
                                    "Destination: Same folder as each source", "Files: 4 unique source files",
                                    "Folders: Direct contents only", "Exports: 3 files ready · 1 skipped"},
                                   "Future runs use your saved settings without this prompt."}));

    // Rows count from 0: five for Output 1 (0 to 4), seven for Output 2 (5 to 11), Files at 12,
    // then Folders at 13. at throws if the list is shorter, which fails the test.
    recipe.includesSubfolders = true;
    EXPECT_EQ(FirstRunSummaryFormatter::text(recipe).rows.at(13), "Folders: Including subfolders");
    // includesSubfolders is still true here, but without a folder selection it has no effect: the
    // 15 rows become 14.
    recipe.includesFolderSelection = false;
    EXPECT_EQ(FirstRunSummaryFormatter::text(recipe).rows.size(), 14u); // no "Folders:" row

    // Zero takes the plural.
    EXPECT_EQ(FirstRunSummaryFormatter::filesLine(0), "0 unique source files");
    EXPECT_EQ(FirstRunSummaryFormatter::filesLine(1), "1 unique source file");
    EXPECT_EQ(FirstRunSummaryFormatter::title("Enlarge 2×"), "Run Enlarge 2× from Files?");
    // What is known to fail in the run is counted as the run's summary will count it.
    struct Line {
        std::int64_t ready, skipped, failed;
        const char* text;
    };
    // The ready count is shown even at 0, while skipped and failed appear only above 0. The word
    // "file" follows the ready count: 1 file, 0 files.
    for (const Line& line :
         {Line{0, 0, 0, "0 files ready"}, Line{1, 0, 0, "1 file ready"},
          Line{10, 6, 2, "10 files ready · 6 skipped · 2 can’t be exported"},
          Line{0, 0, 1, "0 files ready · 1 can’t be exported"}, Line{3, 1, 0, "3 files ready · 1 skipped"}}) {
        FilesFirstRunContext counted;
        counted.readyCount = line.ready;
        counted.skippedCount = line.skipped;
        counted.failedCount = line.failed;
        EXPECT_EQ(FirstRunSummaryFormatter::exportsLine(counted), line.text);
    }
    // For width the label comes back as given and the numbers 1 and 2 are not used; for
    // boundingBox the label "x" is not used and the text is made from the two numbers.
    EXPECT_EQ(FirstRunSummaryFormatter::sizeLabel(pelorin::engine::SizeMode::width, "Exact width 300px", 1, 2),
              "Exact width 300px");
    EXPECT_EQ(FirstRunSummaryFormatter::sizeLabel(pelorin::engine::SizeMode::boundingBox, "x", 1920, 1080),
              "Fit within 1920 × 1080 px");
}

// A case without fields is logged as its bare name, texts are quoted, and an absent optional reads
// none.
TEST(FilesRunTexts, LogLinesShowRecordsAsCaseAndFields) {
    EXPECT_EQ(FilesRunError::folderUnreadable("/a").description(), "folderUnreadable(path: \"/a\")");
    EXPECT_EQ(FilesRunError::noImagesFound(false).description(), "noImagesFound(subfoldersIncluded: false)");
    EXPECT_EQ(FilesRunError::recipeMissing().description(), "recipeMissing");
    EXPECT_EQ(FilesRunError::recipeInvalid("bad").description(), "recipeInvalid(reason: \"bad\")");
    // The extra parentheses keep the preprocessor from taking the commas inside the braces as
    // separators between macro arguments.
    EXPECT_EQ((FilesRunContext{FilesMenuIdentity::enlarge(), 4}).description(),
              "FilesRunContext(identity: enlarge, scale: 4)");
    EXPECT_EQ((FilesRunContext{FilesMenuIdentity::recipe("R1"), std::nullopt}).description(),
              "FilesRunContext(identity: recipe(id: \"R1\"), scale: none)");
    EXPECT_EQ((FilesRunSummary{"Enlarge 2×", 2, 1, 0, 3, true}).description(),
              "FilesRunSummary(itemTitle: \"Enlarge 2×\", exported: 2, skipped: 1, failed: 0, numbered: 3, "
              "usedEnhance: true)");
}
