// The title, body and buttons of the window that says why a file-manager run cannot start. Pure.
#pragma once
#include "filesmenu/FinderRunRecords.h"

#include <string>
#include <vector>

namespace pelorin::filesmenu {

struct FinderRunErrorPresentation {
    std::string title;
    std::string body;
    std::vector<std::string> buttons; // display order; the first is the default (affirmative) one

    bool operator==(const FinderRunErrorPresentation&) const = default;
};

namespace FinderRunErrorFormatter {
FinderRunErrorPresentation presentation(const FinderRunError& error);
} // namespace FinderRunErrorFormatter

} // namespace pelorin::filesmenu
