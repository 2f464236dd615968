/*
 * Plays the file manager's part for a Nautilus extension inside a test process. It loads the
 * shared object through a GTypeModule, makes the one menu provider it lists, hands that provider
 * file infos built here and copies the returned menus into plain nodes. Activating a node runs the
 * module's own handler, and a URL it asks GIO to open lands in a function defined here, which
 * records it and either reports success or passes it on to the real GIO. URLs, failures, pids, log
 * lines and load counts are kept for the whole process, so one test sees another's entries until
 * they are cleared; the load counts have no reset.
 */
#include "ExtensionHost.h"

#include <gio/gio.h>
#include <gmodule.h>
#include <nautilus-extension.h>

#include <cstdlib>
#include <dlfcn.h>
#include <stdexcept>

// ---------------------------------------------------------------------------------------------
// The file infos: a GObject implementing NautilusFileInfo over a GFile.

G_BEGIN_DECLS
#define HOST_TYPE_FILE_INFO (host_file_info_get_type())
G_DECLARE_FINAL_TYPE(HostFileInfo, host_file_info, HOST, FILE_INFO, GObject)
G_END_DECLS

struct _HostFileInfo {
    // Has to stay the first member, because GObject casts treat a pointer to the instance as a
    // pointer to its parent.
    GObject parent_instance;
    // An owned reference, released in finalize. GObject zero-fills a new instance, so location is
    // null and gone is FALSE until set.
    GFile* location;
    // Fixed when the info is made and not asked of the disk again, so a file replaced by a folder
    // later keeps its old type here.
    GFileType type;
    gboolean gone;
};

namespace {

HostFileInfo* self(NautilusFileInfo* info) { return HOST_FILE_INFO(info); }

gboolean isGone(NautilusFileInfo* info) { return self(info)->gone; }
char* getName(NautilusFileInfo* info) { return g_file_get_basename(self(info)->location); }
char* getURI(NautilusFileInfo* info) { return g_file_get_uri(self(info)->location); }
char* getParentURI(NautilusFileInfo* info) {
    GFile* parent = g_file_get_parent(self(info)->location);
    char* uri = parent ? g_file_get_uri(parent) : g_strdup("");
    if (parent) g_object_unref(parent);
    return uri;
}
char* getURIScheme(NautilusFileInfo* info) { return g_file_get_uri_scheme(self(info)->location); }
// The same answer for every file, and the next function matches no type, so a provider that chose
// files by MIME type would find none here.
char* getMimeType(NautilusFileInfo*) { return g_strdup("application/octet-stream"); }
gboolean isMimeType(NautilusFileInfo*, const char*) { return FALSE; }
gboolean isDirectory(NautilusFileInfo* info) { return self(info)->type == G_FILE_TYPE_DIRECTORY; }
void addEmblem(NautilusFileInfo*, const char*) {}
char* getStringAttribute(NautilusFileInfo*, const char*) { return nullptr; }
void addStringAttribute(NautilusFileInfo*, const char*, const char*) {}
void invalidateExtensionInfo(NautilusFileInfo*) {}
GFileType getFileType(NautilusFileInfo* info) { return self(info)->type; }
// Hands out a new reference, since the caller unrefs what it gets; without it that unref would
// release the info's own location.
GFile* getLocation(NautilusFileInfo* info) { return G_FILE(g_object_ref(self(info)->location)); }
GFile* getParentLocation(NautilusFileInfo* info) { return g_file_get_parent(self(info)->location); }
NautilusFileInfo* getParentInfo(NautilusFileInfo*) { return nullptr; }
GMount* getMount(NautilusFileInfo*) { return nullptr; }
gboolean canWrite(NautilusFileInfo*) { return TRUE; }

// Fills the interface table that the nautilus_file_info calls go through. The activation URI
// shares getURI, so the two are equal for every info.
void fileInfoInterfaceInit(NautilusFileInfoInterface* iface) {
    iface->is_gone = isGone;
    iface->get_name = getName;
    iface->get_uri = getURI;
    iface->get_parent_uri = getParentURI;
    iface->get_uri_scheme = getURIScheme;
    iface->get_mime_type = getMimeType;
    iface->is_mime_type = isMimeType;
    iface->is_directory = isDirectory;
    iface->add_emblem = addEmblem;
    iface->get_string_attribute = getStringAttribute;
    iface->add_string_attribute = addStringAttribute;
    iface->invalidate_extension_info = invalidateExtensionInfo;
    iface->get_activation_uri = getURI;
    iface->get_file_type = getFileType;
    iface->get_location = getLocation;
    iface->get_parent_location = getParentLocation;
    iface->get_parent_info = getParentInfo;
    iface->get_mount = getMount;
    iface->can_write = canWrite;
}

} // namespace

