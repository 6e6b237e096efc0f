// hoststore.cpp - applying received topology buffers to the host's object
// store (see hoststore.h). A buffer is checked completely before anything is
// applied, so a refused buffer leaves the store as it was.
#include "hoststore.h"

#include <algorithm>
#include <set>

namespace zavhost {
namespace {

// The header function in force while a buffer is walked; None before the first header and after a
// closing or standalone function such as RESET or PURGE_OLD.
enum class Func { None, Build, Rebuild, Purge, Delink };

// Sets `f` only for the four header functions and returns false otherwise, leaving `f` untouched,
// so callers must initialise it themselves.
bool isHeaderFunction(const std::string& v, Func& f) {
  if (v == "BUILD") f = Func::Build;
  else if (v == "REBUILD") f = Func::Rebuild;
  else if (v == "PURGE") f = Func::Purge;
  else if (v == "DELINKAB") f = Func::Delink;
  else return false;
  return true;
}

bool isClosing(const std::string& v) { return v == "COMPLETE" || v == "HAVEDATA" || v == "NODATA"; }
// LP, LPA and LA point from an object to a parent; isLinkField adds the plain link L, whose value
// may also carry identifiers at both ends.
bool isParentLinkField(const std::string& n) { return n == "LP" || n == "LPA" || n == "LA"; }
bool isLinkField(const std::string& n) { return isParentLinkField(n) || n == "L"; }

// An empty string passes, so callers that need a length check it themselves.
bool isHex(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

// "FN" value: identifier (4), data type (2 hex digits), data; numbers are 8
// hex digits.
bool parseAttribute(const std::string& value, std::string& id, Attribute& out) {
  // Example: "0BD00A00000082" gives id "0BD0", type "0A" = 10 and data "00000082", which is
  // accepted because types 10 and 21 (hex "0A" and "15") need exactly 8 hex digits; data of other
  // types is not checked.
  if (value.size() < 6) return false;
  id = value.substr(0, 4);
  std::string dt = value.substr(4, 2);
  if (!isHex(dt)) return false;
  // Cannot throw: the two characters were just checked to be hex, so the value lies in 0..255.
  out.dataType = std::stoi(dt, nullptr, 16);
  out.data = value.substr(6);
  if (out.dataType == 10 || out.dataType == 21) return out.data.size() == 8 && isHex(out.data);
  return true;
}

// What a checked field stream looks like while it is walked.
struct CheckState {
  // The header function whose records are being checked.
  Func func = Func::None;
  bool objectOpen = false;     // "CN"/"NR" seen, record may still need its rest
  bool expectName = false;     // "CN" seen, "NR" must follow
  bool recordDone = true;      // purge record has "P_S", delink record has its link
};

// Checks one field against the state left by the fields before it and updates that state. Returns
// an error naming the field's 1-based position, or an empty string when the field fits.
std::string checkField(CheckState& s, const PtxField& f, size_t index) {
  auto where = " (field " + std::to_string(index + 1) + " \"" + f.name + "\")";
  // The field right after CN or CR must be NR. It opens the object, and a purge or delink record
  // stays incomplete until its P_S or its single link arrives.
  if (s.expectName) {
    if (f.name != "NR") return "class field without its name" + where;
    s.expectName = false;
    s.objectOpen = true;
    s.recordDone = (s.func != Func::Purge && s.func != Func::Delink);
    return {};
  }
  if (f.name == "FUNC") {
    Func next;
    // `next` is read only when `header` is true, so leaving it uninitialised otherwise is
    // harmless.
    bool header = isHeaderFunction(f.value, next);
    bool standalone = f.value == "RESET" || f.value == "PURGE_OLD";
    if (!header && !standalone && !isClosing(f.value)) return "unknown function \"" + f.value + "\"" + where;
    // A new function may not cut short a purge or delink record that still lacks its status or
    // link.
    if (!s.recordDone) return "incomplete purge or delink record" + where;
    // A header with nothing after it (the next function, or the end) is
    // harmless to a store that applies commands in order: the agent writes
    // one for a system whose operating system has no real object.
    s.func = header ? next : Func::None;
    // Every function closes the open object, so object fields between a function and the next CN
    // or CR are refused.
    s.objectOpen = false;
    return {};
  }
  if (f.name == "CN" || f.name == "CR") {
    // After a closing or standalone function, `func` is None, so a class field needs a fresh
    // header first.
    if (s.func == Func::None) return "object outside a function" + where;
    if (!s.recordDone) return "incomplete purge or delink record" + where;
    s.expectName = true;
    return {};
  }
  if (f.name == "NR") return "name without class" + where;
  if (!s.objectOpen) return "object field outside an object" + where;
  // A purge record holds exactly one field, P_S. A second P_S, or any other field, is refused.
  if (s.func == Func::Purge) {
    if (f.name != "P_S" || s.recordDone) return "purge record holds more than its status" + where;
    s.recordDone = true;
    return {};
  }
  if (f.name == "P_S") return "purge status outside a purge" + where;
  // A delink record holds exactly one link field, then falls through so that the link's value is
  // also checked below.
  if (s.func == Func::Delink) {
    if (!isLinkField(f.name) || s.recordDone) return "delink record holds more than one link" + where;
    s.recordDone = true;
  }
  // Values are checked with the same parsers that applyField uses, so applyField can ignore their
  // results.
  if (f.name == "FN") {
    std::string id;
    Attribute a;
    if (!parseAttribute(f.value, id, a)) return "malformed attribute" + where;
  } else if (isLinkField(f.name)) {
    Link l;
    if (!parseLink(f.name, f.value, l)) return "malformed link" + where;
  }
  return {};
}

// The text after the last '=', or the whole name when there is none.
std::string shortName(const std::string& name) {
  auto eq = name.rfind('=');
  return eq == std::string::npos ? name : name.substr(eq + 1);
}

// Escapes quotes and backslashes and turns control characters such as newlines into '?', so the
// label stays one quoted DOT string.
std::string dotEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
  }
  return out;
}

}  // namespace

