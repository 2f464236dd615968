/*
 * Hands router messages to the platform log, copying the view into a string so the prefix can be
 * joined on.
 */
#include "agent/AgentRouter.h"

#include "platform/Log.h"

#include <string>

namespace pelorin::agent {

void AgentRouter::log(std::string_view message) {
    platform::log::write("agent", platform::log::Level::error, "agent: " + std::string(message));
}

} // namespace pelorin::agent