// Registered by the executable and not through the type module, so infos stay valid while the
// extension is unloaded.
G_DEFINE_TYPE_WITH_CODE(HostFileInfo, host_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, fileInfoInterfaceInit))

static void host_file_info_finalize(GObject* object) {
    g_clear_object(&HOST_FILE_INFO(object)->location);
    G_OBJECT_CLASS(host_file_info_parent_class)->finalize(object);
}
static void host_file_info_class_init(HostFileInfoClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = host_file_info_finalize;
}
static void host_file_info_init(HostFileInfo*) {}

// ---------------------------------------------------------------------------------------------
// The module loader: NautilusModule's part, a GTypeModule over the shared object.

G_BEGIN_DECLS
#define HOST_TYPE_MODULE (host_module_get_type())
G_DECLARE_FINAL_TYPE(HostModule, host_module, HOST, MODULE, GTypeModule)
G_END_DECLS

struct _HostModule {
    GTypeModule parent_instance;
    // Null whenever the module is not loaded.
    GModule* library;
    // The three entry points are looked up afresh at each load and cleared at unload, because
    // their addresses are only good while the library is open.
    void (*initialize)(GTypeModule*);
    void (*shutdown)();
    void (*listTypes)(const GType**, int*);
    // Counts loads that succeeded; a failed open or a missing symbol leaves it alone.
    int loads;
    int unloads;
};

G_DEFINE_TYPE(HostModule, host_module, G_TYPE_TYPE_MODULE)

