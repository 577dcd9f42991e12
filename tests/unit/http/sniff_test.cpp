// Content-type detection: the sniffer's signature table and the built-in extension table.
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <string>

#include "http/mime.h"

namespace corvane::http {
namespace {

using namespace std::string_literals;

// The order of the checks matters as much as the signatures. Markup is looked for after leading
// whitespace, but "%PDF-" must be the very first bytes, so a single space before it turns the
// answer into plain text. A UTF-8 mark wins over the "<html>" behind it. Data that matches no
// signature is text unless it holds a binary control byte, and empty data counts as text.
TEST(Sniff, DetectsByLeadingBytes) {
  const struct {
    const char* name;
    // A std::string, because many rows hold NUL bytes: without the s suffix the icon row would end
    // at its first byte and be tested as empty text. Some literals are split in two because a hex
    // escape takes every hex digit that follows, so "\x18" joined to "ftyp" would swallow the "f".
    std::string data;
    // Compared as a whole, so the charset parameter and its spacing are part of the expected
    // answer.
    const char* want;
  } cases[] = {
      // clang-format off
      {"empty is text", "", "text/plain; charset=utf-8"},
      {"doctype any case", "<!doctype HTML><p>x", "text/html; charset=utf-8"},
      {"leading whitespace skipped", " \t\r\n\x0C<html>", "text/html; charset=utf-8"},
      {"tag ended by space", "<BODY class=x>", "text/html; charset=utf-8"},
      {"single-letter tag", "<p>hi</p>", "text/html; charset=utf-8"},
      {"comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"tag needs a terminator", "<html", "text/plain; charset=utf-8"},
      {"longer tag name is not a match", "<pre>code</pre>", "text/plain; charset=utf-8"},
      {"vertical tab is not html whitespace", "\x0B<html>", "application/octet-stream"},
      {"xml after whitespace", "\n<?xml version=\"1.0\"?><a/>", "text/xml; charset=utf-8"},
      {"xml is case-sensitive", "<?XML version", "text/plain; charset=utf-8"},
      {"pdf", "%PDF-1.7\n", "application/pdf"},
      {"pdf does not skip whitespace", " %PDF-1.7", "text/plain; charset=utf-8"},
      {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
      {"utf-16be bom", "\xFE\xFF\0h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom alone", "\xFF\xFE", "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"utf-8 bom before html stays text", "\xEF\xBB\xBF<html>", "text/plain; charset=utf-8"},
      {"icon", "\0\0\x01\0\x01\0"s, "image/x-icon"},
      {"cursor", "\0\0\x02\0\x01\0"s, "image/x-icon"},
      {"bmp", "BM\x36\0"s, "image/bmp"},
      {"gif87a", "GIF87a\x01\0"s, "image/gif"},
      {"gif89a", "GIF89a\x01\0"s, "image/gif"},
      {"webp", "RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"riff of another kind", "RIFF\x24\0\0\0XXXXVP8 "s, "application/octet-stream"},
      {"png", "\x89PNG\r\n\x1A\n\0\0"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"basic audio", ".snd\0\0\0\x18"s, "audio/basic"},
      {"aiff", "FORM\0\0\0\x10" "AIFF"s, "audio/aiff"},
      {"mp3 with id3", "ID3\x04\0"s, "audio/mpeg"},
      {"ogg", "OggS\0\x02"s, "application/ogg"},
      {"midi", "MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"avi", "RIFF\0\x10\0\0AVI LIST"s, "video/avi"},
      {"wave", "RIFF\0\x10\0\0WAVEfmt "s, "audio/wave"},
      {"mp4 major brand", "\0\0\0\x18" "ftypmp42\0\0\0\0isommp42"s, "video/mp4"},
      {"mp4 compatible brand", "\0\0\0\x18" "ftypisom\0\0\x02\0iso2mp41"s, "video/mp4"},
      {"mp4 in the minor version is no brand", "\0\0\0\x14" "ftypqt  mp41qt  "s,
       "application/octet-stream"},
      {"ftyp without an mp4 brand", "\0\0\0\x18" "ftypqt  \0\0\0\0qt  qt  "s,
       "application/octet-stream"},
      {"ftyp box longer than the data", "\0\0\0\x40" "ftypmp42\0\0\0\0"s,
       "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"webm with a two-byte DocType size", "\x1A\x45\xDF\xA3\x93\x42\x82\x40\x04webm"s,
       "video/webm"},
      {"webm with a zero-padded DocType", "\x1A\x45\xDF\xA3\x93\x42\x82\x86\0\0webm"s,
       "video/webm"},
      {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s,
       "application/octet-stream"},
      {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"truetype", "\0\x01\0\0\0\x0F"s, "font/ttf"},
      {"opentype", "OTTO\0\x0B"s, "font/otf"},
      {"font collection", "ttcf\0\x01"s, "font/collection"},
      {"woff", "wOFF\0\x01"s, "font/woff"},
      {"woff2", "wOF2\0\x01"s, "font/woff2"},
      {"gzip", "\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\0"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\0\x01"s, "application/x-rar-compressed"},
      {"text with the controls text allows", "a\tb\nc\x0C\r\x1B[0m", "text/plain; charset=utf-8"},
      {"utf-8 text", "gr\xC3\xBC\xC3\x9F dich", "text/plain; charset=utf-8"},
      {"nul is binary", "abc\0def"s, "application/octet-stream"},
      {"binary control byte", "abc\x01", "application/octet-stream"},
      {"binary past the window unseen", std::string(512, 'a') + '\0', "text/plain; charset=utf-8"},
      {"html must start in the window", std::string(512, ' ') + "<html>",
       "text/plain; charset=utf-8"},
      // clang-format on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last rows fix the window at 512 bytes. A NUL after 512 letters is at index 512 and goes
    // unseen, so the data stays text; "<html>" after 512 spaces is not found either, so skipping
    // whitespace does not move the window along. In the mp4 rows the leading size counts the whole
    // box: 0x18 is 24 bytes, which leaves room for two compatible brands after the major brand and
    // minor version. A size of 0x40 with only 16 bytes present is refused, although the major
    // brand would match.
    EXPECT_EQ(DetectContentType(c.data), c.want);
  }
}

// The argument keeps its dot, so "html" is unknown while ".html" is found. Letter case is ignored,
// and the whole extension has to match: ".htmlx" does not fall back to ".html".
TEST(Mime, TypeByExtension) {
  const struct {
    const char* extension;
    const char* want;  // nullptr: unknown
  } cases[] = {
      {".html", "text/html; charset=utf-8"},
      {".HTM", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".Mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".jpg", "image/jpeg"},
      {".JPEG", "image/jpeg"},
      {".webp", "image/webp"},
      {".avif", "image/avif"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {"html", nullptr},
      {".", nullptr},
      {"", nullptr},
      {".exe", nullptr},
      {".htmlx", nullptr},
      {".averyveryverylongextension", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extension);
    const auto got = TypeByExtension(c.extension);
    // Unknown extensions need a branch of their own, since comparing a string with a null pointer
    // is undefined behaviour.
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      EXPECT_EQ(got.value_or("<none>"), c.want);
    }
  }
}

// The extension runs from the last dot of the last path element and includes that dot.
// "/dir.d/README" has none because its dot belongs to the directory, and "archive.tar.gz" gives
// just ".gz". A name that ends in a dot gives ".", which TypeByExtension reports as unknown.
TEST(Mime, ExtensionOfLastElement) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"app.js", ".js"},     {"/a/b/archive.tar.gz", ".gz"},
      {"/dir.d/README", ""}, {".hidden", ".hidden"},
      {"noext", ""},         {"trailing.", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtensionOf(c.name), c.want);
  }
}

}  // namespace
}  // namespace corvane::http
