/*
 * Builds, by plain string concatenation, the introspection XML for the two interfaces on the bus
 * object. One document is assembled from the intents' declarations, the option tables and the app
 * shortcuts, so a change there shows up without an edit here; the argument names and D-Bus types
 * are written by hand. Text flows from those tables through the annotation helper, which escapes
 * it, into method elements and then into the interface. The other document is a fixed literal. The
 * functions keep no state between calls, so their order does not matter.
 */
#include "agent/dbus/AgentIntentsInterface.h"

#include "agent/service/AgentIntents.h"

#include <string_view>

namespace pelorin::agent::AgentIntentsInterface {

namespace {

// Works in a single pass, so the ampersand of an entity it has just written is not escaped again.
// Bytes of multi-byte UTF-8 characters match none of the cases and pass through unchanged. The
// apostrophe can stay as it is because values are placed between double quotes.
std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Only the value is escaped: the name goes in verbatim after the prefix, so it must hold no XML
// special characters.
std::string annotation(std::string_view name, std::string_view value, std::string_view indent) {
    return std::string(indent) + "<annotation name=\"" + annotationPrefix + std::string(name) + "\" value=\"" +
           escaped(value) + "\"/>\n";
}

// Returns unescaped text; the annotation call that receives it does the escaping, and escaping
// here too would double it.
template <class Option> std::string optionList() {
    std::string out;
    for (const auto& c : IntentOptionTable<Option>::cases) {
        if (!out.empty()) out += ", ";
        out += std::string(c.rawValue) + " \u201C" + std::string(c.title) + "\u201D";
    }
    return out;
}

// The views must outlive the call that renders them (the callers pass literals), while annotations
// is owned and holds finished XML that is inserted without further escaping.
struct Arg {
    std::string_view name;
    std::string_view type;
    std::string_view direction;
    std::string annotations;
};

std::string method(const IntentDeclaration& declaration, const std::vector<Arg>& args) {
    const char* in = "      ";
    std::string out = "    <method name=\"" + std::string(declaration.method) + "\">\n";
    if (!declaration.title.empty()) out += annotation("Title", declaration.title, in);
    out += annotation("Description", declaration.description, in);
    for (const auto& shortcut : PelorinAppShortcuts::appShortcuts()) {
        // Shortcuts are tied to an intent by its method name alone, so renaming one side drops the
        // annotations silently.
        if (shortcut.intent != declaration.method) continue;
        out += annotation("Shortcut.Title", shortcut.shortTitle, in);
        out += annotation("Shortcut.Phrase", shortcut.phrase(PelorinAppShortcuts::applicationName), in);
    }
    for (const auto& p : declaration.parameters) {
        // Joins title, default and note with semicolons: title Scale, default 2 and note "whole
        // numbers" would give "Scale; default 2; whole numbers".
        std::string value = std::string(p.title) + "; " +
                            (p.defaultValue.empty() ? std::string("no default")
                                                    : "default " + std::string(p.defaultValue));
        if (!p.note.empty()) value += "; " + std::string(p.note);
        out += annotation("Parameter." + std::string(p.key), value, in);
    }
    for (const auto& a : args) {
        out += std::string(in) + "<arg name=\"" + std::string(a.name) + "\" type=\"" + std::string(a.type) +
               "\" direction=\"" + std::string(a.direction) + "\"";
        // An argument without annotations closes itself; otherwise its nested lines, each already
        // ending in a newline, come before the closing tag.
        out += a.annotations.empty() ? "/>\n" : ">\n" + a.annotations + std::string(in) + "</arg>\n";
    }
    return out + "    </method>\n";
}

} // namespace

std::string xml() {
    const char* argIndent = "        ";
    const std::string images = annotation("Title", "Images", argIndent);
    const std::string entity = annotation("Entity", RecipeEntity::typeName, argIndent);
    const std::string files = annotation("Title", "Files", argIndent);

    std::string out = "<node>\n  <interface name=\"" + std::string(interfaceName) + "\">\n";
    out += annotation("Option.Size", optionList<EnlargeSizeOption>(), "    ");
    out += annotation("Option.Method", optionList<EnlargeMethodOption>(), "    ");
    out += annotation("Option.Format", optionList<EnlargeFormatOption>(), "    ");
    out += annotation("Entity", std::string(RecipeEntity::typeName) + ": (id, name)", "    ");

    // The order of the arguments is the wire signature: here "asa{sv}" in and "as" out.
    out += method(EnlargeImagesIntent::declaration(),
                  {{"images", "as", "in", images}, {"parameters", "a{sv}", "in", ""}, {"files", "as", "out", files}});
    out += method(RunRecipeIntent::declaration(),
                  {{"recipe", "s", "in", annotation("Title", "Recipe", argIndent) + entity},
                   {"images", "as", "in", images},
                   {"parameters", "a{sv}", "in", ""},
                   {"files", "as", "out", files}});
    out += method(GetRecipesIntent::declaration(), {{"recipes", "a(ss)", "out", entity}});
    // Declared in place with an empty title and no parameters, so method() writes no Title or
    // Parameter annotation for it.
    out +=
        method({"RecipeEntities",
                "",
                "The Pelorin Recipes with these ids, in the order given; an id without a usable recipe gives nothing.",
                {}},
               {{"ids", "as", "in", ""}, {"recipes", "a(ss)", "out", entity}});
    return out + "  </interface>\n</node>\n";
}

std::string applicationXml() {
    return "<node>\n"
           "  <interface name=\"org.freedesktop.Application\">\n"
           "    <method name=\"Activate\">\n"
           "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
           "    </method>\n"
           "    <method name=\"Open\">\n"
           "      <arg type=\"as\" name=\"uris\" direction=\"in\"/>\n"
           "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
           "    </method>\n"
           "    <method name=\"ActivateAction\">\n"
           "      <arg type=\"s\" name=\"action_name\" direction=\"in\"/>\n"
           "      <arg type=\"av\" name=\"parameter\" direction=\"in\"/>\n"
           "      <arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>\n"
           "    </method>\n"
           "  </interface>\n"
           "</node>\n";
}

} // namespace pelorin::agent::AgentIntentsInterface
