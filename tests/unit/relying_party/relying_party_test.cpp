// The ceremonies against a software authenticator: options documents, settings validation,
// and one mutation per check of each finish operation, asserting the exact error.
#include "webauthn/relying_party.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <set>

#include "json/writer.h"
#include "software_authenticator.h"
#include "support/test_support.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/writer.h"

namespace corvane::webauthn {
namespace {

using nlohmann::json;
using test_support::FailsWith;
using test_support::ToBase64Url;
using testing::Bytes;
using testing::SoftwareAuthenticator;
using testing::ToBytes;

// Drives RelyingParty's begin and finish operations with responses made by a software
// authenticator. Settings, StateFor and the default Registration and Assertion together describe a
// ceremony that succeeds, so a table row can break one part and expect that part's error. Body
// turns a description into the JSON text a finish operation takes. Party draws challenges from a
// counting source: the first one is kChallenge, which StateFor and the defaults also use, and
// later ones differ, so a test that begins twice must take the challenge from the returned state.
constexpr const char* kChallenge = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// Bits of the authenticator data's flags byte, combined with or: kUP | kUV | kAT is 0x45. In Body,
// kAT also decides whether the credential's key and id are written at all.
constexpr std::uint8_t kUP = 0x01, kUV = 0x04, kAT = 0x40;

// A user whose answers a test can change between calls. The base class hands credentials out by
// value, so a change to the member shows up at the next call to WebAuthnCredentials.
class TestUser : public User {
 public:
  // Its bytes are also the user id. The assertion Body writes this same address as the user
  // handle, so changing one without the other makes logins fail with the handle mismatch error.
  std::string email = "ada@example.org";
  std::vector<CredentialRecord> credentials;
  std::vector<std::uint8_t> WebAuthnID() const override { return ToBytes(email); }
  std::string WebAuthnName() const override { return email; }
  std::string WebAuthnDisplayName() const override { return "Ada <Lovelace>"; }
  std::string WebAuthnIcon() const override { return {}; }
  std::vector<CredentialRecord> WebAuthnCredentials() const override { return credentials; }
};

// The smallest settings these tests need to be accepted. Tests change one member of the returned
// copy.
RelyingPartySettings Settings() {
  RelyingPartySettings s;
  s.display_name = "Corvane";
  s.id = "example.org";
  s.origins = {"https://example.org"};
  return s;
}

// A random source that counts up, so challenges are known and differ per call.
crypto::RandomSource Counting() {
  // Held by a shared_ptr because std::function may be copied: the copies then go on with one count
  // instead of each starting over. A new call to Counting starts again at 0.
  auto next = std::make_shared<std::uint8_t>(0);
  return [next](std::span<std::uint8_t> out) -> Status {
    // The byte wraps from 255 to 0, so with 32 bytes per challenge the ninth would equal the
    // first. No test here draws that many from one source.
    for (auto& b : out) b = (*next)++;
    return {};
  };
}

// The result of New is dereferenced without a look at it, so the settings passed in must be valid.
// Tests of invalid settings call RelyingParty::New themselves.
RelyingParty Party(RelyingPartySettings s = Settings()) {
  return std::move(*RelyingParty::New(s, SystemNow, Counting()));
}

// Builds the state by hand, so a finish can be tested without a begin. Expiry, user verification
// and allowed credentials keep their defaults, which leaves those checks out until a test sets
// them.
CeremonyState StateFor(const User& user) {
  CeremonyState state;
  state.challenge = kChallenge;
  state.user_id = user.WebAuthnID();
  return state;
}

// Joins the texts without escaping, so the arguments must not need any. The extra text goes in
// after the origin's closing quote and must therefore bring its own comma, as in
// ,"tokenBinding":{}.
std::string ClientData(const std::string& type, const std::string& challenge,
                       const std::string& origin, const std::string& extra = "") {
  return R"({"type":")" + type + R"(","challenge":")" + challenge + R"(","origin":")" + origin +
         "\"" + extra + "}";
}

TEST(RelyingPartySettings, ValidationOrderAndTexts) {
  // The first rows break several settings at once, so the error that comes back shows which check
  // runs first: with name, id and origins all empty, it must be the one about the name.
  const struct {
    const char* what;
    std::function<void(RelyingPartySettings&)> change;
    // A nullptr here does not mean accepted, as it does in the finish tables. The settings must
    // still be refused, but only the start of the text is compared.
    const char* error;
  } cases[] = {
      {"display name first",
       [](auto& s) {
         s.display_name = "";
         s.id = "";
         s.origins.clear();
       },
       "error occurred validating the configuration: the field 'RPDisplayName' must be configured but it is empty"},
      {"then the id",
       [](auto& s) {
         s.id = "";
         s.origins.clear();
       },
       "error occurred validating the configuration: the field 'RPID' must be configured but it is empty"},
      {"then the id's syntax", [](auto& s) { s.id = "exa%zzmple.org"; }, nullptr},
      {"then the origins", [](auto& s) { s.origins.clear(); },
       "error occurred validating the configuration: must provide at least one value to the 'RPOrigins' field"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = Settings();
    c.change(s);
    auto party = RelyingParty::New(s);
    ASSERT_FALSE(party.has_value());
    if (c.error != nullptr) {
      EXPECT_EQ(party.error().text(), c.error);
    } else {
      // In exa%zzmple.org the percent sign is not followed by two hex digits. The text after this
      // prefix gives the parser's detail and is left open.
      EXPECT_TRUE(party.error().text().starts_with(
          "error occurred validating the configuration: field 'RPID' is not a valid URI: "))
          << party.error().text();
    }
  }
  // Shows that the unchanged settings pass, so the refusals above come from the changes and not
  // from the starting point.
  EXPECT_TRUE(RelyingParty::New(Settings()).has_value());
}

TEST(BeginRegistration, CreationOptionsDocument) {
  const auto party = Party();
  TestUser user;
  auto start = party.BeginRegistration(user);
  ASSERT_TRUE(start.has_value());
  // Compared as text and not as parsed JSON, which also pins the order of the members and of the
  // algorithms, and the escaping. A user without credentials gets no excludeCredentials member,
  // not an empty list.
  EXPECT_EQ(
      *corvane::json::Marshal(start->options),
      R"({"publicKey":{"rp":{"name":"Corvane","id":"example.org"},)"
      R"("user":{"name":"ada@example.org","displayName":"Ada \u003cLovelace\u003e","id":"YWRhQGV4YW1wbGUub3Jn"},)"
      R"("challenge":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",)"
      R"("pubKeyCredParams":[{"type":"public-key","alg":-7},{"type":"public-key","alg":-35},)"
      R"({"type":"public-key","alg":-36},{"type":"public-key","alg":-257},{"type":"public-key","alg":-258},)"
      R"({"type":"public-key","alg":-259},{"type":"public-key","alg":-37},{"type":"public-key","alg":-38},)"
      R"({"type":"public-key","alg":-39},{"type":"public-key","alg":-8}],"timeout":300000,)"
      R"("authenticatorSelection":{"requireResidentKey":false,"userVerification":"preferred"}}})");
  // The state must repeat what the options told the browser, since the finish operation compares
  // the response with the state and does not see the options again.
  EXPECT_EQ(start->state.challenge, kChallenge);
  EXPECT_EQ(start->state.user_id, ToBytes("ada@example.org"));
  EXPECT_EQ(start->state.user_verification, "preferred");
  EXPECT_TRUE(start->state.allowed_credential_ids.empty());
}

// Only "required" sets the older member; an empty setting leaves the document as above.
TEST(BeginRegistration, ResidentKeySetting) {
  const struct {
    const char* setting;
    const char* selection;
  } cases[] = {
      {"", R"({"requireResidentKey":false,"userVerification":"preferred"})"},
      {"preferred",
       R"({"requireResidentKey":false,"residentKey":"preferred","userVerification":"preferred"})"},
      {"required",
       R"({"requireResidentKey":true,"residentKey":"required","userVerification":"preferred"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    auto settings = Settings();
    settings.resident_key = c.setting;
    TestUser user;
    auto start = Party(settings).BeginRegistration(user);
    ASSERT_TRUE(start.has_value());
    // Parsing and dumping both sides sorts the object keys, so this compares members and values
    // but not their order. An unset residentKey must be absent, as an empty text would show up as
    // a difference.
    const auto doc = json::parse(*corvane::json::Marshal(start->options));
    EXPECT_EQ(doc["publicKey"]["authenticatorSelection"].dump(), json::parse(c.selection).dump());
  }
}

// No user, no allowed credentials; the finish then takes whichever user the handle names.
TEST(BeginDiscoverableLogin, RequestOptionsWithAnEmptyAllowList) {
  const auto party = Party();
  auto start = party.BeginDiscoverableLogin();
  ASSERT_TRUE(start.has_value());
  // Here the empty list is written out as [], unlike excludeCredentials in the creation options,
  // which is left out when there is nothing to list.
  EXPECT_EQ(*corvane::json::Marshal(start->options),
            R"({"publicKey":{"challenge":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8",)"
            R"("timeout":300000,"rpId":"example.org","allowCredentials":[],)"
            R"("userVerification":"preferred"}})");
  // An empty user id marks a login begun without a user. The caller has to find the user from the
  // assertion's handle before it can finish.
  EXPECT_TRUE(start->state.user_id.empty());
  EXPECT_TRUE(start->state.allowed_credential_ids.empty());
  EXPECT_TRUE(start->state.expiry.has_value());
}

TEST(AssertionUserHandle, TheHandleOrARefusal) {
  // Stops inside the response object on purpose: each use below adds either a user handle and the
  // closing braces, or the braces alone.
  const std::string base =
      R"({"id":"AQI","rawId":"AQI","type":"public-key","response":{"clientDataJSON":"e30",)"
      R"("authenticatorData":"AA","signature":"AA")";
  EXPECT_EQ(AssertionUserHandle(base + R"(,"userHandle":"YWRh"}})"), ToBytes("ada"));
  // A missing handle is an error here because nothing else names the user. FinishLogin is given
  // the user and accepts an assertion without one.
  EXPECT_THAT(AssertionUserHandle(base + "}}"),
              FailsWith("Assertion without a user handle for a login begun without a user"));
  EXPECT_THAT(AssertionUserHandle("{"), FailsWith("Parse error for Assertion"));
}

// A user adding a passkey must not be offered an authenticator that holds one already.
TEST(BeginRegistration, ExcludesTheCredentialsTheUserHolds) {
  const auto party = Party();
  TestUser user;
  user.credentials.resize(2);
  user.credentials[0].id = {0x01, 0x02};
  user.credentials[1].id = {0xff};
  // The expected list holds only type and id for this credential, so stored transports must not
  // appear in it.
  user.credentials[1].transports = {"usb"};
  auto start = party.BeginRegistration(user);
  ASSERT_TRUE(start.has_value());
  const auto options = json::parse(*corvane::json::Marshal(start->options));
  EXPECT_EQ(options["publicKey"]["excludeCredentials"],
            json::parse(R"([{"type":"public-key","id":"AQI"},{"type":"public-key","id":"_w"}])"));
}

TEST(BeginRegistration, FreshChallengeEachTime) {
  // Made without Counting, so this runs on the default random source, the one test here that looks
  // at the challenges it yields.
  const auto party = *RelyingParty::New(Settings());
  TestUser user;
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto start = party.BeginRegistration(user);
    ASSERT_TRUE(start.has_value());
    // 32 bytes in base64url without padding: thirty bytes make 40 characters and the last two make
    // 3.
    EXPECT_EQ(start->state.challenge.size(), 43u);
    seen.insert(start->state.challenge);
  }
  EXPECT_EQ(seen.size(), 2u);
}

