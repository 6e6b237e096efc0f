// Option strings and input files applied by the settings object to a block
// of the target's own. The first byte chooses how the rest is applied.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "trace/kernel/zavgrasi.h"
#include "trace/kernel/zavgsetc.h"

namespace {
std::string inputPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/zavfuzz-opts-XXXXXX";
  if (mkdtemp(dir) == nullptr) abort();
  setenv("ZAV_RUNTIME_DIR", dir, 1);
  inputPath = std::string(dir) + "/input.txt";
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);  // the object's messages
  close(null);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto block = std::make_unique<ZRAS_TRACE_BUFFER_CB_DEF>();
  block->num_appls = ZRAS_NUM_APPLS;
  std::strcpy(block->appl_array[0].appl_name, "kazkv_agent");
  std::memcpy(block->cb_id, ZRAS_CB_ID, sizeof block->cb_id);
  block->buffer_capacity = 60000;
  block->trace_buffer_size = 60000;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  zavgSet settings(block.get());
  if (data[0] & 1) {
    FILE* f = fopen(inputPath.c_str(), "wb");
    if (f == nullptr) return 0;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    settings.parseInputFile(inputPath.c_str());
  } else {
    settings.parseArgs(text.c_str());
  }
  // Whatever was accepted, the block stays within its fields.
  if (block->trace_buffer_size > block->buffer_capacity) abort();
  if (strnlen(block->log_path, sizeof block->log_path) == sizeof block->log_path) abort();
  if (strnlen(block->trace_file_name, sizeof block->trace_file_name) == sizeof block->trace_file_name) abort();
  return 0;
}
