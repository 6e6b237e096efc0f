// Batched whole-file replacement: staged files land together after one
// sync; a failed sync lands none, a failed rename only that one; nothing
// is visible under a final name before finish(), and a batch dropped
// unfinished leaves no temporary behind.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "file_faults.h"
#include "platform/durable_batch.h"
#include "platform/syscalls.h"
#include "temp_runtime.h"

namespace zav::platform {
namespace {

// Stages "new <name>" over each of `names`, which hold "old <name>".
void stageAll(DurableBatch& batch, const TempRuntimeDir& dir, std::vector<std::string> names,
              int* undone) {
  for (const auto& n : names) {
    std::ofstream(dir.file(n)) << "old " << n;
    auto w = AtomicFileWriter::create(dir.file(n), 0644);
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(w->write("new " + n).ok());
    ASSERT_TRUE(batch.stage(std::move(*w), n, [undone] { ++*undone; }).ok());
  }
}

TEST(DurableBatch, LandsTogetherOnlyAtFinish) {
  TempRuntimeDir dir;
  DurableBatch batch;
  int undone = 0;
  stageAll(batch, dir, {"A", "B", "C"}, &undone);
  EXPECT_TRUE(batch.pending(dir.file("B")));
  EXPECT_EQ(slurp(dir.file("A")), "old A") << "nothing lands before finish";
  EXPECT_TRUE(batch.finish().empty());
  for (const char* n : {"A", "B", "C"}) EXPECT_EQ(slurp(dir.file(n)), std::string("new ") + n);
  EXPECT_EQ(entries(dir.path()), 3u);
  EXPECT_EQ(undone, 0);
  EXPECT_TRUE(batch.empty());
  EXPECT_FALSE(batch.pending(dir.file("B")));
}

TEST(DurableBatch, FailuresKeepTheOldFilesAndNoTemporaries) {
  struct Row {
    const char* step;
    int err;
    void (*inject)(SysCalls&, int);
    size_t failed;  // of three staged files
  };
  const Row rows[] = {
      {"syncfs", EIO, [](SysCalls& t, int e) { t.syncfs = failFirst(t.syncfs, e); }, 3},
      {"rename", ENOSPC, [](SysCalls& t, int e) { t.rename = failFirst(t.rename, e); }, 1},
  };
  for (const Row& r : rows) {
    TempRuntimeDir dir;
    DurableBatch batch;
    int undone = 0;
    stageAll(batch, dir, {"A", "B", "C"}, &undone);
    SysCalls table = realSysCalls();
    r.inject(table, r.err);
    std::vector<DurableBatch::Failure> failed;
    {
      ScopedSysCalls injected(table);
      failed = batch.finish();
    }
    ASSERT_EQ(failed.size(), r.failed) << r.step;
    EXPECT_EQ(failed[0].what, "A") << r.step;
    EXPECT_EQ(failed[0].status.err(), r.err) << r.step;
    EXPECT_EQ(slurp(dir.file("A")), "old A") << r.step;
    EXPECT_EQ(undone, static_cast<int>(r.failed)) << r.step;
    EXPECT_EQ(entries(dir.path()), 3u) << r.step << ": temporaries removed";
  }
}

TEST(DurableBatch, DroppedUnfinishedLeavesTheOldFiles) {
  TempRuntimeDir dir;
  int undone = 0;
  {
    DurableBatch batch;
    stageAll(batch, dir, {"A", "B"}, &undone);
  }
  EXPECT_EQ(slurp(dir.file("A")), "old A");
  EXPECT_EQ(entries(dir.path()), 2u);
}

TEST(DurableBatch, IsFullAtItsLimits) {
  TempRuntimeDir dir;
  DurableBatch by_count(2, 1 << 20), by_size(100, 8);
  int undone = 0;
  stageAll(by_count, dir, {"A"}, &undone);
  EXPECT_FALSE(by_count.full());
  stageAll(by_count, dir, {"B"}, &undone);
  EXPECT_TRUE(by_count.full());
  stageAll(by_size, dir, {"C", "D"}, &undone);  // "new C" + "new D" = 10 bytes
  EXPECT_TRUE(by_size.full());
}

}  // namespace
}  // namespace zav::platform
