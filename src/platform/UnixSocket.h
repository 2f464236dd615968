// Local (AF_UNIX) sockets named by a path of any length. An address holds at most 107 bytes of
// path, which a deep run-time or temporary folder passes; such a path is reached through an open
// descriptor of its folder (/proc/self/fd/N/name), which the kernel follows as it would the path.
#pragma once
#include <filesystem>

namespace pelorin::platform::unixsocket {

// bind(2) and connect(2) of `socket` at `path`: 0, or -1 with errno set (ENAMETOOLONG when even
// the folder's descriptor leaves the name too long for an address).
int bindPath(int socket, const std::filesystem::path& path);
int connectPath(int socket, const std::filesystem::path& path);

} // namespace pelorin::platform::unixsocket
