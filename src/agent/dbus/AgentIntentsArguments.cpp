/*
 * Turns the GVariant arguments of a bus call into intent records. Each entry point takes the
 * tuple's children by position, reads the image list with locations(), and walks the a{sv}
 * dictionary with eachParameter(), whose callback converts each value by key. Images sent as
 * descriptors are gathered apart and appended after the listed ones. GDBus checks a call against
 * the registered signature before the handler runs, so explicit type checks are needed only for
 * the values inside the dictionary. Problems leave as exceptions, so no half-filled intent is
 * returned.
 */
#include "agent/dbus/AgentIntentsArguments.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <set>

namespace pelorin::agent::AgentIntentsArguments {

namespace {

// Gives back the one reference that child() or the dictionary iterator handed over, also when a
// refusal throws.
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

std::string inQuotes(const std::string& key) { return "\u201C" + key + "\u201D"; }

[[noreturn]] void refuse(const std::string& sentence) { throw InvalidArguments(sentence); }

std::string string(const std::string& key, GVariant* value) {
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        refuse("Parameter " + inQuotes(key) + " must be a string.");
    return g_variant_get_string(value, nullptr);
}

// Accepts D-Bus integers of every width, since callers' tools pick different ones, but not
// doubles. The sign and range are not judged here: -5 is returned as -5.
std::int64_t integer(const std::string& key, GVariant* value) {
    switch (g_variant_classify(value)) {
    case G_VARIANT_CLASS_BYTE: return g_variant_get_byte(value);
    case G_VARIANT_CLASS_INT16: return g_variant_get_int16(value);
    case G_VARIANT_CLASS_UINT16: return g_variant_get_uint16(value);
    case G_VARIANT_CLASS_INT32: return g_variant_get_int32(value);
    case G_VARIANT_CLASS_UINT32: return g_variant_get_uint32(value);
    case G_VARIANT_CLASS_INT64: return g_variant_get_int64(value);
    case G_VARIANT_CLASS_UINT64:
        // 9223372036854775807 still fits the signed result; one more does not and falls through to
        // the refusal.
        if (g_variant_get_uint64(value) <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(g_variant_get_uint64(value));
        break;
    default: break;
    }
    refuse("Parameter " + inQuotes(key) + " must be a whole number.");
}

// Two kinds of failure: a value that is not a string ends in InvalidArguments, a string that names
// no option in AgentIntentFailure.
template <class Option> Option option(const std::string& key, GVariant* value, const std::string& what) {
    auto raw = string(key, value);
    if (auto o = optionFromRawValue<Option>(raw)) return *o;
    throw AgentIntentFailure(AgentErrorCode::invalidArgument, "Unknown " + what + " \u201C" + raw + "\u201D.");
}

std::vector<IntentFile> locations(GVariant* images) {
    std::vector<IntentFile> files;
    GVariantIter it;
    g_variant_iter_init(&it, images);
    const gchar* text = nullptr;
    while (g_variant_iter_next(&it, "&s", &text)) files.push_back(IntentFile::at(text));
    return files;
}

// (name, descriptor index) pairs; each descriptor is duplicated from the call's list and owned.
std::vector<IntentFile> contents(const std::string& key, GVariant* value, GUnixFDList* fds) {
    if (!g_variant_is_of_type(value, G_VARIANT_TYPE("a(sh)")))
        refuse("Parameter " + inQuotes(key) + " must be a list of (name, descriptor) pairs.");
    std::vector<IntentFile> files;
    GVariantIter it;
    g_variant_iter_init(&it, value);
    const gchar* name = nullptr;
    gint32 handle = -1;
    // "h" carries an index into the call's descriptor list, not a descriptor. With one descriptor
    // attached, index 0 is good and index 1 is refused; without a list, every index is refused.
    while (g_variant_iter_next(&it, "(&sh)", &name, &handle)) {
        int fd = -1;
        if (fds && handle >= 0 && handle < g_unix_fd_list_get_length(fds))
            fd = g_unix_fd_list_get(fds, handle, nullptr);
        if (fd < 0)
            refuse("Parameter " + inQuotes(key) + " names descriptor " + std::to_string(handle) +
                   ", which the call does not carry.");
        files.push_back(IntentFile::withContent(name, fd));
    }
    return files;
}

// Calls take(key, value) for each entry; unknown and repeated keys are refused.
template <class Take> void eachParameter(GVariant* parameters, const std::set<std::string>& known, Take take) {
    std::set<std::string> seen;
    GVariantIter it;
    g_variant_iter_init(&it, parameters);
    const gchar* rawKey = nullptr;
    GVariant* rawValue = nullptr;
    while (g_variant_iter_next(&it, "{&sv}", &rawKey, &rawValue)) {
        // The iterator lends the key but hands over a reference to the value, so the value is
        // wrapped before a check can throw.
        Variant value(rawValue);
        std::string key = rawKey;
        if (!known.count(key)) refuse("Unknown parameter " + inQuotes(key) + ".");
        // GVariant dictionaries may hold the same key twice; refusing it avoids letting the later
        // entry win.
        if (!seen.insert(key).second) refuse("Parameter " + inQuotes(key) + " is given twice.");
        take(key, value.get());
    }
}

// The returned reference is a temporary at the call sites: child(...).get() stays valid until the
// end of the full expression, so it may be passed as an argument but not stored.
Variant child(GVariant* tuple, std::size_t index) { return Variant(g_variant_get_child_value(tuple, index)); }

} // namespace

EnlargeImagesIntent enlargeImages(GVariant* arguments, GUnixFDList* fds) {
    EnlargeImagesIntent intent;
    intent.images = locations(child(arguments, 0).get());
    std::vector<IntentFile> staged;
    eachParameter(child(arguments, 1).get(), {"size", "longEdgePixels", "method", "format", "saveTo", "imageContents"},
                  [&](const std::string& key, GVariant* value) {
                      // The last branch takes whatever key is left, so a key added to the set
                      // above needs a branch of its own or it is read as image contents.
                      if (key == "size") intent.size = string(key, value);
                      else if (key == "longEdgePixels") intent.longEdgePixels = integer(key, value);
                      else if (key == "method") intent.method = option<EnlargeMethodOption>(key, value, "method");
                      else if (key == "format") intent.format = option<EnlargeFormatOption>(key, value, "format");
                      else if (key == "saveTo") intent.saveTo = IntentFile::at(string(key, value));
                      else staged = contents(key, value, fds);
                  });
    // Two listed images and one sent by descriptor give three, with the descriptor's last,
    // wherever "imageContents" stood in the dictionary.
    intent.images.insert(intent.images.end(), staged.begin(), staged.end());
    return intent;
}

RunRecipeIntent runRecipe(GVariant* arguments, GUnixFDList* fds) {
    RunRecipeIntent intent;
    intent.recipe = g_variant_get_string(child(arguments, 0).get(), nullptr);
    intent.images = locations(child(arguments, 1).get());
    std::vector<IntentFile> staged;
    eachParameter(child(arguments, 2).get(), {"saveTo", "imageContents"}, [&](const std::string& key, GVariant* value) {
        if (key == "saveTo") intent.saveTo = IntentFile::at(string(key, value));
        else staged = contents(key, value, fds);
    });
    intent.images.insert(intent.images.end(), staged.begin(), staged.end());
    return intent;
}

// Reuses the reader for image lists and takes the text back out of location, which relies on
// IntentFile::at filling that member.
std::vector<std::string> ids(GVariant* arguments) {
    std::vector<std::string> out;
    for (const auto& file : locations(child(arguments, 0).get())) out.push_back(*file.location);
    return out;
}

} // namespace pelorin::agent::AgentIntentsArguments
