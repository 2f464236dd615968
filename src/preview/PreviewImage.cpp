/*
 * Allocates a preview picture's pixels with a padded row stride, refusing negative sizes before
 * any memory is requested.
 */
#include "preview/PreviewImage.h"

namespace pelorin::preview {

PreviewImage PreviewImage::create(int width, int height) {
    if (width < 0 || height < 0) {
        // Negative sides are reported as 0, since casting -1 to size_t would give a huge number.
        throw engine::ImageAllocationError(std::size_t(width < 0 ? 0 : width), std::size_t(height < 0 ? 0 : height), 4);
    }
    PreviewImage image;
    image.stride_ = engine::detail::paddedStride(std::size_t(width), 4);
    image.mem_ = engine::detail::allocate(std::size_t(width), std::size_t(height), 4, image.stride_, false);
    image.width_ = width;
    image.height_ = height;
    return image;
}

} // namespace pelorin::preview