static gboolean host_module_load(GTypeModule* gmodule) {
    // GTypeModule calls this when its use count rises from 0 to 1, and returning FALSE makes
    // g_type_module_use fail in turn.
    HostModule* module = HOST_MODULE(gmodule);
    module->library = g_module_open(PELORIN_EXTENSION_MODULE, GModuleFlags(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
    if (!module->library) {
        g_printerr("cannot open %s: %s\n", PELORIN_EXTENSION_MODULE, g_module_error());
        return FALSE;
    }
    // All three symbols are required before any module code is called, so a library lacking one
    // can be closed with nothing to undo.
    if (!g_module_symbol(module->library, "nautilus_module_initialize",
                         reinterpret_cast<gpointer*>(&module->initialize)) ||
        !g_module_symbol(module->library, "nautilus_module_shutdown", reinterpret_cast<gpointer*>(&module->shutdown)) ||
        !g_module_symbol(module->library, "nautilus_module_list_types",
                         reinterpret_cast<gpointer*>(&module->listTypes))) {
        g_module_close(module->library);
        module->library = nullptr;
        return FALSE;
    }
    // The module registers its types against this GTypeModule here, and does so again on every
    // load.
    module->initialize(gmodule);
    ++module->loads;
    return TRUE;
}

static void host_module_unload(GTypeModule* gmodule) {
    HostModule* module = HOST_MODULE(gmodule);
    // Shutdown runs before the close because its code lives in the library being closed.
    module->shutdown();
    g_module_close(module->library);
    module->library = nullptr;
    module->initialize = nullptr;
    module->shutdown = nullptr;
    module->listTypes = nullptr;
    ++module->unloads;
}

static void host_module_class_init(HostModuleClass* klass) {
    G_TYPE_MODULE_CLASS(klass)->load = host_module_load;
    G_TYPE_MODULE_CLASS(klass)->unload = host_module_unload;
}
static void host_module_init(HostModule*) {}

// ---------------------------------------------------------------------------------------------
// What the extension asks the desktop to open: caught here, in the executable, which comes
// before GIO in the order symbols are looked up, so the module's call lands in this function.

namespace {

// With passThrough off, URLs are only recorded. pending counts launches forwarded to GIO whose
// completion has not yet arrived. failures is filled only for forwarded launches whose caller gave
// no callback, as otherwise the caller receives the result itself.
struct Opener {
    bool passThrough = false;
    int pending = 0;
    std::vector<std::string> urls;
    std::vector<std::string> failures;
    std::vector<int> pids;
} gOpener;

// Carries the caller's callback and data across the real launch; made with new when forwarding and
// deleted in onLaunchFinished.
struct Forward {
    GAsyncReadyCallback callback;
    gpointer userData;
};

void onLaunched(GAppLaunchContext*, GAppInfo*, GVariant* platformData, gpointer) {
    gint32 pid = 0;
    // The platform data is a dictionary in which the pid may be absent; then the launch leaves no
    // pid.
    if (platformData && g_variant_lookup(platformData, "pid", "i", &pid)) gOpener.pids.push_back(pid);
}

void onLaunchFinished(GObject* source, GAsyncResult* result, gpointer data) {
    // Takes ownership first, so the Forward is freed on both the early return and the normal path.
    std::unique_ptr<Forward> forward(static_cast<Forward*>(data));
    --gOpener.pending;
    if (forward->callback) {
        // The result goes to the caller unfinished, because the caller's callback is the one to
        // call the finish function on it.
        forward->callback(source, result, forward->userData);
        return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        gOpener.failures.push_back(error ? error->message : "failed");
        g_clear_error(&error);
    }
}

} // namespace

// C linkage and default visibility keep the name visible to the dynamic linker; hidden, the
// module's call would go straight to GIO.
extern "C" __attribute__((visibility("default"))) void g_app_info_launch_default_for_uri_async(
    const char* uri, GAppLaunchContext* context, GCancellable* cancellable, GAsyncReadyCallback callback,
    gpointer userData) {
    // Recorded before the mode is looked at, so a URL is listed even when its launch fails later.
    gOpener.urls.emplace_back(uri);
    if (!gOpener.passThrough) {
        if (callback) {
            // The task has no source object, as the matching finish function expects. Its callback
            // runs on a later turn of the main loop and is not counted in pending, so activate has
            // to drain the loop to deliver it.
            GTask* task = g_task_new(nullptr, cancellable, callback, userData);
            g_task_return_boolean(task, TRUE);
            g_object_unref(task);
        }
        return;
    }
    using Launch = void (*)(const char*, GAppLaunchContext*, GCancellable*, GAsyncReadyCallback, gpointer);
    // RTLD_NEXT finds the definition after this one in lookup order; calling the function by name
    // would recurse into this one.
    static const auto real = reinterpret_cast<Launch>(dlsym(RTLD_NEXT, "g_app_info_launch_default_for_uri_async"));
    // Both branches yield a reference owned here, so one unref at the end fits either. A context
    // is made even when the caller passed none, since its "launched" signal is where the pids come
    // from.
    GAppLaunchContext* launchContext = context ? G_APP_LAUNCH_CONTEXT(g_object_ref(context))
                                               : g_app_launch_context_new();
    g_signal_connect(launchContext, "launched", G_CALLBACK(onLaunched), nullptr);
    // Raised before the call, so the count already covers this launch when its completion lowers
    // it.
    ++gOpener.pending;
    real(uri, launchContext, cancellable, onLaunchFinished, new Forward{callback, userData});
    g_object_unref(launchContext);
}

// ---------------------------------------------------------------------------------------------
// The log: one writer for the whole process, installed before anything logs.

namespace {

std::vector<pelorin::extension_test::LogLine>& logLines() {
    // Built on first use, so a message logged during static initialisation finds the vector ready.
    static std::vector<pelorin::extension_test::LogLine> lines;
    return lines;
}

GLogWriterOutput captureLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
    pelorin::extension_test::LogLine line{level, {}, {}, {}, {}};
    for (gsize i = 0; i < count; ++i) {
        const std::string key = fields[i].key;
        // A negative length marks a nul-terminated string. A field with an explicit length may
        // hold binary data, so it is read as text only under the four names kept here, and then
        // for exactly that many bytes: length 5 gives 5 characters.
        if (fields[i].length < 0 || key == "MESSAGE" || key == "SYSLOG_IDENTIFIER" || key == "GLIB_DOMAIN" ||
            key == "PRIORITY") {
            const auto* text = static_cast<const char*>(fields[i].value);
            const std::string value = fields[i].length < 0 ? std::string(text) : std::string(text, fields[i].length);
            if (key == "MESSAGE") line.message = value;
            else if (key == "SYSLOG_IDENTIFIER") line.identifier = value;
            else if (key == "GLIB_DOMAIN") line.domain = value;
            else if (key == "PRIORITY") line.priority = value;
        }
    }
    logLines().push_back(line);
    // Warnings and criticals also show in the test's output.
    if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING))
        return g_log_writer_standard_streams(level, fields, count, nullptr);
    // Marks the message as dealt with, so lower levels are stored without being printed.
    return G_LOG_WRITER_HANDLED;
}

