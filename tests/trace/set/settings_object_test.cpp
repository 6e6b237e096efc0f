// The settings object on a block of the test's own: every option, its
// rejections, input files and the write-back.
#include <functional>

#include "settings_fixture.h"

namespace {

using Block = ZRAS_TRACE_BUFFER_CB_DEF;

// One option test: its arguments, a getter that reads one block field widened to uint64_t, and the
// value expected there.
struct OptionCase {
  const char* why;
  std::vector<std::string> args;
  std::function<uint64_t(const Block&)> field;
  uint64_t expected;
};

class SettingsOptions : public SettingsFixture {};

TEST_F(SettingsOptions, AcceptedOptionsChangeTheBlock) {
  // Getters for the checked fields; agent and level read entry 0, the application the fixture
  // registers.
  auto trc = [](const Block& b) { return b.max_trace_file_size; };
  auto err = [](const Block& b) { return b.max_error_file_size; };
  auto msg = [](const Block& b) { return b.max_message_file_size; };
  auto buf = [](const Block& b) { return b.trace_buffer_size; };
  auto agent = [](const Block& b) { return b.appl_array[0].trace_options; };
  auto level = [](const Block& b) { return b.appl_array[0].trace_level; };
  // Sizes are kilobytes: 4000 gives 4000 × 1024 = 4096000, and values outside 512..10240 leave the
  // 524288 default. 4194305 × 1024 = 4294968320 is past 32 bits, so the default stays rather than
  // a wrapped value. Message size has no lower bound (1 gives 1024), but 4194304 × 1024 is exactly
  // 2^32 and gives the default. Buffer sizes are bytes in 8192..1048576. Kinds are bits: entry
  // 0x200 and exit 0x400 make 0x600, and a level word leaves the bits alone.
  const OptionCase cases[] = {
      {"below range takes 512 KB", {"-TRC_SIZE", "100"}, trc, 524288},
      {"in range is kilobytes", {"-TRC_SIZE", "4000"}, trc, 4096000},
      {"above range takes 512 KB", {"-TRC_SIZE", "20000"}, trc, 524288},
      {"lower bound kept", {"/trc_size", "512"}, trc, 524288},
      {"upper bound kept", {"-TRC_SIZE", "10240"}, trc, 10485760},
      {"huge number does not wrap", {"-TRC_SIZE", "4194305"}, trc, 524288},
      {"digits beyond 64 bits", {"-ERR_SIZE", "99999999999999999999999999"}, err, 524288},
      {"error log size", {"-ERR_SIZE", "1024"}, err, 1048576},
      {"message size has no range", {"-MSG_SIZE", "1"}, msg, 1024},
      {"message size past 32 bits", {"-MSG_SIZE", "4194304"}, msg, 524288},
      {"buffer below range", {"-BUFFER_SIZE", "4096"}, buf, 65536},
      {"buffer in range", {"-BUFFER_SIZE", "131072"}, buf, 131072},
      {"buffer bounds kept", {"-BUFFER_SIZE", "8192"}, buf, 8192},
      {"buffer upper bound", {"-BUFFER_SIZE", "1048576"}, buf, 1048576},
      {"data size", {"-DATA_SIZE", "77"}, [](const Block& b) { return b.max_trace_item_limit; }, 77},
      {"flush interval", {"-FLUSH_INT", "4294967295"}, [](const Block& b) { return b.flush_interval; },
       4294967295u},
      {"Y/N in any case", {"-FLUSH_NOTIFY", "y"}, [](const Block& b) { return b.flush_notify; }, 1},
      {"log to disk off", {"-LOG_TO_DISK", "n"}, [](const Block& b) { return b.trace_log_flag; }, 0},
      {"APP clears the kinds", {"-APP", "KAZKV_AGENT"}, agent, 0},
      {"APP then kinds", {"-APP", "kazkv_agent", "-ENTRY_TRACE", "-EXIT_TRACE", "-TRACE_LEVEL_3"}, agent,
       0x600},
      {"every kind", {"-APP", "kazkv_agent", "-API_TRACE", "-GUI_TRACE", "-USER_TRACE", "-MEMORY_TRACE"},
       agent, 0x3900},
      {"level set", {"-APP", "kazkv_agent", "-trace_level_4"}, level, 4},
  };
  for (const auto& c : cases) {
    // Each case starts from the defaults, then gets nonzero kinds and level, so that -APP clearing
    // the kinds to 0 and a level change away from 2 both show.
    resetBlock();
    block_->appl_array[0].trace_options = 0x2000;
    block_->appl_array[0].trace_level = 2;
    auto [ok, out] = apply(c.args);
    EXPECT_TRUE(ok) << c.why << ": " << out;
    EXPECT_EQ(c.field(*block_), c.expected) << c.why;
  }
}

// -APP zeroes the kinds of the selected application but keeps its level, here 3.
TEST_F(SettingsOptions, AppAloneKeepsTheLevel) {
  block_->appl_array[0].trace_options = 0x600;
  block_->appl_array[0].trace_level = 3;
  EXPECT_TRUE(apply({"-APP", "kazkv_agent"}).first);
  EXPECT_EQ(block_->appl_array[0].trace_options, 0u);
  EXPECT_EQ(block_->appl_array[0].trace_level, 3u);
}

// One name test: the arguments, then the trace file name and log path expected afterwards.
struct NameCase {
  const char* why;
  std::vector<std::string> args;
  const char* trace_name;
  const char* path;
};

// An extension is cut at the first dot after the last backslash (x..y gives x, while A.B\CD keeps
// its dot). A name ending in a backslash or colon gets the default name appended, and a plain name
// longer than 16 characters is cut to 16. -PATH is stored as given.
TEST_F(SettingsOptions, NamesAndPath) {
  const NameCase cases[] = {
      {"extension cut", {"-TRC_NAME", "MYLOG.TXT"}, "MYLOG", "/var/log/zav/"},
      {"drive only gets the default name", {"-trc_name", "D:\\"}, "D:\\ZAVTRACE", "/var/log/zav/"},
      {"cut to 16 first", {"-TRC_NAME", "ABCDEFGHIJKLMNOPQRST"}, "ABCDEFGHIJKLMNOP", "/var/log/zav/"},
      {"a dot before the last separator stays", {"-TRC_NAME", "A.B\\CD"}, "A.B\\CD", "/var/log/zav/"},
      {"path stored as given", {"-PATH", "/srv/logs/"}, "ZAVTRACE", "/srv/logs/"},
      {"a name with dots inside a word", {"-TRC_NAME", "x..y"}, "x", "/var/log/zav/"},
  };
  for (const auto& c : cases) {
    resetBlock();
    auto [ok, out] = apply(c.args);
    EXPECT_TRUE(ok) << c.why << ": " << out;
    EXPECT_STREQ(block_->trace_file_name, c.trace_name) << c.why;
    EXPECT_STREQ(block_->log_path, c.path) << c.why;
  }
  resetBlock();
  // Error and message names follow the same rule, each with its own default name appended.
  EXPECT_TRUE(apply({"-ERR_NAME", "LOGS\\", "-MSG_NAME", "M:"}).first);
  EXPECT_STREQ(block_->error_file_name, "LOGS\\ZAVERROR");
  EXPECT_STREQ(block_->message_file_name, "M:ZAVMESSAGE");
}

struct RejectCase {
  const char* why;
  std::vector<std::string> args;
  std::string message;
};

// A failure anywhere leaves the whole block byte-for-byte unchanged, even values from good options
// earlier on the same line, and the output is exactly the one message.
TEST_F(SettingsOptions, RejectedOptionsWriteTheirMessageAndChangeNothing) {
  // ABCDEFGHIJKLMN: is 15 characters, and appending ZAVTRACE would make 23, past 16, so it is
  // rejected instead of cut. DATA_SIZE past 32 bits is an error, unlike out-of-range log sizes,
  // which fall back to the default.
  const RejectCase cases[] = {
      {"not an option", {"TRC_SIZE", "600"}, "Error in argument list: arg# 1 - arg: TRC_SIZE\n"},
      {"value not digits", {"-TRC_SIZE", "6x"}, "Error - Option: TRC_SIZE   - aParm: 6x\n"},
      {"negative", {"-BUFFER_SIZE", "-1"}, "Error - Option: BUFFER_SIZE   - aParm: -1\n"},
      {"missing value at the end", {"-TRC_SIZE"}, "Error - Option: TRC_SIZE   - aParm: \n"},
      {"number past 32 bits", {"-DATA_SIZE", "4294967296"}, "Error - Option: DATA_SIZE   - aParm: 4294967296\n"},
      {"yes is not Y", {"-FLUSH_NOTIFY", "yes"}, "Error - Option: FLUSH_NOTIFY   - aParm: yes\n"},
      {"unknown keyword in upper case", {"-bogus"}, "Invalid Option: BOGUS\n"},
      {"kind before APP", {"-ENTRY_TRACE"}, "Error - no application specified.\n"},
      {"level before APP", {"-TRACE_LEVEL_2"}, "Error - no application specified.\n"},
      {"unregistered APP", {"-APP", "nobody"}, "Application is not registered with RAS Kernel: nobody\n"},
      {"failed APP deselects", {"-APP", "kazkv_agent", "-APP", "nobody", "-ENTRY_TRACE"},
       "Application is not registered with RAS Kernel: nobody\n"},
      {"path leaving the directory", {"-PATH", "/var/log/../../etc/"},
       "Error - Option: PATH   - aParm: /var/log/../../etc/\n"},
      {"name leaving the directory", {"-TRC_NAME", "..\\x"}, "Error - Option: TRC_NAME   - aParm: ..\\x\n"},
      {"a '/' would put the log in a subdirectory", {"-TRC_NAME", "a/b"},
       "Error - Option: TRC_NAME   - aParm: a/b\n"},
      {"a directory form with '/'", {"-ERR_NAME", "LOGS/"}, "Error - Option: ERR_NAME   - aParm: LOGS/\n"},
      {"name that is only an extension", {"-ERR_NAME", ".LOG"}, "Error - Option: ERR_NAME   - aParm: .LOG\n"},
      {"default does not fit", {"-TRC_NAME", "ABCDEFGHIJKLMN:"},
       "Error - Option: TRC_NAME   - aParm: ABCDEFGHIJKLMN:\n"},
      {"path too long", {"-PATH", std::string(244, 'p')}, "Error - Option: PATH   - aParm: " + std::string(244, 'p') + "\n"},
      {"missing input file", {"-INPUT_FILE", "/nonexistent/x"}, "Invalid input file name: /nonexistent/x\n"},
      {"input file is a directory", {"-INPUT_FILE", "/tmp"}, "Invalid input file name: /tmp\n"},
  };
  for (const auto& c : cases) {
    resetBlock();
    // Copied after the reset, so memcmp compares against this case's own starting block.
    const Block before = *block_;
    std::vector<std::string> args = {"-TRC_SIZE", "4000"};  // a good option first: not kept either
    args.insert(args.end(), c.args.begin(), c.args.end());
    // A case whose first word is not an option runs alone, so its message names argument 1.
    if (c.args[0][0] != '-') args = c.args;
    auto [ok, out] = apply(args);
    EXPECT_FALSE(ok) << c.why;
    EXPECT_EQ(out, c.message) << c.why;
    EXPECT_EQ(std::memcmp(&before, block_.get(), sizeof before), 0) << c.why << ": block changed";
  }
}

// With -PRINT or -FLUSH, parseArgs succeeds yet writes nothing back: -TRC_SIZE 600 would give
// 614400, but 524288 stays. Each flag raises only its own request.
TEST_F(SettingsOptions, PrintOrFlushStopTheWriteBack) {
  for (const char* flag : {"-PRINT", "-FLUSH"}) {
    zavgSet settings(block_.get());
    std::vector<std::string> args = {"zavgset", "-TRC_SIZE", "600", flag};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // argc 4 counts the program name and three words; no null is pushed after them here.
    EXPECT_TRUE(settings.parseArgs(4, argv.data()));
    EXPECT_EQ(block_->max_trace_file_size, 524288u) << flag;
    EXPECT_EQ(settings.printRequested() != 0, std::string(flag) == "-PRINT");
    EXPECT_EQ(settings.flushRequested() != 0, std::string(flag) == "-FLUSH");
  }
}

// The one-string form splits on spaces and tabs; an all-blank string is accepted as no options.
TEST_F(SettingsOptions, OptionString) {
  zavgSet blank(block_.get());
  EXPECT_TRUE(blank.parseArgs("   \t "));
  zavgSet settings(block_.get());
  EXPECT_TRUE(settings.parseArgs("  -TRC_SIZE 4000   -APP kazkv_agent -ENTRY_TRACE "));
  EXPECT_EQ(block_->max_trace_file_size, 4096000u);
  EXPECT_EQ(block_->appl_array[0].trace_options, 0x200u);
}

// The settings object without a block: options that need one fail instead
// of touching memory that is not there.
TEST_F(SettingsOptions, NoBlock) {
  zavgSet settings(nullptr);
  int index = 1;
  ::testing::internal::CaptureStdout();
  // A size option fails for want of a block, while PRINT still matches; printSettings then runs
  // with no block, and its output is discarded.
  EXPECT_FALSE(settings.matchOption("TRC_SIZE", "600", index));
  EXPECT_TRUE(settings.matchOption("PRINT", "", index));
  settings.printSettings();
  ::testing::internal::GetCapturedStdout();
}

class SettingsWriteBack : public SettingsFixture {};

// An application that registers while a settings object holds its copy
// keeps its entry when the copy is written back.
TEST_F(SettingsWriteBack, LateRegistrationSurvives) {
  // Gives the block the identity, level and a 60000-byte capacity, as a shared segment would have
  // them.
  makeLive(60000);
  zavgSet settings(block_.get());
  // Entry 1 is registered after the object was made, so it exists only in the block. After the
  // write-back it keeps its name, 0x400 and level 2, while entry 0 gets 0x200 and 600 kB becomes
  // 614400.
  ZRAS_TRACE_APPL_CB_DEF& late = registerApp("kazkv_agent_rops");
  late.trace_options = 0x400;
  late.trace_level = 2;
  std::vector<std::string> args = {"zavgset", "-APP", "kazkv_agent", "-ENTRY_TRACE", "-ERR_SIZE", "600"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  EXPECT_TRUE(settings.parseArgs(static_cast<int>(args.size()), argv.data()));
  EXPECT_STREQ(block_->appl_array[1].appl_name, "kazkv_agent_rops");
  EXPECT_EQ(block_->appl_array[1].trace_options, 0x400u);
  EXPECT_EQ(block_->appl_array[1].trace_level, 2u);
  EXPECT_EQ(block_->appl_array[0].trace_options, 0x200u);
  EXPECT_EQ(block_->max_error_file_size, 614400u);
}

// The segment's size is fixed when it is created: a larger buffer size
// written into a live block is held to it, a smaller one is taken.
TEST_F(SettingsWriteBack, BufferSizeNeverExceedsTheSegment) {
  // With capacity 60000, 1048576 and 65536 are both held to 60000, while 16384 is taken as is.
  makeLive(60000);
  EXPECT_TRUE(apply({"-BUFFER_SIZE", "1048576"}).first);
  EXPECT_EQ(block_->trace_buffer_size, 60000u);
  EXPECT_TRUE(apply({"-BUFFER_SIZE", "16384"}).first);
  EXPECT_EQ(block_->trace_buffer_size, 16384u);
  EXPECT_TRUE(apply({"-BUFFER_SIZE", "65536"}).first);
  EXPECT_EQ(block_->trace_buffer_size, 60000u);
}

// One input-file test: the file content, the expected result and output, then the trace size and
// entry 0's kinds afterwards.
struct InputCase {
  const char* why;
  std::string content;
  bool ok;
  std::string message;
  uint32_t trace_size;
  uint32_t agent_options;
};

class SettingsInputFile : public SettingsFixture {};

// Lines are KEYWORD = VALUE or a lone keyword, and sizes are still kilobytes, 700 giving 716800. A
// lone Y/N keyword gets 0 as its value and is rejected. Wrong word counts and a bad middle word
// print the line followed by a blank line, while an overlong line or a NUL gives only the generic
// message. Every failure leaves the trace size and kinds untouched.
TEST_F(SettingsInputFile, Lines) {
  const InputCase cases[] = {
      {"keyword = value", "TRC_SIZE = 1024\n", true, "", 1048576, 0x2000},
      {"comments and blank lines", "* star\n# hash\n\n   \nTRC_SIZE = 600\n", true, "", 614400, 0x2000},
      {"APP selects for later lines", "APP = kazkv_agent\nENTRY_TRACE\nTRACE_LEVEL_2\n", true, "", 524288,
       0x200},
      {"CR LF lines read as LF lines", "APP = kazkv_agent\r\nEXIT_TRACE\r\nTRC_SIZE = 2048\r\n", true, "",
       2097152, 0x400},
      {"last line without line end", "TRC_SIZE = 700", true, "", 716800, 0x2000},
      {"tabs separate words", "TRC_SIZE\t=\t800\n", true, "", 819200, 0x2000},
      {"a lone Y/N keyword gets 0", "LOG_TO_DISK\n", false, "Error - Option: LOG_TO_DISK   - aParm: 0\n",
       524288, 0x2000},
      {"middle word not =", "TRC_SIZE : 600\n", false, "Error in input file for line: TRC_SIZE : 600\n\n",
       524288, 0x2000},
      {"two words", "TRC_SIZE 600\n", false,
       "Invalid number of arguments (2) in input file for line: TRC_SIZE 600\n\n", 524288, 0x2000},
      {"four words", "TRC_SIZE = 600 x\r\n", false,
       "Invalid number of arguments (4) in input file for line: TRC_SIZE = 600 x\n\n", 524288, 0x2000},
      {"line longer than 4095", "PATH = " + std::string(4100, 'a') + "\n", false, "Error in input file\n",
       524288, 0x2000},
      {"NUL inside a line", std::string("TRC_SIZE = 6\0 00\n", 17), false, "Error in input file\n", 524288,
       0x2000},
  };
  for (const auto& c : cases) {
    resetBlock();
    // Nonzero kinds, so a case that selects the application shows -APP clearing them.
    block_->appl_array[0].trace_options = 0x2000;
    std::string path = writeFile("opts.txt", c.content);
    auto [ok, out] = apply({"-INPUT_FILE", path});
    EXPECT_EQ(ok, c.ok) << c.why;
    EXPECT_EQ(out, c.message) << c.why;
    EXPECT_EQ(block_->max_trace_file_size, c.trace_size) << c.why;
    EXPECT_EQ(block_->appl_array[0].trace_options, c.agent_options) << c.why;
  }
}

// The inner file runs where its line stands, with the outer file's application still selected.
// Entry from the inner file and exit after it make 0x600, and 900 gives 921600.
TEST_F(SettingsInputFile, NestedFilesAndCycles) {
  std::string inner = writeFile("inner.txt", "ENTRY_TRACE\nTRC_SIZE = 900\n");
  std::string outer = writeFile("outer.txt", "APP = kazkv_agent\nINPUT_FILE = " + inner + "\nEXIT_TRACE\n");
  auto [ok, out] = apply({"-INPUT_FILE", outer});
  EXPECT_TRUE(ok) << out;
  EXPECT_EQ(block_->appl_array[0].trace_options, 0x600u);
  EXPECT_EQ(block_->max_trace_file_size, 921600u);

  // Files that include each other stop with the input-file error.
  std::string a = dir_ + "/a.txt", b = dir_ + "/b.txt";
  writeFile("a.txt", "TRC_SIZE = 600\nINPUT_FILE = " + b + "\n");
  writeFile("b.txt", "INPUT_FILE = " + a + "\n");
  // The block is not reset here: after the cycle fails, the 600 from a.txt is not kept, and 921600
  // from the run above remains.
  auto [ok2, out2] = apply({"-INPUT_FILE", a});
  EXPECT_FALSE(ok2);
  EXPECT_EQ(out2, "Error in input file\n");
  EXPECT_EQ(block_->max_trace_file_size, 921600u);

  // A file that includes itself fails the same way.
  writeFile("self.txt", "INPUT_FILE = " + dir_ + "/self.txt\n");
  EXPECT_FALSE(apply({"-INPUT_FILE", dir_ + "/self.txt"}).first);
}

}  // namespace
