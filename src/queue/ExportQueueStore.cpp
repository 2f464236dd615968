/*
 * Keeps a list of export jobs in memory and in one JSON file, and keeps the two in step. The
 * constructor loads the file. Methods that change the list edit a copy of jobs_ and hand it to
 * commit, which replaces jobs_ only after the file is written, so a failed save leaves memory as
 * it was. Decoding is strict: helpers throw Undecodable, and load turns that into a stored failure
 * and moves the file aside. recoverInterruptedWork then compares the loaded items with a ledger of
 * operations and settles both sides, saving the queue before it settles the records those items
 * hold.
 */
#include "queue/ExportQueueStore.h"

#include "platform/Base64.h"
#include "platform/Bookmark.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Paths.h"
#include "platform/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace pelorin::queue {
namespace fs = std::filesystem;
namespace files = platform::files;
using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;

namespace {

// In an object document, load decodes only this number. 2 and above is moved aside as newer, and
// anything lower ends up as corrupt.
constexpr int kSchemaVersion = 1;
// A job's unattended flag keeps the key it was first stored under.
constexpr const char* kUnattendedKey = "fromFinder";

// Decoding fails as a whole on the first missing key or wrong type.
struct Undecodable {};

// A key that holds null counts as absent. An optional field written as null therefore reads as
// empty, and a required one fails the decode. The pointer refers into obj and lasts only as long
// as obj does.
const Json* find(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

const Json& required(const Json& obj, const char* key) {
    const Json* v = find(obj, key);
    if (!v) throw Undecodable{};
    return *v;
}

std::string str(const Json& v) {
    if (!v.is_string()) throw Undecodable{};
    return v.get<std::string>();
}

// A path or file name, in the documents' path form.
std::string pathOf(const Json& v) { return platform::json::pathBytes(str(v)); }

// Whole numbers written as floats are accepted: 5.0 reads as 5, while 5.5 fails. The 9.0e15 bound
// lies just under 2^53 (about 9.007e15), below which a double holds whole numbers exactly, so the
// cast loses nothing and cannot overflow.
long long integer(const Json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) return static_cast<long long>(d);
    }
    throw Undecodable{};
}

// Integers pass too, so a size written as 80 reads as 80.0.
double number(const Json& v) {
    if (!v.is_number()) throw Undecodable{};
    return v.get<double>();
}

bool boolean(const Json& v) {
    if (!v.is_boolean()) throw Undecodable{};
    return v.get<bool>();
}

std::vector<std::uint8_t> bytes(const Json& v) {
    auto decoded = platform::base64::decode(str(v));
    if (!decoded) throw Undecodable{};
    return *decoded;
}

// Ids are later compared as plain strings, so the result of the parser is kept rather than the
// text from the file.
std::string uuid(const Json& v) {
    auto u = platform::parseUuid(str(v));
    if (!u) throw Undecodable{};
    return *u;
}

// Only an absent or null key gives nullopt. A value of the wrong type still throws through
// convert, so a batchIndex of "3" in quotes fails the document instead of being dropped.
template <class T, class F> std::optional<T> optional(const Json& obj, const char* key, F convert) {
    const Json* v = find(obj, key);
    if (!v) return std::nullopt;
    return convert(*v);
}

