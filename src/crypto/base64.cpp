// Table-driven base64; decoding is strict so a value has exactly one accepted spelling.
#include "crypto/base64.h"

#include <array>

namespace corvane::crypto {
namespace {

// Turns bytes into base64 text and back, with a 64-character table for encoding and a 256-entry
// reverse table for decoding in each alphabet. EncodeBase64 is AppendBase64 on an empty string.
// Decoding settles length and padding first, then converts the groups of four characters and a
// last group of two or three; a failure carries the offset of the offending input.
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Built at compile time. Entry c holds the value 0 to 63 of character c and -1 marks a byte
// outside the alphabet, so one lookup both converts and validates.
constexpr std::array<std::int8_t, 256> ReverseTable(const char* alphabet) {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto kStdReverse = ReverseTable(kStd);
constexpr auto kUrlReverse = ReverseTable(kUrl);

std::unexpected<Error> IllegalAt(std::size_t offset) {
  return Fail("illegal base64 data at input byte " + std::to_string(offset), ErrorKind::kMalformed);
}

}  // namespace

void AppendBase64(std::string& out, std::span<const std::uint8_t> data, Base64Alphabet alphabet,
                  Base64Padding padding) {
  const char* chars = alphabet == Base64Alphabet::kStandard ? kStd : kUrl;
  const bool pad = padding == Base64Padding::kPadded;
  // Exact for padded output: 4 bytes need (4 + 2) / 3 * 4 = 8 characters. Unpadded output needs up
  // to two fewer.
  out.reserve(out.size() + (data.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const std::uint32_t v =
        (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8) | data[i + 2];
    out.push_back(chars[(v >> 18) & 63]);
    out.push_back(chars[(v >> 12) & 63]);
    out.push_back(chars[(v >> 6) & 63]);
    out.push_back(chars[v & 63]);
  }
  const std::size_t rest = data.size() - i;
  // One byte fills two characters, the second with four zero low bits: 0x4D gives "TQ", then "=="
  // when padded.
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{data[i]} << 16;
    out.push_back(chars[(v >> 18) & 63]);
    out.push_back(chars[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{data[i]} << 16) | (std::uint32_t{data[i + 1]} << 8);
    out.push_back(chars[(v >> 18) & 63]);
    out.push_back(chars[(v >> 12) & 63]);
    out.push_back(chars[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
}

std::string EncodeBase64(std::span<const std::uint8_t> data, Base64Alphabet alphabet,
                         Base64Padding padding) {
  std::string out;
  AppendBase64(out, data, alphabet, padding);
  return out;
}

Result<std::vector<std::uint8_t>> DecodeBase64(std::string_view text, Base64Alphabet alphabet,
                                               Base64Padding padding) {
  const auto& rev = alphabet == Base64Alphabet::kStandard ? kStdReverse : kUrlReverse;
  std::size_t body = text.size();
  if (padding == Base64Padding::kPadded) {
    // The offset named is where the incomplete group starts, 4 for a text of 6 characters.
    if (text.size() % 4 != 0) return IllegalAt(text.size() / 4 * 4);
    // At most two '=' come off; a further one stays in the body and is refused there as a
    // character outside the alphabet.
    if (body > 0 && text[body - 1] == '=') --body;
    if (body > 0 && text[body - 1] == '=') --body;
    if (text.size() - body == 2 && body % 4 != 2) return IllegalAt(body);
    if (text.size() - body == 1 && body % 4 != 3) return IllegalAt(body);
  } else if (text.size() % 4 == 1) {
    // A single character over carries six bits, too few for a byte.
    return IllegalAt(text.size() - 1);
  }

  auto value = [&](std::size_t i) { return rev[static_cast<unsigned char>(text[i])]; };
  const std::size_t groups = body / 4;
  const std::size_t rest = body % 4;  // 0, 2 or 3: one was refused above
  // Sized exactly, because o writes without bounds checks: a rest of 2 adds one byte, a rest of 3
  // adds two.
  std::vector<std::uint8_t> out(groups * 3 + (rest == 0 ? 0 : rest - 1));
  std::uint8_t* o = out.data();
  for (std::size_t g = 0; g < groups; ++g) {
    const std::size_t i = g * 4;
    const std::int8_t a = value(i), b = value(i + 1), c = value(i + 2), d = value(i + 3);
    // Only -1 has the sign bit set, so one OR tests all four values. The inner loop then finds the
    // bad one and ends inside this group.
    if ((a | b | c | d) < 0) {
      for (std::size_t k = i;; ++k) {
        if (value(k) < 0) return IllegalAt(k);
      }
    }
    const auto v = (static_cast<std::uint32_t>(a) << 18) | (static_cast<std::uint32_t>(b) << 12) |
                   (static_cast<std::uint32_t>(c) << 6) | static_cast<std::uint32_t>(d);
    *o++ = static_cast<std::uint8_t>(v >> 16);
    *o++ = static_cast<std::uint8_t>(v >> 8);
    *o++ = static_cast<std::uint8_t>(v);
  }
  if (rest != 0) {
    const std::size_t i = groups * 4;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < rest; ++k) {
      const std::int8_t x = value(i + k);
      if (x < 0) return IllegalAt(i + k);
      v = (v << 6) | static_cast<std::uint32_t>(x);
    }
    // Leftover bits must be zero: "QQ==" decodes, "QR==" does not.
    if (rest == 2) {
      // Two characters hold 12 bits, eight of them data: "QQ" gives 0x410, whose low four bits are
      // zero, and 0x410 >> 4 is 0x41.
      if ((v & 0xF) != 0) return IllegalAt(body - 1);
      *o++ = static_cast<std::uint8_t>(v >> 4);
    } else {
      if ((v & 0x3) != 0) return IllegalAt(body - 1);
      *o++ = static_cast<std::uint8_t>(v >> 10);
      *o++ = static_cast<std::uint8_t>(v >> 2);
    }
  }
  return out;
}

}  // namespace corvane::crypto
