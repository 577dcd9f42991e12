// The front door without sockets: request bytes -> parser -> the service's own front door
// (cross-origin layer, cross-site guard, router) with its route table (stub handlers) ->
// static files over a small temporary tree.
// Properties: no smuggling shape is accepted, nothing outside the file root is ever served,
// handlers see only clean paths, and no answer's head carries a byte that could start a header.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "auth/webauthn.h"
#include "config/config.h"
#include "database/db.h"
#include "fuzz_check.h"
#include "handlers/front_door.h"
#include "handlers/handlers.h"
#include "handlers/routes.h"
#include "http/cookies.h"
#include "http/file_body.h"
#include "http/header_framing.h"
#include "http/request_parser.h"
#include "http/response_writer.h"
#include "http/router.h"
#include "http/static_files.h"
#include "http/url.h"
#include "log/log.h"

namespace {

namespace fs = std::filesystem;
namespace http = corvane::http;

// Every byte of the files beside the root is this one, and no file under the root holds it,
// so even one byte of a range leaking out shows in a body.
constexpr char kSentinelByte = '\x01';
constexpr std::string_view kOutsideNames[] = {"outside.txt", "root-sibling"};

void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// <tmp>/outside.txt and <tmp>/root-sibling/outside.txt hold the sentinel; <tmp>/root is served.
struct Tree {
  fs::path base;
  fs::path root;

  Tree() {
    std::string pattern = (fs::temp_directory_path() / "corvane-front-door-XXXXXX").string();
    FUZZ_CHECK(::mkdtemp(pattern.data()) != nullptr);
    base = pattern;
    root = base / "root";
    const std::string sentinel(4096, kSentinelByte);
    WriteFile(base / "outside.txt", sentinel);
    fs::create_directories(base / "root-sibling");
    WriteFile(base / "root-sibling" / "outside.txt", sentinel);

    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "empty");
    WriteFile(root / "index.html", "<!DOCTYPE html><title>home</title>\n");
    WriteFile(root / "app.js", "export const answer = 42;\n");
    WriteFile(root / "style.css", "body { margin: 0 }\n");
    WriteFile(root / "data.bin", std::string("\x89PNG\r\n\x1a\n\0\0\x80\xff", 12));
    WriteFile(root / "space name.txt", "a file whose name needs escaping\n");
    WriteFile(root / "sub" / "page.txt", "0123456789abcdefghijklmnopqrstuvwxyz\n");
    WriteFile(root / "sub" / "deeper" / "x.json", "{\"k\":[1,2,3]}\n");
    // Past one chunk of a file body, so that answers with a streamed rest are reached too.
    WriteFile(root / "sub" / "long.txt", std::string(150 * 1024, 'l'));
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }
};

// Records the path a handler was given, reads the cookies as the session store would, and
// answers with a fixed body.
http::OutcomeFunc Stub(std::string* seen) {
  return [seen](const http::Request& request) {
    *seen = request.path;
    const auto cookies = http::ReadCookies(request);
    const auto first = http::FirstCookie(request, "auth-session");
    const auto listed =
        std::find_if(cookies.begin(), cookies.end(),
                     [](const http::RequestCookie& c) { return c.name == "auth-session"; });
    FUZZ_CHECK(first.has_value() == (listed != cookies.end()));
    if (first) FUZZ_CHECK(*first == listed->value);
    http::Response response;
    response.headers.Set("Content-Type", "application/json");
    response.body = "{}\n";
    return response;
  };
}

// The service's route table with every API handler replaced by the stub; the catch-all row
// serves the tree's files as the service would.
std::vector<http::Route> StubbedRoutes(const corvane::handlers::Handlers& h,
                                       const http::FileServer& files, std::string* seen) {
  auto routes = corvane::handlers::Routes(h, files);
  for (http::Route& route : routes) {
    if (route.pattern != "/*") {
      route.handler = Stub(seen);
      continue;
    }
    route.handler = [seen, files_route = std::move(route.handler)](const http::Request& request) {
      *seen = request.path;
      return files_route(request);
    };
  }
  return routes;
}

struct Fixture {
  Tree tree;
  http::FileServer files{tree.root.string() + "/"};
  // Real Handlers only so that the table can be built; none of their endpoints is called.
  corvane::config::Config config;
  std::unique_ptr<corvane::database::DB> db = MustOpenDB(tree.base / "front-door.db");
  corvane::auth::WebAuthn webAuthn = MustNewWebAuthn(config);
  corvane::access::AccessSnapshot revocations;
  corvane::handlers::Handlers handlers = corvane::handlers::New(*db, webAuthn, config, revocations);
  std::string seen;  // the path the last handler saw
  // The service's own front door over the stubbed table: the cross-site guard included.
  corvane::handlers::FrontDoor door{StubbedRoutes(handlers, files, &seen),
                                    {"https://*.example.org", "http://localhost:8080"}};

