// Escaping follows the HTML-safe convention so a body can never close a script tag, and
// invalid UTF-8 is replaced byte by byte rather than rejected.
#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/utf8.h"
#include "crypto/base64.h"

namespace corvane::json {
namespace {

// Turns a Value tree into compact JSON text by appending to one growing string. Marshal starts the
// walk at AppendValue, which writes scalars itself and recurses through arrays, while objects and
// records both pass through AppendMembers. Text values and member names go through AppendQuoted,
// which copies plain stretches in bulk and stops just where a byte needs a decision. A failure
// travels up as a Status and leaves a partial text in the string, which Marshal drops.
constexpr char kHex[] = "0123456789abcdef";

// Bytes that leave the fast copy loop: controls, '"', '\\', '<', '>', '&', and non-ASCII.
constexpr bool NeedsAttention(unsigned char c) {
  // Keep this set in step with the word test in SkipPlain: a byte listed here but not there would
  // be skipped inside a full word and copied unescaped.
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&' || c >= 0x80;
}

// Eight bytes at a time. Each term is non-zero exactly when some byte of the word has its top
// bit set, is below 0x20, or equals one of the five specials (the classic has-zero and
// has-less-than word tricks, exact as to whether any byte matches); the byte loop then finds it.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// A zero byte borrows to 0xFF while its complement is also 0xFF, so its top bit survives the mask.
// XORing a word with a repeated character first turns each match into such a zero byte.
constexpr std::uint64_t ZeroBytes(std::uint64_t w) { return (w - kOnes) & ~w & kHighs; }

// Returns the index of the first byte at or after i that needs attention, or n if there is none.
// The byte loop also handles the last n % 8 bytes, which the word loop must not read past.
std::size_t SkipPlain(const unsigned char* s, std::size_t i, std::size_t n) {
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    // memcpy allows a load from an unaligned address. Byte order doesn't matter, as the word is
    // only tested for a match, not for its position.
    std::memcpy(&w, s + i, 8);
    const std::uint64_t special = (w & kHighs) | ((w - kOnes * 0x20) & ~w & kHighs) |
                                  ZeroBytes(w ^ (kOnes * '"')) | ZeroBytes(w ^ (kOnes * '\\')) |
                                  ZeroBytes(w ^ (kOnes * '<')) | ZeroBytes(w ^ (kOnes * '>')) |
                                  ZeroBytes(w ^ (kOnes * '&'));
    if (special != 0) break;
  }
  while (i < n && !NeedsAttention(s[i])) ++i;
  return i;
}

// Expects 0..99, so 7 gives "07"; a larger value would push a character that is not a digit.
void AppendTwoDigits(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

Status AppendTime(std::string& out, const Time& t) {
  using namespace std::chrono;
  const auto local = t.instant + t.utc_offset;
  // floor, not truncation, keeps times before 1970 right: one second before the epoch falls on day
  // -1 with 86399 seconds since midnight, giving 23:59:59.
  const auto day = floor<days>(local);
  const year_month_day ymd{day};
  const int y = static_cast<int>(ymd.year());
  // The limit applies to the local year, after the offset is added, and guarantees the four digits
  // built below.
  if (y < 0 || y > 9999) return Fail("json: time year outside of range [0,9999]");
  const auto since_midnight = local - day;
  const hh_mm_ss<seconds> hms{since_midnight};
  if (t.nanoseconds > 999'999'999) return Fail("json: time fraction out of range");

  char year[5];
  year[0] = static_cast<char>('0' + y / 1000);
  year[1] = static_cast<char>('0' + y / 100 % 10);
  year[2] = static_cast<char>('0' + y / 10 % 10);
  year[3] = static_cast<char>('0' + y % 10);
  year[4] = '\0';
  out.push_back('"');
  out.append(year, 4);
  out.push_back('-');
  AppendTwoDigits(out, static_cast<int>(static_cast<unsigned>(ymd.month())));
  out.push_back('-');
  AppendTwoDigits(out, static_cast<int>(static_cast<unsigned>(ymd.day())));
  out.push_back('T');
  AppendTwoDigits(out, static_cast<int>(hms.hours().count()));
  out.push_back(':');
  AppendTwoDigits(out, static_cast<int>(hms.minutes().count()));
  out.push_back(':');
  AppendTwoDigits(out, static_cast<int>(hms.seconds().count()));
  std::uint32_t frac = t.nanoseconds;
  if (frac != 0) {
    char digits[9];
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = 9;
    while (digits[len - 1] == '0') --len;
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(len));
  }
  const auto offset_min = duration_cast<minutes>(t.utc_offset).count();
  if (offset_min == 0) {
    out.push_back('Z');
  } else {
    // The sign is taken off first, since / and % on a negative count would give negative digits.
    // An offset of -19800 seconds is -330 minutes, written "-05:30".
    const auto abs_min = offset_min < 0 ? -offset_min : offset_min;
    if (abs_min >= 24 * 60) return Fail("json: time zone offset out of range");
    out.push_back(offset_min < 0 ? '-' : '+');
    AppendTwoDigits(out, static_cast<int>(abs_min / 60));
    out.push_back(':');
    AppendTwoDigits(out, static_cast<int>(abs_min % 60));
  }
  out.push_back('"');
  return {};
}

Status AppendValue(std::string& out, const Value& value);

Status AppendMembers(std::string& out,
                     const std::vector<const std::pair<std::string, Value>*>& members) {
  out.push_back('{');
  bool first = true;
  for (const auto* m : members) {
    if (!first) out.push_back(',');
    first = false;
    AppendQuoted(out, m->first);
    out.push_back(':');
    if (auto st = AppendValue(out, m->second); !st) return st;
  }
  out.push_back('}');
  return {};
}

Status AppendValue(std::string& out, const Value& value) {
  const auto& v = value.storage();
  // The case numbers are positions in Value::Storage, so reordering or inserting an alternative
  // there means renumbering here.
  switch (v.index()) {
    case 0: out.append("null"); return {};
    case 1: out.append(std::get<bool>(v) ? "true" : "false"); return {};
    case 2: {
      // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so to_chars cannot
      // run out of room.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, std::get<std::int64_t>(v));
      out.append(buf, r.ptr);
      return {};
    }
    case 3: {
      const double d = std::get<double>(v);
      if (!std::isfinite(d)) return Fail("json: unsupported value: non-finite number");
      char buf[32];
      // Without a format or precision, to_chars gives the shortest text that reads back as the
      // same double, at most 24 characters.
      auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
      return {};
    }
    case 4: AppendQuoted(out, std::get<std::string>(v)); return {};
    case 5:
      out.push_back('"');
      // Needs no escaping: the standard base64 alphabet and its padding contain none of the
      // characters AppendQuoted would change.
      crypto::AppendBase64(out, std::get<Bytes>(v).data, crypto::Base64Alphabet::kStandard,
                           crypto::Base64Padding::kPadded);
      out.push_back('"');
      return {};
    case 6: return AppendTime(out, std::get<Time>(v));
    case 7: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : std::get<Array>(v)) {
        if (!first) out.push_back(',');
        first = false;
        if (auto st = AppendValue(out, element); !st) return st;
      }
      out.push_back(']');
      return {};
    }
    case 8: {
      const auto& members = std::get<Object>(v).members();
      // Sorting pointers leaves the const value untouched and copies no member. Since Object keeps
      // keys unique, the unstable sort still gives one fixed order.
      std::vector<const std::pair<std::string, Value>*> sorted;
      sorted.reserve(members.size());
      for (const auto& m : members) sorted.push_back(&m);
      // std::string compares as unsigned bytes, which is the order we promise.
      std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
      return AppendMembers(out, sorted);
    }
    case 9: {
      const auto& members = std::get<Record>(v).members;
      std::vector<const std::pair<std::string, Value>*> ordered;
      ordered.reserve(members.size());
      for (const auto& m : members) ordered.push_back(&m);
      return AppendMembers(out, ordered);
    }
  }
  return Fail("json: unsupported value");
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // Room for the text and both quotes; escapes may still make the string grow.
  out.reserve(out.size() + n + 2);
  out.push_back('"');
  std::size_t run = 0;  // start of the pending run of bytes copied as they are
  std::size_t i = 0;
  while (i < n) {
    i = SkipPlain(s, i, n);
    if (i == n) break;
    const unsigned char c = s[i];
    if (c >= 0x80) {
      std::uint32_t cp = 0;
      const std::size_t len = Utf8Sequence(s + i, n - i, cp);
      if (len != 0 && cp != 0x2028 && cp != 0x2029) {
        // Valid multi-byte text stays in the pending run, because only i moves on and run does
        // not.
        i += len;
        continue;
      }
      out.append(text.data() + run, i - run);
      if (len == 0) {
        out.append("\\ufffd");
        i += 1;
      } else {
        out.append(cp == 0x2028 ? "\\u2028" : "\\u2029");
        i += len;
      }
      run = i;
      continue;
    }
    out.append(text.data() + run, i - run);
    switch (c) {
      case '"': out.append("\\\""); break;
      case '\\': out.append("\\\\"); break;
      case '\n': out.append("\\n"); break;
      case '\r': out.append("\\r"); break;
      case '\t': out.append("\\t"); break;
      case '\b': out.append("\\b"); break;
      case '\f': out.append("\\f"); break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
        break;
    }
    ++i;
    run = i;
  }
  out.append(text.data() + run, n - run);
  out.push_back('"');
}

Result<std::string> Marshal(const Value& value) {
  std::string out;
  if (auto st = AppendValue(out, value); !st) return std::unexpected(st.error());
  return out;
}

}  // namespace corvane::json
