// A stand-in for the desktop portal's file chooser (org.freedesktop.portal.FileChooser, version 3
// as Debian 12's): on the test's session bus (see FakeBusService), it records each OpenFile or
// SaveFile call, answers it with its Request object, and the test answers the request as the
// chooser's user would, by the request's Response signal, or never (a portal whose back end
// cannot show its chooser). The Request object takes Close, as the portal's does, and counts it.
//
// Thread-safety: the calls are recorded on the service's thread; every member is safe from any
// thread.
#pragma once
#include "testkit/FakeBusService.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::testkit {

// Whether the test's session bus would start a desktop portal installed on the machine (a bus with
// the machine's service folders): then the portal's name is not the test's to give.
bool machinePortalOnBus();

class FakeFileChooser {
public:
    struct Asked {
        std::string method, parentWindow, title, acceptLabel, currentFolder, currentName;
        bool directory = false, multiple = false, modal = false;
        std::vector<std::string> filters; // the filters' names
        std::string sender, request;
    };

    FakeFileChooser();
    ~FakeFileChooser();
    FakeFileChooser(const FakeFileChooser&) = delete;
    FakeFileChooser& operator=(const FakeFileChooser&) = delete;

    // It owns the portal's name.
    bool ok() const { return service_.ok(); }
    std::size_t calls() const;
    // The `n`-th call (from 1), once it came.
    std::optional<Asked> awaitCall(std::size_t n, std::chrono::seconds limit = std::chrono::minutes(2));
    // Answers the `n`-th call with the files or folders chosen, or as cancelled when there are
    // none, once its caller listens on the request (or at once, `unheard`: a late answer to a
    // request its caller left).
    bool answer(std::size_t n, const std::vector<std::filesystem::path>& chosen, bool unheard = false);
    // Answers the `n`-th call as a chooser that failed does (response 2, "ended in some other
    // way": a back end that could not show it).
    bool fail(std::size_t n);
    // Whether the `n`-th call's request was closed by its caller (Request.Close), waiting for it.
    bool awaitClosed(std::size_t n, std::chrono::seconds limit = std::chrono::minutes(2));
    bool closed(std::size_t n) const;

private:
    void called(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation);
    void serveRequest(GDBusConnection* connection, std::size_t n, const std::string& path);
    // What a request object's calls are told: whose, and which call's.
    struct Request {
        FakeFileChooser* self;
        std::size_t n;
    };
    bool awaitListener(const Asked& asked);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Asked> asked_;
    std::vector<bool> closed_;             // by call
    std::vector<unsigned> requestObjects_; // registered on the service's thread
    // Their data, held here: GLib frees an object's own data from the service's context after the
    // object is unregistered, which is when that context has stopped.
    std::deque<Request> requests_;
    GDBusNodeInfo* requestNode_ = nullptr;
    GDBusConnection* connection_ = nullptr;
    FakeBusService service_; // last: its calls use the members above
};

} // namespace pelorin::testkit
