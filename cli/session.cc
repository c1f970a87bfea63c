#include "cli/session.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "cli/failure_text.h"
#include "http/http_date.h"
#include "cli/ordered_output.h"
#include "cli/progress.h"
#include "cli/variant_list.h"
#include "cli/system.h"
#include "download/download.h"
#include "engine/control_file.h"
#include "engine/events.h"
#include "engine/file_names.h"
#include "engine/task_param.h"
#include "hls/playlist.h"

namespace zorvane::cli {
namespace {

using Clock = std::chrono::steady_clock;

// How long the engine gets to release its threads after the task ended.
constexpr std::chrono::seconds kReleaseBound{10};
// A name that does not resolve three times running will not.
constexpr int kResolveTries = 3;
// Rates are averaged over this much recent time.
constexpr std::chrono::seconds kRateWindow{3};
// Bytes a connection gathers before writing them: a few large writes cost the
// kernel less than many small ones.
constexpr int kWriteBatch = 256 * 1024;
// The first request asks for this much of the file: a smaller file comes
// whole in its answer, and of a larger one nothing of it is fetched twice.
constexpr int kFirstRange = 1024 * 1024;
// A download that ends within its first second does not wait for the disk:
// its control file is flushed from the first save after that second on.
constexpr int kUnflushedStartMs = 1000;
// What zorvane-get calls itself in its requests, unless --user-agent says otherwise.
constexpr const char* kOwnUserAgent = "zorvane-get/" ZORVANE_VERSION;
// With -o -: the file is cut into blocks of at most this size, which the
// connections take in the file's order.
constexpr std::int64_t kOutputBlock = 2 * 1024 * 1024;
// With -o -: bytes that arrived ahead of what standard output has taken are
// held up to two blocks a connection, within these bounds; a connection
// further ahead waits.
constexpr std::int64_t kOutputWindowLeast = 8 * 1024 * 1024;
constexpr std::int64_t kOutputWindowMost = 64 * 1024 * 1024;
// With -o -, after a connection gave up: how long standard output may stand
// still before the download is given up (its part may never come).
constexpr std::chrono::seconds kOutputStallBound{30};

// What the engine's threads tell the main loop.
struct TaskReport {
  std::mutex lock;
  bool ended = false;
  bool complete = false;
  int64_t endBytes = 0;
  int64_t total = -1;
  // A stream's reckoned size at its end (-1: none; exact when complete).
  int64_t estimate = -1;
  std::string path;
  std::string refusedPath;  // the existing file the user chose not to replace
  bool refusedExisting = false;
  std::string refusal;  // why, when it is not that the file exists
  Failure failure;  // the task's outcome, from its end
  int retries = 0;  // retry lines shown so far, of all workers
  // One connection does the work; told once.
  bool toldRangesRefused = false;
  bool toldSizeUnknown = false;
  bool toldDowngrade = false;
  // EVENT_RESUME, until the main loop has told the user.
  int resumeOutcome = -1;
  int64_t resumeBytes = 0;
  bool workerFailed = false;  // a connection gave up
  // -N: the saved file has the server's size and time; nothing is fetched.
  bool upToDate = false;
  std::string lastModified;  // the server's, from the task's end
};

// "5 s", "0.25 s": a wait as the retry line tells it.
std::string FormatSeconds(int ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", ms / 1000.0);
  return text;
}

class Session {
 public:
  Session(const CliOptions& options, const DownloadJob& job, Console& console,
          std::shared_ptr<SharedCookieJar> cookies)
      : options_(options), job_(job), console_(console), cookies_(std::move(cookies)) {}

  DownloadResult Run(const std::string& password, StopSignals& signals);

 private:
  TaskParam MakeTaskParam(const std::string& password);
  int OnEvent(int event, std::int64_t p2, std::int64_t p3, const DownloadTask* task);
  // What the engine learned that makes it use one connection, told once.
  void TellNotes(const DownloadTask* task);
  void OnRetry(const RetryReport& report);
  int AnswerFileExists(int64_t existingSize, int64_t total);
  // -c: the existing file of `size` bytes, without a control file, as the
  // download's start; refused with a message when it cannot be.
  int ContinueExisting(const std::string& path, int64_t size, int64_t total);
  // -N: the file the download would replace, and its time.
  std::string TimestampTarget() const;
  // -N, the server's file newer or the same: skipped when the sizes and
  // times agree, replaced otherwise.
  int AnswerTimestamping(const std::string& path, int64_t existingSize, int64_t total,
                         const DownloadTask* task);
  // -R: the saved file takes the server's time; a warning when it cannot.
  void SetRemoteTime(const std::string& path, const std::string& lastModified);
  int Overwrite(const std::string& path, bool answered);
  void OnLog(const char* timeStamp, const char* text, int level);
  void ShowProgress();
  // Tells how the control file of an earlier run was used, once the size is known.
  void TellResume(bool atEnd);
  DownloadResult Finish(int stopSignal);

