/*
 * Tracks one render run from begin() through update() to finish() or cancel(), and derives what
 * the strip shows from the stored times and units. Callers pass the current time in, so the model
 * reads no clock and a state can be recomputed for any moment. Progress reports and endings count
 * only while the phase is rendering, so late ones change nothing. The static functions turn
 * numbers into the strip's texts.
 */
#include "preview/RenderProgressModel.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace pelorin::preview {

namespace {

// A whole number of a rule's result as text; values beyond any real duration are clamped.
std::string whole(double v) {
    // NaN would pass through the clamp, and converting it to an integer is undefined.
    if (std::isnan(v)) return "0";
    constexpr double limit = 9e15;
    return std::to_string((long long)std::clamp(v, -limit, limit));
}

// "%.1f" with a point whatever the process locale.
std::string oneDecimal(double v) {
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::fixed, 1);
    // Reached when a huge value needs more than the 64 characters.
    if (ec != std::errc()) return whole(v);
    return std::string(buffer.data(), end);
}

} // namespace

void RenderProgressModel::begin(double now, bool skipGate) {
    phase = Phase::rendering;
    // Both begin() and reset() raise the number, so one remembered from an earlier run no longer
    // matches.
    runID += 1;
    startedAt = now;
    finishedAt = 0;
    doneUnits = 0;
    totalUnits = 0;
    fraction = 0;
    rate.reset();
    // A gate of 0 shows the strip from the first moment.
    gate = skipGate ? 0 : gateDelay;
    lastSampleAt = now;
    lastSampleUnits = 0;
}

void RenderProgressModel::update(double done, double total, double now) {
    if (phase != Phase::rendering || !(total > 0)) return;
    const double d = std::min(total, std::max(done, 0.0));
    // Units never go back within a run: a report of 3 after 4 leaves 4. The fraction is held
    // likewise, so if the total grows from 10 to 20 at 4 units it stays at 0.4 until more than 8
    // are done.
    doneUnits = std::max(doneUnits, d);
    totalUnits = total;
    // A running render never shows 100 %.
    fraction = std::max(fraction, std::min(d / total, 0.999));
    // A sample needs both new units and elapsed time, which rules out dividing by zero. Otherwise
    // the old sample point stays and the next sample spans the whole gap.
    if (lastSampleUnits < doneUnits && now - lastSampleAt > 0) {
        const double sample = (doneUnits - lastSampleUnits) / (now - lastSampleAt);
        // The first sample is taken as it is; later ones are blended. A rate of 2 followed by a
        // sample of 4 gives 0.3 × 4 + 0.7 × 2 = 2.6.
        rate = rate ? ewmaAlpha * sample + (1 - ewmaAlpha) * *rate : sample;
        lastSampleAt = now;
        lastSampleUnits = doneUnits;
    }
}

void RenderProgressModel::finish(double now) {
    if (phase != Phase::rendering) return;
    phase = Phase::done;
    fraction = 1;
    finishedAt = now;
    doneUnits = totalUnits;
}

void RenderProgressModel::cancel(double now) {
    if (phase != Phase::rendering) return;
    phase = Phase::cancelled;
    // Units and fraction stay where the run stopped.
    finishedAt = now;
}

void RenderProgressModel::reset() {
    phase = Phase::idle;
    doneUnits = 0;
    totalUnits = 0;
    fraction = 0;
    rate.reset();
    runID += 1;
}

bool RenderProgressModel::isGatePassed(double now) const {
    return phase == Phase::rendering && gate <= now - startedAt;
}

// A run that ended within the gate, say after 0.2 s, never showed a strip and so gets no check
// mark either.
bool RenderProgressModel::stripWasShown() const { return phase == Phase::done && gate <= finishedAt - startedAt; }

double RenderProgressModel::duration() const { return std::max(finishedAt - startedAt, 0.0); }

std::optional<double> RenderProgressModel::eta(double now) const {
    if (phase != Phase::rendering || !rate || !(*rate > 0) || !(totalUnits > 0)) return std::nullopt;
    // Early rates are too rough to show: either 2 units or 1.5 s must have passed.
    if (!(doneUnits >= etaMinUnits || now - startedAt >= etaMinSeconds)) return std::nullopt;
    // With 4 of 10 units done at 2 units per second, 3 s are left.
    return std::max((totalUnits - doneUnits) / *rate, 0.0);
}

