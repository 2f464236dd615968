// A dotted version number (1 to 4 parts of 0…999999) with the order update checks use.
#pragma once
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::app {

// Ordered part by part with missing parts read as 0, so 1.2 == 1.2.0 and 1.10 > 1.9.
// Made only by parse. Thread-safety: a plain value.
class AppVersion {
public:
    // Trims horizontal white space (spaces, tabs, Unicode space separators; not line breaks),
    // then needs 1 to 4 dot-separated pieces of 1 to 6 ASCII digits. Nothing otherwise.
    static std::optional<AppVersion> parse(std::string_view text);

    const std::vector<int>& parts() const { return parts_; }

    friend std::strong_ordering operator<=>(const AppVersion& a, const AppVersion& b);
    friend bool operator==(const AppVersion& a, const AppVersion& b) { return (a <=> b) == 0; }

    std::string toString() const;

private:
    explicit AppVersion(std::vector<int> parts) : parts_(std::move(parts)) {}
    std::vector<int> parts_;
};

// Leading and trailing horizontal white space removed (spaces, tabs, Unicode Zs characters).
std::string trimHorizontalWhitespace(std::string_view text);

} // namespace pelorin::app
