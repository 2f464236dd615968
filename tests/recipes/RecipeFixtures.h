// Small recipe documents and image files for the recipe tests.
#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace pelorin::recipes::fixtures {

// A valid Enhance (AI) JPEG output.
nlohmann::json jpegOutput();
// A valid document holding jpegOutput().
nlohmann::json document(const std::string& id = "R1", const std::string& name = "Web");
// An 8-bit RGB PNG of the given size.
void writePng(const std::filesystem::path& path, int width, int height);

} // namespace pelorin::recipes::fixtures
