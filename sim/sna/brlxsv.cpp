// brlxsv.cpp - the SNA services stand-in: one non-blocking datagram per alert.
#include "brlxsv.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/runtime_dir.h"
#include "platform/unique_fd.h"

namespace {

// Checks a caller's verb control block, then sends it as one non-blocking Unix datagram, with the
// NMVT behind it, to the host's socket. It writes the outcome back into the block's return-code
// fields. Each step that fails stops there and records a primary code from the header's set, with
// the errno as the secondary code where there is one. get16 reads a little-endian 16-bit value:
// bytes 1C 00 give 0x001C.
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void setCodes(unsigned char* block, uint16_t primary, uint32_t secondary) {
  block[4] = static_cast<unsigned char>(primary & 0xFF);
  block[5] = static_cast<unsigned char>(primary >> 8);
  // The secondary code is stored low byte first: 0x00000102 becomes 02 01 00 00 at offsets 6 to 9.
  for (int i = 0; i < 4; ++i) block[6 + i] = static_cast<unsigned char>(secondary >> (8 * i));
}

bool blockValid(const unsigned char* block) {
  static const unsigned char address[4] = {0, 0, 0, 0};
  // The 8-byte compare includes the terminating zero of "REGINAM". A length of zero or above
  // kBrlxsvMaxData fails the check, so the datagram is never more than 26 + 4096 bytes.
  const uint16_t length = get16(block + 20);
  return get16(block) == kBrlxsvVerb && std::memcmp(block + 12, "REGINAM", 8) == 0 &&
         length > 0 && length <= kBrlxsvMaxData && std::memcmp(block + 22, address, 4) == 0;
}

uint16_t primaryFor(int err) {
  switch (err) {
    case ENOENT:
    case ECONNREFUSED:
    case ENOTSOCK:
      return BRLXSV_NOT_LISTENING;
    case EAGAIN:
      return BRLXSV_BUSY;
    default:
      return BRLXSV_SEND_FAILED;
  }
}

}  // namespace

extern "C" void BRLXSV(unsigned char* block) {
  if (block == nullptr) return;
  if (!blockValid(block)) {
    setCodes(block, BRLXSV_PARAMETER_CHECK, 0);
    return;
  }
  auto root = zav::platform::runtimeDir();
  if (!root.ok()) {
    setCodes(block, BRLXSV_SEND_FAILED, static_cast<uint32_t>(root.err()));
    return;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = *root + "/BRLXSV";
  // sun_path must also hold the terminating zero, hence the >= test.
  if (path.size() >= sizeof addr.sun_path) {
    setCodes(block, BRLXSV_SEND_FAILED, ENAMETOOLONG);
    return;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  zav::platform::UniqueFd fd(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    setCodes(block, BRLXSV_SEND_FAILED, static_cast<uint32_t>(errno));
    return;
  }
  const size_t total = kBrlxsvBlockSize + get16(block + 20);
  setCodes(block, BRLXSV_OK, 0);  // the host receives the block as accepted
  ssize_t sent;
  do {
    sent = sendto(fd.get(), block, total, MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (sent < 0 && errno == EINTR);
  // The socket never waits, so a full host queue shows up here as EAGAIN and is reported as busy.
  // A successful send leaves the OK codes already set.
  if (sent < 0) {
    const int err = errno;
    setCodes(block, primaryFor(err), static_cast<uint32_t>(err));
  }
}
