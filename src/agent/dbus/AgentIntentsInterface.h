// The introspection document of com.pelorin.app.Intents: the four methods with their arguments,
// and annotations that carry what a desktop would show of the intents — titles, descriptions,
// parameters with their defaults, each option's raw value and title, the recipe entity and the
// two app shortcuts with their phrases. Pure; any thread.
#pragma once
#include <string>

namespace pelorin::agent::AgentIntentsInterface {

inline constexpr const char* interfaceName = "com.pelorin.app.Intents";
// Annotation names start with this ("com.pelorin.app.Title", "com.pelorin.app.Option.Size", …).
inline constexpr const char* annotationPrefix = "com.pelorin.app.";

// A <node> document holding the one interface.
std::string xml();

} // namespace pelorin::agent::AgentIntentsInterface
