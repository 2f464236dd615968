// A file descriptor closed when it goes out of scope, unless released to a new owner.
#pragma once
#include <unistd.h>

namespace pelorin::platform {

struct UniqueFd {
    int fd = -1;
    explicit UniqueFd(int f) : fd(f) {}
    ~UniqueFd() {
        if (fd >= 0) ::close(fd);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd(other.release()) {}
    int release() {
        int f = fd;
        fd = -1;
        return f;
    }
};

} // namespace pelorin::platform
