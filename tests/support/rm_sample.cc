/*
 * Reads a RealMedia byte string chunk by chunk into an RmFile of header fields, stream records and
 * data packets, and runs ffmpeg and ffprobe as child processes to make and inspect sample files.
 * ParseRm walks the chunks by their size fields. It uses Reader for big-endian fields that are
 * bounded by each chunk's end. GiveAudioPacketsTheirTimes then rewrites audio timestamps from byte
 * counts. RunProgram is the single process launcher: MakeRmSample and ProbeStreams both go through
 * it, which gathers the child's combined output through a pipe under a time bound.
 */
#include "support/rm_sample.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

extern char** environ;

namespace zorvane::testing {

namespace {

// Cursor over s_ from at_ up to end_. A read that would pass end_ returns 0 or an empty string,
// leaves at_ where it was and clears ok_, and ok_ never becomes true again.
class Reader {
 public:
  Reader(const std::string& s, size_t at, size_t end) : s_(s), at_(at), end_(end) {}
  bool ok() const { return ok_; }
  // Builds the value most significant byte first: bytes 01 02 with bytes = 2 give 0x0102 = 258. At
  // most 4 bytes fit the result.
  std::uint32_t U(int bytes) {
    if (at_ + static_cast<size_t>(bytes) > end_) {
      ok_ = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<unsigned char>(s_[at_++]);
    return v;
  }
  std::string Bytes(size_t n) {
    if (at_ + n > end_) {
      ok_ = false;
      return {};
    }
    std::string out = s_.substr(at_, n);
    at_ += n;
    return out;
  }
  size_t at() const { return at_; }

 private:
  // A reference to the caller's string, which must outlive the Reader.
  const std::string& s_;
  size_t at_, end_;
  bool ok_ = true;
};

}  // namespace

std::optional<RmFile> ParseRm(const std::string& d) {
  // The leading .RMF chunk falls through every tag branch below and is skipped by its own size.
  if (d.size() < 18 || d.compare(0, 4, ".RMF") != 0) return std::nullopt;
  RmFile file;
  size_t at = 0;
  // Each chunk starts with a 4-byte tag and a 4-byte size counted from the tag. Field reading
  // starts 10 bytes in, so at least that much must remain.
  while (at + 10 <= d.size()) {
    std::string tag = d.substr(at, 4);
    Reader head(d, at + 4, d.size());
    std::uint32_t size = head.U(4);
    // ffmpeg's DATA size may run past the end of the file, and a streamed
    // file's DATA chunk counts only its own head; the packets tell.
    constexpr std::uint32_t kDataHead = 18;
    if (tag == "DATA" && (at + size > d.size() || size <= kDataHead)) {
      size = static_cast<std::uint32_t>(d.size() - at);
    }
    // A size below the 10-byte head, or one that runs past the data, ends the walk and keeps what
    // was parsed so far. This also stops a zero size from looping forever.
    if (size < 10 || at + size > d.size()) break;
    Reader r(d, at + 10, at + size);
    if (tag == "PROP") {
      // Skips nine 4-byte fields and one 2-byte field to reach the flags.
      for (int i = 0; i < 9; ++i) r.U(4);
      r.U(2);
      file.flags = static_cast<std::uint16_t>(r.U(2));
    } else if (tag == "CONT") {
      // Each of the four strings is a 2-byte length followed by that many bytes. A chunk that is
      // cut short leaves the remaining strings empty.
      for (std::string* t : {&file.title, &file.author, &file.copyright, &file.comment}) {
        *t = r.Bytes(r.U(2));
      }
    } else if (tag == "MDPR") {
      RmStream s;
      s.number = static_cast<std::uint16_t>(r.U(2));
      s.maxBitRate = r.U(4);
      s.avgBitRate = r.U(4);
      s.maxPacketSize = r.U(4);
      s.avgPacketSize = r.U(4);
      s.startTime = r.U(4);
      s.preroll = r.U(4);
      s.duration = r.U(4);
      s.name = r.Bytes(r.U(1));
      s.mimeType = r.Bytes(r.U(1));
      s.codecData = r.Bytes(r.U(4));
      // A cut-short stream record rejects the whole file, while short reads in PROP and CONT are
      // ignored.
      if (!r.ok()) return std::nullopt;
      file.streams.push_back(std::move(s));
    } else if (tag == "DATA") {
      // Skips two 4-byte fields, so packets start 18 bytes into the chunk, matching kDataHead.
      r.U(4);
      r.U(4);
      size_t p = r.at();
      // Each packet has a 12-byte head: a skipped 2-byte field, a 2-byte length that includes the
      // head, a 2-byte stream number, a 4-byte timestamp, a skipped byte, and a flags byte whose
      // 0x02 bit marks a key packet.
      while (p + 12 <= at + size) {
        Reader pr(d, p, at + size);
        pr.U(2);
        std::uint32_t length = pr.U(2);
        RmPacket packet;
        packet.stream = static_cast<std::uint16_t>(pr.U(2));
        packet.timestamp = pr.U(4);
        pr.U(1);
        packet.key = (pr.U(1) & 2) != 0;
        // A length under 12 would never advance p and would wrap length - 12. A length past the
        // chunk would take bytes that are not its own. Both reject the file.
        if (length < 12 || p + length > at + size) return std::nullopt;
        packet.payload = d.substr(p + 12, length - 12);
        file.packets.push_back(std::move(packet));
        p += length;
      }
    }
    at += size;
  }
  // A usable file needs at least one stream and one packet.
  if (file.streams.empty() || file.packets.empty()) return std::nullopt;
  return file;
}

// For each audio stream with a nonzero average bit rate, a packet's time in ms is the bits before
// it divided by the rate. At 8000 bit/s, three 20-byte packets get 0, 20 and 40.
void GiveAudioPacketsTheirTimes(RmFile* file) {
  for (const RmStream& s : file->streams) {
    if (s.mimeType.find("audio") == std::string::npos || s.avgBitRate == 0) continue;
    // Kept 64-bit so that bytes * 8 * 1000 cannot overflow on long streams.
    std::uint64_t bytes = 0;
    for (RmPacket& p : file->packets) {
      if (p.stream != s.number) continue;
      p.timestamp = static_cast<std::uint32_t>(bytes * 8 * 1000 / s.avgBitRate);
      bytes += p.payload.size();
    }
  }
}

std::optional<int> RunProgram(const std::vector<std::string>& args, std::string* output,
                              std::chrono::milliseconds bound) {
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the child. The only exception is the write end that dup2
  // copies onto its stdout and stderr, since the copies do not carry the flag.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  // Standard input comes from /dev/null, so the child can never wait on the test's terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed so that read sees end of file once the child closes its
  // copies.
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    return std::nullopt;
  }
  auto deadline = std::chrono::steady_clock::now() + bound;
  bool timedOut = false;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{pipeFds[0], POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    // A poll timeout or error just loops. The deadline check at the top then decides whether to
    // stop.
    if (r <= 0) continue;
    ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    if (output != nullptr) output->append(buffer, static_cast<size_t>(n));
  }
  close(pipeFds[0]);
  // Only a timed-out child is killed. Either way waitpid reaps it, retrying when a signal
  // interrupts the wait.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return std::nullopt;
  // A child ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool MakeRmSample(const std::string& path, std::string* log, double seconds) {
  // std::to_string writes six decimals, so 4.0 becomes "4.000000" in both lavfi durations.
  std::string d = std::to_string(seconds);
  // Two lavfi inputs give a test pattern and a sine tone of the same length. -y overwrites path,
  // and the combined output lands in log.
  std::optional<int> status = RunProgram(
      {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=160x120:rate=10:duration=" + d, "-f", "lavfi", "-i",
       "sine=frequency=440:sample_rate=8000:duration=" + d, "-c:v", "rv20", "-g", "10", "-b:v",
       "100k", "-c:a", "real_144", "-ac", "1", "-metadata", "title=Zorvane sample", "-metadata",
       "author=Test author", path},
      log);
  return status && *status == 0;
}

std::optional<std::vector<ProbedStream>> ProbeStreams(const std::string& path, std::string* log) {
  std::string out;
  // -count_packets makes ffprobe read the whole file to fill nb_read_packets. csv=p=0 prints one
  // "codec_name,count" line per stream.
  std::optional<int> status =
      RunProgram({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                  "stream=codec_name,nb_read_packets", "-of", "csv=p=0", path},
                 &out);
  if (log != nullptr) *log = out;
  if (!status || *status != 0) return std::nullopt;
  std::vector<ProbedStream> streams;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t comma = line.find(',');
    if (comma == std::string::npos) continue;  // a message, not a stream
    ProbedStream s;
    s.codec = line.substr(0, comma);
    // atoi yields 0 when the count is not a number.
    s.packets = std::atoi(line.c_str() + comma + 1);
    streams.push_back(s);
  }
  // Output with no stream lines counts as failure, even after a zero exit.
  if (streams.empty()) return std::nullopt;
  return streams;
}

}  // namespace zorvane::testing
