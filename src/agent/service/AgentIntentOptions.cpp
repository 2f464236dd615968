/*
 * Translates an intent's format and method choices into the agent protocol's values through their
 * shared raw text, and supplies the fixed table of shortcuts.
 */
#include "agent/service/AgentIntentOptions.h"

namespace pelorin::agent {

AgentFormat agentFormat(EnlargeFormatOption option) {
    // A raw value the protocol does not know becomes same.
    return fromWire<AgentFormat>(rawValue(option)).value_or(AgentFormat::same);
}

AgentMethod agentMethod(EnlargeMethodOption option) {
    return fromWire<AgentMethod>(rawValue(option)).value_or(AgentMethod::exact);
}

namespace PelorinAppShortcuts {

std::vector<AppShortcut> appShortcuts() {
    return {
        {"EnlargeImages", "Enlarge images with ", "", "Enlarge Images", "arrow.up.left.and.arrow.down.right"},
        {"RunRecipe", "Run a ", " recipe", "Run Recipe", "wand.and.stars"},
    };
}

} // namespace PelorinAppShortcuts

} // namespace pelorin::agent
