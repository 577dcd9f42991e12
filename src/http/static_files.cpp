// The static file handler: maps cleaned request paths under one directory and answers with
// files, index pages or listings.
#include "http/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>

#include "common/ascii.h"
#include "common/unique_fd.h"
#include "http/byte_ranges.h"
#include "http/conditional_request.h"
#include "http/directory_listing.h"
#include "http/file_body.h"
#include "http/http_date.h"
#include "http/mime.h"
#include "http/sniff.h"
#include "http/url.h"

namespace corvane::http {
namespace {

// The front end's files are small, and a body this large is more likely a mistake in the
// directory than something to serve. Bodies are streamed now, so the limit no longer guards
// memory; it stays so that such a file is still the 500 it always was.
constexpr std::uint64_t kMaxBodyBytes = 64ULL << 20;

Response PlainText(int status, std::string_view body) {
  Response r;
  r.status = status;
  r.headers.Set("Content-Type", "text/plain; charset=utf-8");
  r.headers.Set("X-Content-Type-Options", "nosniff");
  r.body = std::string(body);
  return r;
}

Response NotFound() { return PlainText(404, "404 page not found\n"); }
Response Forbidden() { return PlainText(403, "403 Forbidden\n"); }
Response InternalError() { return PlainText(500, "500 Internal Server Error\n"); }

Response ErrorForErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR: return NotFound();
    case EACCES:
    case EPERM: return Forbidden();
    default: return InternalError();
  }
}

Response Redirect(std::string location, std::string_view raw_query) {
  if (!raw_query.empty()) location.append("?").append(EscapeQueryForLocation(raw_query));
  Response r;
  r.status = 301;
  r.headers.Set("Location", location);
  return r;
}

