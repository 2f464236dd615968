#include "platform/UnixSocket.h"

#include "platform/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>

namespace pelorin::platform::unixsocket {
namespace {

// Calls `call` with an address for `path`: the path itself where an address holds it, else the
// name through its folder's descriptor, held open for the call.
template <class Call> int withAddress(const std::filesystem::path& path, Call call) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string text = path.native();
    UniqueFd folder(-1);
    if (text.size() >= sizeof address.sun_path) {
        const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
        folder.fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder.fd < 0) return -1;
        text = "/proc/self/fd/" + std::to_string(folder.fd) + "/" + path.filename().native();
        if (text.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return -1;
        }
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    const int result = call(reinterpret_cast<const sockaddr*>(&address), socklen_t{sizeof address});
    // The caller reads the call's errno; closing the folder keeps it.
    const int error = errno;
    if (folder.fd >= 0) ::close(folder.release());
    errno = error;
    return result;
}

} // namespace

int bindPath(int socket, const std::filesystem::path& path) {
    return withAddress(path, [socket](const sockaddr* a, socklen_t size) { return ::bind(socket, a, size); });
}

int connectPath(int socket, const std::filesystem::path& path) {
    return withAddress(path, [socket](const sockaddr* a, socklen_t size) { return ::connect(socket, a, size); });
}

} // namespace pelorin::platform::unixsocket
