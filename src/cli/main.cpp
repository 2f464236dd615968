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
#include <iterator>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

std::string readRequest(const std::string& file) {
    if (file == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(std::strerror(errno));
    return std::string(std::istreambuf_iterator<char>(in), {});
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
    env.agentDirectory = *pelorin::agent::AgentPaths::agentDirectory(
        appId, pelorin::agent::AgentPaths::defaultApplicationSupport());
    if (!ec) env.application = CommandLineClient::applicationBeside(self).value_or(fs::path());
    env.readRequest = readRequest;
    env.out = [](const std::string& text) {
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    };
    env.err = [](const std::string& text) { std::fwrite(text.data(), 1, text.size(), stderr); };
    return CommandLineClient::run(CommandLineClient::parse(arguments), env);
}
