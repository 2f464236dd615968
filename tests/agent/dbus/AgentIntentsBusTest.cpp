// The intents' bus service in this process, on a private bus (testkit::PrivateBus), over a
// substitute job runner: what introspection shows, how arguments are refused, which bus error
// each failure becomes, descriptors, the caller's user, callers that give up, and closing.
#include "agent/dbus/AgentIntentsBus.h"
#include "agent/dbus/AgentIntentsInterface.h"

#include "platform/ProcessInfo.h"
#include "testkit/PrivateBus.h"
#include "testkit/Process.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

using namespace pelorin;
using namespace pelorin::agent;
namespace fs = std::filesystem;

namespace {

// The default interface for call(), and the name looked up in the parsed introspection XML.
constexpr const char* intents = "com.pelorin.app.Intents";

// One side is filled: success sets value and leaves the other two empty, failure sets message and,
// where GLib knows one, error. A failure on the client's own side, such as a closed connection,
// can have a message but no bus error name.
struct Reply {
    std::string value; // the reply's text form
    std::string error; // the bus error's name
    std::string message;
};

// Opens a connection of its own for every caller, not GLib's shared one, so a test can close one
// and leave the others working. The message bus flag makes GLib say hello to the daemon, without
// which the connection gets no unique name. The caller owns the returned reference.
GDBusConnection* connectTo(const std::string& address) {
    GError* error = nullptr;
    auto* c = g_dbus_connection_new_for_address_sync(address.c_str(),
                                                     static_cast<GDBusConnectionFlags>(
                                                         G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                     nullptr, nullptr, &error);
    EXPECT_TRUE(c) << (error ? error->message : "");
    g_clear_error(&error);
    return c;
}

// Sends one blocking call, with the arguments written in GVariant text form. The text is always a
// tuple, so a single string is "('x',)". "handle N" in it is an index into fds, not a descriptor
// number, and fds still belongs to the caller afterwards.
Reply call(GDBusConnection* c, const char* method, const char* type, const char* text, GUnixFDList* fds = nullptr,
           const char* interface = intents, const char* destination = AgentIntentsBus::busName) {
    GError* error = nullptr;
    GVariant* arguments = g_variant_parse(G_VARIANT_TYPE(type), text, nullptr, nullptr, &error);
    EXPECT_TRUE(arguments) << text << ": " << (error ? error->message : "");
    g_clear_error(&error);
    // A time-out only a hung service reaches.
    GVariant* value = g_dbus_connection_call_with_unix_fd_list_sync(c, destination, AgentIntentsBus::objectPath,
                                                                    interface, method, arguments, nullptr,
                                                                    G_DBUS_CALL_FLAGS_NONE, 600000, fds, nullptr,
                                                                    nullptr, &error);
    Reply r;
    if (value) {
        gchar* printed = g_variant_print(value, FALSE);
        r.value = printed;
        g_free(printed);
        g_variant_unref(value);
    } else {
        // The name is read before the message is stripped: for an error GLib has not registered,
        // it stands only in the prefix that stripping removes. The other way round, every
        // com.pelorin.app.Error name would come out empty.
        gchar* name = g_dbus_error_get_remote_error(error);
        r.error = name ? name : "";
        g_free(name);
        g_dbus_error_strip_remote_error(error);
        r.message = error->message;
        g_error_free(error);
    }
    return r;
}

// Returns a descriptor that the caller closes. A memfd counts as a regular file, so it passes
// where a pipe is refused. Writing leaves the shared offset at the end, so a service that simply
// read on from there would get nothing.
int memfdWith(const std::string& bytes) {
    int fd = ::memfd_create("photo", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    return fd;
}

// The service over a recording runner, and a client connection, on a private bus.
struct World {
    // home and bus come first because configuration() uses both, and so that they outlive the
    // service and the client.
    testkit::TempHome home;
    testkit::PrivateBus bus;
    // Guards ran, seen and holdJobs against the thread that runs a job. Tests read ran without it
    // only where no job can still be running.
    std::mutex mutex;
    // Signals both ways: a job tells the test that it is recorded, and the test tells a held job
    // to go on. Hence notify_all on either side.
    std::condition_variable cv;
    // In the order the jobs started. A request is added before its job is held, so a non-empty
    // list means that a job is under way.
    std::vector<AgentRequest> ran;
    // What each source held, and its permissions, while its job ran.
    std::map<std::string, std::pair<std::string, fs::perms>> seen;
    // While true, each job stops in run after recording itself, until this is cleared and cv is
    // notified.
    bool holdJobs = false;
    // Read by the service without the mutex, so tests change it between calls, not during one.
    bool onboarded = true;
    std::unique_ptr<AgentIntentsBus> service;
    GDBusConnection* client = nullptr;

    // Builds a fresh configuration each time, so a test can change one field and start a second
    // service. Its functions capture this World, so a service made from it must be closed before
    // the World goes.
    AgentIntentsBus::Configuration configuration(uid_t uid) {
        AgentIntentsBus::Configuration c;
        c.runner.postMain = [](std::function<void()> task) { task(); }; // no main loop here
        c.runner.firstLaunchDone = [this] { return onboarded; };
        // Stands in for the real job: records the request, reads the sources that exist, waits if
        // held, then reports every source as completed.
        c.runner.run = [this](const AgentRequest& r) {
            std::unique_lock lock(mutex);
            ran.push_back(r);
            // Paths such as /in/a.png do not exist and are passed over. A staged copy does exist,
            // and must be read now because it is deleted when the call ends.
            for (const auto& source : *r.sources)
                if (std::error_code ec; fs::is_regular_file(source.path, ec))
                    seen[source.path] = {testkit::readText(source.path),
                                         fs::status(source.path).permissions() & fs::perms::all};
            cv.notify_all();
            // Waiting gives up the mutex, which lets the test look at ran and clear holdJobs
            // meanwhile.
            cv.wait(lock, [&] { return !holdJobs; });
            AgentResult result;
            result.state = AgentResultState::completed;
            for (const auto& s : *r.sources) {
                AgentItem item;
                item.source = s.path;
                item.state = AgentItemState::completed;
                // Made from the source's file name alone: /in/d.png gives /out/d.png even when the
                // request's out is /o. Tests of saveTo therefore look at the recorded request, not
                // at the reply.
                item.output = "/out/" + fs::path(s.path).filename().string();
                result.items.push_back(item);
            }
            return result;
        };
        c.runner.stagingRoot = home.runtimeDir() / "PelorinShortcuts";
        // The middle entry has a refusal and no draft, so a recipe listing has to skip it and
        // return two recipes from three entries. The curly quotes in the first name check that
        // text beyond ASCII comes through unchanged.
        c.recipes.entries = [] {
            std::vector<recipes::RecipeStore::LibraryEntry> entries(3);
            entries[0].draft = recipes::RecipeDraft{};
            entries[0].draft->id = "web";
            entries[0].draft->name = "Web \u201Csmall\u201D";
            entries[1].refusal = "refused";
            entries[2].draft = recipes::RecipeDraft{};
            entries[2].draft->id = "print";
            entries[2].draft->name = "Print";
            return entries;
        };
        // The user whose calls are answered. Giving another one turns the test's own calls into a
        // stranger's.
        c.uid = uid;
        c.address = bus.address();
        return c;
    }

    // start() already holds the name when it returns, so the client can call at once without
    // waiting for it.
    explicit World(uid_t uid = ::geteuid()) {
        service = AgentIntentsBus::start(configuration(uid));
        EXPECT_TRUE(service);
        client = connectTo(bus.address());
    }
    ~World() {
        {
            // Held jobs are let go before the service is closed, or closing would meet a job still
            // parked in run. The flag changes under the mutex so that a job about to wait cannot
            // miss the notification.
            std::lock_guard lock(mutex);
            holdJobs = false;
        }
        cv.notify_all();
        service.reset();
        if (client) g_object_unref(client);
    }

    // Asks the bus daemon, not the service, so it also works once the service is closed. A failed
    // call has an empty value and counts as no owner.
    bool nameHasOwner() {
        auto r = call(client, "NameHasOwner", "(s)", "('com.pelorin.app',)", nullptr, "org.freedesktop.DBus",
                      "org.freedesktop.DBus");
        return r.value == "(true,)";
    }
};

} // namespace

// Looks at the description twice: as a client receives it over the bus, for its titles and texts,
// and as AgentIntentsInterface::xml() gives it, for the method signatures.
TEST(AgentIntentsBus, introspectionShowsEveryTitleOfTheIntents) {
    World w;
    GError* error = nullptr;
    GVariant* xml = g_dbus_connection_call_sync(w.client, AgentIntentsBus::busName, AgentIntentsBus::objectPath,
                                                "org.freedesktop.DBus.Introspectable", "Introspect", nullptr,
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    ASSERT_TRUE(xml) << error->message;
    const gchar* text = nullptr;
    g_variant_get(xml, "(&s)", &text);
    // "&s" only borrows the text from the reply, so it is copied before the reply is released.
    std::string document = text;
    g_variant_unref(xml);

    // Each entry is a plain substring search, so order and number of occurrences are not checked.
    // Entries without a closing quote, such as "Method; no default", leave the rest of the value
    // open. The saveTo entry has its own raw string delimiter because its text contains a
    // parenthesis followed by a quote, which would end the plain form.
    for (
        const char* expected : {
            R"(<method name="EnlargeImages">)",
            R"(<method name="RunRecipe">)",
            R"(<method name="GetRecipes">)",
            R"(<method name="RecipeEntities">)",
            R"("com.pelorin.app.Title" value="Enlarge Images")",
            R"("com.pelorin.app.Description" value="Enlarges images with Pelorin and returns the new files. Enhance adds AI-estimated detail.")",
            R"("com.pelorin.app.Title" value="Run Pelorin Recipe")",
            R"("com.pelorin.app.Description" value="Runs a saved Pelorin recipe on images and returns the new files.")",
            R"("com.pelorin.app.Title" value="Get Pelorin Recipes")",
            R"("com.pelorin.app.Description" value="Returns the recipes saved in Pelorin.")",
            R"("com.pelorin.app.Parameter.size" value="Size; default x4; offered: x2, x4, x8, longEdge")",
            R"("com.pelorin.app.Parameter.longEdgePixels" value="Long Edge (px); no default)",
            R"("com.pelorin.app.Parameter.method" value="Method; no default)",
            R"("com.pelorin.app.Parameter.format" value="Format; default same)",
            R"x("com.pelorin.app.Parameter.saveTo" value="Save To; no default; a folder: a path or file URI (percent-decoded to bytes)")x",
            R"("com.pelorin.app.Parameter.images" value="Images; no default; paths or file URIs of images, used in place; a file URI is percent-decoded to bytes, so it names a file whose name is not UTF-8 too")",
            R"("com.pelorin.app.Parameter.recipe" value="Recipe; no default)",
            "x2 \u201C2\u00D7\u201D, x4 \u201C4\u00D7\u201D, x8 \u201C8\u00D7\u201D, longEdge \u201CLong edge "
            "(px)\u201D",
            "exact \u201CExact\u201D, clarity \u201CClarity\u201D, enhance \u201CEnhance (AI-estimated detail)\u201D",
            "same \u201CSame as source\u201D, png \u201CPNG\u201D, jpeg \u201CJPEG\u201D, tiff \u201CTIFF\u201D, webp "
            "\u201CWebP\u201D, avif \u201CAVIF\u201D, heic \u201CHEIC\u201D",
            R"("com.pelorin.app.Entity" value="Pelorin Recipe")",
            R"("com.pelorin.app.Shortcut.Title" value="Enlarge Images")",
            R"("com.pelorin.app.Shortcut.Phrase" value="Enlarge images with Pelorin")",
            R"("com.pelorin.app.Shortcut.Title" value="Run Recipe")",
            R"("com.pelorin.app.Shortcut.Phrase" value="Run a Pelorin recipe")",
        })
        EXPECT_NE(document.find(expected), std::string::npos) << expected;

    // The document the service is built from parses, with the four methods' signatures.
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(AgentIntentsInterface::xml().c_str(), &error);
    ASSERT_TRUE(node) << error->message;
    GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node, intents);
    ASSERT_TRUE(info);
    // Joins the argument types without separators: "s", "as" and "a{sv}" read "sasa{sv}". A method
    // without input gives an empty left side, as GetRecipes does.
    auto signature = [&](const char* method) {
        std::string in, out;
        auto* m = g_dbus_interface_info_lookup_method(info, method);
        for (auto** a = m->in_args; a && *a; ++a) in += (*a)->signature;
        for (auto** a = m->out_args; a && *a; ++a) out += (*a)->signature;
        return in + " -> " + out;
    };
    EXPECT_EQ(signature("EnlargeImages"), "asa{sv} -> as");
    EXPECT_EQ(signature("RunRecipe"), "sasa{sv} -> as");
    EXPECT_EQ(signature("GetRecipes"), " -> a(ss)");
    EXPECT_EQ(signature("RecipeEntities"), "as -> a(ss)");
    // info was only borrowed from node, so node is released after the last signature is read.
    g_dbus_node_info_unref(node);
}

