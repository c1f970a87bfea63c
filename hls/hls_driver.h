// HLS as a driver: the playlist is fetched and read by the first worker, then
// every segment is a unit of work that the task's workers take, each fetched
// over its own HTTP connection; the segments wait in a folder beside the
// target until the last one arrived and are then joined into the target.
#pragma once

#include <memory>
#include <string_view>

#include "engine/driver.h"
#include "engine/protocol_state.h"
#include "engine/task_param.h"

namespace zorvane {

const Driver& HlsDriver();

// Whether an http or https address is downloaded as a stream (HLS or DASH,
// as its content tells) under the
// task's setting: `path` is the address's path (its query and fragment may
// follow).
bool IsPlaylistAddress(const TaskParam& param, std::string_view path);

// The task state of an HLS task, with what its fetches need of the caller's
// parameters; the HTTP fields of the task live in it as in any HTTP task's.
std::unique_ptr<ProtocolState> NewHlsTaskState(const TaskParam& param);

}  // namespace zorvane