TEST(BeginLogin, RequestOptionsListCredentialsInOrder) {
  const auto party = Party();
  TestUser user;
  // Must come before the credentials are set below. A login for a named user with nothing to offer
  // is refused at the start, not given an empty list.
  EXPECT_THAT(party.BeginLogin(user), FailsWith("Found no credentials for user"));
  CredentialRecord a, b;
  a.id = {1, 2, 3};
  // These bytes encode to -_8, which uses both characters in which base64url differs from plain
  // base64, so the wrong alphabet would show.
  b.id = {0xfb, 0xff};
  user.credentials = {a, b};
  auto start = party.BeginLogin(user);
  ASSERT_TRUE(start.has_value());
  EXPECT_EQ(
      *corvane::json::Marshal(start->options),
      R"({"publicKey":{"challenge":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8","timeout":300000,)"
      R"("rpId":"example.org","allowCredentials":[{"type":"public-key","id":"AQID"},)"
      R"({"type":"public-key","id":"-_8"}],"userVerification":"preferred"}})");
  // The state keeps the raw ids in the order of the options, for the finish to check the assertion
  // against.
  EXPECT_EQ(start->state.allowed_credential_ids,
            (std::vector<std::vector<std::uint8_t>>{a.id, b.id}));
}

// Describes one registration response; the defaults give one that is accepted. A row changes a
// member before Body runs, so the change goes through the normal encoding and the rest of the
// response stays consistent.
struct Registration {
  std::string type = "webauthn.create";
  std::string challenge = kChallenge;
  std::string origin = "https://example.org";
  std::string extra_client_data;
  // Goes into the authenticator data, separately from the origin in the client data, so either can
  // be wrong while the other is right.
  std::string rp_id = "example.org";
  std::uint8_t flags = kUP | kAT;
  std::string fmt = "none";
  // A single 0xA0 is the empty CBOR map, the statement that goes with the format none. A row that
  // puts an entry in it must be refused.
  Bytes statement{0xA0};
  SoftwareAuthenticator::KeyForm key_form = SoftwareAuthenticator::KeyForm::kCanonical;
  // Runs last, on the finished JSON, for damage to the envelope that the other members cannot
  // express, such as a missing id or a wrong type.
  std::function<void(json&)> edit = [](json&) {};
};

