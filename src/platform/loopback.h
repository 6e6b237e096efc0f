// TCP on the loopback address, for the service build's local peers (the
// host stand-in) and its tests and benchmarks: a listening socket on a
// given or a free port, and a connection with Nagle's delay off (the
// exchanges are short framed messages that wait for their answers).
#pragma once

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace zav::platform {

// Listens on 127.0.0.1:`port` (0: a free port) with SO_REUSEADDR; the port
// taken is stored in `*bound` when given.
Result<UniqueFd> listenLoopback(int port, int* bound = nullptr);
// Connects to 127.0.0.1:`port`; an empty descriptor when that fails (errno set).
UniqueFd connectLoopback(int port);

}  // namespace zav::platform
