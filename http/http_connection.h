// HTTP connections of a worker: the first request of a task (resolve, connect,
// send, read the head, follow redirects, learn the size) and the block
// requests with a Range line at a block's position.
#pragma once

#include "engine/driver.h"
#include "http/http_message.h"

namespace zorvane {

struct DownloadTask;
struct Worker;

// Longest request the engine sends; a longer one is refused, never cut.
inline constexpr int kMaxHttpRequest = 8192;
// Redirects followed in a row before the worker gives up.
inline constexpr int kMaxRedirects = 20;
// Size of the buffer that holds an answer's head.
inline constexpr int kHttpHeadBuffer = 4096;
// Heads behind today's proxies and CDNs grow larger (TaskParam::modernHttp).
inline constexpr int kModernHttpHeadLimit = 64 * 1024;
// Interim (1xx) answers skipped before the final one of a request.
inline constexpr int kMaxInterimAnswers = 10;
// Longest wait a Retry-After may ask for.
inline constexpr int kMaxServerRetryWaitMs = 120000;

// HttpOpenRange also ends with kRangesRefused when the server answered with
// the whole file, not the range. body must hold at least kHttpHeadBuffer
// bytes; *bodyCount gets the body bytes that came with the head.
DriverResult HttpOpen(Worker* worker, char* body, int* bodyCount);
DriverResult HttpOpenRange(Worker* worker, char* body, int* bodyCount);
// One receive of body bytes, as ReceiveBlockData: a chunked body is decoded
// in place, and its last chunk reads as the server's close
// (kPeerClosed, the last data in *receivedBeforeFailure); a close
// before the last chunk is a receive failure.
int HttpReceiveBody(Worker* worker, int ask, int largestRead, int timeoutMs, char* destination,
                    int* receivedBeforeFailure);
// Applies a 301/302 answer to the task's HTTP fields; false when it cannot be followed.
bool FollowRedirect(DownloadTask* task, const HttpResponseInfo& response, bool proxyUsed);
// True when the request went out (a time-out counts as sent, as the engine
// always has).
bool SendHttpRequest(int socket, const std::string& request, int sendTimeoutMs);
// Whether a send's result counts the request as sent, as above.
bool RequestSent(int sendResult);
// A request or answer head as logged: Cookie and Set-Cookie values masked.
std::string MaskRequestForLog(const std::string& text);

}  // namespace zorvane
