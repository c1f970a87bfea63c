// The data connection of an FTP block: passive (we connect to the port the
// server names) or active (the server connects to our PORT), and RETR.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "ftp/ftp_control.h"

namespace zorvane {

struct DownloadTask;
struct Worker;

// Where a PASV reply says the data connection waits.
struct PassiveAddress {
  std::string address;  // numeric, IPv4 or IPv6
  std::uint16_t port = 0;
};

// Reads the six numbers between the first "(" and the next ")" of a PASV
// reply text. False when they are missing or are not six bytes.
bool ParsePassiveReply(const std::string& text, PassiveAddress* passive);
// Reads the port of an EPSV reply: between the first "(" and the next ")",
// one mark three times, the decimal port (1 to 65535) and the mark again, as
// in "229 Entering Extended Passive Mode (|||6446|)". False otherwise.
bool ParseExtendedPassiveReply(const std::string& text, std::uint16_t* port);
// "PORT a,b,c,d,high,low" for a dotted address and a port.
std::string PortCommand(const std::string& address, int port);

// Sends PASV and reads the answer's address. The reply code; -1 when the
// answer cannot be parsed.
int FtpEnterPassive(Worker* worker, PassiveAddress* passive, FtpReply* reply, int timeoutMs);
// A new socket connected to the passive address, or -1; gives up on a stop.
int FtpConnectData(const PassiveAddress& passive, int timeoutMs,
                   const std::atomic<int>& stopRequested);
// Listens in dataSocket on the control connection's local address and sends
// PORT. The reply code; 0 when no reply came; -1 when listening or the
// command failed.
int FtpEnterActive(Worker* worker, FtpReply* reply, int timeoutMs);
// Sends RETR for path (without one leading "/"). The reply code.
int FtpRetrieve(Worker* worker, const std::string& path, FtpReply* reply, int timeoutMs);

// TYPE, then the data channel: passive while the task's dataMode is 1, with a
// one-way switch of the whole task to active mode when passive fails. Over
// IPv6 the channel is always extended passive (EPSV), without a switch. True
// when the channel is arranged; *active tells which way this worker took
// (the task's mode may change under it, set by another worker).
bool FtpOpenData(Worker* worker, DownloadTask* task, bool* active);
// RETR of the task's file, then, in active mode, the server's connection.
// True when dataSocket carries the file's data. *code (optional) gets the
// RETR reply code.
bool FtpStartTransfer(Worker* worker, DownloadTask* task, bool active, int* code = nullptr);

}  // namespace zorvane
