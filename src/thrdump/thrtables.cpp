// thrtables.cpp - the category, statistic and document-class tables.
#include "thrtables.h"

#include <initializer_list>

namespace zav::thrdump {
namespace {

// Builds one category with every statistic unset (set 0, blank condition, threshold 0). An empty
// list gives a category that is read but has no statistics to list.
Category category(const char* name, std::initializer_list<const char*> stats) {
  Category c;
  c.name = name;
  for (const char* s : stats) c.stats.push_back(Statistic{0, s, ' ', 0});
  return c;
}

// One document class: the bit tested in a note's class bits and the name the report prints for it.
struct ClassEntry {
  uint16_t bit;
  const char* name;
};

// The order matters to classIndex, because the first matching bit wins: class bits 0x5 give index
// 0, "Document", not "Form". The last entry's bit 0 matches nothing, so it serves only as the
// fallback.
constexpr std::array<ClassEntry, kClassCount> kClasses = {{
    {0x1, "Document"},     {0x2, "Help-About"},        {0x4, "Form"},
    {0x8, "View"},         {0x10, "Icon"},             {0x20, "Design Collection"},
    {0x40, "ACL"},         {0x80, "Help index"},       {0x100, "Help-Using"},
    {0x200, "Macro"},      {0x400, "Shared Field"},    {0x800, "Replication Formula"},
    {0, "Unrecognized Class"},
}};

}  // namespace

// Statistic names are compared as stored, so "Trans.PerMinute " matches only with its trailing
// blank.
std::vector<Category> makeCategories() {
  return {
      category("OS", {}),
      category("Stats", {}),
      category("Mem", {"Allocated", "Allocated.Process", "Allocated.Shared", "Free", "SwapFile.Size"}),
      category("Sem", {}),
      category("Disk",
               {"C.Free", "C.Size", "D.Free", "D.Size", "E.Free", "E.Size", "Fixed", "F.Free",
                "F.Size", "G.Free", "G.Size", "H.Free", "H.Size", "I.Free", "I.Size", "J.Free",
                "J.Size", "K.Free", "K.Size", "L.Free", "L.Size", "M.Free", "M.Size",
                "Swapdisk.Free", "SYS.AvailableBlocks", "SYS.AvailableDirectorySlots",
                "SYS.DriveNumber", "SYS.Free", "SYS.Name", "SYS.NotYetPurgableBlocks",
                "SYS.Number", "SYS.PurgableBlocks", "SYS.Size", "SYS.StartingBlock",
                "SYS.TotalBlocks", "SYS.TotalDirectorySlots", "Vol0.Free", "Vol0.Name",
                "Vol0.Size", "Vol1.Free", "Vol1.Name", "Vol1.Size", "Vol2.Free", "Vol2.Name",
                "Vol2.Size", "Vol3.Free", "Vol3.Name", "Vol3.Size", "Volumes"}),
      category("Server",
               {"Administrator", "BootID", "Coprocessor", "CPU.Count", "CPU.Type", "Description",
                "Name", "Path.Data", "Ports.RS232", "Sessions.Dropped", "Task", "Tasks",
                "Trans.PerMinute ", "Trans.PerMinute.Peak", "Trans.PerMinute.Peak.Time",
                "Trans.Total", "User", "Users", "Users.Peak", "Users.Peak.Time",
                "Version.Ledgra", "Version.NT", "Version.VRL"}),
      category("Replica", {"Docs.Added", "Docs.Deleted", "Docs.Updated", "Failed", "Successful"}),
      category("Mail", {"Dead", "Delivered", "TotalRouted", "TransferFailures", "Transferred",
                        "Waiting", "WaitingRecipients"}),
      category("Comm", {"NumOld SessionsClosed"}),
  };
}

// Only the twelve entries with a real bit are tested. Bits of 0, or only above 0x800, give index
// 12, "Unrecognized Class". For example, 0x0C hits 0x4 first and gives 2, "Form".
size_t classIndex(uint16_t class_bits) {
  for (size_t i = 0; i + 1 < kClassCount; ++i)
    if (class_bits & kClasses[i].bit) return i;
  return kClassCount - 1;
}

const char* className(size_t index) {
  // An index out of range names the last entry instead of reading past the table.
  return kClasses[index < kClassCount ? index : kClassCount - 1].name;
}

}  // namespace zav::thrdump
