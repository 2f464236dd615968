// The application's version and build strings, as receipts and reports record them.
#pragma once
#include <string>

namespace pelorin::queue::AppVersionInfo {

// The release version (e.g. "1.0.0"), or "0" when the build carries none. Never fails.
std::string version();
// The build number (e.g. "100"), a different string from the version; "0" when absent. Never fails.
std::string build();

} // namespace pelorin::queue::AppVersionInfo
