// Reading response files and reporting their problems.
#include "install/response_file.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <cerrno>
#include <new>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/file_io.h"
#include "platform/program_path.h"
#include "platform/read_file.h"

namespace zav::install {
namespace {

// The top file is depth 0, so includes may nest eight levels below it.
constexpr int kMaxIncludeDepth = 8;

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Compares ASCII letters case-insensitively; lengths must match exactly.
bool iequals(const std::string& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool isTrue(const std::optional<std::string>& v) {
  // Only the first character counts: "True", "t", "1" and "10" are true; "yes", "" and an absent
  // key are false.
  return v && !v->empty() && ((*v)[0] == 'T' || (*v)[0] == 't' || (*v)[0] == '1');
}

// Keyword and value of one line (already trimmed, not a comment).
void splitLine(const std::string& line, std::string& key, std::string& value, bool& has_equals) {
  // The key ends at the first blank or '='. The value is everything after the first '=' at or past
  // that point, trimmed: "Package = base" gives "Package" and "base", while "Options base" gives
  // key "Options", an empty value and has_equals false.
  size_t end = line.find_first_of(" \t=");
  key = line.substr(0, end);
  size_t eq = line.find('=', end == std::string::npos ? line.size() : end);
  has_equals = eq != std::string::npos;
  value = has_equals ? trim(line.substr(eq + 1)) : "";
}

std::string canonical(const std::string& path) {
  // Falls back to the path as given when it cannot be resolved, so cycle checks then compare the
  // raw spelling.
  auto resolved = platform::canonicalPath(path);
  return resolved.ok() ? *resolved : path;
}

}  // namespace

struct ResponseFile::Reading {
  const ReadFn& read_file;
  const ResolveFn& resolve;
  const ProblemFn& problem;
  // The canonical paths of the files being read, outermost first; includes check it to refuse
  // cycles.
  std::vector<std::string> open_files;
};

std::optional<ResponseFile> ResponseFile::read(const std::string& path, const ReadFn& read_file,
                                               const ResolveFn& resolve, const ProblemFn& problem) {
  ResponseFile r;
  Reading reading{read_file, resolve, problem, {}};
  try {
    if (!r.readFile(path, path, 0, reading)) return std::nullopt;
  } catch (const std::bad_alloc&) {
    // Running out of memory anywhere in the read is reported as problem 1 naming the top file.
    problem(1, path);
    return std::nullopt;
  }
  return r;
}

// One file (`shown` as the problems name it): false when it could not be
// read to its end (the problem is reported; the whole read fails), or, at
// the top, not opened.
bool ResponseFile::readFile(const std::string& path, const std::string& shown, int depth, Reading& r) {
  ResponseText text = r.read_file(path);
  if (text.failure == ResponseText::Failure::kOpen) {
    // A top file that cannot be opened fails the whole read with problem 2. An include that cannot
    // be opened is reported as problem 5, and reading goes on in the including file.
    r.problem(depth == 0 ? 2 : 5, shown);
    return depth != 0;
  }
  // The path is pushed before the lines are read so nested includes can see it, and popped
  // afterwards.
  r.open_files.push_back(canonical(path));
  int block_depth = 0;
  size_t lines = 0;
  // Lines are read even when the text ended early; whatever was read reaches `entries_` before the
  // failure below is reported.
  const bool whole = readLines(path, text.text, depth, r, block_depth, lines);
  r.open_files.pop_back();
  if (!whole) return false;
  const bool in_block = block_depth > 0;
  switch (text.failure) {
    case ResponseText::Failure::kNone:
      // A block still open at the end gets problem 7 with the file's line count, and its entry
      // never reaches `entries_`, yet the read goes on.
      if (in_block) r.problem(7, std::to_string(lines));  // left open at the end
      return true;
    case ResponseText::Failure::kOpen: break;
    case ResponseText::Failure::kRead: r.problem(in_block ? 8 : 4, shown); return false;
    case ResponseText::Failure::kStorage: r.problem(1, shown); return false;
    case ResponseText::Failure::kOther: r.problem(in_block ? 9 : 6, shown); return false;
  }
  return false;
}

// The lines of `text` (the file `path`); false when an include could not
// be read to its end. `block_depth` and `number` (of lines) are left as the
// text ends.
bool ResponseFile::readLines(const std::string& path, const std::string& text, int depth, Reading& r,
                             int& block_depth, size_t& number) {
  std::istringstream in(text);
  ResponseEntry block;
  for (std::string raw; std::getline(in, raw);) {
    ++number;
    std::string line = trim(raw);
    // Inside a block, lines keep their raw form and are joined with newlines. A nested "(" raises
    // the depth, and only the ")" that returns it to 0 ends the block without being stored. E.g.
    // "X = (", " a", " Y = (", " )", ")" gives X with value " a\n Y = (\n )".
    if (block_depth > 0) {
      std::string key, value;
      bool eq = false;
      splitLine(line, key, value, eq);
      if (line == ")") {
        if (--block_depth == 0) {
          entries_.push_back(std::move(block));
          continue;
        }
      } else if (value == "(" || line == "(") {
        ++block_depth;
      }
      if (!block.value.empty()) block.value += '\n';
      block.value += raw;
      continue;
    }
    // After trimming, a line starting with '*' or ';' is a comment.
    if (line.empty() || line[0] == '*' || line[0] == ';') continue;
    std::string key, value;
    bool eq = false;
    splitLine(line, key, value, eq);
    // A line with no key (one starting with '=') or a stray ")" outside a block is reported as
    // problem 3 with its line number.
    if (key.empty() || line == ")") {
      r.problem(3, std::to_string(number));
      continue;
    }
    // A block opens only when the value is exactly "("; `block_depth` is local to each file, so a
    // block cannot span an include.
    if (value == "(") {
      block = {key, ""};
      block_depth = 1;
      continue;
    }
    if (iequals(key, "include")) {
      std::string target = r.resolve(value, path);
      bool cycle = false;
      for (const std::string& f : r.open_files) cycle = cycle || f == canonical(target);
      // An empty name, a file already being read, or nesting past the limit is reported as problem
      // 5 and skipped.
      if (value.empty() || cycle || depth + 1 > kMaxIncludeDepth) {
        r.problem(5, value);
        continue;
      }
      // Problems inside the include name it as written in the response file. A read failure there
      // fails every file above it.
      if (!readFile(target, value, depth + 1, r)) return false;
      continue;
    }
    // Entries keep file order, and repeats are kept; last() returns the latest one.
    entries_.push_back({key, value});
  }
  return true;
}

std::optional<std::string> ResponseFile::last(const char* key) const {
  std::optional<std::string> v;
  for (const ResponseEntry& e : entries_) {
    // Keys match case-insensitively, and later entries overwrite earlier ones.
    if (iequals(e.key, key)) v = e.value;
  }
  return v;
}

std::vector<std::string> ResponseFile::selectedKeywords() const {
  std::vector<std::string> out;
  for (const ResponseEntry& e : entries_) {
    // Collects Package values and each blank-separated Options word, all in file order.
    if (iequals(e.key, "Package") && !e.value.empty()) out.push_back(e.value);
    if (iequals(e.key, "Options")) {
      std::istringstream words(e.value);
      for (std::string w; words >> w;) out.push_back(w);
    }
  }
  return out;
}

std::optional<std::string> ResponseFile::installTo() const { return last("InstallTo"); }
bool ResponseFile::changeConfig() const { return isTrue(last("ChangeConfig")); }
bool ResponseFile::routeNmvt() const { return isTrue(last("RouteNMVT")); }

std::optional<std::string> readWholeFile(const std::string& path) {
  auto text = platform::readFile(path, kTextFileLimit);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

ResponseText readResponseText(const std::string& path) {
  // A FIFO or a device (an include of /dev/zero) is refused without
  // blocking, as a file that cannot be opened.
  auto fd = platform::openRegularFile(path);
  if (!fd.ok()) return ResponseText::notOpened();
  ResponseText out;
  // Reads in 64 KiB chunks. ENOMEM becomes kStorage, other read errors kRead, and passing
  // kTextFileLimit kOther; in each case the text read so far is kept in `out.text`.
  char buf[65536];
  while (true) {
    auto n = platform::readSome(fd->get(), buf, sizeof buf, path);
    if (!n.ok()) {
      out.failure = n.status().err() == ENOMEM ? ResponseText::Failure::kStorage : ResponseText::Failure::kRead;
      return out;
    }
    if (*n == 0) return out;
    if (out.text.size() + *n > kTextFileLimit) {
      out.failure = ResponseText::Failure::kOther;  // far too large for a response file
      return out;
    }
    out.text.append(buf, *n);
  }
}

std::string resolveBeside(const std::string& name, const std::string& including) {
  // Names that are absolute or empty are returned as given. Relative ones join the including
  // file's directory, e.g. "sub.rsp" from "/r/main.rsp" gives "/r/sub.rsp"; an including path with
  // no slash leaves the name unchanged.
  if (name.empty() || name[0] == '/') return name;
  size_t slash = including.rfind('/');
  if (slash == std::string::npos) return name;
  return including.substr(0, slash + 1) + name;
}

ResponseFile::ResolveFn resolveWithDrives(const DriveMap& drives) {
  // `drives` is captured by reference and must outlive the returned function. The including file's
  // directory is mapped to a legacy directory, first as given and then canonical, and the name is
  // resolved against it. Failing that, a drive-lettered name maps directly; otherwise backslashes
  // become slashes and the name is resolved beside the file.
  return [&drives](const std::string& name, const std::string& including) -> std::string {
    if (name.empty() || name[0] == '/') return name;
    const std::string dir = platform::dirName(including);
    auto legacy_dir = drives.toLegacy(dir);
    if (!legacy_dir) legacy_dir = drives.toLegacy(canonical(dir));
    if (legacy_dir) {
      auto host = drives.toHost(resolveLegacy(name, *legacy_dir));
      return host.ok() ? *host : name;
    }
    if (driveOf(name)) {
      auto host = drives.toHost(name);
      return host.ok() ? *host : name;
    }
    std::string linux_name = name;
    for (char& c : linux_name) {
      if (c == '\\') c = '/';
    }
    return resolveBeside(linux_name, including);
  };
}

std::string responseMessage(const std::string& message_file, int number, const std::string& insert) {
  auto text = readWholeFile(message_file);
  if (!text) {
    char buf[600];
    // Long paths are cut to fit the 600-byte buffer.
    std::snprintf(buf, sizeof buf, "Message file %s not found\n", message_file.c_str());
    return buf;
  }
  std::istringstream in(*text);
  // Lines starting with '#' are skipped. The body runs from the line that is exactly "[number]"
  // after trimming to the next line starting with '['.
  std::string header = "[" + std::to_string(number) + "]";
  std::string body;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '#') continue;
    if (!line.empty() && line[0] == '[') {
      if (inside) break;
      inside = trim(line) == header;
      continue;
    }
    if (inside) body += line + "\n";
  }
  if (!inside) {
    return "Retrieving message " + std::to_string(number) + " from " + message_file +
           " failed: result code 317\n";
  }
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '%' && i + 1 < body.size() && body[i + 1] == '1') {
      out += insert;
      ++i;
    } else {
      out += body[i];
    }
  }
  return out;
}

ResponseFile::ProblemFn responseProblemReporter() {
  return [](int number, const std::string& insert) {
    const char* file = std::getenv("LOG_MESSAGE_FILE");
    // LOG_MESSAGE_FILE names the message file, else "respfile.msg" relative to the working
    // directory. The text is appended to LOG_FILE when it is set and the open and write succeed;
    // otherwise it goes to standard output.
    std::string text = responseMessage(file && *file ? file : "respfile.msg", number, insert);
    const char* log = std::getenv("LOG_FILE");
    if (log && *log) {
      auto fd = platform::openFile(log, O_WRONLY | O_CREAT | O_APPEND, 0644);
      if (fd.ok() && platform::writeAll(fd->get(), text, log).ok()) return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
}

}  // namespace zav::install
