#include "hls/stream_work.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include "engine/events.h"
#include "engine/local_file.h"
#include "engine/platform.h"
#include "hls/decrypt.h"
#include "hls/fetch.h"
#include "hls/hls_state.h"

namespace zorvane {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSegmentFolderSuffix = ".zorvane-segments";

std::intptr_t Self(Worker* worker) { return reinterpret_cast<std::intptr_t>(worker); }

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

}  // namespace

bool RefuseStream(Worker* worker, FailureCode code, const std::string& detail, const char* line) {
  RecordFailure(worker, {.code = code, .detail = detail});
  Logf(worker, LOG_ERROR, "%s", line);
  return false;
}

fs::path PathOf(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + kPathSeparator + name;
}

SegmentFolder::~SegmentFolder() {
  if (folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(PathOf(folder_), ignored);
}

bool SegmentFolder::Create(Worker* worker) {
  DownloadTask* task = worker->task;
  if (!ResolveSameName(task, worker)) return false;
  const std::string target = GetTaskLocalPath(task);
  if (LocalPathRefused(target)) {
    return RefuseStream(worker, FailureCode::kUnsafeLocalPath, target, "拒绝写入链接或特殊文件");
  }
  const std::string folderText = target + kSegmentFolderSuffix;
  std::error_code ec;
  fs::remove_all(PathOf(folderText), ec);
  if (!fs::create_directory(PathOf(folderText), ec)) {
    RecordFailure(worker, Failure{.code = FailureCode::kLocalFile, .systemError = ec.value(),
                                  .detail = folderText});
    Log(worker, "无法创建临时文件夹", LOG_ERROR);
    return false;
  }
  target_ = target;
  folder_ = folderText;
  return true;
}

void TakeUnits(Worker* worker) {
  HlsTaskState& hls = HlsTask(worker->task);
  for (;;) {
    std::size_t index;
    {
      std::lock_guard<std::mutex> hold(hls.lock);
      if (hls.failed || hls.stopping || hls.next >= hls.units.size()) return;
      index = hls.next++;
      ++hls.inFlight;
    }
    const HlsUnit& unit = hls.units[index];
    bool ok = false;
    {
      // A fetch that starts over starts an empty file (and a fresh cipher).
      std::unique_ptr<std::FILE, FileCloser> file;
      std::unique_ptr<Aes128Decryptor> decrypt;
      auto restart = [&] {
        file.reset();
        file.reset(OpenFileStream(unit.file.c_str(), "wb"));
        if (unit.key >= 0) decrypt = std::make_unique<Aes128Decryptor>(hls.keys[unit.key], unit.iv);
      };
      restart();
      if (!file) {
        RecordFailure(worker, {.code = FailureCode::kLocalFile, .detail = unit.file});
        Log(worker, "无法创建临时文件", LOG_ERROR);
      } else {
        std::vector<unsigned char> clear;
        auto write = [&](const void* data, std::size_t n) {
          if (n == 0 || (file && std::fwrite(data, 1, n, file.get()) == n)) return true;
          RecordFailure(worker, {.code = FailureCode::kLocalFile, .detail = unit.file});
          Log(worker, "写入临时文件失败", LOG_ERROR);
          return false;
        };
        ok = FetchResource(
                 worker, unit.url, unit.range,
                 [&](const char* data, int n) {
                   if (!decrypt) return write(data, static_cast<std::size_t>(n));
                   return decrypt->Update(data, n, &clear) && write(clear.data(), clear.size());
                 },
                 restart) &&
             file != nullptr;
        if (ok && decrypt) {
          ok = decrypt->Final(&clear) && write(clear.data(), clear.size());
          if (!ok && worker->lastFailure.code != FailureCode::kLocalFile) {
            RefuseStream(worker, FailureCode::kProtocolError,
                         "a segment did not decrypt with its AES-128 key", "分段解密失败");
          }
        }
        ok = ok && std::fflush(file.get()) == 0;
      }
    }
    std::lock_guard<std::mutex> hold(hls.lock);
    --hls.inFlight;
    if (!ok) hls.failed = true;
    hls.changed.notify_all();
    if (!ok) return;
  }
}

bool FetchUnits(Worker* worker) {
  DownloadTask* task = worker->task;
  HlsTaskState& hls = HlsTask(task);
  // The size is known once every segment arrived; until then it is not.
  task->sizeReported = 1;
  RaiseEvent(task, EVENT_SIZE_KNOWN, Self(worker), -1, 0);
  RaiseEvent(task, EVENT_BLOCK_STARTED, Self(worker), 0, -1);

  const std::int64_t helpers =
      std::min<std::int64_t>(worker->blockLength, static_cast<std::int64_t>(hls.units.size()) - 1);
  for (std::int64_t i = 0; i < helpers; ++i) {
    PostTaskMessage(task, MSG_START_WORKER, reinterpret_cast<std::intptr_t>(task), 1);
  }
  TakeUnits(worker);
  {
    std::unique_lock<std::mutex> hold(hls.lock);
    hls.changed.wait(hold, [&] { return hls.inFlight == 0; });
    if (hls.failed || hls.stopping || hls.next < hls.units.size()) {
      hls.failed = true;
      return false;
    }
  }
  return !StreamStopped(worker);
}

bool PlaceTarget(Worker* worker, const std::string& joined, const std::string& target) {
  DownloadTask* task = worker->task;
  std::error_code ec;
  // Nothing may have come to stand at the target since the clash was settled.
  if (fs::exists(fs::symlink_status(PathOf(target), ec))) {
    return RefuseStream(worker, FailureCode::kNameClash, target, "目标文件已存在");
  }
  fs::rename(PathOf(joined), PathOf(target), ec);
  if (ec) {
    RecordFailure(worker, Failure{.code = FailureCode::kLocalFile, .systemError = ec.value(),
                                  .detail = target});
    Log(worker, "无法创建文件", LOG_ERROR);
    return false;
  }
  task->totalSize = LocalFileSize(target);
  Logf(worker, LOG_INFO, "下载完成 [%s]", target.c_str());
  return true;
}

}  // namespace zorvane