std::int64_t UsableMtime(const struct stat& st) {
  return st.st_mtime > 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

void SetLastModified(Response& r, std::int64_t mtime) {
  if (mtime > 0) {
    r.headers.Set("Last-Modified", FormatHTTPDate(std::chrono::system_clock::from_time_t(mtime)));
  }
}

// The answer's first chunk is read here, while the answer can still become a 500: a file
// that proves shorter than its size within that chunk is refused as before. The server
// streams the rest.
Response WithFileBody(Response r, FileBody body) {
  if (!body.ReadNext(r.body)) return InternalError();
  if (body.remaining() > 0) r.file_body = std::make_shared<FileBody>(std::move(body));
  return r;
}

// The file's descriptor moves into the answer's body; size and time are those of `st`, taken
// when the file was opened.
Response ServeFile(const Request& request, UniqueFd& fd, const struct stat& st,
                   std::string_view name) {
  const std::int64_t mtime = UsableMtime(st);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Response r;
  SetLastModified(r, mtime);
  r.headers.Set("Accept-Ranges", "bytes");
  switch (EvaluatePreconditions(request, mtime)) {
    case Precondition::kFailed: r.status = 412; return r;
    case Precondition::kNotModified: r.status = 304; return r;
    case Precondition::kProceed: break;
  }

  std::string type;
  if (const auto by_name = TypeByExtension(ExtensionOf(name))) {
    type = *by_name;
  } else {
    std::string head;
    if (!ReadFileAt(fd.get(), 0, std::min<std::uint64_t>(size, kSniffLength), head)) {
      return InternalError();
    }
    type = DetectContentType(head);
  }

  RangePlan plan;
  // Range is defined for GET alone (RFC 9110 section 14.2); HEAD describes the whole file.
  if (const auto range = request.headers.Get("Range");
      range && request.method == "GET" && RangeConditionHolds(request, mtime)) {
    plan = PlanRanges(TrimOws(*range), size);
  }

  switch (plan.kind) {
    case RangePlan::kRefused: {
      Response refused = PlainText(416, "416 Range Not Satisfiable\n");
      SetLastModified(refused, mtime);
      refused.headers.Set("Accept-Ranges", "bytes");
      refused.headers.Set("Content-Range", UnsatisfiedContentRange(size));
      return refused;
    }
    case RangePlan::kWhole:
      if (size > kMaxBodyBytes) return InternalError();
      r.headers.Set("Content-Type", type);
      if (size == 0) return r;
      return WithFileBody(std::move(r), FileBody(std::move(fd), ByteRange{0, size - 1}));
    case RangePlan::kParts: break;
  }

  r.status = 206;
  if (plan.parts.size() == 1) {
    const ByteRange& only = plan.parts.front();
    if (only.length() > kMaxBodyBytes) return InternalError();
    r.headers.Set("Content-Type", type);
    r.headers.Set("Content-Range", ContentRange(only, size));
    return WithFileBody(std::move(r), FileBody(std::move(fd), only));
  }

  const std::string boundary = MultipartBoundary();
  std::uint64_t payload = 0;
  for (const ByteRange& part : plan.parts) payload += part.length();
  if (payload > kMaxBodyBytes) return InternalError();
  r.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  return WithFileBody(std::move(r), FileBody(std::move(fd), plan.parts, boundary, type, size));
}

Response ServeListing(const Request& request, int dir_fd, const struct stat& st,
                      std::string_view clean_path) {
  const std::int64_t mtime = UsableMtime(st);
  Response r;
  SetLastModified(r, mtime);
  if (NotModifiedSince(request, mtime)) {
    r.status = 304;
    return r;
  }
  auto page = ListDirectory(dir_fd, clean_path);
  if (!page) return InternalError();
  r.body = std::move(*page);
  r.headers.Set("Content-Type", "text/html; charset=utf-8");
  return r;
}

bool HasDotDotElement(std::string_view path) {
  while (!path.empty()) {
    const auto slash = path.find('/');
    if (path.substr(0, slash) == "..") return true;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return false;
}

// Where a request led once its redirects and errors are ruled out: a file to send, or a
// directory without an index file to list.
struct Target {
  enum Kind { kFile, kListing } kind;
  UniqueFd fd;
  struct stat st;
  std::string name;  // a file's name, which may choose its type; a listing's cleaned path
};

std::variant<Response, Target> Resolve(const std::string& root, const Request& request) {
  if (request.path.find('\0') != std::string::npos) return NotFound();
  std::string upath;
  if (!request.path.starts_with('/')) upath.push_back('/');
  upath.append(request.path);
  if (upath.ends_with("/index.html")) return Redirect("./", request.raw_query);

  // The router cleans already; cleaning again here keeps the root a hard boundary for any
  // caller. A rooted lexical clean never climbs above "/".
  std::string clean = CleanPath(upath);
  if (clean.empty() || clean.front() != '/' || HasDotDotElement(clean)) return NotFound();
  const bool asked_for_directory = upath.back() == '/';

  std::string full = root.empty() ? std::string(".") : root;
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  if (clean != "/") {
    if (full == "/") full.clear();
    full.append(clean);
  }

  // O_NONBLOCK keeps a FIFO in the tree from stalling the thread at open.
  UniqueFd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return ErrorForErrno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrorForErrno(errno);
  const bool is_directory = S_ISDIR(st.st_mode);

  if (clean != "/") {
    const std::string_view base = std::string_view(clean).substr(clean.rfind('/') + 1);
    if (is_directory && !asked_for_directory) {
      return Redirect(EscapeSegment(base) + "/", request.raw_query);
    }
    if (!is_directory && asked_for_directory) {
      return Redirect("../" + EscapeSegment(base), request.raw_query);
    }
  }

  if (is_directory) {
    UniqueFd index(::openat(fd.get(), "index.html", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (index) {
      struct stat index_stat;
      if (::fstat(index.get(), &index_stat) != 0) return ErrorForErrno(errno);
      if (S_ISREG(index_stat.st_mode)) {
        return Target{Target::kFile, std::move(index), index_stat, "index.html"};
      }
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return ErrorForErrno(errno);
    }
    return Target{Target::kListing, std::move(fd), st, std::move(clean)};
  }
  // Devices, FIFOs and sockets are never read: their size says nothing about their content.
  if (!S_ISREG(st.st_mode)) return Forbidden();
  return Target{Target::kFile, std::move(fd), st, std::move(clean)};
}

Response Answer(const Request& request, Target& target) {
  if (target.kind == Target::kListing) {
    return ServeListing(request, target.fd.get(), target.st, target.name);
  }
  return ServeFile(request, target.fd, target.st, target.name);
}

// Allocation failures and std::random_device errors end here: one request fails, the
// worker lives on.
template <typename Produce>
auto Guarded(Produce produce) -> decltype(produce()) {
  try {
    return produce();
  } catch (...) {
    try {
      return InternalError();
    } catch (...) {
      Response bare;  // allocates nothing
      bare.status = 500;
      return bare;
    }
  }
}

}  // namespace

FileServer::FileServer(std::string root) : root_(std::move(root)) {}

Response FileServer::Serve(const Request& request) const {
  return Guarded([&]() -> Response {
    auto resolved = Resolve(root_, request);
    if (auto* response = std::get_if<Response>(&resolved)) return std::move(*response);
    return Answer(request, std::get<Target>(resolved));
  });
}

Outcome FileServer::ServeOrDefer(const Request& request) const {
  return Guarded([&]() -> Outcome {
    auto resolved = Resolve(root_, request);
    if (auto* response = std::get_if<Response>(&resolved)) return std::move(*response);
    Target& target = std::get<Target>(resolved);
    const auto size = static_cast<std::uint64_t>(target.st.st_size);
    if (target.kind == Target::kFile && size <= kInlineBytes) return Answer(request, target);
    // Shared because a Deferred's function must be copyable and an open file is not. The
    // answer takes the file over: a Deferred runs once.
    auto held = std::make_shared<Target>(std::move(target));
    return Deferred{
        [held, &request]() { return Guarded([&]() { return Answer(request, *held); }); }};
  });
}

}  // namespace corvane::http