std::string Body(const SoftwareAuthenticator& auth, const Registration& r) {
  const Bytes client_data = ToBytes(ClientData(r.type, r.challenge, r.origin, r.extra_client_data));
  // Without kAT the plain form is written, with no key or credential id, so the flag and the
  // content agree. The row that drops kAT thus tests absent data, not a flag that contradicts its
  // data.
  Bytes auth_data = (r.flags & kAT)
                        ? auth.AttestedAuthData(r.rp_id, r.flags, auth.CoseKey(r.key_form))
                        : SoftwareAuthenticator::AuthData(r.rp_id, r.flags, 0);
  json body = {{"id", ToBase64Url(auth.credential_id)},
               {"rawId", ToBase64Url(auth.credential_id)},
               {"type", "public-key"},
               {"response",
                {{"clientDataJSON", ToBase64Url(client_data)},
                 {"attestationObject", ToBase64Url(SoftwareAuthenticator::AttestationObject(
                                           r.fmt, r.statement, auth_data))},
                 {"transports", {"internal", "hybrid"}}}},
               {"authenticatorAttachment", "platform"}};
  r.edit(body);
  return body.dump();
}

// The rows run from the outside in. A broken envelope gives the parse error, broken client data or
// attestation inside a good envelope gives the attestation response error, and only a response
// that decodes reaches the checks of its values. The challenge row changes just the last
// character, 8 to 9. The two lowest bits of that character carry no data in a 43-character text,
// so a lenient decoder would see the same bytes, and it must still be refused.
TEST(FinishRegistration, EachCheckBites) {
  const auto party = Party();
  SoftwareAuthenticator auth;
  const struct {
    const char* what;
    std::function<void(Registration&)> change;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"origin differs only in case", [](auto& r) { r.origin = "HTTPS://EXAMPLE.ORG"; }, nullptr},
      {"token binding supported",
       [](auto& r) { r.extra_client_data = R"(,"tokenBinding":{"status":"supported"})"; }, nullptr},
      {"body with trailing data", [](auto& r) { r.edit = [](json& b) { b["x"] = 1; }; }, nullptr},
      {"no id", [](auto& r) { r.edit = [](json& b) { b.erase("id"); }; },
       "Parse error for Registration"},
      {"padded id",
       [](auto& r) { r.edit = [](json& b) { b["id"] = b["id"].get<std::string>() + "="; }; },
       "Parse error for Registration"},
      {"wrong type", [](auto& r) { r.edit = [](json& b) { b["type"] = "password"; }; },
       "Parse error for Registration"},
      {"response not an object", [](auto& r) { r.edit = [](json& b) { b["response"] = "x"; }; },
       "Parse error for Registration"},
      {"transports not texts",
       [](auto& r) { r.edit = [](json& b) { b["response"]["transports"] = {1}; }; },
       "Parse error for Registration"},
      {"client data not JSON",
       [](auto& r) {
         // The replacement is valid base64url, so the envelope parses and the failure comes from
         // the decoded text, with the inner error.
         r.edit = [](json& b) { b["response"]["clientDataJSON"] = ToBase64Url(ToBytes("nope")); };
       },
       "Error parsing attestation response"},
      {"attestation object not CBOR",
       [](auto& r) { r.edit = [](json& b) { b["response"]["attestationObject"] = "AAAA"; }; },
       "Error parsing attestation response"},
      {"no attested credential data", [](auto& r) { r.flags = kUP; },
       "Error parsing attestation response"},
      {"ceremony type", [](auto& r) { r.type = "webauthn.get"; }, "Error validating ceremony type"},
      {"challenge", [](auto& r) { r.challenge = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9"; },
       "Error validating challenge"},
      {"origin not configured", [](auto& r) { r.origin = "https://evil.example"; },
       "Error validating origin"},
      {"origin without host", [](auto& r) { r.origin = "example.org"; },
       "Error decoding clientData origin as URL"},
      {"token binding without status",
       [](auto& r) { r.extra_client_data = R"(,"tokenBinding":{})"; },
       "Error decoding clientData, token binding present without status"},
      {"token binding bad status",
       [](auto& r) { r.extra_client_data = R"(,"tokenBinding":{"status":"unused"})"; },
       "Error decoding clientData, token binding present with invalid status"},
      {"rp id hash", [](auto& r) { r.rp_id = "example.com"; },
       "Error validating the authenticator response"},
      {"user not present", [](auto& r) { r.flags = kAT; },
       "Error validating the authenticator response"},
      {"unknown format", [](auto& r) { r.fmt = "packed-ish"; }, "Invalid attestation format"},
      {"none with a statement", [](auto& r) { r.statement = {0xA1, 0x63, 'a', 'l', 'g', 0x26}; },
       "Invalid attestation format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // User and registration are new for each row so that no change carries over to the next. The
    // authenticator is shared, as the rows do not alter it.
    TestUser user;
    Registration r;
    c.change(r);
    std::string body = Body(auth, r);
    auto record = party.FinishRegistration(user, StateFor(user), body);
    if (c.error == nullptr) {
      EXPECT_TRUE(record.has_value()) << record.error().text();
    } else {
      ASSERT_FALSE(record.has_value());
      EXPECT_EQ(record.error().text(), c.error);
    }
  }
  TestUser user;
  // Text after the closing brace cannot be made through edit, which only changes a JSON value, so
  // it is added to the finished body.
  EXPECT_THAT(party.FinishRegistration(user, StateFor(user), Body(auth, Registration{}) + " x"),
              FailsWith("Parse error for Registration"));
}

TEST(FinishCeremonies, StateChecksComeFirst) {
  TestUser user;
  SoftwareAuthenticator auth;
  const auto party = Party();
  CeremonyState other = StateFor(user);
  other.user_id = ToBytes("someone@else");
  EXPECT_THAT(party.FinishRegistration(user, other, Body(auth, Registration{})),
              FailsWith("ID mismatch for User and Session"));
  // The body {} is no assertion at all, yet the error is about the user id, which shows that the
  // state is checked before the body is parsed.
  EXPECT_THAT(party.FinishLogin(user, other, "{}"), FailsWith("ID mismatch for User and Session"));

  CeremonyState expired = StateFor(user);
  // Set relative to the system clock because Party reads the time from SystemNow. The body is
  // otherwise good, so expiry alone causes the refusal.
  expired.expiry = std::chrono::system_clock::now() - std::chrono::seconds(1);
  EXPECT_THAT(party.FinishRegistration(user, expired, Body(auth, Registration{})),
              FailsWith("Session has Expired"));

  CeremonyState uv = StateFor(user);
  // The default flags lack kUV, so a state that requires verification refuses them. The same state
  // then accepts a response with the bit set, which rules out another cause.
  uv.user_verification = "required";
  EXPECT_THAT(party.FinishRegistration(user, uv, Body(auth, Registration{})),
              FailsWith("Error validating the authenticator response"));
  Registration verified;
  verified.flags = kUP | kUV | kAT;
  EXPECT_TRUE(party.FinishRegistration(user, uv, Body(auth, verified)).has_value());
}

// Describes one login response; the defaults give one that is accepted for UserWith(auth, 0).
struct Assertion {
  std::string type = "webauthn.get";
  std::string challenge = kChallenge;
  std::string origin = "https://example.org";
  std::uint8_t flags = kUP;
  // One above the stored count of 0 that most callers pass to UserWith, so a default login moves
  // the count forward without a clone warning.
  std::uint32_t counter = 1;
  // Works on the raw signature bytes before they are encoded, so the envelope stays readable and
  // only verification can fail.
  std::function<void(Bytes& signature)> edit_signature = [](Bytes&) {};
  std::function<void(json&)> edit = [](json&) {};
};

std::string Body(const SoftwareAuthenticator& auth, const Assertion& a) {
  const Bytes client_data = ToBytes(ClientData(a.type, a.challenge, a.origin));
  const Bytes auth_data = SoftwareAuthenticator::AuthData("example.org", a.flags, a.counter);
  // Signs after type, challenge, origin, flags and counter have been filled in, so a row that
  // changes one of them still carries a valid signature and must fail at its own check. The edits
  // below come after signing and are not covered by it.
  Bytes signature = auth.Sign(auth_data, client_data);
  a.edit_signature(signature);
  json body = {{"id", ToBase64Url(auth.credential_id)},
               {"rawId", ToBase64Url(auth.credential_id)},
               {"type", "public-key"},
               {"response",
                {{"clientDataJSON", ToBase64Url(client_data)},
                 {"authenticatorData", ToBase64Url(auth_data)},
                 {"signature", ToBase64Url(signature)},
                 {"userHandle", ToBase64Url(ToBytes("ada@example.org"))}}}};
  a.edit(body);
  return body.dump();
}

// A user holding the authenticator's credential as a registration would have stored it, with the
// canonical key. The count is a parameter because the counter rule depends on it.
TestUser UserWith(const SoftwareAuthenticator& auth, std::uint32_t stored_count) {
  TestUser user;
  CredentialRecord stored;
  stored.id = auth.credential_id;
  stored.public_key = auth.CoseKey();
  stored.sign_count = stored_count;
  stored.attestation_type = "none";
  user.credentials.push_back(stored);
  return user;
}

TEST(FinishLogin, CounterRule) {
  const auto party = Party();
  SoftwareAuthenticator auth;
  // The new count is taken only if it is above the stored one: 5 then 6 stores 6. Otherwise the
  // stored one stays and a clone is suspected, so 5 then 0 keeps 5 with the warning. Two zeros are
  // the exception and give no warning. The rows at 4294967295 show that the full unsigned range is
  // compared and that the count does not wrap.
  const struct {
    std::uint32_t stored, asserted, want;
    bool clone;
  } cases[] = {{0, 0, 0, false},
               {5, 6, 6, false},
               {5, 5, 5, true},
               {5, 0, 5, true},
               {0, 4294967295u, 4294967295u, false},
               {4294967295u, 4294967295u, 4294967295u, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.stored) + " -> " + std::to_string(c.asserted));
    TestUser user = UserWith(auth, c.stored);
    Assertion a;
    a.counter = c.asserted;
    // 0x18 adds two more bits to kUP and kUV, and the record must report all four flags as true.
    a.flags = kUP | kUV | 0x18;
    auto record = party.FinishLogin(user, StateFor(user), Body(auth, a));
    // A suspected clone is not an error: the login succeeds and the caller has to look at
    // clone_warning.
    ASSERT_TRUE(record.has_value()) << record.error().text();
    EXPECT_EQ(record->sign_count, c.want);
    EXPECT_EQ(record->clone_warning, c.clone);
    EXPECT_EQ(record->flags, (CredentialFlags{true, true, true, true}));
    EXPECT_EQ(record->attestation_type, "none");
  }
}

