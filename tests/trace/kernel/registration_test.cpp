// Registration with the kernel and the life of the shared block, across
// processes: the application table, the options a registration may change,
// the segment's size and owner-only files, and the exported entry table.
#include <dlfcn.h>

#include "kt_support.h"
#include "trace/kernel/zavgordinals.h"
#include "trace/kernel/zavgras.h"
#include "trace/kernel/zavgrasi.h"

namespace {

using kt::Helper;
using kt::run;
namespace fs = std::filesystem;

class Registration : public kt::KernelTest {};

// Splits s at each newline; a final newline adds no empty entry and an empty s gives none, so the
// output 0, 0, -1, each ended by a newline, becomes three entries.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t nl = s.find('\n', at);
    out.push_back(s.substr(at, nl - at));
    // With no newline left, nl is npos and the substr above already took the rest, so at jumps to
    // the end; otherwise it steps past the newline.
    at = nl == std::string::npos ? s.size() : nl + 1;
  }
  return out;
}

TEST_F(Registration, TenEntriesCaseInsensitiveEleventhNull) {
  // Keeps app0 at entry 0 for the whole test, so the table outlives the short runs below.
  Helper holder({"hold", "app0", ""});
  ASSERT_EQ(holder.line(), "ready");
  // One process per name, each keeping what the earlier ones registered.
  struct Row { const char* name; int index; const char* why; };
  // Rows run in order, each as its own process: entries 0 to 9 fill up, app10 finds no free entry
  // and prints -1, and any spelling of an earlier name gets that name's entry.
  const Row rows[] = {
      {"app1", 1, "next free entry"},      {"APP0", 0, "names compare without case"},
      {"app2", 2, ""}, {"app3", 3, ""}, {"app4", 4, ""}, {"app5", 5, ""},
      {"app6", 6, ""}, {"app7", 7, ""}, {"app8", 8, ""}, {"App9", 9, "tenth entry"},
      {"app10", -1, "eleventh name: no entry"}, {"aPp5", 5, "earlier names keep their entries"},
  };
  for (const Row& r : rows) {
    kt::Run res = run({"register", "", r.name});
    EXPECT_EQ(res.out, std::to_string(r.index) + "\n") << r.name << ": " << r.why;
  }
}

TEST_F(Registration, SecondCallInOneProcessOnlyLooksUp) {
  // One process calls register three times: first takes entry 0, FIRST finds that same entry, and
  // second is only looked up, not added, so it gets -1.
  kt::Run res = run({"register", "", "first", "FIRST", "second"});
  EXPECT_EQ(lines(res.out), (std::vector<std::string>{"0", "0", "-1"}));
}

TEST_F(Registration, LogToDiskOffOnlyForTheCreator) {
  // This run ends before anything else holds the block, so its N goes with the block and the next
  // show sees the default 1.
  kt::Run created = run({"register", "-LOG_TO_DISK N", "creator"});
  EXPECT_EQ(run({"show", "trace_log_flag"}).out, "1\n") << "the block ended with its creator";

  Helper holder({"hold", "creator", "-LOG_TO_DISK N"});
  ASSERT_EQ(holder.line(), "ready");
  EXPECT_EQ(run({"show", "trace_log_flag"}).out, "0\n") << "the creator turns logging off";
  Helper on({"hold", "switcher", "-LOG_TO_DISK Y"});
  ASSERT_EQ(on.line(), "ready");
  EXPECT_EQ(run({"show", "trace_log_flag"}).out, "1\n") << "a later program may switch it on";
  // A later N leaves the flag where the switcher put it.
  run({"register", "-LOG_TO_DISK N", "other"});
  EXPECT_EQ(run({"show", "trace_log_flag"}).out, "1\n") << "but never off";
}

TEST_F(Registration, BlockEndsWithItsLastUserAndStaleSegmentsAreNotReused) {
  {
    // Leaving this scope destroys holder; the show after it expects defaults, the block gone with
    // its last user.
    Helper holder({"hold", "agent", "-TRC_SIZE 4000"});
    ASSERT_EQ(holder.line(), "ready");
    // 4000 shows as 4096000, that is 4000 × 1024; the default 524288 is 512 × 1024.
    EXPECT_EQ(run({"show", "max_trace_file_size"}).out, "4096000\n");
  }
  EXPECT_EQ(run({"show", "max_trace_file_size"}).out, "524288\n") << "defaults once every user has ended";

  // A segment file left by processes long gone, with foreign contents.
  std::ofstream(segment(), std::ios::binary | std::ios::trunc) << std::string(70000, 'x');
  // A segment file with foreign contents is neither reported as an abended block nor read for its
  // values.
  EXPECT_EQ(run({"show", "abended"}).out, "0\n");
  EXPECT_EQ(run({"show", "max_trace_file_size"}).out, "524288\n");
}

