// One entry of the file-manager context menu, as the extension shows it.
#pragma once
#include <string>

namespace pelorin::filesmenu {

struct FinderMenuItemModel {
    enum class Kind { enlarge, recipe, editRecipes, separator };

    Kind kind = Kind::separator;
    int scale = 0;     // enlarge: 2, 4 or 8
    std::string id;    // recipe: the recipe id
    std::string title; // enlarge, recipe, editRecipes

    static FinderMenuItemModel enlarge(int scale, std::string title) {
        return {Kind::enlarge, scale, {}, std::move(title)};
    }
    static FinderMenuItemModel recipe(std::string id, std::string title) {
        return {Kind::recipe, 0, std::move(id), std::move(title)};
    }
    static FinderMenuItemModel editRecipes(std::string title) { return {Kind::editRecipes, 0, {}, std::move(title)}; }
    static FinderMenuItemModel separator() { return {}; }

    bool operator==(const FinderMenuItemModel&) const = default;
};

} // namespace pelorin::filesmenu