// The text options are taken over as they stand, without a check against known words. Keys and
// types must stay matched with encodeSnapshot, because a missing required key makes the whole
// queue undecodable.
ExportOptionsSnapshot decodeSnapshot(const Json& o) {
    if (!o.is_object()) throw Undecodable{};
    ExportOptionsSnapshot s;
    s.sizeMode = str(required(o, "sizeMode"));
    s.format = str(required(o, "format"));
    s.method = str(required(o, "method"));
    s.sizeValue = number(required(o, "sizeValue"));
    s.boxWidth = number(required(o, "boxWidth"));
    s.boxHeight = number(required(o, "boxHeight"));
    s.profile = str(required(o, "profile"));
    s.icc = str(required(o, "icc"));
    s.exif = str(required(o, "exif"));
    s.xmp = str(required(o, "xmp"));
    s.gps = str(required(o, "gps"));
    s.flatten = str(required(o, "flatten"));
    s.jpegQuality = integer(required(o, "jpegQuality"));
    s.jpegFloor = integer(required(o, "jpegFloor"));
    s.jpegSubsampling = optional<std::string>(o, "jpegSubsampling", str);
    s.jpegMaxBytes = optional<long long>(o, "jpegMaxBytes", integer);
    s.webpLossless = boolean(required(o, "webpLossless"));
    s.webpQuality = static_cast<float>(number(required(o, "webpQuality")));
    const long long effort = integer(required(o, "webpEffort"));
    // Checked before the cast: 3000000000 passes integer() but does not fit 32 bits, and narrowing
    // it would store a different number.
    if (effort < INT32_MIN || effort > INT32_MAX) throw Undecodable{};
    s.webpEffort = static_cast<std::int32_t>(effort);
    s.estimateStrength = optional<double>(o, "estimateStrength", number);
    s.formatFollowsSource = optional<bool>(o, "formatFollowsSource", boolean);
    return s;
}

PersistedExportItem decodeItem(const Json& o) {
    if (!o.is_object()) throw Undecodable{};
    PersistedExportItem i;
    i.id = uuid(required(o, "id"));
    i.inputBookmark = bytes(required(o, "inputBookmark"));
    i.destinationBookmark = bytes(required(o, "destinationBookmark"));
    i.sourceName = pathOf(required(o, "sourceName"));
    // A state word that itemStateFromRaw does not know fails the whole document, so a new state
    // needs its raw word there before a file that holds it can load.
    auto state = itemStateFromRaw(str(required(o, "state")));
    if (!state) throw Undecodable{};
    i.state = *state;
    i.outputPath = optional<std::string>(o, "outputPath", pathOf);
    i.errorText = optional<std::string>(o, "errorText", str);
    i.batchIndex = optional<long long>(o, "batchIndex", integer);
    i.assignedOutputPath = optional<std::string>(o, "assignedOutputPath", pathOf);
    i.operationID = optional<std::string>(o, "operationID", str);
    i.intendedOutputPath = optional<std::string>(o, "intendedOutputPath", pathOf);
    i.plannedWidth = optional<long long>(o, "plannedWidth", integer);
    i.plannedHeight = optional<long long>(o, "plannedHeight", integer);
    return i;
}

PersistedExportJob decodeJob(const Json& o) {
    if (!o.is_object()) throw Undecodable{};
    PersistedExportJob j;
    j.id = uuid(required(o, "id"));
    j.options = decodeSnapshot(required(o, "options"));
    j.unattended = boolean(required(o, kUnattendedKey));
    j.quitWhenDone = boolean(required(o, "quitWhenDone"));
    j.folderTemplate = optional<std::string>(o, "folderTemplate", str);
    j.folderSKU = optional<std::string>(o, "folderSKU", str);
    j.folderDate = optional<std::string>(o, "folderDate", str);
    j.runOutput = optional<long long>(o, "runOutput", integer);
    j.runOutputs = optional<long long>(o, "runOutputs", integer);
    // The key must be there, but the array may be empty. A job without items decodes normally and
    // is not pruned as finished.
    const Json& items = required(o, "items");
    if (!items.is_array()) throw Undecodable{};
    for (const auto& it : items) j.items.push_back(decodeItem(it));
    return j;
}

// Serves both file forms: the "jobs" value of a versioned document and a bare array. One bad item
// in one job throws out of the whole call, so the caller never gets part of a queue.
std::vector<PersistedExportJob> decodeJobs(const Json& arr) {
    if (!arr.is_array()) throw Undecodable{};
    std::vector<PersistedExportJob> out;
    for (const auto& j : arr) out.push_back(decodeJob(j));
    return out;
}

// Encoding refuses NaN and infinities, like the platform encoder it stands in for.
struct NonFinite {
    std::string key;
};

// JSON has no notation for NaN or infinity. The key travels in the exception so that commit can
// name the field in its message.
double finite(double v, const char* key) {
    if (!std::isfinite(v)) throw NonFinite{key};
    return v;
}

// An empty value leaves the key out instead of writing null. optional() reads both the same way,
// so the round trip gives nullopt again.
template <class T> void putOptional(OJson& o, const char* key, const std::optional<T>& v) {
    if (v) o[key] = *v;
}

