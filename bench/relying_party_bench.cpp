// Micro-benchmarks of the relying party's finish operations on realistic browser documents:
// registration with "none" attestation, and assertions per credential algorithm.
#include <benchmark/benchmark.h>

#include <string>

#include "crypto/base64.h"
#include "crypto/digest.h"
#include "keys.h"
#include "webauthn/relying_party.h"

namespace corvane::bench {
namespace {

// Builds the JSON bodies a browser would post at the end of a registration or a login, then times
// the relying party checking them. Party, State, ClientData and AuthData all draw on the same id,
// origin and challenge, so the documents agree with the settings and ceremony they are checked
// against. Each benchmark makes its key and body once, tries the operation a single time, and only
// then enters the timed loop, which leaves key generation and signing out of the figures.
constexpr const char* kRpId = "example.org";
constexpr const char* kOrigin = "https://example.org";
constexpr const char* kChallenge = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
// Bits of the authenticator data's flags byte; a registration sets both, giving 0x41, and an
// assertion only the first.
constexpr std::uint8_t kUserPresent = 0x01, kAttested = 0x40;

Bytes ToBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string B64(const Bytes& b) {
  return crypto::EncodeBase64(b, crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
}

Bytes Hash(const Bytes& data) {
  auto digest = crypto::Sha256(data);
  return Bytes(digest->begin(), digest->end());
}

void Text(Bytes& out, std::string_view s) {
  Head(out, 3, s.size());
  Append(out, ToBytes(s));
}

class BenchUser : public webauthn::User {
 public:
  std::vector<webauthn::CredentialRecord> credentials;
  // The same bytes go into the ceremony state and into the assertion's userHandle; change them
  // together.
  std::vector<std::uint8_t> WebAuthnID() const override { return ToBytes("ada@example.org"); }
  std::string WebAuthnName() const override { return "ada@example.org"; }
  std::string WebAuthnDisplayName() const override { return "Ada"; }
  std::string WebAuthnIcon() const override { return {}; }
  std::vector<webauthn::CredentialRecord> WebAuthnCredentials() const override {
    return credentials;
  }
};

webauthn::RelyingParty Party() {
  webauthn::RelyingPartySettings s;
  s.display_name = "Corvane";
  s.id = kRpId;
  s.origins = {kOrigin};
  return std::move(*webauthn::RelyingParty::New(s));
}

webauthn::CeremonyState State(const webauthn::User& user) {
  webauthn::CeremonyState state;
  state.challenge = kChallenge;
  state.user_id = user.WebAuthnID();
  return state;
}

Bytes ClientData(std::string_view type) {
  return ToBytes(std::string(R"({"type":")") + std::string(type) + R"(","challenge":")" +
                 kChallenge + R"(","origin":")" + kOrigin + R"(","crossOrigin":false})");
}

Bytes AuthData(std::uint8_t flags, std::uint32_t counter) {
  // The result is 37 bytes: the 32-byte hash of the relying party id, one flags byte and the
  // counter in big-endian order, so a counter of 1 ends in 00 00 00 01.
  Bytes out = Hash(ToBytes(kRpId));
  out.push_back(flags);
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(counter >> shift));
  return out;
}

// Shared by both bodies and by the stored record, so a login names a credential the user holds.
const Bytes kCredentialId = ToBytes("bench-credential-0001");

std::string RegistrationBody(const SoftwareKey& key) {
  Bytes auth_data = AuthData(kUserPresent | kAttested, 0);
  Append(auth_data, Bytes(16, 0x42));  // aaguid
  // The id's length goes in as two big-endian bytes, 00 15 for these 21 characters, because the
  // COSE key after the id has no marker of its own.
  auth_data.push_back(static_cast<std::uint8_t>(kCredentialId.size() >> 8));
  auth_data.push_back(static_cast<std::uint8_t>(kCredentialId.size()));
  Append(auth_data, kCredentialId);
  Append(auth_data, key.CoseKey());
  // A CBOR map of three entries, whose keys follow in order of length: fmt, attStmt, authData. The
  // 0xA0 below is the empty map that "none" attestation carries as its statement.
  Bytes attestation{0xA3};
  Text(attestation, "fmt");
  Text(attestation, "none");
  Text(attestation, "attStmt");
  attestation.push_back(0xA0);
  Text(attestation, "authData");
  // With an ES256 key this is 37 + 16 + 2 + 21 + 77 = 153 bytes, so its head takes two bytes.
  ByteString(attestation, auth_data);
  return R"({"id":")" + B64(kCredentialId) + R"(","rawId":")" + B64(kCredentialId) +
         R"(","type":"public-key","response":{"clientDataJSON":")" +
         B64(ClientData("webauthn.create")) + R"(","attestationObject":")" + B64(attestation) +
         R"(","transports":["internal"]}})";
}

std::string AssertionBody(const SoftwareKey& key) {
  // Kept in a variable because the bytes hashed for the signature must be exactly the bytes sent.
  const Bytes client_data = ClientData("webauthn.get");
  const Bytes auth_data = AuthData(kUserPresent, 1);
  // The signature covers authenticator data followed by the client data's SHA-256, 37 + 32 = 69
  // bytes.
  Bytes signed_data = auth_data;
  Append(signed_data, Hash(client_data));
  return R"({"id":")" + B64(kCredentialId) + R"(","rawId":")" + B64(kCredentialId) +
         R"(","type":"public-key","response":{"clientDataJSON":")" + B64(client_data) +
         R"(","authenticatorData":")" + B64(auth_data) + R"(","signature":")" +
         B64(key.Sign(signed_data)) + R"(","userHandle":")" + B64(ToBytes("ada@example.org")) +
         R"("}})";
}

void BM_FinishRegistrationNone(benchmark::State& state, std::int64_t alg) {
  const auto party = Party();
  const SoftwareKey key(alg);
  const BenchUser user;
  const std::string body = RegistrationBody(key);
  const auto ceremony = State(user);
  // A rejected body ends the run here with its error text, so the loop can't quietly time a
  // failure path.
  if (auto first = party.FinishRegistration(user, ceremony, body); !first) {
    state.SkipWithError(first.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    auto record = party.FinishRegistration(user, ceremony, body);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK_CAPTURE(BM_FinishRegistrationNone, ES256, webauthn::cose::kEs256);

void BM_FinishLogin(benchmark::State& state, std::int64_t alg) {
  const auto party = Party();
  const SoftwareKey key(alg);
  BenchUser user;
  webauthn::CredentialRecord stored;
  // The record holds the public half of the key that signs the body below; a record from another
  // SoftwareKey would fail verification.
  stored.id = kCredentialId;
  stored.public_key = key.CoseKey();
  stored.attestation_type = "none";
  user.credentials.push_back(stored);
  const std::string body = AssertionBody(key);
  const auto ceremony = State(user);
  if (auto first = party.FinishLogin(user, ceremony, body); !first) {
    state.SkipWithError(first.error().text().c_str());
    return;
  }
  for (auto _ : state) {
    // The returned record is not written back to the user, so each iteration checks the same body
    // against the same stored credential.
    auto record = party.FinishLogin(user, ceremony, body);
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK_CAPTURE(BM_FinishLogin, ES256, webauthn::cose::kEs256);
BENCHMARK_CAPTURE(BM_FinishLogin, RS256, webauthn::cose::kRs256);
BENCHMARK_CAPTURE(BM_FinishLogin, PS256, webauthn::cose::kPs256);
BENCHMARK_CAPTURE(BM_FinishLogin, Ed25519, webauthn::cose::kEdDsa);

}  // namespace
}  // namespace corvane::bench
