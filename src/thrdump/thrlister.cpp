// thrlister.cpp - reading the databases, the per-document and per-item
// routines, and the report.
#include "thrdump/thrlister.h"

#include <utility>

#include "thrdump/thrvalue.h"

namespace zav::thrdump {
namespace {

// build_flag_ compares the database build with this value; it decides where events are read and
// which item numbers carry event names, conditions and thresholds.
constexpr uint16_t kBuildWithEventsDatabase = 118;  // above it, events live in EVENTS4.LGD
// Set after NAMES.LGD is searched, so it replaces any value a Server document there gave.
constexpr int32_t kEventsServerValue = 900;
constexpr int kServerValueItem = 25;

// Closes a database handle when the reading ends, however it ends.
class OpenDatabase {
 public:
  OpenDatabase() = default;
  ~OpenDatabase() { close(); }
  OpenDatabase(const OpenDatabase&) = delete;
  OpenDatabase& operator=(const OpenDatabase&) = delete;
  // Closing first lets one wrapper move from NAMES.LGD to EVENTS4.LGD without keeping the first
  // handle open.
  QNTSTATUS open(const char* name) { close(); return qnt_db_open(name, &handle_); }
  void close() {
    // exchange zeroes the handle before closing, so the destructor after an explicit close does
    // nothing.
    if (handle_) qnt_db_close(std::exchange(handle_, 0));
  }
  QNTHANDLE get() const { return handle_; }

