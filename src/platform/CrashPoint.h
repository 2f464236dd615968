// Test-only crash points: where a test asks for it, the process dies at a named moment, so the
// test can prove what a crash there leaves behind and how the next start recovers.
//
// With PELORIN_TESTING=1 and PELORIN_TEST_KILL_AT=<name>, crashPoint(<name>) kills the process
// with SIGKILL the first time it is reached; <name>#<n> kills it the n-th time (1-based), e.g.
// "render#3" at the third item to render. Anything else makes crashPoint do nothing.
// Threads: safe from any thread.
#pragma once

namespace pelorin::platform {

void crashPoint(const char* name);

} // namespace pelorin::platform