std::string objectLabel(const StoredObject& o) {
  std::string display = o.attribute("0BD0");
  // The display attribute 0BD0 names the object when present; otherwise the last '='-part of its
  // name does. 0FBB is added in brackets when it says something else.
  std::string text = o.cls + " " + (display.empty() ? shortName(o.name) : display);
  std::string instance = o.attribute("0FBB");
  if (!instance.empty() && instance != display) text += " [" + instance + "]";
  return text;
}

namespace {
std::string label(const StoredObject& o) { return objectLabel(o); }
}  // namespace

std::string StoredObject::attribute(const std::string& id) const {
  auto it = attributes.find(id);
  return it == attributes.end() ? std::string() : it->second.data;
}

// Two shapes are accepted: parts N,R (other class and name), or N,N,R,N (this end's id, other
// class, other name, other end's id). `out` is reset first, so ids of the short shape stay empty.
bool parseLink(const std::string& field, const std::string& value, Link& out) {
  std::vector<LinkPart> parts;
  if (!readLinkParts(value, parts)) return false;
  out = Link{};
  out.field = field;
  if (parts.size() == 2 && parts[0].letter == 'N' && parts[1].letter == 'R') {
    out.otherClass = parts[0].text;
    out.otherName = parts[1].text;
    return true;
  }
  if (parts.size() == 4 && parts[0].letter == 'N' && parts[1].letter == 'N' && parts[2].letter == 'R' &&
      parts[3].letter == 'N') {
    out.thisId = parts[0].text;
    out.otherClass = parts[1].text;
    out.otherName = parts[2].text;
    out.otherId = parts[3].text;
    return true;
  }
  return false;
}

// Validates a whole field list without touching the store. It must open with FUNC and must not end
// inside a class/name pair or an unfinished purge or delink record.
ApplyResult ObjectStore::check(const std::vector<PtxField>& fields) {
  if (fields.empty()) return {false, "empty buffer"};
  if (fields.front().name != "FUNC") return {false, "buffer does not open with a function header"};
  CheckState s;
  for (size_t i = 0; i < fields.size(); ++i) {
    std::string error = checkField(s, fields[i], i);
    if (!error.empty()) return {false, error};
  }
  if (s.expectName) return {false, "buffer ends in a class field without its name"};
  if (!s.recordDone) return {false, "buffer ends in an incomplete purge or delink record"};
  return {true, {}};
}

