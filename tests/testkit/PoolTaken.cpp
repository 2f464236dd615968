/*
 * Puts one blocking task on the shared pool per thread and counts the tasks in and out under one
 * mutex, so that awaitTaken() can tell when the pool is full and the destructor can open the gate
 * and wait for the last one to leave.
 */
#include "testkit/PoolTaken.h"

#include "platform/Dispatch.h"

#include <condition_variable>
#include <mutex>

namespace pelorin::testkit {

struct PoolTaken::State {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned entered = 0, left = 0;
    bool released = false;
};

PoolTaken::PoolTaken() : state_(std::make_shared<State>()), threads_(platform::ThreadPool::shared().size()) {
    // The tasks share ownership of the state, so its mutex outlives a destructor that returns
    // while the last task still has to unlock it.
    for (unsigned i = 0; i < threads_; ++i)
        platform::ThreadPool::shared().async([state = state_] {
            std::unique_lock lock(state->mutex);
            ++state->entered;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
            ++state->left;
            state->changed.notify_all();
        });
}

PoolTaken::~PoolTaken() {
    std::unique_lock lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
    state_->changed.wait(lock, [&] { return state_->left == threads_; });
}

bool PoolTaken::awaitTaken(std::chrono::milliseconds limit) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [&] { return state_->entered == threads_; });
}

} // namespace pelorin::testkit
