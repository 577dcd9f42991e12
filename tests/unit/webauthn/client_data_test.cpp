// Collected client data: real client data from the vectors, and the member rules one by one.
#include "webauthn/client_data.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.h"

namespace corvane::webauthn {
namespace {

using test_support::ToBytes;

// Feeds JSON bytes to CollectedClientData::Parse and checks either the parsed members or the kind
// and text of the error. The cases go from recorded fixtures, through hand-built objects with
// optional members added, to input that must be refused, with NUL bytes in a test of their own.
// Each test loops over a table under SCOPED_TRACE, so a failure names its case. The tests share no
// state: every parse works on bytes made in its own turn of the loop.
TEST(CollectedClientData, ParsesRealClientData) {
  const struct {
    const char* file;
    const char* type;
    // nullopt stands for a member that was not given, and the comparison below keeps that apart
    // from an explicit false.
    std::optional<bool> cross_origin;
    std::optional<std::string> top_origin;
  } kCases[] = {
      {"registration-none-es256-w3c-1.json", "webauthn.create", false, std::nullopt},
      {"authentication-es256-w3c-none.json", "webauthn.get", false, std::nullopt},
      {"registration-none-es256-toporigin-w3c-1.json", "webauthn.create", true,
       "https://example.com"},
      {"registration-fido-u2f-pywebauthn-1.json", "webauthn.create", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto vector = test_support::ReadFixture("webauthn/" + std::string(c.file));
    // The fixture carries the client data as base64url text; decoding it gives back the exact
    // bytes to be parsed.
    const auto raw = test_support::FromBase64Url(
        vector["body"]["response"]["clientDataJSON"].get<std::string>());
    auto parsed = CollectedClientData::Parse(raw);
    // ASSERT leaves the test before the value is dereferenced below, so the rows after a failing
    // one do not run.
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    // The bytes must survive unchanged: a WebAuthn signature covers a hash of them, and JSON
    // written out again could differ in order or spacing and hash differently.
    EXPECT_EQ(parsed->raw, raw);
    EXPECT_EQ(parsed->type, c.type);
    EXPECT_EQ(parsed->challenge, vector["challenge"].get<std::string>());
    // Only the first listed origin is compared, so a fixture has to name the one in its client
    // data first.
    EXPECT_EQ(parsed->origin, vector["origins"][0].get<std::string>());
    EXPECT_EQ(parsed->cross_origin, c.cross_origin);
    EXPECT_EQ(parsed->top_origin, c.top_origin);
  }
}

TEST(CollectedClientData, OptionalMembersAndTokenBinding) {
  // Holds the required members without braces, so that each row can append its own members and
  // then close the object.
  const std::string base =
      R"("type":"webauthn.get","challenge":"abc","origin":"https://a.example")";
  const struct {
    const char* name;
    std::string json;
    std::optional<bool> cross_origin;
    // Optional at two levels: an absent or null tokenBinding gives nullopt, while {} gives a
    // TokenBinding whose status and id are both unset.
    std::optional<TokenBinding> token_binding;
  } kCases[] = {
      {"minimal", "{" + base + "}", std::nullopt, std::nullopt},
      {"unknown members ignored", "{" + base + R"(,"extra":[1,{"x":null}],"other":1.5})",
       std::nullopt, std::nullopt},
      {"null members count as absent",
       "{" + base + R"(,"crossOrigin":null,"topOrigin":null,"tokenBinding":null})", std::nullopt,
       std::nullopt},
      {"crossOrigin true", "{" + base + R"(,"crossOrigin":true})", true, std::nullopt},
      {"token binding with status and id",
       "{" + base + R"(,"tokenBinding":{"status":"present","id":"AQID"}})", std::nullopt,
       TokenBinding{"present", "AQID"}},
      {"token binding without status", "{" + base + R"(,"tokenBinding":{}})", std::nullopt,
       TokenBinding{std::nullopt, std::nullopt}},
      {"white space around", " \n{" + base + "}\r\n\t ", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = CollectedClientData::Parse(ToBytes(c.json));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
    EXPECT_EQ(parsed->type, "webauthn.get");
    EXPECT_EQ(parsed->challenge, "abc");
    EXPECT_EQ(parsed->origin, "https://a.example");
    EXPECT_EQ(parsed->cross_origin, c.cross_origin);
    // Presence has to agree before the members are read, or the dereference below could reach into
    // an empty optional.
    ASSERT_EQ(parsed->token_binding.has_value(), c.token_binding.has_value());
    if (c.token_binding) {
      EXPECT_EQ(parsed->token_binding->status, c.token_binding->status);
      EXPECT_EQ(parsed->token_binding->id, c.token_binding->id);
    }
  }
}

TEST(CollectedClientData, RefusesWhatIsNotClientData) {
  // One fragment per required member, so that a row can leave out or replace exactly one and keep
  // the other two valid.
  const std::string type = R"("type":"webauthn.get")";
  const std::string challenge = R"("challenge":"abc")";
  const std::string origin = R"("origin":"https://a.example")";
  const std::string all = type + "," + challenge + "," + origin;
  const struct {
    const char* name;
    std::string json;
    const char* text;  // empty: the JSON reader's own text, not checked word for word
  } kCases[] = {
      {"empty", "", ""},
      {"not JSON", "webauthn", ""},
      {"trailing data", "{" + all + "}x", ""},
      {"two values", "{" + all + "}{}", ""},
      {"comment", "{" + all + "}/**/", ""},
      {"invalid UTF-8 in a string", "{" + all + ",\"x\":\"\xff\"}", ""},
      {"array", "[]", "client data: not a JSON object"},
      {"string", R"("webauthn.get")", "client data: not a JSON object"},
      {"type missing", "{" + challenge + "," + origin + "}", "client data: \"type\" is missing"},
      {"type null", R"({"type":null,)" + challenge + "," + origin + "}",
       "client data: \"type\" is missing"},
      {"challenge missing", "{" + type + "," + origin + "}",
       "client data: \"challenge\" is missing"},
      {"origin missing", "{" + type + "," + challenge + "}", "client data: \"origin\" is missing"},
      {"type a number", R"({"type":1,)" + challenge + "," + origin + "}",
       "client data: \"type\" is not a string"},
      {"challenge bytes as array", "{" + type + R"(,"challenge":[1,2],)" + origin + "}",
       "client data: \"challenge\" is not a string"},
      {"origin an object", "{" + type + "," + challenge + R"(,"origin":{}})",
       "client data: \"origin\" is not a string"},
      {"crossOrigin a string", "{" + all + R"(,"crossOrigin":"true"})",
       "client data: \"crossOrigin\" is not a boolean"},
      {"topOrigin a boolean", "{" + all + R"(,"topOrigin":true})",
       "client data: \"topOrigin\" is not a string"},
      {"tokenBinding a string", "{" + all + R"(,"tokenBinding":"present"})",
       "client data: \"tokenBinding\" is not an object"},
      {"tokenBinding status a number", "{" + all + R"(,"tokenBinding":{"status":1}})",
       "client data: \"tokenBinding.status\" is not a string"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = CollectedClientData::Parse(ToBytes(c.json));
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().kind, ErrorKind::kMalformed);
    // Rows without a text only need "parse error" somewhere in the message, which leaves the
    // reader's position and detail free to differ; the other rows pin the whole message.
    if (std::string(c.text).empty()) {
      EXPECT_NE(parsed.error().text().find("parse error"), std::string::npos)
          << parsed.error().text();
    } else {
      EXPECT_EQ(parsed.error().text(), c.text);
    }
  }
}

// nlohmann/json reads a NUL byte as the end of its input, which let whatever followed one
// through unread. The first case is the input client_data_fuzzer found.
TEST(CollectedClientData, RefusesANulByteAndWhatFollowsIt) {
  // All required members are there, so a missing-member error cannot account for a refusal.
  const std::string object = R"({"challenge":"","type":"","origin":""})";
  // Built by count, because appending the literal "\0" to a string would stop at the terminator
  // and add nothing.
  const std::string nul(1, '\0');
  const struct {
    const char* name;
    std::string json;
  } kCases[] = {
      {"NUL and a byte that is not UTF-8", object + nul + "\xb1"},
      {"NUL at the end", object + nul},
      {"NUL and a second object", object + nul + "{}"},
      {"NUL inside trailing white space", object + " " + nul + " "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    auto parsed = CollectedClientData::Parse(ToBytes(c.json));
    ASSERT_FALSE(parsed.has_value());
    // The exact text shows that the NUL itself was refused, even in the row where a byte that is
    // not UTF-8 follows it.
    EXPECT_EQ(parsed.error().text(), "client data: NUL byte in the JSON");
    EXPECT_EQ(parsed.error().kind, ErrorKind::kMalformed);
  }
}

}  // namespace
}  // namespace corvane::webauthn