// Each row breaks one part of a signed assertion, and the exact text shows which check caught it.
// A missing or empty user handle is accepted, but one that names another user is not. The unknown
// credential row changes rawId and leaves id alone, so the lookup must go by rawId.
TEST(FinishLogin, EachCheckBites) {
  const auto party = Party();
  SoftwareAuthenticator auth;
  SoftwareAuthenticator other;
  const struct {
    const char* what;
    std::function<void(Assertion&)> change;
    const char* error;
  } cases[] = {
      {"no user handle",
       [](auto& a) { a.edit = [](json& b) { b["response"].erase("userHandle"); }; }, nullptr},
      {"empty user handle",
       [](auto& a) { a.edit = [](json& b) { b["response"]["userHandle"] = ""; }; }, nullptr},
      {"not JSON", [](auto& a) { a.edit = [](json& b) { b = json::array(); }; },
       "Parse error for Assertion"},
      {"signature not base64url",
       [](auto& a) { a.edit = [](json& b) { b["response"]["signature"] = "@@"; }; },
       "Parse error for Assertion"},
      {"empty id", [](auto& a) { a.edit = [](json& b) { b["id"] = ""; }; },
       "Assertion response has no id"},
      {"padded id",
       [](auto& a) { a.edit = [](json& b) { b["id"] = b["id"].get<std::string>() + "="; }; },
       "Assertion response id is not base64url without padding"},
      {"wrong type", [](auto& a) { a.edit = [](json& b) { b["type"] = "other"; }; },
       "Assertion response type is not \"public-key\""},
      {"short authenticator data",
       [](auto& a) {
         // One byte less than the shortest authenticator data, which is 37: a hash of 32 bytes,
         // one byte of flags and a counter of 4.
         a.edit = [](json& b) { b["response"]["authenticatorData"] = ToBase64Url(Bytes(36, 0)); };
       },
       "Error unmarshalling auth data"},
      {"another user's handle",
       [](auto& a) {
         a.edit = [](json& b) {
           // Well-formed base64url, so it passes decoding and fails only in the comparison with
           // the user's id.
           b["response"]["userHandle"] = ToBase64Url(ToBytes("eve@example.org"));
         };
       },
       "userHandle and User ID do not match"},
      {"unknown credential", [](auto& a) { a.edit = [](json& b) { b["rawId"] = "AAAA"; }; },
       "Unable to find the credential for the returned credential ID"},
      {"ceremony type", [](auto& a) { a.type = "webauthn.create"; },
       "Error validating ceremony type"},
      // std::string("x"): gcc 12 at -O3 warns falsely (-Wrestrict) on assigning "x" itself.
      {"challenge", [](auto& a) { a.challenge = std::string("x"); }, "Error validating challenge"},
      {"origin", [](auto& a) { a.origin = "https://example.org.evil"; }, "Error validating origin"},
      {"user not present", [](auto& a) { a.flags = 0; },
       "Error validating the authenticator response"},
      {"flipped signature bit", [](auto& a) { a.edit_signature = [](Bytes& s) { s[10] ^= 1; }; },
       "Error validating the assertion signature: <nil>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestUser user = UserWith(auth, 0);
    Assertion a;
    c.change(a);
    auto record = party.FinishLogin(user, StateFor(user), Body(auth, a));
    if (c.error == nullptr) {
      EXPECT_TRUE(record.has_value()) << record.error().text();
    } else {
      ASSERT_FALSE(record.has_value());
      EXPECT_EQ(record.error().text(), c.error);
    }
  }

  // Signed by another key than the stored one.
  TestUser user = UserWith(auth, 0);
  // Gives the second authenticator the stored credential's id, so the lookup succeeds and the
  // wrong key is what fails. With its own id the error would be the one for an unknown credential.
  other.credential_id = auth.credential_id;
  EXPECT_THAT(party.FinishLogin(user, StateFor(user), Body(other, Assertion{})),
              FailsWith("Error validating the assertion signature: <nil>"));

  // A stored key the verifier cannot use.
  user.credentials[0].public_key = {0xA1, 0x01, 0x04};
  // Only the start of the text is matched, as the rest is the key parser's detail. Being unable to
  // read the stored key has its own error, apart from a signature that does not verify.
  EXPECT_THAT(party.FinishLogin(user, StateFor(user), Body(auth, Assertion{})),
              FailsWith(::testing::StartsWith("Error parsing the assertion public key: ")));
}

TEST(FinishLogin, AllowedCredentialsWhenListed) {
  const auto party = Party();
  SoftwareAuthenticator auth;
  TestUser user = UserWith(auth, 0);
  CeremonyState state = StateFor(user);
  state.allowed_credential_ids = {auth.credential_id};
  EXPECT_TRUE(party.FinishLogin(user, state, Body(auth, Assertion{})).has_value());
  // The credential used is still listed, but the list now also names an id the user does not hold,
  // and that alone must make the login fail.
  state.allowed_credential_ids = {auth.credential_id, {9, 9}};
  EXPECT_FALSE(party.FinishLogin(user, state, Body(auth, Assertion{})).has_value());
}

// Whatever form the authenticator wrote its key in (labels out of order, heads longer than
// needed), the record holds the canonical form, and a later login verifies against it.
TEST(FinishRegistration, AcceptsAndRecords) {
  const auto party = Party();
  SoftwareAuthenticator auth;
  using Form = SoftwareAuthenticator::KeyForm;
  const struct {
    const char* name;
    Form form;
  } kCases[] = {{"canonical", Form::kCanonical},
                {"alg before kty", Form::kAlgFirst},
                {"long heads: 18 02, 38 06, 18 01, 59 0020", Form::kLongHeads}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.form != Form::kCanonical) {
      // Makes sure the two other forms really differ in their bytes from the canonical one. If
      // they did not, the comparison of the stored key below would prove nothing.
      ASSERT_NE(auth.CoseKey(c.form), auth.CoseKey());
    }
    TestUser user;
    Registration r;
    r.key_form = c.form;
    // With 0x08 alone, and not 0x18 as in CounterRule, the last of the four credential flags must
    // be false.
    r.flags = kUP | kUV | kAT | 0x08;
    auto record = party.FinishRegistration(user, StateFor(user), Body(auth, r));
    ASSERT_TRUE(record.has_value()) << record.error().text();
    EXPECT_EQ(record->id, auth.credential_id);
    // CoseKey() without an argument is the canonical form, whichever form this row sent.
    EXPECT_EQ(record->public_key, auth.CoseKey());
    EXPECT_EQ(record->attestation_type, "none");
    EXPECT_EQ(record->aaguid, auth.aaguid);
    EXPECT_EQ(record->transports, (std::vector<std::string>{"internal", "hybrid"}));
    EXPECT_EQ(record->attachment, "platform");
    EXPECT_EQ(record->flags, (CredentialFlags{true, true, true, false}));
    EXPECT_FALSE(record->clone_warning);

    // Stores the record just as it was returned, so the login that follows verifies against the
    // recorded key and not against one the test built.
    user.credentials.push_back(*record);
    auto login = party.FinishLogin(user, StateFor(user), Body(auth, Assertion{}));
    ASSERT_TRUE(login.has_value()) << login.error().text();
    // The count from the default Assertion, now taken over into the record.
    EXPECT_EQ(login->sign_count, 1u);
  }
}

