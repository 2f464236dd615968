// Canvas and subject tools: the canvas step between rendering and encoding (exact padding,
// confirmed crops, subject-aware framing bound to a fingerprinted confirmation), background
// removal with an inspected and corrected foreground mask, and the on-device checks of a
// finished export (text regions, subject quality flags) with the provenance of each.
//
// Threads: everything here is synchronous on the calling thread and keeps no state, except
// the two models: the segmentation network (SegmentationModel) and tesseract (TextRecognizer)
// are each loaded once per process and used by one thread at a time under their own lock.
// Errors: CanvasError (canvas step), BackgroundRemovalError, ForegroundMaskBuffer::DecodeError,
// SegmentationError (model missing, damaged or failing). The export checks never throw: they
// answer no result or a reason.
#pragma once

#include "subject/AnalysisProvenance.h"
#include "subject/BackgroundRemoval.h"
#include "subject/BackgroundRemovalMaskRecord.h"
#include "subject/CanvasComposer.h"
#include "subject/CanvasConfirmation.h"
#include "subject/CanvasRecords.h"
#include "subject/ForegroundMask.h"
#include "subject/ForegroundMaskBuffer.h"
#include "subject/QualityFlags.h"
#include "subject/SegmentationModel.h"
#include "subject/SubjectAwareFraming.h"
#include "subject/TextCheck.h"
#include "subject/TextRecognizer.h"
