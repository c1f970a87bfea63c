// MMS downloads saved as ASF files: each worker has its own MMS session; the
// file is the ASF header followed by every data packet padded to the packet
// length, fetched in blocks of whole packets.
#pragma once

#include "engine/driver.h"

namespace zorvane {

const Driver& MmsDriver();

}  // namespace zorvane