// nlohmann/json reads a NUL byte as the end of its input, which let whatever followed one
// through unread; response_json_fuzzer found it. Both bodies are otherwise good.
// The state a begin returns expires with the options' timeout: a ceremony captured with its
// cookie cannot be finished later, from anywhere.
TEST(FinishCeremonies, StateExpiresWithTheTimeout) {
  using std::chrono::milliseconds;
  const std::chrono::system_clock::time_point begun{std::chrono::seconds(1'766'300'000)};
  // The limit itself still counts as in time: a finish exactly at the timeout is accepted, and one
  // millisecond later it is refused.
  const struct {
    const char* what;
    milliseconds later;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"at once", milliseconds(0), nullptr},
      {"at the timeout", milliseconds(kCeremonyTimeoutMs), nullptr},
      {"1 ms after the timeout", milliseconds(kCeremonyTimeoutMs + 1), "Session has Expired"},
      {"6 minutes later", std::chrono::minutes(6), "Session has Expired"},
  };
  SoftwareAuthenticator auth;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Shared with the clock given to the party, so the test can move the time after the party has
    // been built and the ceremonies have begun.
    auto now = std::make_shared<std::chrono::system_clock::time_point>(begun);
    // Each row gets a new counting source, which keeps its first challenge equal to kChallenge.
    // With one source for all rows, the default Registration would match only in the first.
    const auto party = *RelyingParty::New(Settings(), [now] { return *now; }, Counting());

    TestUser newcomer;
    auto registration = party.BeginRegistration(newcomer);
    ASSERT_TRUE(registration.has_value());
    EXPECT_EQ(registration->state.expiry, begun + milliseconds(kCeremonyTimeoutMs));
    // A second user, since BeginLogin needs a stored credential and the newcomer has none.
    TestUser member = UserWith(auth, 0);
    auto login = party.BeginLogin(member);
    ASSERT_TRUE(login.has_value());
    EXPECT_EQ(login->state.expiry, begun + milliseconds(kCeremonyTimeoutMs));

    *now = begun + c.later;
    // The registration drew the first counting challenge (kChallenge); the login drew the
    // next, and its assertion is signed over that.
    auto registered =
        party.FinishRegistration(newcomer, registration->state, Body(auth, Registration{}));
    Assertion assertion;
    assertion.challenge = login->state.challenge;
    auto signed_in = party.FinishLogin(member, login->state, Body(auth, assertion));
    if (c.error == nullptr) {
      EXPECT_TRUE(registered.has_value()) << registered.error().text();
      EXPECT_TRUE(signed_in.has_value()) << signed_in.error().text();
    } else {
      // Both bodies match their states, so the elapsed time is the only ground for refusing them,
      // and it must hold for registration and login alike.
      EXPECT_THAT(registered, FailsWith(c.error));
      EXPECT_THAT(signed_in, FailsWith(c.error));
    }
  }
}

