// The export backend the application hands to the agent job service, and whether exports are
// idle (nothing running, nothing queued). Main thread.
#pragma once
#include "agent/service/AgentExportBackend.h"

namespace pelorin::app {

agent::AgentExportBackend makeExportBackend();
bool exportIdle();

} // namespace pelorin::app
