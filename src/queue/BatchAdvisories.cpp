/*
 * Turns check results into short advisory lines, from two sources: live outcomes of the subject
 * and text checks, or the JSON receipt stored for an output. Receipts are read leniently, so a
 * missing, damaged or oddly typed one gives no object or fewer lines rather than an error. The
 * lines can then be joined into one text or handed to a presenter, which is called only if pausing
 * was requested.
 */
#include "queue/BatchAdvisories.h"

#include "engine/AIDetailWording.h"
#include "platform/Settings.h"
#include "platform/UniqueFd.h"
#include "queue/ReceiptLocation.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::queue::BatchAdvisories {

namespace {

// The bytes of a regular file; nothing for anything else. Checked on the open descriptor: a FIFO
// at a receipt's path would otherwise block the reader (the Export Queue window reads receipts
// on the main thread every second).
std::optional<std::string> regularFileText(const std::filesystem::path& path) {
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once, so the type check below
    // is reached.
    const platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const int fd = file.fd;
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        text.emplace();
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // A signal can interrupt the read before any bytes arrive; errno is then EINTR and the
            // same read is tried again.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // A failed read drops what was gathered so far, so a caller gets the whole file or
                // nothing, never a truncated text.
                text.reset();
                break;
            }
            if (n == 0) break;
            text->append(buffer, static_cast<std::size_t>(n));
        }
    }
    return text;
}

} // namespace

bool shouldPause(const platform::Settings& defaults) { return defaults.boolValue(preferenceKey).value_or(false); }

bool shouldPause() { return shouldPause(*platform::Settings::standard()); }

void reviewIfRequested(const std::vector<std::string>& lines, bool pause,
                       const std::function<void(const std::vector<std::string>&)>& present) {
    // An empty `present` is skipped too, since calling an empty std::function would throw.
    if (pause && !lines.empty() && present) present(lines);
}

std::vector<std::string> lines(const subject::TextCheck::TextCheckOutcome& text,
                               const std::optional<std::vector<subject::QualityFlags::QualityFlag>>& quality) {
    std::vector<std::string> out;
    // No value means the analysis did not run, which gets its own line; an empty vector means it
    // ran and flagged nothing, and adds no line.
    if (!quality) {
        out.emplace_back("AI-assisted subject analysis unavailable.");
    } else {
        for (const auto& flag : *quality) out.push_back("AI-assisted subject analysis: " + flag.detail);
    }
    // A reason takes precedence over regions. With neither a reason nor a non-empty region list,
    // the text check adds nothing.
    if (text.reason) out.push_back("AI-assisted text check unavailable: " + *text.reason);
    else if (text.regions && !text.regions->empty())
        out.emplace_back("AI-assisted text check: possible text change — review.");
    return out;
}

std::string joined(const std::vector<std::string>& lines) {
    const auto endsSentence = [](std::string_view line) {
        return line.ends_with('.') || line.ends_with('!') || line.ends_with('?') || line.ends_with("\u2026");
    };
    std::string text;
    for (const auto& line : lines) {
        // Looks at the text so far, whose end is the previous line. For example "A.", "B" and "C"
        // become "A. B; C".
        if (!text.empty()) text += endsSentence(text) ? " " : "; ";
        text += line;
    }
    return text;
}

std::vector<std::string> lines(const nlohmann::json& receipt) {
    std::vector<std::string> out;
    if (!receipt.is_object()) return out;
    auto flags = receipt.find("quality_flags");
    // An empty array counts as an analysis that found nothing, whereas a missing or non-array
    // value is reported as unavailable. Malformed entries inside the array are passed over one by
    // one.
    if (flags != receipt.end() && flags->is_array()) {
        for (const auto& flag : *flags) {
            if (!flag.is_object()) continue;
            auto detail = flag.find("detail");
            if (detail != flag.end() && detail->is_string()) out.push_back(detail->get<std::string>());
        }
    } else {
        out.emplace_back("Subject analysis unavailable");
    }
    auto check = receipt.find("text_check");
    if (check != receipt.end() && check->is_object()) {
        auto reason = check->find("reason");
        auto flagged = check->find("flagged");
        // The types are checked before each get, because nlohmann's get throws on a mismatch; a
        // wrongly typed field is treated as absent.
        if (reason != check->end() && reason->is_string())
            out.push_back("Text check unavailable: " + reason->get<std::string>());
        else if (flagged != check->end() && flagged->is_boolean() && flagged->get<bool>())
            out.emplace_back("Possible text change — review");
    }
    for (auto& line : engine::EstimatePresentation::disclosureLines(receipt)) out.push_back(std::move(line));
    return out;
}

std::optional<nlohmann::json> receipt(const std::filesystem::path& output) {
    auto path = ReceiptLocation::existingPath(output);
    if (!path) return std::nullopt;
    const auto text = regularFileText(*path);
    if (!text) return std::nullopt;
    // The parser throws on malformed text; that is swallowed here, so a damaged receipt looks the
    // same to the caller as a missing one.
    try {
        auto parsed = nlohmann::json::parse(*text);
        if (parsed.is_object()) return parsed;
    } catch (...) {}
    return std::nullopt;
}

} // namespace pelorin::queue::BatchAdvisories
