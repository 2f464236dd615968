// The Recipes window: the recipe library as a table, which recipes the Files menu shows and in
// which order, creating, editing, deleting, importing and exporting recipes, and applying the
// selected recipe to the open photo or to a folder after a preview of the planned work.
#pragma once
#include "recipes/RecipeBatchPlan.h"
#include "recipes/RecipeBatchPlanner.h"
#include "recipes/RecipeStore.h"
#include "recipes/ui/RecipeDetailSheet.h"

#include "export/ExportJob.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace pelorin::recipes::ui {

// Folder-run controls that store nothing until `keep` is called with the recipe's id.
struct HeldFolderControls {
    FolderControlsBuilder build;
    std::function<void(const std::string& recipeID)> keep;
};

// What the window reaches of the windows above it (the main window, the Files side) and of the
// system; the application fills it (app::recipesWindowEnvironment), tests fill their own.
struct RecipeWindowEnvironment {
    // The main window's active photo, decoded and with its engine; nothing while none is.
    struct ActivePhoto {
        std::filesystem::path path;
        long long width = 0; // upright, as the engine sees it
        long long height = 0;
        int bitsPerComponent = 8;
    };
    std::function<std::optional<ActivePhoto>()> activePhoto;
    // "Include subfolders?" on the window: true or false, nothing when cancelled.
    std::function<void(QWidget* window, std::function<void(std::optional<bool>)> done)> presentRecursionChoice;
    // A destination folder for a folder run (asked again after a refused one), nothing when cancelled.
    std::function<void(const std::filesystem::path& input, QWidget* window, const std::optional<std::string>& message,
                       std::function<void(const std::optional<std::filesystem::path>&)> done)>
        presentDestinationChoice;
    // The Files folder-run controls of the detail sheet, which store each choice as it is made.
    FolderControlsBuilder folderControls;
    // The same controls for a new recipe, holding their choices back: `keep` stores them under
    // the recipe's id once it is saved; a recipe never saved leaves nothing stored.
    std::function<HeldFolderControls()> heldFolderControls;
    // Hands one job to the exports (the export controller unless a test says otherwise).
    std::function<void(exporting::Submission)> submit;
    // Shows a recipe file in the file manager (nothing is shown without it).
    std::function<void(const std::filesystem::path& file)> reveal;
    // A new recipe id (an upper-case UUID unless a test says otherwise).
    std::function<std::string()> newID;
    // Which recipes the Files menu shows, in its order, and its prompts' acknowledgements: the menu
    // store's (the application fills them from the shared store, tests from their own).
    struct MenuMembership {
        std::function<std::vector<std::string>()> orderedRecipeIDs;
        std::function<bool(const std::string& id)> add; // false when the menu is full
        std::function<void(const std::string& id)> remove;
        std::function<void(const std::string& id, long long offset)> move;
        std::function<bool()> hasAcknowledgements;
        std::function<void()> resetAcknowledgements;
        std::size_t limit = 0; // the most recipes the menu shows
    };
    MenuMembership menu;
    // GNOME Files is installed; absent: taken as installed. Without it the window says nothing of
    // a Files menu and offers none of its controls.
    std::function<bool()> filesInstalled;
};

// The one Recipes window: made once, closing hides it. Main thread only. Controls carry object
// names for tests ("table", "headerCount", "helper", "empty", "moveUp", "moveDown", "newRecipe",
// "editRecipe", "deleteRecipe", "importRecipe", "exportRecipe", "showInFiles", "applyToPhoto",
// "applyToFolder", "resetPrompts", "resetFeedback"; per row "membership<n>", "name<n>", "detail<n>", and
// for a refused file "reason<n>").
class RecipesWindow : public QWidget {
public:
    explicit RecipesWindow(RecipeWindowEnvironment environment);
    ~RecipesWindow() override;

