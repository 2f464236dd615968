#include "extension/PelorinMenuProvider.h"

#include "menumodel/FilesMenuBuilder.h"
#include "menumodel/FilesMenuShared.h"
#include "menumodel/FilesRequestURL.h"
#include "platform/Product.h"

#include <gio/gio.h>
#include <nautilus-extension.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

struct _PelorinMenuProvider {
    GObject parent_instance;
};

namespace {

using namespace pelorin::filesmenu;

// What each entry carries (the test host reads and changes these, as a stale menu might).
constexpr char selectionKey[] = "pelorin-selection"; // GPtrArray of the selection's NautilusFileInfo
constexpr char scaleKey[] = "pelorin-scale";         // enlarge: the scale, as a pointer-sized int
constexpr char recipeKey[] = "pelorin-recipe-id";    // recipe: the recipe id (a C string)

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
template <class T> using GRef = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
using GChars = std::unique_ptr<char, GFree>;

struct PtrArrayUnref {
    void operator()(GPtrArray* array) const { g_ptr_array_unref(array); }
};

// Files' own log, tagged as ours; never openlog(), which would rename Files' lines.
void logLine(const std::string& text) {
    const std::string message = "menu: " + text;
    const GLogField fields[] = {
        {"MESSAGE", message.c_str(), -1},
        {"PRIORITY", "5", -1}, // notice
        {"SYSLOG_IDENTIFIER", "com.pelorin.finder", -1},
        {"GLIB_DOMAIN", "com.pelorin.finder", -1},
    };
    g_log_structured_array(G_LOG_LEVEL_MESSAGE, fields, G_N_ELEMENTS(fields));
}

void logMenuFileState() {
    if (const auto file = FilesMenuShared::read()) {
        logLine("finder-menu.json read: " + std::to_string(file->items.size()) + " items (version " +
                std::to_string(file->version) + ")");
    } else if (!FilesMenuShared::containerPath()) {
        logLine("finder-menu.json unavailable: shared folder unresolved");
    } else {
        logLine("finder-menu.json unavailable: missing or unreadable file");
    }
}

// Files loads the module for every user; the menu is there only for those who switched it on.
// Files asks for the menu when the selection changes and shows it on a later right-click, so a
// choice asks again: switched off in between, it opens nothing.
bool menuEnabled() { return ::access(FilesMenuShared::enabledFlagPath().c_str(), F_OK) == 0; }

bool hasImageExtension(const std::string& path) {
    // ".jpg" alone is a hidden file without an extension, as the standard library reads it.
    std::string extension = std::filesystem::path(path).extension().string();
    if (extension.size() < 2) return false;
    extension.erase(0, 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return FilesMenuBuilder::imageExtensions.count(extension) > 0;
}

// A local folder, or a local regular file with an image extension (a link counts as what it
// points to, as Files reports the type); its path, or nothing.
std::optional<std::string> eligiblePath(NautilusFileInfo* info) {
    GRef<GFile> location(nautilus_file_info_get_location(info));
    if (!location) return std::nullopt;
    GChars path(g_file_get_path(location.get()));
    if (!path) return std::nullopt; // a place without a local path
    switch (nautilus_file_info_get_file_type(info)) {
    case G_FILE_TYPE_DIRECTORY: return std::string(path.get());
    case G_FILE_TYPE_REGULAR:
        if (hasImageExtension(path.get())) return std::string(path.get());
        return std::nullopt;
    default: return std::nullopt;
    }
}

bool anyEligible(GList* files) {
    for (GList* l = files; l; l = l->next)
        if (NAUTILUS_IS_FILE_INFO(l->data) && eligiblePath(NAUTILUS_FILE_INFO(l->data))) return true;
    return false;
}

// The eligible paths of the entry's selection as it is now: items that are gone are dropped. One
// more than the URL may carry is enough to know it cannot be built.
std::vector<std::string> selectedPaths(NautilusMenuItem* item) {
    std::vector<std::string> paths;
    auto* selection = static_cast<GPtrArray*>(g_object_get_data(G_OBJECT(item), selectionKey));
    if (!selection) return paths;
    for (guint i = 0; i < selection->len && paths.size() <= FilesRequestURL::maxPaths; ++i) {
        auto* info = NAUTILUS_FILE_INFO(g_ptr_array_index(selection, i));
        if (nautilus_file_info_is_gone(info)) continue;
        if (auto path = eligiblePath(info)) paths.push_back(std::move(*path));
    }
    return paths;
}

// Asks the desktop to open the URL, as `gio open` does: in process, no shell, not waiting for the
// handler. Errors are ignored; a request that cannot be built opens nothing.
void open(std::string_view host, const std::vector<FilesRequestURL::QueryItem>& items,
          const std::vector<std::string>& paths) {
    const auto url = FilesRequestURL::build(host, items, paths);
    if (!url) return;
    g_app_info_launch_default_for_uri_async(url->c_str(), nullptr, nullptr, nullptr, nullptr);
}

void enlarge(NautilusMenuItem* item, gpointer) {
    try {
        if (!menuEnabled()) return;
        const auto paths = selectedPaths(item);
        if (paths.empty()) return;
        const int scale = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), scaleKey));
        const auto& scales = FilesMenuBuilder::enlargeScales;
        if (std::find(scales.begin(), scales.end(), scale) == scales.end()) return;
        open("enlarge", {{"scale", std::to_string(scale)}}, paths);
    } catch (...) {}
}

