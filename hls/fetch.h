// One resource of a stream (a playlist, a key, a segment) fetched with the
// task's HTTP settings over a connection of its own, on a worker's behalf.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hls/playlist.h"

namespace zorvane {

struct Worker;

// Takes the body's bytes as they arrive; false ends the fetch as failed.
using FetchSink = std::function<bool(const char* data, int n)>;
// Empties what a sink was given, before the fetch starts over.
using FetchReset = std::function<void()>;

// Fetches `url` (`range` of it, or the whole) into sink, trying again after
// a failure as often as the task's retries allow. The bytes count as the
// worker's; the failure is the worker's. *finalUrl (when given) gets the
// address the answer came from after redirects; *received (when given) the
// bytes of the body that made it. Under the task's speed limit, each worker
// keeps to its share of it. False when it failed, or the task was stopped.
bool FetchResource(Worker* worker, const std::string& url, const HlsRange& range,
                   const FetchSink& sink, const FetchReset& reset,
                   std::string* finalUrl = nullptr, std::int64_t* received = nullptr);

// As FetchResource, into a string of at most `limit` bytes.
bool FetchText(Worker* worker, const std::string& url, std::int64_t limit, std::string* text,
               std::string* finalUrl = nullptr);

// Whether the task was stopped or its stream failed.
bool StreamStopped(Worker* worker);

}  // namespace zorvane
