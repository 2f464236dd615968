/*
 * Turns a run error into fixed window text chosen by its kind, adding the error's path, reason or
 * subfolder choice where the case uses it.
 */
#include "filesmenu/FilesRunErrorFormatter.h"

namespace pelorin::filesmenu::FilesRunErrorFormatter {

FilesRunErrorPresentation presentation(const FilesRunError& error) {
    using Case = FilesRunError::Case;
    const std::vector<std::string> setUp{"Set up options…", "Cancel"};
    const std::vector<std::string> openRecipes{"Open Recipes", "Cancel"};
    switch (error.kind) {
    case Case::noImagesFound:
        // The second sentence is added only when subfolders were left out, as the images may be
        // there.
        return {"No images found",
                std::string("No supported images were found in the selected folders.") +
                    (error.subfoldersIncluded ? "" : " Subfolders were not included."),
                setUp};
    case Case::folderUnreadable:
        return {"Folder couldn’t be read", "Check access to “" + error.path + "” and try again.", {"OK"}};
    case Case::recipeMissing:
        return {"Recipe no longer available", "This recipe was removed. Choose another recipe in Files.", openRecipes};
    case Case::recipeInvalid:
        // Why, as the library refused the file: the user can mend it or delete it in Recipes.
        return {"Recipe can’t run",
                "This recipe contains settings Pelorin can’t use. Open Recipes to review or replace it." +
                    (error.reason.empty() ? std::string() : "\n\n" + error.reason),
                openRecipes};
    case Case::folderNeedsDestination:
        return {"Choose a separate destination for folder runs.",
                "Folder runs need their own destination so new files never land inside the folders being read.", setUp};
    case Case::folderDestinationInsideInput:
        return {"Choose a different destination", "This destination is inside a folder you selected.", setUp};
    // The reason is the whole body here, so whoever builds the error must supply readable text.
    case Case::folderDestinationUnwritable: return {"Choose a different destination", error.reason, setUp};
    }
    // Reached only when kind holds no listed case; the result has no text and no buttons. Without
    // a default label, compilers can warn about an unhandled new case.
    return {};
}

} // namespace pelorin::filesmenu::FilesRunErrorFormatter