TEST(AgentIntentsBus, badArgumentsAreRefusedNamingTheKeyAndStartNothing) {
    World w;
    // The two errors mark two stages. A value of the wrong type, or an unknown or repeated key,
    // gets the bus's InvalidArgs; a well-typed value that the intents do not accept gets Pelorin's
    // own error. So size <4> gives the first and size <'X4'> the second.
    const std::string invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
    const std::string invalidArgument = "com.pelorin.app.Error.invalid_argument";
    struct Case {
        const char* method;
        const char* type;
        const char* text;
        std::string error;
        std::string message;
    };
    // Some rows sit on a border. 3000.0 is refused because it is a double, though its value is
    // whole. 18446744073709551615 is whole but beyond the signed 64-bit maximum of
    // 9223372036854775807, and gets the same refusal. 'X4' and 'Exact' show that the names are
    // case-sensitive. "handle 0" is sent with no descriptor list, so index 0 points at nothing.
    const Case cases[] = {
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'size': <4>})", invalidArgs,
         "Parameter \u201Csize\u201D must be a string."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'longEdgePixels': <'3000'>})", invalidArgs,
         "Parameter \u201ClongEdgePixels\u201D must be a whole number."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'longEdgePixels': <3000.0>})", invalidArgs,
         "Parameter \u201ClongEdgePixels\u201D must be a whole number."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'longEdgePixels': <uint64 18446744073709551615>})", invalidArgs,
         "Parameter \u201ClongEdgePixels\u201D must be a whole number."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'colour': <'red'>})", invalidArgs,
         "Unknown parameter \u201Ccolour\u201D."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'size': <'x2'>, 'size': <'x4'>})", invalidArgs,
         "Parameter \u201Csize\u201D is given twice."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'saveTo': <['/out']>})", invalidArgs,
         "Parameter \u201CsaveTo\u201D must be a string."},
        {"EnlargeImages", "(asa{sv})", "(@as [], {'imageContents': <['a.png']>})", invalidArgs,
         "Parameter \u201CimageContents\u201D must be a list of (name, descriptor) pairs."},
        {"EnlargeImages", "(asa{sv})", "(@as [], {'imageContents': <[('a.png', handle 0)]>})", invalidArgs,
         "Parameter \u201CimageContents\u201D names descriptor 0, which the call does not carry."},
        {"RunRecipe", "(sasa{sv})", "('web', ['/a.png'], {'size': <'x4'>})", invalidArgs,
         "Unknown parameter \u201Csize\u201D."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'method': <'Exact'>})", invalidArgument,
         "invalid_argument \u2014 Unknown method \u201CExact\u201D."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'format': <'jpg'>})", invalidArgument,
         "invalid_argument \u2014 Unknown format \u201Cjpg\u201D."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'size': <'X4'>})", invalidArgument,
         "invalid_argument \u2014 Unknown size \u201CX4\u201D."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'saveTo': <'https://example.com/out'>})", invalidArgument,
         "invalid_argument \u2014 Save To needs a folder on this computer."},
        {"EnlargeImages", "(asa{sv})", "(@as [], @a{sv} {})", invalidArgument,
         "invalid_argument \u2014 At least one source is required."},
        {"EnlargeImages", "(asa{sv})", "(['~/a.png'], @a{sv} {})", "com.pelorin.app.Error.not_absolute_path",
         "not_absolute_path \u2014 Paths must be absolute (start with /); ~ and relative paths are not accepted."},
        {"EnlargeImages", "(asa{sv})", "(['file://otherhost/a.png'], @a{sv} {})", invalidArgument,
         "invalid_argument \u2014 The file URI \u201Cfile://otherhost/a.png\u201D names a file on another computer, "
         "\u201Cotherhost\u201D: only files on this computer can be used."},
        {"EnlargeImages", "(asa{sv})", "(['/a.png'], {'saveTo': <'file:///out%2F..%2Fetc'>})", invalidArgument,
         "invalid_argument \u2014 The file URI \u201Cfile:///out%2F..%2Fetc\u201D has an escaped slash, "
         "\u201C%2F\u201D, "
         "which no file name can hold."},
        {"RunRecipe", "(sasa{sv})", "('', ['/a.png'], @a{sv} {})", invalidArgument,
         "invalid_argument \u2014 recipe_run needs a recipe id or name."},
    };
    // Names and messages are compared whole, so a change of wording in the service has to be made
    // in the table too.
    for (const auto& c : cases) {
        auto r = call(w.client, c.method, c.type, c.text);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
    }
    // A call of the wrong shape never reaches the intents.
    EXPECT_EQ(call(w.client, "EnlargeImages", "(s)", "('/a.png',)").error, invalidArgs);
    EXPECT_EQ(call(w.client, "Enlarge", "()", "()").error, "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_TRUE(w.ran.empty());
    // The count drops just after a reply is sent (so closing never loses one): wait for the last.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    // The deadline turns a count that never drops into a failed expectation below, not a hung
    // test.
    while (w.service->callsInFlight() != 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(w.service->callsInFlight(), 0);
}

TEST(AgentIntentsBus, intentsAnswerFilesRecipesAndTheirFailures) {
    World w;
    EXPECT_TRUE(w.nameHasOwner());
    // Mixes the accepted forms in one call: a path with a "." step, a file URI with an escaped
    // space, a folder URI with a trailing slash, and a pixel count sent as uint16, not as the
    // usual int32.
    auto r = call(w.client, "EnlargeImages", "(asa{sv})",
                  "(['/in/./b.png', 'file:///in/a%20c.png'], {'size': <'longEdge'>, 'longEdgePixels': <uint16 3000>, "
                  "'method': <'enhance'>, 'format': <'png'>, 'saveTo': <'file:///out/'>})");
    // "a%20c.png" comes back as "a c.png", so the URI was decoded before the job saw it.
    EXPECT_EQ(r.value, "(['/out/b.png', '/out/a c.png'],)") << r.message;
    ASSERT_EQ(w.ran.size(), 1u);
    EXPECT_EQ(w.ran[0].size, (AgentSize{.mode = AgentSizeMode::longEdge, .value = 3000.0}));
    EXPECT_EQ(w.ran[0].method, AgentMethod::enhance);
    // The call names no strength; the request still arrives with 0.5 filled in.
    EXPECT_EQ(w.ran[0].strength, 0.5);
    EXPECT_EQ(w.ran[0].format, AgentFormat::png);
    EXPECT_EQ(w.ran[0].out, "/out");

    EXPECT_EQ(call(w.client, "RunRecipe", "(sasa{sv})", "('web', ['/in/d.png'], {'saveTo': <'/o'>})").value,
              "(['/out/d.png'],)");
    EXPECT_EQ(w.ran[1].recipe, "web");
    EXPECT_EQ(w.ran[1].out, "/o");

    EXPECT_EQ(call(w.client, "GetRecipes", "()", "()").value,
              "([('web', 'Web \u201Csmall\u201D'), ('print', 'Print')],)");
    // The answer follows the order asked for, leaves out unknown ids and keeps repeats: print,
    // gone, web, print gives three pairs, not an error.
    EXPECT_EQ(call(w.client, "RecipeEntities", "(as)", "(['print', 'gone', 'web', 'print'],)").value,
              "([('print', 'Print'), ('web', 'Web \u201Csmall\u201D'), ('print', 'Print')],)");
    EXPECT_EQ(call(w.client, "RecipeEntities", "(as)", "(@as [],)").value, "([],)");

    w.onboarded = false;
    auto refused = call(w.client, "EnlargeImages", "(asa{sv})", "(['/in/a.png'], @a{sv} {})");
    EXPECT_EQ(refused.error, "com.pelorin.app.Error.onboarding_incomplete");
    EXPECT_EQ(refused.message, "onboarding_incomplete \u2014 Open Pelorin once to finish setup.");
    // Still the two jobs from above: the refused call never got as far as the runner.
    EXPECT_EQ(w.ran.size(), 2u);
    EXPECT_EQ(call(w.client, "GetRecipes", "()", "()").error, ""); // not held back by onboarding
}

TEST(AgentIntentsBus, descriptorsAreStagedPrivatelyAndOnlyRegularFilesAreRead) {
    World w;
    GUnixFDList* fds = g_unix_fd_list_new();
    int memfd = memfdWith("PNG bytes");
    // Nothing is ever written to this pipe while its write end stays open, so a read of it would
    // block for good.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    // Appending duplicates the descriptor, so the list and the test each close their own. The
    // order here sets the handles: 0 is the memfd, 1 the pipe's read end.
    g_unix_fd_list_append(fds, memfd, nullptr);
    g_unix_fd_list_append(fds, pipeFds[0], nullptr);
    // The name given by the caller tries to climb out of the folder. Only its last part, x.png,
    // may end up in the staged path.
    auto r = call(w.client, "EnlargeImages", "(asa{sv})",
                  "(['/in/a.png'], {'imageContents': <[('../x.png', handle 0)]>})", fds);
    ASSERT_EQ(r.error, "") << r.message;
    ASSERT_EQ(w.ran.size(), 1u);
    ASSERT_EQ(w.ran[0].sources->size(), 2u);
    // Sources given as paths come first and staged contents follow, so index 1 is the copy.
    fs::path staged = (*w.ran[0].sources)[1].path;
    EXPECT_EQ(staged.filename(), "x.png");
    // Two levels up from the file is the staging root: the copy lies in a folder of its own below
    // it.
    EXPECT_EQ(staged.parent_path().parent_path(), w.home.runtimeDir() / "PelorinShortcuts");
    // Taken from what run recorded, since the file itself is already deleted. Reading and writing
    // for the owner alone is mode 0600.
    EXPECT_EQ(w.seen[staged.string()].first, "PNG bytes");
    EXPECT_EQ(w.seen[staged.string()].second, fs::perms::owner_read | fs::perms::owner_write);
    // Answered, its job has settled: the copy is gone from the run-time folder.
    EXPECT_FALSE(fs::exists(staged.parent_path()));

    // A pipe could hang a worker: refused before anything runs, and the writer never blocks us.
    auto piped = call(w.client, "RunRecipe", "(sasa{sv})",
                      "('web', @as [], {'imageContents': <[('p.png', handle 1)]>})", fds);
    EXPECT_EQ(piped.error, "com.pelorin.app.Error.invalid_argument");
    EXPECT_EQ(piped.message, "invalid_argument \u2014 The image \u201Cp.png\u201D is not a regular file.");
    EXPECT_EQ(w.ran.size(), 1u);
    g_object_unref(fds);
    ::close(memfd);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);

    // Staging that the disk refuses is an I/O error of the bus.
    testkit::writeText(w.home.runtimeDir() / "blocked", "");
    // The first service has to give the name back before the second can start. The root now lies
    // below "blocked", which is a file, so no folder can be created there.
    w.service.reset();
    auto c = w.configuration(::geteuid());
    c.runner.stagingRoot = w.home.runtimeDir() / "blocked" / "PelorinShortcuts";
    w.service = AgentIntentsBus::start(c);
    ASSERT_TRUE(w.service);
    GUnixFDList* one = g_unix_fd_list_new();
    int content = memfdWith("x");
    g_unix_fd_list_append(one, content, nullptr);
    auto io = call(w.client, "EnlargeImages", "(asa{sv})", "(@as [], {'imageContents': <[('a.png', handle 0)]>})", one);
    EXPECT_EQ(io.error, "org.freedesktop.DBus.Error.IOError");
    // The message has to name the path that failed, not just say that something did.
    EXPECT_NE(io.message.find("blocked"), std::string::npos) << io.message;
    g_object_unref(one);
    ::close(content);
}

