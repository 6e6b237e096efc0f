// zavhaprm.h - ZAV_AgentParms, the reader of the comma-separated agent
// parameters ("NAME=value,NAME=value") that SEND TOPOLOGY commands carry.
//
// It keeps a pointer to the caller's text (not a copy), which must outlive it;
// the constructor drops one trailing blank from that text in place.
#pragma once

#include <cstddef>

class ZAV_AgentParms {
 public:
  explicit ZAV_AgentParms(char* text);

  // Copies the value of the first item named `name` (case ignored, whole item
  // name followed by "=") into `out` of `outSize` bytes, cut to fit, and
  // returns `out`; null when there is no text or no such item. A null `name`
  // copies the whole text.
  char* getAgentParm(const char* name, char* out, size_t outSize);
  template <size_t N>
  char* getAgentParm(const char* name, char (&out)[N]) {
    return getAgentParm(name, out, N);
  }

 private:
  char* text_;
};
