// The shared menu file's record: what the application tells the file-manager extension.
#pragma once
#include <string>
#include <vector>

namespace pelorin::filesmenu {

// The content of finder-menu.json: the recipes of the menu, in menu order.
struct FilesMenuFile {
    struct Item {
        std::string id;      // sent back as the `id` of a "recipe" request
        std::string title;   // the recipe's name as stored; the menu shortens and numbers it
        std::string summary; // "3 outputs"; not shown in the menu
        bool operator==(const Item&) const = default;
    };

    int version = 1; // always 1 when written; not checked on read
    std::vector<Item> items;

    bool operator==(const FilesMenuFile&) const = default;
};

} // namespace pelorin::filesmenu
