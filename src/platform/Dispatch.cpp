#include "platform/Dispatch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pelorin::platform {

namespace {

struct MainQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    std::function<void(Task)> executor;
    bool stop = false;
    std::thread::id mainThread;
    bool mainSet = false;
};

// Never destroyed: a detached thread (an update check, say) may still post after main returns.
MainQueue& mainQueue() {
    static MainQueue* q = new MainQueue;
    return *q;
}

// Hands the task to post and blocks until it ran there; its exception comes back here.
void runAndWait(const std::function<void(Task)>& post, const Task& task) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    post([&] {
        try {
            task();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lock(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

} // namespace

void markMainThread() {
    auto& q = mainQueue();
    std::lock_guard lock(q.mutex);
    q.mainThread = std::this_thread::get_id();
    q.mainSet = true;
}

bool isMainThread() {
    auto& q = mainQueue();
    std::lock_guard lock(q.mutex);
    return q.mainSet && q.mainThread == std::this_thread::get_id();
}

void asyncMain(Task task) {
    auto& q = mainQueue();
    std::function<void(Task)> executor;
    {
        std::lock_guard lock(q.mutex);
        executor = q.executor;
        if (!executor) q.tasks.push_back(std::move(task));
    }
    if (executor) executor(std::move(task));
    else q.cv.notify_all();
}

void onMain(const Task& task) {
    if (isMainThread()) {
        task();
        return;
    }
    runAndWait([](Task t) { asyncMain(std::move(t)); }, task);
}

void installMainExecutor(std::function<void(Task)> post) {
    auto& q = mainQueue();
    std::deque<Task> pending;
    {
        std::lock_guard lock(q.mutex);
        q.executor = std::move(post);
        pending.swap(q.tasks);
    }
    for (auto& t : pending) q.executor(std::move(t));
}

void runMainLoop() {
    markMainThread();
    auto& q = mainQueue();
    for (;;) {
        Task task;
        {
            std::unique_lock lock(q.mutex);
            q.cv.wait(lock, [&] { return q.stop || !q.tasks.empty(); });
            if (q.tasks.empty() && q.stop) {
                q.stop = false;
                return;
            }
            task = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        task();
    }
}

void stopMainLoop() {
    auto& q = mainQueue();
    {
        std::lock_guard lock(q.mutex);
        q.stop = true;
    }
    q.cv.notify_all();
}

int drainMain() {
    auto& q = mainQueue();
    int count = 0;
    for (;;) {
        Task task;
        {
            std::lock_guard lock(q.mutex);
            if (q.tasks.empty()) return count;
            task = std::move(q.tasks.front());
            q.tasks.pop_front();
        }
        task();
        ++count;
    }
}

// ---- SerialQueue

struct SerialQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    bool stop = false;
    std::thread thread;
    std::thread::id id;
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    auto s = state_;
    state_->thread = std::thread([s] {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(s->mutex);
                s->cv.wait(lock, [&] { return s->stop || !s->tasks.empty(); });
                if (s->tasks.empty()) return;
                task = std::move(s->tasks.front());
                s->tasks.pop_front();
            }
            task();
        }
    });
    state_->id = state_->thread.get_id();
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stop = true;
    }
    state_->cv.notify_all();
    if (state_->thread.get_id() == std::this_thread::get_id()) state_->thread.detach();
    else state_->thread.join();
}

const std::string& SerialQueue::label() const { return state_->label; }

namespace {

struct Retired {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t running = 0;
};

// Never destroyed: the last retired queues may end while the process exits.
Retired& retired() {
    static auto* r = new Retired;
    return *r;
}

} // namespace

void retire(std::shared_ptr<SerialQueue> queue) {
    if (!queue) return;
    Retired& r = retired();
    {
        std::lock_guard lock(r.mutex);
        ++r.running;
    }
    SerialQueue& q = *queue;
    // Released on its own thread, the queue ends once this last task returns.
    q.async([queue = std::move(queue), &r]() mutable {
        queue.reset();
        {
            std::lock_guard lock(r.mutex);
            --r.running;
        }
        r.ended.notify_all();
    });
}

bool waitForRetiredQueues(std::chrono::milliseconds limit) {
    Retired& r = retired();
    std::unique_lock lock(r.mutex);
    return r.ended.wait_for(lock, limit, [&] { return r.running == 0; });
}

void asyncOnOwnThread(std::string label, Task task) {
    auto queue = std::make_shared<SerialQueue>(std::move(label));
    queue->async(std::move(task));
    retire(std::move(queue));
}