TEST(AgentIntentsBus, callersOfAnotherUserAreRefused) {
    // A test cannot easily change its own user, so the service is told to expect a different one,
    // and the client's real user no longer matches.
    World w(::geteuid() + 1);
    // One method only reads and the other would start a job; the refusal covers both.
    for (const char* method : {"GetRecipes", "EnlargeImages"}) {
        auto r = std::string(method) == "GetRecipes"
                     ? call(w.client, method, "()", "()")
                     : call(w.client, method, "(asa{sv})", "(['/in/a.png'], @a{sv} {})");
        EXPECT_EQ(r.error, "org.freedesktop.DBus.Error.AccessDenied") << method;
        EXPECT_EQ(r.message, "Pelorin answers only calls from its own user.");
    }
    EXPECT_TRUE(w.ran.empty());
}

TEST(AgentIntentsBus, theNameIsOneProcesssAndGoesBackOnClosing) {
    World w;
    EXPECT_TRUE(w.nameHasOwner());
    // The World's service still holds the name, so a second start returns null and does not queue
    // for it.
    EXPECT_FALSE(AgentIntentsBus::start(w.configuration(::geteuid())));
    w.service.reset();
    // The name is already free when the reset returns. Tests that restart the service rely on
    // this.
    EXPECT_FALSE(w.nameHasOwner());
    // Without a session bus nothing starts.
    auto c = w.configuration(::geteuid());
    // With no address given and no session bus in the environment there is nothing to connect to.
    // The variable is removed for the whole process, which the other tests can bear because they
    // pass the private bus's address.
    c.address.clear();
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_FALSE(AgentIntentsBus::start(c));
}