TEST_F(Registration, UsableBufferNeverLargerThanTheSegment) {
  // The default segment is 65536 bytes; the control block and one more byte come off it, and a 1
  // MiB BUFFER_SIZE asked for later changes nothing.
  const uint32_t usable = 65536 - sizeof(ZRAS_TRACE_BUFFER_CB_DEF) - 1;
  Helper holder({"hold", "agent", ""});
  ASSERT_EQ(holder.line(), "ready");
  EXPECT_EQ(run({"show", "trace_buffer_size"}).out, std::to_string(usable) + "\n");
  run({"register", "-BUFFER_SIZE 1048576", "bigger"});
  EXPECT_EQ(run({"show", "trace_buffer_size"}).out, std::to_string(usable) + "\n")
      << "the segment's size is fixed when it is created";
  EXPECT_EQ(run({"show", "buffer_capacity"}).out, std::to_string(usable) + "\n");
}

TEST_F(Registration, CreatorOptionsSizeTheSegment) {
  // As first registrant, the holder's BUFFER_SIZE sets the segment's size, with the same deduction
  // as the default.
  Helper holder({"hold", "agent", "-BUFFER_SIZE 131072"});
  ASSERT_EQ(holder.line(), "ready");
  EXPECT_EQ(run({"show", "trace_buffer_size"}).out,
            std::to_string(131072 - sizeof(ZRAS_TRACE_BUFFER_CB_DEF) - 1) + "\n");
}

TEST_F(Registration, LiveOptionChangeReachesARunningProgram) {
  // The waiter prints ready once it waits on kazkv_agent with the value 0x200 as given, and seen
  // once a change reaches it.
  Helper waiter({"wait-kind", "kazkv_agent", "0x200"});
  ASSERT_EQ(waiter.line(), "ready");
  // Another program registers under its own name and names kazkv_agent with -APP, changing its
  // options while the waiter runs.
  run({"register", "-APP kazkv_agent -ENTRY_TRACE -TRACE_LEVEL_2", "RasControlTool"});
  EXPECT_EQ(waiter.line(), "seen");
  EXPECT_EQ(waiter.finish().status, 0);
}

TEST_F(Registration, ResourcesAreOwnerOnly) {
  // A trace run creates the segment, the init file and the trace log before their modes are read.
  kt::run({"trace", "agent", "", "3", "MOD"});
  struct Row { std::string path; mode_t mode; };
  const Row rows[] = {
      {segment(), 0600},
      {rt_ + "/SEM32/OXM/ZAVG/RAS/INIT", 0600},
      {traceLog(), 0640},
  };
  for (const Row& r : rows) {
    struct stat st {};
    ASSERT_EQ(stat(r.path.c_str(), &st), 0) << r.path;
    // Only bits outside the allowed mode fail: a log at 0644 keeps 0004 after masking with ~0640,
    // while a stricter 0600 passes.
    EXPECT_EQ(st.st_mode & 0777 & ~r.mode, 0u) << r.path << " mode " << std::oct << (st.st_mode & 0777);
  }
}

