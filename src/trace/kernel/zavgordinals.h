// zavgordinals.h - the RAS kernel's exported entry points by ordinal.
//
// Programs of the legacy build bound to the kernel by ordinal; on Linux the
// entries are exported by name (zavgras.map) and this table keeps which name
// stands for which ordinal. `symbol` is the name to resolve in the library
// (the mangled name for the members of zavgSet).
#pragma once

#include <cstdint>

struct ZavgOrdinal {
  uint32_t ordinal;
  const char* entry;   // as a programmer writes it
  const char* symbol;  // as the dynamic linker knows it
};

inline constexpr ZavgOrdinal kZavgOrdinals[] = {
    {1, "ZAVGISSUEERROR", "ZAVGISSUEERROR"},
    {2, "ZAVGISSUEERRORV", "ZAVGISSUEERRORV"},
    {3, "ZAVGLOGERROR", "ZAVGLOGERROR"},
    {4, "zavgSet::zavgSet(ZRAS_TRACE_BUFFER_CB_DEF*)", "_ZN7zavgSetC1EP24ZRAS_TRACE_BUFFER_CB_DEF"},
    {5, "ZAVGINITTRACE", "ZAVGINITTRACE"},
    {6, "ZAVGTRACE", "ZAVGTRACE"},
    {7, "ZAVGFLUSHTRACE", "ZAVGFLUSHTRACE"},
    {8, "zavgSet::parseInputFile(const char*)", "_ZN7zavgSet14parseInputFileEPKc"},
    {9, "vtable for zavgSet", "_ZTV7zavgSet"},
    {10, "ZAVGEVENTMEMALLOC", "ZAVGEVENTMEMALLOC"},
    {11, "ZAVGEVENTDATAFLOW", "ZAVGEVENTDATAFLOW"},
    {12, "ZAVGEVENTVIEWS", "ZAVGEVENTVIEWS"},
    {13, "ZAVGEVENTVIEWGDS", "ZAVGEVENTVIEWGDS"},
    {14, "zavgSet::parseArgs(const char*)", "_ZN7zavgSet9parseArgsEPKc"},
    {15, "zavgSet::parseArgs(int, char**)", "_ZN7zavgSet9parseArgsEiPPc"},
    {16, "zavgSet::matchOption(const char*, const char*, int&)", "_ZN7zavgSet11matchOptionEPKcS1_Ri"},
    {17, "zavgSet::~zavgSet()", "_ZN7zavgSetD1Ev"},
    {18, "zavgSet::printSettings() const", "_ZNK7zavgSet13printSettingsEv"},
    {19, "zavgSet::printRequested() const", "_ZNK7zavgSet14printRequestedEv"},
    {20, "ZAVGSPRINTF", "ZAVGSPRINTF"},
    {21, "ZAVGSPRINTFV", "ZAVGSPRINTFV"},
    {22, "ZAVGINITGETCBPTR", "ZAVGINITGETCBPTR"},
    {23, "ZAVGCHKPOINTER", "ZAVGCHKPOINTER"},
    {24, "ZAVGWAIT", "ZAVGWAIT"},
    {25, "ZAVGGETMSG", "ZAVGGETMSG"},
    {26, "ZAVGGETMSGV", "ZAVGGETMSGV"},
    {27, "zavgSet::flushRequested() const", "_ZNK7zavgSet14flushRequestedEv"},
    {28, "zavgSet::print() const", "_ZNK7zavgSet5printEv"},
    {29, "zavgSet::flush() const", "_ZNK7zavgSet5flushEv"},
};