// The writing side of pathOf: paths pass through pathText here and pathBytes there, so a change to
// one needs the same change in the other.
void putPath(OJson& o, const char* key, const std::optional<std::string>& v) {
    if (v) o[key] = platform::json::pathText(*v);
}

// The ordered JSON type keeps insertion order, so the order of these statements is the order of
// the keys in the file.
OJson encodeSnapshot(const ExportOptionsSnapshot& s) {
    OJson o = OJson::object();
    o["sizeMode"] = s.sizeMode;
    o["format"] = s.format;
    o["method"] = s.method;
    o["sizeValue"] = finite(s.sizeValue, "sizeValue");
    o["boxWidth"] = finite(s.boxWidth, "boxWidth");
    o["boxHeight"] = finite(s.boxHeight, "boxHeight");
    o["profile"] = s.profile;
    o["icc"] = s.icc;
    o["exif"] = s.exif;
    o["xmp"] = s.xmp;
    o["gps"] = s.gps;
    o["flatten"] = s.flatten;
    o["jpegQuality"] = s.jpegQuality;
    o["jpegFloor"] = s.jpegFloor;
    putOptional(o, "jpegSubsampling", s.jpegSubsampling);
    putOptional(o, "jpegMaxBytes", s.jpegMaxBytes);
    o["webpLossless"] = s.webpLossless;
    o["webpQuality"] = finite(s.webpQuality, "webpQuality");
    o["webpEffort"] = s.webpEffort;
    // Does not use putOptional, because a value that is present must still pass the finite check.
    if (s.estimateStrength) o["estimateStrength"] = finite(*s.estimateStrength, "estimateStrength");
    putOptional(o, "formatFollowsSource", s.formatFollowsSource);
    return o;
}

OJson encodeItem(const PersistedExportItem& i) {
    OJson o = OJson::object();
    o["id"] = i.id;
    o["inputBookmark"] = platform::base64::encode(i.inputBookmark);
    o["destinationBookmark"] = platform::base64::encode(i.destinationBookmark);
    o["sourceName"] = platform::json::pathText(i.sourceName);
    o["state"] = std::string(rawValue(i.state));
    putPath(o, "outputPath", i.outputPath);
    putOptional(o, "errorText", i.errorText);
    putOptional(o, "batchIndex", i.batchIndex);
    putPath(o, "assignedOutputPath", i.assignedOutputPath);
    putOptional(o, "operationID", i.operationID);
    putPath(o, "intendedOutputPath", i.intendedOutputPath);
    putOptional(o, "plannedWidth", i.plannedWidth);
    putOptional(o, "plannedHeight", i.plannedHeight);
    return o;
}

OJson encodeJob(const PersistedExportJob& j) {
    OJson o = OJson::object();
    o["id"] = j.id;
    o["options"] = encodeSnapshot(j.options);
    o[kUnattendedKey] = j.unattended;
    o["quitWhenDone"] = j.quitWhenDone;
    putOptional(o, "folderTemplate", j.folderTemplate);
    putOptional(o, "folderSKU", j.folderSKU);
    putOptional(o, "folderDate", j.folderDate);
    putOptional(o, "runOutput", j.runOutput);
    putOptional(o, "runOutputs", j.runOutputs);
    OJson items = OJson::array();
    for (const auto& i : j.items) items.push_back(encodeItem(i));
    o["items"] = std::move(items);
    return o;
}

// all_of is true for an empty range, so without the empty check a job with no items would be
// pruned as finished. A job with one completed and one failed item is kept whole.
bool allCompleted(const PersistedExportJob& j) {
    return !j.items.empty() && std::all_of(j.items.begin(), j.items.end(),
                                           [](const auto& i) { return i.state == ExportQueueItemState::completed; });
}

bool allStopped(const PersistedExportJob& j) {
    return !j.items.empty() && std::all_of(j.items.begin(), j.items.end(),
                                           [](const auto& i) { return i.state == ExportQueueItemState::stopped; });
}

bool isRetryable(ExportQueueItemState s) {
    return s == ExportQueueItemState::failed || s == ExportQueueItemState::stopped;
}

