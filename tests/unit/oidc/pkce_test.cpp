// PKCE with S256: RFC 7636 appendix B's example, the grammar's edges, and every way the token
// request's verifier can disagree with the stored challenge.
#include "oidc/pkce.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::oidc {
namespace {

// RFC 7636 appendix B.
constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The SHA-256 of the verifier in base64url without padding: 32 bytes become 43 characters. That
// also makes the challenge well-formed as a verifier, which the plain case below relies on.
constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

TEST(S256Challenge, MatchesTheRfcExample) {
  EXPECT_EQ(S256Challenge(kVerifier).value(), kChallenge);
}

TEST(IsPkceText, HoldsToTheGrammar) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Both ends of the range, 43 and 128, are accepted, and their neighbours 42 and 129 are refused.
  // The rows with a bad character are padded to exactly 43 bytes, 42 + 1 or 41 + 2 for the
  // two-byte letter, so the character and not the length is what fails them.
  const Case cases[] = {
      {std::string(43, 'a'), true},          {std::string(128, 'Z'), true},
      {std::string(42, 'a'), false},         {std::string(129, 'a'), false},
      {std::string(40, '0') + "-._~", true}, {std::string(42, 'a') + "+", false},
      {std::string(42, 'a') + "/", false},   {std::string(42, 'a') + "=", false},
      {std::string(42, 'a') + " ", false},   {std::string(41, 'a') + "\xc3\xa9", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsPkceText(c.text), c.valid);
  }
}

TEST(CheckCodeVerifier, RefusesEveryDisagreement) {
  // Changes only the first character, from d to e. The result keeps its length and stays within
  // the grammar, so the refusal has to come from the comparison with the challenge.
  const std::string other_verifier = std::string(kVerifier).replace(0, 1, "e");
  struct Case {
    const char* name;
    std::optional<std::string> verifier;
    std::optional<std::string> challenge;
    std::optional<ProtocolError> want;  // nullopt: accepted
  };
  // The kind of error shows the order of the checks: "abc" gives kInvalidRequest for its form,
  // though it would not match the challenge either, so the grammar is tested first. A verifier and
  // a challenge must be both present or both absent; having neither is accepted here, so this
  // function does not itself demand PKCE. The cut challenge keeps 42 of its 43 characters, so
  // agreeing on a prefix is not enough.
  const Case cases[] = {
      {"the example", kVerifier, kChallenge, std::nullopt},
      {"no PKCE at all", std::nullopt, std::nullopt, std::nullopt},
      {"verifier missing", std::nullopt, kChallenge,
       MakeProtocolError(ErrorCode::kInvalidGrant, "code_verifier is missing")},
      {"verifier for a code without challenge", kVerifier, std::nullopt,
       MakeProtocolError(ErrorCode::kInvalidGrant, "the code was issued without a code_challenge")},
      {"another verifier", other_verifier, kChallenge,
       MakeProtocolError(ErrorCode::kInvalidGrant,
                         "code_verifier does not match the code_challenge")},
      {"the challenge as verifier (plain)", kChallenge, kChallenge,
       MakeProtocolError(ErrorCode::kInvalidGrant,
                         "code_verifier does not match the code_challenge")},
      {"short verifier", "abc", kChallenge,
       MakeProtocolError(ErrorCode::kInvalidRequest,
                         "code_verifier is not 43 to 128 unreserved characters")},
      {"challenge cut short", kVerifier, std::string(kChallenge).substr(0, 42),
       MakeProtocolError(ErrorCode::kInvalidGrant,
                         "code_verifier does not match the code_challenge")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto checked = CheckCodeVerifier(c.verifier, c.challenge);
    if (!c.want) {
      EXPECT_TRUE(checked.has_value()) << checked.error().description;
    } else {
      // Stops the test if the call succeeded, since the next line reads an error that would not
      // exist.
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error(), *c.want);
    }
  }
}

}  // namespace
}  // namespace corvane::oidc
