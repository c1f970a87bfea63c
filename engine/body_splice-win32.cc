#include "engine/body_splice.h"

namespace zorvane {

bool BodySplice::Available() { return false; }

int BodySplice::Move(int, int, std::int64_t, int, int, const StopFlag&, int* fileError) {
  *fileError = 0;
  return AsResult(SocketStatus::kOther);
}

void BodySplice::Close() {}

}  // namespace zorvane
