// Every thread of the shared pool taken by work that waits, for as long as the value lives: what a
// preview's tiles or photos decoding do to work queued behind them. Its destructor lets them go and
// waits until they have left, so that the case ends after its stand-ins.
#pragma once
#include <chrono>
#include <memory>

namespace pelorin::testkit {

class PoolTaken {
public:
    PoolTaken();
    ~PoolTaken();
    PoolTaken(const PoolTaken&) = delete;
    PoolTaken& operator=(const PoolTaken&) = delete;

    // Whether every thread has entered its waiting work within `limit`.
    bool awaitTaken(std::chrono::milliseconds limit = std::chrono::minutes(2)) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    unsigned threads_;
};

} // namespace pelorin::testkit