TEST(AgentIntentsBus, aCallerThatGivesUpLosesOnlyTheReply) {
    World w;
    w.holdJobs = true;
    // A second connection, so that closing it leaves w.client able to make the last call.
    GDBusConnection* impatient = connectTo(w.bus.address());
    std::thread caller([&] {
        // Gone before the job ends: the bus drops the pending call with its connection.
        auto r = call(impatient, "EnlargeImages", "(asa{sv})", "(['/in/a.png'], @a{sv} {})");
        // Only the message is checked: the failure arises on the client's own closed connection,
        // so there need be no bus error name.
        EXPECT_EQ(r.value, "");
        EXPECT_NE(r.message, "");
    });
    {
        // Waits until run has recorded the job, so that the connection closes in the middle of a
        // job and not before it.
        std::unique_lock lock(w.mutex);
        w.cv.wait(lock, [&] { return !w.ran.empty(); });
    }
    g_dbus_connection_close_sync(impatient, nullptr, nullptr);
    // The caller returns while the job is still held, which shows that its call ended through the
    // closed connection and not through a reply.
    caller.join();
    {
        std::lock_guard lock(w.mutex);
        w.holdJobs = false;
    }
    w.cv.notify_all();
    // The job still ran to its end and the service goes on answering.
    EXPECT_EQ(call(w.client, "RunRecipe", "(sasa{sv})", "('web', ['/in/b.png'], @a{sv} {})").value,
              "(['/out/b.png'],)");
    g_object_unref(impatient);
}

