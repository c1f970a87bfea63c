#include "hls/dash_stream.h"

#include <optional>
#include <vector>

#include "dash/mpd.h"
#include "dash/sidx.h"
#include "engine/events.h"
#include "engine/local_file.h"
#include "hls/fetch.h"
#include "hls/hls_state.h"
#include "hls/remux.h"
#include "hls/stream_work.h"

namespace zorvane {

namespace {

// The index of a SegmentBase representation is read whole; a larger one is
// refused.
constexpr std::int64_t kIndexMaxBytes = 4 * 1024 * 1024;

const char* TrackName(MpdTrack track) { return track == MpdTrack::kVideo ? "video" : "audio"; }

HlsRange RangeOf(const MpdRange& r) { return HlsRange{r.offset, r.length}; }

struct Track {
  const MpdRepresentation* rep = nullptr;
  std::optional<MpdSegment> init;
  std::vector<MpdSegment> segments;
  std::size_t firstUnit = 0;  // its units in the task's list
  std::size_t units = 0;
};

// The segments of a SegmentBase representation, from the sidx box of its
// index range.
bool ReadIndex(Worker* worker, Track* track) {
  const MpdAddressing& a = track->rep->addressing;
  if (a.indexRange.length > kIndexMaxBytes) {
    return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                        "a SegmentBase index larger than 4 MiB", "播放列表格式错误");
  }
  std::string index;
  const bool ok = FetchResource(
      worker, a.base, RangeOf(a.indexRange),
      [&](const char* data, int n) {
        index.append(data, static_cast<std::size_t>(n));
        return true;
      },
      [&] { index.clear(); });
  if (!ok) return false;
  std::string error;
  std::optional<std::vector<MpdRange>> ranges = ReadSidx(index, a.indexRange.offset, &error);
  if (!ranges) {
    return RefuseStream(worker, FailureCode::kPlaylistInvalid, a.base + ": " + error,
                        "播放列表格式错误");
  }
  if (a.hasInit) track->init = a.init;
  for (const MpdRange& r : *ranges) track->segments.push_back(MpdSegment{a.base, r});
  return true;
}

}  // namespace

