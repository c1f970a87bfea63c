// Clock, local time, thread ids and sleeping: the platform calls of the engine
// outside sockets and files.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace zorvane {

std::tm LocalTimeNow();
// Milliseconds of a steady clock.
std::int64_t TickCount();
int PlatformThreadId();
void SleepMs(int ms);

}  // namespace zorvane
