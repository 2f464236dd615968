// The `pelorin` command for scripts and agents (installed as <prefix>/libexec/pelorin/pelorin and
// linked onto PATH by the application's installer).
#include "cli/CommandLineClient.h"

#include "agent/AgentPaths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Pelorin reads no request over 1 MiB; neither does this, so /dev/zero cannot fill the memory.
constexpr std::size_t maxRequestBytes = 1048576;

std::string readAtMost(std::istream& in) {
    std::string text(maxRequestBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > maxRequestBytes) throw std::runtime_error("it is larger than 1048576 bytes");
    return text;
}

std::string readRequestFile(const std::string& file) {
    if (file == "-") return readAtMost(std::cin);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(std::strerror(errno));
    return readAtMost(in);
}

} // namespace

int main(int argc, char** argv) {
    using pelorin::cli::CommandLineClient;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    // Through a link on PATH the real file is what counts: the application lies beside it.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    CommandLineClient::Environment env;
    const std::string appId(pelorin::agent::AgentPaths::releaseAppId);
    env.agentDirectory =
        *pelorin::agent::AgentPaths::agentDirectory(appId, pelorin::agent::AgentPaths::defaultApplicationSupport());
    if (!ec) env.application = CommandLineClient::applicationBeside(self).value_or(fs::path());
    env.readRequest = readRequestFile;
    env.out = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    env.err = [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    return CommandLineClient::run(CommandLineClient::parse(arguments), env);
}