bool RunDash(Worker* worker, std::string_view text, const std::string& mpdUrl) {
  DownloadTask* task = worker->task;
  HlsTaskState& hls = HlsTask(task);
  std::string error;
  std::optional<Mpd> mpd = ParseMpd(text, mpdUrl, &error);
  if (!mpd) {
    return RefuseStream(worker, FailureCode::kPlaylistInvalid, mpdUrl + ": " + error,
                        "播放列表格式错误");
  }
  if (mpd->dynamic) {
    return RefuseStream(worker, FailureCode::kStreamRefused,
                        "a live stream (the manifest is dynamic); only complete streams are "
                        "downloaded",
                        "直播流(动态MPD)不支持下载");
  }
  if (mpd->periods > 1) {
    return RefuseStream(worker, FailureCode::kStreamRefused,
                        "a manifest of " + std::to_string(mpd->periods) +
                            " periods; only manifests of one period are downloaded",
                        "不支持多个Period的MPD");
  }
  std::vector<Track> tracks;
  for (MpdTrack kind : {MpdTrack::kVideo, MpdTrack::kAudio}) {
    const int chosen = BestRepresentation(*mpd, kind, hls.param.maxBandwidth);
    if (chosen < 0) continue;
    const MpdRepresentation& rep = mpd->representations[chosen];
    if (rep.protectedContent) {
      return RefuseStream(worker, FailureCode::kStreamRefused,
                          std::string("the ") + TrackName(kind) +
                              " is protected (ContentProtection); protected streams are not "
                              "downloaded",
                          "受保护的流(DRM)不支持下载");
    }
    Logf(worker, LOG_INFO, "选择码率%lld的%s流 (%dx%d) [%s]", static_cast<long long>(rep.bandwidth),
         kind == MpdTrack::kVideo ? "视频" : "音频", rep.width, rep.height, rep.id.c_str());
    tracks.push_back(Track{.rep = &rep});
  }
  if (tracks.empty()) {
    return RefuseStream(worker, FailureCode::kPlaylistInvalid,
                        "a manifest without video or audio representations", "播放列表中没有分段");
  }
  if (tracks.size() > 1 && !MuxesTracks()) {
    return RefuseStream(worker, FailureCode::kStreamRefused,
                        "separate video and audio tracks cannot be muxed into one MP4 file by "
                        "this build (no libavformat)",
                        "此版本不能合并分开的视频和音频");
  }
  for (Track& track : tracks) {
    if (track.rep->addressing.kind == MpdAddressing::Kind::kBase) {
      if (!ReadIndex(worker, &track)) return false;
    } else if (!ExpandSegments(*mpd, *track.rep, &track.init, &track.segments, &error)) {
      return RefuseStream(worker, FailureCode::kPlaylistInvalid, mpdUrl + ": " + error,
                          "播放列表格式错误");
    }
  }

  // MPEG-TS segments (one track holding video and audio) are remuxed as an
  // HLS stream's are.
  const bool transport = tracks.size() == 1 && tracks[0].rep->mimeType == "video/mp2t";
  if (!CompleteLocalPath(task)) {
    return RefuseStream(worker, FailureCode::kLocalFile, GetTaskLocalPath(task), "文件路径过长");
  }
  if (transport && !RemuxesTransportStreams()) SaveAsTransportStream(worker);
  SegmentFolder folder;
  if (!folder.Create(worker)) return false;

  // Per track its init section, then its segments, each with its own file.
  hls.units.clear();
  std::size_t segments = 0;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    Track& track = tracks[t];
    track.firstUnit = hls.units.size();
    const std::string prefix = std::string(TrackName(track.rep->track)) + "-";
    if (track.init) {
      hls.units.push_back(HlsUnit{.url = track.init->url,
                                  .range = RangeOf(track.init->range),
                                  .file = InFolder(folder.folder(), prefix + "init"),
                                  .track = static_cast<int>(t)});
    }
    for (std::size_t i = 0; i < track.segments.size(); ++i) {
      hls.units.push_back(HlsUnit{.url = track.segments[i].url,
                                  .range = RangeOf(track.segments[i].range),
                                  .file = InFolder(folder.folder(), prefix + std::to_string(i)),
                                  .seconds = track.segments[i].seconds,
                                  .track = static_cast<int>(t)});
    }
    track.units = hls.units.size() - track.firstUnit;
    segments += track.segments.size();
  }
  Logf(worker, LOG_INFO, "共%zu个分段", segments);
  if (!StartProgress(worker, folder) || !FetchUnits(worker)) return false;

  // Each track joined after its init section; two tracks then muxed.
  Log(worker, "正在合并分段", LOG_INFO);
  std::vector<std::string> joined;
  for (const Track& track : tracks) {
    std::vector<std::string> parts;
    for (std::size_t u = 0; u < track.units; ++u)
      parts.push_back(hls.units[track.firstUnit + u].file);
    joined.push_back(InFolder(folder.folder(), std::string(TrackName(track.rep->track)) + ".mp4"));
    const bool ok = transport && RemuxesTransportStreams()
                        ? RemuxTransportStream(parts, joined.back(), &error)
                        : ConcatenateFiles(parts, joined.back(), &error);
    if (!ok) {
      return RefuseStream(worker, FailureCode::kRemuxFailed, error, "合并分段失败");
    }
  }
  if (joined.size() == 1) return PlaceTarget(worker, joined[0], &folder);
  const std::string muxed = InFolder(folder.folder(), "joined");
  if (!MuxTracks(joined, muxed, &error)) {
    return RefuseStream(worker, FailureCode::kRemuxFailed, error, "合并分段失败");
  }
  return PlaceTarget(worker, muxed, &folder);
}

}  // namespace zorvane
