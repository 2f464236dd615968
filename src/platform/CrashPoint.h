// Test-only crash points: where a test asks for it, the process dies at a named moment, so the
// test can prove what a crash there leaves behind and how the next start recovers; or it waits
// there, so that a test on a busy machine meets the program at that moment.
//
// With PELORIN_TESTING=1 and PELORIN_TEST_KILL_AT=<name>, crashPoint(<name>) kills the process
// with SIGKILL the first time it is reached; <name>#<n> kills it the n-th time (1-based), e.g.
// "render#3" at the third item to render. With PELORIN_TEST_HOLD_AT=<name>[#<n>] and
// PELORIN_TEST_HOLD_FILE=<path>, the thread that reaches that point creates <path>.reached and
// waits there until <path> exists: the test decides when the moment passes. The hold may list
// several points, "<name>[#<n>],<name>[#<n>]…": each one reached adds its line, as listed, to
// <path>.reached, and all wait for the one <path>. Anything else makes crashPoint do nothing.
// Threads: safe from any thread.
#pragma once

namespace pelorin::platform {

void crashPoint(const char* name);

} // namespace pelorin::platform