// A root agent appends binary records to its logs: neither a link planted as
// a log's name nor a log directory another user can change may decide which
// file that is. A refused directory turns disk logging off, said once.
TEST_F(Registration, LogsLandOnlyInAPrivateDirectoryAndNeverThroughALink) {
  struct Row {
    const char* why;
    const char* setup;  // what the log directory "<rt>/logs" is
    bool written;       // the trace reaches <rt>/logs/ZAVTRACE.LOG
    bool root_only;
  };
  const Row rows[] = {
      {"missing: created private", "missing", true, false},
      {"ZAVTRACE.LOG is a link to another file", "link-log", false, false},
      {"ZAVTRACE.LOG is a FIFO: no hang, nothing written", "fifo-log", false, false},
      {"writable by others", "0777", false, false},
      {"writable by the group", "0770", false, false},
      {"owned by another user", "foreign", false, true},
      {"reached through another user's link", "foreign-link", false, true},
  };
  for (const Row& r : rows) {
    // Handing the directory to uid 65534 needs chown, so these rows run only as root.
    if (r.root_only && geteuid() != 0) continue;
    const std::string logs = rt_ + "/logs";
    const std::string victim = rt_ + "/victim";
    // Each row starts clean: logs and real are removed and victim is rewritten with its 8 bytes,
    // the size checked after the run.
    fs::remove_all(logs);
    fs::remove_all(rt_ + "/real");
    { std::ofstream(victim) << "precious"; }
    const std::string setup = r.setup;
    // missing leaves logs absent and foreign-link makes it a symlink below, so neither gets a real
    // directory here.
    if (setup != "missing" && setup != "foreign-link") {
      ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    }
    if (setup == "link-log") {
      ASSERT_EQ(symlink(victim.c_str(), (logs + "/ZAVTRACE.LOG").c_str()), 0);
    }
    if (setup == "fifo-log") {
      ASSERT_EQ(mkfifo((logs + "/ZAVTRACE.LOG").c_str(), 0600), 0);
    }
    if (setup == "0777" || setup == "0770") {
      // The setup text is the mode itself, read as octal.
      ASSERT_EQ(chmod(logs.c_str(), std::stoul(setup, nullptr, 8)), 0);
    }
    if (setup == "foreign") {
      ASSERT_EQ(chown(logs.c_str(), 65534, 65534), 0);
    }
    if (setup == "foreign-link") {
      ASSERT_EQ(mkdir((rt_ + "/real").c_str(), 0700), 0);
      ASSERT_EQ(symlink((rt_ + "/real").c_str(), logs.c_str()), 0);
      // lchown gives the link itself to the other user; the directory it points to stays this
      // process's, at 0700.
      ASSERT_EQ(lchown(logs.c_str(), 65534, 65534), 0);
    }
    setenv("ZAV_LOG_DIR", logs.c_str(), 1);
    kt::Run got = run({"trace", "agent", "", "3", "MOD"});
    EXPECT_EQ(got.status, 0) << r.why << "\n" << got.err;
    EXPECT_EQ(kt::readFile(victim).size(), 8u) << r.why;
    const std::string log = logs + "/ZAVTRACE.LOG";
    struct stat st {};
    // lstat does not follow a link, so a link or FIFO named ZAVTRACE.LOG never counts as written.
    const bool regular = lstat(log.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    EXPECT_EQ(regular && st.st_size > 0, r.written) << r.why;
    // real is the foreign link's target; a log there would mean the link was followed.
    EXPECT_TRUE(!fs::exists(rt_ + "/real") || fs::is_empty(rt_ + "/real")) << r.why;
    if (setup == "missing") {
      ASSERT_EQ(stat(logs.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // The message belongs to refused directories only: 0777, 0770, foreign and foreign-link expect
    // it once, missing and the two file rows never.
    const bool refusedDir = !r.written && setup != "link-log" && setup != "fifo-log";
    size_t said = 0;
    for (size_t at = got.err.find("not logging to disk"); at != std::string::npos;
         at = got.err.find("not logging to disk", at + 1)) {
      ++said;
    }
    EXPECT_EQ(said, refusedDir ? 1u : 0u) << r.why << "\n" << got.err;
  }
  // Unset so later tests get the default log directory.
  unsetenv("ZAV_LOG_DIR");
}

TEST_F(Registration, DefaultLogPathFollowsTheEnvironment) {
  EXPECT_EQ(run({"show", "log_path"}).out, rt_ + "/log/\n");
  setenv("ZAV_LOG_DIR", (rt_ + "/elsewhere").c_str(), 1);
  EXPECT_EQ(run({"show", "log_path"}).out, rt_ + "/elsewhere/\n") << "a trailing / is added";
}

TEST(ExportTable, EveryOrdinalResolvesByName) {
  // The library this test is linked with, wherever the build put it.
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&ZAVGINITGETCBPTR), &info), 0);
  // dladdr named the file holding ZAVGINITGETCBPTR; opening it again by that name lets dlsym
  // search its exports.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << dlerror();
  // Ordinals must run 1, 2, 3 without a gap, each with a symbol that resolves; ending at 30 means
  // 29 rows in kZavgOrdinals.
  uint32_t expected = 1;
  for (const ZavgOrdinal& o : kZavgOrdinals) {
    EXPECT_EQ(o.ordinal, expected++);
    EXPECT_NE(dlsym(handle, o.symbol), nullptr) << o.ordinal << " " << o.entry;
  }
  EXPECT_EQ(expected, 30u);
  // Internal functions stay inside.
  for (const char* hidden : {"tbcb_ptr", "_Z13ZavgOpenRetryPKcjPi", "_Z17ZavgReserveRecordPKcmPj"}) {
    EXPECT_EQ(dlsym(handle, hidden), nullptr) << hidden;
  }
  dlclose(handle);
}

TEST(Unregistered, NoBlockNoPointer) {
  // This test process never registers.
  EXPECT_EQ(ZAVGINITGETCBPTR(), nullptr);
  ZAVGTRACE("MOD", 1, ZRAS_DP_ENTRY, 1, 0);  // must not touch anything
  ZAVGFLUSHTRACE();
  EXPECT_TRUE(ZAVGEVENTVIEWS(EVENT_SV_VIEW_OPEN, "MOD", 1, 2, "text"));
}

}  // namespace
