// A control block of the test's own, filled with the kernel's defaults, and a
// private runtime directory (the settings write-back takes the init lock in
// it). Lets the settings object be tested without a shared segment.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "trace/kernel/zavgrasi.h"
#include "trace/kernel/zavgsetc.h"

class SettingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/zavset-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    chmod(dir_.c_str(), 0700);
    setenv("ZAV_RUNTIME_DIR", dir_.c_str(), 1);
    resetBlock();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A block with the defaults and one registered application, "kazkv_agent".
  void resetBlock() {
    block_ = std::make_unique<ZRAS_TRACE_BUFFER_CB_DEF>();
    ZRAS_TRACE_BUFFER_CB_DEF& b = *block_;
    b.num_appls = ZRAS_NUM_APPLS;
    b.trace_log_flag = 1;
    b.trace_buffer_size = 65536;
    b.max_trace_file_size = b.max_error_file_size = b.max_message_file_size = 524288;
    std::strcpy(b.log_path, "/var/log/zav/");
    std::strcpy(b.trace_file_name, "ZAVTRACE");
    std::strcpy(b.error_file_name, "ZAVERROR");
    std::strcpy(b.message_file_name, "ZAVMESSAGE");
    registerApp("kazkv_agent");
  }

  // Takes the first free entry, as a registration would.
  ZRAS_TRACE_APPL_CB_DEF& registerApp(const char* name) {
    for (auto& e : block_->appl_array) {
      if (e.appl_name[0] == '\0') {
        std::strcpy(e.appl_name, name);
        return e;
      }
    }
    throw std::runtime_error("table full");
  }

  // Makes the block look like one in a shared segment of `capacity` bytes.
  void makeLive(uint32_t capacity) {
    std::memcpy(block_->cb_id, ZRAS_CB_ID, sizeof block_->cb_id);
    block_->buffer_cb_level = ZRAS_CB_LEVEL;
    block_->buffer_capacity = capacity;
    block_->trace_buffer_size = capacity;
  }

  // Applies a command line (words after the program name); returns the
  // result and what the object wrote on standard output.
  std::pair<bool, std::string> apply(std::vector<std::string> args) {
    args.insert(args.begin(), "zavgset");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    zavgSet settings(block_.get());
    ::testing::internal::CaptureStdout();
    bool ok = settings.parseArgs(static_cast<int>(args.size()), argv.data()) != 0;
    return {ok, ::testing::internal::GetCapturedStdout()};
  }

  std::string writeFile(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::string dir_;
  std::unique_ptr<ZRAS_TRACE_BUFFER_CB_DEF> block_;
};
