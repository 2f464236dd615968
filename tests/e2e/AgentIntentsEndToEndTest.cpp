// The intents through the built pelorin, as scripts call them: a private session bus
// (testkit::PrivateBus) whose service folder (in the case's temporary home) names the built program,
// so the first call starts it; each case ends when that process has ended by itself. One case
// hands the same folder to the Files menu too, to compare what each road says.
#include "AgentClient.h"
#include "FilesMenuSetup.h"

#include "agent/AgentProtocol.h"
#include "batch/FolderBatchWalker.h"
#include "engine/ResampleEngine.h"
#include "export/ExportJob.h"
#include "filesmenu/FilesMenuStore.h"
#include "filesmenu/FilesRunReceiptStore.h"
#include "menumodel/FilesRequestURL.h"
#include "platform/Files.h"
#include "platform/Json.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/Settings.h"
#include "recipes/RecipeStore.h"
#include "testkit/HoldPoints.h"
#include "testkit/MixedFolder.h"
#include "testkit/NotificationTestServer.h"
#include "testkit/PrivateBus.h"
#include "testkit/TestImages.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

using namespace pelorin;
using namespace pelorin::agent;
using pelorin::e2e::AgentClient;
namespace fs = std::filesystem;

namespace {

constexpr const char* busName = "com.pelorin.app";

struct Reply {
    std::vector<std::string> files; // an "as" answer
    std::string text;               // the answer printed
    std::string error;              // the bus error's name
    std::string message;
};

// A case's home with its service file, a private bus and a client connection to it.
struct BusHome {
    testkit::TempHome home;
    AgentClient client;
    std::optional<testkit::PrivateBus> bus;
    GDBusConnection* connection = nullptr;
    guint ownerWatch = 0;
    int ownersTaken = 0; // how often a process took the name

    explicit BusHome(bool onboarded) : client(onboarded) {
        testkit::writeText(home.dataHome() / "dbus-1" / "services" / "com.pelorin.app.service",
                           "[D-BUS Service]\nName=com.pelorin.app\nExec=" + std::string(PELORIN_BINARY) +
                               " --dbus-activated\n");
        bus.emplace();
        GError* error = nullptr;
        connection = g_dbus_connection_new_for_address_sync(bus->address().c_str(),
                                                            static_cast<GDBusConnectionFlags>(
                                                                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                            nullptr, nullptr, &error);
        EXPECT_TRUE(connection) << (error ? error->message : "");
        g_clear_error(&error);
        // Counted from the bus's own notices, so a process that quits before we look still shows.
        ownerWatch = g_dbus_connection_signal_subscribe(
            connection, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            busName, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                const gchar* owner = nullptr;
                g_variant_get(parameters, "(&s&s&s)", nullptr, nullptr, &owner);
                if (owner && *owner) ++static_cast<BusHome*>(data)->ownersTaken;
            },
            this, nullptr);
    }
    ~BusHome() {
        if (connection) {
            g_dbus_connection_signal_unsubscribe(connection, ownerWatch);
            g_object_unref(connection);
        }
    }
    BusHome(const BusHome&) = delete;
    BusHome& operator=(const BusHome&) = delete;

    // Processes that took the name so far; a call's reply comes after its owner's notice.
    int owners() const {
        while (g_main_context_iteration(nullptr, FALSE)) {}
        return ownersTaken;
    }

    Reply call(const char* method, const char* type, const std::string& text, GUnixFDList* fds = nullptr) const {
        GError* error = nullptr;
        GVariant* arguments = g_variant_parse(G_VARIANT_TYPE(type), text.c_str(), nullptr, nullptr, &error);
        EXPECT_TRUE(arguments) << text;
        g_clear_error(&error);
        GVariant* value = g_dbus_connection_call_with_unix_fd_list_sync(connection, busName, "/com/pelorin/app",
                                                                        "com.pelorin.app.Intents", method, arguments,
                                                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 600000, fds,
                                                                        nullptr, nullptr, &error);
        Reply r;
        if (!value) {
            gchar* name = g_dbus_error_get_remote_error(error);
            r.error = name ? name : "local";
            g_free(name);
            g_dbus_error_strip_remote_error(error);
            r.message = error->message;
            g_error_free(error);
            return r;
        }
        gchar* printed = g_variant_print(value, FALSE);
        r.text = printed;
        g_free(printed);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE("(as)"))) {
            GVariantIter* it = nullptr;
            g_variant_get(value, "(as)", &it);
            const gchar* file = nullptr;
            while (g_variant_iter_next(it, "&s", &file)) r.files.push_back(file);
            g_variant_iter_free(it);
        }
        g_variant_unref(value);
        return r;
    }

    // The process that owns the name now.
    int ownerPid() const {
        GVariant* v = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                                  g_variant_new("(s)", busName), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (!v) return -1;
        guint32 pid = 0;
        g_variant_get(v, "(u)", &pid);
        g_variant_unref(v);
        return static_cast<int>(pid);
    }

    // Completed results in the outbox, each job's outputs in item order.
    std::vector<std::vector<std::string>> completedOutputs() const {
        std::vector<std::vector<std::string>> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(client.agentDirectory() / "outbox", ec)) {
            auto result = AgentProtocol::makeDecoder().decode<AgentResult>(testkit::readText(entry.path()));
            if (result.state != AgentResultState::completed) continue;
            std::vector<std::string> outputs;
            for (const auto& item : result.items) {
                if (!item.output) continue;
                outputs.push_back(*item.output);
                EXPECT_TRUE(item.receipt && fs::exists(*item.receipt)) << *item.output;
                if (item.receipt)
                    EXPECT_NE(testkit::readText(*item.receipt).find("com.pelorin.receipt"), std::string::npos);
            }
            out.push_back(outputs);
        }
        return out;
    }

    std::optional<AgentResult> resultWithOutput(const std::string& output) const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(client.agentDirectory() / "outbox", ec)) {
            auto result = AgentProtocol::makeDecoder().decode<AgentResult>(testkit::readText(entry.path()));
            for (const auto& item : result.items)
                if (item.output == output) return result;
        }
        return std::nullopt;
    }
};

// Waits for a process that is not our child (the bus started it) to end; false after ten
// minutes, which only a hung process takes.
bool awaitExit(int pid) { return testkit::awaitProcessEnd(pid, std::chrono::minutes(10)); }

