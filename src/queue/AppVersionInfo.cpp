/*
 * Passes on the platform layer's version and build strings, putting "0" in place of an empty one.
 */
#include "queue/AppVersionInfo.h"

#include "platform/Version.h"

namespace pelorin::queue::AppVersionInfo {

std::string version() {
    std::string v = platform::appVersion();
    return v.empty() ? "0" : v;
}

std::string build() {
    std::string b = platform::appBuild();
    return b.empty() ? "0" : b;
}

} // namespace pelorin::queue::AppVersionInfo