// A buffer that cannot even be read counts as refused, the same as one that fails the field check.
ApplyResult ObjectStore::applyBuffer(std::string_view text) {
  PtxBuffer buffer;
  std::string error;
  if (!readPtxBuffer(text, buffer, error)) {
    ++counters_.buffersRefused;
    return {false, error};
  }
  return applyFields(buffer.fields);
}

// Where applyField stands in the buffer: the current function, the class from the last CN/CR, and
// the key and object opened by the last NR.
struct ObjectStore::Cursor {
  Func func = Func::None;
  std::string cls;
  StoredObject* object = nullptr;  // the open object (null for a purge/delink of an unknown one)
  ObjectKey key;
};

// The whole buffer is checked before the first field is applied, so applying never stops half way
// through. applyField relies on that check and skips its own error handling.
ApplyResult ObjectStore::applyFields(const std::vector<PtxField>& fields) {
  ApplyResult result = check(fields);
  if (!result.applied) {
    ++counters_.buffersRefused;
    return result;
  }
  Cursor cursor;
  for (const PtxField& field : fields) applyField(cursor, field);
  ++counters_.buffersApplied;
  return result;
}

// Purge and delink never create an object: for an unknown key, `object` stays null and its fields
// are ignored. BUILD adds to an existing object's attributes and links, while REBUILD replaces
// them.
void ObjectStore::openObject(Cursor& c) {
  auto it = objects_.find(c.key);
  if (c.func == Func::Purge || c.func == Func::Delink) {
    c.object = it == objects_.end() ? nullptr : &it->second;
    return;
  }
  if (it == objects_.end()) {
    it = objects_.emplace(c.key, StoredObject{}).first;
    it->second.cls = c.key.first;
    it->second.name = c.key.second;
  } else if (c.func == Func::Rebuild) {
    // Written anew: what it held before is replaced.
    StoredObject fresh;
    fresh.cls = c.key.first;
    fresh.name = c.key.second;
    it->second = std::move(fresh);
  }
  // Stamping the current generation is what keeps a written object alive through the next
  // PURGE_OLD.
  it->second.generation = generation_;
  c.object = &it->second;
  ++counters_.objectsWritten;
}

void ObjectStore::applyField(Cursor& c, const PtxField& f) {
  if (f.name == "FUNC") {
    Func next = Func::None;
    // The result is ignored on purpose: for RESET, PURGE_OLD and the closing functions, `next`
    // stays None.
    isHeaderFunction(f.value, next);
    c.func = next;
    c.object = nullptr;
    // RESET raises the generation, and PURGE_OLD then erases every object not written since.
    // Example: generation 3, RESET makes it 4, the objects rebuilt carry 4, and PURGE_OLD erases
    // those still at 3. PURGE_OLD does nothing unless a RESET came first, in this buffer or an
    // earlier one.
    if (f.value == "RESET") {
      ++generation_;
      resetOpen_ = true;
    } else if (f.value == "PURGE_OLD" && resetOpen_) {
      std::erase_if(objects_, [&](const auto& entry) {
        bool stale = entry.second.generation < generation_;
        // Adds 1 for each stale object and 0 otherwise.
        counters_.objectsPurged += stale;
        return stale;
      });
      resetOpen_ = false;
    }
    return;
  }
  if (f.name == "CN" || f.name == "CR") {
    c.cls = f.value;
    return;
  }
  if (f.name == "NR") {
    c.key = {c.cls, f.value};
    openObject(c);
    return;
  }
  // Whatever the status value, a purge record erases the object when it is known.
  if (f.name == "P_S") {
    if (c.object) {
      objects_.erase(c.key);
      ++counters_.objectsPurged;
    }
    c.object = nullptr;
    return;
  }
  // Fields of a purge or delink record whose object is not in the store are dropped.
  if (!c.object) return;
  if (isLinkField(f.name)) {
    Link link;
    parseLink(f.name, f.value, link);
    if (c.func == Func::Delink) {
      removeLink(*c.object, link);
    } else if (std::find(c.object->links.begin(), c.object->links.end(), link) == c.object->links.end()) {
      c.object->links.push_back(std::move(link));
    }
    return;
  }
  if (f.name == "FN") {
    std::string id;
    Attribute a;
    parseAttribute(f.value, id, a);
    c.object->attributes[id] = std::move(a);
    return;
  }
  // Any other field is kept by name, and a later value replaces an earlier one.
  c.object->namedFields[f.name] = f.value;
}