// Waits until the outbox holds `count` documents (not counting files being written); false when
// only a hang would take longer.
bool awaitOutboxDocuments(const AgentClient& client, std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < until) {
        std::size_t found = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(client.agentDirectory() / "outbox", ec)) {
            const std::string name = entry.path().filename().string();
            if (name.front() != '.' && entry.path().extension() == ".json") ++found;
        }
        if (found >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool isBuiltPelorin(int pid) {
    std::error_code ec;
    return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec) == fs::canonical(PELORIN_BINARY);
}

// "W H" of an image as ImageMagick's identify reads it.
std::string identify(const fs::path& file) {
    return testkit::runProcess({"identify", "-format", "%w %h", file.string()}, std::chrono::minutes(1),
                               {.mergeErrors = true})
        .output;
}

fs::path photo(const fs::path& path, const char* sample = "coffee") {
    testkit::ImageFixture f{.width = 96, .height = 64, .from = testkit::samplePhoto(sample)};
    if (path.extension() == ".jpg") testkit::writeJpeg(path, f);
    else testkit::writePng(path, f);
    return path;
}

void saveWebRecipe() {
    recipes::RecipeDraft web;
    web.id = "web";
    web.name = "Web";
    recipes::RecipeOutputDraft small;
    small.method = engine::ResampleMethod::exact;
    small.sizeMode = engine::SizeMode::longEdge;
    small.sizeValue = 200;
    small.format = engine::ExportFormat::png;
    small.namingTemplate = "{source}-web";
    web.outputs = {small};
    recipes::RecipeStore::directoryOverride.reset();
    recipes::RecipeStore::save(web);
}

// "Twice": one output, 2× with Exact to PNG, named "{source}-twice"; it holds a photo to the size
// rule an Enlarge 2× does.
void saveTwiceRecipe() {
    recipes::RecipeOutputDraft twice;
    twice.method = engine::ResampleMethod::exact;
    twice.sizeMode = engine::SizeMode::x2;
    twice.format = engine::ExportFormat::png;
    twice.namingTemplate = "{source}-twice";
    recipes::RecipeStore::directoryOverride.reset();
    recipes::RecipeStore::save({"twice", "Twice", {twice}, ""});
}

} // namespace

TEST(AgentIntentsEndToEnd, theFirstCallStartsPelorinWhichRefusesWorkBeforeOnboarding) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "no sample photos";
    BusHome w(false);
    auto a = photo(w.home.root() / "in" / "a.png");
    auto r = w.call("EnlargeImages", "(asa{sv})", "(['" + a.string() + "'], @a{sv} {})");
    EXPECT_EQ(r.error, "com.pelorin.app.Error.onboarding_incomplete");
    EXPECT_EQ(r.message, "onboarding_incomplete \u2014 Open Pelorin once to finish setup.");
    int pid = w.ownerPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(isBuiltPelorin(pid));
    // No job: nothing in the outbox.
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::directory_iterator(w.client.agentDirectory() / "outbox", ec), fs::directory_iterator()),
              0);
    EXPECT_TRUE(awaitExit(pid));
}

TEST(AgentIntentsEndToEnd, exactAndEnhanceAnswerTheFilesTheOutboxRecords) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "no sample photos";
    BusHome w(true);
    auto a = photo(w.home.root() / "in" / "a.png");
    const fs::path out = w.home.root() / "out";

    auto exact = w.call("EnlargeImages", "(asa{sv})",
                        "(['" + a.string() +
                            "'], {'size': <'x2'>, 'method': <'exact'>, 'format': <'png'>, "
                            "'saveTo': <'" +
                            (out / "exact").string() + "'>})");
    ASSERT_EQ(exact.error, "") << exact.message;
    EXPECT_EQ(exact.files, (std::vector<std::string>{(out / "exact" / "a_192x128.png").string()}));
    int pid = w.ownerPid();

    auto enhance = w.call("EnlargeImages", "(asa{sv})",
                          "(['file://" + a.string() +
                              "'], {'size': <'longEdge'>, 'longEdgePixels': <3000>, "
                              "'method': <'enhance'>, 'saveTo': <'" +
                              (out / "ai").string() + "'>})");
    ASSERT_EQ(enhance.error, "") << enhance.message;
    ASSERT_EQ(enhance.files.size(), 1u);

    EXPECT_EQ(identify(exact.files[0]), "192 128");
    EXPECT_EQ(identify(enhance.files[0]), "3000 2000");
    auto recorded = w.completedOutputs();
    std::set<std::vector<std::string>> jobs(recorded.begin(), recorded.end());
    EXPECT_EQ(jobs, (std::set<std::vector<std::string>>{exact.files, enhance.files}));
    auto ai = w.resultWithOutput(enhance.files[0]);
    ASSERT_TRUE(ai);
    EXPECT_EQ(ai->items[0].aiDetail, true);
    EXPECT_EQ(ai->request.strength, 0.5);
    EXPECT_EQ(w.owners(), 1); // one process served both
    EXPECT_TRUE(awaitExit(pid));
}

