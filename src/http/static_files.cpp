// The static file handler: maps cleaned request paths under one directory and answers with
// files, index pages or listings, honouring RFC 9110 conditional and range requests.
#include "http/static_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "http/http_date.h"
#include "http/mime.h"
#include "http/sniff.h"
#include "http/url.h"

namespace corvane::http {
namespace {

// Files are buffered whole in the response; the front end's are small, and a body this
// large is more likely a mistake in the directory than something to hold in memory.
constexpr std::uint64_t kMaxBodyBytes = 64ULL << 20;

// Many tiny ranges cost a part header each, so a long list can amplify a small file into a
// large answer even when the ranges add up to less than the file. Past this, send it whole.
constexpr std::size_t kMaxRanges = 64;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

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
    case ENOTDIR:
      return NotFound();
    case EACCES:
    case EPERM:
      return Forbidden();
    default:
      return InternalError();
  }
}

void AppendHex(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 0xF]);
}

// One path segment for a relative reference. ':' is escaped as well, so a name such as
// "a:b" cannot be read as a scheme.
std::string EscapeSegment(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '!' || c == '$' ||
                      c == '&' || c == '\'' || c == '(' || c == ')' || c == '*' || c == '+' ||
                      c == ',' || c == ';' || c == '=' || c == '@';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      AppendHex(out, c);
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&#34;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The query goes back out verbatim, except bytes that have no business in a header value
// or would start a fragment.
Response Redirect(std::string location, std::string_view raw_query) {
  if (!raw_query.empty()) {
    location.push_back('?');
    for (unsigned char c : raw_query) {
      if (c <= 0x20 || c >= 0x7F || c == '#') {
        AppendHex(location, c);
      } else {
        location.push_back(static_cast<char>(c));
      }
    }
  }
  Response r;
  r.status = 301;
  r.headers.Set("Location", location);
  return r;
}

std::string Decimal(std::uint64_t value) {
  char buf[24];
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

std::string_view TrimOws(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The members of a comma-separated list header, over all its fields, empty ones dropped.
// Commas inside an entity tag's quotes do not split it.
std::vector<std::string_view> ListMembers(const Headers& headers, std::string_view name) {
  std::vector<std::string_view> members;
  for (std::string_view value : headers.Values(name)) {
    std::size_t start = 0;
    bool quoted = false;
    for (std::size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && value[i] == '"') quoted = !quoted;
      if (i < value.size() && (quoted || value[i] != ',')) continue;
      const std::string_view member = TrimOws(value.substr(start, i - start));
      if (!member.empty()) members.push_back(member);
      start = i + 1;
    }
  }
  return members;
}

bool HasStar(const std::vector<std::string_view>& members) {
  return std::find(members.begin(), members.end(), "*") != members.end();
}

std::optional<std::int64_t> DateHeaderSeconds(const Headers& headers, std::string_view name) {
  const auto value = headers.Get(name);
  if (!value) return std::nullopt;
  const auto date = ParseHTTPDate(*value);
  if (!date) return std::nullopt;
  return std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count();
}

bool IsGetOrHead(const Request& request) {
  return request.method == "GET" || request.method == "HEAD";
}

enum class Precondition { kProceed, kNotModified, kFailed };

// RFC 9110 section 13.2.2. No entity tag exists for our files, so only "*" matches one.
// `mtime` is 0 when the file has no usable modification time, which skips the date tests.
Precondition EvaluatePreconditions(const Request& request, std::int64_t mtime) {
  const auto if_match = ListMembers(request.headers, "If-Match");
  if (!if_match.empty()) {
    if (!HasStar(if_match)) return Precondition::kFailed;
  } else if (mtime > 0) {
    const auto since = DateHeaderSeconds(request.headers, "If-Unmodified-Since");
    if (since && mtime > *since) return Precondition::kFailed;
  }
  const auto if_none_match = ListMembers(request.headers, "If-None-Match");
  if (!if_none_match.empty()) {
    if (HasStar(if_none_match)) {
      return IsGetOrHead(request) ? Precondition::kNotModified : Precondition::kFailed;
    }
  } else if (mtime > 0 && IsGetOrHead(request)) {
    const auto since = DateHeaderSeconds(request.headers, "If-Modified-Since");
    if (since && mtime <= *since) return Precondition::kNotModified;
  }
  return Precondition::kProceed;
}

// RFC 9110 section 13.1.5: a date matches only when it equals the modification time
// exactly; an entity tag, which never parses as a date, never matches. Unlike the other
// date preconditions, a validator that does not parse is a failed condition (send the
// whole file), not an absent one.
bool RangeConditionHolds(const Request& request, std::int64_t mtime) {
  const auto value = request.headers.Get("If-Range");
  if (!value) return true;
  if (mtime <= 0) return false;
  const auto date = ParseHTTPDate(*value);
  return date &&
         std::chrono::floor<std::chrono::seconds>(date->time_since_epoch()).count() == mtime;
}

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

struct RangePlan {
  // kRefused covers both a malformed set and one that no range of it can satisfy: 416.
  enum Kind { kWhole, kRefused, kParts } kind = kWhole;
  std::vector<ByteRange> parts;
};

bool IsTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A non-empty run of digits; values past 2^64-1 saturate, which is "beyond any file".
std::optional<std::uint64_t> ParseDigits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    value = value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10
                ? std::numeric_limits<std::uint64_t>::max()
                : value * 10 + digit;
  }
  return value;
}

