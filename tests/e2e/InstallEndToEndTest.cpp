// Installed into a temporary prefix, the program runs from that prefix alone: the command-line
// client found on PATH, the program beside it, its models and resources beside them. strace
// shows that nothing under the build or source tree (or the shared models folder they link to)
// is even looked at. Then the prefix's desktop files are validated, the desktop and the bus find
// the prefix's program, and the uninstall leaves the prefix empty.
#include "agent/AgentProtocol.h"
#include "agent/AgentResult.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

using namespace pelorin;
namespace fs = std::filesystem;

namespace {

// Runs a program (argv[0] looked up on the given PATH, or absolute) in `folder` with exactly the
// given environment, feeding `input` on standard input.
testkit::ProcessResult runIn(const fs::path& folder, const std::vector<std::string>& environment,
                             const std::vector<std::string>& arguments, const std::string& input = {}) {
    auto result = testkit::runProcess(
        arguments, std::chrono::minutes(8),
        {.environment = environment, .inheritEnvironment = false, .directory = folder, .input = input});
    if (result.timedOut) ADD_FAILURE() << arguments[0] << " hung";
    return result;
}

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // Nothing that could point the installed program back at the trees it was built from.
        if (entry.rfind("PATH=", 0) == 0 || entry.rfind("PELORIN_", 0) == 0 || entry.rfind("XDG_DATA_DIRS=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

std::vector<std::string> filesUnder(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(fs::relative(it->path(), folder).string());
    return out;
}

std::string keyOf(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

} // namespace

TEST(InstallEndToEnd, aPrefixOfItsOwnRunsWithoutTheBuildTreeAndUninstallsToNothing) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "no sample photos";
    testkit::TempHome home;
    platform::Settings(platform::paths::defaultsFile()).set("firstLaunchDone", true);
    const fs::path prefix = home.root() / "prefix";
    fs::create_directories(prefix);
    const fs::path work = home.root() / "work";
    fs::create_directories(work);
    const std::string program = (prefix / "lib/pelorin/pelorin").string();

    // Every component: the program, the client, the data, the launcher files and the Files
    // extension, all under the prefix.
    const auto installed = runIn(work, environmentWith({"PATH=/usr/bin:/bin"}),
                                 {PELORIN_CMAKE, "--install", PELORIN_BUILD_DIR, "--prefix", prefix.string()});
    ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;
    for (const char* file :
         {"lib/pelorin/pelorin", "libexec/pelorin/pelorin",
          "lib/" PELORIN_LIBRARY_ARCHITECTURE "/nautilus/extensions-4/PelorinFinder.so",
          "share/applications/com.pelorin.app.desktop", "share/dbus-1/services/com.pelorin.app.service",
          "share/metainfo/com.pelorin.app.metainfo.xml", "share/mime/packages/com.pelorin.app.recipe.xml",
          "share/icons/hicolor/256x256/apps/com.pelorin.app.png",
          "share/pelorin/models/RealESRGAN_General_x4_v3_256x256/realesrgan-x4fast.bin",
          "share/pelorin/models/isnet/isnet.onnx", "share/pelorin/models/isnet/manifest.json"})
        EXPECT_TRUE(fs::exists(prefix / file)) << file;
    // The prefix is not one the desktop reads: the install says what to run instead.
    EXPECT_NE(installed.output.find("update-desktop-database -q '" + (prefix / "share/applications").string() + "'"),
              std::string::npos)
        << installed.output;

    // The launcher files name the prefix's program, chosen when installing.
    const std::string entry = testkit::readText(prefix / "share/applications/com.pelorin.app.desktop");
    EXPECT_EQ(keyOf(entry, "Exec"), program + " %U");
    EXPECT_EQ(keyOf(entry, "TryExec"), program);
    EXPECT_EQ(keyOf(entry, "DBusActivatable"), "true");
    const std::string service = testkit::readText(prefix / "share/dbus-1/services/com.pelorin.app.service");
    EXPECT_EQ(keyOf(service, "Exec"), program + " --dbus-activated");
    const auto validEntry = runIn(work, environmentWith({"PATH=/usr/bin:/bin"}),
                                  {"desktop-file-validate",
                                   (prefix / "share/applications/com.pelorin.app.desktop").string()});
    EXPECT_EQ(validEntry.status, 0) << validEntry.output << validEntry.errors;
    EXPECT_EQ(validEntry.output, "");
    const auto validMetainfo = runIn(work, environmentWith({"PATH=/usr/bin:/bin"}),
                                     {"appstreamcli", "validate", "--no-net",
                                      (prefix / "share/metainfo/com.pelorin.app.metainfo.xml").string()});
    EXPECT_EQ(validMetainfo.status, 0) << validMetainfo.output << validMetainfo.errors;

    // From the prefix alone: the client on PATH starts the program beside it, under strace.
    // A photo with a subject, so that the segmentation network's check records what it saw.
    const fs::path photo = home.root() / "photos" / "chelsea.jpg";
    testkit::writeJpeg(photo, {.width = 320, .height = 240, .from = testkit::samplePhoto("chelsea")});
    const fs::path out = home.root() / "enlarged";
    const auto env = environmentWith({"PATH=" + (prefix / "libexec/pelorin").string() + ":/usr/bin:/bin"});
    int traces = 0;
    auto traced = [&](const std::string& request) {
        const fs::path trace = home.root() / ("trace.txt." + std::to_string(++traces));
        return runIn(work, env,
                     {"strace", "-f", "-qq", "-e", "trace=%file,%process", "-o", trace.string(), "pelorin", "-"},
                     request);
    };
    const auto doctor = traced(R"({"command":"doctor"})");
    EXPECT_EQ(doctor.status, 0) << doctor.errors << doctor.output;
    const auto enhance = traced(R"({"command":"enlarge","sources":[{"path":")" + photo.string() +
                                R"(","kind":"file"}],"out":")" + out.string() +
                                R"(","size":{"mode":"x2"},"method":"enhance","format":"png"})");
    ASSERT_EQ(enhance.status, 0) << enhance.errors << enhance.output;
    const auto result = agent::AgentProtocol::makeDecoder().decode<agent::AgentResult>(enhance.output);
    ASSERT_EQ(result.items.size(), 1u);
    ASSERT_TRUE(result.items[0].output && result.items[0].receipt);
    EXPECT_TRUE(fs::exists(*result.items[0].output));
    // Both models were found beside the program: the AI-detail network made the detail, and the
    // segmentation network checked the subject (its provenance is only there when it ran).
    const auto receipt = nlohmann::json::parse(testkit::readText(*result.items[0].receipt));
    EXPECT_EQ(receipt.at("method"), "estimate");
    EXPECT_TRUE(receipt.at("model").is_object()) << receipt.dump(2);
    EXPECT_TRUE(receipt.at("vision_provenance").at("quality").is_object()) << receipt.dump(2);

    // Proof: no path the two programs touched lies in the build or source tree.
    std::error_code ec;
    const std::vector<std::string> trees{fs::canonical(testkit::sourceDir()).string(),
                                         fs::canonical(PELORIN_BUILD_DIR).string(),
                                         fs::canonical(testkit::sourceDir() / "models", ec).string()};
    int lines = 0;
    bool programRan = false;
    for (const auto& file : fs::directory_iterator(home.root())) {
        if (file.path().filename().string().rfind("trace.txt.", 0) != 0) continue;
        std::ifstream in(file.path());
        for (std::string line; std::getline(in, line); ++lines) {
            if (line.find("execve(\"" + program + "\"") != std::string::npos) programRan = true;
            for (const auto& tree : trees)
                if (!tree.empty()) EXPECT_EQ(line.find(tree), std::string::npos) << line;
        }
    }
    EXPECT_GT(lines, 100);
    EXPECT_TRUE(programRan) << "the client started another program";

    // The desktop finds the handler of pelorin:// once its cache is made (the README's step).
    const auto desktopEnv = environmentWith({"PATH=/usr/bin:/bin", "XDG_DATA_DIRS=" + (prefix / "share").string()});
    ASSERT_EQ(runIn(work, desktopEnv, {"update-desktop-database", (prefix / "share/applications").string()}).status, 0);
    const auto handler = runIn(work, desktopEnv, {"gio", "mime", "x-scheme-handler/pelorin"});
    EXPECT_NE(handler.output.find("com.pelorin.app.desktop"), std::string::npos) << handler.output << handler.errors;
    fs::remove(prefix / "share/applications/mimeinfo.cache"); // the cache is ours to remove, not the install's

    // The bus starts the prefix's program for a call, from the installed service file (the bus
    // reads the prefix's service folder, as a desktop whose data folders hold the prefix does).
    {
        testkit::PrivateBus bus({prefix / "share/dbus-1/services"});
        GError* error = nullptr;
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            bus.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        ASSERT_TRUE(connection) << (error ? error->message : "");
        GVariant* recipes = g_dbus_connection_call_sync(connection, "com.pelorin.app", "/com/pelorin/app",
                                                        "com.pelorin.app.Intents", "GetRecipes", nullptr,
                                                        G_VARIANT_TYPE("(a(ss))"), G_DBUS_CALL_FLAGS_NONE, 120000,
                                                        nullptr, &error);
        EXPECT_TRUE(recipes) << (error ? error->message : "");
        g_clear_error(&error);
        if (recipes) g_variant_unref(recipes);
        GVariant* owner = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                      g_variant_new("(s)", "com.pelorin.app"), G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        ASSERT_TRUE(owner);
        guint32 pid = 0;
        g_variant_get(owner, "(u)", &pid);
        g_variant_unref(owner);
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string(), program);
        EXPECT_TRUE(testkit::awaitProcessEnd(static_cast<int>(pid), std::chrono::minutes(10)))
            << "the bus-started program stays";
        g_object_unref(connection);
    }

    // Uninstalling removes what the install wrote and the folders it made: the prefix is empty.
    const auto removed = runIn(work, environmentWith({"PATH=/usr/bin:/bin"}),
                               {PELORIN_CMAKE, "-DPELORIN_BUILD_DIR=" + std::string(PELORIN_BUILD_DIR),
                                "-DPELORIN_PREFIX=" + prefix.string(), "-P",
                                (testkit::sourceDir() / "cmake" / "Uninstall.cmake").string()});
    EXPECT_EQ(removed.status, 0) << removed.output << removed.errors;
    EXPECT_TRUE(fs::is_directory(prefix));
    EXPECT_EQ(filesUnder(prefix), std::vector<std::string>{});
}

