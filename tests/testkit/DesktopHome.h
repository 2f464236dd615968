// A desktop of its own for tests that go through the desktop's mechanisms (URL-scheme handlers):
// a temporary home whose system folders are empty, so that nothing installed on the machine
// answers, and a way to start a program in it and wait for it. Not thread-safe: one per test.
#pragma once
#include "testkit/Testkit.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::testkit {

class DesktopHome {
public:
    DesktopHome();
    ~DesktopHome();
    DesktopHome(const DesktopHome&) = delete;
    DesktopHome& operator=(const DesktopHome&) = delete;

    // The Files menu switch of this home's user.
    void switchFilesMenuOn() const;
    // Installs a desktop entry, and the cache line update-desktop-database makes of it, as the
    // handler of x-scheme-handler/pelorin (GIO finds handlers through that cache or a chosen
    // default, not by reading every entry).
    void registerSchemeHandler(const std::string& desktopFile, const std::string& text) const;
    // Pelorin's own desktop entry and its D-Bus service, starting the given program.
    void registerPelorin(const std::filesystem::path& program) const;

    // Runs the program with this environment and waits for it, at most timeoutSeconds (then it is
    // killed); its output holds standard output and error together.
    ProcessResult run(const std::vector<std::string>& arguments, int timeoutSeconds = 120) const;

    TempHome home;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

} // namespace pelorin::testkit