    // Made on first use with the installed environment.
    static RecipesWindow& shared();
    static void installEnvironment(RecipeWindowEnvironment environment);
    // The shared window when it was made, else null (it is made by shared()).
    static RecipesWindow* existing();

    // Shows and raises the window and reloads the list; selects the row of `selecting` when one
    // has that id, then with openEditSheet opens the detail sheet on the selected row (an id that
    // is not listed opens no sheet), there at the control `reveal` names.
    void show(const std::optional<std::string>& selecting, bool openEditSheet,
              RecipeDetailSheet::Reveal reveal = RecipeDetailSheet::Reveal::top);

    // The buttons' actions.
    void moveRecipeUp();
    void moveRecipeDown();
    void resetFirstRunPrompts();
    void newRecipe();
    void editSelected();
    void deleteSelected();
    void importRecipe();
    void exportSelected();
    void showSelectedInFiles();
    void applyToPhoto();
    void applyToFolder();

    void reload();
    const std::vector<RecipeStore::LibraryEntry>& entries() const { return entries_; }
    QTableView* table() const { return table_; }
    // The Files-menu boxes made since the last reload.
    const std::vector<QWidget*>& membershipControls() const { return membershipControls_; }
    RecipeWindowEnvironment& environment() { return environment_; }

    // Folder runs: asks for a destination when one is needed, checks destinations, walks, plans
    // and shows the preview.
    void previewFolderApply(const RecipeDraft& recipe, const std::filesystem::path& folder, bool recurse,
                            const std::optional<std::filesystem::path>& chosenDestination);
    // One job per unit that has rows, after creating its folder.
    void submit(const RecipeBatchPlan& plan);

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildContent();
    void updateHeader();
    // The move buttons, and the others that act on the selected recipe.
    void updateMoveButtons();
    void updateRowColours();
    QWidget* recipeCell(const RecipeStore::LibraryEntry& entry, int row);
    QWidget* membershipCell(const RecipeStore::LibraryEntry& entry, int row);
    void moveSelected(long long offset);
    std::optional<int> selectedRow() const;
    // The selected usable recipe; a refused one shows its alert; nothing without a selection.
    std::optional<RecipeDraft> selected();
    void showUnavailable(const RecipeStore::LibraryEntry& entry);
    void showRecipeError(const std::exception& error);
    // `file`: the recipe's own file, which Save replaces; none for a new recipe. The sheet opens
    // at the control `reveal` names.
    void presentDetail(const RecipeDraft& draft, const std::optional<std::filesystem::path>& file,
                       RecipeDetailSheet::Reveal reveal = RecipeDetailSheet::Reveal::top);
    void previewAndSubmit(const RecipeDraft& recipe, const RecipeBatchPlan& plan);
    // False after the warning that one of the inputs' destinations takes no new file.
    bool destinationsTakeFiles(const std::vector<RecipeBatchPlanner::Input>& inputs);
    const RecipeWindowEnvironment::MenuMembership& menu() const { return environment_.menu; }

    RecipeWindowEnvironment environment_;
    std::vector<RecipeStore::LibraryEntry> entries_;
    QTableView* table_ = nullptr;
    QStandardItemModel* model_ = nullptr;
    std::vector<QWidget*> membershipControls_;
    QLabel* titleLabel_ = nullptr;
    QLabel* headerCountLabel_ = nullptr;
    QLabel* emptyHintLabel_ = nullptr;
    // What only a Files menu has: its order, its first-run prompts.
    std::vector<QWidget*> filesOnly_;
    QLabel* helperLabel_ = nullptr;
    QPushButton* moveUpButton_ = nullptr;
    QPushButton* moveDownButton_ = nullptr;
    QPushButton* resetButton_ = nullptr;
    std::vector<QPushButton*> selectionButtons_;
    QLabel* resetFeedbackLabel_ = nullptr;
    QWidget* emptyStack_ = nullptr;
};

} // namespace pelorin::recipes::ui
