// RTSP downloads from RealMedia-family servers, saved as RealMedia files: one
// worker, one stream file, resumed where it stands after a break. The
// stream raises the worker's events itself (EVENT_BLOCK_STARTED or
// EVENT_BLOCK_CONTINUED, EVENT_SIZE_KNOWN, EVENT_DATA_RECEIVED, and at the end
// EVENT_WORKER_DONE or EVENT_WORKER_FAILED).
#pragma once

#include "engine/driver.h"

namespace zorvane {

const Driver& RtspDriver();

}  // namespace zorvane
