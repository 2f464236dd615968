// Publishes an image and its receipt together through an on-disk journal, and recovers after a crash.
//
// Thread-safety: a publication is used by one thread at a time; recoverAll runs at launch before any
// export can start. Errors: platform::files::FileError for file-system failures, the receipt errors of
// validation for a staged receipt that does not belong to its image, PublicationError otherwise.
#pragma once
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::queue {

class PublicationError : public std::runtime_error {
public:
    enum class Case { malformedReceipt, damagedJournal };
    PublicationError(Case c, std::filesystem::path path);
    Case kind() const { return case_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Case case_;
    std::filesystem::path path_;
};

// What recoverAll did that the user must hear about. Empty when every journal was settled.
struct RecoveryReport {
    // Damaged journals moved aside (kept, not deleted), by their new location.
    std::vector<std::filesystem::path> setAside;
    // One sentence per journal that could not be settled now (it stays for the next launch) or was set aside.
    std::vector<std::string> problems;
    // Journals whose output folder could not be reached (a drive or share not mounted): kept untouched
    // for a later launch. Not a problem: nothing was decided about them.
    std::vector<std::filesystem::path> deferred;
    bool ok() const { return problems.empty(); }
};

class ReceiptPairPublication {
public:
    // The file a name stood for when it was looked at: what a rename carries along and a copy
    // with the same bytes does not have.
    struct FileIdentity {
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        bool operator==(const FileIdentity&) const = default;
        // Nothing when nothing is at `path` (a link is not followed).
        static std::optional<FileIdentity> of(const std::filesystem::path& path);
    };

    struct Manifest {
        std::filesystem::path output;
        std::filesystem::path staged;
        std::string newHash;
        bool hadImage = false;
        bool hadReceipt = false;
        std::optional<std::filesystem::path> receipt;
        // The staged image as prepare found it ("stagedDevice", "stagedInode"; absent in journals
        // written before it was recorded): after the move, only that file at the output is this
        // publication's, whatever else has the same bytes.
        std::optional<FileIdentity> stagedIdentity;

        // The receipt path, or <output>.pelorinreceipt for a journal that recorded none.
        std::filesystem::path receiptPath() const;
        // Compact JSON with file URLs; "/" written as "\/".
        std::string encode() const;
        // Requires the five required keys with their types; a missing "receipt" is accepted.
        static std::optional<Manifest> decode(std::string_view text);
        bool operator==(const Manifest&) const = default;
    };

    // <data folder>/Pelorin/ReceiptPublications; not created here.
    static std::filesystem::path journalRoot();
    // Where recoverAll keeps journals it could not read: a sibling of `root` named "<root>.damaged".
    static std::filesystem::path setAsideRoot(const std::filesystem::path& root);

    // Checks that <staged>.pelorinreceipt belongs to `staged` and validates, then journals the coming
    // publication under `root`. Nothing at the output or receipt path changes.
    static ReceiptPairPublication prepare(const std::filesystem::path& staged, const std::filesystem::path& output,
                                          const std::filesystem::path& root, bool besideExports);
    static ReceiptPairPublication prepare(const std::filesystem::path& staged, const std::filesystem::path& output);

    // Moves the staged image onto the output (replacing only when asked; otherwise an existing file there
    // is an error), installs the receipt, then removes the staged receipt and the journal.
    void publish(bool replacing);

    // Restores the recorded previous image and receipt. Only what this publication put there is
    // removed or overwritten: at the output its own staged file (by identity, never by equal bytes
    // alone), and nothing at all while the staged image has not moved. The staged image is not
    // touched.
    void rollback();

    struct RecoveryHooks {
        // Settles only the journals it answers true for; all when absent.
        std::function<bool(const Manifest&)> include;
        // Runs before a journal is rolled back, so whoever recorded the publication as under way stops
        // taking it for published; its error leaves the journal for a later launch.
        std::function<void(const Manifest&)> beforeRollback;
    };

    // Finishes every journal whose image reached its output (the output has its hash and the staged
    // name, which only this publication used, is gone) and rolls back the others. A journal whose
    // output folder cannot be reached is left untouched (deferred). A journal that cannot be read is
    // moved aside; one that cannot be settled stays; either way recovery goes on.
    // Throws only when the root exists and cannot be listed.
    static RecoveryReport recoverAll(const std::filesystem::path& root, const RecoveryHooks& hooks = {});
    static RecoveryReport recoverAll();

    const std::filesystem::path& directory() const { return directory_; }
    const Manifest& manifest() const { return manifest_; }

    // Test hook: the names of the crash points of a publication (platform/CrashPoint.h).
    static const std::vector<std::string>& crashPoints();

private:
    ReceiptPairPublication(std::filesystem::path directory, Manifest manifest);
    void finish();
    void cleanup();

    std::filesystem::path directory_;
    Manifest manifest_;
};

} // namespace pelorin::queue