 private:
  QNTHANDLE handle_ = 0;
};

const char* typeText(char type) {
  switch (type) {
    case 'C': return "Comm/Net";
    case 'E': return "Resource";
    case 'M': return "Mail";
    case 'R': return "Replication";
    case 'S': return "Server";
    default: return "";
  }
}

const char* stateText(char state) {
  switch (state) {
    case 'G': return "Normal";
    case 'B': return "Abnormal ";
    default: return "";
  }
}

std::string format(const char* fmt, auto... args) {
  // The first call only measures the text. The second gets n + 1 bytes, which leaves room for the
  // zero std::string keeps after its n characters. A negative count gives an empty string.
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

}  // namespace

void printMessage(uint16_t id, std::initializer_list<std::string_view> inserts) {
  // string_view inserts need not end in a zero, so each is copied into a std::string whose c_str
  // stays valid until qnt_print_message returns.
  std::vector<std::string> texts(inserts.begin(), inserts.end());
  std::vector<const char*> pointers;
  for (const auto& t : texts) pointers.push_back(t.c_str());
  qnt_print_message(id, 0, static_cast<int>(pointers.size()), pointers.data());
}

ThrLister::ThrLister(std::FILE* errors) : errors_(errors), categories_(makeCategories()) {}

bool ThrLister::readDatabases() {
  OpenDatabase db;
  if (db.open("NAMES.LGD") != QNT_OK) {
    printMessage(13062);
    return false;
  }
  uint16_t build = 0;
  // When the build cannot be read, build_flag_ keeps the value it already had.
  if (QNTSTATUS st = qnt_db_build(db.get(), &build); st != QNT_OK)
    printMessage(13063, {std::to_string(st)});
  else
    build_flag_ = build > kBuildWithEventsDatabase;
  printMessage(13064, {build_flag_ ? "4" : "3"});
  if (!searchDatabase(db.get(), "Servers", 13065)) return false;
  if (build_flag_) {
    server_value_ = kEventsServerValue;
    // The same wrapper is reused, so any early return below still closes EVENTS4.LGD through its
    // destructor.
    db.close();
    if (db.open("EVENTS4.LGD") != QNT_OK) {
      printMessage(13066, {"EVENTS4.LGD"});
      printMessage(13067);
      return false;
    }
    if (!searchDatabase(db.get(), nullptr, 13068)) return false;
  }
  return true;
}

bool ThrLister::searchDatabase(QNTHANDLE db, const char* view, uint16_t failure_message) {
  // db_ is valid only during the search, for the readDocument calls made back from it, and is
  // cleared afterwards.
  db_ = db;
  QNTSTATUS st = qnt_search(db, nullptr, view, 0, 1, nullptr, &ThrLister::documentRoutine, this);
  db_ = 0;
  if (st != QNT_OK) printMessage(failure_message);
  return st == QNT_OK;
}

QNTSTATUS ThrLister::documentRoutine(void* self, QNTNOTEID id) {
  return static_cast<ThrLister*>(self)->readDocument(id);
}

QNTSTATUS ThrLister::readDocument(QNTNOTEID id) {
  uint16_t class_bits = 0;
  if (QNTSTATUS st = qnt_doc_info(db_, id, &class_bits); st != QNT_OK) {
    std::fprintf(errors_, "Error: unable to get info re: note %#010lx\n", static_cast<unsigned long>(id));
    return st;
  }
  size_t cls = classIndex(class_bits);
  ++class_counts_[cls];
  QNTHANDLE doc = 0;
  if (QNTSTATUS st = qnt_doc_open(db_, id, 0, &doc); st != QNT_OK) {
    std::fprintf(errors_, "Error: unable to open %s note.\n", className(cls));
    return st;
  }
  startDocument();
  QNTSTATUS result = qnt_item_scan(doc, &ThrLister::itemRoutine, this);
  if (result != QNT_OK) std::fprintf(errors_, "Error: unable to scan %s note.\n", className(cls));
  if (QNTSTATUS st = qnt_doc_close(doc); st != QNT_OK) {
    std::fprintf(errors_, "Error: unable to close note.\n");
    if (result == QNT_OK) result = st;
  }
  return result;
}

// Each document starts from blank pending values, so nothing of one
// document's event or monitor leaks into the next.
void ThrLister::startDocument() {
  kind_ = Kind::kNone;
  item_number_ = 0;
  go_on_ = true;
  event_type_ = ' ';
  event_state_ = ' ';
  event_method_.clear();
  monitor_category_.clear();
  monitor_statistic_.clear();
  monitor_condition_ = ' ';
}

QNTSTATUS ThrLister::itemRoutine(void* self, uint16_t, const char* name, uint16_t name_length,
                                 const void* value, uint32_t value_length) {
  // Always returns QNT_OK: ignoring a document is handled through go_on_, not through the scan's
  // status. A null name is read as empty.
  static_cast<ThrLister*>(self)->readItem(std::string_view(name, name ? name_length : 0), value,
                                          value_length);
  return QNT_OK;
}

void ThrLister::readItem(std::string_view name, const void* value, uint32_t length) {
  // Once go_on_ is false, every later item of the document is skipped.
  if (!go_on_) return;
  // Items are read by position. The first must be a Form naming the document kind, and the second
  // a flag starting with 1 or 0.
  int number = ++item_number_;
  if (number == 1) {
    auto form = textValue(value, length);
    if (name != "Form" || !form) return ignoreDocument();
    if (*form == "Statistic Monitor") kind_ = Kind::kMonitor;
    else if (*form == "Event") kind_ = Kind::kEvent;
    else if (*form == "Server") kind_ = Kind::kServer;
    else ignoreDocument();
    return;
  }
  if (number == 2) {
    auto enabled = textValue(value, length);
    if (!enabled || enabled->empty() || ((*enabled)[0] != '1' && (*enabled)[0] != '0')) ignoreDocument();
    return;
  }
  // Beyond the first two items, only items 4 to 10 and item 25 matter; item 3 and items 11 to 24
  // are dropped.
  if ((number < 4 || number > 10) && number != kServerValueItem) return;
  switch (kind_) {
    case Kind::kEvent: return readEventItem(number, value, length);
    case Kind::kMonitor: return readMonitorItem(number, value, length);
    case Kind::kServer:
      if (number == kServerValueItem) {
        if (auto v = numberValue(value, length)) server_value_ = *v;
      }
      return;
    case Kind::kNone: return;
  }
}

void ThrLister::readEventItem(int number, const void* value, uint32_t length) {
  // Builds above 118 put the event name at item 10, older ones at item 7.
  const int name_item = build_flag_ ? 10 : 7;
  auto text = textValue(value, length);
  char first = text && !text->empty() ? (*text)[0] : '\0';
  if (number == 4) {
    // The first character of item 4 picks the type. Codes 2, 6 and 8 are named in a message and
    // the document is ignored, as it is for any unknown code.
    switch (first) {
      case '1': event_type_ = 'C'; break;
      case '3': event_type_ = 'M'; break;
      case '4': event_type_ = 'R'; break;
      case '5': event_type_ = 'E'; break;
      case '7': event_type_ = 'S'; break;
      case '2': printMessage(13069, {"Security"}); return ignoreDocument();
      case '6': printMessage(13069, {"Misc"}); return ignoreDocument();
      case '8': printMessage(13069, {"Statistic"}); return ignoreDocument();
      default: return ignoreDocument();
    }
  } else if (number == 5) {
    // A 5 means normal and other digits from 1 to 6 mean abnormal; anything else leaves the state
    // blank.
    if (first == '5') event_state_ = 'G';
    else if (first >= '1' && first <= '6') event_state_ = 'B';
  } else if (number == 6) {
    event_method_ = text ? *text : std::string();
    // These methods are reported and the document is ignored, so no event with them reaches the
    // list.
    if (event_method_ == "Mail" || event_method_ == "Log" || event_method_ == "PAGE" ||
        event_method_ == "Relay") {
      printMessage(13070, {event_method_});
      return ignoreDocument();
    }
  } else if (number == name_item && text) {
    // The event is recorded when its name item arrives. It takes the type, state and method read
    // from earlier items, with the method and name cut to their limits.
    events_.push_back(EventRecord{event_type_, event_state_, event_method_.substr(0, kMethodLimit),
                                  shortName(*text).substr(0, kNameLimit)});
  }
}

void ThrLister::readMonitorItem(int number, const void* value, uint32_t length) {
  // Builds above 118 move the condition and the threshold one item later.
  const int condition_item = build_flag_ ? 6 : 5;
  const int threshold_item = build_flag_ ? 7 : 6;
  if (number == 4) {
    // A text A.B gives category A and statistic B; with no dot, the whole text is the category and
    // the statistic is empty.
    std::string text = textValue(value, length).value_or("");
    size_t dot = text.find('.');
    monitor_category_ = text.substr(0, dot);
    monitor_statistic_ = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  } else if (number == condition_item) {
    auto text = textValue(value, length);
    if (text && !text->empty()) monitor_condition_ = (*text)[0];
  } else if (number == threshold_item) {
    // Only a numeric threshold stores the monitor, together with the condition read from the
    // earlier item.
    if (auto threshold = numberValue(value, length)) setMonitor(*threshold);
  }
}

void ThrLister::setMonitor(int32_t threshold) {
  for (auto& category : categories_) {
    // The first category with that name decides: if none of its statistics match, nothing is
    // stored and later categories are not tried.
    if (category.name != monitor_category_) continue;
    for (auto& stat : category.stats) {
      if (stat.name != monitor_statistic_) continue;
      stat.set = 1;
      stat.condition = monitor_condition_;
      stat.threshold = threshold;
      category.found = true;
      return;
    }
    return;
  }
}

void ThrLister::printReport() const {
  printMessage(13071, {std::to_string(server_value_)});
  for (const auto& category : categories_) {
    // found is set only when a statistic was stored, so categories without one are left out.
    if (!category.found) continue;
    printMessage(13072, {category.name});
    printMessage(13073);
    printMessage(13074);
    for (const auto& stat : category.stats) {
      if (!stat.set) continue;
      printMessage(13058, {format("              %s      %c %d\n", stat.name.c_str(), stat.condition,
                                  static_cast<int>(stat.threshold))});
    }
  }
  printMessage(13075);
  printMessage(13076);
  for (const auto& event : events_) {
    printMessage(13058, {format("%s       %s   %s       %s\n", typeText(event.type),
                                stateText(event.state), event.method.c_str(), event.name.c_str())});
  }
}

}  // namespace zav::thrdump
