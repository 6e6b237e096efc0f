// hoststore.h - the host's object store: what the host data store would hold
// after applying the managed-resource-object commands the agent sends.
//
// The store applies one received buffer at a time and only as a whole: a
// buffer is first checked to be complete on its own (it opens with a function
// header, every object body follows its "CN"/"NR" header, no header or object
// is left without its rest at the end, purge and delink records are whole) and
// is refused without any change otherwise. The store owns every object; the
// pointers it hands out stay valid until the next apply.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ptxread.h"

namespace zavhost {

// An attribute written with "FN": its data type and data.
struct Attribute {
  int dataType = 0;
  std::string data;
  bool operator==(const Attribute&) const = default;
};

// A link of an object. Parent links ("LP", "LPA", "LA") leave the two field
// identifiers empty; four-part links ("L") carry both.
struct Link {
  std::string field;
  std::string thisId;
  std::string otherClass;
  std::string otherName;
  std::string otherId;
  bool operator==(const Link&) const = default;
};

struct StoredObject {
  std::string cls;
  std::string name;
  std::map<std::string, Attribute> attributes;     // by four-character identifier
  std::map<std::string, std::string> namedFields;  // "TN", "LRR", "CommandRoutingAddress", ...
  std::vector<Link> links;
  uint64_t generation = 0;  // last RESET epoch in which it was written

  // The attribute's data, or an empty text.
  std::string attribute(const std::string& id) const;
};

using ObjectKey = std::pair<std::string, std::string>;  // class, name

struct ApplyResult {
  bool applied = false;
  std::string error;  // why the buffer was refused
};

struct StoreCounters {
  uint64_t buffersApplied = 0;
  uint64_t buffersRefused = 0;
  uint64_t objectsWritten = 0;
  uint64_t objectsPurged = 0;
  uint64_t linksRemoved = 0;
};

class ObjectStore {
 public:
  // A whole buffer text: header and fields.
  ApplyResult applyBuffer(std::string_view text);
  // The fields of one buffer, already read.
  ApplyResult applyFields(const std::vector<PtxField>& fields);

  // Checks that the fields apply on their own, without changing the store.
  static ApplyResult check(const std::vector<PtxField>& fields);

  const StoredObject* find(const std::string& cls, const std::string& name) const;
  const std::map<ObjectKey, StoredObject>& objects() const { return objects_; }
  const StoreCounters& counters() const { return counters_; }

  // The object an object hangs under: its parent link ("LP"/"LPA") to an
  // object in the store, else (a layout) the first other object it links to.
  const StoredObject* parentOf(const StoredObject& object) const;

  // Puts back objects kept elsewhere (a host's database) as they were, with
  // the RESET epoch they were written in. Replaces an object of the same key.
  void restore(StoredObject object);
  uint64_t generation() const { return generation_; }
  void setGeneration(uint64_t generation) { generation_ = generation; }

  // The topology as an indented tree: each object under its parent
  // ("LP"/"LPA" to an object in the store).
  std::string textTree() const;
  // The topology as a Graphviz digraph: parent links solid, "L" links dashed,
  // objects filled by class (a legend names them), offline systems in red.
  std::string dot() const;

 private:
  struct Cursor;
  void applyField(Cursor& cursor, const PtxField& field);
  void openObject(Cursor& cursor);
  void removeLink(StoredObject& object, const Link& link);
  void printTree(std::string& out, const ObjectKey& key, int depth,
                 const std::multimap<ObjectKey, ObjectKey>& children,
                 std::vector<ObjectKey>& path) const;

  std::map<ObjectKey, StoredObject> objects_;
  uint64_t generation_ = 0;
  bool resetOpen_ = false;
  StoreCounters counters_;
};

// How the store shows an object: its class and display name (or the last
// part of its name) and, when it differs, its instance name.
std::string objectLabel(const StoredObject& object);
// What the agent's class stands for ("system", "process", ...); "" for others.
std::string classMeaning(const std::string& cls);
// A real system the workstation cannot reach (its display status).
bool isOffline(const StoredObject& object);

// Parses a link field's value into a Link (field name given); false when it
// has neither the parent shape (N, R) nor the four-part shape (N, N, R, N).
bool parseLink(const std::string& field, const std::string& value, Link& out);

}  // namespace zavhost
