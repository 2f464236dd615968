#include "queue/ReceiptPairPublication.h"

#include "engine/OutputWriter.h"
#include "platform/CrashPoint.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"
#include "queue/ReceiptError.h"
#include "queue/ReceiptLocation.h"
#include "queue/ReceiptValidation.h"
#include "queue/ReceiptWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace pelorin::queue {

namespace fs = std::filesystem;
namespace files = platform::files;
using Json = nlohmann::json;

namespace {

constexpr const char* kOldImage = "old-image";
constexpr const char* kOldReceipt = "old-receipt";
constexpr const char* kNewReceipt = "new-receipt";
constexpr const char* kJournal = "journal.json";

bool entryExists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

void removeIfPresent(const fs::path& p) {
    std::error_code ec;
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory)
        throw files::FileError("remove", p, ec.value());
}

// The journal stores every path as its file URL.
std::string fileURL(const fs::path& path) { return platform::json::fileURL(path.native()); }

std::optional<fs::path> pathFromURL(std::string_view url) {
    auto bytes = platform::json::pathOfFileURL(url);
    if (!bytes) return std::nullopt;
    return fs::path(*bytes);
}

fs::path stagedReceiptOf(const fs::path& staged) { return ReceiptLocation::appendingReceiptExtension(staged); }

void syncFile(const fs::path& p) {
    // writeAtomic and copyDurable already flushed each file; a folder sync makes their names durable.
    files::syncDirectory(p.parent_path());
}

} // namespace

PublicationError::PublicationError(Case c, fs::path path)
    : std::runtime_error(c == Case::malformedReceipt
                             ? "The receipt “" + path.filename().string() + "” could not be read as JSON."
                             : "The publication journal “" + path.string() + "” is damaged."),
      case_(c), path_(std::move(path)) {}

// ---- Manifest ----

fs::path ReceiptPairPublication::Manifest::receiptPath() const {
    return receipt ? *receipt : ReceiptLocation::receiptPath(output, true);
}

std::string ReceiptPairPublication::Manifest::encode() const {
    Json j = {{"output", fileURL(output)},
              {"staged", fileURL(staged)},
              {"newHash", newHash},
              {"hadImage", hadImage},
              {"hadReceipt", hadReceipt}};
    if (receipt) j["receipt"] = fileURL(*receipt);
    if (stagedIdentity) {
        j["stagedDevice"] = stagedIdentity->device;
        j["stagedInode"] = stagedIdentity->inode;
    }
    return platform::json::write(j, {.escapeSlashes = true});
}

std::optional<ReceiptPairPublication::Manifest> ReceiptPairPublication::Manifest::decode(std::string_view text) {
    auto parsed = platform::json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Json& j = *parsed;
    auto str = [&](const char* key) -> const std::string* {
        auto it = j.find(key);
        return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
    };
    auto flag = [&](const char* key) -> std::optional<bool> {
        auto it = j.find(key);
        return it != j.end() && it->is_boolean() ? std::optional<bool>(it->get<bool>()) : std::nullopt;
    };
    const std::string *output = str("output"), *staged = str("staged"), *hash = str("newHash");
    auto hadImage = flag("hadImage"), hadReceipt = flag("hadReceipt");
    if (!output || !staged || !hash || !hadImage || !hadReceipt) return std::nullopt;
    Manifest m;
    auto outputPath = pathFromURL(*output), stagedPath = pathFromURL(*staged);
    if (!outputPath || !stagedPath) return std::nullopt;
    m.output = *outputPath;
    m.staged = *stagedPath;
    m.newHash = *hash;
    m.hadImage = *hadImage;
    m.hadReceipt = *hadReceipt;
    if (j.contains("receipt")) {
        const std::string* receipt = str("receipt");
        auto receiptPath = receipt ? pathFromURL(*receipt) : std::nullopt;
        if (!receiptPath) return std::nullopt;
        m.receipt = *receiptPath;
    }
    auto device = j.find("stagedDevice"), inode = j.find("stagedInode");
    if (device != j.end() || inode != j.end()) {
        if (device == j.end() || inode == j.end() || !device->is_number_unsigned() || !inode->is_number_unsigned())
            return std::nullopt;
        m.stagedIdentity = FileIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
    }
    return m;
}

