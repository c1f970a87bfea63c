// The ASF side of a session: the header, the choice of streams, the start of
// streaming and the data packets, each handed on padded to the packet length.
#pragma once

#include <cstdint>

namespace zorvane {

struct MmsSession;

// After the file is open: asks for the header, reads it, switches off the
// streams not wanted and asks for the packets from firstPacket on (-1: from
// the start).
bool MmsRequestStreams(MmsSession& session, int firstPacket);
// Reads header packets until the last one; false on failure or an oversized
// header.
bool MmsCollectHeader(MmsSession& session);
// The packet length and stream table from the header; false when refused.
bool MmsParseHeader(MmsSession& session);
// Sends the stream switch; false when it could not be sent.
bool MmsSelectStreams(MmsSession& session);
// Handles the next message: a data packet lands in the packet buffer.
// False on failure, stop or end of stream.
bool MmsReadPacket(MmsSession& session);
// The header not yet handed on, then data packets: up to length bytes
// (0 when nothing could be read).
int MmsRead(MmsSession& session, char* destination, int length);

}  // namespace zorvane