void runRecipe(NautilusMenuItem* item, gpointer) {
    try {
        if (!menuEnabled()) return;
        const auto paths = selectedPaths(item);
        if (paths.empty()) return;
        const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), recipeKey));
        if (!id || !*id) return;
        open("recipe", {{"id", id}}, paths);
    } catch (...) {}
}

void editRecipes(NautilusMenuItem*, gpointer) {
    try {
        if (!menuEnabled()) return;
        open("recipes", {}, {});
    } catch (...) {}
}

// The "Pelorin" item and its submenu: the model's entries in order, without its separators
// (Files gives extensions none). Each entry holds the selection for the moment it is chosen.
NautilusMenuItem* buildMenu(GList* files) {
    std::unique_ptr<GPtrArray, PtrArrayUnref> selection(g_ptr_array_new_with_free_func(g_object_unref));
    for (GList* l = files; l; l = l->next)
        if (NAUTILUS_IS_FILE_INFO(l->data)) g_ptr_array_add(selection.get(), g_object_ref(l->data));

    GRef<NautilusMenu> submenu(nautilus_menu_new());
    int position = 0;
    for (const auto& entry : FilesMenuBuilder::build(FilesMenuShared::read())) {
        if (entry.kind == FilesMenuItemModel::Kind::separator) continue;
        const std::string name = "PelorinMenuProvider::entry" + std::to_string(position++);
        GRef<NautilusMenuItem> item(nautilus_menu_item_new(name.c_str(), entry.title.c_str(), nullptr, nullptr));
        GObject* object = G_OBJECT(item.get());
        switch (entry.kind) {
        case FilesMenuItemModel::Kind::enlarge:
            g_object_set_data(object, scaleKey, GINT_TO_POINTER(entry.scale));
            g_signal_connect(object, "activate", G_CALLBACK(enlarge), nullptr);
            break;
        case FilesMenuItemModel::Kind::recipe:
            g_object_set_data_full(object, recipeKey, g_strdup(entry.id.c_str()), g_free);
            g_signal_connect(object, "activate", G_CALLBACK(runRecipe), nullptr);
            break;
        case FilesMenuItemModel::Kind::editRecipes:
            g_signal_connect(object, "activate", G_CALLBACK(editRecipes), nullptr);
            break;
        case FilesMenuItemModel::Kind::separator: break;
        }
        if (entry.kind != FilesMenuItemModel::Kind::editRecipes)
            g_object_set_data_full(object, selectionKey, g_ptr_array_ref(selection.get()),
                                   reinterpret_cast<GDestroyNotify>(g_ptr_array_unref));
        nautilus_menu_append_item(submenu.get(), item.get());
    }

    const std::string product(pelorin::platform::product::name);
    GRef<NautilusMenuItem> top(
        nautilus_menu_item_new("PelorinMenuProvider::Pelorin", product.c_str(), nullptr, nullptr));
    nautilus_menu_item_set_submenu(top.get(), submenu.get());
    return top.release();
}

GList* getFileItems(NautilusMenuProvider*, GList* files) {
    try {
        if (!menuEnabled()) return nullptr;
        logMenuFileState();
        if (!anyEligible(files)) return nullptr;
        return g_list_append(nullptr, buildMenu(files));
    } catch (...) {
        return nullptr;
    }
}

GList* getBackgroundItems(NautilusMenuProvider*, NautilusFileInfo*) { return nullptr; }

void menuProviderInit(NautilusMenuProviderInterface* iface) {
    iface->get_file_items = getFileItems;
    iface->get_background_items = getBackgroundItems;
}

} // namespace

G_DEFINE_DYNAMIC_TYPE_EXTENDED(PelorinMenuProvider, pelorin_menu_provider, G_TYPE_OBJECT, 0,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER, menuProviderInit))

static void pelorin_menu_provider_init(PelorinMenuProvider*) {
    // Files makes the provider once per process; the menu file's state is logged then too.
    try {
        if (menuEnabled()) logMenuFileState();
    } catch (...) {}
}

static void pelorin_menu_provider_class_init(PelorinMenuProviderClass*) {}

static void pelorin_menu_provider_class_finalize(PelorinMenuProviderClass*) {}

void pelorin_menu_provider_register(GTypeModule* module) { pelorin_menu_provider_register_type(module); }
