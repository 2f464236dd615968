// Facts about this machine and process, for provenance records and memory policies.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace pelorin::platform::process {

// From /etc/os-release: NAME (e.g. "Debian GNU/Linux") and VERSION_ID (e.g. "12"); "Linux"/"" otherwise.
std::string osName();
std::string osVersion();
// uname release, e.g. "6.1.0-18-amd64".
std::string kernelRelease();
std::string hostName();
unsigned processorCount();
// Physical memory in bytes (sysconf), bounded by cgroup v2 memory.max when that is set.
std::uint64_t physicalMemory();
// MemAvailable from /proc/meminfo in bytes, bounded by the cgroup's remaining room; 0 if unknown.
std::uint64_t availableMemory();
// This process's resident memory in bytes (VmRSS of /proc/self/status); 0 if unknown.
std::uint64_t residentMemory();
// Hands the allocator's free memory back to the system (malloc_trim over every arena): after big
// work the freed pages of its many threads' arenas otherwise stay resident. Takes a few
// milliseconds for a large heap; any thread.
void returnFreeMemory();
// The running executable's path (/proc/self/exe).
std::string executablePath();
// When the process with this id started, in clock ticks since boot (/proc/<pid>/stat): with the id,
// it names one process for good, as ids are reused. Nothing when no such process runs.
std::optional<std::uint64_t> startTime(long pid);
// True when PELORIN_TESTING=1 (the test harness is running this process).
bool runningUnderTests();
// Whether a session bus exists: its address is set, or $XDG_RUNTIME_DIR/bus is a socket. Talking to
// the desktop must never start a bus or pop up anything, so only an existing one counts.
bool sessionBusAvailable();

} // namespace pelorin::platform::process
