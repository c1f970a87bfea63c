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
#include "dash/mpd.h"
#include "hls/dash_stream.h"
#include "hls/decrypt.h"
#include "hls/fetch.h"
#include "hls/hls_state.h"
#include "hls/playlist.h"
#include "hls/remux.h"
#include "hls/stream_work.h"
#include "http/http_state.h"
#include "http/location.h"

namespace zorvane {

namespace {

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

// One media playlist of a stream (the video, or an audio rendition muxed
// with it) and where its units are in the task's list.
struct HlsTrack {
  HlsPlaylist media;
  std::string base;    // the address its URIs are relative to
  std::string prefix;  // of its files in the segment folder
  bool fmp4 = false;
  std::size_t firstUnit = 0;
  std::size_t firstKey = 0;
};

// Whether the media playlist can be downloaded: complete (or live, to be
// recorded), with segments, not protected; false with the failure recorded.
bool CheckMedia(Worker* worker, const HlsPlaylist& media, bool recordLive) {
  if (!media.ended && !recordLive) {
    return RefuseStream(
        worker, FailureCode::kStreamRefused,
        "a live stream (the playlist has no EXT-X-ENDLIST); only complete streams are "
        "downloaded",
        "直播流(无EXT-X-ENDLIST)不支持下载");
  }
  if (media.segments.empty()) {
    return RefuseStream(worker, FailureCode::kPlaylistInvalid, "a playlist without segments",
                        "播放列表中没有分段");
  }
  for (const HlsKey& key : media.keys) {
    if (key.method == HlsKey::Method::kSampleAes ||
        (!key.keyFormat.empty() && key.keyFormat != "identity")) {
      return RefuseStream(worker, FailureCode::kStreamRefused,
                          "the stream is protected (METHOD=" + key.methodText +
                              (key.keyFormat.empty() ? "" : ", KEYFORMAT=" + key.keyFormat) +
                              "); protected streams are not downloaded",
                          "受保护的流(SAMPLE-AES或DRM)不支持下载");
    }
    if (key.method != HlsKey::Method::kAes128) {
      return RefuseStream(worker, FailureCode::kStreamRefused,
                          "an unknown encryption method: " + key.methodText, "不支持的加密方式");
    }
    if (!Aes128Decryptor::Available()) {
      const std::string why = Aes128Decryptor::WhyUnavailable();
      return RefuseStream(worker, FailureCode::kStreamRefused,
                          why.empty() ? "AES-128 streams are not supported by this build"
                                      : "AES-128 streams need OpenSSL, which cannot be loaded: " + why,
                          "不支持的加密方式");
    }
  }
  if (!media.maps.empty()) {
    for (const HlsSegment& s : media.segments) {
      if (s.map < 0) {
        return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                            "segments with and without an init section (EXT-X-MAP) in one playlist",
                            "播放列表格式错误");
      }
    }
  }
  return true;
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
  // it becomes: "movie.m3u8" and "movie.mpd" are saved as "movie.mp4".
  std::string RemoteName(const DownloadTask* task) const override {
    const std::string& target = HttpTask(task).requestTarget;
    const std::string path = target.substr(0, target.find('?'));
    std::string name = path.substr(path.rfind('/') + 1);
    if (EndsWithNoCase(name, ".m3u8")) name.resize(name.size() - 5);
    else if (EndsWithNoCase(name, ".mpd")) name.resize(name.size() - 4);
    if (name.empty() || name.size() > 200) name = "stream";
    return name + ".mp4";
  }

