// The windows' side of the export pipeline's presenter, assembled from the queue and export
// windows.
#pragma once
#include "export/ExportPresenter.h"

namespace pelorin::app {

// `base` with the screen members set: modal (every question and notice as a message box, the
// storage-failure alert and present(title) among them), advisory (the alerts of a paused item, the
// text review with its side-by-side crops), review (the batch review window) and progress (the
// progress window of a job that shows one). Also gives the batch review window its comparison
// view, so receipt reviews show flagged text side by side.
// refresh, mainWindowVisible and terminate stay as `base` has them: they belong to the main
// window and the shell. Install the result with ExportPresenter::setShared when there is a
// display. Main thread only.
exporting::ExportPresenter exportPresenter(exporting::ExportPresenter base = {});

} // namespace pelorin::app