TEST(AgentIntentsBus, closingFailsCallsWaitingForAMainThreadThatIsGone) {
    World w;
    // Frees the name for a service with a different postMain.
    w.service.reset();
    // A main queue that never runs anything, as after the main loop ended.
    auto c = w.configuration(::geteuid());
    // The service's postMain refers to these two locals, so that service is closed below, before
    // they go out of scope.
    std::vector<std::function<void()>> never;
    std::mutex neverMutex;
    c.runner.postMain = [&](std::function<void()> task) {
        std::lock_guard lock(neverMutex);
        never.push_back(std::move(task));
    };
    c.closingWait = 30; // bounded; the call must end long before
    w.service = AgentIntentsBus::start(c);
    ASSERT_TRUE(w.service);
    Reply r;
    std::thread caller([&] { r = call(w.client, "EnlargeImages", "(asa{sv})", "(['/in/a.png'], @a{sv} {})"); });
    // Waits until the call has queued its step for the main thread, so that closing meets a call
    // that is really waiting. The lock is taken afresh each round to let postMain in.
    for (;;) {
        std::lock_guard lock(neverMutex);
        if (!never.empty()) break;
        std::this_thread::yield();
    }
    w.service.reset(); // returns: the waiting call is failed, not left hanging
    caller.join();
    EXPECT_EQ(r.error, "com.pelorin.app.Error.internal");
    EXPECT_EQ(r.message, "internal \u2014 Unexpected internal error.");
    EXPECT_TRUE(w.ran.empty());
    // The abandoned step never runs later.
    for (auto& task : never) task();
    EXPECT_TRUE(w.ran.empty());
}