TEST(AgentIntentsEndToEnd, recipesDescriptorsAndTwoCallsAtOnce) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "no sample photos";
    BusHome w(true);
    saveWebRecipe();
    auto a = photo(w.home.root() / "in" / "a.png");
    auto b = photo(w.home.root() / "in" / "b.jpg", "chelsea");
    const fs::path out = w.home.root() / "out";

    auto listed = w.call("GetRecipes", "()", "()");
    EXPECT_EQ(listed.text, "([('web', 'Web')],)");
    auto recipe = w.call("RunRecipe", "(sasa{sv})",
                         "('web', ['" + a.string() + "'], {'saveTo': <'" + (out / "recipe").string() + "'>})");
    ASSERT_EQ(recipe.error, "") << recipe.message;
    EXPECT_EQ(recipe.files, (std::vector<std::string>{(out / "recipe" / "a-web.png").string()}));
    EXPECT_EQ(identify(recipe.files[0]), "200 133");
    int pid = w.ownerPid();

    // Content without a file: a memfd, staged privately and enlarged from there.
    int memfd = ::memfd_create("photo", MFD_CLOEXEC);
    auto bytes = platform::files::readFile(a);
    ASSERT_EQ(::write(memfd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, memfd, nullptr);
    ::close(memfd);
    auto staged = w.call("EnlargeImages", "(asa{sv})",
                         "(@as [], {'imageContents': <[('../photo.png', handle 0)]>, 'size': <'x2'>, "
                         "'method': <'exact'>, 'saveTo': <'" +
                             (out / "fd").string() + "'>})",
                         fds);
    g_object_unref(fds);
    ASSERT_EQ(staged.error, "") << staged.message;
    EXPECT_EQ(staged.files, (std::vector<std::string>{(out / "fd" / "photo_192x128.png").string()}));
    auto result = w.resultWithOutput(staged.files[0]);
    ASSERT_TRUE(result);
    fs::path source = result->items[0].source;
    EXPECT_EQ(source.filename(), "photo.png");
    EXPECT_EQ(source.parent_path().parent_path(), w.home.runtimeDir() / "pelorin" / "PelorinShortcuts");
    // Its job has settled: the private copy is gone (its modes are the bus tests' business).
    EXPECT_FALSE(fs::exists(source.parent_path()));

    // Without "saveTo" the output is written beside the staged copy: the copy goes, the answered
    // output stays.
    memfd = ::memfd_create("photo", MFD_CLOEXEC);
    ASSERT_EQ(::write(memfd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, memfd, nullptr);
    ::close(memfd);
    auto beside = w.call("EnlargeImages", "(asa{sv})",
                         "(@as [], {'imageContents': <[('photo.png', handle 0)]>, 'size': <'x2'>, "
                         "'method': <'exact'>})",
                         fds);
    g_object_unref(fds);
    ASSERT_EQ(beside.error, "") << beside.message;
    ASSERT_EQ(beside.files.size(), 1u);
    const fs::path besideOutput = beside.files[0];
    EXPECT_EQ(besideOutput.parent_path().parent_path(), w.home.runtimeDir() / "pelorin" / "PelorinShortcuts");
    EXPECT_EQ(identify(besideOutput), "192 128");
    EXPECT_FALSE(fs::exists(besideOutput.parent_path() / "photo.png"));

    // Two calls at once: each its own job, each answered with its own files.
    Reply first, second;
    std::thread one([&] {
        first = w.call("EnlargeImages", "(asa{sv})",
                       "(['" + a.string() + "'], {'method': <'clarity'>, 'saveTo': <'" + (out / "one").string() +
                           "'>})");
    });
    std::thread two([&] {
        second = w.call("EnlargeImages", "(asa{sv})",
                        "(['" + b.string() +
                            "'], {'size': <'x8'>, 'method': <'exact'>, 'format': <'webp'>, "
                            "'saveTo': <'" +
                            (out / "two").string() + "'>})");
    });
    one.join();
    two.join();
    EXPECT_EQ(first.files, (std::vector<std::string>{(out / "one" / "a_384x256.png").string()})) << first.message;
    EXPECT_EQ(second.files, (std::vector<std::string>{(out / "two" / "b_768x512.webp").string()})) << second.message;
    if (!second.files.empty()) EXPECT_EQ(identify(second.files[0]), "768 512");
    EXPECT_EQ(w.completedOutputs().size(), 5u);
    EXPECT_EQ(w.owners(), 1);
    EXPECT_TRUE(awaitExit(pid));
}

// The instance's job stands at its first photo until the call has reached it: the call comes to a
// running instance, which serves it (no second process) and then finishes both jobs.
TEST(AgentIntentsEndToEnd, anInstanceRunningForAnAgentURLServesTheCall) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "no sample photos";
    testkit::HoldPoints hold({"render#1"});
    BusHome w(true);
    auto r = w.client.request(AgentCommand::enlarge);
    r.sources = std::vector<AgentSource>{};
    for (const char* name : {"astronaut", "coffee", "chelsea"})
        r.sources->push_back(
            {photo(w.home.root() / "url" / (std::string(name) + ".png"), name).string(), AgentSourceKind::file});
    r.out = (w.home.root() / "url").string();
    r.method = AgentMethod::clarity;
    r.size = AgentSize{.mode = AgentSizeMode::x4};
    w.client.write(r);
    auto instance = AgentClient::start({AgentClient::runURL(r.job)});
    ASSERT_TRUE(instance.started());
    // Its job runs, and the instance serves the bus name too.
    ASSERT_TRUE(hold.awaitReached("render#1"));
    EXPECT_EQ(w.client.result(r.job)->state, AgentResultState::running);
    EXPECT_EQ(w.ownerPid(), instance.pid());

    auto a = photo(w.home.root() / "in" / "a.png");
    auto answer = std::async(std::launch::async, [&] {
        return w.call("EnlargeImages", "(asa{sv})",
                      "(['" + a.string() + "'], {'size': <'x2'>, 'method': <'exact'>, 'saveTo': <'" +
                          (w.home.root() / "bus").string() + "'>})");
    });
    // The call's job has its document once the instance took the call.
    const bool taken = awaitOutboxDocuments(w.client, 2);
    EXPECT_TRUE(taken) << "the call's job never started";
    hold.release();
    const Reply call = answer.get();
    EXPECT_EQ(call.files, (std::vector<std::string>{(w.home.root() / "bus" / "a_192x128.png").string()}))
        << call.message;
    EXPECT_EQ(AgentClient::wait(instance).status, 0);
    EXPECT_EQ(w.client.result(r.job)->state, AgentResultState::completed);
    EXPECT_EQ(w.owners(), 1);
}

TEST(AgentIntentsEndToEnd, theReadmeLinesRunVerbatim) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "no sample photos";
    BusHome w(true);
    saveWebRecipe();
    photo(w.home.root() / "a.jpg");

    std::ifstream readme(testkit::sourceDir() / "README.md");
    std::vector<std::string> lines;
    bool marked = false, inBlock = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.find("run verbatim by tests/e2e/AgentIntentsEndToEndTest.cpp") != std::string::npos) marked = true;
        else if (marked && !inBlock && line == "```sh") inBlock = true;
        else if (inBlock && line == "```") break;
        else if (inBlock) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 3u);

    std::vector<std::string> outputs;
    for (const auto& line : lines) {
        const fs::path script = w.home.root() / "line.sh";
        testkit::writeText(script, line + "\n");
        const auto ran = testkit::runProcess({"bash", script.string()}, std::chrono::minutes(5), {.mergeErrors = true});
        EXPECT_EQ(ran.status, 0) << line << "\n" << ran.output;
        outputs.push_back(ran.output);
    }
    const std::string home = w.home.root().string();
    EXPECT_EQ(outputs[0], "(['" + home + "/out/a_384x256.jpg'],)\n");
    EXPECT_EQ(outputs[1], "a(ss) 1 \"web\" \"Web\"\n");
    EXPECT_EQ(outputs[2], "as 1 \"" + home + "/a-web.png\"\n");
    EXPECT_EQ(identify(home + "/out/a_384x256.jpg"), "384 256");
    int pid = w.ownerPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(awaitExit(pid));
}

