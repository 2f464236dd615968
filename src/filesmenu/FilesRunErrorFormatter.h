// The title, body and buttons of the window that says why a file-manager run cannot start. Pure.
#pragma once
#include "filesmenu/FilesRunRecords.h"

#include <string>
#include <vector>

namespace pelorin::filesmenu {

struct FilesRunErrorPresentation {
    std::string title;
    std::string body;
    std::vector<std::string> buttons; // display order; the first is the default (affirmative) one

    bool operator==(const FilesRunErrorPresentation&) const = default;
};

namespace FilesRunErrorFormatter {
FilesRunErrorPresentation presentation(const FilesRunError& error);
} // namespace FilesRunErrorFormatter

} // namespace pelorin::filesmenu
