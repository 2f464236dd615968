/*
 * Supplies time and delayed work in two forms: a real one driven by a timer thread, and a manual
 * one that moves when told to. Both keep work in a map ordered by due time, take an entry out
 * before running it, run it with the lock released, and put repeating work back afterwards.
 * Cancelling sets a flag that the loops check, so a cancelled entry stays in the map until it
 * falls due.
 */
#include "platform/Clock.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace pelorin::platform {

namespace {

class SystemClock : public Clock {
public:
    WallTime now() const override { return std::chrono::system_clock::now(); }
    double monotonicSeconds() const override {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

class Flag : public Cancellable {
public:
    void cancel() override { cancelled = true; }
    // Atomic because cancel takes no lock and may run on another thread than the loop reading it.
    std::atomic<bool> cancelled{false};
};

// One timer thread; entries ordered by due time (steady clock) and insertion sequence.
class SystemScheduler : public Scheduler {
public:
    SystemScheduler() : thread_([this] { loop(); }) {}
    ~SystemScheduler() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        // Waits for work already running; entries still pending are dropped. Work must not destroy
        // its own scheduler, as the thread would join itself.
        thread_.join();
    }

    std::shared_ptr<Cancellable> after(Seconds delay, std::function<void()> work) override {
        return add(delay, Seconds(0), std::move(work));
    }
    std::shared_ptr<Cancellable> every(Seconds interval, std::function<void()> work) override {
        return add(interval, interval, std::move(work));
    }

private:
    using Steady = std::chrono::steady_clock;
    struct Entry {
        std::function<void()> work;
        Seconds interval;
        std::shared_ptr<Flag> flag;
    };

    std::shared_ptr<Cancellable> add(Seconds delay, Seconds interval, std::function<void()> work) {
        auto flag = std::make_shared<Flag>();
        {
            std::lock_guard lock(mutex_);
            const auto due = Steady::now() + std::chrono::duration_cast<Steady::duration>(delay);
            // The sequence number keeps keys unique and runs work with equal due times in the
            // order it was added.
            entries_.emplace(std::make_pair(due, seq_++), Entry{std::move(work), interval, flag});
        }
        cv_.notify_all();
        return flag;
    }

    void loop() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            if (entries_.empty()) {
                cv_.wait(lock);
                continue;
            }
            auto it = entries_.begin();
            if (Steady::now() < it->first.first) {
                // A new entry or a stop ends this wait early; the loop then looks again at stop_
                // and the earliest entry.
                cv_.wait_until(lock, it->first.first);
                continue;
            }
            Entry e = std::move(it->second);
            entries_.erase(it);
            if (e.flag->cancelled) continue;
            // Work may schedule more work; with the lock held, its call to after would deadlock.
            lock.unlock();
            e.work();
            lock.lock();
            if (e.interval.count() > 0 && !e.flag->cancelled) {
                // Counted from the end of the work, so one entry's runs do not overlap and its
                // period is the interval plus the running time. A zero interval runs once.
                const auto due = Steady::now() + std::chrono::duration_cast<Steady::duration>(e.interval);
                entries_.emplace(std::make_pair(due, seq_++), std::move(e));
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::pair<Steady::time_point, std::uint64_t>, Entry> entries_;
    std::uint64_t seq_ = 0;
    bool stop_ = false;
    // Declared last: the thread starts in the constructor and uses the members above at once.
    std::thread thread_;
};

} // namespace

std::shared_ptr<Clock> Clock::system() {
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

std::shared_ptr<Scheduler> Scheduler::system() {
    static auto scheduler = std::make_shared<SystemScheduler>();
    return scheduler;
}

struct ManualClock::State {
    struct Entry {
        std::function<void()> work;
        Seconds interval;
        std::shared_ptr<Flag> flag;
    };
    mutable std::mutex mutex;
    WallTime now;
    double monotonic = 1000.0;
    std::multimap<WallTime, Entry> entries;
};

ManualClock::ManualClock(WallTime start) : state_(std::make_shared<State>()) { state_->now = start; }

WallTime ManualClock::now() const {
    std::lock_guard lock(state_->mutex);
    return state_->now;
}

double ManualClock::monotonicSeconds() const {
    std::lock_guard lock(state_->mutex);
    return state_->monotonic;
}

std::shared_ptr<Cancellable> ManualClock::after(Seconds delay, std::function<void()> work) {
    auto flag = std::make_shared<Flag>();
    std::lock_guard lock(state_->mutex);
    state_->entries.emplace(state_->now + std::chrono::duration_cast<WallTime::duration>(delay),
                            State::Entry{std::move(work), Seconds(0), flag});
    return flag;
}

std::shared_ptr<Cancellable> ManualClock::every(Seconds interval, std::function<void()> work) {
    auto flag = std::make_shared<Flag>();
    std::lock_guard lock(state_->mutex);
    state_->entries.emplace(state_->now + std::chrono::duration_cast<WallTime::duration>(interval),
                            State::Entry{std::move(work), interval, flag});
    return flag;
}

// Steps from one due time to the next, so work sees now() at its own due time. Advancing 10 s with
// work every 3 s runs it at 3, 6 and 9 and leaves the next at 12.
void ManualClock::advance(Seconds by) {
    std::unique_lock lock(state_->mutex);
    const WallTime target = state_->now + std::chrono::duration_cast<WallTime::duration>(by);
    for (;;) {
        auto it = state_->entries.begin();
        if (it == state_->entries.end() || it->first > target) break;
        const double step = std::chrono::duration<double>(it->first - state_->now).count();
        // After set has jumped past a due time the step is negative; it counts as 0 so that
        // monotonic time does not run back.
        state_->monotonic += step > 0 ? step : 0;
        state_->now = std::max(state_->now, it->first);
        State::Entry e = std::move(it->second);
        state_->entries.erase(it);
        if (e.flag->cancelled) continue;
        lock.unlock();
        e.work();
        lock.lock();
        if (e.interval.count() > 0 && !e.flag->cancelled)
            state_->entries.emplace(state_->now + std::chrono::duration_cast<WallTime::duration>(e.interval),
                                    std::move(e));
    }
    state_->monotonic += std::chrono::duration<double>(target - state_->now).count();
    state_->now = target;
}

void ManualClock::set(WallTime time) {
    std::lock_guard lock(state_->mutex);
    // Moves wall time alone: monotonic time stays put, and work now overdue waits for the next
    // advance.
    state_->now = time;
}

std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(state_->mutex);
    std::size_t n = 0;
    // Cancelled entries may still be in the map, so its size would be too high.
    for (const auto& [due, e] : state_->entries)
        if (!e.flag->cancelled) ++n;
    return n;
}

} // namespace pelorin::platform