// Puts the object in as given, replacing any with the same class and name, with its own generation
// and without touching the counters.
void ObjectStore::restore(StoredObject object) {
  ObjectKey key{object.cls, object.name};
  objects_[key] = std::move(object);
}

// Matches on field, other class and other name; only a plain L link must also match both
// identifiers. The counter grows by the number of links erased, which may be zero.
void ObjectStore::removeLink(StoredObject& object, const Link& link) {
  auto before = object.links.size();
  std::erase_if(object.links, [&](const Link& l) {
    if (l.field != link.field || l.otherClass != link.otherClass || l.otherName != link.otherName) return false;
    return link.field != "L" || (l.thisId == link.thisId && l.otherId == link.otherId);
  });
  counters_.linksRemoved += before - object.links.size();
}

const StoredObject* ObjectStore::find(const std::string& cls, const std::string& name) const {
  auto it = objects_.find({cls, name});
  return it == objects_.end() ? nullptr : &it->second;
}

// The parent link to an object in the store; an object with none (a layout)
// hangs under the first object it links to.
const StoredObject* ObjectStore::parentOf(const StoredObject& object) const {
  // LP and LPA links are tried first, in link order, and the first target held in the store wins.
  // LA links are never used here.
  for (const Link& l : object.links) {
    if (l.field != "LP" && l.field != "LPA") continue;
    if (const StoredObject* parent = find(l.otherClass, l.otherName)) return parent;
  }
  for (const Link& l : object.links) {
    // Only when no parent is found does a plain L link decide; a link to the object itself is
    // skipped.
    if (l.field != "L") continue;
    if (const StoredObject* linked = find(l.otherClass, l.otherName)) {
      if (linked != &object) return linked;
    }
  }
  return nullptr;
}

// `path` holds the keys from the root down to here, so an object met again along its own branch is
// skipped instead of recursing without end. Each level is indented by two spaces.
void ObjectStore::printTree(std::string& out, const ObjectKey& key, int depth,
                            const std::multimap<ObjectKey, ObjectKey>& children,
                            std::vector<ObjectKey>& path) const {
  if (std::find(path.begin(), path.end(), key) != path.end()) return;  // a loop of parent links
  out.append(static_cast<size_t>(depth) * 2, ' ');
  out += label(objects_.at(key)) + "\n";
  path.push_back(key);
  auto range = children.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) printTree(out, it->second, depth + 1, children, path);
  path.pop_back();
}

// An object whose parent is in the store is listed under that parent; every other object is a
// root.
std::string ObjectStore::textTree() const {
  std::multimap<ObjectKey, ObjectKey> children;
  std::vector<ObjectKey> roots;
  for (const auto& [key, object] : objects_) {
    const StoredObject* parent = parentOf(object);
    if (parent) {
      children.emplace(ObjectKey{parent->cls, parent->name}, key);
    } else {
      roots.push_back(key);
    }
  }
  std::string out;
  std::vector<ObjectKey> path;
  for (const ObjectKey& root : roots) printTree(out, root, 0, children, path);
  return out;
}

