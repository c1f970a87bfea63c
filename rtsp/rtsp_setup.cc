/*
 * Drives the RTSP requests that start a RealMedia-family stream on a connection whose previous
 * answer is still held. DESCRIBE fetches the stream description and parses it into the file
 * header. Then come one SETUP per stream, SET_PARAMETER with the rule subscription, and PLAY from
 * a given time. Header lines are queued on the connection before the request they go with, and any
 * failed step ends the set-up. After PLAY, the connection's streamsPlaying count is set for the
 * packet reader to count down.
 */
#include "rtsp/rtsp_setup.h"

#include "engine/events.h"
#include "engine/failure.h"
#include "net/url.h"
#include "rtsp/real_challenge.h"
#include "rtsp/rtsp_connection.h"
#include "rtsp/stream_description.h"

namespace zorvane {

namespace {

constexpr const char* kTransport =
    "Transport: x-pn-tng/tcp;mode=play,rtp/avp/tcp;unicast;mode=play";

bool Success(int status) { return status >= 200 && status <= 299; }

// Sends a request and reads its answer; false (logged) unless it is a 2xx.
bool Exchange(Worker* worker, RtspConnection* c, const char* method, const std::string& target) {
  if (!RtspSendRequest(worker, c, method, target)) return false;
  int status = RtspReadAnswer(worker, c);
  if (Success(status)) return true;
  RecordFailure(worker, {.code = FailureCode::kProtocolError, .status = status, .detail = std::string(method) + " was refused with status " + std::to_string(status)});
  Logf(worker, LOG_ERROR, "%s 请求失败，状态 %d", method, status);
  return false;
}

}  // namespace

bool RtspServerSupported(Worker* worker, const RtspConnection& c) {
  std::string type = c.AnswerHeader("Server").value_or("");
  // With no Server header, a RealChallenge1 header alone is enough for the server to pass; without
  // either, the type named in the failure is "unknown".
  if (type.empty()) type = c.AnswerHeader("RealChallenge1") ? "Real" : "unknown";
  if (type.find("Real") != std::string::npos || type.find("Helix") != std::string::npos) {
    return true;
  }
  RecordFailure(worker, {.code = FailureCode::kProtocolError, .detail = "an RTSP server of a kind not supported: " + type});
  Logf(worker, LOG_ERROR, "Rtsp服务器类型为 %s 现在还不能支持", type.c_str());
  return false;
}

std::optional<StreamHeader> RtspSetup(Worker* worker, RtspConnection* c, unsigned bandwidth,
                                      const std::string& startTime) {
  // The challenge is taken before DESCRIBE is sent, from the answer the connection holds on entry.
  const std::string challenge1 = c->AnswerHeader("RealChallenge1").value_or("");
  const std::string resource =
      "rtsp://" + c->host + ":" + std::to_string(c->port) + "/" + c->path;

  c->Queue("Accept: application/sdp");
  c->Queue("Bandwidth: " + std::to_string(bandwidth));
  c->Queue("GUID: 00000000-0000-0000-0000-000000000000");
  c->Queue("RegionData: 0");
  c->Queue("ClientID: Linux_2.4_6.0.9.1235_play32_RN01_EN_586");
  c->Queue("SupportsMaximumASMBandwidth: 1");
  c->Queue("Language: en-US");
  c->Queue("Require: com.real.retain-entity-for-setup");
  if (!RtspSendRequest(worker, c, "DESCRIBE", resource)) return std::nullopt;
  int status = RtspReadAnswer(worker, c);
  if (!Success(status)) {
    // The server may have asked something; it gets a plain OK before we go.
    std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(c->sequence) + "\r\n\r\n";
    SendAll(c->socket, c->sendTimeout, static_cast<int>(reply.size()), reply.data());
    return std::nullopt;
  }

  // A missing Content-length means an empty description. Negative values and values over
  // kMaxDescriptionLength are refused before the buffer is allocated.
  int length = AtoiRule(c->AnswerHeader("Content-length").value_or("0").c_str());
  if (length < 0 || length > kMaxDescriptionLength) {
    RecordFailure(worker, {.code = FailureCode::kProtocolError, .detail = "the stream description is longer than 20 MB"});
    Logf(worker, LOG_ERROR, "描述长度 %d 超出 20MB 限制", length);
    return std::nullopt;
  }
  // ETag is copied now, while DESCRIBE's answer is the one just read, so it can be sent as
  // If-Match on each SETUP.
  std::optional<std::string> etag = c->AnswerHeader("ETag");
  std::string text(static_cast<size_t>(length), '\0');
  if (RtspReadData(worker, c, text.data(), length) != length) return std::nullopt;

  MediaDescription media;
  StreamHeader header;
  std::string error;
  if (!ParseStreamDescription(text, &media, &error) || !BuildStreamHeader(media, &header, &error)) {
    Logf(worker, LOG_ERROR, "流描述无法使用: %s", error.c_str());
    return std::nullopt;
  }

  // The response to the server's challenge goes only with the first SETUP.
  ChallengeResponse answer = RealChallengeResponse(challenge1);
  c->Queue("RealChallenge2: " + answer.response + ", sd=" + answer.checksum);
  if (etag) c->Queue("If-Match: " + *etag);
  c->Queue(kTransport);
  if (!Exchange(worker, c, "SETUP", c->address + "/streamid=0")) return std::nullopt;
  // A second SETUP is sent only when the description has two streams; the packet reader tells them
  // apart by one bit.
  if (header.streamCount > 1) {
    c->Queue(kTransport);
    if (etag) c->Queue("If-Match: " + *etag);
    if (!Exchange(worker, c, "SETUP", c->address + "/streamid=1")) return std::nullopt;
  }
  c->Queue(header.subscription);
  if (!Exchange(worker, c, "SET_PARAMETER", resource)) return std::nullopt;
  // The range runs from startTime to the end, so the server plays on from the time asked for.
  c->Queue("Range: npt=" + startTime + "-");
  if (!Exchange(worker, c, "PLAY", resource)) return std::nullopt;
  // RtspReadPacket lowers this count as each stream's end packet arrives.
  c->streamsPlaying = header.streamCount;
  return header;
}

}  // namespace zorvane
