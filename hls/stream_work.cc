#include "hls/stream_work.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "engine/events.h"
#include "engine/local_file.h"
#include "engine/platform.h"
#include "hls/decrypt.h"
#include "hls/estimate.h"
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

fs::path PathOf(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + kPathSeparator + name;
}

void SaveAsTransportStream(Worker* worker) {
  DownloadTask* task = worker->task;
  std::string path = GetTaskLocalPath(task);
  const std::size_t n = path.size();
  if (n >= 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'm' && (path[n - 2] | 0x20) == 'p' &&
      path[n - 1] == '4') {
    path.replace(n - 4, 4, ".ts");
    SetTaskLocalPath(task, path);
  }
  Logf(worker, LOG_INFO, "此版本不能转换MPEG-TS, 保存为TS文件 [%s]", path.c_str());
}

SegmentFolder::~SegmentFolder() {
  if (folder_.empty() || keep_) return;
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
  const bool resume = HlsTask(task).resume;
  std::error_code ec;
  // What an earlier run left is taken up only when no one else could have
  // put anything in it (a link among the segments would have the mux write
  // through it); a folder of another user is not ours to empty, and making
  // ours in its place then fails.
  const bool kept = resume && IsPrivateFolder(folderText.c_str());
  if (!kept) fs::remove_all(PathOf(folderText), ec);
  if (!kept && !MakePrivateFolder(folderText.c_str())) {
    RecordFailure(worker, Failure{.code = FailureCode::kLocalFile,
                                  .systemError = errno,
                                  .detail = folderText});
    Log(worker, "无法创建临时文件夹", LOG_ERROR);
    return false;
  }
  target_ = target;
  folder_ = folderText;
  keep_ = resume;
  return true;
}

namespace {

constexpr const char* kProgressName = "progress";
constexpr const char* kProgressMagic = "zorvane-stream-progress 1";

// What the progress file is valid for: the units' addresses, ranges and
// files, as one FNV-1a hash.
std::string UnitsFingerprint(const std::vector<HlsUnit>& units) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&](std::string_view text) {
    for (unsigned char c : text) {
      h ^= c;
      h *= 1099511628211ull;
    }
    h ^= 0xFF;
    h *= 1099511628211ull;
  };
  for (const HlsUnit& u : units) {
    mix(u.url);
    mix(std::to_string(u.range.offset) + "+" + std::to_string(u.range.length));
    mix(u.file);
    mix(std::string(reinterpret_cast<const char*>(u.iv.data()), u.iv.size()));
  }
  return std::to_string(units.size()) + " " + std::to_string(h);
}

}  // namespace

bool StartProgress(Worker* worker, const SegmentFolder& folder) {
  HlsTaskState& hls = HlsTask(worker->task);
  hls.done.assign(hls.units.size(), 0);
  if (!hls.resume) return true;
  const std::string path = InFolder(folder.folder(), kProgressName);
  const std::string header =
      std::string(kProgressMagic) + "\n" + UnitsFingerprint(hls.units) + "\n";
  std::size_t kept = 0;
  std::string lines;
  // The last run's file: lines of "unit size" after the same header; a line
  // cut short by a kill does not parse and is dropped.
  if (LocalPathRefused(path)) {
    return RefuseStream(worker, FailureCode::kUnsafeLocalPath, path, "拒绝写入链接或特殊文件");
  }
  if (std::unique_ptr<std::FILE, FileCloser> in{OpenFileStream(path.c_str(), "rb")}) {
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
      text.append(buffer, n);
      if (text.size() > (std::size_t{64} << 20)) break;
    }
    if (text.rfind(header, 0) == 0) {
      std::size_t at = header.size();
      for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        unsigned long long index = 0;
        long long size = -1;
        char tail = 0;
        if (std::sscanf(line.c_str(), "%llu %lld%c", &index, &size, &tail) != 2) continue;
        if (index >= hls.units.size() || hls.done[index] || size < 0) continue;
        if (LocalFileSize(hls.units[index].file) != size) continue;
        hls.done[index] = 1;
        lines += line + "\n";
        ++kept;
      }
    }
  }
  std::unique_ptr<std::FILE, FileCloser> out{OpenFileStream(path.c_str(), "wb")};
  if (!out || std::fputs((header + lines).c_str(), out.get()) < 0 || std::fflush(out.get()) != 0) {
    RecordFailure(worker, {.code = FailureCode::kLocalFile, .detail = path});
    Log(worker, "无法创建临时文件", LOG_ERROR);
    return false;
  }
  hls.progressPath = path;
  if (kept > 0) Logf(worker, LOG_INFO, "继续下载: %zu个分段已下载", kept);
  return true;
}

