// The signed envelope against vectors computed independently (tests/fixtures/sessions),
// and every refusal of the decoder in its order.
#include "sessions/signed_value.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/base64.h"
#include "crypto/hmac.h"
#include "sessions/cookie_session_store.h"
#include "support/test_support.h"

namespace corvane::sessions {
namespace {

using crypto::Base64Alphabet;
using crypto::Base64Padding;

// Checks the signed cookie value in both directions through CookieSessionStore, with a clock fixed
// per store so that timestamps and ages are exact. A value is the base64url of
// timestamp|inner|MAC, where inner is the payload in base64url and the MAC also covers the cookie
// name. Fixture vectors pin the exact bytes; Envelope and Inner build correctly signed values
// around bad parts, so that a refusal comes from the part under test and not from the MAC. Further
// tests cover expiry per cookie name, the payload rules and the length limit on encoding.
Clock FixedAt(std::int64_t unix_seconds) {
  return [unix_seconds] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds));
  };
}

nlohmann::json LoadVectors() { return test_support::ReadFixture("sessions/envelope-vectors.json"); }

// Turns a fixture's JSON object into the map the store takes. Whatever is not null, boolean or
// integer is read as a string, so a fraction or a nested value in a fixture throws instead of
// being converted silently.
SessionValues ToValues(const nlohmann::json& object) {
  SessionValues values;
  for (auto it = object.begin(); it != object.end(); ++it) {
    const auto& v = it.value();
    if (v.is_null()) values[it.key()] = nullptr;
    else if (v.is_boolean()) values[it.key()] = v.get<bool>();
    else if (v.is_number_integer()) values[it.key()] = v.get<std::int64_t>();
    else values[it.key()] = v.get<std::string>();
  }
  return values;
}

// Builds an envelope by hand around arbitrary parts, signed with the right MAC.
std::string Envelope(std::string_view key, std::string_view name, std::string_view timestamp,
                     std::string_view inner) {
  // The name goes into the signed data but not into the record below, so a decoder has to supply
  // it itself. That is what makes a cookie presented under another name fail.
  std::string data = std::string(name) + "|" + std::string(timestamp) + "|" + std::string(inner);
  auto mac = *crypto::HmacSha256(crypto::AsBytes(key), crypto::AsBytes(data));
  // The MAC is appended as raw bytes with an explicit size, since it may contain a NUL or even a
  // '|'. Only the first two bars of the record are sure to be separators.
  std::string record = std::string(timestamp) + "|" + std::string(inner) + "|" +
                       std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
  return crypto::EncodeBase64(record, Base64Alphabet::kUrl, Base64Padding::kPadded);
}

// The base64url alphabet has no '|', so a payload encoded here cannot add a separator to the
// envelope.
std::string Inner(std::string_view payload) {
  return crypto::EncodeBase64(payload, Base64Alphabet::kUrl, Base64Padding::kPadded);
}

TEST(SignedValue, MatchesIndependentVectors) {
  for (const auto& v : LoadVectors()) {
    SCOPED_TRACE(v["cookie"].get<std::string>());
    // The timestamp is part of the encoded value, so the clock must stand at the vector's own time
    // for Encode to reproduce the cookie byte for byte.
    const CookieSessionStore store(v["key"], CookieOptions{}, FixedAt(v["timestamp"]));
    const SessionValues values = ToValues(v["values"]);
    auto encoded = store.Encode(v["name"].get<std::string>(), values);
    ASSERT_TRUE(encoded.has_value()) << encoded.error().text();
    EXPECT_EQ(*encoded, v["cookie"].get<std::string>());
    auto decoded = store.Decode(v["name"].get<std::string>(), v["cookie"].get<std::string>());
    ASSERT_TRUE(decoded.has_value()) << decoded.error().text();
    EXPECT_EQ(*decoded, values);
  }
}