long long systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// symlink_status looks at the link itself, so a link whose target is gone still counts as
// existing. A failed lookup goes into ec instead of throwing.
bool pathExists(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::exists(fs::symlink_status(p, ec));
}

} // namespace

ExportQueueStore::ExportQueueStore() : ExportQueueStore(stateDirectory() / "export-queue.json", systemSeconds) {}

ExportQueueStore::ExportQueueStore(fs::path path) : ExportQueueStore(std::move(path), systemSeconds) {}

// The other constructors end here. path_ and now_ are set before load runs, since load reads the
// first and quarantine builds a file name from the second. File errors do not escape: a read
// problem is kept in loadFailure_.
ExportQueueStore::ExportQueueStore(fs::path path, SecondsNow now) : path_(std::move(path)), now_(std::move(now)) {
    try {
        files::createDirectories(path_.parent_path(), 0700);
    } catch (const files::FileError&) {
        // Reported by the first commit instead.
    }
    load();
}

fs::path ExportQueueStore::stateDirectory() { return platform::paths::appSupport(); }

std::vector<PersistedExportJob> ExportQueueStore::pruningTerminalJobs(std::vector<PersistedExportJob> jobs) {
    std::erase_if(jobs, allCompleted);
    return jobs;
}

// Touches no file and does not prune. A number that is not finite throws NonFinite from here,
// before the caller has written anything.
std::string ExportQueueStore::encodeDocument(const std::vector<PersistedExportJob>& jobs) {
    OJson doc = OJson::object();
    doc["schemaVersion"] = kSchemaVersion;
    OJson arr = OJson::array();
    for (const auto& j : jobs) arr.push_back(encodeJob(j));
    doc["jobs"] = std::move(arr);
    return platform::json::write(doc, {.escapeSlashes = true});
}

// Tries the accepted forms in turn: an object with the current version, an object with a newer
// one, then a bare array of jobs without a version. What fits none of them is corrupt. A missing
// file is no failure and leaves the queue empty.
void ExportQueueStore::load() {
    if (!pathExists(path_)) return;
    std::string data;
    try {
        data = files::readFile(path_);
    } catch (const files::FileError& e) {
        loadFailure_ = ExportQueueLoadFailure::unreadable(std::strerror(e.code()) + std::string("."));
        // The file stays where it is, since it may only be unreadable for now. The flag makes the
        // first commit move it aside before writing to the path.
        unusedFileInPlace_ = true;
        return;
    }
    // With exceptions turned off, a syntax error gives a discarded value, which the checks below
    // look for.
    const Json parsed = Json::parse(data, nullptr, false);
    // Must be called after jobs_ is assigned. It drops finished jobs from the file right at load,
    // and gives a bare-array file the versioned object form.
    auto rewrite = [&] {
        try {
            files::writeAtomic(path_, encodeDocument(jobs_), 0600);
        } catch (...) {
            // The loaded queue stays in memory; the next commit tries again.
        }
    };
    if (!parsed.is_discarded() && parsed.is_object()) {
        try {
            const long long version = integer(required(parsed, "schemaVersion"));
            if (version == kSchemaVersion) {
                jobs_ = pruningTerminalJobs(decodeJobs(required(parsed, "jobs")));
                rewrite();
                return;
            }
        } catch (const Undecodable&) {}
        // The version is read again because the first attempt may have thrown over the jobs.
        // Version 1 with a bad job fails the test here and falls through to corrupt, while version
        // 3 is moved aside with the reason "newer-3".
        try {
            const long long version = integer(required(parsed, "schemaVersion"));
            if (version >= 2) {
                loadFailure_ = ExportQueueLoadFailure::unsupportedVersion(version);
                quarantine("newer-" + std::to_string(version));
                return;
            }
        } catch (const Undecodable&) {}
    }
    if (!parsed.is_discarded() && parsed.is_array()) {
        try {
            jobs_ = pruningTerminalJobs(decodeJobs(parsed));
            rewrite();
            return;
        } catch (const Undecodable&) {}
    }
    // Reached by text that is not JSON, a missing or low version and jobs that fail to decode.
    // jobs_ is still empty here, since it is assigned only after a full decode.
    loadFailure_ = ExportQueueLoadFailure::corrupt();
    quarantine("corrupt");
}

