#include "export/ExportPreflight.h"

namespace pelorin::exporting::ExportPreflight {

engine::ResolvedSize run(int sourceW, int sourceH, int sourceBitsPerComponent, const ExportOptions& options,
                         const std::function<bool()>& confirmSixteenToEight)
{
    const engine::ResolvedSize size = engine::DimensionResolver::resolve(
        sourceW, sourceH, options.sizeMode, options.sizeValue, options.boxWidth, options.boxHeight,
        sourceBitsPerComponent, std::string(options.format.rawValue()), false);
    if (options.format == engine::ExportFormat::webp && (size.width >= webPSideLimit || size.height >= webPSideLimit))
        throw engine::EngineError::webPDimensionExceeded(size.width, size.height);
    if (sourceBitsPerComponent == 16 && !options.format.supports16Bit()) {
        if (!confirmSixteenToEight || !confirmSixteenToEight())
            throw ExportPreflightError();
    }
    return size;
}

} // namespace pelorin::exporting::ExportPreflight
