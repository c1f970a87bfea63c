// What an HLS task keeps: the HTTP fields of its address (read by the HTTP
// code as for any HTTP task), the caller's parameters its fetches are made
// from, the fetches under way, and the segments shared out to the workers.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/task.h"
#include "engine/task_param.h"
#include "hls/playlist.h"
#include "http/http_state.h"

namespace zorvane {

// One file to fetch: an init section or a segment.
struct HlsUnit {
  std::string url;
  HlsRange range;
  int key = -1;  // index in HlsTaskState::keys; -1: kept as it comes
  std::array<unsigned char, 16> iv{};
  std::string file;  // where its bytes go, in the task's segment folder
  double seconds = 0;  // its playing time as the playlist gives it; 0: none
  int track = 0;       // the stream's track it belongs to
};

struct HlsTaskState : HttpTaskState {
  // The caller's parameters without their callbacks: every fetch of the task
  // is a task made from them with its own address.
  TaskParam param;

  std::mutex lock;
  std::condition_variable changed;
  // Under lock: the fetches under way, so that a stop reaches their
  // connections at once; stopping: set once the caller stopped the task.
  std::vector<DownloadTask*> fetches;
  bool stopping = false;

  // Under lock: the units, the next one to take, those being fetched, and
  // whether one failed (no new one is taken then).
  std::vector<HlsUnit> units;
  std::size_t next = 0;
  int inFlight = 0;
  bool failed = false;
  // The AES-128 keys, fetched before the units are shared out.
  std::vector<std::array<unsigned char, 16>> keys;

  // The caller's resume setting: the segment folder outlives a stop or a
  // failure, and its progress file (written under lock) names the units
  // already fetched, which a later run of the same stream does not fetch
  // again. done: per unit, whether its file is complete.
  bool resume = false;
  std::string progressPath;
  std::vector<char> done;

  // Under lock, for the size estimate: per unit the bytes it was received
  // with (-1 while not known; a byte range's length is known up front), and
  // the bytes received before the units were shared out (playlists, keys,
  // indexes). measured: the units are listed.
  std::vector<std::int64_t> unitBytes;
  std::int64_t overhead = 0;
  bool measured = false;
};

inline HlsTaskState& HlsTask(DownloadTask* task) { return StateOf<HlsTaskState>(task->protocol); }

}  // namespace zorvane
