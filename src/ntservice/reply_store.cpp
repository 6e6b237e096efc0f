/*
 * Answers the reply store's requests from a single stored text and a rolling reply number. A store
 * request replaces the text and advances the number. A part request returns one piece of the
 * current text behind a fixed-length header. Only the latest text is kept, so asking for any other
 * reply number gets the N flag.
 */
#include "ntservice/reply_store.h"

#include <cstdio>
#include <cstring>

#include "ntservice/service_texts.h"
#include "ntservice/socket_manager.h"

namespace zavsvc {

namespace {

// Two decimal digits at `text`, or -1.
int twoDigits(std::string_view text) {
  if (text.size() < 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return -1;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

}  // namespace

std::string ReplyStore::header(int part, size_t length, char flag) {
  char h[32];
  // Part 7 with length 30910 gives the digits "07", then "78BE", then the flag. Only the part
  // modulo 100 and the low 16 bits of the length are printed.
  std::snprintf(h, sizeof h, "%s%02u%04X%c", kReplyTag, static_cast<unsigned>(part) % 100, static_cast<unsigned>(length & 0xFFFF), flag);
  return std::string(h, kReplyHeaderLength);
}

std::string ReplyStore::answer(std::string_view request) {
  // Requests forwarded by the front door end in a terminator, which is removed here.
  if (!request.empty() && request.back() == '\0') request.remove_suffix(1);
  const std::string_view store = kStoreRequest;
  const std::string_view part = kPartRequest;
  if (request.substr(0, store.size()) == store) {
    const std::string_view text = request.substr(store.size());
    // A text that is too long is refused with N and leaves the stored text and reply number as
    // they were.
    if (text.size() > static_cast<size_t>(kReplyStoreSize)) return header(0, 0, kFlagNone);
    text_.assign(text);
    // The number goes 0 to 1 on the first store, and 99 wraps back to 1.
    number_ = number_ % kMaxReplyNumber + 1;
    return header(number_, 0, kFlagStored);
  }
  // The expected format is the prefix, two digits, a space and two digits, so the request needs at
  // least five characters after the prefix.
  if (request.substr(0, part.size()) != part || request.size() < part.size() + 5 || request[part.size() + 2] != ' ') {
    return header(0, 0, kFlagNone);
  }
  const int reply = twoDigits(request.substr(part.size()));
  const int piece = twoDigits(request.substr(part.size() + 3));
  // Piece 2 starts at offset 30910, one piece size into the text.
  const size_t start = piece >= 1 ? static_cast<size_t>(piece - 1) * kReplyPieceSize : 0;
  // When the stored text is empty, piece 1 is still served, with length 0 and flag E.
  if (reply != number_ || number_ == 0 || piece < 1 || (start >= text_.size() && !(start == 0 && text_.empty()))) {
    // When the piece digits could be read, the header echoes the piece number even on N.
    return header(piece < 0 ? 0 : piece, 0, kFlagNone);
  }
  const size_t length = std::min<size_t>(kReplyPieceSize, text_.size() - start);
  // For a 31000-byte text, piece 1 carries 30910 bytes with M and piece 2 carries 90 bytes with E.
  const bool more = start + length < text_.size();
  return header(piece, length, more ? kFlagMore : kFlagLast) + text_.substr(start, length);
}

void ReplyStore::onRequest(char* bytes, int count, int connection, ZAV_SocketManager& sockets) {
  const std::string reply = answer(std::string_view(bytes, static_cast<size_t>(count)));
  sockets.send(connection, reply.data(), static_cast<int>(reply.size()));
}

}  // namespace zavsvc