// RFC 9110 section 14.1.2 byte ranges, resolved against the file size.
RangePlan PlanRanges(std::string_view header, std::uint64_t size) {
  RangePlan plan;
  // Every range of an empty file is unsatisfiable; the empty file itself is the answer.
  if (size == 0) return plan;
  const auto eq = header.find('=');
  const std::string_view unit = header.substr(0, eq);
  if (eq == std::string_view::npos || unit.empty() ||
      !std::all_of(unit.begin(), unit.end(),
                   [](char c) { return IsTokenChar(static_cast<unsigned char>(c)); })) {
    plan.kind = RangePlan::kRefused;
    return plan;
  }
  // A unit we do not serve means the Range field is ignored (section 14.2).
  if (!EqualsIgnoreCase(unit, "bytes")) return plan;

  std::uint64_t total = 0;
  std::string_view set = header.substr(eq + 1);
  while (true) {
    const auto comma = set.find(',');
    const std::string_view element = TrimOws(set.substr(0, comma));
    if (!element.empty()) {
      const auto dash = element.find('-');
      if (dash == std::string_view::npos) {
        plan.kind = RangePlan::kRefused;
        return plan;
      }
      std::optional<ByteRange> range;
      if (dash == 0) {
        const auto suffix = ParseDigits(element.substr(1));
        if (!suffix) {
          plan.kind = RangePlan::kRefused;
          return plan;
        }
        if (*suffix > 0) range = ByteRange{size - std::min(*suffix, size), size - 1};
      } else {
        const auto first = ParseDigits(element.substr(0, dash));
        const std::string_view last_text = element.substr(dash + 1);
        const auto last =
            last_text.empty() ? std::optional<std::uint64_t>(size - 1) : ParseDigits(last_text);
        if (!first || !last || (!last_text.empty() && *last < *first)) {
          plan.kind = RangePlan::kRefused;
          return plan;
        }
        if (*first < size) range = ByteRange{*first, std::min(*last, size - 1)};
      }
      if (range) {
        total += range->length();
        // Overlapping ranges that add up to more than the file would amplify the answer.
        if (total > size || plan.parts.size() == kMaxRanges) {
          plan.parts.clear();
          plan.kind = RangePlan::kWhole;
          return plan;
        }
        plan.parts.push_back(*range);
      }
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  plan.kind = plan.parts.empty() ? RangePlan::kRefused : RangePlan::kParts;
  return plan;
}

bool ReadAt(int fd, std::uint64_t offset, std::uint64_t length, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + length);
  std::uint64_t done = 0;
  while (done < length) {
    const ssize_t n =
        ::pread(fd, out.data() + start + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the file shrank under us
    done += static_cast<std::uint64_t>(n);
  }
  return true;
}

std::string ContentRange(const ByteRange& range, std::uint64_t size) {
  return "bytes " + Decimal(range.first) + "-" + Decimal(range.last) + "/" + Decimal(size);
}

// A boundary only has to be absent from the content, which 128 random bits ensure; it
// needs no secrecy.
std::string MultipartBoundary() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device random;
  std::string out;
  for (int i = 0; i < 4; ++i) {
    std::uint32_t word = random();
    for (int k = 0; k < 8; ++k, word >>= 4) out.push_back(kHex[word & 0xF]);
  }
  return out;
}

std::int64_t UsableMtime(const struct stat& st) {
  return st.st_mtime > 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
}

void SetLastModified(Response& r, std::int64_t mtime) {
  if (mtime > 0) {
    r.headers.Set("Last-Modified", FormatHTTPDate(std::chrono::system_clock::from_time_t(mtime)));
  }
}

Response ServeFile(const Request& request, int fd, const struct stat& st, std::string_view name) {
  const std::int64_t mtime = UsableMtime(st);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Response r;
  SetLastModified(r, mtime);
  r.headers.Set("Accept-Ranges", "bytes");
  switch (EvaluatePreconditions(request, mtime)) {
    case Precondition::kFailed:
      r.status = 412;
      return r;
    case Precondition::kNotModified:
      r.status = 304;
      return r;
    case Precondition::kProceed:
      break;
  }

  std::string type;
  if (const auto by_name = TypeByExtension(ExtensionOf(name))) {
    type = *by_name;
  } else {
    std::string head;
    if (!ReadAt(fd, 0, std::min<std::uint64_t>(size, kSniffLength), head)) return InternalError();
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
      refused.headers.Set("Content-Range", "bytes */" + Decimal(size));
      return refused;
    }
    case RangePlan::kWhole:
      if (size > kMaxBodyBytes) return InternalError();
      r.headers.Set("Content-Type", type);
      if (!ReadAt(fd, 0, size, r.body)) return InternalError();
      return r;
    case RangePlan::kParts:
      break;
  }

  r.status = 206;
  if (plan.parts.size() == 1) {
    const ByteRange& only = plan.parts.front();
    if (only.length() > kMaxBodyBytes) return InternalError();
    r.headers.Set("Content-Type", type);
    r.headers.Set("Content-Range", ContentRange(only, size));
    if (!ReadAt(fd, only.first, only.length(), r.body)) return InternalError();
    return r;
  }

  // RFC 9110 section 14.6: each part is framed by CRLF "--" boundary CRLF, its own header
  // block and a blank line; the close delimiter adds "--".
  const std::string boundary = MultipartBoundary();
  std::uint64_t payload = 0;
  for (const ByteRange& part : plan.parts) payload += part.length();
  if (payload > kMaxBodyBytes) return InternalError();
  for (std::size_t i = 0; i < plan.parts.size(); ++i) {
    const ByteRange& part = plan.parts[i];
    if (i > 0) r.body.append("\r\n");
    r.body.append("--").append(boundary).append("\r\n");
    r.body.append("Content-Type: ").append(type).append("\r\n");
    r.body.append("Content-Range: ").append(ContentRange(part, size)).append("\r\n\r\n");
    if (!ReadAt(fd, part.first, part.length(), r.body)) return InternalError();
  }
  r.body.append("\r\n--").append(boundary).append("--\r\n");
  r.headers.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  return r;
}

