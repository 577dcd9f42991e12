// application/x-www-form-urlencoded bodies and query strings (RFC 6749 appendix B), as the
// authorization, token, userinfo and revocation endpoints receive their parameters.
//
// Policy. Parse reads the whole text or refuses it with the first fault, in input order:
//   - an escape that is not '%' and two hex digits;
//   - a raw control byte (below 0x20, or 0x7F): a client that encodes its form never sends one;
//   - a name or value that does not decode to UTF-8 (RFC 3629): values reach JSON and pages,
//     where a lenient reading would change them;
//   - more than kMaxFormBytes of text or more than kMaxFormParameters parameters.
// '+' is a space. Empty pieces ("a=1&&b=2", a trailing '&') are skipped and a piece without
// '=' is a name with an empty value, as the form encoding's own parsing rules read them.
// A parameter with an empty value counts as omitted (RFC 6749 section 3.1), so it is dropped
// here and never counts as a repeat.
// Parameters may not be repeated (RFC 6749 sections 3.1 and 3.2); which ones were is part of
// the result, and Single refuses to pick one of several values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace corvane::oidc {

// An authorization request carries a few hundred bytes, and an id_token_hint a few kilobytes;
// request bodies may be 1 MiB, but nothing legitimate here comes near 64 KiB, so the parser
// never decodes more than that.
inline constexpr std::size_t kMaxFormBytes = 64 * 1024;
// The authorization request defines about twenty parameters and the token request fewer;
// clients add a few of their own. A hundred leaves room for those and bounds the repeat check.
inline constexpr std::size_t kMaxFormParameters = 100;

struct FormField {
  std::string name;
  std::string value;

  friend bool operator==(const FormField&, const FormField&) = default;
};

class Form {
 public:
  // kMalformed for the faults above, kLimit for the bounds. Texts: "invalid percent-escape at
  // byte N", "control byte at byte N", "parameter is not UTF-8 at byte N" (N: where the piece
  // starts), "form is longer than 65536 bytes", "form has more than 100 parameters".
  static Result<Form> Parse(std::string_view encoded);

  // The value of `name`: nullopt when absent; kMalformed "parameter NAME given more than
  // once" when repeated.
  Result<std::optional<std::string_view>> Single(std::string_view name) const;
  bool Has(std::string_view name) const;
  bool IsRepeated(std::string_view name) const;

  // In the order received, repeats included.
  const std::vector<FormField>& fields() const { return fields_; }
  // Each name given more than once, once, in byte order.
  const std::vector<std::string>& repeated() const { return repeated_; }

 private:
  std::vector<FormField> fields_;
  std::vector<std::string> repeated_;
};

// Appends `text` form-encoded: ALPHA, DIGIT and "*-._" as they are, space as '+', every other
// byte as %XX (upper-case hex).
void AppendFormEncoded(std::string& out, std::string_view text);

// name=value pairs joined by '&', each side form-encoded.
std::string EncodeForm(const std::vector<FormField>& fields);

// Decodes one form-encoded text ('+' as space, strict escapes, no control bytes, UTF-8), as
// the Basic credentials carry client_id and secret. Texts as Parse's, N counted in `text`.
Result<std::string> DecodeFormComponent(std::string_view text);

}  // namespace corvane::oidc
