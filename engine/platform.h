// Clock, local time, thread ids and sleeping: the platform calls of the engine
// outside sockets and files.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace zorvane {

// The separator of folders in local paths; a local path that ends in it names a folder.
#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

std::tm LocalTimeNow();
// Milliseconds of a steady clock.
std::int64_t TickCount();
int PlatformThreadId();
void SleepMs(int ms);

// std::fopen for a UTF-8 path.
std::FILE* OpenFileStream(const char* path, const char* mode);

// MD5 of the bytes, from the platform's crypto library.
std::array<std::uint8_t, 16> Md5Digest(const void* data, std::size_t size);

}  // namespace zorvane