  const CliOptions& options_;
  const DownloadJob& job_;
  Console& console_;
  std::shared_ptr<SharedCookieJar> cookies_;
  Download download_;
  TaskReport report_;
  Wakeup ended_;
  Wakeup cancelQuestion_;

  struct RateSample {
    Clock::time_point start;
    Clock::time_point end;
    int64_t bytes;
  };
  Clock::time_point started_;
  std::deque<RateSample> rate_;
  Clock::time_point lastSample_;
  double lastRate_ = 0;
  int64_t alreadyHere_ = 0;  // bytes an earlier run left, which this one did not fetch
  // -o -: the file's bytes in order on standard output.
  std::unique_ptr<OrderedOutput> output_;
  // --list-variants: the playlist's bytes, kept in memory up to a playlist's bound.
  std::string listed_;
  std::string outputFailure;  // why the download was stopped for standard output's sake
  std::optional<int64_t> localTime_;  // -N: the saved file's time, sent as If-Modified-Since
};

TaskParam Session::MakeTaskParam(const std::string& password) {
  TaskParam param;
  param.url = job_.address.url;
  param.localPath = job_.localPath;
  if (!job_.ftpUser.empty()) param.ftpUser = job_.ftpUser;
  if (job_.address.scheme == "ftp" && !password.empty()) param.ftpPassword = password;
  if (!job_.httpUser.empty()) {
    param.httpUser = job_.httpUser;
    param.httpPassword = password;
  }
  param.threadCount = options_.workers;
  param.speedLimit = options_.speedLimit;
  param.connectTimeout = options_.connectTimeoutMs;
  param.sendTimeout = options_.sendTimeoutMs;
  param.replyTimeout = options_.replyTimeoutMs;
  param.proxy = job_.proxy;
  // No Referer unless asked for: a download started from a terminal comes
  // from no page.
  param.referer = options_.referer;
  param.sendReferer = options_.referer.has_value();
  param.modernHttp = true;
  param.resolveTries = kResolveTries;
  param.addressFamily = options_.addressFamily;
  param.userAgent = options_.userAgent.value_or(kOwnUserAgent);
  param.userAgentThroughProxy = true;
  param.extraHeaders = options_.headers;
  param.verifyCertificates = !options_.insecure;
  param.locationTrusted = options_.locationTrusted;
  param.allowHttpsDowngrade = options_.allowHttpsDowngrade;
  // An address of an HLS playlist (.m3u8) is saved as the stream it describes.
  param.playlists = options_.stream ? TaskParam::Playlists::kAlways
                                    : TaskParam::Playlists::kByExtension;
  param.maxBandwidth = options_.maxBandwidth;
  param.recordLive = options_.live;
  param.extraTrustAnchors = options_.caCertificate;
  // An unfinished file keeps a control file, and the same command continues it.
  param.resume = true;
  param.retryCount = options_.tries;
  param.retryWait = options_.retryWaitMs;
  param.retryBackoff = options_.retryBackoffMs;
  // Idle connections help the slowest one, unless the blocks are to stay as laid out.
  param.tailSplit = !options_.fixedBlocks;
  param.writeBatch = kWriteBatch;
  param.firstRange = kFirstRange;
  // The task's connections to a server take up its first TLS session.
  param.tlsResume = true;
  param.unflushedStart = kUnflushedStartMs;
  // Plain bodies go from the socket into the file without a copy (Linux).
  param.zeroCopyReceive = true;
  param.cookieJar = cookies_;
  if (options_.timestamping) {
    const std::string target = TimestampTarget();
    int64_t seconds = 0;
    // An unfinished download of ours continues as it would without -N.
    if (!target.empty() && !ControlFileExists(ControlFilePath(target)) &&
        FileModifiedTime(target, &seconds)) {
      localTime_ = seconds;
      param.ifModifiedSince = FormatHttpDate(seconds);
    }
  }
  if (output_) {
    OrderedOutput* output = output_.get();
    param.dataSink = [output](std::int64_t offset, const char* data, int n) {
      return output->Take(offset, data, n);
    };
    param.playlists = TaskParam::Playlists::kNone;
    param.blockLimit = kOutputBlock;
  }
  param.eventCallback = [this](int event, std::intptr_t, std::int64_t p2, std::int64_t p3,
                               DownloadTask* task) { return OnEvent(event, p2, p3, task); };
  param.logCallback = [this](Worker*, const char* timeStamp, const char* text, int level,
                             DownloadTask*) { OnLog(timeStamp, text, level); };
  param.retryCallback = [this](const RetryReport& report, DownloadTask*) { OnRetry(report); };
  return param;
}

int Session::OnEvent(int event, std::int64_t p2, std::int64_t p3, const DownloadTask* task) {
  if (event != EVENT_TASK_ENDED) TellNotes(task);
  switch (event) {
    case EVENT_FILE_EXISTS:
      if (options_.timestamping) {
        const std::string path = GetLocalFilePath(download_);
        if (!ControlFileExists(ControlFilePath(path))) return AnswerTimestamping(path, p2, p3, task);
      }
      return AnswerFileExists(p2, p3);
    case EVENT_WORKER_FAILED: {
      std::lock_guard<std::mutex> hold(report_.lock);
      report_.workerFailed = true;
      return 0;
    }
    case EVENT_RESUME: {
      std::lock_guard<std::mutex> hold(report_.lock);
      report_.resumeOutcome = static_cast<int>(p3);
      report_.resumeBytes = p2;
      return 0;
    }
    case EVENT_SIZE_KNOWN: {
      // Asked here because the slot is emptied when the task ends.
      std::string path = GetLocalFilePath(download_);
      std::lock_guard<std::mutex> hold(report_.lock);
      report_.total = p2;
      if (!path.empty()) report_.path = std::move(path);
      return 0;
    }
    case EVENT_TASK_ENDED: {
      const Failure failure = LastFailure(task);
      std::string lastModified = GetTaskNotes(task).lastModified;
      const std::int64_t done = TaskDoneLength(task);
      const SizeEstimate estimate = TaskSizeEstimate(task);
      {
        std::lock_guard<std::mutex> hold(report_.lock);
        report_.estimate = estimate.bytes;
        report_.ended = true;
        report_.complete = p3 == 1;
        report_.lastModified = std::move(lastModified);
        // A stopped task tells what arrived; an ended one its size, which
        // is not what arrived when it failed (or -1 when never known).
        report_.endBytes = report_.complete ? p2 : std::max<std::int64_t>(done, 0);
        report_.failure = failure;
      }
      ended_.Raise();
      return 0;
    }
    default:
      return 0;
  }
}

// The name the engine gives a file in a folder from the address itself: the
// last piece of its path, decoded and made safe as the engine makes it.
std::string AddressFileName(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t pathStart = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (pathStart == std::string::npos) return {};
  std::string path = url.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  std::string name = PercentDecode(path.substr(path.rfind('/') + 1).c_str()).value_or("");
  const size_t separator = name.find_last_of("/\\");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  return CutFileName(StripControlSequences(name));
}

std::string BaseName(const std::string& path) {
  size_t at = path.size();
  while (at > 0 && !IsFolderSeparator(path[at - 1])) --at;
  return path.substr(at);
}

// The engine creates new files only; with the old one gone, the same path is
// free again. A link at the path goes, not what it points to. Only a file the
// user named is replaced unasked: the -o path, or in a folder the name the
// address gives; a name the server chose (Content-Disposition, a redirect)
// could be any file of the folder, and gets a numbered name instead. An
// answer at the prompt, which showed the path, is taken as given.
int Session::Overwrite(const std::string& path, bool answered) {
  const bool folderGiven = !job_.localPath.empty() && IsFolderSeparator(job_.localPath.back());
  if (!answered && folderGiven && BaseName(path) != AddressFileName(job_.address.url)) {
    console_.Error(path + " exists and the server chose its name: it is kept, and the "
                   "download gets a numbered name");
    return FILE_EXISTS_AUTO_RENAME;
  }
  if (std::string reason; !RemoveFile(path, &reason)) {
    console_.Error("cannot remove " + path + ": " + reason);
    std::lock_guard<std::mutex> hold(report_.lock);
    report_.refusedExisting = true;
    report_.refusedPath = path;
    return FILE_EXISTS_GIVE_UP;
  }
  return FILE_EXISTS_PATH_CHANGED;
}

std::string Session::TimestampTarget() const {
  const std::string& local = job_.localPath;
  if (local.empty() || !IsFolderSeparator(local.back())) return local;
  const std::string name = AddressFileName(job_.address.url);
  return name.empty() ? std::string() : local + name;
}

int Session::AnswerTimestamping(const std::string& path, int64_t existingSize, int64_t total,
                                const DownloadTask* task) {
  const std::optional<int64_t> remote =
      ParseHttpDate(GetTaskNotes(task).lastModified, std::time(nullptr));
  int64_t local = 0;
  if (remote && existingSize == total && FileModifiedTime(path, &local) && local == *remote) {
    std::lock_guard<std::mutex> hold(report_.lock);
    report_.upToDate = true;
    report_.path = path;
    return FILE_EXISTS_GIVE_UP;
  }
  return Overwrite(path, false);
}

void Session::SetRemoteTime(const std::string& path, const std::string& lastModified) {
  const std::optional<int64_t> seconds = ParseHttpDate(lastModified, std::time(nullptr));
  if (!seconds) {
    console_.Error(lastModified.empty()
                       ? "warning: the server gave no Last-Modified; " + path + " keeps its time"
                       : "warning: the server's Last-Modified is no date; " + path +
                             " keeps its time");
    return;
  }
  if (std::string reason; !SetFileModifiedTime(path, *seconds, &reason)) {
    console_.Error("warning: cannot set the time of " + path + ": " + reason);
  }
}

int Session::ContinueExisting(const std::string& path, int64_t size, int64_t total) {
  std::string why;
  if (total < 0) {
    why = "the server does not tell the file's size";
  } else if (size > total) {
    why = "it is longer (" + FormatBytes(size) + ") than the file on the server (" +
          FormatBytes(total) + ")";
  }
  std::lock_guard<std::mutex> hold(report_.lock);
  if (why.empty()) {
    report_.path = path;
    return FILE_EXISTS_CONTINUE;
  }
  report_.refusedExisting = true;
  report_.refusedPath = path;
  report_.refusal = "cannot continue " + path + ": " + why;
  return FILE_EXISTS_GIVE_UP;
}

int Session::AnswerFileExists(int64_t existingSize, int64_t total) {
  const std::string path = GetLocalFilePath(download_);
  // A file with a control file beside it is one of our unfinished downloads:
  // answer 0 continues it. --on-exists is about complete files.
  if (ControlFileExists(ControlFilePath(path))) return FILE_EXISTS_AUTO_RENAME;
  if (options_.continuePartial) return ContinueExisting(path, existingSize, total);
  auto refuse = [&] {
    std::lock_guard<std::mutex> hold(report_.lock);
    report_.refusedExisting = true;
    report_.refusedPath = path;
    return FILE_EXISTS_GIVE_UP;
  };
  switch (options_.onExists) {
    case OnExists::kRename:
      return FILE_EXISTS_AUTO_RENAME;
    case OnExists::kOverwrite:
      return Overwrite(path, false);
    case OnExists::kAbort:
      return refuse();
    case OnExists::kAsk:
      break;
  }
  const std::string question = path + " exists (" + FormatBytes(existingSize) +
                               "). [r]ename, [o]verwrite or [a]bort? ";
  while (true) {
    switch (console_.Ask(question, cancelQuestion_.waitable())) {
      case 'r':
        return FILE_EXISTS_AUTO_RENAME;
      case 'o':
        return Overwrite(path, true);
      case 'a':
      case 0:
        return refuse();
      default:
        break;
    }
  }
}

void Session::OnLog(const char* timeStamp, const char* text, int level) {
  if (console_.verbose()) console_.LogLine(timeStamp, level, text);
}

void Session::OnRetry(const RetryReport& retry) {
  // Without -v a user still sees that the download is being retried, and why.
  if (console_.verbose() || console_.quiet()) return;
  int count;
  {
    std::lock_guard<std::mutex> hold(report_.lock);
    count = ++report_.retries;
  }
  const std::string reason = retry.cause.code == FailureCode::kNone
                                 ? std::string("the connection failed")
                                 : DescribeFailure(retry.cause, options_.addressFamily);
  console_.Error("retry " + std::to_string(count) + " in " + FormatSeconds(retry.waitMs) +
                 ": " + reason);
}

void Session::TellNotes(const DownloadTask* task) {
  const TaskNotes notes = GetTaskNotes(task);
  if (!notes.httpsDowngradedTo.empty()) {
    bool tell = false;
    {
      std::lock_guard<std::mutex> hold(report_.lock);
      tell = !report_.toldDowngrade;
      report_.toldDowngrade = true;
    }
    // Asked for with --allow-https-downgrade, yet worth a word even with -q.
    if (tell) {
      console_.Error("warning: following a redirect from https to plain http (" +
                     notes.httpsDowngradedTo + "): what follows is unencrypted");
    }
  }
  if (console_.verbose() || console_.quiet()) return;
  bool ranges = false;
  bool size = false;
  {
    std::lock_guard<std::mutex> hold(report_.lock);
    if (notes.rangesRefused && !report_.toldRangesRefused) {
      ranges = report_.toldRangesRefused = true;
    }
    if (notes.sizeUnknown && !report_.toldSizeUnknown) size = report_.toldSizeUnknown = true;
  }
  if (ranges) console_.Error("server does not support ranges: one connection");
  if (size) console_.Error("server does not tell the file's size: one connection");
}

void Session::TellResume(bool atEnd) {
  int outcome;
  int64_t bytes;
  int64_t total;
  std::string path;
  {
    std::lock_guard<std::mutex> hold(report_.lock);
    if (report_.resumeOutcome < 0 || (report_.total < 0 && !atEnd)) return;
    outcome = report_.resumeOutcome;
    bytes = report_.resumeBytes;
    total = report_.total;
    path = report_.path;
    report_.resumeOutcome = -1;
  }
  console_.EndProgress();
  switch (outcome) {
    case RESUME_CONTINUED:
      alreadyHere_ = bytes;
      console_.Info("continuing: " + FormatBytes(bytes) + " of " +
                    (total >= 0 ? FormatBytes(total) : std::string("?")) + " already here");
      break;
    case RESUME_SERVER_FILE_CHANGED:
      console_.Error("the file on the server changed since the last run; starting over");
      break;
    case RESUME_CONTROL_FILE_DAMAGED:
      console_.Error("the control file " + ControlFilePath(path) +
                     " is damaged or unreadable; starting over");
      break;
    case RESUME_FILE_SIZE_DISAGREES:
      console_.Error("the partial file's size does not match its control file; starting over");
      break;
    case RESUME_CANNOT_SEEK:
      console_.Error("the server cannot continue a transfer mid-file; starting over");
      break;
    default:
      break;
  }
}

void Session::ShowProgress() {
  const Clock::time_point now = Clock::now();
  rate_.push_back({lastSample_, now, GetSpeed(download_)});
  lastSample_ = now;
  while (rate_.size() > 1 && now - rate_.front().end > kRateWindow) rate_.pop_front();
  int64_t bytes = 0;
  for (const RateSample& s : rate_) bytes += s.bytes;
  const double seconds = std::chrono::duration<double>(now - rate_.front().start).count();
  lastRate_ = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;

  ProgressSample sample;
  sample.done = GetDoneLength(download_);
  sample.bytesPerSecond = lastRate_;
  {
    std::lock_guard<std::mutex> hold(report_.lock);
    if (report_.ended) return;
    sample.total = report_.total;
  }
  if (sample.total < 0) {
    // A stream's size comes with its end; until then its reckoning.
    const SizeEstimate estimate = GetSizeEstimate(download_);
    if (estimate.bytes > 0) {
      sample.total = estimate.bytes;
      sample.estimated = !estimate.exact;
    }
  }
  if (sample.total < 0 && sample.done == 0) return;  // still connecting
  console_.ShowProgress(ProgressLine(sample, console_.Width()));
}

DownloadResult Session::Run(const std::string& password, StopSignals& signals) {
  DownloadResult result;
  if (!ended_.ok() || !cancelQuestion_.ok() || !signals.ok()) {
    result.error = "cannot set up: " + LastSystemError();
    console_.Error(result.error);
    return result;
  }
  if (options_.insecure && job_.address.scheme == "https") {
    console_.Error("warning: --insecure: the server's certificate is not checked; anyone on the "
                   "way can read or change what is downloaded");
  }
  if (console_.verbose() && job_.proxy) {
    // The proxy's credentials, if any, go to the proxy alone.
    const std::string shown = job_.proxy->substr(job_.proxy->rfind('@') + 1);
    console_.Info("through the proxy " + shown + " (from " + job_.proxySource + ")");
  }
  started_ = Clock::now();
  if (options_.toStdout) {
    const std::int64_t window = std::clamp<std::int64_t>(2 * kOutputBlock * options_.workers,
                                                         kOutputWindowLeast, kOutputWindowMost);
    OrderedOutput::Writer writer = WriteOutputBytes;
    if (options_.listVariants) {
      writer = [this](const char* data, size_t n) {
        if (listed_.size() + n > kPlaylistMaxBytes) return EFBIG;
        listed_.append(data, n);
        return 0;
      };
    }
    output_ = std::make_unique<OrderedOutput>(window, std::move(writer));
  }
  int64_t outputMark = 0;  // standard output's bytes when last seen moving
  Clock::time_point outputMoved = started_;
  {
    const TaskParam param = MakeTaskParam(password);
    if (!AddTask(download_, param)) {
      result.error = "the engine did not take the address " + job_.address.url;
      console_.Error(result.error);
      return result;
    }
  }
  const auto interval =
      console_.progressInPlace() ? std::chrono::milliseconds(250) : std::chrono::milliseconds(1000);
  lastSample_ = Clock::now();
  Clock::time_point nextSample = lastSample_ + interval;
  int stopSignal = 0;

  while (true) {
    {
      std::lock_guard<std::mutex> hold(report_.lock);
      if (report_.ended) break;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextSample -
                                                                            Clock::now());
    const Waitable sources[2] = {signals.waitable(), ended_.waitable()};
    bool ready[2] = {false, false};
    if (!WaitForAny(sources, ready, 2,
                    stopSignal != 0 ? -1 : std::max<int>(0, wait.count()))) {
      console_.Error("poll: " + LastSystemError());
      break;
    }
    if (ready[0]) {
      if (const int signal = signals.Take(); signal != 0) {
        if (stopSignal != 0) {
          // A second Ctrl-C: the user will not wait for the workers.
          console_.Error("stopped without waiting for the download to end");
          std::_Exit(ExitStatusFor(signal));
        }
        stopSignal = signal;
        console_.EndProgress();
        console_.Error("stopping the download (press Ctrl-C again to quit at once)");
        cancelQuestion_.Raise();  // a worker may be waiting on our question
        Destroy(download_);
      }
    }
    if (ready[1]) ended_.Drain();
    if (output_ && stopSignal == 0 && outputFailure.empty()) {
      const int64_t written = output_->written();
      bool workerFailed;
      {
        std::lock_guard<std::mutex> hold(report_.lock);
        workerFailed = report_.workerFailed;
      }
      if (written != outputMark) {
        outputMark = written;
        outputMoved = Clock::now();
      }
      if (const int error = output_->error(); error != 0) {
        outputFailure = options_.listVariants
                            ? (error == EFBIG ? "the playlist is larger than " +
                                                   FormatBytes(kPlaylistMaxBytes) +
                                                   "; it is not a stream's playlist"
                                              : "cannot keep the playlist: " +
                                                    SystemErrorText(error))
                        : error == EPIPE
                            ? "standard output was closed after " + FormatBytes(written) +
                                  "; the download stopped"
                            : "cannot write to standard output: " + SystemErrorText(error);
      } else if (workerFailed && Clock::now() - outputMoved > kOutputStallBound) {
        outputFailure = "a connection gave up before its part of the file arrived, and "
                        "standard output takes the bytes only in order";
      }
      if (!outputFailure.empty()) {
        console_.EndProgress();
        Destroy(download_);
      }
    }
    TellResume(false);
    if (stopSignal == 0 && Clock::now() >= nextSample) {
      ShowProgress();
      nextSample += interval;
      if (nextSample < Clock::now()) nextSample = Clock::now() + interval;
    }
  }
  return Finish(stopSignal);
}

DownloadResult Session::Finish(int stopSignal) {
  DownloadResult result;
  result.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  TellResume(true);
  bool complete;
  int64_t endBytes;
  int64_t total;
  std::string path;
  bool refusedExisting;
  std::string refusedPath;
  std::string refusal;
  bool upToDate;
  std::string lastModified;
  Failure failure;
  {
    std::lock_guard<std::mutex> hold(report_.lock);
    complete = report_.complete;
    endBytes = report_.endBytes;
    total = report_.total;
    result.path = report_.path;
    result.estimatedSize = report_.estimate;
    path = report_.path.empty() ? job_.localPath : report_.path;
    refusedExisting = report_.refusedExisting;
    refusedPath = report_.refusedPath;
    refusal = report_.refusal;
    upToDate = report_.upToDate;
    lastModified = report_.lastModified;
    failure = report_.failure;
  }

  int status;
  result.size = std::max<int64_t>(complete && total > 0 ? total : endBytes, 0);
  if (complete) {
    // A stream's last line is of what its segments came to, now exact.
    const int64_t shown = total > 0 ? total : result.estimatedSize;
    if (console_.progressInPlace() && !console_.quiet() && shown > 0) {
      console_.ShowProgress(ProgressLine({shown, shown, lastRate_}, console_.Width()));
    }
    console_.EndProgress();
    const int64_t size = total > 0 ? total : endBytes;
    if (options_.listVariants) {
      std::string table;
      std::string why;
      if (!ListVariants(listed_, job_.address.url, &table, &why)) {
        result.error = "cannot list variants: " + why;
        console_.Error(result.error);
        return result;
      }
      std::fwrite(table.data(), 1, table.size(), stdout);
      std::fflush(stdout);
      result.path.clear();
      result.status = kExitComplete;
      return result;
    }
    console_.Info((output_ ? std::string("wrote ") + FormatBytes(size) + " to standard output "
                           : "saved " + path + " (" + FormatBytes(size) + ") ") +
                  ElapsedAndAverage(result.seconds, std::max<int64_t>(size - alreadyHere_, 0)));
    if (output_ && console_.verbose()) {
      console_.Info("held at most " + std::to_string(output_->mostHeld()) +
                    " bytes out of order");
    }
    if (options_.remoteTime && !output_) SetRemoteTime(path, lastModified);
    status = kExitComplete;
  } else if (upToDate || (localTime_ && failure.code == FailureCode::kHttpStatus &&
                          failure.status == 304)) {
    // -N: what is saved is as new as the server's file.
    console_.EndProgress();
    if (upToDate) {
      result.path = path;
    } else {
      result.path = TimestampTarget();
    }
    result.size = 0;
    console_.Info(result.path + " is not older than the server's file: not downloaded");
    status = kExitComplete;
  } else if (!outputFailure.empty()) {
    result.error = outputFailure;
    console_.Error(result.error);
    status = kExitFailed;
  } else if (stopSignal != 0) {
    console_.EndProgress();
    if (output_) {
      result.error = "interrupted after " + FormatBytes(output_->written()) +
                     " written to standard output";
    } else if (total > 0) {
      result.error = "interrupted; the partial file stays at " + path + " (" +
                     FormatBytes(endBytes) + " of " + FormatBytes(total) + ")";
    } else {
      result.error = "interrupted before any data arrived";
    }
    console_.Error(result.error);
    if (!output_ && total > 0 && ControlFileExists(ControlFilePath(path))) {
      console_.Error("run the same command again to continue it");
    }
    status = ExitStatusFor(stopSignal);
  } else {
    console_.EndProgress();
    if (refusedExisting) {
      result.error = !refusal.empty() ? refusal : refusedPath + " exists; nothing was downloaded";
    } else if (options_.continuePartial && failure.code == FailureCode::kRangesRefused) {
      result.error = "cannot continue " + path + ": the server does not take ranges (it can "
                     "only send the whole file); --on-exists overwrite fetches it anew";
      result.failure = failure;
    } else {
      result.error = "download failed: " + DescribeFailure(failure, options_.addressFamily);
      result.failure = failure;
    }
    console_.Error(result.error);
    status = kExitFailed;
  }

  // The callbacks point into this object; it may only go once the engine's
  // threads are gone.
  if (!WaitForTasksReleased(std::chrono::duration_cast<std::chrono::milliseconds>(kReleaseBound))) {
    console_.Error("the engine did not release the task in time");
    std::fflush(nullptr);
    std::_Exit(status);
  }
  result.status = status;
  return result;
}

}  // namespace

DownloadResult RunDownload(const CliOptions& options, const DownloadJob& job,
                           const std::string& password, Console& console, StopSignals& signals,
                           const std::shared_ptr<SharedCookieJar>& cookies) {
  Session session(options, job, console, cookies);
  return session.Run(password, signals);
}

}  // namespace zorvane::cli