  std::int64_t EstimatedSize(const DownloadTask* task, bool* exact) const override {
    return EstimateStreamSize(task, exact);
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
  // The media playlist of the address whose playlist is `text`: the variant
  // of a master playlist chosen. *base (the address `text` came from) gets
  // the address its URIs are relative to; *audio the address of the audio
  // rendition the variant takes beside it, if any.
  std::optional<HlsPlaylist> MediaPlaylist(Worker* worker, std::string text, std::string* base,
                                           std::optional<std::string>* audio) const;
  bool RunHls(Worker* worker, std::string text, std::string base) const;
  bool Join(Worker* worker, const std::vector<HlsTrack>& tracks, SegmentFolder* folder) const;
  // A live media playlist recorded until it ends or the task is stopped.
  bool RecordLive(Worker* worker, HlsTrack* track, std::size_t trackCount) const;
};

std::optional<HlsPlaylist> Hls::MediaPlaylist(Worker* worker, std::string text,
                                               std::string* base,
                                               std::optional<std::string>* audio) const {
  HlsTaskState& hls = HlsTask(worker->task);
  std::string url = *base;
  for (int level = 0; level < 2; ++level) {
    if (level > 0 &&
        !FetchText(worker, url, static_cast<std::int64_t>(kPlaylistMaxBytes), &text, base)) {
      return std::nullopt;
    }
    std::string error;
    std::optional<HlsPlaylist> playlist = ParsePlaylist(text, &error);
    if (!playlist) {
      RefuseStream(worker, FailureCode::kPlaylistInvalid, url + ": " + error, "播放列表格式错误");
      return std::nullopt;
    }
    if (!playlist->master) return playlist;
    if (level == 1) {
      RefuseStream(worker, FailureCode::kPlaylistInvalid,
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
      RefuseStream(worker, FailureCode::kPlaylistInvalid, "a master playlist without variants",
                   "播放列表格式错误");
      return std::nullopt;
    }
    const HlsVariant& variant = playlist->variants[chosen];
    std::optional<std::string> next = ResolveLocation(*base, variant.uri);
    if (!next) {
      RefuseStream(worker, FailureCode::kPlaylistInvalid,
                   "a variant address that is not http or https: " + variant.uri,
                   "播放列表格式错误");
      return std::nullopt;
    }
    Logf(worker, LOG_INFO, "选择码率%lld的流 (%dx%d) [%s]",
         static_cast<long long>(variant.bandwidth), variant.width, variant.height, next->c_str());
    if (const int r = ChosenAudio(*playlist, variant); r >= 0 && !playlist->renditions[r].uri.empty()) {
      const HlsRendition& rendition = playlist->renditions[r];
      *audio = ResolveLocation(*base, rendition.uri);
      if (!*audio) {
        RefuseStream(worker, FailureCode::kPlaylistInvalid,
                     "an audio rendition address that is not http or https: " + rendition.uri,
                     "播放列表格式错误");
        return std::nullopt;
      }
      // A variant that is the audio rendition itself (audio only) has
      // nothing to add.
      if (**audio == *next) audio->reset();
      else
        Logf(worker, LOG_INFO, "选择音轨%s (%s) [%s]", rendition.name.c_str(),
             rendition.language.c_str(), (*audio)->c_str());
    }
    url = *next;
  }
  return std::nullopt;
}

bool Hls::Run(Worker* worker) const {
  HlsTaskState& hls = HlsTask(worker->task);
  const std::string url = hls.param.url.substr(0, hls.param.url.find('#'));
  std::string text;
  std::string base = url;
  if (!FetchText(worker, url, static_cast<std::int64_t>(kPlaylistMaxBytes), &text, &base)) {
    return false;
  }
  if (LooksLikeMpd(text)) return RunDash(worker, text, base);
  return RunHls(worker, std::move(text), std::move(base));
}

bool Hls::RunHls(Worker* worker, std::string text, std::string base) const {
  DownloadTask* task = worker->task;
  HlsTaskState& hls = HlsTask(task);
  std::optional<std::string> audio;
  std::vector<HlsTrack> tracks(1);
  {
    std::optional<HlsPlaylist> media = MediaPlaylist(worker, std::move(text), &base, &audio);
    if (!media) return false;
    tracks[0].media = std::move(*media);
    tracks[0].base = std::move(base);
  }
  if (audio) {
    HlsTrack track;
    track.prefix = "audio-";
    std::string audioText;
    track.base = *audio;
    if (!FetchText(worker, *audio, static_cast<std::int64_t>(kPlaylistMaxBytes), &audioText,
                   &track.base)) {
      return false;
    }
    std::string error;
    std::optional<HlsPlaylist> media = ParsePlaylist(audioText, &error);
    if (!media || media->master) {
      RefuseStream(worker, FailureCode::kPlaylistInvalid,
                   *audio + ": " + (media ? "an audio rendition that is a master playlist" : error),
                   "播放列表格式错误");
      return false;
    }
    track.media = std::move(*media);
    tracks.push_back(std::move(track));
  }
  for (HlsTrack& track : tracks) {
    if (!CheckMedia(worker, track.media, hls.param.recordLive)) return false;
    track.fmp4 = !track.media.maps.empty();
  }
  if (!tracks[0].media.ended) return RecordLive(worker, &tracks[0], tracks.size());
  if (tracks.size() > 1 && !MuxesTracks()) {
    return RefuseStream(worker, FailureCode::kStreamRefused,
                        "separate video and audio tracks cannot be muxed into one MP4 file by "
                        "this build (no libavformat)",
                        "此版本不能合并分开的视频和音频");
  }

  // The target: a folder completed with the stream's name, a clash settled.
  if (!CompleteLocalPath(task)) {
    return RefuseStream(worker, FailureCode::kLocalFile, GetTaskLocalPath(task), "文件路径过长");
  }
  if (!tracks[0].fmp4 && !RemuxesTransportStreams()) SaveAsTransportStream(worker);
  SegmentFolder folder;
  if (!folder.Create(worker)) return false;
  const std::string& folderText = folder.folder();

  // Per track its init sections, then its segments, each with its own file.
  // Keys are fetched once each, before any segment.
  hls.units.clear();
  hls.keys.clear();
  std::size_t segments = 0;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    HlsTrack& track = tracks[t];
    const HlsPlaylist& media = track.media;
    track.firstUnit = hls.units.size();
    track.firstKey = hls.keys.size();
    for (std::size_t i = 0; i < media.maps.size(); ++i) {
      std::optional<std::string> url = ResolveLocation(track.base, media.maps[i].uri);
      if (!url) {
        return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                            "an address that is not http or https: " + media.maps[i].uri,
                            "播放列表格式错误");
      }
      hls.units.push_back(
          HlsUnit{.url = *url,
                  .range = media.maps[i].range,
                  .file = InFolder(folderText, track.prefix + "init" + std::to_string(i)),
                  .track = static_cast<int>(t)});
    }
    for (std::size_t i = 0; i < media.keys.size(); ++i) {
      std::optional<std::string> url = ResolveLocation(track.base, media.keys[i].uri);
      if (!url) {
        return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                            "an AES-128 key without an http or https address", "播放列表格式错误");
      }
      std::string key;
      if (!FetchText(worker, *url, 64, &key)) return false;
      if (key.size() != 16) {
        return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                            "an AES-128 key that is not 16 bytes long", "密钥长度错误");
      }
      hls.keys.emplace_back();
      std::copy(key.begin(), key.end(), hls.keys.back().begin());
    }
    for (std::size_t i = 0; i < media.segments.size(); ++i) {
      const HlsSegment& s = media.segments[i];
      std::optional<std::string> url = ResolveLocation(track.base, s.uri);
      if (!url) {
        return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                            "an address that is not http or https: " + s.uri, "播放列表格式错误");
      }
      HlsUnit unit{.url = *url,
                   .range = s.range,
                   .key = s.key < 0 ? -1 : static_cast<int>(track.firstKey) + s.key,
                   .file = InFolder(folderText, track.prefix + "segment" + std::to_string(i)),
                   .seconds = s.duration,
                   .track = static_cast<int>(t)};
      if (s.key >= 0)
        unit.iv = media.keys[s.key].hasIv ? media.keys[s.key].iv : SequenceIv(s.sequence);
      hls.units.push_back(std::move(unit));
    }
    segments += media.segments.size();
  }
  Logf(worker, LOG_INFO, "共%zu个分段", segments);
  if (!StartProgress(worker, folder) || !FetchUnits(worker)) return false;
  return Join(worker, tracks, &folder);
}