// A first call whose content takes a while to stage (300 MB, an image followed by padding that
// decoders never reach) starts Pelorin, which takes the call for work from its arrival: it never
// decides meanwhile that it was a window launch, answers with the file, and ends by itself after.
TEST(AgentIntentsEndToEnd, aColdStartCallWithLargeContentCompletes) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "no sample photos";
    BusHome w(true);
    auto a = photo(w.home.root() / "in" / "a.jpg");
    const fs::path out = w.home.root() / "out";
    int memfd = ::memfd_create("large", MFD_CLOEXEC);
    const auto bytes = platform::files::readFile(a);
    ASSERT_EQ(::write(memfd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ASSERT_EQ(::ftruncate(memfd, 300'000'000), 0);
    GUnixFDList* fds = g_unix_fd_list_new();
    g_unix_fd_list_append(fds, memfd, nullptr);
    ::close(memfd);
    auto staged = w.call("EnlargeImages", "(asa{sv})",
                         "(@as [], {'imageContents': <[('large.jpg', handle 0)]>, 'size': <'x2'>, "
                         "'method': <'exact'>, 'format': <'png'>, 'saveTo': <'" +
                             out.string() + "'>})",
                         fds);
    g_object_unref(fds);
    ASSERT_EQ(staged.error, "") << staged.message;
    EXPECT_EQ(staged.files, (std::vector<std::string>{(out / "large_192x128.png").string()}));
    EXPECT_EQ(identify(staged.files.at(0)), "192 128");
    // The 300 MB copy does not stay in the run-time folder (held in memory) once answered.
    std::error_code ec;
    EXPECT_EQ(std::distance(fs::directory_iterator(w.home.runtimeDir() / "pelorin" / "PelorinShortcuts", ec),
                            fs::directory_iterator()),
              0);
    const int pid = w.ownerPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(awaitExit(pid));
    EXPECT_EQ(w.owners(), 1);
}

// D-Bus strings are UTF-8, so a photo whose name is not is named by its file URI: the output
// takes the name's bytes, and the answer names it the way the agent's documents do.
TEST(AgentIntentsEndToEnd, aFileURINamesAPhotoWhoseNameIsNotUtf8) {
    if (!testkit::haveSamplePhotos()) GTEST_SKIP() << "no sample photos";
    BusHome w(true);
    const fs::path in = w.home.root() / "in";
    photo(in / "caf\xFF.jpg");
    const fs::path out = w.home.root() / "out";
    auto r = w.call("EnlargeImages", "(asa{sv})",
                    "(['file://" + in.string() +
                        "/caf%FF.jpg'], {'size': <'x2'>, 'method': <'exact'>, 'saveTo': <'file://" + out.string() +
                        "'>})");
    ASSERT_EQ(r.error, "") << r.message;
    const fs::path written = out / "caf\xFF_192x128.jpg";
    EXPECT_EQ(r.files, (std::vector<std::string>{platform::json::pathText(written)}));
    EXPECT_EQ(r.files.at(0), "file://" + out.string() + "/caf%FF_192x128.jpg");
    EXPECT_EQ(identify(written), "192 128");
    const int pid = w.ownerPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(awaitExit(pid));
}

// One folder holding a photo, an empty "x.jpg" and a link to a photo elsewhere, handed over by the
// Files menu and by the bus: both say the same of the empty file and of the link (the Files run in
// its receipt, the intent's job in its result), and the Files run's notice counts both as skipped.
TEST(AgentIntentsEndToEnd, theFilesMenuAndTheBusSayTheSameOfAnEmptyPhotoAndALink) {
    BusHome w(true);
    testkit::NotificationTestServer notices; // on the case's bus, where the Files run posts
    const fs::path in = w.home.root() / "in";
    testkit::writePng(in / "a.png", {.width = 30, .height = 20});
    testkit::writeText(in / "x.jpg", "");
    testkit::writePng(w.home.root() / "elsewhere.png", {.width = 30, .height = 20});
    fs::create_symlink(w.home.root() / "elsewhere.png", in / "link.png");
    const std::map<std::string, std::string> sentences{
        {"link.png", "\u201Clink.png\u201D is a link; a folder\u2019s own files are enlarged, not links in it."},
        {"x.jpg", "\u201Cx.jpg\u201D is empty, so there is no photo in it."},
    };

    // The Files menu first: it must not hand its request to a bus-started Pelorin still ending.
    auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};
    e2e::enlargeExactly(store);
    store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    store.setFolderDestination(w.home.root() / "files-out", filesmenu::FilesMenuIdentity::enlarge());
    const auto run = AgentClient::run({"pelorin://enlarge?scale=2&path=" + in.string()}, 400);
    EXPECT_EQ(run.status, 0) << run.error; // the empty file and the link skipped, the photo enlarged
    const auto receipts = filesmenu::FilesRunReceiptStore(settings).all();
    ASSERT_EQ(receipts.size(), 1u);
    EXPECT_EQ(receipts[0].reasons,
              (std::vector<std::string>{"link.png: " + sentences.at("link.png"), "x.jpg: " + sentences.at("x.jpg")}));
    ASSERT_TRUE(notices.waitForCalls(1));
    EXPECT_EQ(notices.calls()[0].body, "1 exported \u00B7 2 skipped. See receipt.");

    const fs::path out = w.home.root() / "bus-out";
    auto r = w.call("EnlargeImages", "(asa{sv})",
                    "(['" + in.string() + "'], {'size': <'x2'>, 'method': <'exact'>, 'saveTo': <'" + out.string() +
                        "'>})");
    ASSERT_EQ(r.error, "") << r.message;
    EXPECT_EQ(r.files, (std::vector<std::string>{(out / "a_60x40.png").string()}));
    const auto result = w.resultWithOutput((out / "a_60x40.png").string());
    ASSERT_TRUE(result);
    std::map<std::string, std::string> said;
    for (const auto& item : result->items)
        if (item.error) said[fs::path(item.source).filename().string()] = item.error->message;
    EXPECT_EQ(said, sentences);
    const int pid = w.ownerPid();
    if (pid > 0) EXPECT_TRUE(awaitExit(pid));
}