// The extension is dropped first so that the reason lands before it: export-queue.json with reason
// "corrupt" at second 1700000000 becomes export-queue.corrupt-1700000000.json. A false return and
// a FileError both count as failure, and then the file is left for commit to move.
bool ExportQueueStore::quarantine(const std::string& reason) {
    fs::path target = path_;
    target.replace_extension();
    target += "." + reason + "-" + std::to_string(now_()) + ".json";
    try {
        if (files::moveNoReplace(path_, target)) {
            quarantinedAt_ = target;
            return true;
        }
    } catch (const files::FileError&) {}
    quarantineFailed_ = true;
    unusedFileInPlace_ = true;
    return false;
}

// The list passed in becomes the whole queue. Jobs with only completed items are dropped on the
// way, so a job disappears from jobs_ with the save that completes its last item, and later
// lookups of its id find nothing.
void ExportQueueStore::commit(std::vector<PersistedExportJob> jobs) {
    jobs = pruningTerminalJobs(std::move(jobs));
    std::string data;
    try {
        // Encoding comes before any file is moved, so a value that cannot be written leaves the
        // disk as it was.
        data = encodeDocument(jobs);
    } catch (const NonFinite& e) {
        throw ExportQueueError::state("The value of “" + e.key + "” is not a finite number.");
    }
    if (unusedFileInPlace_ && pathExists(path_)) {
        // The file that could not be used is kept: move it aside under a fresh name before the
        // queue path is reused, and never write over it.
        fs::path target = path_;
        target.replace_extension();
        target += ".kept-" + std::to_string(now_()) + "-" + platform::makeUuid() + ".json";
        try {
            if (!files::moveNoReplace(path_, target))
                throw ExportQueueError::state("The unreadable queue file could not be moved aside.");
        } catch (const files::FileError& e) {
            throw ExportQueueError::state(std::strerror(e.code()) + std::string("."));
        }
    }
    // Reached only when the old file has been moved or is no longer there. If the move throws, the
    // flag stays set and the next commit tries again.
    unusedFileInPlace_ = false;
    try {
        files::writeAtomic(path_, data, 0600);
    } catch (const files::FileError& e) {
        throw ExportQueueError::state(std::string("“") + path_.filename().string() +
                                      "” couldn’t be saved: " + std::strerror(e.code()) + ".");
    }
    jobs_ = std::move(jobs);
}

// On failure it throws a FileError with errno, or ENOENT when errno is zero. enqueue and reselect
// call it before their commit, so the queue is unchanged then.
std::vector<std::uint8_t> ExportQueueStore::makeBookmark(const fs::path& path) {
    auto b = platform::Bookmark::make(path);
    if (!b) throw files::FileError("bookmark", path, errno ? errno : ENOENT);
    return b->serialize();
}

// data is both input and output. For a stale bookmark it gets a fresh one, but only in the
// caller's memory: saving it takes a call to updateBookmarks. If no fresh bookmark can be made,
// the old data stays and the path is still returned. name serves only the error.
fs::path ExportQueueStore::resolvedPath(std::vector<std::uint8_t>& data, const std::string& name) {
    auto b = platform::Bookmark::deserialize(data);
    if (!b) throw ExportQueueError::bookmark(name);
    bool stale = false;
    auto path = b->resolve(stale);
    if (!path) throw ExportQueueError::bookmark(name);
    if (stale) {
        if (auto fresh = platform::Bookmark::make(*path)) {
            auto bytes = fresh->serialize();
            if (bytes != data) data = std::move(bytes);
        }
    }
    return *path;
}

