// The reply store (framed, reply thread): keeps one long text of up to 31000
// bytes for clients that fetch it in pieces. "ZAVHSTOR<text>" stores a text
// under the next reply number (1 to 99, then 1 again) and is answered with a
// header whose part field is that number; "ZAVHPART nn pp" is answered with
// piece pp (from 1) of reply nn: a 16-byte header ("ZAVHREPLY", the part
// number in two digits, the piece length in four upper-case hex digits, the
// flag M when more pieces follow, E for the last, N when there is no such
// reply or piece) and at most 30910 bytes. Anything else is answered with N.
#pragma once

#include <string>
#include <string_view>

class ZAV_SocketManager;

namespace zavsvc {

class ReplyStore {
 public:
  // The answer to one request.
  std::string answer(std::string_view request);
  void onRequest(char* bytes, int count, int connection, ZAV_SocketManager& sockets);

  static std::string header(int part, size_t length, char flag);

 private:
  std::string text_;
  int number_ = 0;  // 0: nothing stored yet
};

}  // namespace zavsvc