// One folder, every road: a photo, everything named like a photo that is none, a photo cut short
// and a sidecar. The Files menu's Enlarge and a recipe from Files (their receipts and notices), the
// `pelorin` command and the bus, each enlarging and running a recipe (their results and replies),
// and Open Folder…'s steps (its preflight, and the export's sentence for what it queued and
// cannot decode) each put every entry in the same bucket with the same sentence, and none says a
// word of the sidecar: 1 done · 5 skipped · 1 failed.
TEST(AgentIntentsEndToEnd, everyRoadSortsOneFolderAlike) {
    using Bucket = testkit::MixedFolderEntry::Bucket;
    using Sorted = std::map<std::string, std::pair<Bucket, std::string>>; // name → bucket, sentence
    BusHome w(true);
    testkit::NotificationTestServer notices; // on the case's bus, where the Files runs post
    const fs::path in = w.home.root() / "in";
    const auto table = testkit::writeMixedFolder(in);
    Sorted expected;
    std::vector<std::string> receiptLines; // the skipped in the folder's order, then the failed
    for (const auto& entry : table) {
        if (entry.bucket != Bucket::passedOver) expected[entry.name] = {entry.bucket, entry.sentence};
        if (entry.bucket == Bucket::skipped) receiptLines.push_back(entry.name + ": " + entry.sentence);
    }
    for (const auto& entry : table)
        if (entry.bucket == Bucket::failed) receiptLines.push_back(entry.name + ": " + entry.sentence);
    auto sortedFrom = [](const AgentResult& result) {
        Sorted said;
        for (const auto& item : result.items) {
            const Bucket bucket = item.state == AgentItemState::completed ? Bucket::done
                                  : item.state == AgentItemState::skipped ? Bucket::skipped
                                                                          : Bucket::failed;
            said[fs::path(item.source).filename().string()] = {bucket, item.error ? item.error->message : ""};
        }
        return said;
    };

    // The Files menu first: it must not hand its request to a bus-started Pelorin still ending.
    auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};
    e2e::enlargeExactly(store);
    saveWebRecipe();
    for (const auto& identity :
         {filesmenu::FilesMenuIdentity::enlarge(), filesmenu::FilesMenuIdentity::recipe("web")}) {
        store.acknowledge(identity);
        store.setFolderDestination(w.home.root() / "files-out", identity);
    }
    for (const std::string head : {"enlarge?scale=2", "recipe?id=web"}) {
        SCOPED_TRACE(head);
        const auto run = AgentClient::run({"pelorin://" + head + "&path=" + in.string()}, 400);
        EXPECT_EQ(run.status, 2) << run.error; // partial: the photo cut short failed
    }
    const auto receipts = filesmenu::FilesRunReceiptStore(settings).all();
    ASSERT_EQ(receipts.size(), 2u);
    for (const auto& receipt : receipts) {
        SCOPED_TRACE(receipt.itemTitle);
        EXPECT_EQ(std::make_tuple(receipt.exported, receipt.skipped, receipt.failed), std::make_tuple(1, 5, 1));
        EXPECT_EQ(receipt.reasons, receiptLines);
    }
    ASSERT_TRUE(notices.waitForCalls(2));
    for (const auto& call : notices.calls())
        EXPECT_EQ(call.body, "1 exported \u00B7 5 skipped \u00B7 1 failed. See receipt.");

    // The `pelorin` command, as a script runs it: an enlarge and a recipe run.
    const nlohmann::json sources{{{"path", in.string()}, {"kind", "folder"}}};
    for (const nlohmann::json& request : {nlohmann::json{{"command", "enlarge"},
                                                         {"sources", sources},
                                                         {"out", (w.home.root() / "agent-out").string()},
                                                         {"size", {{"mode", "x2"}}},
                                                         {"method", "exact"}},
                                          nlohmann::json{{"command", "recipe_run"},
                                                         {"recipe", "web"},
                                                         {"sources", sources},
                                                         {"out", (w.home.root() / "agent-recipe-out").string()}}}) {
        SCOPED_TRACE(request.at("command").get<std::string>());
        testkit::writeText(w.home.root() / "request.json", request.dump());
        auto command = AgentClient::spawn({PELORIN_CLIENT, (w.home.root() / "request.json").string()});
        ASSERT_TRUE(command.started());
        const auto printed = command.wait(std::chrono::minutes(10));
        EXPECT_EQ(printed.status, 2) << printed.errors;
        EXPECT_EQ(sortedFrom(AgentProtocol::makeDecoder().decode<AgentResult>(printed.output)), expected);
    }

    // The bus: the reply names the first failure with its sentence, the job's result every entry.
    const std::string firstProblem = "unreadable_source \u2014 1 of 7 images could not be exported. First problem: "
                                     "t.jpg \u2014 unreadable_source: " +
                                     expected.at("t.jpg").second;
    const fs::path out = w.home.root() / "bus-out", recipeOut = w.home.root() / "bus-recipe-out";
    auto r = w.call("EnlargeImages", "(asa{sv})",
                    "(['" + in.string() + "'], {'size': <'x2'>, 'method': <'exact'>, 'saveTo': <'" + out.string() +
                        "'>})");
    EXPECT_EQ(r.error, "com.pelorin.app.Error.unreadable_source");
    EXPECT_EQ(r.message, firstProblem);
    auto result = w.resultWithOutput((out / "good_192x128.jpg").string());
    ASSERT_TRUE(result);
    EXPECT_EQ(sortedFrom(*result), expected);
    r = w.call("RunRecipe", "(sasa{sv})",
               "('web', ['" + in.string() + "'], {'saveTo': <'" + recipeOut.string() + "'>})");
    EXPECT_EQ(r.error, "com.pelorin.app.Error.unreadable_source");
    EXPECT_EQ(r.message, firstProblem);
    result = w.resultWithOutput((recipeOut / "good-web.png").string());
    ASSERT_TRUE(result);
    EXPECT_EQ(sortedFrom(*result), expected);

    // Open Folder…: the walk and the preflight its sheet shows; what it queues goes to the export,
    // whose summary says why an item failed ("• t.jpg: " and the export's sentence).
    const auto walk = batch::FolderBatchWalker::walkDetailed(in, false, {w.home.root() / "open-out"});
    const auto report = batch::FolderBatchWalker::runPreflight(walk.files,
                                                               [](const fs::path& p) {
                                                                   return engine::SourceProbe::probe(p);
                                                               },
                                                               {.mode = engine::SizeMode::x2,
                                                                .outputFormat = "png",
                                                                .method = engine::ResampleMethod::exact,
                                                                .leftOut = walk.leftOut});
    Sorted preflight;
    for (const auto& [path, exclusion] : report.details)
        preflight[path.filename().string()] = {Bucket::skipped, exclusion.message};
    for (const auto& path : report.queued) {
        std::string failure;
        try {
            engine::ResampleEngine::load(path);
        } catch (...) {
            failure = exporting::describe(std::current_exception());
        }
        preflight[path.filename().string()] = {failure.empty() ? Bucket::done : Bucket::failed, failure};
    }
    EXPECT_EQ(preflight, expected);

    const int pid = w.ownerPid();
    if (pid > 0) EXPECT_TRUE(awaitExit(pid));
}