TEST(FinishCeremonies, RefuseBodiesWithANulByte) {
  const auto party = Party();
  SoftwareAuthenticator auth;
  // Built by length and character, because a string made from the literal "\0" would end at the
  // NUL and be empty.
  const std::string nul(1, '\0');
  const struct {
    const char* name;
    // A std::string and not a const char*, so the NUL and what follows it are kept when it is
    // added to the body.
    std::string after;
  } kCases[] = {
      {"NUL and a byte that is not UTF-8", nul + "\xb1"},
      {"NUL at the end", nul},
      {"NUL and a second object", nul + "{}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    TestUser registering;
    // The tail goes after a complete, acceptable body, so a parser that stopped at the NUL would
    // let the ceremony succeed.
    auto record = party.FinishRegistration(registering, StateFor(registering),
                                           Body(auth, Registration{}) + c.after);
    ASSERT_FALSE(record.has_value());
    EXPECT_EQ(record.error().text(), "Parse error for Registration");

    // Login has its own parser entry and error text, so the same tails are tried there too.
    TestUser signing_in = UserWith(auth, 0);
    auto login =
        party.FinishLogin(signing_in, StateFor(signing_in), Body(auth, Assertion{}) + c.after);
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(login.error().text(), "Parse error for Assertion");
  }
}

}  // namespace
}  // namespace corvane::webauthn
