/*
 * Holds the conversions and user-facing texts behind the queue's records. Item states map to and
 * from fixed strings, errors and load failures are built by named factories that pair each kind
 * with its data, and the operation identifier is derived from the item's.
 */
#include "queue/ExportQueueRecords.h"

#include <cctype>

namespace pelorin::queue {

std::string_view rawValue(ExportQueueItemState state) {
    switch (state) {
    case ExportQueueItemState::pending: return "pending";
    case ExportQueueItemState::running: return "running";
    case ExportQueueItemState::completed: return "completed";
    case ExportQueueItemState::failed: return "failed";
    case ExportQueueItemState::stopped: return "stopped";
    }
    // Reached only by a value outside the enumerators, for example one made by a cast; it reads as
    // pending.
    return "pending";
}

std::optional<ExportQueueItemState> itemStateFromRaw(std::string_view raw) {
    // Searches through rawValue rather than a second table, so both directions agree. The list is
    // written by hand: a new state must be added here too, or its string will not be recognised.
    for (auto s : {ExportQueueItemState::pending, ExportQueueItemState::running, ExportQueueItemState::completed,
                   ExportQueueItemState::failed, ExportQueueItemState::stopped})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

ExportQueueError::ExportQueueError(Case c, std::string payload, const std::string& text)
    : std::runtime_error(text), case_(c), payload_(std::move(payload)) {}

ExportQueueError ExportQueueError::bookmark(const std::string& name) {
    // what() carries the full sentence for the user, while the payload keeps only the bare name.
    return {Case::bookmark, name,
            "Pelorin no longer has permission to read or save " + name + ". Choose it again, then retry."};
}
ExportQueueError ExportQueueError::state(const std::string& detail) {
    return {Case::state, detail, "The export queue could not be saved: " + detail};
}
ExportQueueError ExportQueueError::invalidSavedSettings() {
    return {Case::invalidSavedSettings, "", "This queued export has settings that this version cannot read."};
}

ExportQueueLoadFailure ExportQueueLoadFailure::unreadable(std::string message) {
    return {Kind::unreadable, std::move(message), 0};
}
ExportQueueLoadFailure ExportQueueLoadFailure::corrupt() {
    return {Kind::corrupt, "The saved queue could not be decoded.", 0};
}
ExportQueueLoadFailure ExportQueueLoadFailure::unsupportedVersion(long long version) {
    // The message stays empty for this kind; headline builds its text from the number, so version
    // 7 gives "(format 7)".
    return {Kind::unsupportedVersion, "", version};
}

std::string ExportQueueLoadFailure::headline() const {
    switch (kind) {
    case Kind::unreadable: return "The saved export queue could not be read.";
    case Kind::corrupt: return "The saved export queue is damaged.";
    case Kind::unsupportedVersion:
        return "This export queue was written by a newer Pelorin (format " + std::to_string(version) + ").";
    }
    return {};
}

std::string ExportQueueLoadFailure::recovery() const {
    switch (kind) {
    case Kind::unreadable:
        // The read error opens the paragraph and only a space follows it, so the message needs its
        // own closing punctuation.
        return message + " Check that Pelorin still has access to its data folder, then reopen this window. "
                         "Nothing was deleted.";
    case Kind::corrupt:
        return "Its bytes were kept beside the queue file so nothing is lost. New exports will be queued normally.";
    case Kind::unsupportedVersion:
        return "Its bytes were kept unchanged. Update Pelorin to open it, or keep using this version — new exports "
               "are queued normally.";
    }
    return {};
}

std::string ExportQueueLoadFailure::quarantineFailedNote() {
    return "The original file could not be moved aside, so it was left exactly where it is.";
}

// The result depends on the item identifier alone, so the same item gets the same operation
// identifier each time: "AB-1F" gives "op-ab-1f".
std::string operationIDFor(std::string_view itemID) {
    std::string out = "op-";
    // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
    // hence the cast to unsigned char first.
    for (char c : itemID) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return out;
}

} // namespace pelorin::queue