struct LogWriterInstaller {
    // GLib accepts a writer function only once per process, so this is done by a single static
    // object.
    LogWriterInstaller() { g_log_set_writer_func(captureLog, nullptr, nullptr); }
} gLogWriterInstaller;

} // namespace

// ---------------------------------------------------------------------------------------------

namespace pelorin::extension_test {

namespace fs = std::filesystem;

// The type is read from the disk now. A path that does not exist gets G_FILE_TYPE_UNKNOWN, and a
// link to a folder counts as a folder because links are followed.
FileInfo FileInfo::local(const fs::path& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    const GFileType type = g_file_query_file_type(file, G_FILE_QUERY_INFO_NONE, nullptr);
    FileInfo info;
    auto* object = static_cast<HostFileInfo*>(g_object_new(HOST_TYPE_FILE_INFO, nullptr));
    // The reference from g_file_new_for_path passes to the object, so it is not released here.
    object->location = file;
    object->type = type;
    info.object_.reset(G_OBJECT(object), GObjectUnref());
    return info;
}

// Nothing is looked up: the caller states the type, which allows URIs that are not local or do not
// exist.
FileInfo FileInfo::at(const std::string& uri, GFileType type) {
    FileInfo info;
    auto* object = static_cast<HostFileInfo*>(g_object_new(HOST_TYPE_FILE_INFO, nullptr));
    object->location = g_file_new_for_uri(uri.c_str());
    object->type = type;
    info.object_.reset(G_OBJECT(object), GObjectUnref());
    return info;
}

NautilusFileInfo* FileInfo::get() const { return NAUTILUS_FILE_INFO(object_.get()); }
void FileInfo::setGone(bool gone) const { HOST_FILE_INFO(object_.get())->gone = gone; }

// Looks at direct children only and returns the first with that label, or null. The pointer is
// good only while this node's children stay unchanged.
const MenuNode* MenuNode::child(const std::string& wanted) const {
    for (const auto& c : children)
        if (c.label == wanted) return &c;
    return nullptr;
}

std::vector<std::string> MenuNode::childLabels() const {
    std::vector<std::string> out;
    for (const auto& c : children) out.push_back(c.label);
    return out;
}

namespace {

HostModule* theModule() {
    // A GTypeModule lives for ever once used, as in Files.
    static HostModule* module = static_cast<HostModule*>(g_object_new(HOST_TYPE_MODULE, nullptr));
    return module;
}

// Copies an item and, by recursion, its whole submenu. g_object_get returns copies of the strings
// and a new reference to the menu, hence the frees and the unref; a null name or label becomes an
// empty string.
MenuNode nodeOf(NautilusMenuItem* item) {
    MenuNode node;
    gchar* name = nullptr;
    gchar* label = nullptr;
    NautilusMenu* submenu = nullptr;
    g_object_get(item, "name", &name, "label", &label, "menu", &submenu, nullptr);
    node.name = name ? name : "";
    node.label = label ? label : "";
    g_free(name);
    g_free(label);
    // The node holds its own reference, so it can still be activated after the list it came from
    // has been freed.
    node.item = std::shared_ptr<NautilusMenuItem>(NAUTILUS_MENU_ITEM(g_object_ref(item)), GObjectUnref());
    if (submenu) {
        GList* items = nautilus_menu_get_items(submenu);
        for (GList* l = items; l; l = l->next) node.children.push_back(nodeOf(NAUTILUS_MENU_ITEM(l->data)));
        if (items) nautilus_menu_item_list_free(items);
        g_object_unref(submenu);
    }
    return node;
}

// PELORIN_TESTING as the module should see it, for one call.
class HarnessFlag {
public:
    explicit HarnessFlag(bool on) {
        // An unset variable leaves saved_ empty, which differs from one set to an empty string, so
        // the destructor restores either exactly. Nested flags undo in reverse order.
        if (const char* v = std::getenv("PELORIN_TESTING")) saved_ = v;
        if (on) ::setenv("PELORIN_TESTING", "1", 1);
        else ::unsetenv("PELORIN_TESTING");
    }
    ~HarnessFlag() {
        if (saved_) ::setenv("PELORIN_TESTING", saved_->c_str(), 1);
        else ::unsetenv("PELORIN_TESTING");
    }

private:
    std::optional<std::string> saved_;
};

} // namespace

ExtensionHost::ExtensionHost() {
    GTypeModule* module = G_TYPE_MODULE(theModule());
    g_type_module_set_name(module, PELORIN_EXTENSION_MODULE);
    if (!g_type_module_use(module)) throw std::runtime_error("the module did not load");
    const GType* types = nullptr;
    int count = 0;
    theModule()->listTypes(&types, &count);
    // Checked before types[0] is read, since an empty list would have no such element.
    if (count != 1) throw std::runtime_error("the module lists " + std::to_string(count) + " types");
    // The array belongs to the module, so the type is copied out before the module is let go.
    type_ = types[0];
    // Files lets go of the module after listing its types; making an object loads it again.
    g_type_module_unuse(module);
    HarnessFlag harness(false);
    // The first host made in a process thus takes loads() from 1 to 2, and the provider it keeps
    // holds the module in use.
    provider_ = makeProvider();
}

ExtensionHost& ExtensionHost::shared() {
    static ExtensionHost host;
    return host;
}

int ExtensionHost::loads() const { return theModule()->loads; }
int ExtensionHost::unloads() const { return theModule()->unloads; }

// Each call makes a separate provider, and the reference from g_object_new is handed to the
// returned ObjectRef.
ObjectRef ExtensionHost::makeProvider() const {
    HarnessFlag harness(false);
    return ObjectRef(G_OBJECT(g_object_new(type_, nullptr)));
}

std::vector<MenuNode> ExtensionHost::fileItems(const std::vector<FileInfo>& selection, bool harness) const {
    GList* files = nullptr;
    // Prepending from the back keeps the selection's order without walking the list for each
    // append: a, b, c goes in as c, b, a and reads a, b, c.
    for (auto it = selection.rbegin(); it != selection.rend(); ++it) files = g_list_prepend(files, it->get());
    GList* items = nullptr;
    {
        // The flag covers the provider's call alone; the copying below and any later activation
        // run with the variable restored.
        HarnessFlag flag(harness);
        items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider_.get()), files);
    }
    // Frees the list cells only, as the infos still belong to the selection.
    g_list_free(files);
    std::vector<MenuNode> out;
    for (GList* l = items; l; l = l->next) out.push_back(nodeOf(NAUTILUS_MENU_ITEM(l->data)));
    if (items) nautilus_menu_item_list_free(items);
    return out;
}

