// mro_harness.h - a generator writing into a real queue manager for one
// domain, and the fields of every buffer it filled read back.
#pragma once

#include <string>
#include <vector>

#include "ptxread.h"
#include "buffer/zavgb.h"
#include "buffer/zavgbqm.h"
#include "mro/zavgmro.h"
#include "share/zavgtrc.h"

using zavhost::PtxField;
using Fields = std::vector<PtxField>;

// Fields are built in declaration order, so quiet switches diagnostics off before the queue
// manager and the managed resource object exist, and queues is built before mro, which is handed
// its address; domains is only filled in the body, after both.
struct MroHarness {
  explicit MroHarness(int maxBufferSize = 26000)
      : quiet((zavSetDiagnostics(false), 0)), queues(-1, maxBufferSize), mro(&queues, "BLYTHMOR.ZAVHKORV") {
    // A single domain, NETA, is registered; it is the domain that buffers() reads back, and
    // agentStarted is called only once the list is complete.
    domains.count = 1;
    zavCopyField(domains.domainName[0], "NETA");
    mro.agentStarted(&domains, "SPA");
  }

  // The fields of each buffer queued for the domain, oldest first.
  std::vector<Fields> buffers() {
    std::vector<Fields> out;
    ZAV_SequenceNumber number = 0;
    // Starting from sequence number 0, each call receives the last number seen and writes the next
    // one back into the same variable, so the loop walks the queue in order until getNextBuffer
    // returns null.
    while (ZAV_Buffer* buffer = queues.getNextBuffer("NETA", number, &number)) {
      int length = 0;
      char* data = buffer->getBufferData(&length);
      Fields fields;
      std::string error;
      // A null data pointer is read as empty text, and the length bounds the string, so embedded
      // zero bytes are kept. A buffer that fails to parse keeps whatever fields were read and
      // gains an UNREADABLE field carrying the parser's error, so a test still sees that buffer.
      if (!zavhost::readPtxFields(std::string(data ? data : "", static_cast<size_t>(length)), fields, error)) {
        fields.push_back({"UNREADABLE", "", error});
      }
      out.push_back(std::move(fields));
    }
    return out;
  }

  Fields all() {
    Fields out;
    // Concatenates the buffers in queue order, keeping each buffer's fields in their own order.
    for (auto& b : buffers()) out.insert(out.end(), b.begin(), b.end());
    return out;
  }

  int quiet;
  ZAV_BufferQueueManager queues;
  ZAV_ManagedResourceObject mro;
  domain_list domains;
};

// Four hexadecimal digits of the length of `text` plus 4.
inline std::string len4(const std::string& text) {
  char out[8];
  // The count is the text length plus 4, printed as upper-case hex padded to four digits; for
  // example, "NETA" gives "0008". The 8-byte array leaves room for the NUL.
  std::snprintf(out, sizeof out, "%04X", static_cast<unsigned>(text.size() + 4));
  return out;
}
inline std::string parentLink(const std::string& cls, const std::string& name) {
  // For example, parentLink("System", "A") gives "N000ASystemR0005A", because 6 + 4 = 0x0A and 1 +
  // 4 = 5.
  return "N" + len4(cls) + cls + "R" + len4(name) + name;
}
inline std::string fourPartLink(const std::string& a, const std::string& cls, const std::string& name,
                                const std::string& b) {
  return "N" + len4(a) + a + "N" + len4(cls) + cls + "R" + len4(name) + name + "N" + len4(b) + b;
}
inline std::string fullName(const std::string& name, const char* instance = nullptr) {
  std::string out = "2.9.3.2.7.4=SPA,2.999.1.0.0.3519=BLYTHMOR.ZAVHKORV,2.999.1.0.0.2216=" + name;
  // The instance part is appended only when an instance is given; a null pointer leaves the name
  // with three parts.
  if (instance) out += std::string(",2.999.2.1.240=") + instance;
  return out;
}
inline std::string aggName(const std::string& name) { return "2.999.1.0.0.3519=Dravimet,2.999.1.0.0.6467=" + name; }