// paths, assignedOutputs and plannedSizes are matched by index. A list of another length is
// ignored as a whole: three paths with two sizes give no item a size. The commit comes after all
// items are built, so one path without a bookmark means nothing is queued.
PersistedExportJob ExportQueueStore::enqueue(
    const std::vector<fs::path>& paths, const ExportOptionsSnapshot& options, bool unattended, bool quitWhenDone,
    const std::optional<FolderBatchNaming>& folderBatch, const std::optional<std::vector<fs::path>>& assignedOutputs,
    const std::optional<std::vector<std::pair<long long, long long>>>& plannedSizes,
    const std::optional<std::pair<long long, long long>>& runOutput) {
    const bool useAssigned = assignedOutputs && assignedOutputs->size() == paths.size();
    const bool usePlanned = plannedSizes && plannedSizes->size() == paths.size();
    PersistedExportJob job;
    job.id = platform::makeUuid();
    job.options = options;
    job.unattended = unattended;
    job.quitWhenDone = quitWhenDone;
    if (runOutput) {
        job.runOutput = runOutput->first;
        job.runOutputs = runOutput->second;
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        PersistedExportItem item;
        item.inputBookmark = makeBookmark(paths[i]);
        // A folder batch sends all items to one folder; otherwise each output goes next to its own
        // source.
        const fs::path destination = folderBatch ? folderBatch->outputFolder : paths[i].parent_path();
        item.destinationBookmark = makeBookmark(destination);
        item.id = platform::makeUuid();
        item.sourceName = paths[i].filename().string();
        item.state = ExportQueueItemState::pending;
        // Counts from 1, so the first path gets batchIndex 1.
        item.batchIndex = static_cast<long long>(i + 1);
        if (useAssigned) {
            item.assignedOutputPath = (*assignedOutputs)[i].string();
            // Both paths start out equal. recordIntendedOutput later changes only the intended
            // one, which leaves the assigned path as it was.
            item.intendedOutputPath = item.assignedOutputPath;
        }
        // Derived from item.id, so the id has to be set first. Recovery uses this value to find
        // the item's ledger record.
        item.operationID = operationIDFor(item.id);
        if (usePlanned) {
            item.plannedWidth = (*plannedSizes)[i].first;
            item.plannedHeight = (*plannedSizes)[i].second;
        }
        job.items.push_back(std::move(item));
    }
    if (folderBatch) {
        job.folderTemplate = folderBatch->templateText;
        job.folderSKU = folderBatch->sku;
        job.folderDate = folderBatch->exportDate;
    }
    auto copy = jobs_;
    copy.push_back(job);
    commit(std::move(copy));
    return job;
}

namespace {
// The pointer refers into the given vector, so callers must finish their edits before they move
// that vector into commit. An item is looked for only in the named job.
PersistedExportItem* findItem(std::vector<PersistedExportJob>& jobs, const std::string& job, const std::string& item) {
    for (auto& j : jobs) {
        if (j.id != job) continue;
        for (auto& i : j.items)
            if (i.id == item) return &i;
        return nullptr;
    }
    return nullptr;
}
} // namespace

// output and errorText are replaced even when they are not given, so marking an item with only a
// state clears both. Unknown ids are ignored without a save.
void ExportQueueStore::mark(const std::string& job, const std::string& item, ExportQueueItemState state,
                            const std::optional<fs::path>& output, const std::optional<std::string>& errorText) {
    auto copy = jobs_;
    PersistedExportItem* i = findItem(copy, job, item);
    if (!i) return;
    i->state = state;
    i->outputPath = output ? std::optional<std::string>(output->string()) : std::nullopt;
    i->errorText = errorText;
    commit(std::move(copy));
}

// Unlike mark, a width or height that is not given keeps the earlier planned value.
void ExportQueueStore::recordIntendedOutput(const std::string& job, const std::string& item, const std::string& path,
                                            std::optional<long long> width, std::optional<long long> height) {
    auto copy = jobs_;
    PersistedExportItem* i = findItem(copy, job, item);
    if (!i) return;
    i->intendedOutputPath = path;
    if (width) i->plannedWidth = width;
    if (height) i->plannedHeight = height;
    commit(std::move(copy));
}

void ExportQueueStore::retry(const std::string& item) {
    auto copy = jobs_;
    for (auto& j : copy)
        for (auto& i : j.items)
            if (i.id == item) {
                // An item that is pending, running or completed is left alone, and nothing is
                // saved.
                if (!isRetryable(i.state)) return;
                i.state = ExportQueueItemState::pending;
                i.errorText.reset();
                commit(std::move(copy));
                // Needed right after the commit: copy has been moved from, and the loops must not
                // go on over it.
                return;
            }
}

