// The state of one preview render run as the user is told it: its phase (a gate of 0.3 s before
// anything shows, then rendering, done with a fading check mark, or cancelled), the units done,
// a smoothed rate with the time left, and every text of the progress strip; the labels that go
// with a run (RenderStripContext) and its time base (RenderClock).
//
// A plain copyable value; safe from any thread. All times are RenderClock seconds.
#pragma once
#include "platform/Clock.h"

#include <memory>
#include <optional>
#include <string>

namespace pelorin::preview {

// The clock every render time is measured on: monotonic seconds that never jump. Views take it
// as a platform::Clock so that tests can pass a ManualClock.
namespace RenderClock {
inline std::shared_ptr<platform::Clock> system() { return platform::Clock::system(); }
inline double now(const platform::Clock& clock) { return clock.monotonicSeconds(); }
} // namespace RenderClock

struct RenderStripContext {
    std::string method;
    std::string factor;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    bool isPreview = true;
    bool operator==(const RenderStripContext&) const = default;
};

struct RenderProgressModel {
    enum class Phase { idle, rendering, cancelled, done, hidden };

    // What the strip shows: done carries its alpha.
    struct StripState {
        enum class Kind { done, hidden, rendering, cancelled };
        Kind kind = Kind::hidden;
        double alpha = 0;
        static StripState done(double alpha) { return {Kind::done, alpha}; }
        static StripState hidden() { return {Kind::hidden, 0}; }
        static StripState rendering() { return {Kind::rendering, 0}; }
        static StripState cancelled() { return {Kind::cancelled, 0}; }
        bool operator==(const StripState& o) const {
            return kind == o.kind && (kind != Kind::done || alpha == o.alpha);
        }
    };

    static constexpr double gateDelay = 0.3;
    static constexpr double doneLinger = 2.0;
    static constexpr double doneFade = 0.3;
    static constexpr double etaMinUnits = 2.0;
    static constexpr double etaMinSeconds = 1.5;
    static constexpr double ewmaAlpha = 0.3;

    Phase phase = Phase::idle;
    int runID = 0;
    double startedAt = 0;
    double finishedAt = 0;
    double doneUnits = 0;
    double totalUnits = 0;
    double fraction = 0;
    std::optional<double> rate;
    double gate = gateDelay;
    double lastSampleAt = 0;
    double lastSampleUnits = 0;

    void begin(double now, bool skipGate);
    void update(double done, double total, double now);
    void finish(double now);
    void cancel(double now);
    void reset();

    bool isGatePassed(double now) const;
    bool stripWasShown() const;
    StripState stripState(double now, bool reduceMotion) const;
    std::optional<double> eta(double now) const;
    double duration() const;

    static double smoothed(double displayed, double target, double dt, double speed);
    static int percent(double fraction);
    static std::string etaText(double seconds);
    static std::string progressLine(double fraction, std::optional<double> eta);
    static std::string durationText(double seconds);
    static std::string renderingTitle(const std::string& method, const std::string& factor, bool isPreview);
    static std::string readyTitle(const std::string& method, const std::string& factor);
    static std::string sizeLine(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);
    static std::string doneDetail(int outputWidth, int outputHeight, double duration);
    static constexpr const char* cancelledTitle = "Rendering cancelled";
    static std::string accessibilityLabel(double fraction);
};

} // namespace pelorin::preview
