// FTP downloads: the probe and segment connections of a worker, each on its
// own control connection, passive first and active when passive fails.
#pragma once

#include "engine/driver.h"

namespace zorvane {

const Driver& FtpDriver();

}  // namespace zorvane