std::optional<PersistedExportItem> ExportQueueStore::reselect(const std::string& job, const std::string& item,
                                                              const std::optional<fs::path>& input,
                                                              const std::optional<fs::path>& destination) {
    auto copy = jobs_;
    PersistedExportItem* i = findItem(copy, job, item);
    if (!i) return std::nullopt;
    if (input) i->inputBookmark = makeBookmark(*input);
    if (destination) {
        i->destinationBookmark = makeBookmark(*destination);
        // Keeps the file name and changes the folder: /a/x.jpg with destination /b becomes
        // /b/x.jpg. A path that was not set stays unset.
        auto move = [&](std::optional<std::string>& p) {
            if (p) p = (*destination / fs::path(*p).filename()).string();
        };
        move(i->assignedOutputPath);
        move(i->intendedOutputPath);
    }
    // The item goes back to pending from whatever state it had, even when neither a new input nor
    // a new destination is given.
    i->state = ExportQueueItemState::pending;
    i->errorText.reset();
    // Copied before the commit, because i points into the vector that is about to be moved.
    PersistedExportItem result = *i;
    commit(std::move(copy));
    return result;
}

void ExportQueueStore::updateBookmarks(const std::string& job, const std::string& item,
                                       const std::vector<std::uint8_t>& input,
                                       const std::vector<std::uint8_t>& destination) {
    auto copy = jobs_;
    PersistedExportItem* i = findItem(copy, job, item);
    // Bookmarks that have not changed cause no rewrite of the file.
    if (!i || (i->inputBookmark == input && i->destinationBookmark == destination)) return;
    i->inputBookmark = input;
    i->destinationBookmark = destination;
    commit(std::move(copy));
}

// True means the job is gone from both memory and disk. An unknown id, an item in any other state
// than stopped or a failed save gives false, and the job stays.
bool ExportQueueStore::pruneDeclinedJob(const std::string& id) {
    auto copy = jobs_;
    auto it = std::find_if(copy.begin(), copy.end(), [&](const auto& j) { return j.id == id; });
    if (it == copy.end() || !allStopped(*it)) return false;
    copy.erase(it);
    try {
        commit(std::move(copy));
    } catch (const ExportQueueError&) {
        return false;
    }
    return true;
}

// One pending item is enough, and the job is returned whole, so callers still have to check the
// state of each item. The jobs are copies: changing them does not change the queue.
std::vector<PersistedExportJob> ExportQueueStore::pendingJobs() const {
    std::vector<PersistedExportJob> out;
    for (const auto& j : jobs_)
        if (std::any_of(j.items.begin(), j.items.end(),
                        [](const auto& i) { return i.state == ExportQueueItemState::pending; }))
            out.push_back(j);
    return out;
}

// Gives the id of the owning job together with a copy of the item.
std::optional<std::pair<std::string, PersistedExportItem>> ExportQueueStore::item(const std::string& id) const {
    for (const auto& j : jobs_)
        for (const auto& i : j.items)
            if (i.id == id) return std::make_pair(j.id, i);
    return std::nullopt;
}

std::vector<PersistedExportItem> ExportQueueStore::retryableItems(const std::string& job) const {
    std::vector<PersistedExportItem> out;
    for (const auto& j : jobs_) {
        if (j.id != job) continue;
        for (const auto& i : j.items)
            if (isRetryable(i.state)) out.push_back(i);
        break;
    }
    return out;
}

