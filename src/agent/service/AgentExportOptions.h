// The export settings one unit of an agent plan carries to the export pipeline.
//
// The same fields, in the same order, as the pipeline's export settings record; the live export
// backend converts between the two. A plain value; safe from any thread.
#pragma once
#include "engine/ColourPolicy.h"
#include "engine/DimensionResolver.h"
#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"
#include "engine/JPEGOptions.h"
#include "engine/WebPOptions.h"

#include <optional>
#include <string>

namespace pelorin::platform {
class Settings;
}

namespace pelorin::agent {

struct AgentExportOptions {
    engine::SizeMode sizeMode = engine::SizeMode::x4;
    double sizeValue = 0;
    double boxWidth = 0;
    double boxHeight = 0;
    engine::ExportFormat format = engine::ExportFormat::png;
    bool formatFollowsSource = false;
    engine::ColourPolicy colourPolicy;
    engine::JPEGOptions jpeg;
    engine::WebPEncoder::WebPOptions webp;
    engine::ResampleMethod method = engine::ResampleMethod::estimate;
    double estimateStrength = 0.5;
    // The canvas step's mode ("pad", "crop", "subject_aware"); agent jobs never carry one that
    // needs a per-image confirmation.
    std::optional<std::string> canvasMode;

    // The settings stored in the user defaults ("sizeMode", "sizeValue", "boxWidth", "boxHeight",
    // "format", "formatFollowsSource", "method", "estimateStrength", legacy "scale", and the
    // colour, JPEG and WebP families), built-in defaults for anything missing or unrecognised.
    static AgentExportOptions saved();
    static AgentExportOptions saved(const platform::Settings& settings);
};

} // namespace pelorin::agent
