// The editing model of recipes: a recipe and its outputs in the engine's own types, the bridge
// between recipe files, the editing sheets and export settings.
//
// Plain values; every conversion is total (none throws, none validates). Safe from any thread.
#pragma once
#include "recipes/Recipe.h"

#include "engine/ColourPolicy.h"
#include "engine/DimensionResolver.h"
#include "engine/EngineTypes.h"
#include "engine/ExportFormat.h"
#include "engine/JPEGOptions.h"
#include "engine/WebPOptions.h"
#include "export/ExportOptions.h"
#include "platform/Clock.h"

#include <optional>
#include <string>
#include <vector>

namespace pelorin::recipes {

struct RecipeOutputDraft {
    engine::ResampleMethod method = engine::ResampleMethod::estimate;
    engine::SizeMode sizeMode = engine::SizeMode::longEdge;
    double sizeValue = 2000;
    double boxWidth = 0;
    double boxHeight = 0;
    engine::ExportFormat format = engine::ExportFormat::webp;
    engine::JPEGOptions jpeg{};
    engine::WebPEncoder::WebPOptions webp{.lossless = false, .lossyQuality = 85, .effort = 4};
    engine::ColourPolicy colourPolicy{.profilePolicy = engine::ProfilePolicy::srgb,
                                      .icc = engine::MetadataToggle::keep,
                                      .exif = engine::MetadataToggle::keep,
                                      .xmp = engine::MetadataToggle::keep,
                                      .gps = engine::MetadataToggle::strip,
                                      .flattenColour = "white"};
    std::string namingTemplate = "{source}_{w}x{h}";
    std::optional<Recipe::Canvas> canvas;
    std::optional<Recipe::Model> model;
    std::optional<double> estimateStrength;
    std::optional<Recipe::Dimensions> preservedDimensions; // as read from the file
    std::optional<std::string> destinationPath;            // nothing: beside each source

    bool operator==(const RecipeOutputDraft&) const = default;

    // From a validated output; unknown words fall back as documented in the .cpp.
    static RecipeOutputDraft from(const Recipe::Output& output);
    Recipe::Output toRecipeOutput() const;
    // The size settings in the file's vocabulary.
    Recipe::Dimensions derivedDimensions() const;
    // True when saving may keep the preserved record (not symmetric).
    static bool dimensionsAgree(const Recipe::Dimensions& preserved, const Recipe::Dimensions& derived);

    // The export settings of this output. An "exact" canvas is carried (it needs no per-image
    // confirmation); "crop" and "subject_aware" canvases are single-image steps and are dropped.
    exporting::ExportOptions exportOptions() const;
    // "Longest side 2000px · WebP · Enhance (AI)".
    std::string summary() const;
};

struct RecipeDraft {
    std::string id;
    std::string name;
    std::vector<RecipeOutputDraft> outputs;
    std::string created; // ISO 8601; empty until first saved

    bool operator==(const RecipeDraft&) const = default;

    static RecipeDraft from(const Recipe::Document& document);
    // The creation text: the argument, else `created` when not empty, else the clock's time now.
    Recipe::Document toDocument(const std::optional<std::string>& created = std::nullopt,
                                const platform::Clock& clock = *platform::Clock::system()) const;
};

} // namespace pelorin::recipes