// A call's copies go when it ends, whichever way: answered, refused before its job, or failed by
// its job. Copies of a Pelorin that was killed go when the next one starts.
TEST(AgentIntentsBus, stagedCopiesGoWhenTheCallEndsAndThoseOfEndedProcessesAtTheNextStart) {
    const std::string uuid = "0F4B8A52-9C1D-4E7A-8B3F-2D6E1A9C5B70";
    World w;
    w.service.reset();
    const fs::path root = w.home.runtimeDir() / "PelorinShortcuts";
    // A process that staged and was killed, and this one, still running.
    testkit::Process killedOne = testkit::Process::start({"/bin/sleep", "600"});
    ASSERT_TRUE(killedOne.started());
    const pid_t child = killedOne.pid();
    std::optional<std::uint64_t> childStart;
    while (!(childStart = platform::process::startTime(child))) std::this_thread::yield();
    killedOne.signal(SIGKILL);
    // Waiting for its end makes sure the process is gone before the service starts and looks for
    // leftovers.
    killedOne.wait(std::chrono::seconds(60));
    // The name is pid, dot, start time, dash, UUID: pid 4242 with start time 987654 gives
    // "4242.987654-0F4B8A52-…". The start time tells the dead process from a later one that is
    // given the same pid.
    const fs::path killed = root / (std::to_string(child) + "." + std::to_string(*childStart) + "-" + uuid);
    // The same layout for this live process, whose folder has to survive the start below.
    const fs::path running = root / (AgentIntentMapping::stagingOwner() + "-" + uuid);
    for (const auto& folder : {killed, running}) {
        fs::create_directories(folder);
        testkit::writeText(folder / "large.jpg", std::string(1 << 20, 'x'));
        testkit::writeText(folder / AgentIntentMapping::stagingMark, "");
    }

    w.service = AgentIntentsBus::start(w.configuration(::geteuid()));
    ASSERT_TRUE(w.service);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(running / "large.jpg"));
    // Removed by hand, so that left() counts only what the following calls leave behind.
    fs::remove_all(running);

    // Makes a list holding one descriptor. The list keeps its own duplicate, so the original is
    // closed here and the caller only releases the list.
    auto staging = [] {
        GUnixFDList* fds = g_unix_fd_list_new();
        int fd = memfdWith("bytes");
        g_unix_fd_list_append(fds, fd, nullptr);
        ::close(fd);
        return fds;
    };
    // Counts the entries in the staging root. A missing root gives an end iterator through the
    // error code, and so counts as 0 and does not throw.
    auto left = [&] {
        std::error_code ec;
        return std::distance(fs::directory_iterator(root, ec), fs::directory_iterator());
    };
    // Answered.
    GUnixFDList* one = staging();
    EXPECT_EQ(
        call(w.client, "EnlargeImages", "(asa{sv})", "(@as [], {'imageContents': <[('a.png', handle 0)]>})", one).error,
        "");
    g_object_unref(one);
    EXPECT_EQ(w.ran.size(), 1u);
    EXPECT_EQ(left(), 0);
    // Refused after staging, before any job: onboarding is not done.
    w.onboarded = false;
    GUnixFDList* two = staging();
    EXPECT_EQ(call(w.client, "RunRecipe", "(sasa{sv})", "('web', @as [], {'imageContents': <[('b.png', handle 0)]>})",
                   two)
                  .error,
              "com.pelorin.app.Error.onboarding_incomplete");
    g_object_unref(two);
    EXPECT_EQ(left(), 0);
    // Staged, then refused by a later step (the size).
    w.onboarded = true;
    // 'x3' is a string but no known size, so the call fails at a later step, after its image has
    // been copied.
    GUnixFDList* three = staging();
    EXPECT_EQ(call(w.client, "EnlargeImages", "(asa{sv})",
                   "(@as [], {'imageContents': <[('c.png', handle 0)]>, 'size': <'x3'>})", three)
                  .error,
              "com.pelorin.app.Error.invalid_argument");
    g_object_unref(three);
    EXPECT_EQ(left(), 0);
    // Only the answered call ran a job; the two refused ones were cleaned up without one.
    EXPECT_EQ(w.ran.size(), 1u);
}

