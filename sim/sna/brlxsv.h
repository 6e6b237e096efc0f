// brlxsv.h - the service point's SNA services library (stand-in): one entry
// point that carries an alert to the host.
//
// The caller fills a 26-byte verb control block and places the NMVT right
// behind it in the same area (the block's address field is zero, meaning "the
// data follows the block"). BRLXSV sends block and NMVT as one datagram to the
// host's socket <runtime dir>/BRLXSV without ever blocking and writes the
// primary and secondary return codes into the block.
//
// Block layout (integers little-endian): 0 verb code 0x001C; 2 = 1; 3 = 0;
// 4 primary return code (2 bytes); 6 secondary return code (4 bytes, the errno
// of a failed send); 10 = 0xC0; 11 = 0; 12 "REGINAM\0"; 20 data length (the
// whole NMVT); 22 address field (4 bytes, zero).
#pragma once

#include <cstdint>

enum : uint16_t {
  BRLXSV_OK = 0,              // the datagram was accepted
  BRLXSV_PARAMETER_CHECK = 1,  // wrong verb code, length or address field
  BRLXSV_NOT_LISTENING = 2,    // no host bound at <rt>/BRLXSV
  BRLXSV_BUSY = 3,             // the host's queue is full; the alert is dropped
  BRLXSV_SEND_FAILED = 4,      // any other failure (runtime directory, socket)
};

constexpr int kBrlxsvBlockSize = 26;
constexpr uint16_t kBrlxsvVerb = 0x001C;
constexpr int kBrlxsvMaxData = 4096;

extern "C" __attribute__((visibility("default"))) void BRLXSV(unsigned char* verbBlock);
