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

// org.freedesktop.Application, served on the same object: Activate, Open and ActivateAction,
// through which the desktop starts Pelorin (its desktop entry is D-Bus activatable), hands it
// URLs and files, and answers a notice's action after the program that posted it has quit.
inline constexpr const char* applicationInterfaceName = "org.freedesktop.Application";
std::string applicationXml();

} // namespace pelorin::agent::AgentIntentsInterface
