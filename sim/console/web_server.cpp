// web_server.cpp - the console's page and JSON interface (see web_server.h).
#include "web_server.h"

#include <sys/random.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include "page_files.h"

namespace zavconsole {

namespace {

// A comment line on a quiet event stream: it keeps the stream open, and a
// page that went away is noticed (its thread freed) by the failed write.
constexpr auto kKeepAlive = std::chrono::seconds(5);

std::string lower(std::string text) {
  // The unsigned char cast keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Any path that is neither .js nor .css is served as HTML.
const char* contentType(const std::string& path) {
  if (path.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (path.ends_with(".css")) return "text/css; charset=utf-8";
  return "text/html; charset=utf-8";
}

void refuse(httplib::Response& res, const char* why) {
  res.status = 403;
  res.set_content(std::string(why) + "\n", "text/plain; charset=utf-8");
}

std::string errorJson(const std::string& error) { return nlohmann::json{{"error", error}}.dump(); }

}  // namespace

std::string newToken() {
  unsigned char bytes[16];
  // getrandom may return fewer bytes than asked for or be interrupted (EINTR), so the loop runs
  // until all 16 bytes are filled. Any other error returns an empty token, which run treats as
  // fatal.
  for (size_t got = 0; got < sizeof bytes;) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno != EINTR) return {};
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char b : bytes) {
    // High nibble first: a byte 0xa7 becomes "a7", so 16 bytes give 32 hex digits.
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Differences are ORed together with no early exit, so the time taken depends only on the
  // length.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

WebServer::WebServer(ConsoleState& state, std::vector<AgentLink*> links, std::string token)
    : state_(state), links_(std::move(links)), token_(std::move(token)), server_(std::make_unique<httplib::Server>()) {
  routes();
}

WebServer::~WebServer() = default;

// port_ feeds allowedHost and url(), so bind must come before any request. For port 0,
// bind_to_any_port returns the chosen port, or a negative value on failure.
bool WebServer::bind(const std::string& address, int port, std::string* error) {
  address_ = address;
  if (port == 0) {
    port_ = server_->bind_to_any_port(address);
  } else {
    port_ = server_->bind_to_port(address, port) ? port : -1;
  }
  if (port_ <= 0) return *error = "cannot listen on " + address + ":" + std::to_string(port), false;
  return true;
}

void WebServer::serve() { server_->listen_after_bind(); }

void WebServer::stop() {
  state_.close();  // the event streams end
  server_->stop();
}

std::string WebServer::url() const { return "http://" + address_ + ":" + std::to_string(port_) + "/?token=" + token_; }

bool WebServer::allowedHost(const std::string& host) const {
  const std::string port = ":" + std::to_string(port_);
  const std::string h = lower(host);
  // The check includes the port and ignores case. With port 8080, "LocalHost:8080" passes, but
  // "localhost" alone fails.
  return h == address_ + port || h == "localhost" + port || h == "127.0.0.1" + port;
}

void WebServer::routes() {
  server_->set_default_headers({
      {"Cache-Control", "no-store"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"X-Frame-Options", "DENY"},
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; img-src 'self'; "
       "frame-ancestors 'none'; base-uri 'none'; form-action 'none'"},
  });
  // This runs before every route, the page files and unknown paths included, and checks the host,
  // then the token, then the origin.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    using R = httplib::Server::HandlerResponse;
    if (!allowedHost(req.get_header_value("Host"))) return refuse(res, "forbidden: not this console's address"), R::Handled;
    if (!sameSecret(req.get_param_value("token"), token_)) return refuse(res, "forbidden: wrong or missing token"), R::Handled;
    const std::string origin = req.get_header_value("Origin");
    if (req.method != "GET" && req.has_header("Origin") && !(origin.starts_with("http://") && allowedHost(origin.substr(7)))) {
      return refuse(res, "forbidden: a request from another site"), R::Handled;
    }
    return R::Unhandled;
  });
  // The page names its script and style with the token, so they pass the check too.
  server_->Get(R"(/|/index\.html|/console\.js|/console\.css)", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path == "/" ? "/index.html" : req.path;
    for (const PageFile* f = kPageFiles; f->path != nullptr; ++f) {
      if (path != f->path) continue;
      std::string content = f->content;
      // Every {{TOKEN}} in the file is replaced, and 9 is the length of the placeholder.
      for (size_t at; (at = content.find("{{TOKEN}}")) != std::string::npos;) content.replace(at, 9, token_);
      return res.set_content(content, contentType(path));
    }
    res.status = 404;
  });
  server_->Get("/api/state", [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(state_.json(), "application/json");
  });
  server_->Get("/api/tree", [this](const httplib::Request& req, httplib::Response& res) {
    std::string tree;
    bool found = false;
    // The tree is built while the state lock is held.
    state_.read([&](const std::map<std::string, AgentState>& agents, const std::deque<AlertRecord>&) {
      const auto it = agents.find(req.get_param_value("agent"));
      if (it != agents.end()) found = true, tree = it->second.store.textTree();
    });
    res.status = found ? 200 : 404;
    res.set_content(found ? tree : "no such agent\n", "text/plain; charset=utf-8");
  });
  server_->Get("/api/events", [this](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [this, seen = uint64_t{0}](size_t, httplib::DataSink& sink) mutable {
      // seen starts at 0 and the version starts at 1, so the first call sends the state at once.
      // Each later call waits up to kKeepAlive, and an unchanged version sends only the comment
      // line.
      const uint64_t now = seen == 0 ? state_.version() : state_.waitChange(seen, kKeepAlive);
      // Returning false ends the stream after close(), which lets stop() finish.
      if (state_.closed()) return false;
      std::string event = ": still here\n\n";
      if (now != seen) event = "data: " + state_.json() + "\n\n";
      seen = now;
      return sink.write(event.data(), event.size());
    });
  });
  server_->Post("/api/command", [this](const httplib::Request& req, httplib::Response& res) {
    const std::string agent = req.get_param_value("agent");
    for (AgentLink* link : links_) {
      if (link->name() != agent) continue;
      std::string error;
      const Request r{req.get_param_value("action"), req.get_param_value("domain"), req.get_param_value("policy")};
      if (!link->post(r, &error)) {
        res.status = 400;
        return res.set_content(errorJson(error), "application/json");
      }
      // 202 means the link accepted the request into its queue, not that it has run.
      res.status = 202;
      return res.set_content("{\"queued\":true}", "application/json");
    }
    res.status = 400;
    res.set_content(errorJson("no agent " + agent), "application/json");
  });
}

}  // namespace zavconsole