TEST(SignedValue, DecoderRefusals) {
  const auto vector = LoadVectors()[0];
  const std::string key = vector["key"];
  const std::string name = vector["name"];
  const std::string good = vector["cookie"];
  const std::int64_t made = vector["timestamp"];
  const std::string inner = Inner(vector["payload"].get<std::string>());

  std::string one_char = good;
  // The replacement always differs from the original and stays within the base64url alphabet, so
  // this value gets past the base64 step and is refused later.
  one_char[20] = one_char[20] == 'A' ? 'B' : 'A';

  // The 4097 'A's are not a multiple of four, yet the error is about length, so length is checked
  // before base64. A bad character is reported at its own offset, 3 for the '+' in "abc+"; a last
  // group without its padding is reported where the group starts, 0 for "e30" and 180 for the cut
  // cookie. The hand-made envelopes carry a valid MAC, which is how they reach the timestamp and
  // inner checks.
  const struct {
    const char* what;
    std::string key;
    std::string name;
    std::string value;
    // The age is now minus made. The bound is inclusive: 604,800 seconds, 7 times 86,400, is
    // accepted and 604,801 is not. A negative age is accepted.
    std::int64_t now;
    const char* want;  // nullptr: accepted
  } cases[] = {
      {"as made", key, name, good, made, nullptr},
      {"exactly its 7-day Max-Age old", key, name, good, made + 604'800, nullptr},
      {"one second older", key, name, good, made + 604'801, "signed cookie: expired timestamp"},
      {"from the future", key, name, good, made - 1'000'000, nullptr},
      {"one character changed", key, name, one_char, made, "signed cookie: the value is not valid"},
      {"another key", "other", name, good, made, "signed cookie: the value is not valid"},
      {"the other cookie name", key, "webauthn-session", good, made,
       "signed cookie: the value is not valid"},
      {"4097 characters", key, name, std::string(4097, 'A'), made,
       "signed cookie: the value is too long: 4097"},
      {"not base64url", key, name, "abc+", made,
       "signed cookie: base64 decode failed - caused by: illegal base64 data at input byte 3"},
      {"padding missing", key, name, good.substr(0, good.size() - 2), made,
       "signed cookie: base64 decode failed - caused by: illegal base64 data at input byte 180"},
      {"two parts only", key, name,
       crypto::EncodeBase64("1|abc", Base64Alphabet::kUrl, Base64Padding::kPadded), made,
       "signed cookie: the value is not valid"},
      {"timestamp not a number", key, name, Envelope(key, name, "12x", inner), made,
       "signed cookie: invalid timestamp"},
      {"timestamp empty", key, name, Envelope(key, name, "", inner), made,
       "signed cookie: invalid timestamp"},
      {"timestamp beyond 64 bits", key, name, Envelope(key, name, "99999999999999999999", inner),
       made, "signed cookie: invalid timestamp"},
      {"inner not base64", key, name, Envelope(key, name, std::to_string(made), "e30"), made,
       "signed cookie: base64 decode failed - caused by: illegal base64 data at input byte 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CookieSessionStore store(c.key, CookieOptions{}, FixedAt(c.now));
    auto decoded = store.Decode(c.name, c.value);
    if (c.want == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // on a success.
      EXPECT_TRUE(decoded.has_value()) << decoded.error().text();
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error().text(), c.want);
    }
  }
}

// A sign-in cookie lives as long as its Max-Age says; the ceremony cookie keeps the envelope's
// 30 days whatever the options say. A longer Max-Age never widens the envelope's bound.
TEST(SignedValue, EachCookieIsAcceptedForItsOwnLifetime) {
  // The array must outlive the table, because auth, ceremony and the rows hold references into it.
  const auto vectors = LoadVectors();
  const auto& auth = vectors[0];
  const auto& ceremony = vectors[1];
  // The vectors are picked by position, so a reordered fixture stops here instead of testing the
  // wrong lifetime.
  ASSERT_EQ(auth["name"], "auth-session");
  ASSERT_EQ(ceremony["name"], "webauthn-session");
  constexpr std::int64_t kDay = 86'400;

  // For the sign-in cookie the shorter of Max-Age and 30 days applies: 3,660 seconds fails against
  // 3,600, and 31 days fails even with a 60-day Max-Age. A Max-Age of 0 does not mean an instant
  // expiry but leaves the 30 days, so 29 days passes.
  const struct {
    const char* what;
    const nlohmann::json& vector;
    int max_age;
    std::int64_t age;
    bool accepted;
  } cases[] = {
      {"sign-in, 6 days", auth, 604'800, 6 * kDay, true},
      {"sign-in, 8 days", auth, 604'800, 8 * kDay, false},
      {"sign-in, 1-hour Max-Age, 61 minutes", auth, 3600, 3660, false},
      {"sign-in, 60-day Max-Age, 31 days", auth, 60 * 86'400, 31 * kDay, false},
      {"sign-in, session cookie (Max-Age 0), 29 days", auth, 0, 29 * kDay, true},
      {"ceremony, 8 days", ceremony, 604'800, 8 * kDay, true},
      {"ceremony, 30 days", ceremony, 604'800, 30 * kDay, true},
      {"ceremony, 31 days", ceremony, 604'800, 31 * kDay, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CookieOptions options;
    options.MaxAge = c.max_age;
    const std::int64_t made = c.vector["timestamp"];
    const CookieSessionStore store(c.vector["key"], options, FixedAt(made + c.age));
    auto decoded =
        store.Decode(c.vector["name"].get<std::string>(), c.vector["cookie"].get<std::string>());
    EXPECT_EQ(decoded.has_value(), c.accepted);
    // A refusal must be about age; a MAC or format error would otherwise pass for the expected
    // expiry.
    if (!decoded) {
      EXPECT_EQ(decoded.error().text(), "signed cookie: expired timestamp");
    }
  }
}

TEST(SignedValue, PayloadMustKeepEachValuesKind) {
  const std::string key = "k";
  const std::string name = "auth-session";
  // The spelling decides the kind: 1.0 and 1e2 are whole numbers but are refused like 1.5. The
  // empty payload gives an empty inner part, which still has to fail as a payload error and not as
  // a malformed envelope.
  const struct {
    const char* payload;
    bool ok;
  } cases[] = {
      {R"({"a":true,"b":-5,"c":"x","d":null})", true},
      {R"({"a":9223372036854775807,"b":-9223372036854775808})", true},
      {R"({"a":9223372036854775808})", false},
      {R"({"a":1.5})", false},
      {R"({"a":1.0})", false},
      {R"({"a":1e2})", false},
      {R"({"a":[1]})", false},
      {R"({"a":{}})", false},
      {R"([1])", false},
      {R"("x")", false},
      {R"({} {})", false},
      {R"({"a":)", false},
      {"", false},
  };
  // The clock matches the "100" in the envelopes, so their age is zero and expiry plays no part.
  const CookieSessionStore store(key, CookieOptions{}, FixedAt(100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    auto decoded = store.Decode(name, Envelope(key, name, "100", Inner(c.payload)));
    // This can fail in either direction, so the message reads error() only when there is one.
    EXPECT_EQ(decoded.has_value(), c.ok) << (decoded ? "" : decoded.error().text());
    if (!c.ok && !decoded) {
      EXPECT_TRUE(decoded.error().text().starts_with("signed cookie: error - caused by: "));
    }
  }
}

// nlohmann/json reads a NUL byte as the end of its input, which let whatever followed one
// through unread behind a valid MAC; cookie_session_fuzzer found it.
TEST(SignedValue, PayloadWithANulByteIsRefused) {
  const std::string key = "k";
  const std::string name = "auth-session";
  // Built by count because appending the literal "\0" would add nothing: it ends at its first NUL.
  // Each payload starts with a complete, acceptable object, so only what follows it can cause the
  // refusal.
  const std::string nul(1, '\0');
  const struct {
    const char* name;
    std::string payload;
  } cases[] = {
      {"NUL and a byte that is not UTF-8", R"({"a":1})" + nul + "\xb1"},
      {"NUL at the end", R"({"a":1})" + nul},
      {"NUL and a second object", R"({"a":1})" + nul + R"({"a":[1]})"},
  };
  const CookieSessionStore store(key, CookieOptions{}, FixedAt(100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = store.Decode(name, Envelope(key, name, "100", Inner(c.payload)));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error().text(),
              "signed cookie: error - caused by: payload is not valid JSON");
  }
}

TEST(SignedValue, EncodeRefusesOverlongValues) {
  const CookieSessionStore store("k", CookieOptions{}, FixedAt(100));
  // The limit applies to the encoded value, not the payload: 3,000 bytes become 4,000 characters
  // in the inner base64 and more than 5,300 in the outer one, well past the 4,097 that Decode
  // refuses.
  SessionValues values{{"pending_display_name", std::string(3000, 'x')}};
  auto encoded = store.Encode("webauthn-session", values);
  ASSERT_FALSE(encoded.has_value());
  EXPECT_TRUE(encoded.error().text().starts_with("signed cookie: the value is too long: "));
}

}  // namespace
}  // namespace corvane::sessions
