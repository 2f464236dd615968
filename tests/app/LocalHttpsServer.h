// A local HTTPS server for update-check tests (tests/app/fixtures/https_server.py), shared by
// the checker's, the controller's and the closed-app check's tests.
#pragma once
#include "testkit/Testkit.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace pelorin::app {

// Runs a program with an argument vector and waits for it; its exit status.
inline int runProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A local HTTPS server on 127.0.0.1 with a certificate made for this run; every request's path
// is logged, so a test can tell that none was made.
class LocalHttpsServer {
public:
    LocalHttpsServer() {
        cert_ = (dir_ / "cert.pem").string();
        const std::string key = (dir_ / "key.pem").string();
        const int made = runProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                     "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert_, "-days",
                                     "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
        if (made != 0) return;
        std::filesystem::create_directories(dir_ / "files");

        int out[2];
        if (pipe(out) != 0) return;
        const std::string script = (testkit::sourceDir() / "tests/app/fixtures/https_server.py").string();
        const std::string folder = (dir_ / "files").string();
        std::vector<std::string> args{"python3", script, cert_, key, folder, (dir_ / "requests.log").string()};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (rc != 0) {
            pid_ = 0;
            close(out[0]);
            return;
        }
        FILE* stream = fdopen(out[0], "r");
        char line[32] = {};
        if (stream && fgets(line, sizeof line, stream)) port_ = std::atoi(line);
        if (stream) fclose(stream);
    }
    ~LocalHttpsServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool running() const { return port_ > 0; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    const std::string& caFile() const { return cert_; }
    void put(const std::string& name, const std::string& body) { testkit::writeText(dir_ / "files" / name, body); }
    // The paths asked for so far, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        if (!std::filesystem::exists(dir_ / "requests.log")) return out;
        std::istringstream lines(testkit::readText(dir_ / "requests.log"));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }

private:
    testkit::TempDir dir_;
    std::string cert_;
    pid_t pid_ = 0;
    int port_ = 0;
};

} // namespace pelorin::app
