// The Enhance (AI) paths of the per-source engine: the renderer it calls for preview tiles and
// exports, the export path with Stop polled between tiles, and the conversions between the
// engine's images and the runner's 8-bit premultiplied sRGB pixels.
#pragma once
#include "engine/ResampleEngine.h"
#include "engine/ai/EstimateEngine.h"

namespace pelorin::engine {

// A renderer for ResampleEngine::setEstimateRenderer that asks `runner` (the shared one). When
// the engine's EstimateRequest carries a `progress` function, it is told the share of tiles done
// before each tile and false stops the render with EngineError::cancelled. A whole-target request
// with `blendBaseRows` (an export) is made in bands (EstimateEngine::renderBands).
EstimateRenderer makeEstimateRenderer(EstimateEngine& runner = EstimateEngine::shared());
// Installs makeEstimateRenderer() on every engine; the application calls it once at start-up.
void installEstimateRenderer();

// The Enhance (AI) export: progress(0), the runner's rendering of the whole target in bands, each
// blended with the same rows of enhanceBlendBase at the request's strength, then progress(1). Between tiles the
// progress function is told the fraction of tiles done, and false stops with EngineError::cancelled. A JPEG made from a
// source with transparency is flattened onto the policy's colour (in linear light, as the Exact and Clarity paths do).
// Result: 8-bit premultiplied sRGB RGBA.
PixelImage estimateExport(const ResampleEngine& engine, const ExportRequest& request,
                          EstimateEngine& runner = EstimateEngine::shared());

// Composites the runner's premultiplied sRGB RGBA over the policy's flatten colour in linear
// light (what a JPEG export of a transparent source needs); every pixel ends opaque. Throws the
// colour policy's error for a malformed colour.
void flattenEstimated(PixelImage& image, const ColourPolicy& policy);

// What the runner needs of a source: identity, upright size and its upright pixels on demand.
EstimateSource estimateSource(const SourceImage& source);
// Any 8/16-bit image in any colour space as 8-bit premultiplied sRGB RGBA.
RgbaPixels toRgbaPixels(const PixelImage& image);
// The runner's pixels as an engine image (8-bit, four channels, premultiplied, sRGB).
PixelImage toPixelImage(const RgbaPixels& pixels);

} // namespace pelorin::engine
