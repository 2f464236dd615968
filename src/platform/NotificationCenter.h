// In-process notifications by name: observers registered under a name are called, in the order
// they were added, on the thread that posts. Thread-safety: every member is safe from any thread;
// an observer may add or remove observers while it runs.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace pelorin::platform {

class NotificationCenter {
public:
    // `object` is the poster (may be null); observers compare it by identity when they care.
    using Observer = std::function<void(const void* object)>;
    using Token = std::uint64_t;

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // The process-wide centre.
    static NotificationCenter& defaultCenter();

    Token addObserver(const std::string& name, Observer observer);
    void removeObserver(Token token);
    void post(const std::string& name, const void* object = nullptr);

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace pelorin::platform
