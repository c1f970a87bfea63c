#include "hls/hls_driver.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "engine/events.h"
#include "engine/file_names.h"
#include "engine/local_file.h"
#include "engine/platform.h"
#include "engine/task.h"
#include "hls/decrypt.h"
#include "hls/fetch.h"
#include "hls/hls_state.h"
#include "hls/playlist.h"
#include "hls/remux.h"
#include "http/http_state.h"
#include "http/location.h"

namespace zorvane {

namespace {

namespace fs = std::filesystem;

// The folder beside the target that holds the segments until they are joined.
constexpr const char* kSegmentFolderSuffix = ".zorvane-segments";

// A path from the engine's UTF-8 text.
fs::path PathOf(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string InFolder(const std::string& folder, const std::string& name) {
  return folder + kPathSeparator + name;
}

std::intptr_t Self(Worker* worker) { return reinterpret_cast<std::intptr_t>(worker); }

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    char c = text[text.size() - end.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != end[i]) return false;
  }
  return true;
}

bool Refuse(Worker* worker, FailureCode code, const std::string& detail, const char* line) {
  RecordFailure(worker, {.code = code, .detail = detail});
  Logf(worker, LOG_ERROR, "%s", line);
  return false;
}

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

// Takes units until none is left, the stream failed, or the task stopped.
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
            Refuse(worker, FailureCode::kProtocolError,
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

class Hls final : public Driver {
 public:
  bool IsStream() const override { return true; }
  bool SharesStreamWork() const override { return true; }

  void HelpStream(Worker* worker) const override {
    RaiseEvent(worker->task, EVENT_BLOCK_STARTED, Self(worker), 0, -1);
    TakeUnits(worker);
    RaiseEvent(worker->task, StreamStopped(worker) && !HlsTask(worker->task).stopping
                                 ? EVENT_WORKER_FAILED
                                 : EVENT_WORKER_DONE,
               Self(worker), 0, 0);
  }

  void TaskStopping(DownloadTask* task) const override {
    HlsTaskState& hls = HlsTask(task);
    std::lock_guard<std::mutex> hold(hls.lock);
    hls.stopping = true;
    for (DownloadTask* fetch : hls.fetches) fetch->stopRequested = 1;
    hls.changed.notify_all();
  }

  bool RunStream(Worker* worker) const override {
    const bool done = Run(worker);
    RaiseEvent(worker->task, done ? EVENT_WORKER_DONE : EVENT_WORKER_FAILED, Self(worker),
               worker->task->totalSize.load(), 0);
    return done;
  }

  // The stream's file takes the playlist's name with the extension of what
  // it becomes: "movie.m3u8" is saved as "movie.mp4".
  std::string RemoteName(const DownloadTask* task) const override {
    const std::string& target = HttpTask(task).requestTarget;
    const std::string path = target.substr(0, target.find('?'));
    std::string name = path.substr(path.rfind('/') + 1);
    if (EndsWithNoCase(name, ".m3u8")) name.resize(name.size() - 5);
    if (name.empty() || name.size() > 200) name = "stream";
    return name + ".mp4";
  }

  // Not used: a stream's work goes through RunStream and HelpStream.
  DriverResult Probe(DownloadTask*, Worker*, int, int, char*, int*, int*) const override {
    return DriverResult::kGiveUp;
  }
  DriverResult OpenBlock(DownloadTask*, Worker*, int, char*, int*) const override {
    return DriverResult::kGiveUp;
  }
  int Receive(Worker*, int, int, int, char*, int*) const override { return -1; }

 private:
  bool Run(Worker* worker) const;
  // The media playlist of the address: read whole, the variant of a master
  // playlist chosen. *base gets the address its URIs are relative to.
  std::optional<HlsPlaylist> MediaPlaylist(Worker* worker, std::string* base) const;
  bool Join(Worker* worker, const HlsPlaylist& media, const std::string& folderText, bool fmp4,
            const std::string& target) const;
};

std::optional<HlsPlaylist> Hls::MediaPlaylist(Worker* worker, std::string* base) const {
  HlsTaskState& hls = HlsTask(worker->task);
  std::string url = hls.param.url.substr(0, hls.param.url.find('#'));
  for (int level = 0; level < 2; ++level) {
    std::string text;
    if (!FetchText(worker, url, static_cast<std::int64_t>(kPlaylistMaxBytes), &text, base)) {
      return std::nullopt;
    }
    std::string error;
    std::optional<HlsPlaylist> playlist = ParsePlaylist(text, &error);
    if (!playlist) {
      Refuse(worker, FailureCode::kPlaylistInvalid, url + ": " + error, "播放列表格式错误");
      return std::nullopt;
    }
    if (!playlist->master) return playlist;
    if (level == 1) {
      Refuse(worker, FailureCode::kPlaylistInvalid,
             "a variant of the master playlist is a master playlist itself",
             "播放列表格式错误");
      return std::nullopt;
    }
    int chosen = -1;
    for (std::size_t i = 0; i < playlist->variants.size(); ++i) {
      const HlsVariant& v = playlist->variants[i];
      if (hls.param.maxBandwidth > 0 && v.bandwidth > hls.param.maxBandwidth) continue;
      if (chosen < 0 || v.bandwidth > playlist->variants[chosen].bandwidth) {
        chosen = static_cast<int>(i);
      }
    }
    if (chosen < 0) chosen = BestVariant(*playlist);
    if (chosen < 0) {
      Refuse(worker, FailureCode::kPlaylistInvalid, "a master playlist without variants",
             "播放列表格式错误");
      return std::nullopt;
    }
    const HlsVariant& variant = playlist->variants[chosen];
    std::optional<std::string> next = ResolveLocation(*base, variant.uri);
    if (!next) {
      Refuse(worker, FailureCode::kPlaylistInvalid,
             "a variant address that is not http or https: " + variant.uri, "播放列表格式错误");
      return std::nullopt;
    }
    Logf(worker, LOG_INFO, "选择码率%lld的流 (%dx%d) [%s]",
         static_cast<long long>(variant.bandwidth), variant.width, variant.height,
         next->c_str());
    url = *next;
  }
  return std::nullopt;
}

bool Hls::Run(Worker* worker) const {
  DownloadTask* task = worker->task;
  HlsTaskState& hls = HlsTask(task);
  std::string base;
  std::optional<HlsPlaylist> media = MediaPlaylist(worker, &base);
  if (!media) return false;
  if (!media->ended) {
    return Refuse(worker, FailureCode::kStreamRefused,
                  "a live stream (the playlist has no EXT-X-ENDLIST); only complete streams are "
                  "downloaded",
                  "直播流(无EXT-X-ENDLIST)不支持下载");
  }
  if (media->segments.empty()) {
    return Refuse(worker, FailureCode::kPlaylistInvalid, "a playlist without segments",
                  "播放列表中没有分段");
  }
  for (const HlsKey& key : media->keys) {
    if (key.method == HlsKey::Method::kSampleAes ||
        (!key.keyFormat.empty() && key.keyFormat != "identity")) {
      return Refuse(worker, FailureCode::kStreamRefused,
                    "the stream is protected (METHOD=" + key.methodText +
                        (key.keyFormat.empty() ? "" : ", KEYFORMAT=" + key.keyFormat) +
                        "); protected streams are not downloaded",
                    "受保护的流(SAMPLE-AES或DRM)不支持下载");
    }
    if (key.method != HlsKey::Method::kAes128) {
      return Refuse(worker, FailureCode::kStreamRefused,
                    "an unknown encryption method: " + key.methodText, "不支持的加密方式");
    }
    if (!Aes128Decryptor::Available()) {
      return Refuse(worker, FailureCode::kStreamRefused,
                    "AES-128 streams are not supported by this build", "不支持的加密方式");
    }
  }
  const bool fmp4 = !media->maps.empty();
  if (fmp4) {
    for (const HlsSegment& s : media->segments) {
      if (s.map < 0) {
        return Refuse(worker, FailureCode::kPlaylistInvalid,
                      "segments with and without an init section (EXT-X-MAP) in one playlist",
                      "播放列表格式错误");
      }
    }
  }

  // The target: a folder completed with the stream's name, a clash settled.
  if (!CompleteLocalPath(task)) {
    return Refuse(worker, FailureCode::kLocalFile, GetTaskLocalPath(task), "文件路径过长");
  }
  if (!fmp4 && !RemuxesTransportStreams()) {
    std::string path = GetTaskLocalPath(task);
    if (EndsWithNoCase(path, ".mp4")) {
      path.replace(path.size() - 4, 4, ".ts");
      SetTaskLocalPath(task, path);
    }
    Logf(worker, LOG_INFO, "此版本不能转换MPEG-TS, 保存为TS文件 [%s]", path.c_str());
  }
  if (!ResolveSameName(task, worker)) return false;
  const std::string target = GetTaskLocalPath(task);
  if (LocalPathRefused(target)) {
    return Refuse(worker, FailureCode::kUnsafeLocalPath, target, "拒绝写入链接或特殊文件");
  }
  const std::string folderText = target + kSegmentFolderSuffix;
  const fs::path folder = PathOf(folderText);
  std::error_code ec;
  fs::remove_all(folder, ec);
  if (!fs::create_directory(folder, ec)) {
    RecordFailure(worker, Failure{.code = FailureCode::kLocalFile, .systemError = ec.value(),
                                  .detail = folderText});
    Log(worker, "无法创建临时文件夹", LOG_ERROR);
    return false;
  }
  struct FolderGone {
    fs::path path;
    ~FolderGone() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } gone{folder};

  // The units: the init sections, then the segments, each with its own file.
  hls.units.clear();
  for (std::size_t i = 0; i < media->maps.size(); ++i) {
    std::optional<std::string> url = ResolveLocation(base, media->maps[i].uri);
    if (!url) {
      return Refuse(worker, FailureCode::kPlaylistInvalid,
                    "an address that is not http or https: " + media->maps[i].uri,
                    "播放列表格式错误");
    }
    hls.units.push_back(HlsUnit{.url = *url, .range = media->maps[i].range,
                         .file = InFolder(folderText, "init" + std::to_string(i))});
  }
  // Keys are fetched once each, before any segment.
  hls.keys.assign(media->keys.size(), {});
  for (std::size_t i = 0; i < media->keys.size(); ++i) {
    std::optional<std::string> url = ResolveLocation(base, media->keys[i].uri);
    if (!url) {
      return Refuse(worker, FailureCode::kPlaylistInvalid,
                    "an AES-128 key without an http or https address", "播放列表格式错误");
    }
    std::string key;
    if (!FetchText(worker, *url, 64, &key)) return false;
    if (key.size() != 16) {
      return Refuse(worker, FailureCode::kPlaylistInvalid,
                    "an AES-128 key that is not 16 bytes long", "密钥长度错误");
    }
    std::copy(key.begin(), key.end(), hls.keys[i].begin());
  }
  for (std::size_t i = 0; i < media->segments.size(); ++i) {
    const HlsSegment& s = media->segments[i];
    std::optional<std::string> url = ResolveLocation(base, s.uri);
    if (!url) {
      return Refuse(worker, FailureCode::kPlaylistInvalid,
                    "an address that is not http or https: " + s.uri, "播放列表格式错误");
    }
    HlsUnit unit{.url = *url, .range = s.range, .key = s.key,
                 .file = InFolder(folderText, "segment" + std::to_string(i))};
    if (s.key >= 0) unit.iv = media->keys[s.key].hasIv ? media->keys[s.key].iv : SequenceIv(s.sequence);
    hls.units.push_back(std::move(unit));
  }
  Logf(worker, LOG_INFO, "共%zu个分段", media->segments.size());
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
  if (StreamStopped(worker)) return false;
  return Join(worker, *media, folderText, fmp4, target);
}

bool Hls::Join(Worker* worker, const HlsPlaylist& media, const std::string& folderText, bool fmp4,
               const std::string& target) const {
  DownloadTask* task = worker->task;
  HlsTaskState& hls = HlsTask(task);
  const std::size_t maps = media.maps.size();
  std::vector<std::string> parts;
  int lastMap = -1;
  for (std::size_t i = 0; i < media.segments.size(); ++i) {
    const int map = media.segments[i].map;
    if (fmp4 && map != lastMap) {
      parts.push_back(hls.units[map].file);
      lastMap = map;
    }
    parts.push_back(hls.units[maps + i].file);
  }
  const std::string joined = InFolder(folderText, "joined");
  std::string error;
  const bool remux = !fmp4 && RemuxesTransportStreams();
  Log(worker, remux ? "正在将MPEG-TS转换为MP4" : "正在合并分段", LOG_INFO);
  const bool ok = remux ? RemuxTransportStream(parts, joined, &error)
                        : ConcatenateFiles(parts, joined, &error);
  if (!ok) return Refuse(worker, FailureCode::kRemuxFailed, error, "合并分段失败");
  std::error_code ec;
  // Nothing may have come to stand at the target since the clash was settled.
  if (fs::exists(fs::symlink_status(PathOf(target), ec))) {
    return Refuse(worker, FailureCode::kNameClash, target, "目标文件已存在");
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

}  // namespace

const Driver& HlsDriver() {
  static const Hls driver;
  return driver;
}

bool IsPlaylistAddress(const TaskParam& param, std::string_view path) {
  if (param.playlists == TaskParam::Playlists::kAlways) return true;
  if (param.playlists != TaskParam::Playlists::kByExtension) return false;
  path = path.substr(0, path.find_first_of("?#"));
  return EndsWithNoCase(path, ".m3u8");
}

std::unique_ptr<ProtocolState> NewHlsTaskState(const TaskParam& param) {
  auto state = std::make_unique<HlsTaskState>();
  state->param = param;
  state->param.logCallback = nullptr;
  state->param.eventCallback = nullptr;
  state->param.retryCallback = nullptr;
  state->param.playlists = TaskParam::Playlists::kNone;
  state->param.resume = false;
  return state;
}

}  // namespace zorvane
