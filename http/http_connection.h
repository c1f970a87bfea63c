// HTTP connections of a worker: the first request of a task (resolve, connect,
// send, read the head, follow redirects, learn the size) and the block
// requests with a Range line at a block's position.
#pragma once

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

// Results: 1 ready, -1 worth a retry, 0 give up. body must hold at least
// kHttpHeadBuffer bytes; *bodyCount gets the body bytes that came with the head.
int HttpOpen(Worker* worker, char* body, int* bodyCount);
int HttpOpenRange(Worker* worker, char* body, int* bodyCount);
// Applies a 301/302 answer to the task's HTTP fields; false when it cannot be followed.
bool FollowRedirect(DownloadTask* task, const HttpResponseInfo& response, bool proxyUsed);
// True when the request went out (a time-out counts as sent, as the engine
// always has).
bool SendHttpRequest(int socket, const std::string& request, int sendTimeoutMs);
// A request or answer head as logged: Cookie and Set-Cookie values masked.
std::string MaskRequestForLog(const std::string& text);

}  // namespace zorvane