  Fixture() {
    // A refused cross-site write writes a warning line; thousands of them are only noise here.
    corvane::log::MutableStructured().SetLevel(corvane::log::Level::kError);
  }

  static std::unique_ptr<corvane::database::DB> MustOpenDB(const fs::path& path) {
    auto db = corvane::database::DB::New(path.string());
    FUZZ_CHECK(db.has_value());
    return std::move(*db);
  }
  static corvane::auth::WebAuthn MustNewWebAuthn(const corvane::config::Config& config) {
    auto webAuthn = corvane::auth::NewWebAuthn(config);
    FUZZ_CHECK(webAuthn.has_value());
    return std::move(*webAuthn);
  }
};

// Framing the bytes as a connection might read them, in two pieces split around one of the
// first line ends, finds what framing them whole finds. A small limit, so that refusals for
// size are reached too.
void CheckFramingInPieces(std::string_view bytes) {
  constexpr std::size_t kLimit = 256;
  const http::HeaderFrame whole = http::FrameHeaderBlock(bytes, kLimit);
  std::size_t line_ends = 0;
  for (std::size_t i = 0; i < bytes.size() && line_ends < 4; ++i) {
    if (bytes[i] != '\n') continue;
    ++line_ends;
    for (const std::size_t split : {i - (i > 0 ? 1 : 0), i, i + 1}) {
      const http::HeaderFrame first = http::FrameHeaderBlock(bytes.substr(0, split), kLimit);
      if (first.framing == http::Framing::kTooLarge) continue;  // refused before the rest arrives
      if (first.framing == http::Framing::kComplete) {
        FUZZ_CHECK(whole.framing == http::Framing::kComplete);
        FUZZ_CHECK(first.start == whole.start && first.end == whole.end);
        continue;
      }
      const std::string_view rest = bytes.substr(first.start);
      const http::HeaderFrame second = http::FrameHeaderBlock(rest, kLimit, split - first.start);
      FUZZ_CHECK(second.framing == whole.framing);
      FUZZ_CHECK(first.start + second.start == whole.start);
      if (whole.framing == http::Framing::kComplete)
        FUZZ_CHECK(first.start + second.end == whole.end);
    }
  }
}

void CheckHead(std::string_view head) {
  FUZZ_CHECK(head.ends_with("\r\n\r\n"));
  FUZZ_CHECK(head.find("\r\n\r\n") == head.size() - 4);
  for (std::size_t i = 0; i < head.size(); ++i) {
    const auto c = static_cast<unsigned char>(head[i]);
    if (c == '\r') {
      FUZZ_CHECK(i + 1 < head.size() && head[i + 1] == '\n');
    } else if (c == '\n') {
      FUZZ_CHECK(i > 0 && head[i - 1] == '\r');
    } else {
      FUZZ_CHECK(c >= 0x20 || c == '\t');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture* door = new Fixture;  // lives until exit; its tree is removed by atexit
  static const int registered = std::atexit([] { delete door; });
  (void)registered;

  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  CheckFramingInPieces(bytes);
  auto request = http::ParseRequestBytes(bytes);
  if (!request) return 0;

  // Shapes two parsers could frame differently never get past the front door.
  const auto lengths = request->headers.Values("Content-Length");
  FUZZ_CHECK(lengths.size() <= 1);
  FUZZ_CHECK(lengths.empty() || !request->headers.Has("Transfer-Encoding"));
  for (const auto& field : request->headers.fields()) {
    FUZZ_CHECK(field.value.find_first_of("\r\n") == std::string::npos);
  }

  const std::string clean = http::CleanRequestPath(request->path);
  FUZZ_CHECK(clean.starts_with('/'));
  FUZZ_CHECK(http::CleanRequestPath(clean) == clean);

  door->seen = "\x01none";
  http::Outcome outcome = door->door.Handler()(*request);
  http::Response response = std::holds_alternative<http::Response>(outcome)
                                ? std::move(std::get<http::Response>(outcome))
                                : std::get<http::Deferred>(outcome).run();

  http::WireOptions options;
  options.head_request = request->method == "HEAD";
  options.date = "Sun, 01 Jun 2025 12:00:00 GMT";
  const std::string head = http::SerializeHead(response, options);
  CheckHead(head);
  // The length announced is the length of what follows, streamed part included.
  FUZZ_CHECK(http::ReadRestIntoBody(response));
  if (http::StatusAllowsBody(response.status)) {
    FUZZ_CHECK(head.find("\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\n") !=
               std::string::npos);
  }

  if (door->seen != "\x01none") FUZZ_CHECK(http::CleanRequestPath(door->seen) == door->seen);
  FUZZ_CHECK(response.body.find(kSentinelByte) == std::string::npos);
  for (std::string_view name : kOutsideNames) {
    FUZZ_CHECK(response.body.find(name) == std::string::npos);
  }
  // No layer copies a line break from the request into a header value.
  for (const auto& field : response.headers.fields()) {
    FUZZ_CHECK(field.value.find_first_of("\r\n") == std::string::npos);
  }
  return 0;
}