void SerialQueue::async(Task task) {
    // Notified under the lock: the task may be the one that releases this queue (retire), which its
    // thread can run, destroying the queue and its state, as soon as the lock is let go.
    std::lock_guard lock(state_->mutex);
    state_->tasks.push_back(std::move(task));
    state_->cv.notify_one();
}

void SerialQueue::sync(const Task& task) {
    runAndWait([this](Task t) { async(std::move(t)); }, task);
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == state_->id; }

// ---- ThreadPool

struct ThreadPool::State {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<Task> tasks;
    bool stop = false;
    std::vector<std::thread> threads;
    std::size_t ended = 0;
    std::condition_variable allEnded;
    // One finish at a time joins the threads.
    std::mutex finishing;

    bool isPoolThread() const {
        return std::any_of(threads.begin(), threads.end(),
                           [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    }
};

ThreadPool::ThreadPool(unsigned threads) : state_(std::make_shared<State>()) {
    if (threads == 0) threads = 1;
    for (unsigned i = 0; i < threads; ++i) {
        auto s = state_;
        state_->threads.emplace_back([s] {
            for (;;) {
                Task task;
                {
                    std::unique_lock lock(s->mutex);
                    s->cv.wait(lock, [&] { return s->stop || !s->tasks.empty(); });
                    if (s->tasks.empty()) {
                        ++s->ended;
                        s->allEnded.notify_all();
                        return;
                    }
                    task = std::move(s->tasks.front());
                    s->tasks.pop_front();
                }
                task();
            }
        });
    }
}

ThreadPool::~ThreadPool() { finish(); }

void ThreadPool::finish() { finishWithin(std::nullopt); }

bool ThreadPool::finish(std::chrono::milliseconds limit) { return finishWithin(limit); }

bool ThreadPool::finishWithin(std::optional<std::chrono::milliseconds> limit) {
    State& s = *state_;
    std::lock_guard finishing(s.finishing);
    // A task that finishes the pool cannot wait for its own thread, which ends after it.
    const bool own = s.isPoolThread();
    {
        std::unique_lock lock(s.mutex);
        s.stop = true;
        s.cv.notify_all();
        const auto ended = [&] { return s.ended + (own ? 1 : 0) >= s.threads.size(); };
        if (!limit) s.allEnded.wait(lock, ended);
        else if (!s.allEnded.wait_for(lock, *limit, ended)) return false;
    }
    for (auto& t : s.threads) {
        if (!t.joinable()) continue;
        if (t.get_id() == std::this_thread::get_id()) t.detach();
        else t.join();
    }
    return true;
}

void ThreadPool::async(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->stop) {
            state_->tasks.push_back(std::move(task));
            state_->cv.notify_one();
            return;
        }
    }
    task();
}

unsigned ThreadPool::size() const { return static_cast<unsigned>(state_->threads.size()); }

void ThreadPool::parallelFor(std::size_t count, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    if (count == 1 || size() <= 1) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    // Indices are claimed from a shared counter; the caller works too, so nested use cannot
    // deadlock even when every pool thread is busy.
    struct Shared {
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> finished{0};
        std::mutex m;
        std::condition_variable cv;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    auto work = [shared, count, &body] {
        for (;;) {
            const std::size_t i = shared->next++;
            if (i >= count) return;
            try {
                body(i);
            } catch (...) {
                std::lock_guard lock(shared->m);
                if (!shared->error) shared->error = std::current_exception();
            }
            if (++shared->finished == count) {
                std::lock_guard lock(shared->m);
                shared->cv.notify_all();
            }
        }
    };
    const std::size_t helpers = std::min<std::size_t>(size(), count - 1);
    for (std::size_t h = 0; h < helpers; ++h) async(work);
    work();
    std::unique_lock lock(shared->m);
    shared->cv.wait(lock, [&] { return shared->finished.load() == count; });
    if (shared->error) std::rethrow_exception(shared->error);
}

// Never destroyed, like the main queue: a serial queue released by its owner finishes the item it
// is running (a preview render, say) on its own thread, and that item may still split rows across
// the pool after main returned and exit() destroyed the statics. At exit the threads still finish
// the work queued so far, where the pool's destructor used to; what comes later runs on its caller.
ThreadPool& ThreadPool::shared() {
    static ThreadPool* pool = new ThreadPool(std::max(1u, std::thread::hardware_concurrency()));
    static const struct Finish {
        ~Finish() { pool->finish(); }
    } finish;
    return *pool;
}

} // namespace pelorin::platform
