/*
 * Keeps settings as one JSON object in a file that several processes may share. Each read takes a
 * fresh snapshot under a shared lock, and the typed getters convert the value found there. Each
 * write goes through update, which holds an exclusive lock while it reads, changes and replaces
 * the whole object. Within a process, mutex_ is taken before the file lock.
 */
#include "platform/Settings.h"

#include "platform/Base64.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace pelorin::platform {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

std::mutex gStandardMutex;
std::shared_ptr<Settings> gStandard;

// An advisory lock on a sibling lock file, held for one read-modify-write across processes.
class FileLock {
public:
    // op is LOCK_SH or LOCK_EX. The lock sits on a separate file because flock follows the opened
    // file, not its name, and readLocked may rename the settings file.
    explicit FileLock(const fs::path& file, int op) {
        files::createDirectories(file.parent_path(), 0700);
        const fs::path lockPath = file.parent_path() / (file.filename().string() + ".lock");
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            // A signal can interrupt the wait, in which case it starts again.
            while (::flock(fd_, op) != 0 && errno == EINTR) {}
        }
    }
    ~FileLock() {
        // Closing the descriptor releases the lock, so there is no separate unlock.
        if (fd_ >= 0) ::close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    int fd_ = -1;
};

std::string lower(std::string s) {
    // tolower is defined only for unsigned char values and EOF, so a negative char must not reach
    // it.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// from_chars accepts neither leading space nor a plus sign, so both are skipped by hand. The
// number must reach the end of the text: " +2.5" gives 2.5, while "2.5x" gives nothing.
std::optional<double> parseNumber(const std::string& s) {
    double v = 0;
    const char* first = s.data();
    const char* last = s.data() + s.size();
    while (first < last && std::isspace(static_cast<unsigned char>(*first))) ++first;
    if (first < last && *first == '+') ++first;
    const auto res = std::from_chars(first, last, v);
    if (res.ec != std::errc() || res.ptr != last) return std::nullopt;
    return v;
}

} // namespace

Settings::Settings(fs::path file) : file_(std::move(file)) {}

std::shared_ptr<Settings> Settings::standard() {
    std::lock_guard lock(gStandardMutex);
    if (!gStandard) gStandard = std::make_shared<Settings>(paths::defaultsFile());
    return gStandard;
}

// Callers that already hold the previous object keep using it. After a null pointer, the next
// standard() creates a new object on the default file.
void Settings::setStandard(std::shared_ptr<Settings> settings) {
    std::lock_guard lock(gStandardMutex);
    gStandard = std::move(settings);
}

// The caller must hold mutex_ and a FileLock on file_.
Json Settings::readLocked() const {
    std::string text;
    try {
        text = files::readFile(file_);
    } catch (const files::FileError&) {
        return Json::object();
    }
    if (text.empty()) return Json::object();
    // With exceptions turned off, a syntax error yields a discarded value. Valid JSON whose root
    // is not an object, such as [1], is treated as damaged too.
    auto parsed = Json::parse(text, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        // Keep the damaged file for the user instead of silently overwriting it.
        const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
        std::error_code ec;
        fs::rename(file_, file_.string() + ".damaged-" + std::to_string(stamp), ec);
        return Json::object();
    }
    return parsed;
}

Json Settings::snapshot() const {
    std::lock_guard lock(mutex_);
    FileLock flock(file_, LOCK_SH);
    return readLocked();
}

std::optional<Json> Settings::value(const std::string& key) const {
    Json all = snapshot();
    auto it = all.find(key);
    // A stored null reads as absent, so contains and the typed getters treat it like a missing
    // key.
    if (it == all.end() || it->is_null()) return std::nullopt;
    return *it;
}

bool Settings::contains(const std::string& key) const { return value(key).has_value(); }

// Text is compared without regard to case: "YES" is true, "0.5" is true as a non-zero number, and
// "maybe" gives nothing.
std::optional<bool> Settings::boolValue(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
        const std::string s = lower(v->get<std::string>());
        if (s == "yes" || s == "true" || s == "1") return true;
        if (s == "no" || s == "false" || s == "0") return false;
        // Other numeric strings read as their number's truth.
        if (auto n = parseNumber(s)) return *n != 0;
    }
    return std::nullopt;
}

std::optional<double> Settings::doubleValue(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_number()) return v->get<double>();
    if (v->is_boolean()) return v->get<bool>() ? 1.0 : 0.0;
    if (v->is_string()) return parseNumber(v->get<std::string>());
    return std::nullopt;
}

std::optional<long long> Settings::intValue(const std::string& key) const {
    auto d = doubleValue(key);
    // Out-of-range doubles must not be converted (undefined behaviour).
    if (!d || !std::isfinite(*d) || *d >= 9.2e18 || *d <= -9.2e18) return std::nullopt;
    // The fraction is dropped towards zero, so 2.9 becomes 2 and -2.9 becomes -2. The bounds above
    // lie just inside the range of long long, which ends near 9.22e18.
    return static_cast<long long>(*d);
}

std::optional<std::string> Settings::stringValue(const std::string& key) const {
    auto v = value(key);
    if (!v) return std::nullopt;
    if (v->is_string()) return v->get<std::string>();
    // Integers are tested before numbers in general, so 5 becomes "5" while 2.5 takes the JSON
    // route and becomes "2.5". A boolean gives nothing.
    if (v->is_number_integer()) return std::to_string(v->get<long long>());
    if (v->is_number()) return Json(v->get<double>()).dump();
    return std::nullopt;
}

std::optional<std::vector<std::string>> Settings::stringArray(const std::string& key) const {
    auto v = value(key);
    if (!v || !v->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *v) {
        // One element of another type rejects the whole array, so ["a", 1] gives nothing, whereas
        // an empty array gives an empty vector.
        if (!e.is_string()) return std::nullopt;
        out.push_back(e.get<std::string>());
    }
    return out;
}

std::optional<std::vector<unsigned char>> Settings::dataValue(const std::string& key) const {
    auto v = value(key);
    // Bytes are stored as an object with a base64 string under "$data", the form setData writes; a
    // plain string is not taken for data.
    if (!v || !v->is_object() || !v->contains("$data") || !(*v)["$data"].is_string()) return std::nullopt;
    auto bytes = base64::decode((*v)["$data"].get<std::string>());
    if (!bytes) return std::nullopt;
    return std::vector<unsigned char>(bytes->begin(), bytes->end());
}

// change runs with both locks held, so it must not call back into these settings: a second
// FileLock would wait for the one held here. If it throws, the file is not written, because
// writing is the last step.
void Settings::update(const std::function<void(Json& all)>& change) {
    std::lock_guard lock(mutex_);
    FileLock flock(file_, LOCK_EX);
    Json all = readLocked();
    change(all);
    files::writeAtomic(file_, all.dump(2) + "\n", 0600);
}

void Settings::set(const std::string& key, Json value) {
    update([&](Json& all) { all[key] = std::move(value); });
}

void Settings::setData(const std::string& key, const std::vector<unsigned char>& bytes) {
    set(key, Json{{"$data", base64::encode(bytes)}});
}

void Settings::remove(const std::string& key) {
    // Removing an absent key is harmless but still rewrites the file.
    update([&](Json& all) { all.erase(key); });
}

} // namespace pelorin::platform
