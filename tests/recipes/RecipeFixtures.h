// Small recipe documents for the recipe tests.
#pragma once
#include <nlohmann/json.hpp>

#include <string>

namespace pelorin::recipes::fixtures {

// A valid Enhance (AI) JPEG output.
nlohmann::json jpegOutput();
// A valid document holding jpegOutput().
nlohmann::json document(const std::string& id = "R1", const std::string& name = "Web");

} // namespace pelorin::recipes::fixtures
