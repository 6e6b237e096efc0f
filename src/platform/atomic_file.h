// AtomicFileWriter: a file written in pieces (a streamed copy) that appears
// under its name whole or not at all. The content goes to a temporary file
// in the same directory ("<name>.~zavtmp.<pid>.<n>"), is checked (its size is
// what was written), synced and renamed over the target, and the directory
// is synced. Until commit() the target is untouched; a writer destroyed
// without commit() removes its temporary file. For a whole text at once,
// replaceFile (platform/replace_file.h) is simpler.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

class AtomicFileWriter {
 public:
  // Creates the temporary file beside `target` with `mode`.
  static Result<AtomicFileWriter> create(const std::string& target, mode_t mode);

  AtomicFileWriter(AtomicFileWriter&& other) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  int fd() const { return fd_.get(); }
  const std::string& tempPath() const { return temp_; }

  Status write(std::string_view data);
  // Adds bytes written straight to fd() (copy_file_range) to the count.
  void wrote(uint64_t bytes) { size_ += bytes; }
  uint64_t size() const { return size_; }

  // Checks, syncs and renames the file over the target.
  Status commit();
  // The two halves of a commit whose sync a DurableBatch pays once for
  // many files: seal() checks the size and closes the file, unsynced;
  // publish() renames the sealed file over the target.
  Status seal();
  Status publish();
  // The file system the file is on, once sealed.
  dev_t device() const { return device_; }
  const std::string& target() const { return target_; }
  // Removes the temporary file (also done by the destructor).
  void abort();

 private:
  Status checkSize();
  AtomicFileWriter(std::string target, std::string temp, UniqueFd fd)
      : target_(std::move(target)), temp_(std::move(temp)), fd_(std::move(fd)) {}
  std::string target_;
  std::string temp_;
  UniqueFd fd_;
  uint64_t size_ = 0;
  dev_t device_ = 0;
  bool done_ = false;
};

// The temporary-file name prefix for `target` ("<target>.~zavtmp.").
std::string tempPrefix(const std::string& target);

// The process id in a temporary's file name "<name>.~zavtmp.<pid>.<n>" (the
// name without its directory), or 0 when `name` is not of that exact form.
pid_t tempOwner(std::string_view name);

// Removes from `dir` the temporaries whose writer is gone: regular files
// (or links made under a temporary name) of this user named exactly as tempOwner() reads, whose process no longer
// exists. Anything else stays: a user's file that merely looks like a
// temporary ("X.~tmp"), and the temporaries of a writer still running.
void removeStaleTemps(const std::string& dir);

// The directory part of `path` ("." when it has none).
std::string directoryOf(const std::string& path);

}  // namespace zav::platform