bool ExtensionHost::backgroundItemsEmpty(const FileInfo& folder) const {
    HarnessFlag flag(false);
    GList* items = nautilus_menu_provider_get_background_items(NAUTILUS_MENU_PROVIDER(provider_.get()), folder.get());
    // GLib's empty list is the null pointer, so no further count is needed.
    const bool empty = items == nullptr;
    if (items) nautilus_menu_item_list_free(items);
    return empty;
}

void ExtensionHost::activate(const MenuNode& entry) const {
    // Runs the module's handler at once, which may raise pending before the wait below begins.
    nautilus_menu_item_activate(entry.item.get());
    // The launch finishes on later turns of the main loop; a stuck one fails the test's timeout.
    while (gOpener.pending > 0) g_main_context_iteration(nullptr, TRUE);
    // Delivers what is already queued, such as the callback of a launch that was only recorded. It
    // must not block, since with nothing pending no event might ever come.
    while (g_main_context_iteration(nullptr, FALSE)) {}
}

namespace opener {
// Returns a copy, so a list a test already holds is unaffected by a later clear.
std::vector<std::string> urls() { return gOpener.urls; }
// Empties the records but leaves passThrough and pending alone, so the chosen mode outlasts a
// clear.
void clear() {
    gOpener.urls.clear();
    gOpener.failures.clear();
    gOpener.pids.clear();
}
void setPassThrough(bool on) { gOpener.passThrough = on; }
std::vector<std::string> failures() { return gOpener.failures; }
std::vector<int> launchedPids() { return gOpener.pids; }
} // namespace opener

namespace logs {
std::vector<LogLine> lines() { return logLines(); }
void clear() { logLines().clear(); }
// Keeps the order of logging and leaves out lines from GTK, GLib or the tests that carry another
// identifier or none.
std::vector<std::string> extensionMessages() {
    std::vector<std::string> out;
    for (const auto& line : logLines())
        if (line.identifier == "com.pelorin.finder") out.push_back(line.message);
    return out;
}
} // namespace logs

} // namespace pelorin::extension_test