namespace {

// Fill colours of the classes the agent writes, and what they stand for.
struct ClassStyle {
  const char* cls;
  const char* colour;
  const char* meaning;
};
constexpr ClassStyle kClassStyles[] = {
    {"07D3", "#e0e0e0", "view"},          {"0812", "#f4c27a", "group"},
    {"0803", "#f7e08a", "system (aggregate)"}, {"0813", "#9fd3f0", "system"},
    {"0814", "#c7b8ea", "security monitor"}, {"0815", "#b5e3b5", "process manager"},
    {"0816", "#d8f2d0", "process"},       {"0817", "#f3b6c8", "monitor manager"},
    {"0818", "#fadbe4", "monitor"},
};
constexpr const char* kOtherColour = "#ffffff";
// Display status of a real system that cannot be reached (8 hex digits).
constexpr const char* kOfflineStatus = "00000082";

// A linear search of the class table; null for a class it does not list.
const ClassStyle* styleOf(const std::string& cls) {
  for (const ClassStyle& style : kClassStyles) {
    if (cls == style.cls) return &style;
  }
  return nullptr;
}

std::string nodeLine(size_t id, const StoredObject& object) {
  const ClassStyle* style = styleOf(object.cls);
  const bool offline = isOffline(object);
  std::string line = "  n" + std::to_string(id) + " [label=\"" + dotEscape(label(object));
  if (offline) line += "\\n(offline)";
  line += std::string("\", fillcolor=\"") + (style ? style->colour : kOtherColour) + "\"";
  if (offline) line += ", color=\"#c00000\", penwidth=3, fontcolor=\"#c00000\", style=\"filled,bold,dashed\"";
  return line + "];\n";
}

// A key to the colours of the classes present, and to the offline mark.
std::string legend(const std::set<std::string>& classes, bool anyOffline) {
  // Legend entries appear only for classes present, in table order. They are chained by invisible
  // edges so they are laid out together: n entries need n-1 edges, hence the loop from 1.
  std::string out = "  subgraph cluster_legend {\n    label=\"classes\"; fontsize=10; color=\"#999999\";\n";
  int n = 0;
  for (const ClassStyle& style : kClassStyles) {
    if (classes.count(style.cls) == 0) continue;
    out += "    k" + std::to_string(n++) + " [label=\"" + std::string(style.cls) + " " + style.meaning +
           "\", fillcolor=\"" + style.colour + "\", fontsize=10];\n";
  }
  if (anyOffline) {
    out += "    k" + std::to_string(n++) +
           " [label=\"offline system\", fillcolor=\"#ffffff\", color=\"#c00000\", penwidth=3, "
           "fontcolor=\"#c00000\", style=\"filled,bold,dashed\", fontsize=10];\n";
  }
  for (int i = 1; i < n; ++i) out += "    k" + std::to_string(i - 1) + " -> k" + std::to_string(i) + " [style=invis];\n";
  return out + "  }\n";
}

}  // namespace

std::string classMeaning(const std::string& cls) {
  const ClassStyle* style = styleOf(cls);
  return style ? style->meaning : "";
}

// Compares the display status attribute 0BD2 with kOfflineStatus, as exact text.
bool isOffline(const StoredObject& object) { return object.attribute("0BD2") == kOfflineStatus; }

// Node ids follow the iteration order of the store. Each edge runs from the linked object to the
// object holding the link, dashed for a plain L link. The legend is left out when the store is
// empty.
std::string ObjectStore::dot() const {
  std::map<ObjectKey, size_t> ids;
  std::set<std::string> classes;
  bool anyOffline = false;
  std::string out =
      "digraph topology {\n  rankdir=LR;\n  node [shape=box, style=filled, fontname=\"Helvetica\"];\n";
  for (const auto& [key, object] : objects_) {
    size_t id = ids.size();
    ids[key] = id;
    classes.insert(object.cls);
    anyOffline = anyOffline || isOffline(object);
    out += nodeLine(id, object);
  }
  for (const auto& [key, object] : objects_) {
    std::set<size_t> seen;
    for (const Link& l : object.links) {
      auto target = ids.find({l.otherClass, l.otherName});
      // Links to objects not in the store are dropped, and only the first link to a given target
      // draws an edge, so that link alone decides the style.
      if (target == ids.end() || !seen.insert(target->second).second) continue;
      out += "  n" + std::to_string(target->second) + " -> n" + std::to_string(ids[key]);
      out += l.field == "L" ? " [style=dashed];\n" : ";\n";
    }
  }
  if (!objects_.empty()) out += legend(classes, anyOffline);
  out += "}\n";
  return out;
}

}  // namespace zavhost
