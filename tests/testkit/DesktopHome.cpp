/*
 * Points the process's XDG system folder variables at directories inside a temporary home for the
 * object's lifetime, and puts the former values back at the end. In between, the registration
 * methods write desktop files under that home's data folder and run starts a program, so whatever
 * the program should find has to be registered first.
 */
#include "testkit/DesktopHome.h"

#include <cstdlib>
#include <stdexcept>

namespace pelorin::testkit {
namespace fs = std::filesystem;

DesktopHome::DesktopHome() {
    for (const char* var : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        const char* v = std::getenv(var);
        // An unset variable is kept as nullopt, apart from one set to the empty string: the
        // destructor unsets the first and restores the second as empty.
        saved_.emplace_back(var, v ? std::optional<std::string>(v) : std::nullopt);
    }
    fs::create_directories(home.root() / "system-data");
    fs::create_directories(home.root() / "system-config");
    ::setenv("XDG_DATA_DIRS", (home.root() / "system-data").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (home.root() / "system-config").c_str(), 1);
}

DesktopHome::~DesktopHome() {
    for (const auto& [var, value] : saved_) {
        if (value) ::setenv(var.c_str(), value->c_str(), 1);
        else ::unsetenv(var.c_str());
    }
}

void DesktopHome::switchFilesMenuOn() const {
    writeText(home.dataHome() / "com.pelorin.shared" / "finder-menu-enabled", "");
}

void DesktopHome::registerSchemeHandler(const std::string& desktopFile, const std::string& text) const {
    const fs::path applications = home.dataHome() / "applications";
    writeText(applications / desktopFile, text);
    writeText(applications / "mimeinfo.cache", "[MIME Cache]\nx-scheme-handler/pelorin=" + desktopFile + ";\n");
}

void DesktopHome::registerPelorin(const fs::path& program) const {
    std::string entry = readText(sourceDir() / "resources" / "com.pelorin.app.desktop");
    for (const std::string key : {"Exec=pelorin", "TryExec=pelorin"}) {
        // The leading newline ties the match to the start of a line, so "Exec=pelorin" isn't found
        // inside "TryExec=pelorin". The replacement starts one past it to keep the line break.
        // With the program /opt/p, "Exec=pelorin %u" becomes "Exec=/opt/p %u".
        const auto at = entry.find("\n" + key);
        if (at == std::string::npos) throw std::runtime_error("the desktop entry has no " + key);
        entry.replace(at + 1, key.size(), key.substr(0, key.find('=') + 1) + program.string());
    }
    registerSchemeHandler("com.pelorin.app.desktop", entry);
    // The entry is D-Bus activatable: the desktop starts the program through the bus, which
    // finds this service (a bus started later in this home reads it).
    writeText(home.dataHome() / "dbus-1" / "services" / "com.pelorin.app.service",
              "[D-BUS Service]\nName=com.pelorin.app\nExec=" + program.string() + " --dbus-activated\n");
}

ProcessResult DesktopHome::run(const std::vector<std::string>& arguments, int timeoutSeconds) const {
    return runProcess(arguments, std::chrono::seconds(timeoutSeconds), {.mergeErrors = true});
}

} // namespace pelorin::testkit
