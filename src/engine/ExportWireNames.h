// The names by which the export settings' values travel: the size modes, methods and formats in
// each document that carries them (the user defaults, the export queue's and the Files menu's
// settings snapshots, recipe files, receipts, agent requests and results, the intents' bus
// arguments), and the AI disclosure identifiers and claims of receipts. Every reader and writer of these names takes
// them from here; ExportSettingsTable holds the numeric settings' keys and ranges beside it.
//
// Header only and without dependencies (its own library, pelorin_engine_names), so the agent
// protocol, which the small command-line client links, takes the names without the engine.
// Constants only; safe from any thread.
#pragma once
#include <array>
#include <string_view>

namespace pelorin::engine::ExportWireNames {

// Recipes and receipts name every uniform factor so, the quick modes' 2, 4 and 8 among them.
inline constexpr std::string_view scaleFactor = "scale_factor";

struct SizeModeNames {
    std::string_view raw;      // SizeMode's raw value: the user defaults, the queue's and Files menu's snapshots
    std::string_view document; // "mode" of a recipe's "dimensions" and of a receipt's "dimensions_mode"
    double factor;             // the `scaleFactor` value a quick mode is written with; 0 for the others
    std::string_view agent;    // "mode" of an agent request's "size"
    std::string_view intent;   // the intents' size argument; empty where the intents offer no such size
};

namespace size {
inline constexpr SizeModeNames x2{"x2", scaleFactor, 2, "x2", "x2"};
inline constexpr SizeModeNames x4{"x4", scaleFactor, 4, "x4", "x4"};
inline constexpr SizeModeNames x8{"x8", scaleFactor, 8, "x8", "x8"};
inline constexpr SizeModeNames longEdge{"longEdge", "long_edge", 0, "long_edge", "longEdge"};
inline constexpr SizeModeNames width{"width", "width", 0, "width", ""};
inline constexpr SizeModeNames height{"height", "height", 0, "height", ""};
inline constexpr SizeModeNames boundingBox{"boundingBox", "bounding_box", 0, "box", ""};
inline constexpr SizeModeNames percent{"percent", "percent", 0, "percent", ""};
} // namespace size

// In the order of SizeMode's cases.
inline constexpr std::array<SizeModeNames, 8> sizeModes{size::x2,    size::x4,     size::x8,          size::longEdge,
                                                        size::width, size::height, size::boundingBox, size::percent};

struct MethodNames {
    std::string_view raw;   // ResampleMethod's raw value: settings, snapshots, recipes, receipts, file names
    std::string_view agent; // "method" of an agent request and the intents' method argument
};

namespace method {
inline constexpr MethodNames exact{"exact", "exact"};
inline constexpr MethodNames clarity{"clarity", "clarity"};
inline constexpr MethodNames estimate{"estimate", "enhance"};
} // namespace method

// In the order of ResampleMethod's cases.
inline constexpr std::array<MethodNames, 3> methods{method::exact, method::clarity, method::estimate};

// A format has one name in every document.
namespace format {
inline constexpr std::string_view png = "png";
inline constexpr std::string_view jpeg = "jpeg";
inline constexpr std::string_view tiff = "tiff";
inline constexpr std::string_view webp = "webp";
inline constexpr std::string_view avif = "avif";
inline constexpr std::string_view heic = "heic";
// "Same as source" in an agent request and the intents' format argument; the user defaults and
// snapshots keep it as the flag "formatFollowsSource" instead.
inline constexpr std::string_view sameAsSource = "same";
} // namespace format

// In the order of ExportFormat's cases.
inline constexpr std::array<std::string_view, 6> formats{format::png,  format::jpeg, format::tiff,
                                                         format::webp, format::avif, format::heic};

// The AI disclosure identifiers of receipts and of the output writer's marks.
namespace disclosure {
inline constexpr std::string_view estimateExport = "CLAIM-ESTIMATE-EXPORT";
inline constexpr std::string_view backgroundRemoval = "CLAIM-BGREMOVE";
inline constexpr std::string_view webP16BitReduced = "WEBP-16BIT-REDUCED";
} // namespace disclosure

// What a receipt claims about its export ("claim", chosen by the claim law) and how far the claim
// reaches ("claim_scope").
namespace claim {
inline constexpr std::string_view neverInventsDetail = "never_invents_detail";
inline constexpr std::string_view mayAlterDetail = "may_alter_detail";
inline constexpr std::string_view scope = "this_operation_only";
} // namespace claim

} // namespace pelorin::engine::ExportWireNames
