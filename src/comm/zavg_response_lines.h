// zavg_response_lines.h - ZAV_ResponseLines, where the response lines of the
// host command being run go: the reply channel of one transport.
//
// The main program owns its transport's object (the pipe server's channel in
// the workstation agent; a TCP connection's writer in the service build) and
// gives it to the agent when the agent is built; the agent's communications
// object writes every reply through it. The transport binds it to the client
// of one exchange at a time. Tests pass a recorder.
#pragma once

class ZAV_ResponseLines {
 public:
  // Sends one response line, its line end included, to the client of the
  // exchange in progress. 0 when sent, or dropped because that client has
  // gone; otherwise an error code (errno style), after an error record.
  virtual int sendLine(const char* line) = 0;

 protected:
  ~ZAV_ResponseLines() = default;
};
