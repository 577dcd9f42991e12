// Content-type detection: the sniffer's signature table and the built-in extension table.
#include "http/sniff.h"

#include <gtest/gtest.h>

#include <string>

#include "http/mime.h"

namespace corvane::http {
namespace {

using namespace std::string_literals;

TEST(Sniff, DetectsByLeadingBytes) {
  const struct {
    const char* name;
    std::string data;
    const char* want;
  } cases[] = {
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
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"utf-16le bom alone", "\xFF\xFE", "text/plain; charset=utf-16le"},
      {"utf-8 bom", "\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"utf-8 bom before html stays text", "\xEF\xBB\xBF<html>", "text/plain; charset=utf-8"},
      {"icon", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"cursor", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
      {"bmp", "BM\x36\x00"s, "image/bmp"},
      {"gif87a", "GIF87a\x01\x00", "image/gif"},
      {"gif89a", "GIF89a\x01\x00", "image/gif"},
      {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"riff of another kind", "RIFF\x24\x00\x00\x00XXXXVP8 "s, "application/octet-stream"},
      {"png", "\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"basic audio", ".snd\x00\x00\x00\x18"s, "audio/basic"},
      {"aiff", "FORM\x00\x00\x00\x10" "AIFF"s, "audio/aiff"},
      {"mp3 with id3", "ID3\x04\x00"s, "audio/mpeg"},
      {"ogg", "OggS\x00\x02"s, "application/ogg"},
      {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
      {"avi", "RIFF\x00\x10\x00\x00" "AVI LIST"s, "video/avi"},
      {"wave", "RIFF\x00\x10\x00\x00WAVEfmt "s, "audio/wave"},
      {"mp4 major brand", "\x00\x00\x00\x18" "ftypmp42\x00\x00\x00\x00isommp42"s, "video/mp4"},
      {"mp4 compatible brand", "\x00\x00\x00\x18" "ftypisom\x00\x00\x02\x00iso2mp41"s, "video/mp4"},
      {"ftyp without an mp4 brand", "\x00\x00\x00\x18" "ftypqt  \x00\x00\x00\x00qt  qt  "s,
       "application/octet-stream"},
      {"ftyp box longer than the data", "\x00\x00\x00\x40" "ftypmp42\x00\x00\x00\x00"s, "application/octet-stream"},
      {"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87"s, "video/webm"},
      {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska"s, "application/octet-stream"},
      {"embedded opentype", std::string(34, '\x01') + "LP", "application/vnd.ms-fontobject"},
      {"truetype", "\x00\x01\x00\x00\x00\x0F"s, "font/ttf"},
      {"opentype", "OTTO\x00\x0B"s, "font/otf"},
      {"font collection", "ttcf\x00\x01"s, "font/collection"},
      {"woff", "wOFF\x00\x01"s, "font/woff"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"gzip", "\x1F\x8B\x08\x00", "application/x-gzip"},
      {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
      {"rar", "Rar!\x1A\x07\x00\x01"s, "application/x-rar-compressed"},
      {"plain text with controls allowed in text", "a\tb\nc\x0C\r\x1B[0m", "text/plain; charset=utf-8"},
      {"utf-8 text", "gr\xC3\xBC\xC3\x9F dich", "text/plain; charset=utf-8"},
      {"nul is binary", "abc\x00def"s, "application/octet-stream"},
      {"binary control byte", "abc\x01", "application/octet-stream"},
      {"binary past the window is not seen", std::string(512, 'a') + '\x00', "text/plain; charset=utf-8"},
      {"html must start within the window", std::string(512, ' ') + "<html>", "text/plain; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectContentType(c.data), c.want);
  }
}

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
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value());
    } else {
      EXPECT_EQ(got.value_or("<none>"), c.want);
    }
  }
}

TEST(Mime, ExtensionOfLastElement) {
  const struct {
    const char* name;
    const char* want;
  } cases[] = {
      {"app.js", ".js"},       {"/a/b/archive.tar.gz", ".gz"}, {"/dir.d/README", ""},
      {".hidden", ".hidden"},  {"noext", ""},                  {"trailing.", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ExtensionOf(c.name), c.want);
  }
}

}  // namespace
}  // namespace corvane::http
