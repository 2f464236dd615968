// Time as a collaborator: a clock to read and a scheduler to run work later, both injectable.
#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace pelorin::platform {

using WallTime = std::chrono::system_clock::time_point;
using Seconds = std::chrono::duration<double>;

// Thread-safety: implementations are safe from any thread.
class Clock {
public:
    virtual ~Clock() = default;
    virtual WallTime now() const = 0;
    // Monotonic seconds for measuring durations.
    virtual double monotonicSeconds() const = 0;

    static std::shared_ptr<Clock> system();
};

// A handle to scheduled work; cancel() is idempotent and safe from any thread.
class Cancellable {
public:
    virtual ~Cancellable() = default;
    virtual void cancel() = 0;
};

// Runs work after a delay, or repeatedly. Work runs on the scheduler's own thread for the
// system scheduler, or inside advance() for the manual one.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    virtual std::shared_ptr<Cancellable> after(Seconds delay, std::function<void()> work) = 0;
    virtual std::shared_ptr<Cancellable> every(Seconds interval, std::function<void()> work) = 0;

    // A real scheduler on the system clock with one timer thread.
    static std::shared_ptr<Scheduler> system();
};

// A clock that only moves when told, with a scheduler that runs due work in advance().
// For tests of time-outs, delays and clean-ups.
class ManualClock : public Clock, public Scheduler, public std::enable_shared_from_this<ManualClock> {
public:
    explicit ManualClock(WallTime start = WallTime{} + std::chrono::hours(24 * 365 * 56));
    WallTime now() const override;
    double monotonicSeconds() const override;
    std::shared_ptr<Cancellable> after(Seconds delay, std::function<void()> work) override;
    std::shared_ptr<Cancellable> every(Seconds interval, std::function<void()> work) override;
    // Moves time forward, running due work in time order.
    void advance(Seconds by);
    void set(WallTime time);
    std::size_t pendingCount() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace pelorin::platform
