// The export settings one unit of an agent plan carries to the export pipeline: the pipeline's
// own settings record.
#pragma once
#include "export/ExportOptions.h"

namespace pelorin::agent {
using AgentExportOptions = exporting::ExportOptions;
} // namespace pelorin::agent
