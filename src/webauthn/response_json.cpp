// Member types are checked strictly: a wrong type is a malformed response, never a default.
#include "webauthn/response_json.h"

#include <nlohmann/json.hpp>

#include "crypto/base64.h"

namespace corvane::webauthn {
namespace {

using nlohmann::json;

// Reads the JSON bodies of a registration and of an assertion into structs whose binary members
// are already decoded. Both parsers pass the body through ParseOne, then fetch members with the
// small readers below, which throw Refusal where a member cannot be accepted. The parsers catch
// it, so a refusal reaches the caller as an error Result and not as an exception. Absent and null
// members read as empty, and the parsers themselves decide which ones must be there.
struct Refusal {};

const json* Member(const json& object, const char* name) {
  auto it = object.find(name);
  // An explicit null counts as absent. The returned pointer points into the object, so the parsed
  // document must outlive it.
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string OptionalText(const json& object, const char* name) {
  const json* v = Member(object, name);
  if (v == nullptr) return {};
  if (!v->is_string()) throw Refusal{};
  return v->get<std::string>();
}

std::vector<std::uint8_t> OptionalBytes(const json& object, const char* name) {
  const json* v = Member(object, name);
  if (v == nullptr) return {};
  if (!v->is_string()) throw Refusal{};
  auto bytes = DecodeBase64UrlLenient(v->get_ref<const std::string&>());
  if (!bytes) throw Refusal{};
  // Moves the buffer out of the Result; returning *bytes plainly would copy it.
  return std::move(*bytes);
}

std::vector<std::string> OptionalTextList(const json& object, const char* name) {
  const json* v = Member(object, name);
  if (v == nullptr) return {};
  // A single string is refused here, not taken as a list of one.
  if (!v->is_array()) throw Refusal{};
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) throw Refusal{};
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::string Attachment(const json& object) {
  const json* v = Member(object, "authenticatorAttachment");
  // Unlike the readers above, this one never throws: a wrong type or an unknown word reads as
  // empty, the same as an absent member.
  if (v == nullptr || !v->is_string()) return {};
  const auto& text = v->get_ref<const std::string&>();
  return text == "platform" || text == "cross-platform" ? text : std::string();
}

// Checks the shape alone; the extension results are not kept.
void CheckExtensionResults(const json& object) {
  const json* v = Member(object, "clientExtensionResults");
  if (v != nullptr && !v->is_object()) throw Refusal{};
}

// Checks that the text is valid without storing the bytes. With require_bytes, text that decodes
// to nothing fails too.
bool IsUnpaddedBase64Url(std::string_view text, bool require_bytes) {
  auto bytes =
      crypto::DecodeBase64(text, crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
  return bytes && (!require_bytes || !bytes->empty());
}

std::optional<json> ParseOne(std::string_view body) {
  // nlohmann/json takes a NUL byte for the end of its input, so whatever followed one would pass
  // unread; JSON has no place for a raw NUL anywhere.
  if (body.find('\0') != std::string_view::npos) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value, so that must be tested before the
  // document is used. Text after the first value, other than white space, is a syntax error too.
  json doc = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

}  // namespace

// Strips the trailing "=" signs, however many, and then decodes as unpadded: "QUI=" and "QUI" both
// give the bytes of "AB".
Result<std::vector<std::uint8_t>> DecodeBase64UrlLenient(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  return crypto::DecodeBase64(text, crypto::Base64Alphabet::kUrl, crypto::Base64Padding::kUnpadded);
}

Result<AttestationResponseJSON> ParseAttestationResponseJSON(std::string_view body) {
  auto refused = [] { return Fail("Parse error for Registration", ErrorKind::kMalformed); };
  auto doc = ParseOne(body);
  if (!doc) return refused();
  try {
    AttestationResponseJSON out;
    const json* id = Member(*doc, "id");
    if (id == nullptr || !id->is_string()) return refused();
    out.id = id->get<std::string>();
    // The id is kept as text but must be strict base64url: padding, which rawId may carry, is
    // refused here.
    if (!IsUnpaddedBase64Url(out.id, /*require_bytes=*/true)) return refused();
    if (OptionalText(*doc, "type") != "public-key") return refused();
    out.raw_id = OptionalBytes(*doc, "rawId");
    out.attachment = Attachment(*doc);
    CheckExtensionResults(*doc);
    const json* response = Member(*doc, "response");
    if (response == nullptr || !response->is_object()) return refused();
    out.client_data_json = OptionalBytes(*response, "clientDataJSON");
    out.attestation_object = OptionalBytes(*response, "attestationObject");
    out.transports = OptionalTextList(*response, "transports");
    // The outer list is read when the inner one is absent, null or empty. An inner list of the
    // wrong type has already thrown by now.
    if (out.transports.empty()) out.transports = OptionalTextList(*doc, "transports");
    return out;
  } catch (const Refusal&) {
    return refused();
  } catch (const json::exception&) {
    return refused();
  }
}

Result<AssertionResponseJSON> ParseAssertionResponseJSON(std::string_view body) {
  auto refused = [] { return Fail("Parse error for Assertion", ErrorKind::kMalformed); };
  auto doc = ParseOne(body);
  if (!doc) return refused();
  AssertionResponseJSON out;
  try {
    // A missing id reads as empty here and is reported further down, after the other members have
    // been read.
    out.id = OptionalText(*doc, "id");
    out.raw_id = OptionalBytes(*doc, "rawId");
    out.attachment = Attachment(*doc);
    CheckExtensionResults(*doc);
    const json* response = Member(*doc, "response");
    if (response == nullptr || !response->is_object()) return refused();
    out.client_data_json = OptionalBytes(*response, "clientDataJSON");
    out.authenticator_data = OptionalBytes(*response, "authenticatorData");
    out.signature = OptionalBytes(*response, "signature");
    out.user_handle = OptionalBytes(*response, "userHandle");
    // These checks come last, so a malformed member elsewhere gives the general parse error even
    // when the id is missing as well.
    if (out.id.empty()) return Fail("Assertion response has no id", ErrorKind::kMalformed);
    if (!IsUnpaddedBase64Url(out.id, /*require_bytes=*/false)) {
      return Fail("Assertion response id is not base64url without padding", ErrorKind::kMalformed);
    }
    // A "type" that is a string but the wrong one gets this message; a number throws inside
    // OptionalText and ends as the general parse error.
    if (OptionalText(*doc, "type") != "public-key") {
      return Fail("Assertion response type is not \"public-key\"", ErrorKind::kMalformed);
    }
    return out;
  } catch (const Refusal&) {
    return refused();
  } catch (const json::exception&) {
    return refused();
  }
}

}  // namespace corvane::webauthn
