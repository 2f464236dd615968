// A stand-in for GNOME Files that loads PelorinFinder.so the way Files does and drives it: fake
// file infos over real files, the menu read back as a tree of labels, entries activated, the URLs
// the extension opens and the lines it logs caught in process. One per process, main thread only.
#pragma once
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _NautilusFileInfo NautilusFileInfo;
typedef struct _NautilusMenuItem NautilusMenuItem;

namespace pelorin::extension_test {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
using ObjectRef = std::unique_ptr<GObject, GObjectUnref>;

// A file info as Files hands them over: its location, the type Files reports (what a link
// points to) and whether the file is gone. Copies are the same info (one file selected twice).
class FileInfo {
public:
    // Over a real path; the type is read following links.
    static FileInfo local(const std::filesystem::path& path);
    // Over any location (a place without a local path, say) with the type given.
    static FileInfo at(const std::string& uri, GFileType type);

    NautilusFileInfo* get() const;
    void setGone(bool gone) const;

private:
    std::shared_ptr<GObject> object_;
};

struct MenuNode {
    std::string name;
    std::string label;
    std::vector<MenuNode> children;
    std::shared_ptr<NautilusMenuItem> item;

    const MenuNode* child(const std::string& label) const;
    std::vector<std::string> childLabels() const;
};

struct LogLine {
    GLogLevelFlags level;
    std::string identifier; // SYSLOG_IDENTIFIER
    std::string domain;     // GLIB_DOMAIN
    std::string priority;   // PRIORITY
    std::string message;
};

class ExtensionHost {
public:
    // Loads the module on first use: opened lazy and local, initialised through a GTypeModule,
    // its types listed, unloaded and loaded again when the provider is made, as Files does.
    static ExtensionHost& shared();

    GType providerType() const { return type_; }
    int loads() const;
    int unloads() const;
    // A provider as Files makes it (its creation logs when the menu is switched on).
    ObjectRef makeProvider() const;

    // get_file_items for the selection, with PELORIN_TESTING cleared unless harness is true (the
    // module's model then resolves no shared folder). The top-level items; empty for no menu.
    std::vector<MenuNode> fileItems(const std::vector<FileInfo>& selection, bool harness = false) const;
    bool backgroundItemsEmpty(const FileInfo& folder) const;

    // Activates the entry and lets the main loop run until every launch it started has finished.
    void activate(const MenuNode& entry) const;

private:
    ExtensionHost();
    GType type_ = G_TYPE_INVALID;
    ObjectRef provider_;
};

// The URLs the extension asked the desktop to open, in order. By default they are only recorded;
// with passThrough the real GIO launch runs too (the default handler of the URL's scheme).
namespace opener {
std::vector<std::string> urls();
void clear();
void setPassThrough(bool on);
// Launches that finished with an error, and the process ids the desktop reported.
std::vector<std::string> failures();
std::vector<int> launchedPids();
} // namespace opener

// Every structured log line written in this process since the last clear.
namespace logs {
std::vector<LogLine> lines();
void clear();
// The messages of the extension's own lines (SYSLOG_IDENTIFIER com.pelorin.finder).
std::vector<std::string> extensionMessages();
} // namespace logs

} // namespace pelorin::extension_test
