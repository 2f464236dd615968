/*
 * Builds the recipe JSON that the tests start from, as a fresh value on each call, so a test can
 * change its copy without affecting another.
 */
#include "RecipeFixtures.h"

namespace pelorin::recipes::fixtures {

nlohmann::json jpegOutput() {
    return nlohmann::json::parse(R"({
      "method": "estimate",
      "model": {"name": "Real-ESRGAN General x4v3", "version": "realesr-general-x4v3/8dc7edb9"},
      "estimate_strength": 0.5,
      "dimensions": {"mode": "long_edge", "value": 2000},
      "canvas": null,
      "format": "jpeg",
      "quality": {"value": 90, "floor": 60, "subsampling": "4:2:0", "max_bytes": null},
      "colour": {"profile_policy": "srgb", "flatten_colour": "white"},
      "metadata": {"icc": "keep", "exif": "keep", "xmp": "keep", "gps": "strip"},
      "naming": {"template": "{source}_{w}x{h}", "destination": null}
    })");
}

nlohmann::json document(const std::string& id, const std::string& name) {
    // The inner braces around jpegOutput() make "outputs" an array with one element, which tests
    // reach as outputs[0]. Without them it would be the output object itself.
    return {{"schema", "com.pelorin.recipe"},
            {"version", 1},
            {"id", id},
            {"name", name},
            {"created", "2026-01-02T03:04:05Z"},
            {"outputs", {jpegOutput()}}};
}

} // namespace pelorin::recipes::fixtures
