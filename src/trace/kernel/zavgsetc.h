// zavgsetc.h - zavgSet, the settings object of the RAS kernel (exported).
//
// A zavgSet works on a private copy of a control block: options are applied
// one after another to the copy, and when every option was accepted and
// neither PRINT nor FLUSH was asked for, the copy is written back into the
// block it was built on. Options come from a command line (-KEYWORD value),
// one option string, or input files of "KEYWORD = value" lines.
//
// The object does not own the block it is built on (which must outlive it);
// it owns its copy. One object is used by one thread.
#pragma once

#include <memory>
#include <string_view>

#include "trace/kernel/zavgras.h"

class ZAVG_EXPORT zavgSet {
 public:
  // Takes a copy of `traceBuffer`'s settings and application table; with a
  // null block there is no copy and every option that changes it fails.
  explicit zavgSet(ZRAS_TRACE_BUFFER_CB_DEF* traceBuffer);
  virtual ~zavgSet();
  zavgSet(const zavgSet&) = delete;
  zavgSet& operator=(const zavgSet&) = delete;

  // Applies argv[1..argc-1]: options begin with '-' or '/', a value follows
  // as the next argument. True when every option was accepted.
  ZRAS_BOOLEAN parseArgs(int argc, char** argv);
  // Applies the blank-separated words of `traceStr` as a command line. An
  // empty or blank string is accepted and changes nothing.
  ZRAS_BOOLEAN parseArgs(const char* traceStr);
  // Applies one option (without its '-' or '/') with its candidate value;
  // adds 1 to anArgIndex when the option takes the value.
  ZRAS_BOOLEAN matchOption(const char* anOption, const char* aParm, int& anArgIndex);
  // Applies the lines of an input file; true when every line was accepted.
  ZRAS_BOOLEAN parseInputFile(const char* aFileName);

  // The settings report of the block the object was built on.
  void printSettings() const;
  void print() const;
  // Writes the trace buffer out (ZAVGFLUSHTRACE).
  void flush() const;
  // Out of line: programs bind them in the library by name.
  ZRAS_BOOLEAN printRequested() const;
  ZRAS_BOOLEAN flushRequested() const;

 private:
  ZRAS_BOOLEAN applyArgs(int argc, char** argv);
  ZRAS_BOOLEAN writeBack();
  ZRAS_BOOLEAN applyLine(const char* line);
  ZRAS_BOOLEAN applyLines(std::string_view text);

  ZRAS_TRACE_BUFFER_CB_DEF* myRasKernelDataPtr;          // not owned
  std::unique_ptr<ZRAS_TRACE_BUFFER_CB_DEF> myRasDataPtr; // the copy
  int32_t myCurrentApplicationIndex;                      // -1: none selected
  ZRAS_BOOLEAN myFlush;
  ZRAS_BOOLEAN myPrint;
};
