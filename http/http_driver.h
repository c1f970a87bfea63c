// HTTP as a driver: the first request learns the size, every block request
// asks for the bytes from the block's position.
#pragma once

#include "engine/driver.h"

namespace zorvane {

const Driver& HttpDriver();

}  // namespace zorvane
