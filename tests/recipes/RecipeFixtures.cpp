#include "RecipeFixtures.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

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
    return {{"schema", "com.pelorin.recipe"}, {"version", 1},      {"id", id},
            {"name", name},                   {"created", "2026-01-02T03:04:05Z"}, {"outputs", {jpegOutput()}}};
}

void writePng(const std::filesystem::path& path, int width, int height) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) throw std::runtime_error("cannot create " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    struct Guard {
        png_structp* p;
        png_infop* i;
        ~Guard() { png_destroy_write_struct(p, i); }
    } guard{&png, &info};
    if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png write failed");
    png_init_io(png, file.get());
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 3, 128);
    for (int y = 0; y < height; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
}

} // namespace pelorin::recipes::fixtures
