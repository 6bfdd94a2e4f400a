#pragma once
// Hands the protocol clients' traces to a host's trace routine. The clients
// trace every receive and send with its byte count; here a run of them on
// one socket becomes one line, and a run is left out when the traced command
// or reply lines account for it, so the host sees the dialogue and the size
// of each transfer, never its contents or buffers. A received run tells all
// that arrived. A sent run tells only the bytes beyond its commands: a send
// that a command's trace follows is that command, whatever the length of its
// masked text, so no count tells a password's length.
#include "scriptnet.h"
#include "tcpip/T_TcpIp.h"

#include <cstdint>
#include <string>
#include <string_view>

class TraceSink {
public:
  using Proc = ScriptnetTraceProc;

  // A null proc ends tracing; a run still held is reported first.
  void SetProc(Proc proc, void *context);
  bool Active() const { return proc_ != nullptr; }
  // One trace of a client.
  void Add(const std::string &text, TTraceLevel level);
  // Reports the run still held: a call into the library has ended.
  void Flush();

private:
  void Emit(TTraceLevel level, const std::string &text) const;

  Proc proc_ = nullptr;
  void *context_ = nullptr;
  // The transfer counts not yet reported: one direction on one socket.
  struct Run {
    bool Open = false;
    bool Sent = false;
    std::string Where;
    std::uint64_t Bytes = 0;
    // What the traced command or reply lines of the run took on the wire.
    std::uint64_t LineBytes = 0;
    // The count of the last send, until a command's trace claims it.
    std::uint64_t LastSend = 0;
    bool AfterCommand = false;
  } run_;
};

// A client's trace of one receive or send, "Received N bytes on socket ID
// S" or "Sent N bytes ...": its direction, count and the rest (where).
bool ParseTransferCount(std::string_view text, bool &sent, std::uint64_t &bytes,
                        std::string_view &where);

// A URL's password ("scheme://user:password@host") replaced by asterisks.
std::string MaskUrlPasswords(std::string text);
