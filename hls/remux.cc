/*
 * Joins part files into one output in one of three ways: by plain byte concatenation, by remuxing
 * MPEG-TS parts into MP4, or by muxing separate track files into one MP4. The last two need
 * libavformat. Av() loads it at run time on first use into a table of function pointers, and each
 * entry point checks LoadLibAv before calling any of them. A build without
 * ZORVANE_HAVE_LIBAVFORMAT gets functions that report failure. PartReader lets libavformat read a
 * list of parts as one input, and the closer types own the contexts so that every early return
 * frees them.
 */
#include "hls/remux.h"

#include <cstdio>
#include <memory>

#include "engine/platform.h"

#ifdef ZORVANE_HAVE_LIBAVFORMAT
#include <dlfcn.h>

extern "C" {
#include <libavcodec/version.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/macros.h>
#include <libavutil/mem.h>
#include <libavutil/version.h>
}
#endif

namespace zorvane {

namespace {

// Lets File hold null, as after a failed open.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// error must not be null. The output is created or truncated before any part is read, so an empty
// list of parts gives an empty file.
bool ConcatenateFiles(const std::vector<std::string>& parts, const std::string& output,
                      std::string* error) {
  File out(OpenFileStream(output.c_str(), "wb"));
  if (!out) {
    *error = "cannot create " + output;
    return false;
  }
  std::unique_ptr<char[]> buffer(new char[1 << 16]);
  for (const std::string& part : parts) {
    File in(OpenFileStream(part.c_str(), "rb"));
    if (!in) {
      *error = "cannot read " + part;
      return false;
    }
    for (;;) {
      // A short read ends the part, by its end or by an error, and ferror below tells which. The
      // bytes read are written first.
      const std::size_t n = std::fread(buffer.get(), 1, 1 << 16, in.get());
      if (n > 0 && std::fwrite(buffer.get(), 1, n, out.get()) != n) {
        *error = "cannot write " + output;
        return false;
      }
      if (n < (1 << 16)) break;
    }
    if (std::ferror(in.get())) {
      *error = "cannot read " + part;
      return false;
    }
  }
  // The File deleter ignores the result of fclose, so buffered data is flushed here, where a write
  // failure can still be reported.
  if (std::fflush(out.get()) != 0) {
    *error = "cannot write " + output;
    return false;
  }
  return true;
}

#ifdef ZORVANE_HAVE_LIBAVFORMAT

namespace {

// libavformat and what it pulls in are a hundred and more libraries whose
// loading and start-up cost a process tens of milliseconds: they are loaded
// the first time a stream is muxed, not with the program. The libraries of
// the major versions the build saw are asked for by name.
struct LibAv {
  // True only when all three libraries opened and every symbol below resolved; otherwise some
  // pointers are null.
  bool loaded = false;
  // Each pointer has the type of the function declared in the headers, so every call is
  // type-checked against them.
  decltype(&::av_strerror) av_strerror = nullptr;
  decltype(&::av_malloc) av_malloc = nullptr;
  decltype(&::av_free) av_free = nullptr;
  decltype(&::av_freep) av_freep = nullptr;
  decltype(&::av_log_set_level) av_log_set_level = nullptr;
  decltype(&::av_rescale_q) av_rescale_q = nullptr;
  decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
  decltype(&::av_packet_free) av_packet_free = nullptr;
  decltype(&::av_packet_unref) av_packet_unref = nullptr;
  decltype(&::av_packet_rescale_ts) av_packet_rescale_ts = nullptr;
  decltype(&::avcodec_parameters_copy) avcodec_parameters_copy = nullptr;
  decltype(&::avio_alloc_context) avio_alloc_context = nullptr;
  decltype(&::avio_context_free) avio_context_free = nullptr;
  decltype(&::avio_closep) avio_closep = nullptr;
  decltype(&::avio_open) avio_open = nullptr;
  decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
  decltype(&::avformat_open_input) avformat_open_input = nullptr;
  decltype(&::avformat_close_input) avformat_close_input = nullptr;
  decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
  decltype(&::avformat_free_context) avformat_free_context = nullptr;
  decltype(&::avformat_alloc_output_context2) avformat_alloc_output_context2 = nullptr;
  decltype(&::avformat_new_stream) avformat_new_stream = nullptr;
  decltype(&::avformat_write_header) avformat_write_header = nullptr;
  decltype(&::av_find_input_format) av_find_input_format = nullptr;
  decltype(&::av_read_frame) av_read_frame = nullptr;
  decltype(&::av_interleaved_write_frame) av_interleaved_write_frame = nullptr;
  decltype(&::av_write_trailer) av_write_trailer = nullptr;
};

template <typename F>
bool Resolve(void* library, const char* name, F* to) {
  // A library that failed to open yields a null symbol: the field is set to null and false is
  // returned.
  void* symbol = library != nullptr ? dlsym(library, name) : nullptr;
  *to = reinterpret_cast<F>(symbol);
  return symbol != nullptr;
}

LibAv LoadOnce() {
  LibAv av;
  // Never closed: the process keeps them once they are in.
  void* util = dlopen("libavutil.so." AV_STRINGIFY(LIBAVUTIL_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* codec =
      dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  void* format =
      dlopen("libavformat.so." AV_STRINGIFY(LIBAVFORMAT_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
  // Resolve comes before the &&, so every symbol is still looked up after one has failed; ok stays
  // true only if all resolve.
  bool ok = Resolve(util, "av_strerror", &av.av_strerror);
  ok = Resolve(util, "av_malloc", &av.av_malloc) && ok;
  ok = Resolve(util, "av_free", &av.av_free) && ok;
  ok = Resolve(util, "av_freep", &av.av_freep) && ok;
  ok = Resolve(util, "av_log_set_level", &av.av_log_set_level) && ok;
  ok = Resolve(util, "av_rescale_q", &av.av_rescale_q) && ok;
  ok = Resolve(codec, "av_packet_alloc", &av.av_packet_alloc) && ok;
  ok = Resolve(codec, "av_packet_free", &av.av_packet_free) && ok;
  ok = Resolve(codec, "av_packet_unref", &av.av_packet_unref) && ok;
  ok = Resolve(codec, "av_packet_rescale_ts", &av.av_packet_rescale_ts) && ok;
  ok = Resolve(codec, "avcodec_parameters_copy", &av.avcodec_parameters_copy) && ok;
  ok = Resolve(format, "avio_alloc_context", &av.avio_alloc_context) && ok;
  ok = Resolve(format, "avio_context_free", &av.avio_context_free) && ok;
  ok = Resolve(format, "avio_closep", &av.avio_closep) && ok;
  ok = Resolve(format, "avio_open", &av.avio_open) && ok;
  ok = Resolve(format, "avformat_alloc_context", &av.avformat_alloc_context) && ok;
  ok = Resolve(format, "avformat_open_input", &av.avformat_open_input) && ok;
  ok = Resolve(format, "avformat_close_input", &av.avformat_close_input) && ok;
  ok = Resolve(format, "avformat_find_stream_info", &av.avformat_find_stream_info) && ok;
  ok = Resolve(format, "avformat_free_context", &av.avformat_free_context) && ok;
  ok = Resolve(format, "avformat_alloc_output_context2", &av.avformat_alloc_output_context2) && ok;
  ok = Resolve(format, "avformat_new_stream", &av.avformat_new_stream) && ok;
  ok = Resolve(format, "avformat_write_header", &av.avformat_write_header) && ok;
  ok = Resolve(format, "av_find_input_format", &av.av_find_input_format) && ok;
  ok = Resolve(format, "av_read_frame", &av.av_read_frame) && ok;
  ok = Resolve(format, "av_interleaved_write_frame", &av.av_interleaved_write_frame) && ok;
  ok = Resolve(format, "av_write_trailer", &av.av_write_trailer) && ok;
  av.loaded = ok;
  return av;
}

const LibAv& Av() {
  // Loaded once per process, on the first call, even when several threads call at once; a failed
  // load is not retried.
  static const LibAv av = LoadOnce();
  return av;
}

// Every libav path calls this first, because the pointers are null when loading failed.
bool LoadLibAv() { return Av().loaded; }

constexpr const char* kNoLibAv = "libavformat cannot be loaded";


// The parts as one input: libavformat reads them through this, one after the
// other, as if they were one file (MPEG-TS may be cut and joined anywhere
// between its packets).
struct PartReader {
  // Parts are read in order and must outlive the reader. next is the index of the part to open
  // after current.
  const std::vector<std::string>* parts = nullptr;
  std::size_t next = 0;
  File current;

  // Read callback of the custom I/O. A call returns bytes of the current part only, so it never
  // spans two parts. An exhausted or empty part is closed and the next one is opened. After the
  // last part it returns AVERROR_EOF; when a part cannot be opened or read it returns
  // AVERROR(EIO).
  static int Read(void* opaque, std::uint8_t* buffer, int size) {
    auto* self = static_cast<PartReader*>(opaque);
    for (;;) {
      if (!self->current) {
        if (self->next >= self->parts->size()) return AVERROR_EOF;
        self->current.reset(OpenFileStream((*self->parts)[self->next++].c_str(), "rb"));
        if (!self->current) return AVERROR(EIO);
      }
      const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(size),
                                       self->current.get());
      if (n > 0) return static_cast<int>(n);
      if (std::ferror(self->current.get())) return AVERROR(EIO);
      self->current.reset();
    }
  }
};

// Turns a libav error code into text for error messages; call it only after a successful load.
std::string AvText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  Av().av_strerror(code, text, sizeof text);
  return text;
}

// For inputs on custom I/O. Closing the input leaves the I/O context and its buffer, so pb is
// taken before the close and freed after it, through the buffer pointer the context holds at that
// point.
struct InputCloser {
  void operator()(AVFormatContext* c) const {
    if (c == nullptr) return;
    AVIOContext* io = c->pb;
    Av().avformat_close_input(&c);
    if (io != nullptr) {
      Av().av_freep(&io->buffer);
      Av().avio_context_free(&io);
    }
  }
};
// An input opened from a path: closing it frees its own I/O.
struct PathInputCloser {
  void operator()(AVFormatContext* c) const { Av().avformat_close_input(&c); }
};
struct OutputCloser {
  // pb is null when avio_open was never reached or failed, and then only the context is freed.
  void operator()(AVFormatContext* c) const {
    if (c == nullptr) return;
    if (c->pb != nullptr) Av().avio_closep(&c->pb);
    Av().avformat_free_context(c);
  }
};
struct PacketFree {
  void operator()(AVPacket* p) const { Av().av_packet_free(&p); }
};

}  // namespace

bool RemuxesTransportStreams() { return LoadLibAv(); }

namespace {

// The parts opened as one MPEG-TS input with its streams found; null with
// the reason in *error.
std::unique_ptr<AVFormatContext, InputCloser> OpenTransportStream(PartReader* reader,
                                                                  std::string* error) {
  Av().av_log_set_level(AV_LOG_ERROR);
  constexpr int kIoBuffer = 1 << 16;
  // The buffer comes from av_malloc because it is later released with av_free or av_freep.
  auto* ioBuffer = static_cast<unsigned char*>(Av().av_malloc(kIoBuffer));
  if (ioBuffer == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  // Read-only (write flag 0), with the reader as opaque and no seek callback, so the parts are
  // read through from the first.
  AVIOContext* io = Av().avio_alloc_context(ioBuffer, kIoBuffer, 0, reader, &PartReader::Read,
                                       nullptr, nullptr);
  if (io == nullptr) {
    Av().av_free(ioBuffer);
    *error = "out of memory";
    return nullptr;
  }
  AVFormatContext* rawIn = Av().avformat_alloc_context();
  if (rawIn == nullptr) {
    Av().av_freep(&io->buffer);
    Av().avio_context_free(&io);
    *error = "out of memory";
    return nullptr;
  }
  rawIn->pb = io;
  // Marks the I/O as the caller's, which is why every exit frees io and its buffer itself.
  rawIn->flags |= AVFMT_FLAG_CUSTOM_IO;
  // MPEG-TS is named here rather than probed.
  const AVInputFormat* ts = Av().av_find_input_format("mpegts");
  // On failure avformat_open_input frees the context, not the custom I/O.
  if (int r = Av().avformat_open_input(&rawIn, nullptr, ts, nullptr); r < 0) {
    Av().av_freep(&io->buffer);
    Av().avio_context_free(&io);
    *error = "the segments are not MPEG-TS: " + AvText(r);
    return nullptr;
  }
  // From here on, InputCloser frees the context, the I/O and the buffer on any return.
  std::unique_ptr<AVFormatContext, InputCloser> in(rawIn);
  if (int r = Av().avformat_find_stream_info(in.get(), nullptr); r < 0) {
    *error = "no streams in the segments: " + AvText(r);
    return nullptr;
  }
  return in;
}

}  // namespace

// Opens the parts only to read start_time, in AV_TIME_BASE units. It returns kNoStartTime when the
// library is missing, when the parts do not open as MPEG-TS, or when no start is known. Its result
// fits RemuxTransportStream's startTime.
std::int64_t TransportStreamStart(const std::vector<std::string>& parts) {
  if (!LoadLibAv()) return kNoStartTime;
  PartReader reader;
  reader.parts = &parts;
  std::string error;
  std::unique_ptr<AVFormatContext, InputCloser> in = OpenTransportStream(&reader, &error);
  if (!in || in->start_time == AV_NOPTS_VALUE) return kNoStartTime;
  return in->start_time;
}

bool RemuxTransportStream(const std::vector<std::string>& parts, const std::string& output,
                          std::string* error, std::int64_t startTime) {
  if (!LoadLibAv()) {
    *error = kNoLibAv;
    return false;
  }
  PartReader reader;
  reader.parts = &parts;
  std::unique_ptr<AVFormatContext, InputCloser> in = OpenTransportStream(&reader, error);
  if (!in) return false;

  AVFormatContext* rawOut = nullptr;
  // The output file itself is opened only after the streams are known.
  if (int r = Av().avformat_alloc_output_context2(&rawOut, nullptr, "mp4", nullptr); r < 0) {
    *error = "no MP4 muxer: " + AvText(r);
    return false;
  }
  std::unique_ptr<AVFormatContext, OutputCloser> out(rawOut);
  // Input stream index -> output stream index, -1 for streams left out
  // (data and subtitle streams that MP4 cannot carry).
  std::vector<int> mapped(in->nb_streams, -1);
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    const AVCodecParameters* par = in->streams[i]->codecpar;
    if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    AVStream* stream = Av().avformat_new_stream(out.get(), nullptr);
    if (stream == nullptr || Av().avcodec_parameters_copy(stream->codecpar, par) < 0) {
      *error = "out of memory";
      return false;
    }
    // Zero lets the MP4 muxer choose its own tag for the codec instead of keeping the MPEG-TS one.
    stream->codecpar->codec_tag = 0;
    // Only a starting time base: write_header may change it, so each packet is rescaled to
    // outStream->time_base.
    stream->time_base = in->streams[i]->time_base;
    mapped[i] = stream->index;
  }
  if (out->nb_streams == 0) {
    *error = "the segments hold no audio or video";
    return false;
  }
  if (int r = Av().avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE); r < 0) {
    *error = "cannot create " + output + ": " + AvText(r);
    return false;
  }
  if (int r = Av().avformat_write_header(out.get(), nullptr); r < 0) {
    *error = "cannot start the MP4 file: " + AvText(r);
    return false;
  }
  std::unique_ptr<AVPacket, PacketFree> packet(Av().av_packet_alloc());
  if (!packet) {
    *error = "out of memory";
    return false;
  }
  // Per output stream: the last decoding time written, so that a stream
  // whose clock steps back (a discontinuity) goes on from where it was.
  // The output starts at 0: MPEG-TS clocks start where the encoder chose.
  const std::int64_t start = startTime != kNoStartTime        ? startTime
                            : in->start_time == AV_NOPTS_VALUE ? 0
                                                               : in->start_time;
  std::vector<std::int64_t> lastDts(out->nb_streams, AV_NOPTS_VALUE);
  // shift: how much has been added so far to this stream's timestamps to keep its decoding times
  // rising.
  std::vector<std::int64_t> shift(out->nb_streams, 0);
  for (;;) {
    const int r = Av().av_read_frame(in.get(), packet.get());
    if (r == AVERROR_EOF) break;
    if (r < 0) {
      *error = "cannot read the segments: " + AvText(r);
      return false;
    }
    const int index = packet->stream_index;
    // Packets of unmapped streams are dropped, and so are packets of streams that appear after the
    // mapping was made.
    if (index < 0 || static_cast<unsigned>(index) >= mapped.size() || mapped[index] < 0) {
      Av().av_packet_unref(packet.get());
      continue;
    }
    const int to = mapped[index];
    AVStream* outStream = out->streams[to];
    // The start chosen above is startTime if given, otherwise the input's own start, otherwise 0;
    // here it is converted into the stream's time base. Example: a start of 1,400,000 µs in time
    // base 1/90000 gives 126000, so a packet at 126000 is written at 0.
    const std::int64_t startHere =
        Av().av_rescale_q(start, AVRational{1, AV_TIME_BASE}, in->streams[index]->time_base);
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= startHere;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= startHere;
    Av().av_packet_rescale_ts(packet.get(), in->streams[index]->time_base, outStream->time_base);
    // A packet without dts is written unshifted and leaves lastDts as it was.
    if (packet->dts != AV_NOPTS_VALUE) {
      // Example: with lastDts 5000 and a shifted dts of 3000, step is 2001. This packet goes to
      // 5001, and every later packet of the stream moves 2001 further. An equal dts moves by 1.
      // pts gets the same shift, keeping its distance from dts.
      std::int64_t dts = packet->dts + shift[to];
      if (lastDts[to] != AV_NOPTS_VALUE && dts <= lastDts[to]) {
        const std::int64_t step = lastDts[to] + 1 - dts;
        shift[to] += step;
        dts += step;
      }
      if (packet->pts != AV_NOPTS_VALUE) packet->pts += shift[to];
      packet->dts = dts;
      lastDts[to] = dts;
    }
    packet->stream_index = to;
    // The input byte position means nothing in the output.
    packet->pos = -1;
    if (int w = Av().av_interleaved_write_frame(out.get(), packet.get()); w < 0) {
      *error = "cannot write the MP4 file: " + AvText(w);
      return false;
    }
  }
  if (int r = Av().av_write_trailer(out.get()); r < 0) {
    *error = "cannot end the MP4 file: " + AvText(r);
    return false;
  }
  return true;
}

bool MuxesTracks() { return LoadLibAv(); }

// Each track file is opened by path and probed. All audio and video streams of all tracks go into
// one MP4, track by track, and their packets are written merged by time. An empty list fails with
// no streams.
bool MuxTracks(const std::vector<std::string>& tracks, const std::string& output,
               std::string* error) {
  if (!LoadLibAv()) {
    *error = kNoLibAv;
    return false;
  }
  Av().av_log_set_level(AV_LOG_ERROR);
  struct Input {
    std::unique_ptr<AVFormatContext, PathInputCloser> context;
    std::vector<int> mapped;  // input stream -> output stream, -1: left out
    // Allocated when inputs is built below, which is after the library check; a failed allocation
    // is caught in the loop.
    std::unique_ptr<AVPacket, PacketFree> packet{Av().av_packet_alloc()};
    bool pending = false;  // packet holds the next one to write
    bool ended = false;
  };
  std::vector<Input> inputs(tracks.size());
  AVFormatContext* rawOut = nullptr;
  if (int r = Av().avformat_alloc_output_context2(&rawOut, nullptr, "mp4", nullptr); r < 0) {
    *error = "no MP4 muxer: " + AvText(r);
    return false;
  }
  std::unique_ptr<AVFormatContext, OutputCloser> out(rawOut);
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    Input& in = inputs[t];
    if (!in.packet) {
      *error = "out of memory";
      return false;
    }
    AVFormatContext* raw = nullptr;
    if (int r = Av().avformat_open_input(&raw, tracks[t].c_str(), nullptr, nullptr); r < 0) {
      *error = "a track that cannot be read: " + AvText(r);
      return false;
    }
    in.context.reset(raw);
    if (int r = Av().avformat_find_stream_info(raw, nullptr); r < 0) {
      *error = "no streams in a track: " + AvText(r);
      return false;
    }
    in.mapped.assign(raw->nb_streams, -1);
    for (unsigned i = 0; i < raw->nb_streams; ++i) {
      const AVCodecParameters* par = raw->streams[i]->codecpar;
      if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      AVStream* stream = Av().avformat_new_stream(out.get(), nullptr);
      if (stream == nullptr || Av().avcodec_parameters_copy(stream->codecpar, par) < 0) {
        *error = "out of memory";
        return false;
      }
      stream->codecpar->codec_tag = 0;
      stream->time_base = raw->streams[i]->time_base;
      in.mapped[i] = stream->index;
    }
  }
  if (out->nb_streams == 0) {
    *error = "the tracks hold no audio or video";
    return false;
  }
  if (int r = Av().avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE); r < 0) {
    *error = "cannot create " + output + ": " + AvText(r);
    return false;
  }
  if (int r = Av().avformat_write_header(out.get(), nullptr); r < 0) {
    *error = "cannot start the MP4 file: " + AvText(r);
    return false;
  }
  // Reads the next packet of a track that goes into the output.
  auto fill = [&](Input& in) -> bool {
    // Leaves the input with one pending packet of a mapped stream, or marks it ended at EOF. It
    // returns false only on a read error, with *error set.
    while (!in.pending && !in.ended) {
      const int r = Av().av_read_frame(in.context.get(), in.packet.get());
      if (r == AVERROR_EOF) {
        in.ended = true;
        break;
      }
      if (r < 0) {
        *error = "cannot read a track: " + AvText(r);
        return false;
      }
      const int index = in.packet->stream_index;
      if (index < 0 || static_cast<std::size_t>(index) >= in.mapped.size() ||
          in.mapped[index] < 0) {
        Av().av_packet_unref(in.packet.get());
        continue;
      }
      in.pending = true;
    }
    return true;
  };
  auto timeOf = [](const Input& in) {
    const AVPacket* p = in.packet.get();
    // dts, otherwise pts, otherwise 0, in AV_TIME_BASE units so that tracks compare. It uses the
    // input stream index, which is rewritten only after the packet is chosen.
    const std::int64_t t = p->dts != AV_NOPTS_VALUE ? p->dts : p->pts;
    if (t == AV_NOPTS_VALUE) return std::int64_t{0};
    return Av().av_rescale_q(t, in.context->streams[p->stream_index]->time_base,
                        AVRational{1, AV_TIME_BASE});
  };
  for (;;) {
    Input* next = nullptr;
    for (Input& in : inputs) {
      if (!fill(in)) return false;
      // Strict < sends ties to the earlier track. Example: with audio pending at 0.021 s and video
      // at 0.040 s, the audio packet is written first and its input refilled on the next pass.
      if (in.pending && (next == nullptr || timeOf(in) < timeOf(*next))) next = &in;
    }
    // Every input has ended.
    if (next == nullptr) break;
    AVPacket* p = next->packet.get();
    const int from = p->stream_index;
    const int to = next->mapped[from];
    Av().av_packet_rescale_ts(p, next->context->streams[from]->time_base, out->streams[to]->time_base);
    p->stream_index = to;
    p->pos = -1;
    // Cleared before the write so that fill reads a fresh packet on the next pass.
    next->pending = false;
    if (int w = Av().av_interleaved_write_frame(out.get(), p); w < 0) {
      *error = "cannot write the MP4 file: " + AvText(w);
      return false;
    }
  }
  if (int r = Av().av_write_trailer(out.get()); r < 0) {
    *error = "cannot end the MP4 file: " + AvText(r);
    return false;
  }
  return true;
}

#else

// Without libavformat at build time, every remux and mux reports that it cannot run, and
// TransportStreamStart knows no start.
bool RemuxesTransportStreams() { return false; }

bool MuxesTracks() { return false; }

bool MuxTracks(const std::vector<std::string>&, const std::string&, std::string* error) {
  *error = "this build cannot mux separate audio and video tracks into one MP4 file";
  return false;
}

std::int64_t TransportStreamStart(const std::vector<std::string>&) { return kNoStartTime; }

bool RemuxTransportStream(const std::vector<std::string>&, const std::string&, std::string* error,
                          std::int64_t) {
  *error = "this build cannot remux MPEG-TS into MP4";
  return false;
}

#endif

}  // namespace zorvane
