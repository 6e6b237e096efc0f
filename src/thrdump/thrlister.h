// thrlister.h - the event-forwarding lister: reads the server's monitor and
// event documents through the groupware library and prints the report.
//
// The lister owns its tables and the event records; the databases it opens
// are closed before readDatabases returns. Messages go through the library's
// message output; per-document errors go to the `errors` stream the owner
// passes (not owned, must outlive the lister).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "qntapi.h"
#include "thrdump/thrtables.h"

namespace zav::thrdump {

struct EventRecord {
  char type = ' ';     // C, M, R, E or S
  char state = ' ';    // G or B
  std::string method;  // at most kMethodLimit characters
  std::string name;    // shortened, at most kNameLimit characters
};

class ThrLister {
 public:
  explicit ThrLister(std::FILE* errors);

  // Makes room for the usual number of event records (the table grows past
  // it when needed). Throws std::bad_alloc when there is no memory.
  void reserveEvents(size_t count) { events_.reserve(count); }

  // Reads "NAMES.LGD" and, above build 118, "EVENTS4.LGD". False when a
  // database step failed: its message was printed and nothing should be reported.
  bool readDatabases();

  // Prints the report of what was read.
  void printReport() const;

  // What was read (for tests).
  const std::vector<Category>& categories() const { return categories_; }
  const std::vector<EventRecord>& events() const { return events_; }
  unsigned classCount(size_t index) const { return class_counts_.at(index); }
  int32_t serverValue() const { return server_value_; }

 private:
  enum class Kind { kNone, kMonitor, kEvent, kServer };

  bool searchDatabase(QNTHANDLE db, const char* view, uint16_t failure_message);
  static QNTSTATUS documentRoutine(void* self, QNTNOTEID id);
  static QNTSTATUS itemRoutine(void* self, uint16_t flags, const char* name, uint16_t name_length,
                               const void* value, uint32_t value_length);
  QNTSTATUS readDocument(QNTNOTEID id);
  void startDocument();
  void readItem(std::string_view name, const void* value, uint32_t length);
  void readEventItem(int number, const void* value, uint32_t length);
  void readMonitorItem(int number, const void* value, uint32_t length);
  void setMonitor(int32_t threshold);
  void ignoreDocument() { go_on_ = false; }

  std::FILE* errors_;
  QNTHANDLE db_ = 0;
  bool build_flag_ = false;
  int32_t server_value_ = 0;

  // The document being scanned.
  Kind kind_ = Kind::kNone;
  int item_number_ = 0;
  bool go_on_ = false;
  char event_type_ = ' ';
  char event_state_ = ' ';
  std::string event_method_;
  std::string monitor_category_;
  std::string monitor_statistic_;
  char monitor_condition_ = ' ';

  std::vector<Category> categories_;
  std::array<unsigned, kClassCount> class_counts_{};
  std::vector<EventRecord> events_;
};

// Prints message `id` of the library's message table with text inserts.
void printMessage(uint16_t id, std::initializer_list<std::string_view> inserts = {});

}  // namespace zav::thrdump
