/*
 * Sends log messages to syslog over a connection that opens on the first write. One mutex guards
 * the identifier and the open flag, so changing the subsystem closes the connection and the next
 * write opens it again under the new name.
 */
#include "platform/Log.h"

#include <mutex>
#include <string>
#include <syslog.h>

namespace pelorin::platform::log {

namespace {
std::mutex gMutex;
std::string gIdent = "com.pelorin.app";
bool gOpen = false;

int priority(Level level) {
    switch (level) {
    case Level::debug: return LOG_DEBUG;
    case Level::info: return LOG_INFO;
    case Level::notice: return LOG_NOTICE;
    case Level::error: return LOG_ERR;
    case Level::fault: return LOG_CRIT;
    }
    return LOG_INFO;
}
} // namespace

void setSubsystem(std::string_view subsystem) {
    std::lock_guard lock(gMutex);
    gIdent = subsystem;
    // openlog was given a pointer into the previous identifier text, so the connection closes
    // before the mutex is released and another write can use it.
    if (gOpen) {
        ::closelog();
        gOpen = false;
    }
}

void write(std::string_view category, Level level, std::string_view message) {
    std::lock_guard lock(gMutex);
    if (!gOpen) {
        // openlog keeps the pointer: gIdent lives for the process.
        ::openlog(gIdent.c_str(), LOG_PID, LOG_USER);
        gOpen = true;
    }
    ::syslog(priority(level), "[%.*s] %.*s", static_cast<int>(category.size()), category.data(),
             static_cast<int>(message.size()), message.data());
}

} // namespace pelorin::platform::log
