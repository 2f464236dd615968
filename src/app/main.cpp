// Process entry: headless modes first, then the application.
#include "platform/Version.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("Pelorin %s (build %s)\n", pelorin::platform::appVersion(), pelorin::platform::appBuild());
            return 0;
        }
    }
    std::fprintf(stderr, "usage: pelorin --version\n");
    return 64;
}