// Files handed over one by one, every road: a photo, a text file and a sidecar, an empty file, a
// pipe, a link to nothing, a photo deleted before the request and one whose header claims
// 100,000 × 100,000 pixels. The Files menu's Enlarge and a recipe from Files (their receipts and
// notices), the `pelorin` command and the bus, each enlarging and running a recipe (their results
// and replies), put each in the same bucket with the same sentence, the sentence a folder's entry
// of its kind gets; what was asked for by name is never skipped: 1 done · 7 failed. The giant
// header is too large to enlarge at any size, whether an Enlarge asks for it or a recipe's plan
// does, and fails on every road in the same words. A path with nothing there is said "… does not
// exist." by the command and the bus, whose requests may name a path that never existed; a file
// chosen in Files was there when it was chosen, and is "no longer there".
TEST(AgentIntentsEndToEnd, everyRoadSortsASelectionAlike) {
    using Bucket = testkit::MixedFolderEntry::Bucket;
    using Sorted = std::map<std::string, std::pair<Bucket, std::string>>; // name → bucket, sentence
    BusHome w(true);
    testkit::NotificationTestServer notices; // on the case's bus, where the Files runs post
    const fs::path in = w.home.root() / "in";
    const auto table = testkit::writeMixedSelection(in);
    saveTwiceRecipe();
    Sorted expected;
    std::vector<std::string> paths, receiptLines; // the skipped in the order handed over, then the failed
    for (const auto& entry : table) {
        expected[entry.name] = {entry.bucket, entry.sentence};
        paths.push_back((in / entry.name).string());
    }
    for (const Bucket bucket : {Bucket::skipped, Bucket::failed})
        for (const auto& entry : table)
            if (entry.bucket == bucket) receiptLines.push_back(entry.name + ": " + entry.sentence);
    Sorted requested = expected;
    requested.at("deleted.jpg").second = (in / "deleted.jpg").string() + " does not exist.";
    auto sortedFrom = [](const AgentResult& result) {
        Sorted said;
        for (const auto& item : result.items) {
            const Bucket bucket = item.state == AgentItemState::completed ? Bucket::done
                                  : item.state == AgentItemState::skipped ? Bucket::skipped
                                                                          : Bucket::failed;
            said[fs::path(item.source).filename().string()] = {bucket, item.error ? item.error->message : ""};
        }
        return said;
    };

    // The Files menu first: it must not hand its request to a bus-started Pelorin still ending.
    auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};
    e2e::enlargeExactly(store);
    for (const auto& identity :
         {filesmenu::FilesMenuIdentity::enlarge(), filesmenu::FilesMenuIdentity::recipe("twice")})
        store.acknowledge(identity);
    for (const auto& [kind, parameters] :
         std::vector<std::pair<std::string, std::vector<filesmenu::FilesRequestURL::QueryItem>>>{
             {"enlarge", {{"scale", "2"}}}, {"recipe", {{"id", "twice"}}}}) {
        SCOPED_TRACE(kind);
        const auto url = filesmenu::FilesRequestURL::build(kind, parameters, paths);
        ASSERT_TRUE(url);
        const auto run = AgentClient::run({*url}, 400);
        EXPECT_EQ(run.status, 2) << run.error; // partial: seven failed, the photo enlarged
        EXPECT_EQ(run.error.find("export queue"), std::string::npos) << run.error;
    }
    EXPECT_TRUE(fs::exists(in / "good_192x128.jpg"));
    EXPECT_TRUE(fs::exists(in / "good-twice.png"));
    const auto receipts = filesmenu::FilesRunReceiptStore(settings).all();
    ASSERT_EQ(receipts.size(), 2u);
    for (const auto& receipt : receipts) {
        SCOPED_TRACE(receipt.itemTitle);
        EXPECT_EQ(std::make_tuple(receipt.exported, receipt.skipped, receipt.failed), std::make_tuple(1, 0, 7));
        EXPECT_EQ(receipt.reasons, receiptLines);
    }
    ASSERT_TRUE(notices.waitForCalls(2));
    for (const auto& call : notices.calls()) EXPECT_EQ(call.body, "1 exported \u00B7 7 failed. See receipt.");

    // The `pelorin` command, as a script runs it: an enlarge and a recipe run.
    nlohmann::json sources = nlohmann::json::array();
    for (const auto& path : paths) sources.push_back({{"path", path}, {"kind", "file"}});
    for (const nlohmann::json& request : {nlohmann::json{{"command", "enlarge"},
                                                         {"sources", sources},
                                                         {"out", (w.home.root() / "agent-out").string()},
                                                         {"size", {{"mode", "x2"}}},
                                                         {"method", "exact"}},
                                          nlohmann::json{{"command", "recipe_run"},
                                                         {"recipe", "twice"},
                                                         {"sources", sources},
                                                         {"out", (w.home.root() / "agent-recipe-out").string()}}}) {
        SCOPED_TRACE(request.at("command").get<std::string>());
        testkit::writeText(w.home.root() / "request.json", request.dump());
        auto command = AgentClient::spawn({PELORIN_CLIENT, (w.home.root() / "request.json").string()});
        ASSERT_TRUE(command.started());
        const auto printed = command.wait(std::chrono::minutes(10));
        EXPECT_EQ(printed.status, 2) << printed.errors;
        EXPECT_EQ(sortedFrom(AgentProtocol::makeDecoder().decode<AgentResult>(printed.output)), requested);
    }

    // The bus: the reply names the first failure with its sentence, the job's result every entry.
    const std::string firstProblem = "unsupported_format \u2014 7 of 8 images could not be exported. First problem: "
                                     "n.jpg \u2014 unsupported_format: " +
                                     expected.at("n.jpg").second;
    const fs::path out = w.home.root() / "bus-out", recipeOut = w.home.root() / "bus-recipe-out";
    std::string list;
    for (const auto& path : paths) list += (list.empty() ? "'" : ", '") + path + "'";
    auto r = w.call("EnlargeImages", "(asa{sv})",
                    "([" + list + "], {'size': <'x2'>, 'method': <'exact'>, 'saveTo': <'" + out.string() + "'>})");
    EXPECT_EQ(r.error, "com.pelorin.app.Error.unsupported_format");
    EXPECT_EQ(r.message, firstProblem);
    auto result = w.resultWithOutput((out / "good_192x128.jpg").string());
    ASSERT_TRUE(result);
    EXPECT_EQ(sortedFrom(*result), requested);
    r = w.call("RunRecipe", "(sasa{sv})", "('twice', [" + list + "], {'saveTo': <'" + recipeOut.string() + "'>})");
    EXPECT_EQ(r.error, "com.pelorin.app.Error.unsupported_format");
    EXPECT_EQ(r.message, firstProblem);
    result = w.resultWithOutput((recipeOut / "good-twice.png").string());
    ASSERT_TRUE(result);
    EXPECT_EQ(sortedFrom(*result), requested);

    const int pid = w.ownerPid();
    if (pid > 0) EXPECT_TRUE(awaitExit(pid));
}

