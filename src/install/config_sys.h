// The CONFIG.SYS editor: the merge rules that turn the old CONFIG.SYS into
// the new one, the text of CONFIG.NEW when the changes are not accepted, and
// the confirmation text. Pure functions over texts; the engine does the file
// work (install/config_update.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "install/install_script.h"

namespace zav::install {

struct ConfigLists {
  std::vector<std::string> col;
  std::vector<AnchoredLine> colb, cola;
  std::vector<std::string> colr;

  bool empty() const { return col.empty() && colb.empty() && cola.empty() && colr.empty(); }
  static ConfigLists of(const ScriptActions& a) { return {a.col, a.colb, a.cola, a.colr}; }
};

// Whether `text` is the same statement as `pattern`: both upper-cased with
// every blank, tab, CR and LF removed; with a "*" in the pattern, `text`
// must begin with the part before the last "*" and end with the part after
// it, otherwise the two must be equal.
bool sameStatement(const std::string& text, const std::string& pattern);

// How alert routing is decided for "RUN=...PXLDISP" lines: `route` is the
// current decision; `ask`, when set (interactive), is asked whenever a line
// needs it and `route` is still off.
struct RouteDecision {
  bool offered = false;  // the script had "PXLOGSUP"
  bool route = false;
  std::function<bool()> ask;
};

struct ConfigEdit {
  std::string text;      // the new CONFIG.SYS
  bool changed = false;  // any merge, insertion, removal or "REM"
  // COLB/COLA entries whose anchor begins no statement (and whose line is
  // not in the file already): they were not added.
  std::vector<AnchoredLine> not_added;
};

// Rewrites `old_text` line by line. Lines keep their own line ends (CR LF or
// LF); inserted lines take the line end of the line they stand beside.
ConfigEdit editConfigSys(const std::string& old_text, const ConfigLists& lists, RouteDecision& route);

// What is appended to CONFIG.NEW.
std::string configNewText(const ConfigLists& lists);

// The question shown before changing CONFIG.SYS (strings 913/914 or
// 915/916, then 917 with `install_to`).
std::string configQuestion(const ConfigLists& lists, const std::string& install_to);

}  // namespace zav::install
