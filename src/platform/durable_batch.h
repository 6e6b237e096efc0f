// DurableBatch: many files replaced whole-or-nothing with their durability
// paid once. Each file is written under its temporary name and staged
// (checked and closed, unsynced); finish() syncs every file system the
// staged files are on, renames each over its target in staging order, and
// syncs those file systems again so the renames last. A process killed at
// any point leaves every target either old or new and whole; the
// temporaries it leaves carry the AtomicFileWriter's prefix and are removed
// by the next run. The batch owns the staged writers; one destroyed
// without finish() removes their temporaries.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

class DurableBatch {
 public:
  struct Failure {
    std::string what;  // the caller's name for the file
    Status status;
  };

  // A batch finishes itself no later than at these sizes (see full()).
  explicit DurableBatch(size_t max_files = 4096, uint64_t max_bytes = 256ull << 20)
      : max_files_(max_files), max_bytes_(max_bytes) {}
  DurableBatch(const DurableBatch&) = delete;
  DurableBatch& operator=(const DurableBatch&) = delete;
  ~DurableBatch() = default;

  // Seals the complete writer `w` and keeps it. `what` names it in a
  // failure; `undo` runs when it ends up not published. On an error the
  // writer's temporary is removed and nothing is kept.
  Status stage(AtomicFileWriter w, std::string what, std::function<void()> undo = {});

  bool empty() const { return staged_.empty(); }
  bool full() const { return staged_.size() >= max_files_ || bytes_ >= max_bytes_; }
  // True when a staged file will replace `target`.
  bool pending(const std::string& target) const;

  // Publishes what is staged; returns the files that were not published
  // (all of them when the data could not be synced). The batch is empty
  // afterwards and can be used again.
  std::vector<Failure> finish();

 private:
  struct Staged {
    AtomicFileWriter writer;
    std::string what;
    std::function<void()> undo;
  };
  Status syncAll();

  size_t max_files_;
  uint64_t max_bytes_;
  uint64_t bytes_ = 0;
  std::vector<Staged> staged_;
  // The staged targets, so pending() need not walk thousands of them.
  std::unordered_set<std::string> targets_;
  std::map<dev_t, UniqueFd> file_systems_;  // one open directory of each
};

}  // namespace zav::platform