namespace {

// Each file under a tree with what says it is the same file: its inode, size and last change.
std::map<std::string, std::string> identities(const fs::path& tree) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tree, ec); it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
        out[fs::relative(it->path(), tree).string()] = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) +
                                                       ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                                                       std::to_string(st.st_mtim.tv_nsec);
    }
    return out;
}

} // namespace

// A live install and a staged one (DESTDIR) at the same prefix are two installs: each uninstall
// removes the files its own install wrote, where it wrote them, and leaves the other whole. The
// staged install says which cache commands to run once its files are in place.
TEST(InstallEndToEnd, aStagedInstallAndALiveOneAtTheSamePrefixUninstallApart) {
    testkit::TempDir dir;
    const fs::path prefix = dir.path() / "prefix", stage = dir.path() / "stage", work = dir.path() / "work";
    const fs::path staged = stage / prefix.relative_path();
    fs::create_directories(work);
    const auto env = environmentWith({"PATH=/usr/bin:/bin"});
    auto install = [&](const std::vector<std::string>& extra) {
        auto e = env;
        e.insert(e.end(), extra.begin(), extra.end());
        return runIn(work, e, {PELORIN_CMAKE, "--install", PELORIN_BUILD_DIR, "--prefix", prefix.string()});
    };
    auto uninstall = [&](const std::vector<std::string>& extra) {
        auto e = env;
        e.insert(e.end(), extra.begin(), extra.end());
        return runIn(work, e,
                     {PELORIN_CMAKE, "-DPELORIN_BUILD_DIR=" + std::string(PELORIN_BUILD_DIR),
                      "-DPELORIN_PREFIX=" + prefix.string(), "-P",
                      (testkit::sourceDir() / "cmake" / "Uninstall.cmake").string()});
    };
    const std::string destdir = "DESTDIR=" + stage.string();

    // Staged first, while nothing is at the prefix yet; then the live one.
    const auto stagedInstall = install({destdir});
    ASSERT_EQ(stagedInstall.status, 0) << stagedInstall.output << stagedInstall.errors;
    EXPECT_FALSE(fs::exists(prefix / "lib"));
    const auto stagedFiles = identities(staged);
    ASSERT_TRUE(stagedFiles.count("lib/pelorin/pelorin"));
    const auto live = install({});
    ASSERT_EQ(live.status, 0) << live.output << live.errors;
    const auto liveFiles = identities(prefix);
    ASSERT_EQ(liveFiles.size(), stagedFiles.size());
    EXPECT_EQ(identities(staged), stagedFiles) << "the live install touched the staged one";
    // The commands name the prefix, where a package puts the files, not the staging tree.
    for (const std::string& command : {"update-desktop-database -q '" + (prefix / "share/applications").string() + "'",
                                       "update-mime-database '" + (prefix / "share/mime").string() + "'"})
        EXPECT_NE(stagedInstall.output.find(command), std::string::npos) << command << "\n" << stagedInstall.output;
    EXPECT_EQ(stagedInstall.output.find("'" + stage.string()), std::string::npos) << stagedInstall.output;

    // The staged one goes; the live one stays whole.
    const auto unstaged = uninstall({destdir});
    EXPECT_EQ(unstaged.status, 0) << unstaged.output << unstaged.errors;
    EXPECT_EQ(filesUnder(staged), std::vector<std::string>{});
    EXPECT_EQ(identities(prefix), liveFiles);

    // And the other way round: staged again, then the live one goes and the staged one stays.
    ASSERT_EQ(install({destdir}).status, 0);
    const auto restaged = identities(staged);
    const auto unlive = uninstall({});
    EXPECT_EQ(unlive.status, 0) << unlive.output << unlive.errors;
    EXPECT_EQ(filesUnder(prefix), std::vector<std::string>{});
    EXPECT_EQ(identities(staged), restaged);
    // Nothing is left to uninstall without the DESTDIR, and the output says where the other is.
    const auto again = uninstall({});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(identities(staged), restaged);
    EXPECT_NE(again.output.find("DESTDIR"), std::string::npos) << again.output;
    EXPECT_EQ(uninstall({destdir}).status, 0);
    EXPECT_EQ(filesUnder(staged), std::vector<std::string>{});

    // A record of an older build lists a staged install's files without the DESTDIR: it is refused
    // with a sentence, and the live install it would have pointed at stays whole. (A build folder
    // of its own, since an uninstall without a prefix takes every record it holds.)
    ASSERT_EQ(install({}).status, 0);
    const auto relive = identities(prefix);
    const fs::path olderBuild = dir.path() / "older-build";
    std::string older = stage.string() + prefix.string() + "\n";
    for (const auto& [file, identity] : relive) older += (prefix / file).string() + "\n";
    testkit::writeText(olderBuild / "install-records" / "0123456789abcdef.txt", older);
    const auto refused = runIn(work, env,
                               {PELORIN_CMAKE, "-DPELORIN_BUILD_DIR=" + olderBuild.string(), "-P",
                                (testkit::sourceDir() / "cmake" / "Uninstall.cmake").string()});
    EXPECT_NE(refused.status, 0) << refused.output;
    EXPECT_NE(refused.errors.find("outside it"), std::string::npos) << refused.errors;
    EXPECT_EQ(identities(prefix), relive);
    EXPECT_EQ(uninstall({}).status, 0);
    EXPECT_EQ(filesUnder(prefix), std::vector<std::string>{});
}
