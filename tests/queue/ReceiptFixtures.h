// Receipt documents for tests: a valid Exact PNG receipt to mutate, and helpers to stage a pair.
#pragma once
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace pelorin::queue::test {

// A receipt that passes validation: exact method, PNG output, no masks, canvas or text check.
inline nlohmann::json validReceipt() {
    // Parsed anew on each call, so a test can change its copy freely. Several values belong
    // together: a scale factor of 4.0 takes the 100x75 source to the 400x300 output, the output
    // filename repeats that size, and the decode and encode times of 5.0 and 6.0 add up to the
    // total of 11.0. A test that changes one may have to change its partners.
    return nlohmann::json::parse(R"({
      "app_build": "100", "app_version": "1.0.0", "build_kind": "release",
      "canvas": null, "claim": "never_invents_detail", "claim_scope": "this_operation_only",
      "colour": {"flatten_colour": "white", "profile_policy": "keep"},
      "created": "2025-01-31T09:05:00Z", "crop": null,
      "dimensions_mode": {"mode": "scale_factor", "value": 4.0},
      "disclosure": [], "encoder": null, "masks": [],
      "metadata_policy": {"exif": "keep", "gps": "strip", "icc": "keep", "xmp": "keep"},
      "method": "exact", "model": null,
      "output": {"filename": "photo_400x300.png", "format": "png", "height": 300, "width": 400},
      "quality_flags": null, "schema": "com.pelorin.receipt",
      "source": {"bit_depth": 8, "filename": "photo.png",
                 "hash": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                 "height": 75, "path": "/in/photo.png", "width": 100},
      "text_check": null,
      "timing_scope": "Compute stages plus separate human inspection time when applicable; excludes save panels, receipt IO and publication.",
      "timings": {"decode_ms": 5.0, "encode_ms": 6.0, "total_ms": 11.0},
      "version": 1,
      "vision_provenance": {"quality": null, "text": null}
    })");
}

inline nlohmann::json provenanceRecord(const std::string& request, const std::string& framework = "tesseract",
                                       const std::string& frameworkVersion = "5.3.0") {
    // The macos_ keys are filled with the values of a Linux system here, so these key names say
    // nothing about the platform.
    return {{"framework", framework},
            {"framework_version", frameworkVersion},
            {"macos_version", "Debian GNU/Linux 12"},
            {"macos_build", "6.1.0"},
            {"request", request},
            {"request_revision", 1}};
}

// One entry for the masks array, which is empty in validReceipt. ClaimLaw answers background
// removal with CLAIM-BGREMOVE and may_alter_detail, so adding this mask alone leaves the receipt's
// disclosure and claim out of step with it. The hash is 64 characters, the length of a SHA-256 in
// hex.
inline nlohmann::json backgroundRemovalMask() {
    return {{"kind", "background_removal"},
            {"source", "vision_foreground_instance"},
            {"model", {{"name", "ISNet"}, {"version", "1.4.5"}}},
            {"feather_px", 2},
            {"expand_px", 0},
            {"vision_provenance", provenanceRecord("isnet-general-use", "OpenCV DNN", "4.6.0")},
            {"region_edits", nlohmann::json::array({{{"op", "include"}, {"x", 1}, {"y", 2}, {"w", 3}, {"h", 4}}})},
            {"resolved_mask_sha256", std::string(64, 'a')}};
}

} // namespace pelorin::queue::test
