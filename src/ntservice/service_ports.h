// Ports by service name: $ZAV_SERVICES (a file in the services(5) format) is
// searched first, then the system's services database; a name found in
// neither gives the caller's default. Only "tcp" entries count. Tests and a
// second instance move every port by naming their own file; port 0 there
// asks for a free port, chosen when the port is opened and reported.
#pragma once

#include <optional>
#include <string_view>

namespace zavsvc {

// The TCP port of `name` in services(5) text (names and aliases), if listed.
std::optional<int> findServicePort(std::string_view servicesText, std::string_view name);

// The port of `name` as described above.
int lookupPort(std::string_view name, int fallback);

}  // namespace zavsvc