// Files named directly that are no photos, and nothing else: a text file, a sidecar, an empty file
// and a pipe. Every road takes the request and fails each in its own item, with the sentence it
// gets in a folder and a code by its cause; none drops them and none takes the job for one that
// found no source: the Files menu (its receipt and notice), the `pelorin` command (with and
// without a dry run), a request in the inbox opened by its run URL, and the bus (its reply and its
// job's result).
TEST(AgentIntentsEndToEnd, everyRoadFailsNamedFilesThatAreNoPhotosInTheirOwnItems) {
    BusHome w(true);
    testkit::NotificationTestServer notices; // on the case's bus, where the Files run posts
    const fs::path in = w.home.root() / "in";
    const auto table = testkit::writeMixedSelection(in);
    const std::vector<std::pair<std::string, AgentErrorCode>> named{{"n.jpg", AgentErrorCode::unsupportedFormat},
                                                                    {"good.xmp", AgentErrorCode::unsupportedFormat},
                                                                    {"x.jpg", AgentErrorCode::unreadableSource},
                                                                    {"p.jpg", AgentErrorCode::unreadableSource}};
    std::map<std::string, std::string> sentences;
    for (const auto& entry : table) sentences[entry.name] = entry.sentence;
    // What every agent road answers, one line per item in the order handed over.
    std::vector<std::string> paths, reasons, rows;
    for (const auto& [name, code] : named) {
        paths.push_back((in / name).string());
        reasons.push_back(name + ": " + sentences.at(name));
        rows.push_back(name + " failed " + std::string(wireValue(code)) + ": " + sentences.at(name));
    }
    auto rowsOf = [](const AgentResult& result) {
        std::vector<std::string> said;
        for (const auto& item : result.items)
            said.push_back(
                fs::path(item.source).filename().string() + " " + std::string(wireValue(item.state)) +
                (item.error ? " " + std::string(wireValue(item.error->code)) + ": " + item.error->message : ""));
        return said;
    };

    // The Files menu first: it must not hand its request to a bus-started Pelorin still ending.
    auto settings = std::make_shared<platform::Settings>(platform::paths::defaultsFile());
    platform::NotificationCenter centre;
    filesmenu::FilesMenuStore store{settings, centre, nullptr};
    e2e::enlargeExactly(store);
    store.acknowledge(filesmenu::FilesMenuIdentity::enlarge());
    const auto url = filesmenu::FilesRequestURL::build("enlarge", {{"scale", "2"}}, paths);
    ASSERT_TRUE(url);
    const auto run = AgentClient::run({*url}, 400);
    EXPECT_EQ(run.error.find("No images found"), std::string::npos) << run.error;
    // Each road is checked whatever the one before said.
    const auto receipts = filesmenu::FilesRunReceiptStore(settings).all();
    EXPECT_EQ(receipts.size(), 1u);
    for (const auto& receipt : receipts) {
        EXPECT_EQ(std::make_tuple(receipt.exported, receipt.skipped, receipt.failed),
                  std::make_tuple(0, 0, static_cast<int>(named.size())));
        EXPECT_EQ(receipt.reasons, reasons);
    }
    EXPECT_TRUE(notices.waitForCalls(1));
    for (const auto& call : notices.calls()) EXPECT_EQ(call.body, "No files exported. 4 failed. See receipt.");

    // The `pelorin` command, as a script runs it, with and without a dry run.
    nlohmann::json sources = nlohmann::json::array();
    for (const auto& path : paths) sources.push_back({{"path", path}, {"kind", "file"}});
    for (const bool dry : {false, true}) {
        SCOPED_TRACE(dry ? "pelorin command, dry run" : "pelorin command");
        const nlohmann::json request{{"command", "enlarge"},
                                     {"sources", sources},
                                     {"size", {{"mode", "x2"}}},
                                     {"dry_run", dry}};
        testkit::writeText(w.home.root() / "request.json", request.dump());
        auto command = AgentClient::spawn({PELORIN_CLIENT, (w.home.root() / "request.json").string()});
        ASSERT_TRUE(command.started());
        const auto printed = command.wait(std::chrono::minutes(10));
        const auto result = AgentProtocol::makeDecoder().decode<AgentResult>(printed.output);
        EXPECT_NE(result.state, AgentResultState::rejected);
        EXPECT_EQ(result.error, std::nullopt);
        EXPECT_EQ(rowsOf(result), rows);
        EXPECT_EQ(result.counts.failed, static_cast<std::int64_t>(named.size()));
        // A dry run plans what would fail; the job itself fails.
        EXPECT_EQ(printed.status, dry ? 0 : 3) << printed.errors;
    }

    // A request in the inbox, opened by its run URL.
    auto request = w.client.request(AgentCommand::enlarge);
    request.sources = std::vector<AgentSource>{};
    for (const auto& path : paths) request.sources->push_back({path, AgentSourceKind::file});
    request.size = AgentSize{.mode = AgentSizeMode::x2};
    const auto submitted = w.client.submit(request);
    EXPECT_EQ(submitted.status, 0) << submitted.error;
    // The launch may hand its URL to the Pelorin the command started, still ending.
    const auto inboxResult = w.client.waitFor(request.job, [](const AgentResult& r) {
        return r.state != AgentResultState::running;
    });
    EXPECT_TRUE(inboxResult);
    if (inboxResult) {
        EXPECT_EQ(inboxResult->state, AgentResultState::failed);
        EXPECT_EQ(rowsOf(*inboxResult), rows);
    }

    // The bus: the reply is the first item's failure (nothing of the job was done), the job's
    // result has every entry. Its job is the one result in the outbox that is not the others'.
    std::set<std::string> earlier;
    for (const auto& entry : fs::directory_iterator(w.client.agentDirectory() / "outbox"))
        earlier.insert(entry.path().filename().string());
    std::string list;
    for (const auto& path : paths) list += (list.empty() ? "'" : ", '") + path + "'";
    const auto r = w.call("EnlargeImages", "(asa{sv})",
                          "([" + list + "], {'size': <'x2'>, 'method': <'exact'>, 'saveTo': <'" +
                              (w.home.root() / "bus-out").string() + "'>})");
    EXPECT_EQ(r.error, "com.pelorin.app.Error.unsupported_format");
    EXPECT_EQ(r.message, "unsupported_format \u2014 " + sentences.at("n.jpg"));
    std::vector<AgentResult> busResults;
    for (const auto& entry : fs::directory_iterator(w.client.agentDirectory() / "outbox"))
        if (!earlier.count(entry.path().filename().string()))
            busResults.push_back(AgentProtocol::makeDecoder().decode<AgentResult>(testkit::readText(entry.path())));
    EXPECT_EQ(busResults.size(), 1u);
    for (const auto& result : busResults) {
        EXPECT_EQ(result.state, AgentResultState::failed);
        EXPECT_EQ(rowsOf(result), rows);
    }

    const int pid = w.ownerPid();
    if (pid > 0) EXPECT_TRUE(awaitExit(pid));
}