void TakeUnits(Worker* worker) {
  HlsTaskState& hls = HlsTask(worker->task);
  for (;;) {
    std::size_t index;
    HlsUnit unit;
    {
      std::lock_guard<std::mutex> hold(hls.lock);
      while (hls.next < hls.units.size() && hls.next < hls.done.size() && hls.done[hls.next]) {
        ++hls.next;
      }
      if (hls.failed || hls.stopping || hls.next >= hls.units.size()) return;
      index = hls.next++;
      ++hls.inFlight;
      // A copy: a live recording adds units to the list meanwhile.
      unit = hls.units[index];
    }
    bool ok = false;
    std::int64_t received = 0;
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
                 restart, nullptr, &received) &&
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
    if (ok && index < hls.done.size()) hls.done[index] = 1;
    if (ok && !hls.progressPath.empty()) {
      // Recorded once the unit's file is closed: a kill before this line
      // fetches the unit again.
      std::unique_ptr<std::FILE, FileCloser> progress{
          OpenFileStream(hls.progressPath.c_str(), "ab")};
      const std::string line =
          std::to_string(index) + " " + std::to_string(LocalFileSize(unit.file)) + "\n";
      if (!progress || std::fputs(line.c_str(), progress.get()) < 0 ||
          std::fflush(progress.get()) != 0) {
        RecordFailure(worker, {.code = FailureCode::kLocalFile, .detail = hls.progressPath});
        Log(worker, "写入临时文件失败", LOG_ERROR);
        ok = false;
      }
    }
    if (ok && index < hls.unitBytes.size()) hls.unitBytes[index] = received;
    --hls.inFlight;
    if (!ok) hls.failed = true;
    hls.changed.notify_all();
    if (!ok) return;
  }
}

namespace {

// The size is known once every segment arrived; until then it is not.
void RaiseStart(Worker* worker) {
  DownloadTask* task = worker->task;
  task->sizeReported = 1;
  RaiseEvent(task, EVENT_SIZE_KNOWN, Self(worker), -1, 0);
  RaiseEvent(task, EVENT_BLOCK_STARTED, Self(worker), 0, -1);
}

// Asks for helpers for the units not yet taken, takes units itself and waits
// for all under way; true when none is left and nothing failed.
bool Share(Worker* worker) {
  DownloadTask* task = worker->task;
  HlsTaskState& hls = HlsTask(task);
  std::int64_t waiting;
  {
    std::lock_guard<std::mutex> hold(hls.lock);
    waiting = static_cast<std::int64_t>(hls.units.size() - std::min(hls.next, hls.units.size()));
  }
  const std::int64_t helpers = std::min<std::int64_t>(worker->blockLength, waiting - 1);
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

}  // namespace

bool FetchUnits(Worker* worker) {
  DownloadTask* task = worker->task;
  HlsTaskState& hls = HlsTask(task);
  {
    // What the size estimate goes by: the units an earlier run fetched count
    // as received with their files' sizes, as the bytes of a continued file
    // do; a byte range's length is known before it arrives.
    std::int64_t kept = 0;
    std::vector<std::int64_t> bytes(hls.units.size(), -1);
    for (std::size_t i = 0; i < hls.units.size(); ++i) {
      if (i < hls.done.size() && hls.done[i]) {
        bytes[i] = std::max<std::int64_t>(LocalFileSize(hls.units[i].file), 0);
        kept += bytes[i];
      } else if (hls.units[i].range.length >= 0) {
        bytes[i] = hls.units[i].range.length;
      }
    }
    std::int64_t before;
    {
      std::lock_guard<std::mutex> hold(task->counterLock);
      before = task->doneLength;
      task->doneLength += kept;
    }
    std::lock_guard<std::mutex> hold(hls.lock);
    hls.unitBytes = std::move(bytes);
    hls.overhead = before;
    hls.measured = true;
  }
  RaiseStart(worker);
  return Share(worker);
}

void StartLiveUnits(Worker* worker) { RaiseStart(worker); }

bool ShareNewUnits(Worker* worker) {
  HlsTaskState& hls = HlsTask(worker->task);
  {
    std::lock_guard<std::mutex> hold(hls.lock);
    hls.done.resize(hls.units.size(), 0);
  }
  return Share(worker);
}

std::int64_t EstimateStreamSize(const DownloadTask* task, bool* exact) {
  *exact = false;
  auto& hls = const_cast<HlsTaskState&>(StateOf<HlsTaskState>(task->protocol));
  StreamEstimate estimate;
  std::int64_t overhead;
  {
    std::lock_guard<std::mutex> hold(hls.lock);
    if (!hls.measured) return -1;
    std::vector<EstimatePart> parts(hls.units.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
      parts[i] = EstimatePart{.seconds = hls.units[i].seconds,
                              .track = hls.units[i].track,
                              .bytes = i < hls.unitBytes.size() ? hls.unitBytes[i] : -1};
    }
    estimate = EstimateStream(parts);
    overhead = hls.overhead;
  }
  if (estimate.bytes < 0) return -1;
  std::int64_t done;
  {
    std::lock_guard<std::mutex> hold(const_cast<DownloadTask*>(task)->counterLock);
    done = task->doneLength;
  }
  *exact = estimate.exact;
  // Never below what arrived: a reckoning low of the truth shows no more
  // than everything.
  return std::max(overhead + estimate.bytes, done);
}

bool PlaceTarget(Worker* worker, const std::string& joined, SegmentFolder* folder) {
  DownloadTask* task = worker->task;
  const std::string& target = folder->target();
  std::error_code ec;
  // Nothing may have come to stand at the target since the clash was settled.
  if (fs::exists(fs::symlink_status(PathOf(target), ec))) {
    return RefuseStream(worker, FailureCode::kNameClash, target, "目标文件已存在");
  }
  fs::rename(PathOf(joined), PathOf(target), ec);
  if (!ec) folder->Completed();
  if (ec) {
    RecordFailure(
        worker,
        Failure{.code = FailureCode::kLocalFile, .systemError = ec.value(), .detail = target});
    Log(worker, "无法创建文件", LOG_ERROR);
    return false;
  }
  task->totalSize = LocalFileSize(target);
  Logf(worker, LOG_INFO, "下载完成 [%s]", target.c_str());
  return true;
}

}  // namespace zorvane
