// qntapi.h - the groupware client library (stand-in): databases of documents,
// each document a list of named items, read through handles and callbacks.
//
// A database is one file in the data directory ($ZAV_QNT_DATA, else the
// current directory), named exactly as passed to qnt_db_open; the format is
// described in sim/qntapi/README.md. The whole file is read at open, so a
// database handle sees one fixed state however the file changes afterwards.
//
// Every operation returns a 16-bit status, QNT_OK (0) for success. Handles are
// small non-zero numbers owned by the caller until closed; a document handle
// keeps its database's contents alive even when the database is closed first.
// All operations may be called from the search and scan callbacks.
#pragma once

#include <cstdint>

#define QNT_API extern "C" __attribute__((visibility("default")))

typedef uint32_t QNTHANDLE;
typedef uint32_t QNTNOTEID;
typedef uint16_t QNTSTATUS;

enum : QNTSTATUS {
  QNT_OK = 0,
  QNT_ERR_NO_DATABASE = 0x0103,  // no file of that name in the data directory
  QNT_ERR_BAD_NAME = 0x0104,     // a name with a path in it, or empty
  QNT_ERR_BAD_DATABASE = 0x0105, // the file is not a database (or too large)
  QNT_ERR_BAD_HANDLE = 0x0106,   // not an open handle of the right kind
  QNT_ERR_NO_DOCUMENT = 0x0107,  // no document with that identifier
  QNT_ERR_NO_VIEW = 0x0108,      // the database has no view of that title
  QNT_ERR_UNSUPPORTED = 0x0109,  // a search formula or start time was passed
  QNT_ERR_FORCED = 0x0110,       // a failure switch of the database or document
  QNT_ERR_NO_BUILD = 0x0111,     // the database records no build number
  QNT_ERR_ARGUMENT = 0x0112,     // a required pointer was null
};

// Data types: the first two bytes (little-endian) of every item value.
enum : uint16_t {
  QNT_TYPE_TEXT = 0x0001,    // payload: the characters, no terminating zero
  QNT_TYPE_NUMBER = 0x0002,  // payload: an IEEE 754 double, little-endian
};

// Called once per document found; the status is the document's outcome.
// A non-zero status marks that document as failed; the search goes on.
typedef QNTSTATUS (*QNT_SEARCH_ROUTINE)(void* context, QNTNOTEID note_id);

// Called once per item, in stored order. `value` holds `value_length` bytes:
// normally a 2-byte data type and its payload, but a damaged item may be
// shorter. A non-zero status ends the scan and is the scan's result.
typedef QNTSTATUS (*QNT_ITEM_ROUTINE)(void* context, uint16_t item_flags, const char* name,
                                      uint16_t name_length, const void* value,
                                      uint32_t value_length);

QNT_API QNTSTATUS qnt_db_open(const char* file_name, QNTHANDLE* db);
QNT_API QNTSTATUS qnt_db_close(QNTHANDLE db);
QNT_API QNTSTATUS qnt_db_build(QNTHANDLE db, uint16_t* build);

// Calls `routine` for each document whose class bits meet `class_mask`, in
// stored order; with `view_title` only for the documents of that view.
// `formula` and `since` must be null; `flags` is ignored.
QNT_API QNTSTATUS qnt_search(QNTHANDLE db, const char* formula, const char* view_title,
                             uint32_t flags, uint16_t class_mask, const void* since,
                             QNT_SEARCH_ROUTINE routine, void* context);

QNT_API QNTSTATUS qnt_doc_info(QNTHANDLE db, QNTNOTEID note_id, uint16_t* class_bits);
QNT_API QNTSTATUS qnt_doc_open(QNTHANDLE db, QNTNOTEID note_id, uint32_t flags, QNTHANDLE* doc);
QNT_API QNTSTATUS qnt_item_scan(QNTHANDLE doc, QNT_ITEM_ROUTINE routine, void* context);
// A forced close failure is reported, but the handle is released all the same.
QNT_API QNTSTATUS qnt_doc_close(QNTHANDLE doc);

// Writes message `message_id` of the message table to standard output, with
// %1 to %9 replaced by inserts[0..8] (%% is a percent sign) and a line end
// added unless the text ends with one. A non-zero `status` appends its text.
// The table is $ZAV_QNT_MSGFILE, else share/QNTAPI.MSG beside the library;
// a message it lacks is printed as its number and inserts.
QNT_API QNTSTATUS qnt_print_message(uint16_t message_id, QNTSTATUS status, int insert_count,
                                    const char* const* inserts);

// The text of a status, for diagnostics ("no such database").
QNT_API const char* qnt_status_text(QNTSTATUS status);
