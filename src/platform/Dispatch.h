// Work queues: the main queue, serial queues with one thread each, a shared pool, onMain.
#pragma once
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

namespace pelorin::platform {

using Task = std::function<void()>;

// The main queue. In the application the Qt event loop drains it (installMainExecutor); in
// headless runs and tests a run loop of our own does (runMainLoop / drainMain).
// The thread that first calls markMainThread (or runMainLoop) is the main thread.
void markMainThread();
bool isMainThread();
// Queues work for the main thread.
void asyncMain(Task task);
// Runs inline on the main thread; otherwise queues and blocks until it ran. Exceptions propagate.
void onMain(const Task& task);
template <class F> auto onMainResult(F&& f) -> decltype(f()) {
    using R = decltype(f());
    if constexpr (std::is_void_v<R>) {
        onMain(std::forward<F>(f));
    } else {
        std::optional<R> result;
        onMain([&] { result.emplace(f()); });
        return std::move(*result);
    }
}
// Another loop (the Qt one) takes over running main-queue work: `post` must run the task later
// on the main thread.
void installMainExecutor(std::function<void(Task)> post);
// Own run loop: runs main-queue work until stopMainLoop() is called.
void runMainLoop();
void stopMainLoop();
// Runs whatever main-queue work is pending now, then returns the count run (tests).
int drainMain();

// A serial queue: tasks run one at a time, in order, on one thread of its own.
// Thread-safety: async/sync from any thread; the destructor finishes queued work.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;
    const std::string& label() const;
    void async(Task task);
    // Blocks until the task ran; must not be called from the queue itself.
    void sync(const Task& task);
    bool isCurrent() const;

private:
    struct State;
    std::shared_ptr<State> state_;
};

// Lets a queue that its owner no longer needs finish the task it is running (and those queued),
// then end, without the owner waiting for it.
void retire(std::shared_ptr<SerialQueue> queue);
// Waits up to `limit` for every retired queue to end; false when some still run. Called before
// the process exits, so that no task outlives the libraries it uses.
bool waitForRetiredQueues(std::chrono::milliseconds limit);
// Runs the task at once on a thread of its own, which ends after it: for a step the user waits on
// (a sheet that cannot open before it), which must never queue behind the shared pool's background
// work. The thread is retired: the program's exit waits for it as for a retired queue.
void asyncOnOwnThread(std::string label, Task task);

// The shared pool of hardware-concurrency threads for background work ("global queues").
class ThreadPool {
public:
    explicit ThreadPool(unsigned threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;
    // Queues the task; once the pool has finished, runs it on the caller's thread.
    void async(Task task);
    unsigned size() const;
    // Lets the threads finish the queued work and ends them (the destructor does too); idempotent.
    void finish();
    // The same, waiting at most `limit`: false when a thread still runs a task then. That task
    // goes on, so whatever it uses must not be torn down (the program then ends without exit's
    // clean-up).
    bool finish(std::chrono::milliseconds limit);
    // Runs body(i) for i in [0, count) across the pool and the caller; returns when all ran.
    // Exceptions: the first one thrown is rethrown here after every index finished.
    void parallelFor(std::size_t count, const std::function<void(std::size_t)>& body);

    static ThreadPool& shared();

private:
    struct State;
    std::shared_ptr<State> state_;
    bool finishWithin(std::optional<std::chrono::milliseconds> limit);
};

} // namespace pelorin::platform
