// One entry of the file-manager context menu, as the extension shows it.
#pragma once
#include <string>

namespace pelorin::filesmenu {

struct FilesMenuItemModel {
    enum class Kind { enlarge, recipe, editRecipes, separator };

    Kind kind = Kind::separator;
    int scale = 0;     // enlarge: 2, 4 or 8
    std::string id;    // recipe: the recipe id
    std::string title; // enlarge, recipe, editRecipes

    static FilesMenuItemModel enlarge(int scale, std::string title) {
        return {Kind::enlarge, scale, {}, std::move(title)};
    }
    static FilesMenuItemModel recipe(std::string id, std::string title) {
        return {Kind::recipe, 0, std::move(id), std::move(title)};
    }
    static FilesMenuItemModel editRecipes(std::string title) { return {Kind::editRecipes, 0, {}, std::move(title)}; }
    static FilesMenuItemModel separator() { return {}; }

    bool operator==(const FilesMenuItemModel&) const = default;
};

} // namespace pelorin::filesmenu
