// A local HTTPS server for update-check tests (tests/app/fixtures/https_server.py), shared by
// the checker's, the controller's and the closed-app check's tests.
#pragma once
#include "testkit/Process.h"
#include "testkit/Testkit.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace pelorin::app {

// A local HTTPS server on 127.0.0.1 with a certificate made for this run; every request's path
// is logged, so a test can tell that none was made.
class LocalHttpsServer {
public:
    LocalHttpsServer() {
        using namespace std::chrono_literals;
        cert_ = (dir_ / "cert.pem").string();
        const std::string key = (dir_ / "key.pem").string();
        const auto made = testkit::runProcess({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                               "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert_,
                                               "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                               "subjectAltName=IP:127.0.0.1"},
                                              60s);
        if (made.status != 0) return;
        std::filesystem::create_directories(dir_ / "files");
        const std::string script = (testkit::sourceDir() / "tests/app/fixtures/https_server.py").string();
        // The server prints its port once it listens.
        server_.emplace(testkit::Process::start(
            {"python3", script, cert_, key, (dir_ / "files").string(), (dir_ / "requests.log").string()}));
        if (server_->awaitOutput("\n", 60s)) port_ = std::atoi(server_->output().c_str());
    }
    ~LocalHttpsServer() {
        if (server_ && server_->signal(SIGTERM)) server_->wait(std::chrono::seconds(60));
    }
    bool running() const { return port_ > 0; }
    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
    const std::string& caFile() const { return cert_; }
    void put(const std::string& name, const std::string& body) { testkit::writeText(dir_ / "files" / name, body); }
    std::filesystem::path file(const std::string& name) const { return dir_ / "files" / name; }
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
    std::optional<testkit::Process> server_;
    int port_ = 0;
};

} // namespace pelorin::app