// Without a ledger, running items simply go back to pending, jobs with only stopped items are
// removed, and the steps that settle records are skipped.
void ExportQueueStore::recoverInterruptedWork(const RecoveryLedger* ledger) {
    using Verdict = RecoveryLedger::Verdict;
    auto copy = jobs_;
    // seen keeps step 2 away from records that belong to an examined item. toClear and toDiscard
    // hold back the ledger changes until the queue is saved.
    std::vector<std::string> seen;
    std::vector<std::string> toClear;
    std::vector<RecoveryLedger::Record> toDiscard;
    bool changed = false;

    // A record whose output folder cannot be reached (a drive or share not mounted) is no verdict:
    // it stays as it is for a launch that can see the folder.
    auto reachable = [](const RecoveryLedger::Record& r) {
        return platform::files::folderReachable(r.intendedOutputPath.parent_path());
    };
    auto verdictFor = [&](const RecoveryLedger::Record& r) {
        // confirmPublished can only turn a published verdict into a re-export, never the reverse.
        // When it is not set, the verdict of reconcile stands.
        Verdict v = ledger->reconcile(r.stage, pathExists(r.stagedPath), pathExists(r.intendedOutputPath));
        if (v == Verdict::alreadyPublished && ledger->confirmPublished && !ledger->confirmPublished(r))
            v = Verdict::reexport;
        return v;
    };

    // 1. Items that were running or completed, judged against their ledger records; and pending or
    //    failed items that still hold one (kept while their folder could not be reached).
    for (auto& job : copy) {
        for (auto& item : job.items) {
            // Stopped items are passed over, so a record that one still holds counts as unclaimed
            // and is settled in step 2.
            if (item.state != ExportQueueItemState::running && item.state != ExportQueueItemState::completed &&
                item.state != ExportQueueItemState::pending && item.state != ExportQueueItemState::failed)
                continue;
            std::optional<RecoveryLedger::Record> record;
            if (ledger && item.operationID) record = ledger->record(*item.operationID);
            if (!record || !reachable(*record)) {
                if (record) seen.push_back(record->operationID);
                // With no record, or none that can be judged now, only a running item changes:
                // nothing is working on it any more, so it has to be picked up again.
                if (item.state == ExportQueueItemState::running) {
                    item.state = ExportQueueItemState::pending;
                    item.errorText.reset();
                    changed = true;
                }
                continue;
            }
            seen.push_back(record->operationID);
            if (verdictFor(*record) == Verdict::reexport) {
                if (item.state == ExportQueueItemState::running) {
                    item.state = ExportQueueItemState::pending;
                    item.errorText.reset();
                    changed = true;
                }
                toDiscard.push_back(*record);
            } else {
                // A published verdict completes the item even if it was pending or failed, which
                // avoids exporting it twice. One that is already completed with an output path
                // needs no change and so causes no save.
                if (!(item.state == ExportQueueItemState::completed && item.outputPath)) {
                    item.state = ExportQueueItemState::completed;
                    item.outputPath = record->intendedOutputPath.string();
                    item.errorText.reset();
                    changed = true;
                }
                toClear.push_back(record->operationID);
            }
        }
    }

    // 2. Records that no examined item claims are settled at once.
    if (ledger) {
        for (const auto& r : ledger->all()) {
            if (std::find(seen.begin(), seen.end(), r.operationID) != seen.end() || !reachable(r)) continue;
            // Each record has its own try, so one that cannot be settled does not hold up the
            // rest.
            try {
                if (verdictFor(r) == Verdict::reexport) ledger->discard(r);
                else ledger->clear(r.operationID);
            } catch (...) {}
        }
    }

    // 3. Jobs whose items were all declined.
    const auto before = copy.size();
    std::erase_if(copy, allStopped);
    changed |= copy.size() != before;

    // 4. Save before any record of step 1 is touched, so a crash here repeats the same recovery.
    bool saved = true;
    // With nothing changed, saved stays true and the records are still settled, as for a pending
    // item whose record asks for a re-export. The commit also drops jobs that step 1 has just
    // completed.
    if (changed) {
        try {
            commit(std::move(copy));
        } catch (const ExportQueueError&) {
            saved = false;
        }
    }

    // 5. Settle the records of step 1.
    if (!ledger) return;
    // After a failed save the records of step 1 stay in the ledger, so the next recovery can reach
    // the same verdicts from them.
    if (saved) {
        for (const auto& id : toClear) {
            try {
                ledger->clear(id);
            } catch (...) {}
        }
        for (const auto& r : toDiscard) {
            try {
                ledger->discard(r);
            } catch (...) {}
        }
    }
    // Runs last, after the single records have been settled, and also when the save failed.
    try {
        ledger->removeOrphanedStages();
    } catch (...) {}
}

} // namespace pelorin::queue
