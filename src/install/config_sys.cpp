// CONFIG.SYS merge rules.
#include "install/config_sys.h"

#include <cctype>
#include <cstdlib>

#include "install/strings.h"

namespace zav::install {
namespace {

// Upper-cases byte by byte through unsigned char, so bytes above 127 do not reach toupper as
// negative values.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Drops every blank, tab, CR and LF and upper-cases the rest: ' set  path = a ' becomes
// 'SETPATH=A'.
std::string normalized(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

bool startsWithNoCase(const std::string& s, const std::string& prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(s[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// A line split into its body and its line end ("\r\n", "\n" or "").
struct Line {
  std::string body;
  std::string end;
  std::string whole() const { return body + end; }
};

// 'A' CR LF 'B' gives {A, CR LF} and {B, ''}; a final LF adds no empty line, and empty text gives
// no lines.
std::vector<Line> splitLines(const std::string& text) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    Line l;
    if (nl == std::string::npos) {
      l.body = text.substr(pos);
      pos = text.size();
    } else {
      l.body = text.substr(pos, nl - pos);
      l.end = "\n";
      pos = nl + 1;
      if (!l.body.empty() && l.body.back() == '\r') {
        l.body.pop_back();
        l.end = "\r\n";
      }
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

// The first word after `keyword` reduced to the file name after its last "\".
std::string driverName(const std::string& line, size_t keyword_length) {
  // Returns '' when only blanks follow the keyword; "/" also counts as a separator.
  // 'DEVICE=C:\OS2\X.SYS /P' with length 7 gives 'X.SYS'.
  size_t b = line.find_first_not_of(" \t", keyword_length);
  if (b == std::string::npos) return "";
  size_t e = line.find_first_of(" \t", b);
  std::string word = line.substr(b, e == std::string::npos ? std::string::npos : e - b);
  size_t slash = word.find_last_of("\\/");
  return upper(slash == std::string::npos ? word : word.substr(slash + 1));
}

// Which COLB/COLA entries have their old copies dropped: those with an
// anchor line that stays in the file, so the line comes back beside it.
// Without one the old copy is kept, or the line would vanish.
struct Anchoring {
  std::vector<bool> dropped;   // by old line
  std::vector<bool> anchored;  // by entry, COLB entries first
};

// Starts with every entry anchored and repeats. Each round drops old lines equal to an anchored
// entry's line, then unanchors each entry whose anchor begins no remaining line. Each unstable
// round unanchors at least one entry, so entries.size() + 1 rounds suffice. Example: entry 'X=1'
// with anchor 'X', where the only X line is 'X=1': round 0 drops it and unanchors the entry, and
// round 1 keeps the line.
Anchoring anchorLines(const std::vector<Line>& lines, const ConfigLists& lists) {
  std::vector<const AnchoredLine*> entries;
  for (const auto& e : lists.colb) entries.push_back(&e);
  for (const auto& e : lists.cola) entries.push_back(&e);
  std::vector<bool> anchored(entries.size(), true);
  std::vector<bool> dropped(lines.size(), false);
  for (size_t round = 0; round <= entries.size(); ++round) {
    for (size_t i = 0; i < lines.size(); ++i) {
      dropped[i] = false;
      for (size_t k = 0; k < entries.size() && !dropped[i]; ++k)
        dropped[i] = anchored[k] && sameStatement(lines[i].body, entries[k]->line);
    }
    bool stable = true;
    for (size_t k = 0; k < entries.size(); ++k) {
      if (!anchored[k]) continue;
      bool found = false;
      for (size_t i = 0; i < lines.size() && !found; ++i)
        found = !dropped[i] && startsWithNoCase(lines[i].body, entries[k]->anchor);
      if (!found) {
        anchored[k] = false;
        stable = false;
      }
    }
    if (stable) break;
  }
  return {std::move(dropped), std::move(anchored)};
}

// The COLB/COLA lines that find no anchor and do not stand in the file
// already: nothing of them reaches the new CONFIG.SYS.
std::vector<AnchoredLine> notAdded(const std::vector<Line>& lines, const ConfigLists& lists,
                                   const Anchoring& anchoring) {
  std::vector<AnchoredLine> out;
  // k walks COLB then COLA, the order in which anchored was filled.
  size_t k = 0;
  for (const auto* list : {&lists.colb, &lists.cola}) {
    for (const AnchoredLine& e : *list) {
      if (anchoring.anchored[k++]) continue;
      bool stands = false;
      for (size_t i = 0; i < lines.size() && !stands; ++i)
        stands = !anchoring.dropped[i] && sameStatement(lines[i].body, e.line);
      if (!stands) out.push_back(e);
    }
  }
  return out;
}

// Merges the "COL" lines for one PATH-type statement into `line`.
bool mergePathValue(Line& line, std::vector<std::string>& col, const char* col_prefix) {
  // Each COL entry with the prefix is removed from col whether or not it changes the line, so it
  // merges into the first matching statement only and is not appended at the end. A value is
  // present only if it ends in ';' and occurs in the line ignoring case; otherwise it is appended
  // after a ';'. Example: 'LIBPATH=.;C:\OS2;' with 'LIBPATH=D:\ZAV;' gives
  // 'LIBPATH=.;C:\OS2;D:\ZAV;'.
  bool changed = false;
  std::string prefix = col_prefix;
  for (auto it = col.begin(); it != col.end();) {
    if (!startsWithNoCase(*it, prefix)) {
      ++it;
      continue;
    }
    std::string value = it->substr(prefix.size());
    it = col.erase(it);
    bool present = !value.empty() && value.back() == ';' &&
                   upper(line.body).find(upper(value)) != std::string::npos;
    if (present) continue;
    if (line.body.empty() || line.body.back() != ';') line.body += ';';
    line.body += value;
    changed = true;
  }
  return changed;
}

// A COL entry with the same keyword and driver file name replaces the whole line, and a later
// match replaces an earlier one. An entry differing only in case is consumed without a change.
bool mergeDriver(Line& line, std::vector<std::string>& col, const std::string& keyword) {
  bool changed = false;
  std::string name = driverName(line.body, keyword.size());
  for (auto it = col.begin(); it != col.end();) {
    if (!startsWithNoCase(*it, keyword) || driverName(*it, keyword.size()) != name) {
      ++it;
      continue;
    }
    std::string replacement = *it;
    it = col.erase(it);
    if (upper(replacement) != upper(line.body)) {
      line.body = replacement;
      changed = true;
    }
  }
  return changed;
}

// 'SET PATH' and 'PATH=' statements both take COL entries written 'PATH='; lines with none of
// these keywords are left alone.
bool mergeCol(Line& line, std::vector<std::string>& col) {
  const std::string& b = line.body;
  if (startsWithNoCase(b, "SET PATH") || startsWithNoCase(b, "PATH=")) return mergePathValue(line, col, "PATH=");
  if (startsWithNoCase(b, "LIBPATH")) return mergePathValue(line, col, "LIBPATH=");
  if (startsWithNoCase(b, "SET DPATH")) return mergePathValue(line, col, "DPATH=");
  for (const char* keyword : {"DEVICE=", "RUN=", "CALL=", "BASEDEV="}) {
    if (startsWithNoCase(b, keyword)) return mergeDriver(line, col, keyword);
  }
  return false;
}

// "RUN=...PXLDISP[.EXE] n": routes alerts by setting n to 3.
bool routeAlerts(Line& line, RouteDecision& route) {
  // Searches an upper-cased copy but rebuilds from the original body, so the text before the
  // number keeps its case. More than nine digits count as -1 and no number as 0, so only a 3
  // already there avoids a change.
  std::string u = upper(line.body);
  size_t at = u.find("PXLDISP");
  if (at == std::string::npos) return false;
  size_t pos = at + 7;
  if (u.compare(pos, 4, ".EXE") == 0) pos += 4;
  size_t digits = u.find_first_not_of(" \t", pos);
  long number = 0;
  if (digits != std::string::npos && std::isdigit(static_cast<unsigned char>(u[digits]))) {
    size_t end = u.find_first_not_of("0123456789", digits);
    std::string num = u.substr(digits, end == std::string::npos ? std::string::npos : end - digits);
    number = num.size() > 9 ? -1 : std::strtol(num.c_str(), nullptr, 10);
  }
  if (number == 3) return false;
  // A false answer leaves route off, so the next PXLDISP line asks again. Once route is true it
  // stays on for later lines, since the caller owns it.
  if (!route.route && route.ask) route.route = route.ask();
  if (!route.route) return false;
  // Everything after the name is replaced: 'RUN=C:\PXLDISP.EXE 1 /Q' becomes 'RUN=C:\PXLDISP.EXE
  // 3'.
  line.body = line.body.substr(0, pos) + " 3";
  return true;
}

}  // namespace

bool sameStatement(const std::string& text, const std::string& pattern) {
  std::string t = normalized(text);
  std::string p = normalized(pattern);
  // Only the last '*' splits the pattern; an earlier '*' must appear literally. Example:
  // 'DEVICE=*PXL.SYS' matches 'device = c:\pxl.sys'.
  size_t star = p.rfind('*');
  if (star == std::string::npos) return t == p;
  std::string head = p.substr(0, star);
  std::string tail = p.substr(star + 1);
  return t.size() >= head.size() && t.size() >= tail.size() && t.compare(0, head.size(), head) == 0 &&
         t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
}

ConfigEdit editConfigSys(const std::string& old_text, const ConfigLists& lists, RouteDecision& route) {
  ConfigEdit out;
  std::vector<Line> lines = splitLines(old_text);
  const Anchoring anchoring = anchorLines(lines, lists);
  const std::vector<bool>& dropped = anchoring.dropped;
  out.not_added = notAdded(lines, lists, anchoring);
  std::vector<std::string> col = lists.col;
  // Used for a line with no end of its own and for appended lines; LF until the file shows an end.
  std::string last_end = "\n";
  for (size_t i = 0; i < lines.size(); ++i) {
    Line line = lines[i];
    const std::string eol = line.end.empty() ? last_end : line.end;
    if (!line.end.empty()) last_end = line.end;
    // Dropped old copies of anchored lines vanish here; their new copies are written beside the
    // anchor.
    if (dropped[i]) {
      out.changed = true;
      continue;
    }
    // A kept old copy of an anchored line (its anchor is only itself) gets
    // no second copy beside it.
    for (const AnchoredLine& e : lists.colb) {
      // COLB anchors are matched against the line as read, before any REM or merge. COLA anchors
      // below see the changed line, so a line turned into REM gets no followers.
      if (!startsWithNoCase(line.body, e.anchor) || sameStatement(line.body, e.line)) continue;
      out.text += e.line + eol;
      out.changed = true;
    }
    for (const std::string& pattern : lists.colr) {
      if (!sameStatement(line.body, pattern)) continue;
      line.body = "REM " + line.body;
      out.changed = true;
    }
    if (mergeCol(line, col)) out.changed = true;
    if (route.offered && startsWithNoCase(line.body, "RUN=") && routeAlerts(line, route)) out.changed = true;
    bool has_followers = false;
    auto follows = [&](const AnchoredLine& e) {
      return startsWithNoCase(line.body, e.anchor) && !sameStatement(line.body, e.line);
    };
    for (const AnchoredLine& e : lists.cola) has_followers = has_followers || follows(e);
    // A line gains a line end when followers come after it, so a last line without one is not
    // joined to the inserted text.
    out.text += line.body + (has_followers ? eol : line.end);
    for (const AnchoredLine& e : lists.cola) {
      if (!follows(e)) continue;
      out.text += e.line + eol;
      out.changed = true;
    }
  }
  // COL entries that merged into no statement are appended after a blank line, with a line end
  // first if the text lacks one: 'A' becomes 'A', LF, LF, then each entry with its LF.
  if (!col.empty()) {
    if (!out.text.empty() && out.text.back() != '\n') out.text += last_end;
    out.text += last_end;
    for (const std::string& c : col) out.text += c + last_end;
    out.changed = true;
  }
  return out;
}

// COLB and COLA lines each follow a REM naming their anchor, with COL lines between them. COLR
// patterns are not written, and every line ends in LF.
std::string configNewText(const ConfigLists& lists) {
  std::string out;
  for (const AnchoredLine& e : lists.colb)
    out += formatText("REM Insert before '%s' statement\n", {e.anchor}) + e.line + "\n";
  for (const std::string& c : lists.col) out += c + "\n";
  for (const AnchoredLine& e : lists.cola)
    out += formatText("REM Insert after '%s' statement\n", {e.anchor}) + e.line + "\n";
  return out;
}

std::string configQuestion(const ConfigLists& lists, const std::string& install_to) {
  std::vector<std::string> shown;
  for (const std::string& c : lists.col) shown.push_back(c);
  for (const AnchoredLine& e : lists.colb) shown.push_back(e.line);
  for (const AnchoredLine& e : lists.cola) shown.push_back(e.line);
  // COLR patterns count but are not shown: one COL line plus one pattern gives the plural form
  // with one line listed. No entries at all also take the plural form.
  size_t count = shown.size() + lists.colr.size();
  std::string text;
  if (count == 1) {
    // A lone COLR pattern takes this form too, its line left empty: patterns are not shown.
    text = std::string(installString(str::kConfigLineNeeded)) + "\n\n   " + (shown.empty() ? "" : shown[0]) + "\n\n" +
           installString(str::kConfigAddIt);
  } else {
    text = installString(str::kConfigLinesNeeded);
    for (const std::string& s : shown) text += "\n   " + s;
    text += std::string("\n\n") + installString(str::kConfigAddThem);
  }
  return text + formatText(installString(str::kConfigNewIn), {install_to});
}

}  // namespace zav::install