// Calls keep coming while the service closes: each is answered, or finds the name gone (a new
// process would be started for it), never a name still held over an object already taken away.
TEST(AgentIntentsBus, callsWhileClosingAreAnsweredOrFindTheNameGone) {
    World w;
    // The outcome depends on how calls and closing happen to interleave, so one round could miss a
    // fault. The first round uses the World's own service and later ones start a new one.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        if (!w.service) w.service = AgentIntentsBus::start(w.configuration(::geteuid()));
        ASSERT_TRUE(w.service);
        std::atomic<int> answered{0};
        std::atomic<bool> stop{false};
        std::mutex errorsMutex;
        std::set<std::string> errors;
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; ++t)
            callers.emplace_back([&] {
                // Each thread has its own connection, so the calls reach the service side by side.
                GDBusConnection* c = connectTo(w.bus.address());
                while (!stop) {
                    auto r = call(c, "GetRecipes", "()", "()");
                    if (r.error.empty()) ++answered;
                    else {
                        std::lock_guard lock(errorsMutex);
                        errors.insert(r.error + ": " + r.message);
                        if (r.error == "org.freedesktop.DBus.Error.ServiceUnknown" ||
                            r.error == "org.freedesktop.DBus.Error.NameHasNoOwner")
                            break; // the name is gone: what a new process would answer now
                    }
                }
                g_object_unref(c);
            });
        while (answered < 20) std::this_thread::yield();
        // Closes after at least 20 answers and before stop is set, so calls are still coming in
        // while the service shuts down.
        w.service.reset();
        stop = true;
        // Once the threads are joined, errors can be read without its mutex.
        for (auto& caller : callers) caller.join();
        for (const auto& e : errors) {
            // An unknown method or object would mean that the name was still held after the object
            // had gone. An internal error would mean that closing had failed a call it should have
            // answered.
            EXPECT_EQ(e.find("UnknownMethod"), std::string::npos) << e;
            EXPECT_EQ(e.find("UnknownObject"), std::string::npos) << e;
            EXPECT_EQ(e.find("com.pelorin.app.Error.internal"), std::string::npos) << e;
        }
    }
}
