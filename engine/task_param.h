// The records that cross the boundary between a caller and the engine: the
// task parameter record with its defaults, and the library-wide settings that
// every task shares.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/failure.h"

namespace zorvane {

struct DownloadTask;
struct Worker;
class SharedCookieJar;

// Called for every event of a task (codes in events.h). p1 is the worker that
// raised the event, as an integer; the result matters only for EVENT_FILE_EXISTS.
using EventCallback =
    std::function<int(int event, std::intptr_t p1, std::int64_t p2, std::int64_t p3,
                      DownloadTask* task)>;

// Called for every log line of a task, on the task's manager thread.
using LogCallback = std::function<void(Worker* worker, const char* timeStamp,
                                       const char* text, int level, DownloadTask* task)>;

// Called on the task's manager thread, right after the log line that
// announces a worker's wait before it tries again.
using RetryCallback = std::function<void(const RetryReport& report, DownloadTask* task)>;

// Takes n bytes of the file at offset in place of the local file. Returns 1
// when it took them, 0 when it cannot take them yet (it may wait a short
// while first, a tenth of a second at most; the worker asks again unless the
// task is stopping), or -errno when they can never be taken (the task fails).
using DataSink = std::function<int(std::int64_t offset, const char* data, int n)>;

// The task's flags: the caller's mode in the low byte; the high byte says how
// the task starts, and a task added through AddTask starts its own workers.
inline constexpr int kTaskStartMask = 0xFF00;
inline constexpr int kTaskStartsWorkers = 0x1000;

// Password sent for anonymous FTP logins when the caller gives none.
inline constexpr const char* kAnonymousFtpPassword = "zorvane@example.com";
inline constexpr const char* kDefaultBinaryExtensions = ".exe|.rar|.zip|.gif|.jpg|.mp3|.rm";

// What a caller hands to AddTask. The engine copies what it keeps (without CR
// and LF) and never holds on to the record, so it may be reused at once.
struct TaskParam {
  int mode = 1;                      // OR kTaskStartsWorkers gives the task's flags
  std::string url;                   // http://, ftp://, mms://, mmst://, rtsp://
  std::string localPath;             // a file path, or a folder ending in "/"
  std::string ftpUser = "anonymous";
  std::string ftpPassword = kAnonymousFtpPassword;
  int threadCount = 1;               // workers (and blocks) wanted; below 1 acts as 1
  int speedLimit = 0;                // bytes per second for the whole task; 0 = none
  int connectTimeout = 20000;        // ms
  int sendTimeout = 20000;           // ms
  int replyTimeout = 20000;          // ms, receive idle time-out
  int stopWait = 1000;               // ms a stop waits for workers to end by themselves
  int readChunk = 20480;             // bytes asked per receive, capped at the buffer size
  int sendChunk = 1024;              // FTP upload only; kept, unused by downloads
  LogCallback logCallback;           // empty: lines are made and dropped
  EventCallback eventCallback;       // empty: no events
  std::string uploadName;            // FTP upload only; unused by downloads
  int transferType = 1;              // FTP: 1 binary, 3 chosen by binaryExtensions, else text
  std::string binaryExtensions = kDefaultBinaryExtensions;
  std::optional<std::string> proxy;  // "host" or "host:port"; used only when non-empty
  std::optional<std::string> referer;  // absent: the address cut before its last "/"
  // false: requests carry no Referer line at all, whatever `referer` says and
  // after redirects too. true: `referer`, or the one the engine makes.
  bool sendReferer = true;
  // HTTP as today's servers speak it: field names in any letter case, 303, 307
  // and 308 followed, heads up to 64 KiB, 503 and 429 retried after their
  // Retry-After, 204 as an empty file, and a server that ignores Range fetched
  // on one connection. For FTP as well: a file whose size the server does not
  // give fetched on one connection up to the closing 226, and an empty file
  // saved as complete. Off: the engine's first behaviour.
  bool modernHttp = false;
  // HTTP and FTP: the family a host name's addresses are taken from, 4 for
  // IPv4 only, 6 for IPv6 only, 0 for both in the resolver's order. An
  // address written in the URL is used as it is. A name without an address
  // of that family does not resolve.
  int addressFamily = 0;
  // Lookups of the server's name that may fail before a worker gives up;
  // 0: as many as its retries.
  int resolveTries = 0;
  // HTTP additions for front ends; the defaults leave the request as it was.
  std::optional<std::string> userAgent;  // absent: the engine's own; a proxy request keeps its own
  // true: a userAgent given goes on the requests to a proxy (and its CONNECT)
  // as well. false, or no userAgent: those keep the engine's own.
  bool userAgentThroughProxy = false;
  std::vector<std::string> extraHeaders;  // "Name: value", sent after the User-Agent line
  // HTTP Basic credentials, given when a 401 of the address's own host (and
  // scheme) asks for Basic, and never to another host. Absent: none.
  std::optional<std::string> httpUser;
  std::string httpPassword;
  // https: the server's certificate is checked against the system's trust
  // store and the host; false checks nothing (and is unsafe).
  bool verifyCertificates = true;
  std::string extraTrustAnchors;     // https: a PEM file of CAs trusted as well; empty: none
  // Keep a control file (<file>.zorvane) beside an unfinished HTTP, FTP or MMS
  // download and continue from it when the same file is started again. Off:
  // an existing file is a same-name clash, whatever lies beside it.
  bool resume = false;
  // This task's share of the library settings (LibrarySettings below); each
  // one left empty takes the process-wide value when the task is added.
  std::optional<int> retryCount;   // reconnects allowed to each worker
  std::optional<int> retryWait;    // ms between a failure and the next try
  // ms a worker waits before its first retry; each next retry waits twice as
  // long, up to retryWait. 0: every retry waits retryWait.
  std::optional<int> retryBackoff;
  std::optional<bool> tailSplit;   // idle workers split the slowest block; closed ranges
  std::optional<int> writeBatch;   // bytes gathered before a write; 0: none
  std::optional<int> firstRange;   // HTTP: bytes the first request asks for; 0: the whole file
  std::optional<bool> tlsResume;   // https: later connections resume the first one's TLS session
  std::optional<int> unflushedStart;  // ms a fresh download's control file goes unflushed
  std::optional<bool> zeroCopyReceive;  // plain bodies moved from socket to file by the kernel
  RetryCallback retryCallback;     // empty: retries are told in the log only
  // HTTP: the caller's Authorization, Cookie and Proxy-Authorization lines
  // (extraHeaders) go to the address's own scheme, host and port only; true
  // sends them wherever a redirect leads as well, yet never over plain http
  // when the address was https.
  bool locationTrusted = false;
  // HTTP as today's servers speak it (modernHttp) refuses a redirect from
  // https to http; true follows it (the front end warns), and sends none of
  // the caller's secrets nor a Secure cookie over it.
  bool allowHttpsDowngrade = false;
  // http and https: an HLS playlist or DASH manifest is downloaded as the
  // stream it describes (its segments fetched side by side by the task's
  // workers and joined into one file) instead of as a file. kNone keeps every
  // address a file.
  enum class Playlists { kNone, kByExtension, kAlways };
  // kByExtension: addresses whose path ends in ".m3u8" or ".mpd"; kAlways:
  // every one.
  Playlists playlists = Playlists::kNone;
  // HTTP: cookies for the whole task. Every request (the first, its
  // redirects and the block requests) carries the jar's cookies that RFC 6265
  // lets go to its host, path and scheme, and every answer's Set-Cookie goes
  // into the jar, which the caller reads when the task has ended. Empty: the
  // task keeps its own jar of the cookies its redirects set, as always.
  std::shared_ptr<SharedCookieJar> cookieJar;
  // HTTP: an HTTP-date sent as If-Modified-Since on the first request (and
  // the redirects it follows), never on block requests. A 304 answer ends the
  // task with kHttpStatus and status 304. Absent: no such line.
  std::optional<std::string> ifModifiedSince;
  // Set: the file's bytes go to this sink and no local file is made, named or
  // checked for a clash, and nothing is kept to continue from (resume is off).
  // Workers hand their bytes over as they arrive, each block in order, so the
  // sink sees several places of the file side by side. Empty: the local file.
  DataSink dataSink;
  // Byte blocks (HTTP and FTP) are cut no larger than this, however few
  // workers there are; a worker that finished its block takes the first free
  // one, so that the workers go through the file from its start, side by side
  // (what a sink that takes the bytes in order wants). 0: one block a worker.
  std::int64_t blockLimit = 0;
  // Where a master playlist offers variants (or a DASH manifest
  // representations of a track): the one with the highest bandwidth not above
  // this (bits per second); 0: the highest of all.
  std::int64_t maxBandwidth = 0;
  // An HLS media playlist without EXT-X-ENDLIST (a live stream) is recorded:
  // read again every target duration and its new segments fetched, until it
  // ends or the caller stops the task; what arrived is then joined into the
  // target and the task completes. false: such a playlist is refused.
  bool recordLive = false;
};

// The defaults of the settings every task copies when it is added (a task's
// own TaskParam values win). Each is set to its default by the first engine
// operation when it is still 0. Workers and drivers read their task's copy
// only, so changing these never touches a running task.
struct LibrarySettings {
  int bufferSize = 0;  // bytes; default 20480
  int retryWait = 0;   // ms; default 5000
  int retryBackoff = 0;  // ms before a worker's first retry, doubling up to retryWait; 0: none
  int retryCount = 0;  // reconnects allowed to each worker; default 999
  // When set, a worker that finished its block and finds none free takes over
  // the upper half of the block with the most left, and block requests ask
  // for a closed range, so that no connection delivers past its block's end.
  // Off by default: blocks stay as first laid out.
  bool tailSplit = false;
  // Bytes a worker gathers before it writes them into the file, with the
  // writes of a task's workers taken one at a time; receives stay within
  // bufferSize. 0: each full receive buffer is written, as the workers'
  // writes go, side by side.
  int writeBatch = 0;
  // HTTP as today's servers speak it (TaskParam::modernHttp): the first
  // request asks for a closed range of this many bytes from the file's start.
  // Its partial answer gives the size, and its bytes are block 0 of the
  // download, so that nothing of it is fetched twice; a file no longer than
  // the range comes whole in that one answer. A whole-file answer means the
  // server ignores ranges (one connection). 0: the first request asks for the
  // whole file, as the engine always has.
  int firstRange = 0;
  // https: the session of a task's first TLS handshake is offered by the
  // task's later connections to the same host, which then skip the full
  // handshake where the server takes it back. Off: every connection makes a
  // full handshake.
  bool tlsResume = false;
  // With resume: for this many ms from a fresh download's start its control
  // file is written without flushing it (or the data it counts) to disk. A
  // process that dies leaves the file continuable as always; a download that
  // ends complete within this time waits for the disk nowhere, and only a
  // crash of the system in it can lose the file's last bytes (as with any
  // program that does not flush). The first save after it flushes as usual.
  // 0: every save of the control file is flushed, the data before it.
  int unflushedStart = 0;
  // Linux: a body that comes as the file's own bytes (plain http without a
  // transfer coding, FTP) is moved from the socket into the local file by the
  // kernel (splice through a pipe), not copied through the worker's buffer.
  // The blocks, events and tail split are as with the copy; a download with
  // a speed limit, a sink instead of a file, TLS, chunked bodies and the
  // stream protocols always copy. Off: every byte is copied.
  bool zeroCopyReceive = false;
};

inline constexpr int kDefaultBufferSize = 20480;
inline constexpr int kDefaultRetryWait = 5000;
inline constexpr int kDefaultRetryCount = 999;

LibrarySettings& Settings();
void ApplyLibraryDefaults();
// The settings a task made from `param` works with: the process-wide ones,
// defaults applied, overridden by what the parameters set.
LibrarySettings TaskSettings(const TaskParam& param);

// The wait before a worker's attempt-th retry (1 for the first) under these
// settings.
int RetryWaitMs(const LibrarySettings& settings, int attempt);

}  // namespace zorvane
