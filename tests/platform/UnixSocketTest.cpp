// Local sockets at a path of any length: one a socket address holds, and one in a folder deep
// enough that it does not (a deep run-time or temporary folder).
#include "platform/UnixSocket.h"
#include "platform/UniqueFd.h"
#include "testkit/Testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>

namespace unixsocket = pelorin::platform::unixsocket;
namespace fs = std::filesystem;
using pelorin::platform::UniqueFd;

namespace {
int streamSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }
} // namespace

TEST(UnixSocket, BindsAndConnectsAtPathsOfAnyLength) {
    pelorin::testkit::TempDir dir;
    fs::path deep = dir.path();
    while (deep.native().size() < 150) deep /= std::string(40, 'd');
    fs::create_directories(deep);
    for (const fs::path& path : {dir / "short.sock", deep / "long.sock"}) {
        SCOPED_TRACE(path.native().size());
        UniqueFd listener(streamSocket());
        ASSERT_EQ(unixsocket::bindPath(listener.fd, path), 0) << std::strerror(errno);
        ASSERT_EQ(::listen(listener.fd, 1), 0);
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));

        UniqueFd client(streamSocket());
        ASSERT_EQ(unixsocket::connectPath(client.fd, path), 0) << std::strerror(errno);
        UniqueFd accepted(::accept(listener.fd, nullptr, nullptr));
        EXPECT_GE(accepted.fd, 0);

        // A path already bound is refused as bind(2) refuses it.
        UniqueFd second(streamSocket());
        EXPECT_EQ(unixsocket::bindPath(second.fd, path), -1);
        EXPECT_EQ(errno, EADDRINUSE);
    }
    UniqueFd socket(streamSocket());
    EXPECT_EQ(unixsocket::connectPath(socket.fd, deep / "nobody.sock"), -1);
    EXPECT_EQ(errno, ENOENT);
    // A name that even its folder's descriptor leaves too long for an address.
    EXPECT_EQ(unixsocket::bindPath(socket.fd, deep / std::string(100, 'n')), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(unixsocket::bindPath(socket.fd, dir / "missing" / std::string(100, 'n')), -1);
    EXPECT_EQ(errno, ENOENT);
}
