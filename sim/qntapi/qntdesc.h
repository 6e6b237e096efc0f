// qntdesc.h - the readable description of a database, from which the writer
// tool makes database files (format in sim/qntapi/README.md), and back.
#pragma once

#include <string>
#include <string_view>

#include "platform/status.h"
#include "qntdb.h"

namespace qnt {

// Parses a description; an error names the line ("line 7: unknown type ...").
zav::platform::Result<Database> parseDescription(std::string_view text);

// The description of `db`; parsing it gives `db` back.
std::string describe(const Database& db);

}  // namespace qnt