// An idle Pelorin started for calls ends by itself a few seconds after the last one. Calls that
// come at every moment of that end (after a pause of 0 to 5.8 s, twice over) are each answered:
// by the Pelorin that is ending, or by a new one the bus starts, never refused on the way.
TEST(AgentIntentsEndToEnd, callsWhileAnIdlePelorinEndsAreAllAnswered) {
    BusHome w(true);
    saveWebRecipe();
    int answered = 0;
    std::string refused;
    for (int i = 0; i < 60; ++i) {
        const int pause = (i % 30) * 200; // milliseconds
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        const auto r = w.call("GetRecipes", "()", "()");
        if (r.error.empty() && r.text == "([('web', 'Web')],)") ++answered;
        else refused += "after " + std::to_string(pause) + " ms: " + r.error + " " + r.message + " " + r.text + "\n";
    }
    EXPECT_EQ(answered, 60) << refused;
    // How many Pelorins served them depends on the machine's pace; it is kept for the record.
    ::testing::Test::RecordProperty("processes", w.owners());
    const int pid = w.ownerPid();
    if (pid > 0) EXPECT_TRUE(awaitExit(pid));
}

// A Pelorin the bus started for a script's calls ends five seconds after its last answer, never
// sooner. Its first call's job stands at its photo while a second call (the recipes) is answered
// by the same process; the photo's answer, the last, comes at least three seconds later. Measured
// from the moment the photo was let go, before that answer: a slow machine only makes the stay
// look longer, and a process that counted from the recipes' answer ends two seconds after. The
// bound on the end only catches one that stays for good.
TEST(AgentIntentsEndToEnd, aBusStartedPelorinEndsFiveSecondsAfterItsLastAnswer) {
    using Clock = std::chrono::steady_clock;
    testkit::HoldPoints hold({"render#1"}); // before the bus: what it starts inherits it
    BusHome w(true);
    saveWebRecipe();
    auto a = photo(w.home.root() / "in" / "a.png");
    const fs::path out = w.home.root() / "out";
    auto answer = std::async(std::launch::async, [&] {
        return w.call("EnlargeImages", "(asa{sv})",
                      "(['" + a.string() + "'], {'size': <'x2'>, 'method': <'exact'>, 'saveTo': <'" + out.string() +
                          "'>})");
    });
    const bool reached = hold.awaitReached("render#1");
    EXPECT_TRUE(reached) << "the call's job never reached its photo";
    const int pid = reached ? w.ownerPid() : -1;
    const auto recipes = reached ? w.call("GetRecipes", "()", "()") : Reply{};
    // The script's pace: the photo's answer comes three seconds or more after the recipes'. A
    // pause, not a wait for anything: the photo's job holds the process meanwhile, and a longer
    // pause only sets the two answers further apart.
    if (reached) std::this_thread::sleep_for(std::chrono::seconds(3));
    const auto released = Clock::now();
    hold.release();
    const Reply enlarged = answer.get();
    ASSERT_TRUE(reached);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(recipes.text, "([('web', 'Web')],)") << recipes.error << " " << recipes.message;
    ASSERT_EQ(enlarged.error, "") << enlarged.message;
    EXPECT_EQ(enlarged.files, (std::vector<std::string>{(out / "a_192x128.png").string()}));
    EXPECT_EQ(w.owners(), 1) << "a second Pelorin was started";
    ASSERT_TRUE(awaitExit(pid)) << "did not end by itself";
    const double stayed = std::chrono::duration<double>(Clock::now() - released).count();
    EXPECT_GE(stayed, 5.0) << "ended too soon after its last answer";
}
