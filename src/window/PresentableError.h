// An error as the window shows it: its own sentence and, where its type carries one, the
// recovery suggestion. Thread-safety: pure.
#pragma once
#include <exception>
#include <optional>
#include <string>

namespace pelorin::window {

struct PresentableError {
    std::string description;
    std::optional<std::string> recoverySuggestion;

    static PresentableError from(const std::exception_ptr& error);
    // The alert's informative text: the description, then a blank line and the suggestion.
    std::string informativeText() const;
};

} // namespace pelorin::window