namespace {

// The longest wait between two reads of a live playlist, in seconds.
constexpr std::int64_t kLiveReloadMaxSeconds = 30;

// Waits ms, or less when the task is stopped; true when it was.
bool WaitOrStopped(Worker* worker, std::int64_t ms) {
  const std::int64_t until = TickCount() + ms;
  while (!StreamStopped(worker)) {
    const std::int64_t left = until - TickCount();
    if (left <= 0) return false;
    SleepMs(static_cast<int>(std::min<std::int64_t>(left, kSliceMs)));
  }
  return true;
}

}  // namespace

bool Hls::RecordLive(Worker* worker, HlsTrack* track, std::size_t trackCount) const {
  DownloadTask* task = worker->task;
  HlsTaskState& hls = HlsTask(task);
  // What a recording takes: one media playlist of clear segments.
  if (trackCount > 1 || !track->media.keys.empty() || track->media.maps.size() > 1) {
    return RefuseStream(worker, FailureCode::kStreamRefused,
                        "a live stream with a separate audio rendition, encryption or more than "
                        "one init section; only single, clear live playlists are recorded",
                        "不支持录制此直播流");
  }
  if (!CompleteLocalPath(task)) {
    return RefuseStream(worker, FailureCode::kLocalFile, GetTaskLocalPath(task), "文件路径过长");
  }
  if (!track->fmp4 && !RemuxesTransportStreams()) SaveAsTransportStream(worker);
  // A recording is not continued: its segments are gone from the playlist.
  hls.resume = false;
  SegmentFolder folder;
  if (!folder.Create(worker)) return false;
  Log(worker, "直播流: 录制直到停止或直播结束", LOG_INFO);

  std::string initFile;
  std::vector<std::size_t> segmentUnits;
  std::int64_t nextSequence = -1;  // the first sequence number not yet taken
  std::int64_t reloadMs = 1000;
  bool stopped = false;
  StartLiveUnits(worker);
  for (HlsPlaylist media = std::move(track->media);;) {
    {
      std::lock_guard<std::mutex> hold(hls.lock);
      if (initFile.empty() && !media.maps.empty()) {
        std::optional<std::string> url = ResolveLocation(track->base, media.maps[0].uri);
        if (!url) {
          return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                              "an address that is not http or https: " + media.maps[0].uri,
                              "播放列表格式错误");
        }
        initFile = InFolder(folder.folder(), "init0");
        hls.units.push_back(HlsUnit{.url = *url, .range = media.maps[0].range, .file = initFile});
      }
      for (const HlsSegment& s : media.segments) {
        if (s.sequence < nextSequence) continue;
        if (nextSequence >= 0 && s.sequence > nextSequence) {
          Logf(worker, LOG_ERROR, "直播流跳过了%lld个分段",
               static_cast<long long>(s.sequence - nextSequence));
        }
        std::optional<std::string> url = ResolveLocation(track->base, s.uri);
        if (!url) {
          return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                              "an address that is not http or https: " + s.uri,
                              "播放列表格式错误");
        }
        segmentUnits.push_back(hls.units.size());
        hls.units.push_back(HlsUnit{
            .url = *url,
            .range = s.range,
            .file = InFolder(folder.folder(), "segment" + std::to_string(segmentUnits.size() - 1)),
            .seconds = s.duration});
        nextSequence = s.sequence + 1;
      }
    }
    if (!ShareNewUnits(worker)) {
      // A stop ends the recording with what arrived; anything else fails it.
      std::lock_guard<std::mutex> hold(hls.lock);
      if (!hls.stopping) return false;
      stopped = true;
      break;
    }
    if (media.ended) break;
    reloadMs = 1000 * std::clamp<std::int64_t>(media.targetDuration, 1, kLiveReloadMaxSeconds);
    if (WaitOrStopped(worker, reloadMs)) {
      stopped = true;
      break;
    }
    std::string text;
    if (!FetchText(worker, track->base, static_cast<std::int64_t>(kPlaylistMaxBytes), &text)) {
      std::lock_guard<std::mutex> hold(hls.lock);
      if (!hls.stopping) return false;
      stopped = true;
      break;
    }
    std::string error;
    std::optional<HlsPlaylist> next = ParsePlaylist(text, &error);
    if (!next || next->master || !next->keys.empty() || next->maps.size() > 1) {
      return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                          track->base + ": " +
                              (next ? "the live playlist changed its kind" : error),
                          "播放列表格式错误");
    }
    media = std::move(*next);
  }

  // The segments that arrived, in order, after the init section.
  std::vector<std::string> parts;
  {
    std::lock_guard<std::mutex> hold(hls.lock);
    for (std::size_t u : segmentUnits) {
      if (u < hls.done.size() && hls.done[u]) parts.push_back(hls.units[u].file);
    }
    if (!initFile.empty() && !parts.empty()) {
      if (hls.done.empty() || !hls.done[0]) parts.clear();
      else parts.insert(parts.begin(), initFile);
    }
  }
  if (parts.empty()) {
    return RefuseStream(worker, FailureCode::kStopped,
                        "the recording stopped before a segment arrived",
                        "直播流录制停止, 没有分段");
  }
  Logf(worker, LOG_INFO, stopped ? "直播流录制停止, 共%zu个分段" : "直播结束, 共%zu个分段",
       parts.size() - (initFile.empty() ? 0 : 1));
  std::string error;
  const std::string joined = InFolder(folder.folder(), "joined");
  const bool remux = !track->fmp4 && RemuxesTransportStreams();
  Log(worker, remux ? "正在将MPEG-TS转换为MP4" : "正在合并分段", LOG_INFO);
  const bool ok = remux ? RemuxTransportStream(parts, joined, &error)
                        : ConcatenateFiles(parts, joined, &error);
  if (!ok) return RefuseStream(worker, FailureCode::kRemuxFailed, error, "合并分段失败");
  return PlaceTarget(worker, joined, &folder);
}

