// Signature tables and the two structural checks (MP4 "ftyp" box, WebM EBML DocType) of
// the WHATWG MIME Sniffing Standard, in the order that standard tries them.
#include "http/sniff.h"

#include <array>
#include <cstdint>

namespace corvane::http {
namespace {

bool IsWhitespaceByte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

unsigned char At(std::string_view data, std::size_t i) {
  return static_cast<unsigned char>(data[i]);
}

// A signature at offset 0. '\0' in `mask` marks a byte that may hold anything.
struct Signature {
  std::string_view pattern;
  std::string_view mask;  // empty: every byte significant
  std::string_view type;
};

bool Matches(std::string_view data, const Signature& sig) {
  if (data.size() < sig.pattern.size()) return false;
  for (std::size_t i = 0; i < sig.pattern.size(); ++i) {
    const unsigned char mask = sig.mask.empty() ? 0xFF : At(sig.mask, i);
    if ((At(data, i) & mask) != At(sig.pattern, i)) return false;
  }
  return true;
}

// The HTML openings match without regard to letter case, after leading whitespace, and
// only when a tag-terminating byte (space or '>') follows.
bool MatchesHtmlTag(std::string_view data, std::string_view tag) {
  std::size_t s = 0;
  while (s < data.size() && IsWhitespaceByte(At(data, s))) ++s;
  if (data.size() - s < tag.size() + 1) return false;
  for (std::size_t i = 0; i < tag.size(); ++i) {
    unsigned char c = At(data, s + i);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(tag[i])) return false;
  }
  const unsigned char terminator = At(data, s + tag.size());
  return terminator == ' ' || terminator == '>';
}

bool MatchesAfterWhitespace(std::string_view data, std::string_view pattern) {
  std::size_t s = 0;
  while (s < data.size() && IsWhitespaceByte(At(data, s))) ++s;
  return data.substr(s).starts_with(pattern);
}

std::uint32_t BigEndian32(std::string_view data, std::size_t i) {
  return static_cast<std::uint32_t>(At(data, i)) << 24 |
         static_cast<std::uint32_t>(At(data, i + 1)) << 16 |
         static_cast<std::uint32_t>(At(data, i + 2)) << 8 |
         static_cast<std::uint32_t>(At(data, i + 3));
}

// An ISO base media file opens with an "ftyp" box whose major or a compatible brand
// begins with "mp4".
bool IsMp4(std::string_view data) {
  if (data.size() < 12) return false;
  const std::uint32_t box_size = BigEndian32(data, 0);
  if (data.size() < box_size || box_size % 4 != 0) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  if (data.substr(8, 3) == "mp4") return true;
  // Bytes 12..15 are the major brand's version, not a brand.
  for (std::size_t read = 16; read < box_size; read += 4) {
    if (data.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// The length of an EBML variable-size integer, from the leading zero bits of its first byte.
std::size_t VintLength(unsigned char first) {
  std::size_t length = 1;
  for (unsigned char mask = 0x80; length < 8 && (first & mask) == 0; mask >>= 1) ++length;
  return length;
}

// An EBML header whose DocType element (ID 0x4282) within the first 38 bytes says "webm".
bool IsWebm(std::string_view data) {
  if (data.size() < 4 || data.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  for (std::size_t iter = 4; iter + 1 < data.size() && iter < 38; ++iter) {
    if (At(data, iter) != 0x42 || At(data, iter + 1) != 0x82) continue;
    std::size_t at = iter + 2;
    if (at >= data.size()) return false;
    at += VintLength(At(data, at));
    // The standard's text reads "less than length - 4" here, which would reject every
    // real file; the intent is that four bytes remain for the DocType value.
    if (at + 4 > data.size()) return false;
    while (at < data.size() && data[at] == '\0') ++at;  // a padded value
    if (data.substr(at).starts_with("webm")) return true;
  }
  return false;
}

constexpr std::string_view kHtml = "text/html; charset=utf-8";

constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD",  "<SCRIPT", "<IFRAME", "<H1",   "<DIV", "<FONT",
    "<TABLE",         "<A",    "<STYLE", "<TITLE",  "<B",      "<BODY", "<BR",  "<P",
    "<!--",
};

using namespace std::string_view_literals;

// RIFF and FORM chunks hold a four-byte size between the two tags.
constexpr std::string_view kRiffMask = "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF"sv;

// clang-format off
constexpr std::array kSignatures = {
    Signature{"%PDF-", "", "application/pdf"},
    Signature{"%!PS-Adobe-", "", "application/postscript"},
    // The byte-order marks are checked by their own length; the standard's 4-byte rows
    // would miss a file holding nothing but the mark.
    Signature{"\xFE\xFF", "", "text/plain; charset=utf-16be"},
    Signature{"\xFF\xFE", "", "text/plain; charset=utf-16le"},
    Signature{"\xEF\xBB\xBF", "", "text/plain; charset=utf-8"},
    // Images.
    Signature{"\0\0\x01\0"sv, "", "image/x-icon"},
    Signature{"\0\0\x02\0"sv, "", "image/x-icon"},
    Signature{"BM", "", "image/bmp"},
    Signature{"GIF87a", "", "image/gif"},
    Signature{"GIF89a", "", "image/gif"},
    Signature{"RIFF\0\0\0\0WEBPVP"sv, "\xFF\xFF\xFF\xFF\0\0\0\0\xFF\xFF\xFF\xFF\xFF\xFF"sv,
              "image/webp"},
    Signature{"\x89PNG\r\n\x1A\n", "", "image/png"},
    Signature{"\xFF\xD8\xFF", "", "image/jpeg"},
    // Audio and video; MP4 and WebM follow as structural checks.
    Signature{".snd", "", "audio/basic"},
    Signature{"FORM\0\0\0\0AIFF"sv, kRiffMask, "audio/aiff"},
    Signature{"ID3", "", "audio/mpeg"},
    Signature{"OggS\0"sv, "", "application/ogg"},
    Signature{"MThd\0\0\0\x06"sv, "", "audio/midi"},
    Signature{"RIFF\0\0\0\0AVI "sv, kRiffMask, "video/avi"},
    Signature{"RIFF\0\0\0\0WAVE"sv, kRiffMask, "audio/wave"},
};

// Embedded OpenType: 34 bytes of anything, then "LP".
constexpr std::string_view kEotPattern =
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP"sv;
constexpr std::string_view kEotMask =
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
    "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\xFF\xFF"sv;
static_assert(kEotPattern.size() == 36 && kEotMask.size() == 36);

constexpr std::array kLaterSignatures = {
    // Fonts.
    Signature{kEotPattern, kEotMask, "application/vnd.ms-fontobject"},
    Signature{"\0\x01\0\0"sv, "", "font/ttf"},
    Signature{"OTTO", "", "font/otf"},
    Signature{"ttcf", "", "font/collection"},
    Signature{"wOFF", "", "font/woff"},
    Signature{"wOF2", "", "font/woff2"},
    // Archives. RAR's signature is "Rar!" SUB BEL NUL; an older edition of the table
    // printed a space for the '!'.
    Signature{"\x1F\x8B\x08", "", "application/x-gzip"},
    Signature{"PK\x03\x04", "", "application/zip"},
    Signature{"Rar!\x1A\x07\0"sv, "", "application/x-rar-compressed"},
};
// clang-format on

}  // namespace

std::string_view DetectContentType(std::string_view data) {
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);

  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtmlTag(data, tag)) return kHtml;
  }
  if (MatchesAfterWhitespace(data, "<?xml")) return "text/xml; charset=utf-8";
  for (const Signature& sig : kSignatures) {
    if (Matches(data, sig)) return sig.type;
  }
  if (IsMp4(data)) return "video/mp4";
  if (IsWebm(data)) return "video/webm";
  for (const Signature& sig : kLaterSignatures) {
    if (Matches(data, sig)) return sig.type;
  }
  for (unsigned char c : data) {
    if (IsBinaryDataByte(c)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace corvane::http
