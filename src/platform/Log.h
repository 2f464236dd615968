// Logging to syslog (journald keeps it): identifier is the subsystem, the category is a prefix.
#pragma once
#include <string_view>

namespace pelorin::platform::log {

enum class Level { debug, info, notice, error, fault };

// subsystem "com.pelorin.app" unless set; never logs from inside the file-manager extension.
void setSubsystem(std::string_view subsystem);
void write(std::string_view category, Level level, std::string_view message);
inline void info(std::string_view category, std::string_view message) { write(category, Level::info, message); }
inline void error(std::string_view category, std::string_view message) { write(category, Level::error, message); }

} // namespace pelorin::platform::log
