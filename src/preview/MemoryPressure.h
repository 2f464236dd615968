// Memory-pressure events for the compare view: the available memory is polled on a scheduler and
// compared with the physical memory (warning under 10 %, critical under 5 %); entering a higher
// level fires the handler on the main queue.
//
// Thread-safety: the readings and the level check run on the scheduler's thread; the handler
// runs on the main queue. cancel() is safe from any thread and stops further events.
#pragma once
#include "platform/Clock.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace pelorin::preview {

class MemoryPressure {
public:
    enum class Level { normal, warning, critical };

    struct Readings {
        std::function<std::uint64_t()> available;
        std::function<std::uint64_t()> physical;
        // platform::process::availableMemory() and physicalMemory().
        static Readings live();
    };

    static constexpr double pollSeconds = 1.0;

    // The level of `available` bytes out of `physical`; normal when either is unknown (0).
    static Level level(std::uint64_t available, std::uint64_t physical);

    // Starts polling at once; `handler` runs on the main queue at each rise of the level.
    static std::shared_ptr<MemoryPressure> start(Readings readings,
                                                 const std::shared_ptr<platform::Scheduler>& scheduler,
                                                 std::function<void(Level)> handler);
    ~MemoryPressure();
    void cancel();

private:
    MemoryPressure() = default;
    void poll();
    Readings readings_;
    std::function<void(Level)> handler_;
    std::mutex lock_;
    Level last_ = Level::normal;
    std::shared_ptr<platform::Cancellable> timer_;
};

} // namespace pelorin::preview