bool Hls::Join(Worker* worker, const std::vector<HlsTrack>& tracks, SegmentFolder* folder) const {
  DownloadTask* task = worker->task;
  HlsTaskState& hls = HlsTask(task);
  // MPEG-TS tracks share one clock: they are moved to start together.
  std::vector<std::vector<std::string>> parts(tracks.size());
  std::int64_t start = kNoStartTime;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    const HlsTrack& track = tracks[t];
    const std::size_t maps = track.media.maps.size();
    int lastMap = -1;
    for (std::size_t i = 0; i < track.media.segments.size(); ++i) {
      const int map = track.media.segments[i].map;
      if (track.fmp4 && map != lastMap) {
        parts[t].push_back(hls.units[track.firstUnit + map].file);
        lastMap = map;
      }
      parts[t].push_back(hls.units[track.firstUnit + maps + i].file);
    }
    if (!track.fmp4 && tracks.size() > 1) {
      const std::int64_t own = TransportStreamStart(parts[t]);
      if (own != kNoStartTime && (start == kNoStartTime || own < start)) start = own;
    }
  }
  std::string error;
  const bool remux = !tracks[0].fmp4 && RemuxesTransportStreams();
  Log(worker, remux ? "正在将MPEG-TS转换为MP4" : "正在合并分段", LOG_INFO);
  std::vector<std::string> joined;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    joined.push_back(InFolder(folder->folder(), tracks.size() == 1
                                                    ? std::string("joined")
                                                    : tracks[t].prefix + "joined.mp4"));
    const bool ok = !tracks[t].fmp4 && RemuxesTransportStreams()
                        ? RemuxTransportStream(parts[t], joined.back(), &error, start)
                        : ConcatenateFiles(parts[t], joined.back(), &error);
    if (!ok) return RefuseStream(worker, FailureCode::kRemuxFailed, error, "合并分段失败");
  }
  if (joined.size() == 1) return PlaceTarget(worker, joined[0], folder);
  const std::string muxed = InFolder(folder->folder(), "joined");
  if (!MuxTracks(joined, muxed, &error)) {
    return RefuseStream(worker, FailureCode::kRemuxFailed, error, "合并分段失败");
  }
  return PlaceTarget(worker, muxed, folder);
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
  return EndsWithNoCase(path, ".m3u8") || EndsWithNoCase(path, ".mpd");
}

std::unique_ptr<ProtocolState> NewHlsTaskState(const TaskParam& param) {
  auto state = std::make_unique<HlsTaskState>();
  state->param = param;
  state->param.logCallback = nullptr;
  state->param.eventCallback = nullptr;
  state->param.retryCallback = nullptr;
  state->param.playlists = TaskParam::Playlists::kNone;
  state->resume = param.resume;
  state->param.resume = false;
  // A fetch asks for its whole resource or its byte range, never for a
  // first range of it.
  state->param.firstRange = 0;
  return state;
}

}  // namespace zorvane