std::optional<ReceiptPairPublication::FileIdentity> ReceiptPairPublication::FileIdentity::of(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// ---- Publication ----

ReceiptPairPublication::ReceiptPairPublication(fs::path directory, Manifest manifest)
    : directory_(std::move(directory)), manifest_(std::move(manifest)) {}

fs::path ReceiptPairPublication::journalRoot() { return platform::paths::appSupport() / "ReceiptPublications"; }

fs::path ReceiptPairPublication::setAsideRoot(const fs::path& root) {
    fs::path r = root.lexically_normal();
    if (r.filename().empty()) r = r.parent_path();
    return r.parent_path() / (r.filename().string() + ".damaged");
}

const std::vector<std::string>& ReceiptPairPublication::crashPoints() {
    static const std::vector<std::string> names = {
        "prepare.createdFolder",  "prepare.copiedOldImage", "prepare.copiedOldReceipt", "prepare.wroteNewReceipt",
        "prepare.wroteJournal",   "publish.movedImage",     "publish.installedReceipt", "cleanup.removedStagedReceipt",
        "cleanup.removedJournal", "rollback.restoredImage", "rollback.restoredReceipt",
    };
    return names;
}

ReceiptPairPublication ReceiptPairPublication::prepare(const fs::path& staged, const fs::path& output) {
    return prepare(staged, output, journalRoot(), ReceiptLocation::besideExports());
}

ReceiptPairPublication ReceiptPairPublication::prepare(const fs::path& staged, const fs::path& output,
                                                       const fs::path& root, bool besideExports) {
    // 1–4: the staged receipt must be this image's and valid, before anything is created.
    const fs::path stagedReceipt = stagedReceiptOf(staged);
    const std::string receiptBytes = files::readFile(stagedReceipt);
    auto parsed = platform::json::parse(receiptBytes);
    if (!parsed) throw PublicationError(PublicationError::Case::malformedReceipt, stagedReceipt);
    auto stagedHash = Receipt::sha256(staged);
    auto claimed = parsed->is_object() ? parsed->find("output_sha256") : parsed->end();
    if (!parsed->is_object() || !stagedHash || claimed == parsed->end() || !claimed->is_string() ||
        claimed->get<std::string>() != *stagedHash)
        throw Receipt::InvalidDocument("output_sha256 must match staged image");
    Receipt::validate(*parsed);

    // 5–6: the journal folder and what stands at the two paths now.
    const fs::path directory = root / platform::makeUuid();
    files::createDirectories(directory);
    platform::crashPoint("prepare.createdFolder");
    Manifest m;
    m.output = output;
    m.staged = staged;
    m.newHash = *stagedHash;
    m.receipt = ReceiptLocation::receiptPath(output, besideExports);
    m.hadImage = entryExists(output);
    m.hadReceipt = entryExists(*m.receipt);
    m.stagedIdentity = FileIdentity::of(staged);

    try {
        // 7–11: copies of what will be replaced, the new receipt, and the manifest last.
        if (m.hadImage) files::copyDurable(output, directory / kOldImage, true);
        platform::crashPoint("prepare.copiedOldImage");
        if (m.hadReceipt) files::copyDurable(*m.receipt, directory / kOldReceipt, true);
        platform::crashPoint("prepare.copiedOldReceipt");
        files::writeAtomic(directory / kNewReceipt, receiptBytes);
        platform::crashPoint("prepare.wroteNewReceipt");
        files::writeAtomic(directory / kJournal, m.encode());
        syncFile(directory / kJournal);
        platform::crashPoint("prepare.wroteJournal");
    } catch (...) {
        std::error_code ec;
        fs::remove_all(directory, ec);
        throw;
    }
    return ReceiptPairPublication(directory, std::move(m));
}

void ReceiptPairPublication::publish(bool replacing) {
    if (replacing) {
        files::moveReplacing(manifest_.staged, manifest_.output);
    } else if (!files::moveNoReplace(manifest_.staged, manifest_.output)) {
        throw files::FileError("move", manifest_.output, EEXIST);
    }
    platform::crashPoint("publish.movedImage");
    finish();
}

void ReceiptPairPublication::finish() {
    const fs::path target = manifest_.receiptPath();
    ReceiptLocation::ensureParentExists(target);
    files::writeAtomic(target, files::readFile(directory_ / kNewReceipt));
    platform::crashPoint("publish.installedReceipt");
    cleanup();
}

void ReceiptPairPublication::cleanup() {
    removeIfPresent(stagedReceiptOf(manifest_.staged));
    platform::crashPoint("cleanup.removedStagedReceipt");
    // Removing the manifest commits the outcome: a folder without it holds nothing recovery needs, while a
    // manifest without "new-receipt" could not be finished. Errors after this point are only logged, since
    // the pair is already final and a rollback must not undo it.
    removeIfPresent(directory_ / kJournal);
    platform::crashPoint("cleanup.removedJournal");
    try {
        files::syncDirectory(directory_);
        std::error_code ec;
        fs::remove_all(directory_, ec);
        if (ec) throw files::FileError("remove", directory_, ec.value());
        files::syncDirectory(directory_.parent_path());
    } catch (const std::exception& error) {
        // The next recoverAll removes a folder without a manifest.
        platform::log::error("receipts", std::string("publication journal left behind: ") + error.what());
    }
}

namespace {

enum class Occupant { nothing, previous, ours, foreign };

// Who stands at `path`: nothing, the recorded previous file, what this publication put there
// (`ours` tells, given the file's hash), or someone else's file.
Occupant occupant(const fs::path& path, const std::optional<std::string>& previousHash,
                  const std::function<bool(const std::string& hash)>& ours) {
    if (!entryExists(path)) return Occupant::nothing;
    auto hash = Receipt::sha256(path);
    if (!hash) return Occupant::foreign;
    if (previousHash && *hash == *previousHash) return Occupant::previous;
    if (ours(*hash)) return Occupant::ours;
    return Occupant::foreign;
}

void restore(const fs::path& saved, const fs::path& target, bool hadPrevious,
             const std::function<bool(const std::string& hash)>& ours) {
    std::optional<std::string> previousHash;
    if (hadPrevious) {
        previousHash = Receipt::sha256(saved);
        if (!previousHash) throw files::FileError("read", saved, EIO);
    }
    switch (occupant(target, previousHash, ours)) {
    case Occupant::previous: return;
    case Occupant::foreign:
        // Not ours to overwrite or delete: someone else wrote it, perhaps with the very same bytes.
        platform::log::write("receipts", platform::log::Level::notice,
                             "rollback left a file it did not write in place: " + target.string());
        return;
    case Occupant::nothing:
        if (!hadPrevious) return;
        [[fallthrough]];
    case Occupant::ours:
        if (hadPrevious) {
            files::createDirectories(target.parent_path());
            files::copyDurable(saved, target, true);
        } else {
            removeIfPresent(target);
            files::syncDirectory(target.parent_path());
        }
        return;
    }
}

// The staged name is this publication's alone: once it is gone, the staged image has moved.
bool stagedMoved(const ReceiptPairPublication::Manifest& m) { return !entryExists(m.staged); }

// Whether `path` is the very file prepare found at the staged name (a rename keeps it, a copy does not).
bool isStagedFile(const ReceiptPairPublication::Manifest& m, const fs::path& path) {
    return m.stagedIdentity && ReceiptPairPublication::FileIdentity::of(path) == m.stagedIdentity;
}

// Whether this publication's image reached the output: the output has its bytes, and it is the
// staged file moved there, not an equal file someone else wrote while the staged one waited.
bool imagePublished(const ReceiptPairPublication::Manifest& m, const std::optional<std::string>& outputHash) {
    return outputHash && *outputHash == m.newHash && (stagedMoved(m) || isStagedFile(m, m.output));
}

// Removes `staged` when it is named as a staged image of ours (".pelorin-….tmp"), and what a killed
// write of it left half-written.
void removeStagedImage(const fs::path& staged) {
    const std::string name = staged.filename().string();
    const std::string prefix = engine::OutputWriter::stagedPrefix, suffix = engine::OutputWriter::stagedSuffix;
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return;
    std::error_code ec;
    fs::remove(staged, ec);
    if (ec) platform::log::error("receipts", "staged image left behind: " + staged.string() + ": " + ec.message());
    files::sweepTemporaries(staged.parent_path(), std::chrono::seconds(0), files::temporaryStem(staged) + ".");
}

} // namespace

void ReceiptPairPublication::rollback() {
    if (!entryExists(directory_ / kJournal)) {
        // Cleanup had already committed a finished or rolled-back pair; only leftovers remain.
        cleanup();
        return;
    }
    // Everything the rollback needs is read before anything is changed.
    auto newReceiptHash = Receipt::sha256(directory_ / kNewReceipt);
    if (!newReceiptHash) throw files::FileError("read", directory_ / kNewReceipt, EIO);
    const Manifest& m = manifest_;
    // Nothing at either path is ours while the staged image has not moved (publish found the name
    // taken, or never ran): equal bytes at the output are then another writer's.
    const bool moved = stagedMoved(m) || isStagedFile(m, m.output);
    const auto ourImage = [&](const std::string& hash) {
        return hash == m.newHash && (m.stagedIdentity ? isStagedFile(m, m.output) : moved);
    };
    const auto ourReceipt = [&](const std::string& hash) { return moved && hash == *newReceiptHash; };
    restore(directory_ / kOldImage, m.output, m.hadImage, ourImage);
    platform::crashPoint("rollback.restoredImage");
    restore(directory_ / kOldReceipt, m.receiptPath(), m.hadReceipt, ourReceipt);
    platform::crashPoint("rollback.restoredReceipt");
    cleanup();
}

RecoveryReport ReceiptPairPublication::recoverAll() { return recoverAll(journalRoot()); }

RecoveryReport ReceiptPairPublication::recoverAll(const fs::path& root, const RecoveryHooks& hooks) {
    RecoveryReport report;
    std::error_code ec;
    if (!fs::exists(root, ec)) return report;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    if (ec) throw files::FileError("list", root, ec.value());

    for (const fs::path& entry : entries) {
        try {
            std::error_code statError;
            bool isFolder = fs::is_directory(fs::symlink_status(entry, statError));
            if (!isFolder || !entryExists(entry / kJournal)) {
                if (hooks.include) continue; // mid-session: it may be a publication being prepared now
                // Interrupted before the manifest existed: nothing visible had changed yet.
                fs::remove_all(entry, statError);
                if (statError) throw files::FileError("remove", entry, statError.value());
                continue;
            }
            std::optional<Manifest> manifest;
            try {
                manifest = Manifest::decode(files::readFile(entry / kJournal));
            } catch (const files::FileError&) {}
            if (!manifest) {
                if (hooks.include) continue; // left for the launch, which sets it aside
                const fs::path aside = setAsideRoot(root);
                files::createDirectories(aside);
                fs::path destination = aside / entry.filename();
                if (!files::moveNoReplace(entry, destination)) {
                    destination += "-" + platform::makeUuid();
                    files::moveNoReplace(entry, destination);
                }
                report.setAside.push_back(destination);
                report.problems.push_back(PublicationError(PublicationError::Case::damagedJournal, entry).what() +
                                          std::string(" It was moved to “") + destination.string() + "”.");
                continue;
            }
            if (hooks.include && !hooks.include(*manifest)) continue;
            if (!files::folderReachable(manifest->output.parent_path())) {
                // An unplugged drive is no verdict: the image may well be there, and this journal holds
                // the only copy of its receipt.
                platform::log::write("receipts", platform::log::Level::notice,
                                     "publication kept for a later launch, its folder cannot be reached: " +
                                         manifest->output.string());
                report.deferred.push_back(entry);
                continue;
            }
            ReceiptPairPublication publication(entry, *manifest);
            if (imagePublished(*manifest, Receipt::sha256(manifest->output))) {
                publication.finish();
            } else {
                if (hooks.beforeRollback) hooks.beforeRollback(*manifest);
                publication.rollback();
            }
            // The staged image the journal names: a finished publication moved it, a rolled-back one
            // never will, so whatever stands there now is left over.
            removeStagedImage(manifest->staged);
            // What a killed install or restore left half-written beside the two files.
            for (const fs::path& file : {manifest->output, manifest->receiptPath()})
                files::sweepTemporaries(file.parent_path(), std::chrono::seconds(0), files::temporaryStem(file) + ".");
        } catch (const std::exception& error) {
            // Left in place for the next launch; the other journals are still settled now.
            report.problems.push_back(error.what());
        }
    }
    for (const auto& problem : report.problems) platform::log::error("receipts", problem);
    return report;
}

} // namespace pelorin::queue
