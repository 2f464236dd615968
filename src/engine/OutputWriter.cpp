#include "engine/OutputWriter.h"

#include "engine/CHandles.h"
#include "engine/EngineTypes.h"
#include "engine/ExportWireNames.h"
#include "engine/OutputMetadata.h"
#include "engine/encoders/HeifWriter.h"
#include "engine/encoders/JPEGEncoder.h"
#include "engine/encoders/PngWriter.h"
#include "engine/encoders/TiffWriter.h"
#include "engine/encoders/WebPEncoder.h"
#include "platform/CrashPoint.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "platform/Uuid.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace pelorin::engine {

namespace {

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}

ReceiptPublication& sharedPublication() {
    static ReceiptPublication p;
    return p;
}

} // namespace

ReceiptPublication ReceiptPublication::shared() {
    std::lock_guard lock(sharedMutex());
    return sharedPublication();
}

void ReceiptPublication::setShared(ReceiptPublication publication) {
    std::lock_guard lock(sharedMutex());
    sharedPublication() = std::move(publication);
}

namespace OutputWriter {

namespace {

constexpr std::size_t kJPEGMaxXMP = 65533 - 29; // one APP1 segment minus the XMP signature

bool contains(const std::vector<std::string>& ids, std::string_view id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool entryExists(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

void removeIfPresent(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
}

std::string profileDescription(const std::vector<std::uint8_t>& icc) {
    cms::Profile profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (!profile) return {};
    char buffer[256] = {};
    cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", buffer, sizeof buffer);
    return buffer;
}

bool readBesideExports() {
    return platform::Settings::standard()->boolValue("saveReceiptsBesideExports").value_or(false);
}

// A failure of the file system, or an encoder's failure to write its own (staged) file, is the
// failure to write the output the user asked for: the error names that file, and what the
// system said goes to the log.
[[noreturn]] void failWriting(const fs::path& destination, const std::string& cause) {
    platform::log::error("engine", "writing " + destination.string() + ": " + cause);
    throw EngineError::encode(destination);
}

// `receiptFolder`: given for the step that installs the receipt, in that folder unless it is kept
// beside the image. A failure there, or in the publication's journal, is the receipt's and not
// the output folder's.
template <class Step>
decltype(auto) writingTo(const fs::path& destination, Step&& step, const std::optional<fs::path>& receiptFolder = {}) {
    try {
        return step();
    } catch (const EngineError& e) {
        if (e.kind() == EngineError::Kind::encode && e.path() != destination)
            failWriting(destination, e.path().string() + " could not be written");
        throw;
    } catch (const std::system_error& e) { // FileError's causes and std::filesystem's
        if (e.code() == std::errc::filename_too_long) throw EngineError::nameTooLong(destination);
        failWriting(destination, e.what());
    } catch (const platform::files::FileError& e) {
        // A file system that takes shorter names than the usual limit says so only now.
        if (e.code() == ENAMETOOLONG) {
            platform::log::error("engine", "writing " + destination.string() + ": " + e.what());
            throw EngineError::nameTooLong(destination);
        }
        if (receiptFolder) {
            const fs::path folder = e.path() == *receiptFolder ? *receiptFolder : e.path().parent_path();
            if (!folder.empty() && folder != destination.parent_path()) {
                platform::log::error("engine", "writing " + destination.string() + ": " + e.what());
                throw EngineError::receiptNotSaved(destination, folder);
            }
        }
        failWriting(destination, e.what());
    }
}

} // namespace

fs::path stagedReceiptPath(const fs::path& staged) { return fs::path(staged.string() + "." + receiptExtension); }

bool isSourceDestination(const fs::path& path, const fs::path& sourcePath) {
    auto normalised = [](const fs::path& p) {
        std::error_code ec;
        fs::path c = fs::weakly_canonical(fs::absolute(p, ec), ec);
        return ec ? p.lexically_normal() : c;
    };
    if (normalised(path) == normalised(sourcePath)) return true;
    struct stat a, b;
    if (::stat(path.c_str(), &a) != 0 || ::stat(sourcePath.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

namespace {

// validateDestination against a source known by its path and the hash it was read with.
void validateAgainst(const fs::path& path, const fs::path& sourcePath, const std::optional<std::string>& sourceHash) {
    if (isSourceDestination(path, sourcePath)) throw SourceProtectionError::originalDestination();
    if (!sourceHash) return;
    std::string now;
    try {
        now = platform::files::sha256File(sourcePath);
    } catch (const std::exception&) {
        // Gone is not the same as changed: the user looks for the file, not for an edit.
        std::error_code ec;
        if (fs::symlink_status(sourcePath, ec).type() == fs::file_type::not_found)
            throw SourceProtectionError::missingSource();
        throw SourceProtectionError::changedSource();
    }
    if (now != *sourceHash) throw SourceProtectionError::changedSource();
}

} // namespace

void validateDestination(const fs::path& path, const SourceImage& source) {
    validateAgainst(path, source.path, source.sourceHash);
}

EncodeReport writeEncoded(const PixelImage& image, const fs::path& path, const SourceImage& source,
                          const WriteOptions& options) {
    namespace disclosure = ExportWireNames::disclosure;
    const auto& ids = options.aiDisclosureIDs;
    const ColourPolicy& policy = options.colourPolicy;

    // 1. Guards before any work.
    if (options.backgroundRemovalMask && !contains(ids, disclosure::backgroundRemoval))
        throw EngineError::missingDisclosure(std::string(disclosure::backgroundRemoval));
    if (options.format == ExportFormat::webp && source.bitsPerComponent == 16 &&
        !contains(ids, disclosure::webP16BitReduced))
        throw EngineError::missingDisclosure(std::string(disclosure::webP16BitReduced));
    if (image.empty()) throw EngineError::encode(path);

    // 2. EXIF: orientation 1, the output's pixel dimensions, GPS per policy.
    encoders::EncoderInput input;
    input.image = &image;
    input.exif = OutputMetadata::exifBlock(source, policy, image.width(), image.height(), options.format);
    input.iptc = OutputMetadata::iptcBlock(source); // IPTC is outside the policy and passes through
    input.progress = options.progress;

    // 3. ICC: embedded only when kept; stripping relabels without converting pixels.
    // An untagged RGB image is sRGB (that is how it was read), so keeping its profile embeds sRGB,
    // as an Enhance output of the same source does.
    if (policy.icc == MetadataToggle::keep && image.colourSpace().hasProfile()) input.icc = *image.colourSpace().icc;
    else if (auto srgb = ColourSpace::sRGB().icc; policy.icc == MetadataToggle::keep &&
                                                  image.colourSpace().model == ColourSpace::Model::rgb && srgb &&
                                                  !srgb->empty())
        input.icc = *srgb;

    // 4. XMP, with the AI disclosure where the export needs it.
    const bool estimate = contains(ids, disclosure::estimateExport);
    const bool cutOut = contains(ids, disclosure::backgroundRemoval);
    const std::string markID(estimate ? disclosure::estimateExport : disclosure::backgroundRemoval);
    bool needsMark = false;
    if (policy.xmp == MetadataToggle::keep) {
        input.xmp = OutputMetadata::resolvedXMP(source.xmpMetadata, policy);
        if (estimate || cutOut) {
            needsMark = true;
            if (auto marked = OutputMetadata::xmpWithDisclosure(input.xmp)) input.xmp = marked;
            else throw EngineError::missingDisclosure(markID);
        }
    } else if (estimate) {
        needsMark = true;
        input.xmp = OutputMetadata::xmpWithDisclosure(std::nullopt);
        if (!input.xmp) throw EngineError::missingDisclosure(markID);
    }
    // A JPEG holds at most one XMP segment; an oversized packet would be dropped, so a mark
    // that must ship travels in a packet of its own.
    if (options.format == ExportFormat::jpeg && input.xmp && input.xmp->size() > kJPEGMaxXMP) {
        input.xmp = needsMark ? OutputMetadata::xmpWithDisclosure(std::nullopt) : std::nullopt;
        if (needsMark && !input.xmp) throw EngineError::missingDisclosure(markID);
    }

    EncodeReport report;
    report.colourPolicyApplied = policy;
    report.aiDisclosure = ids;
    report.backgroundRemovalMask = options.backgroundRemovalMask;
    report.formatWritten = std::string(options.format.rawValue());

    // 5. Encode by format.
    encoders::EncoderResult result;
    switch (options.format) {
    case ExportFormat::jpeg: {
        if (image.hasAlpha())
            report.flattenColourUsed = options.backgroundRemovalMask ? std::string(backgroundRemovalFlattenColour)
                                                                     : policy.flattenColour;
        auto encoded = JPEGEncoder::encode(input, options.jpeg);
        // The staged path is this write's own hidden file: written in place, no further temporary.
        platform::files::writeNewDurable(path, encoded.data);
        report.jpeg = encoded.report;
        result.bitDepthWritten = 8;
        result.library = JPEGEncoder::libraryVersion();
        result.iccEmbedded = input.icc.has_value();
        break;
    }
    case ExportFormat::webp: {
        const auto bytes = WebPEncoder::encode(input, policy, options.webp, estimate);
        platform::files::writeNewDurable(path, bytes);
        result.bitDepthWritten = 8;
        result.library = WebPEncoder::libraryVersion();
        result.iccEmbedded = policy.icc == MetadataToggle::keep &&
                             (image.colourSpace().model != ColourSpace::Model::rgb || input.icc.has_value());
        break;
    }
    case ExportFormat::png:
        result = PngWriter::write(input, path);
        encoders::syncFile(path.string());
        break;
    case ExportFormat::tiff:
        result = TiffWriter::write(input, path);
        encoders::syncFile(path.string());
        break;
    case ExportFormat::avif:
    case ExportFormat::heic: {
        if (!options.format.isWritable()) throw EngineError::encode(path);
        const auto codec = options.format == ExportFormat::avif ? HeifWriter::Codec::avif : HeifWriter::Codec::heic;
        result = HeifWriter::write(input, path, codec, ExportFormat::imageIOLossyQuality);
        break;
    }
    }
    report.bitDepthWritten = result.bitDepthWritten;
    report.encoderLibrary = result.library;
    report.iccEmbedded = result.iccEmbedded;
    if (result.iccEmbedded) {
        if (input.icc && image.colourSpace().model == ColourSpace::Model::rgb)
            report.iccDescription = profileDescription(*input.icc);
        else if (auto srgb = ColourSpace::sRGB().icc) report.iccDescription = profileDescription(*srgb);
    }
    return report;
}

bool reportsProgress(ExportFormat format, const JPEGOptions& jpeg) {
    switch (format) {
    case ExportFormat::png:
    case ExportFormat::tiff:
    case ExportFormat::webp: return true;
    case ExportFormat::jpeg: return !jpeg.maxBytes;
    case ExportFormat::avif:
    case ExportFormat::heic: return false;
    }
    return false;
}

fs::path stagingMarksFolder() { return platform::paths::appSupport() / "Staging"; }

// One write's mark: created under a temporary name, locked, filled with the staged path and only
// then given its ".mark" name, so a sweep never meets a mark of a live write unlocked. Released
// (removed) once the staged files are published or removed.
class StagingMark {
public:
    // Plain system calls, not the platform's file layer: a mark is no part of the output's writes.
    static std::shared_ptr<StagingMark> make(const fs::path& staged) {
        const fs::path folder = stagingMarksFolder();
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) throw platform::files::FileError("create", folder, ec.value());
        const std::string id = platform::makeUuid();
        const fs::path part = folder / (id + ".part"), path = folder / (id + ".mark");
        const int fd = ::open(part.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw platform::files::FileError("create", part, errno);
        auto mark = std::shared_ptr<StagingMark>(new StagingMark(fd, part));
        int r;
        while ((r = ::flock(fd, LOCK_EX)) != 0 && errno == EINTR) {}
        if (r != 0) throw platform::files::FileError("lock", part, errno);
        const std::string& bytes = staged.native();
        if (::pwrite(fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size()) || ::fdatasync(fd) != 0)
            throw platform::files::FileError("write", part, errno ? errno : EIO);
        if (::rename(part.c_str(), path.c_str()) != 0) throw platform::files::FileError("rename", part, errno);
        mark->path_ = path;
        if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            (void)::fsync(dir);
            ::close(dir);
        }
        return mark;
    }
    StagingMark(const StagingMark&) = delete;
    StagingMark& operator=(const StagingMark&) = delete;
    ~StagingMark() {
        ::unlink(path_.c_str());
        ::close(fd_);
    }

private:
    StagingMark(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    fs::path path_;
};

namespace {

// The staged path a mark names; nothing when it names no staged file of ours.
std::optional<fs::path> markedStage(int fd) {
    std::string bytes(4096, '\0');
    const ssize_t n = ::pread(fd, bytes.data(), bytes.size(), 0);
    if (n <= 0) return std::nullopt;
    const fs::path staged(bytes.substr(0, std::size_t(n)));
    const std::string name = staged.filename().string();
    const std::string prefix = stagedPrefix, suffix = stagedSuffix;
    if (!staged.is_absolute() || name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return staged;
}

} // namespace

std::vector<fs::path> removeInterruptedStages(const fs::path& marks) {
    std::vector<fs::path> removed;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(marks, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    for (const fs::path& entry : entries) {
        const std::string ext = entry.extension().string();
        if (ext != ".mark" && ext != ".part") continue;
        const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        // A write still alive holds its mark's lock.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            continue;
        }
        const std::optional<fs::path> staged = markedStage(fd);
        bool settled = true;
        if (staged) {
            if (!platform::files::folderReachable(staged->parent_path())) {
                settled = false; // an unplugged drive: the staged file may still be there later
            } else {
                std::error_code e1, e2;
                if (fs::remove(*staged, e1)) removed.push_back(*staged);
                fs::remove(stagedReceiptPath(*staged), e2);
                for (const fs::path& file : {*staged, stagedReceiptPath(*staged)})
                    platform::files::sweepTemporaries(file.parent_path(), std::chrono::seconds(0),
                                                      platform::files::temporaryStem(file) + ".");
                settled = !e1 && !e2;
            }
        }
        if (settled) ::unlink(entry.c_str());
        ::close(fd);
    }
    return removed;
}

StagedOutput::StagedOutput(StagedOutput&& other) noexcept { *this = std::move(other); }

StagedOutput& StagedOutput::operator=(StagedOutput&& other) noexcept {
    if (this != &other) {
        removeOwnFiles();
        destination_ = std::move(other.destination_);
        staged_ = std::move(other.staged_);
        stagedReceipt_ = std::move(other.stagedReceipt_);
        report_ = std::move(other.report_);
        replacing_ = other.replacing_;
        publication_ = std::move(other.publication_);
        sourcePath_ = std::move(other.sourcePath_);
        sourceHash_ = std::move(other.sourceHash_);
        ownsStaged_ = std::exchange(other.ownsStaged_, false);
        ownsReceipt_ = std::exchange(other.ownsReceipt_, false);
        mark_ = std::move(other.mark_);
    }
    return *this;
}

StagedOutput::~StagedOutput() { removeOwnFiles(); }

void StagedOutput::removeOwnFiles() noexcept {
    if (std::exchange(ownsStaged_, false)) removeIfPresent(staged_);
    if (std::exchange(ownsReceipt_, false)) removeIfPresent(stagedReceipt_);
    mark_.reset();
}

StagedOutput stage(const PixelImage& image, const fs::path& destination, const SourceImage& source,
                   const WriteOptions& options) {
    StagedOutput out;
    out.destination_ = destination;
    out.sourcePath_ = source.path;
    out.sourceHash_ = source.sourceHash;

    // A name no file system here can hold fails before anything is encoded.
    if (destination.filename().native().size() > platform::files::maximumNameBytes)
        throw EngineError::nameTooLong(destination);

    // 1-2. The destination and, with a receipt, its location must not be the source.
    validateDestination(destination, source);
    if (options.withReceipt) {
        out.publication_ = options.publication ? *options.publication : ReceiptPublication::shared();
        if (!*out.publication_)
            throw EngineError::encode(destination); // no publication wired: nothing can carry the receipt
        validateDestination(out.publication_->receiptPath(destination, readBesideExports()), source);
    }

    // 3-5. The staged paths.
    out.staged_ = options.stagedAt
                      ? *options.stagedAt
                      : destination.parent_path() / (std::string(stagedPrefix) + platform::makeUuid() + stagedSuffix);
    out.stagedReceipt_ = stagedReceiptPath(out.staged_);
    validateDestination(out.staged_, source);
    validateDestination(out.stagedReceipt_, source);
    if (isSourceDestination(out.staged_, destination)) throw EngineError::encode(destination);
    // Only files this write creates are ever removed; a staged path that exists is not ours.
    if (entryExists(out.staged_) || entryExists(out.stagedReceipt_))
        failWriting(destination, out.staged_.string() + " is already taken");

    // A staged name of our own is recorded before the file exists, so a kill during the encode
    // leaves something that names it (a caller's staged path has its caller's record).
    if (!options.stagedAt) {
        try {
            out.mark_ = StagingMark::make(fs::absolute(out.staged_));
        } catch (const std::exception& e) {
            // Only a later start's clean-up depends on it; the export goes on.
            platform::log::error("engine", std::string("staged file not recorded: ") + e.what());
        }
    }

    // 6. Encode.
    out.ownsStaged_ = true;
    out.report_ = writingTo(destination, [&] { return writeEncoded(image, out.staged_, source, options); });
    platform::crashPoint("staged");

    // 7-8. A file that took the name meanwhile is never replaced unless the caller allowed it.
    const bool exists = entryExists(destination);
    if (exists && !options.replaceExisting && !options.renameWhenTaken) throw EngineError::nameTaken(destination);
    out.replacing_ = exists && options.replaceExisting;
    validateDestination(destination, source);
    return out;
}

namespace {

// The error of a move that found its destination taken (the publication reports EEXIST).
bool destinationTaken(const std::exception_ptr& error, const fs::path& destination) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::files::FileError& e) {
        return e.code() == EEXIST && e.path() == destination;
    } catch (...) {
        return false;
    }
}

} // namespace

// A file took the staged output's name: it moves on to the name the caller gives, or fails.
void StagedOutput::renameTaken(std::optional<nlohmann::json>& receipt, const PublishOptions& options) {
    std::optional<RenamedOutput> renamed = options.whenTaken ? options.whenTaken(destination_) : std::nullopt;
    if (!renamed) throw EngineError::nameTaken(destination_);
    // The staged file is beside the name it was made for, and a move never leaves its folder.
    if (renamed->destination.parent_path() != destination_.parent_path() ||
        renamed->receipt.has_value() != publication_.has_value())
        throw std::logic_error("a renamed output stays in its folder, with a receipt when it had one");
    if (renamed->destination.filename().native().size() > platform::files::maximumNameBytes)
        throw EngineError::nameTooLong(renamed->destination);
    validateAgainst(renamed->destination, sourcePath_, sourceHash_);
    if (publication_) {
        validateAgainst(publication_->receiptPath(renamed->destination, readBesideExports()), sourcePath_, sourceHash_);
        // The staged receipt names the old name; the new one is written in its place.
        if (std::exchange(ownsReceipt_, false)) removeIfPresent(stagedReceipt_);
        receipt = std::move(renamed->receipt);
    }
    destination_ = std::move(renamed->destination);
    replacing_ = false;
}

EncodeReport publish(StagedOutput staged, const PublishOptions& options) {
    if (staged.publication_.has_value() != options.receipt.has_value())
        throw std::logic_error("a receipt goes with an output exactly when it was staged with one");
    std::optional<nlohmann::json> receipt = options.receipt;

    for (;;) {
        const fs::path destination = staged.destination_;

        // 9-10. The receipt beside the staged image (for this name), then the source once more.
        if (staged.publication_ && !staged.ownsReceipt_) {
            if (entryExists(staged.stagedReceipt_))
                failWriting(destination, staged.stagedReceipt_.string() + " is already taken");
            staged.ownsReceipt_ = true;
            writingTo(destination, [&] { staged.publication_->writeStaged(*receipt, staged.staged_); });
            platform::crashPoint("receipt");
            validateAgainst(destination, staged.sourcePath_, staged.sourceHash_);
        }
        if (!staged.replacing_ && entryExists(destination)) {
            staged.renameTaken(receipt, options);
            continue;
        }

        // 11.
        if (options.willPublish) writingTo(destination, [&] { options.willPublish(); });
        platform::crashPoint("publish");

        // 12. Publish.
        const std::optional<fs::path> receiptFolder =
            staged.publication_ ? std::optional<fs::path>(
                                      staged.publication_->receiptPath(destination, readBesideExports()).parent_path())
                                : std::nullopt;
        bool taken = false;
        writingTo(
            destination,
            [&] {
                if (staged.publication_) {
                    auto prepared = staged.publication_->prepare(staged.staged_, destination, readBesideExports());
                    try {
                        prepared.publish(staged.replacing_);
                    } catch (...) {
                        taken = !staged.replacing_ && destinationTaken(std::current_exception(), destination);
                        if (options.willRollBack) {
                            try {
                                options.willRollBack();
                            } catch (const std::exception& e) {
                                platform::log::error("engine",
                                                     "before rolling back " + destination.string() + ": " + e.what());
                            }
                        }
                        // Its own error, if any, replaces the publishing error. The staged receipt
                        // goes with the journal; the staged image stays for another name.
                        if (prepared.rollback) prepared.rollback();
                        if (!taken) throw;
                        staged.ownsReceipt_ = false;
                    }
                } else if (staged.replacing_) {
                    platform::files::moveReplacing(staged.staged_, destination);
                } else if (!platform::files::moveNoReplace(staged.staged_, destination)) {
                    taken = true; // something appeared at the destination while encoding: never overwritten
                }
            },
            receiptFolder);
        if (!taken) break;
        staged.renameTaken(receipt, options);
    }
    // Both staged files have moved into place: nothing of this write is left to remove.
    staged.ownsStaged_ = staged.ownsReceipt_ = false;
    staged.mark_.reset();
    platform::crashPoint("published");
    return staged.report_;
}

EncodeReport write(const PixelImage& image, const fs::path& destination, const SourceImage& source,
                   const WriteOptions& options) {
    return publish(stage(image, destination, source, options));
}

int removeStaleStagedFiles(const fs::path& folder, std::chrono::seconds minimumAge) {
    int removed = 0;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const std::string receiptEnd = std::string(stagedSuffix) + "." + receiptExtension;
        auto endsWith = [&](const std::string& s) {
            return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
        };
        if (name.rfind(stagedPrefix, 0) != 0 || !(endsWith(stagedSuffix) || endsWith(receiptEnd))) continue;
        std::error_code e2;
        if (!it->is_regular_file(e2) || e2) continue;
        const auto changed = fs::last_write_time(it->path(), e2);
        if (e2 || now - changed < minimumAge) continue;
        if (fs::remove(it->path(), e2)) ++removed;
    }
    return removed;
}

} // namespace OutputWriter

} // namespace pelorin::engine