RenderProgressModel::StripState RenderProgressModel::stripState(double now, bool reduceMotion) const {
    switch (phase) {
    case Phase::idle:
    case Phase::hidden: return StripState::hidden();
    case Phase::rendering: return isGatePassed(now) ? StripState::rendering() : StripState::hidden();
    case Phase::cancelled: return StripState::cancelled();
    case Phase::done: {
        if (!stripWasShown()) return StripState::hidden();
        const double e = now - finishedAt;
        if (e < doneLinger) return StripState::done(1);
        if (reduceMotion) return StripState::hidden();
        // The alpha is 1 for the first 2 s, 0.5 at 2.15 s, and the strip is hidden from 2.3 s on.
        // Reduced motion skips the fade.
        if (e < doneLinger + doneFade) return StripState::done(1 - (e - doneLinger) / doneFade);
        return StripState::hidden();
    }
    }
    return StripState::hidden();
}

double RenderProgressModel::smoothed(double displayed, double target, double dt, double speed) {
    if (displayed < target && dt > 0) {
        // Closes a share of the gap that depends on elapsed time, so two half steps end where one
        // full step does. With speed 5 and dt 0.2, about 63 % of the gap is closed. A lower target
        // never pulls the display back.
        return std::min(target, displayed + (target - displayed) * (1 - std::exp(-speed * dt)));
    }
    return std::max(displayed, 0.0);
}

int RenderProgressModel::percent(double fraction) {
    // Rounding down keeps a running render's 0.999 at 99.
    const double p = std::floor(fraction * 100);
    if (std::isnan(p)) return 0;
    return int(std::clamp(p, 0.0, 100.0));
}

std::string RenderProgressModel::etaText(double s) {
    // The negated test sends NaN here as well.
    if (!(s >= 3)) return "a few seconds";
    // Rounds to steps of 5 s, so 22 becomes 20. The bound is 57.5 because from there the rounding
    // would give 60 s.
    if (s < 57.5) return "about " + whole(std::max(std::round(s / 5) * 5, 5.0)) + " s";
    const double m = std::max(std::round(s / 60), 1.0);
    if (m <= 89) return "about " + whole(m) + " min";
    // Starts at 90 minutes, which rounds to 2, so the text never says 1 h.
    return "about " + whole(std::round(m / 60)) + " h";
}

std::string RenderProgressModel::progressLine(double fraction, std::optional<double> eta) {
    std::string line = std::to_string(percent(fraction)) + " %";
    if (eta) return line + " · " + etaText(*eta) + " left";
    return line + " · Estimating…";
}

std::string RenderProgressModel::durationText(double s) {
    // Negative and NaN durations count as 0.
    if (!(s >= 0)) s = 0;
    if (s < 10) return oneDecimal(s) + " s";
    if (s < 60) return whole(std::round(s)) + " s";
    const double rounded = std::round(s);
    // Limited before the cast, which is undefined for values too large for long long.
    const long long t = rounded > 9e15 ? (long long)9e15 : (long long)rounded;
    // 120 reads "2 min" and 125 reads "2 min 5 s".
    if (t % 60 == 0) return std::to_string(t / 60) + " min";
    return std::to_string(t / 60) + " min " + std::to_string(t % 60) + " s";
}

std::string RenderProgressModel::renderingTitle(const std::string& method, const std::string& factor, bool isPreview) {
    return "Rendering " + method + (isPreview ? " preview" : "") + " · " + factor;
}

std::string RenderProgressModel::readyTitle(const std::string& method, const std::string& factor) {
    return method + " ready · " + factor;
}

std::string RenderProgressModel::sizeLine(int sw, int sh, int ow, int oh) {
    return std::to_string(sw) + " × " + std::to_string(sh) + " → " + std::to_string(ow) + " × " + std::to_string(oh);
}

std::string RenderProgressModel::doneDetail(int ow, int oh, double duration) {
    return std::to_string(ow) + " × " + std::to_string(oh) + " · rendered in " + durationText(duration);
}

std::string RenderProgressModel::accessibilityLabel(double fraction) {
    // Uses the same rounding as progressLine(), so the spoken and the shown number agree for one
    // fraction.
    return "Rendering, " + std::to_string(percent(fraction)) + " percent";
}

} // namespace pelorin::preview