Response ServeListing(const Request& request, int dir_fd, const struct stat& st,
                      std::string_view clean_path) {
  const std::int64_t mtime = UsableMtime(st);
  Response r;
  SetLastModified(r, mtime);
  if (mtime > 0 && IsGetOrHead(request)) {
    const auto since = DateHeaderSeconds(request.headers, "If-Modified-Since");
    if (since && mtime <= *since) {
      r.status = 304;
      return r;
    }
  }

  const int own_fd = ::dup(dir_fd);
  if (own_fd < 0) return InternalError();
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(own_fd));
  if (!dir) {
    ::close(own_fd);
    return InternalError();
  }
  ::rewinddir(dir.get());
  std::vector<std::string> names;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      if (errno != 0) return InternalError();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string shown(name);
    // Symbolic links are followed, so a link to a directory lists as one.
    struct stat entry_stat;
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &entry_stat, 0) == 0 &&
        S_ISDIR(entry_stat.st_mode)) {
      shown.push_back('/');
    }
    names.push_back(std::move(shown));
  }
  // std::string compares as unsigned bytes, which is the order promised.
  std::sort(names.begin(), names.end());

  std::string title(clean_path);
  if (title.back() != '/') title.push_back('/');
  title = HtmlEscape(title);
  r.body.append("<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>Index of ")
      .append(title)
      .append("</title>\n</head>\n<body>\n<h1>Index of ")
      .append(title)
      .append("</h1>\n<ul>\n");
  for (const std::string& shown : names) {
    const bool is_dir = shown.back() == '/';
    std::string href =
        EscapeSegment(is_dir ? std::string_view(shown).substr(0, shown.size() - 1) : shown);
    if (is_dir) href.push_back('/');
    r.body.append("<li><a href=\"")
        .append(HtmlEscape(href))
        .append("\">")
        .append(HtmlEscape(shown))
        .append("</a></li>\n");
  }
  r.body.append("</ul>\n</body>\n</html>\n");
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
  Fd fd;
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
  Fd fd(::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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
    Fd index(::openat(fd.get(), "index.html", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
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

Response Answer(const Request& request, const Target& target) {
  if (target.kind == Target::kListing) {
    return ServeListing(request, target.fd.get(), target.st, target.name);
  }
  return ServeFile(request, target.fd.get(), target.st, target.name);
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
    // Shared because a Deferred's function must be copyable and an open file is not.
    auto held = std::make_shared<const Target>(std::move(target));
    return Deferred{[held, &request]() {
      return Guarded([&]() { return Answer(request, *held); });
    }};
  });
}

}  // namespace corvane::http
