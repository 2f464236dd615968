/*
 * Delivers named notifications synchronously to the observers registered under a name. Adding and
 * removing change one token-keyed map under a mutex, while posting collects the matching observers
 * under that mutex and calls them after releasing it.
 */
#include "platform/NotificationCenter.h"

#include <map>
#include <mutex>
#include <vector>

namespace pelorin::platform {

struct NotificationCenter::State {
    std::mutex mutex;
    Token next = 1;
    // Ordered by token, so observers run in the order they were added.
    std::map<Token, std::pair<std::string, std::shared_ptr<Observer>>> observers;
};

NotificationCenter::NotificationCenter() : state_(std::make_unique<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter centre;
    return centre;
}

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Observer observer) {
    std::lock_guard lock(state_->mutex);
    const Token token = state_->next++;
    // Shared ownership lets post keep an observer alive after its map entry is gone.
    state_->observers.emplace(token, std::make_pair(name, std::make_shared<Observer>(std::move(observer))));
    return token;
}

// An observer that a running post has already collected is still called after its removal, so
// whatever it captures must outlive that call. An unknown token changes nothing.
void NotificationCenter::removeObserver(Token token) {
    std::lock_guard lock(state_->mutex);
    state_->observers.erase(token);
}

void NotificationCenter::post(const std::string& name, const void* object) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [token, entry] : state_->observers)
            if (entry.first == name) matching.push_back(entry.second);
    }
    // Called outside the lock: an observer may post, add or remove.
    for (const auto& observer : matching)
        if (*observer) (*observer)(object);
}

} // namespace pelorin::platform
