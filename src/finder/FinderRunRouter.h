// The router of file-manager requests (pelorin://enlarge, recipe, recipes). For now: the
// reader of request URLs, which is pure and never touches the file system.
#pragma once
#include "finder/menu/FinderRequestURL.h"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::finder {

class FinderRunRouter {
public:
    struct ParsedURL {
        struct Kind {
            enum class Case { enlarge, recipe, recipes };
            Case kind = Case::enlarge;
            int scale = 0;                 // enlarge: 2, 4 or 8
            std::optional<std::string> id; // recipe: never empty; recipes: optional

            static Kind enlarge(int scale) { return {Case::enlarge, scale, std::nullopt}; }
            static Kind recipe(std::string id) { return {Case::recipe, 0, std::move(id)}; }
            static Kind recipes(std::optional<std::string> id) { return {Case::recipes, 0, std::move(id)}; }
            bool operator==(const Kind&) const = default;
        };

        Kind kind;
        // Absolute paths of the selected items as bytes, in query order, duplicates included.
        std::vector<std::string> paths;

        bool operator==(const ParsedURL&) const = default;
    };

    class ParseError : public std::runtime_error {
    public:
        enum class Case { unknownHost, invalidScale, invalidPaths, missingID };
        explicit ParseError(Case c);
        Case errorCase() const { return case_; }
        bool operator==(const ParseError& other) const { return case_ == other.case_; }

    private:
        Case case_;
    };

    // Bounds on what one request may carry: a request over them is refused, never truncated.
    static constexpr std::size_t maxURLBytes = 16u << 20;
    static constexpr std::size_t maxPaths = FinderRequestURL::maxPaths;
    static constexpr std::size_t maxPathBytes = 4095; // PATH_MAX without its terminator

    // Throws ParseError only.
    static ParsedURL parse(std::string_view url);
};

} // namespace pelorin::finder
