/*
 * Produces ASF test material in two ways: real samples encoded by an ffmpeg child process and
 * cached for the program, and headers assembled byte by byte from an AsfHeaderSpec. SplitAsfFile
 * cuts either kind into the header plus data head and the fixed-length packets that MmsServedFile
 * holds. The bitrate helpers find the stream bitrate object by walking the header's children with
 * FindChild, then read or edit it. Every multi-byte field goes through Get and Set, which work on
 * little-endian integers in place, and every child program runs through the deadline-bounded
 * RunProgram.
 */
#include "support/asf_samples.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "support/test_files.h"

namespace zorvane::testing {

namespace {

// GUIDs of the ASF objects the samples touch, as stored (first three groups
// little-endian).
std::string Guid(const char* text) {
  // Dashes are dropped so that hex holds the 32 digits in text order.
  std::string hex;
  for (const char* p = text; *p; ++p) {
    if (*p != '-') hex += *p;
  }
  std::string plain;
  for (size_t i = 0; i < 32; i += 2) {
    plain += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  // The first four bytes are reversed and the next two pairs swapped, while the last eight stay;
  // "00112233-4455-6677-8899-AABBCCDDEEFF" is stored as 33 22 11 00 55 44 77 66 88 99 AA BB CC DD
  // EE FF.
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string stored(16, '\0');
  for (int i = 0; i < 16; ++i) stored[i] = plain[order[i]];
  return stored;
}

const std::string kHeaderGuid = Guid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
const std::string kDataGuid = Guid("75B22636-668E-11CF-A6D9-00AA0062CE6C");
const std::string kFilePropertiesGuid = Guid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
const std::string kStreamHeaderGuid = Guid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
const std::string kBitrateGuid = Guid("7BF875CE-468D-11D1-8D82-006097C9A2B2");
const std::string kPaddingGuid = Guid("1806D474-CADF-4509-A4BA-9AABCB96AAE8");
const std::string kAudioGuid = Guid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
const std::string kVideoGuid = Guid("BC19EFC0-5B4D-11CF-A8FD-00805F5C442B");
const std::string kCommandGuid = Guid("59DACFC0-59E6-11D0-A3AC-00A0C90348F6");
const std::string kOtherGuid = Guid("D6E229F4-35DA-11D1-9034-00A0C90349BE");
const std::string kNoErrorCorrectionGuid = Guid("20FB5700-5B55-11CF-A8FD-00805F5C442B");

// Reads `bytes` bytes at `at` as a little-endian number, from the last byte down, so bytes 34 12
// give 0x1234; callers keep at + bytes inside s.
std::uint64_t Get(const std::string& s, size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

// Overwrites existing bytes, so s must already be long enough; bits above the width are dropped.
void Set(std::string& s, size_t at, int bytes, std::uint64_t v) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string Le(int bytes, std::uint64_t v) {
  std::string s(bytes, '\0');
  Set(s, 0, bytes, v);
  return s;
}

// Offset of the header's child object with this GUID; npos when none.
size_t FindChild(const std::string& asf, const std::string& guid) {
  // The header object's own head is 30 bytes: GUID, 8-byte size at 16, 4-byte child count at 24
  // and two more bytes, so children start at 30.
  if (asf.size() < 30) return std::string::npos;
  // The walk ends at the header's stated size, clamped to the buffer.
  const std::uint64_t end = std::min<std::uint64_t>(Get(asf, 16, 8), asf.size());
  size_t at = 30;
  while (at + 24 <= end) {
    if (asf.compare(at, 16, guid) == 0) return at;
    const std::uint64_t size = Get(asf, at + 16, 8);
    // A stated size below the 24-byte child head would not move the walk forward, so it gives up
    // rather than loop.
    if (size < 24) return std::string::npos;
    at += size;
  }
  return std::string::npos;
}

std::string MakeSample(AsfSample sample, const std::string& path, std::string* error) {
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                   "-y"};
  if (sample == AsfSample::kAudioVideo) {
    argv.insert(argv.end(),
                {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=22050", "-t", "4", "-map", "0:v", "-map", "1:a",
                 "-c:v", "wmv2", "-b:v", "200k", "-c:a", "wmav2", "-b:a", "32k", "-ac", "1"});
  } else {
    // Input 1's video is mapped three times, each copy given its own rate through -b:v:N, after
    // the audio stream.
    argv.insert(argv.end(),
                {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-f", "lavfi",
                 "-i", "testsrc=size=160x120:rate=10", "-t", "3", "-map", "0:a", "-map", "1:v",
                 "-map", "1:v", "-map", "1:v", "-c:a", "wmav2", "-b:a", "32k", "-ac", "1",
                 "-c:v", "wmv2", "-b:v:0", "100k", "-b:v:1", "200k", "-b:v:2", "300k"});
  }
  // A fixed packet size gives the constant packet length SplitAsfFile relies on.
  argv.insert(argv.end(), {"-packet_size", "2000", path});
  std::string output;
  std::optional<int> status = RunProgram(argv, std::chrono::seconds(60), &output);
  // A start failure, timeout or nonzero exit all land here, with whatever ffmpeg printed.
  if (!status || *status != 0) {
    *error = "ffmpeg could not make the sample: " + output;
    return {};
  }
  return ReadFile(path);
}

}  // namespace

std::uint32_t MmsServedFile::PacketCount() const {
  // An announced count lets a test advertise a number other than the packets really held.
  return announcedPacketCount.value_or(static_cast<std::uint32_t>(packets.size()));
}

std::uint32_t MmsServedFile::HeaderLength() const {
  return announcedHeaderLength.value_or(static_cast<std::uint32_t>(header.size()));
}

std::string MmsServedFile::SavedForm() const {
  std::string out = header;
  for (const std::string& p : packets) {
    out += p;
    // Only short packets are padded; with packetLength 1000 a 600-byte packet gets 400 zeros.
    if (p.size() < packetLength) out.append(packetLength - p.size(), '\0');
  }
  return out;
}

std::string AsfSampleFile(AsfSample sample, std::string* error) {
  // These statics live for the whole program, so each sample is encoded at most once per
  // successful run and its file stays on disk.
  static std::mutex mu;
  static std::unique_ptr<TempDir> dir;
  static std::map<AsfSample, std::string> made;
  std::lock_guard<std::mutex> hold(mu);
  auto found = made.find(sample);
  if (found != made.end()) return found->second;
  if (!dir) dir = std::make_unique<TempDir>();
  const std::string name = sample == AsfSample::kAudioVideo ? "av.asf" : "three.asf";
  std::string bytes = MakeSample(sample, dir->File(name), error);
  // Failures are not cached, so a later call tries ffmpeg again.
  if (!bytes.empty()) made[sample] = bytes;
  return bytes;
}

std::optional<MmsServedFile> SplitAsfFile(const std::string& asf) {
  if (asf.size() < 30 || asf.compare(0, 16, kHeaderGuid) != 0) return std::nullopt;
  const std::uint64_t headerSize = Get(asf, 16, 8);
  // The data object must start right at headerSize and its 50-byte head must fit in the buffer.
  if (headerSize + 50 > asf.size() || asf.compare(headerSize, 16, kDataGuid) != 0) {
    return std::nullopt;
  }
  const size_t properties = FindChild(asf, kFilePropertiesGuid);
  if (properties == std::string::npos) return std::nullopt;
  MmsServedFile file;
  // The properties object holds the packet length at 92 and the bit rate at 100; BuildAsfHeader
  // writes 0 at 100, so its headers split with bit rate 0.
  file.packetLength = static_cast<std::uint32_t>(Get(asf, properties + 92, 4));
  file.bitRate = static_cast<std::uint32_t>(Get(asf, properties + 100, 4));
  // The packet count is the 8 bytes at offset 40 of the data object's head.
  const std::uint64_t count = Get(asf, headerSize + 40, 8);
  const size_t first = headerSize + 50;
  // Every counted packet must lie inside the buffer; bytes after the last packet, such as an
  // index, are not kept.
  if (file.packetLength == 0 || first + count * file.packetLength > asf.size()) {
    return std::nullopt;
  }
  file.header = asf.substr(0, first);
  for (std::uint64_t i = 0; i < count; ++i) {
    file.packets.push_back(asf.substr(first + i * file.packetLength, file.packetLength));
  }
  return file;
}

std::string InsertStreamBitrates(const std::string& asf,
                                 const std::vector<std::pair<int, std::uint32_t>>& rates) {
  // A 26-byte head (GUID, 8-byte size, 2-byte record count) plus 6 bytes per record; two records
  // give 38 bytes.
  std::string object = kBitrateGuid + Le(8, 26 + 6 * rates.size()) + Le(2, rates.size());
  for (const auto& [stream, rate] : rates) object += Le(2, stream) + Le(4, rate);
  std::string out = asf;
  const size_t properties = FindChild(out, kFilePropertiesGuid);
  // The object goes just past the file properties object, located by that object's own size field.
  const size_t at = properties + Get(out, properties + 16, 8);
  out.insert(at, object);
  // The header size at 16, the child count at 24 and the 8-byte field at 40 of the properties
  // object are grown to match; the properties offset is unchanged because the insertion follows
  // it.
  Set(out, 16, 8, Get(out, 16, 8) + object.size());
  Set(out, 24, 4, Get(out, 24, 4) + 1);
  Set(out, properties + 40, 8, Get(out, properties + 40, 8) + object.size());
  return out;
}

void ZeroStreamBitrate(std::string& header, int stream) {
  const size_t object = FindChild(header, kBitrateGuid);
  if (object == std::string::npos) return;
  // Records start 26 bytes in, each a 2-byte stream number followed by a 4-byte rate.
  const int records = static_cast<int>(Get(header, object + 24, 2));
  for (int i = 0; i < records; ++i) {
    const size_t record = object + 26 + 6 * i;
    // Every matching record is zeroed but kept, so StreamBitrate afterwards gives 0 rather than
    // absent.
    if (static_cast<int>(Get(header, record, 2)) == stream) Set(header, record + 2, 4, 0);
  }
}

std::optional<std::uint32_t> StreamBitrate(const std::string& header, int stream) {
  const size_t object = FindChild(header, kBitrateGuid);
  if (object == std::string::npos) return std::nullopt;
  const int records = static_cast<int>(Get(header, object + 24, 2));
  for (int i = 0; i < records; ++i) {
    const size_t record = object + 26 + 6 * i;
    if (static_cast<int>(Get(header, record, 2)) == stream) {
      return static_cast<std::uint32_t>(Get(header, record + 2, 4));
    }
  }
  return std::nullopt;
}

std::string BuildAsfHeader(const AsfHeaderSpec& spec) {
  std::vector<std::string> children;
  // The 104-byte properties object: 16 filler bytes of 0x11, 8-byte fields with the packet count
  // third, flags 2, the packet length at 92 and at 96, then 0 at 100.
  std::string properties = kFilePropertiesGuid + Le(8, 104) + std::string(16, '\x11') +
                           Le(8, 0) + Le(8, 0) + Le(8, spec.packetCount) + Le(8, 0) + Le(8, 0) +
                           Le(8, 0) + Le(4, 2) + Le(4, spec.packetLength) +
                           Le(4, spec.packetLength) + Le(4, 0);
  children.push_back(properties);
  for (const AsfHeaderSpec::Stream& s : spec.streams) {
    const std::string& type = s.kind == 'a'   ? kAudioGuid
                              : s.kind == 'v' ? kVideoGuid
                              : s.kind == 'c' ? kCommandGuid
                                              : kOtherGuid;
    // Each stream header is 78 bytes, with the stream number at offset 72.
    children.push_back(kStreamHeaderGuid + Le(8, 78) + type + kNoErrorCorrectionGuid +
                       Le(8, 0) + Le(4, 0) + Le(4, 0) + Le(2, s.number) + Le(4, 0));
  }
  if (!spec.bitRates.empty()) {
    std::string object = kBitrateGuid + Le(8, 26 + 6 * spec.bitRates.size()) +
                         Le(2, spec.bitRates.size());
    for (const auto& [stream, rate] : spec.bitRates) object += Le(2, stream) + Le(4, rate);
    children.push_back(object);
  }
  if (spec.padding > 0) {
    // The size counts the 24-byte head, so padding 100 gives a 124-byte object.
    children.push_back(kPaddingGuid + Le(8, 24 + spec.padding) + std::string(spec.padding, '\0'));
  }
  std::string body;
  for (const std::string& c : children) body += c;
  std::string header = kHeaderGuid + Le(8, 30 + body.size()) + Le(4, children.size()) +
                       std::string("\x01\x02", 2) + body;
  // Size is the 50-byte head plus all packets, multiplied in 64 bits so it does not wrap; 20
  // packets of 1000 bytes give 20050.
  header += kDataGuid + Le(8, 50 + static_cast<std::uint64_t>(spec.packetCount) * spec.packetLength) +
            std::string(16, '\x11') + Le(8, spec.packetCount) + std::string("\x01\x01", 2);
  return header;
}

MmsServedFile BuildServedFile(const AsfHeaderSpec& spec, std::uint32_t bitRate, int payload,
                              std::uint32_t seed) {
  MmsServedFile file;
  file.header = BuildAsfHeader(spec);
  file.packetLength = spec.packetLength;
  file.bitRate = bitRate;
  for (std::uint32_t i = 0; i < spec.packetCount; ++i) {
    // Seed + i makes packets differ yet repeat between runs; payloads shorter than packetLength
    // are padded only by SavedForm.
    file.packets.push_back(RandomBytes(static_cast<size_t>(payload), seed + i));
  }
  return file;
}

std::optional<int> RunProgram(const std::vector<std::string>& argv,
                              std::chrono::milliseconds bound, std::string* output) {
  output->clear();
  int fds[2];
  // Close-on-exec keeps the pipe ends out of the program; the dup2 copies on stdout and stderr
  // lose that flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    // A group of its own lets the deadline kill reach everything the program starts.
    setpgid(0, 0);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    dup2(fds[1], STDERR_FILENO);
    execvp(args[0], args.data());
    // Reached only when exec failed, so the caller sees status 127.
    _exit(127);
  }
  // The parent's write end must be closed, or read would never report end of output.
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  bool killed = false;
  char chunk[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // The whole group, so that nothing the program started lives on.
      kill(-pid, SIGKILL);
      killed = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    // Waits at most 100 ms at a time so the deadline is rechecked; an interrupted poll counts as
    // no data.
    const int r = poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n <= 0) break;  // end of output: the program is ending
    output->append(chunk, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (killed) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Death by a signal maps to 128 plus its number, so SIGKILL gives 137.
  return 128 + WTERMSIG(status);
}

ProbeResult ProbeMediaFile(const std::string& path) {
  ProbeResult result;
  std::optional<int> status =
      RunProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type",
                  "-show_entries", "format=duration", "-of", "default=noprint_wrappers=1", path},
                 std::chrono::seconds(60), &result.output);
  // On failure ok stays false, but output keeps what ffprobe printed.
  if (!status || *status != 0) return result;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    // rfind at 0 tests for a prefix; 11 and 9 are the prefix lengths, so "codec_type=audio" adds
    // "audio".
    if (line.rfind("codec_type=", 0) == 0) result.streams.push_back(line.substr(11));
    if (line.rfind("duration=", 0) == 0) result.duration = std::atof(line.c_str() + 9);
  }
  result.ok = true;
  return result;
}

bool DecodesCleanly(const std::string& path, std::string* output) {
  std::optional<int> status =
      RunProgram({"ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-xerror", "-i", path,
                  "-f", "null", "-"},
                 std::chrono::seconds(60), output);
  // Any text printed at error level fails the check even when ffmpeg exits with 0.
  return status && *status == 0 && output->empty();
}

}  // namespace zorvane::testing
