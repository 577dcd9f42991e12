// The "android-key" attestation verifier and the strict reader of the Android key description
// (Android key attestation, "Certificate extension data schema").
#include "webauthn/attestation/android_key.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <string>

#include "webauthn/attestation/der_reader.h"
#include "webauthn/attestation/x509.h"
#include "webauthn/cose_algorithm.h"
#include "webauthn/cose_key.h"

namespace corvane::webauthn {
namespace {

// For input whose structure cannot be read, as opposed to Mismatch below.
std::unexpected<Error> Malformed(std::string message) {
  return Fail(std::move(message), ErrorKind::kMalformed);
}

// For input that was read correctly but whose content breaks a rule of the attestation, such as a
// wrong challenge, key, origin or purpose.
std::unexpected<Error> Mismatch(std::string message) {
  return Fail(std::move(message), ErrorKind::kMismatch);
}

// The one element inside an EXPLICIT tag's content, which must be of tag `inner`.
Result<std::span<const std::uint8_t>> Explicit(std::span<const std::uint8_t> content,
                                               der::Tag inner, std::string_view member) {
  der::Reader reader(content);
  auto value = reader.Next(inner);
  if (!value) return std::unexpected(Wrap(std::string(member) + ": ", value.error()));
  // A second element inside the tag is an error; otherwise it would be dropped without notice.
  if (auto end = reader.ExpectEnd(); !end) {
    return std::unexpected(Wrap(std::string(member) + ": ", end.error()));
  }
  return *value;
}

// Walks the members once and keeps just the three that CheckAuthorizations needs. Empty content is
// accepted and leaves the result at its defaults, so whether a missing origin or purpose matters
// is decided later, when both lists are known.
Result<android::AuthorizationList> ParseAuthorizationList(std::span<const std::uint8_t> content,
                                                          std::string_view list) {
  android::AuthorizationList out;
  der::Reader reader(content);
  const std::string prefix = std::string(list) + ": ";
  std::optional<std::uint32_t> previous;
  while (!reader.empty()) {
    auto element = reader.Next();
    if (!element) return std::unexpected(Wrap(prefix, element.error()));
    const der::Tag tag = element->tag;
    // The class is tested before the number is used, because the same number in another class
    // would name a different tag.
    if (tag.tag_class != der::TagClass::kContextSpecific) {
      return Malformed(prefix + "member " + tag.ToString() + " is not a context-specific tag");
    }
    // An EXPLICIT tag wraps a complete inner element, so its encoding has to be constructed.
    if (!tag.constructed) {
      return Malformed(prefix + "member [" + std::to_string(tag.number) + "] is not EXPLICIT");
    }
    // DER puts the members of a SEQUENCE in their declared order, which is tag order; a tag
    // that does not ascend is a repeat or a shuffle, both of which could hide a second value.
    if (previous && tag.number <= *previous) {
      return Malformed(prefix + "tag [" + std::to_string(tag.number) + "] does not follow [" +
                       std::to_string(*previous) + "] in order");
    }
    // Recorded before the switch, so members the switch ignores also count towards the order: tags
    // 1, 5, 3 fail at 3, and 1, 5, 5 fail at the second 5. Being optional, `previous` lets the
    // first member have any number, including 0.
    previous = tag.number;
    switch (tag.number) {
      case android::kTagPurpose: {
        auto set = Explicit(element->content, der::kSet, prefix + "purpose");
        if (!set) return std::unexpected(set.error());
        der::Reader purposes(*set);
        // An empty set adds nothing and is not an error here; the signing purpose may still come
        // from the other list. Repeated values are kept, since Contains only asks whether a value
        // is present.
        while (!purposes.empty()) {
          auto item = purposes.Next(der::kInteger);
          if (!item) return std::unexpected(Wrap(prefix + "purpose: ", item.error()));
          auto value = der::DecodeInteger(*item);
          if (!value) return std::unexpected(Wrap(prefix + "purpose: ", value.error()));
          out.purposes.push_back(*value);
        }
        break;
      }
      case android::kTagAllApplications: {
        auto null = Explicit(element->content, der::kNull, prefix + "allApplications");
        if (!null) return std::unexpected(null.error());
        // Being present is the whole meaning of this member, and a DER NULL has no content bytes.
        if (!null->empty()) return Malformed(prefix + "allApplications: NULL has content");
        out.all_applications = true;
        break;
      }
      case android::kTagOrigin: {
        auto integer = Explicit(element->content, der::kInteger, prefix + "origin");
        if (!integer) return std::unexpected(integer.error());
        auto value = der::DecodeInteger(*integer);
        if (!value) return std::unexpected(Wrap(prefix + "origin: ", value.error()));
        // Stored as an optional, so a list without an origin stays distinct from one whose origin
        // is 0.
        out.origin = *value;
        break;
      }
      // Other members are accepted without reading their content, but they have already passed the
      // class, EXPLICIT and order checks above.
      default: break;
    }
  }
  return out;
}

bool Contains(const std::vector<std::int64_t>& values, std::int64_t wanted) {
  return std::find(values.begin(), values.end(), wanted) != values.end();
}

// Judges the two lists together. allApplications must be absent from both, while an origin and the
// signing purpose may come from either one.
Status CheckAuthorizations(const android::KeyDescription& description) {
  const android::AuthorizationList& software = description.software_enforced;
  const android::AuthorizationList& tee = description.tee_enforced;
  // A key usable by every application on the device is not scoped to this relying party.
  if (software.all_applications) {
    return Mismatch("android-key: softwareEnforced has allApplications");
  }
  if (tee.all_applications) return Mismatch("android-key: teeEnforced has allApplications");

  if (!software.origin && !tee.origin) {
    return Mismatch("android-key: neither authorization list has an origin");
  }
  // One origin is enough, but when both lists have one, both must match: a generated origin in
  // teeEnforced does not make up for a different one in softwareEnforced.
  for (const auto& origin : {software.origin, tee.origin}) {
    if (origin && *origin != android::kKmOriginGenerated) {
      return Mismatch("android-key: origin is not KM_ORIGIN_GENERATED");
    }
  }
  // Other purposes beside signing are tolerated, and the lists are not required to agree.
  if (!Contains(software.purposes, android::kKmPurposeSign) &&
      !Contains(tee.purposes, android::kKmPurposeSign)) {
    return Mismatch("android-key: purpose does not include KM_PURPOSE_SIGN");
  }
  return {};
}

}  // namespace

namespace android {

// Reads the members by position from one shared reader, so the calls below must stay in schema
// order; swapping two would read one member's bytes under the other's name. The first failure ends
// the parse, with the member's name in the error.
Result<KeyDescription> KeyDescription::Parse(std::span<const std::uint8_t> der) {
  auto sequence = der::ReadWhole(der, der::kSequence);
  if (!sequence) return std::unexpected(sequence.error());
  der::Reader reader(*sequence);
  KeyDescription out;

  // Both lambdas advance the captured `reader`, so each call consumes the next member.
  auto integer = [&](std::string_view member) -> Result<std::int64_t> {
    auto content = reader.Next(der::kInteger);
    if (!content) return std::unexpected(Wrap(std::string(member) + ": ", content.error()));
    auto value = der::DecodeInteger(*content);
    if (!value) return std::unexpected(Wrap(std::string(member) + ": ", value.error()));
    return *value;
  };
  auto member = [&](der::Tag tag, std::string_view name) -> Result<std::span<const std::uint8_t>> {
    auto content = reader.Next(tag);
    if (!content) return std::unexpected(Wrap(std::string(name) + ": ", content.error()));
    return *content;
  };

  auto version = integer("attestationVersion");
  if (!version) return std::unexpected(version.error());
  out.attestation_version = *version;
  // The security levels, keymasterVersion and uniqueId are checked for their tag and then dropped.
  // They still have to be consumed, or the reader would not reach the members after them.
  if (auto level = member(der::kEnumerated, "attestationSecurityLevel"); !level) {
    return std::unexpected(level.error());
  }
  if (auto keymaster = integer("keymasterVersion"); !keymaster) {
    return std::unexpected(keymaster.error());
  }
  if (auto level = member(der::kEnumerated, "keymasterSecurityLevel"); !level) {
    return std::unexpected(level.error());
  }
  auto challenge = member(der::kOctetString, "attestationChallenge");
  if (!challenge) return std::unexpected(challenge.error());
  // Copied, so the result does not depend on the lifetime of the `der` buffer.
  out.attestation_challenge.assign(challenge->begin(), challenge->end());
  if (auto unique_id = member(der::kOctetString, "uniqueId"); !unique_id) {
    return std::unexpected(unique_id.error());
  }
  auto software = member(der::kSequence, "softwareEnforced");
  if (!software) return std::unexpected(software.error());
  auto software_list = ParseAuthorizationList(*software, "softwareEnforced");
  if (!software_list) return std::unexpected(software_list.error());
  out.software_enforced = std::move(*software_list);
  auto tee = member(der::kSequence, "teeEnforced");
  if (!tee) return std::unexpected(tee.error());
  auto tee_list = ParseAuthorizationList(*tee, "teeEnforced");
  if (!tee_list) return std::unexpected(tee_list.error());
  out.tee_enforced = std::move(*tee_list);
  if (!reader.empty()) return Malformed("a member follows teeEnforced");
  return out;
}

}  // namespace android

// Parses the statement and the credential key first, then checks the signature, the key match, the
// key description and the validity period of the chain. The first failure decides the error, so
// reordering the steps changes what callers see for input with several faults.
Status VerifyAndroidKeyAttestation(const AttestationInput& input) {
  const cbor::Value& statement = input.statement;
  auto alg = statement.GetInteger("alg");
  if (!alg) return std::unexpected(Wrap("android-key: ", alg.error()));
  auto sig = statement.GetBytes("sig");
  if (!sig) return std::unexpected(Wrap("android-key: ", sig.error()));
  auto x5c_value = statement.Get("x5c");
  if (!x5c_value) return std::unexpected(Wrap("android-key: ", x5c_value.error()));
  auto chain = x509::ParseX5c(**x5c_value);
  if (!chain) return std::unexpected(Wrap("android-key: ", chain.error()));

  const auto& credential = input.auth_data.attested_credential;
  if (!credential) {
    return Fail("android-key: authenticator data has no attested credential data",
                ErrorKind::kMalformed);
  }
  auto credential_key = CoseKey::Parse(credential->public_key);
  if (!credential_key) {
    return std::unexpected(Wrap("android-key: credential public key: ", credential_key.error()));
  }

  // front() needs a non-empty chain, so this relies on a successful ParseX5c yielding at least one
  // certificate.
  const x509::Certificate& leaf = chain->front();
  // The signature covers the raw authenticator data followed directly by the client data hash. The
  // received bytes are used because encoding the parsed fields again could produce different ones.
  std::vector<std::uint8_t> signed_data(input.auth_data.raw);
  signed_data.insert(signed_data.end(), input.client_data_hash.begin(),
                     input.client_data_hash.end());
  if (auto verified = cose::VerifyWithAlg(leaf.public_key(), *alg, signed_data, *sig); !verified) {
    // A signature that does not verify gets its own message; other failures keep their cause in
    // the wrapped text.
    if (verified.error().kind == ErrorKind::kBadSignature) {
      return Fail("android-key: sig does not verify with the credCert key",
                  ErrorKind::kBadSignature);
    }
    return std::unexpected(Wrap("android-key: sig: ", verified.error()));
  }
  // The signature only proves possession of the certificate's key. Without this comparison, a
  // statement made with one key could vouch for a different credential key.
  if (!credential_key->SamePublicKey(leaf.public_key())) {
    return Mismatch("android-key: credCert public key is not the credential public key");
  }

  const auto extension = leaf.FindExtension(android::kOidKeyDescription);
  if (!extension) {
    return Fail("android-key: credCert has no key description extension (" +
                    std::string(android::kOidKeyDescription) + ")",
                ErrorKind::kMalformed);
  }
  auto description = android::KeyDescription::Parse(extension->value);
  if (!description)
    return std::unexpected(Wrap("android-key: key description: ", description.error()));
  const auto& challenge = description->attestation_challenge;
  // The sizes are compared first because CRYPTO_memcmp reads challenge.size() bytes from both
  // buffers. It also refuses an empty challenge against a non-empty hash, since comparing zero
  // bytes would report equality.
  if (challenge.size() != input.client_data_hash.size() ||
      CRYPTO_memcmp(challenge.data(), input.client_data_hash.data(), challenge.size()) != 0) {
    return Mismatch("android-key: attestationChallenge does not match the client data hash");
  }
  if (auto authorized = CheckAuthorizations(*description); !authorized) {
    // Returned without Wrap because these messages already begin with "android-key: ".
    return std::unexpected(authorized.error());
  }

  // The time is read once, so the whole chain is judged at the same moment; an unset clock falls
  // back to the system time.
  const auto now = input.clock ? input.clock() : SystemNow();
  if (auto valid = x509::CheckChainValidity(*chain, now); !valid) {
    return std::unexpected(Wrap("android-key: ", valid.error()));
  }
  return {};  // Basic attestation, trust path x5c: not evaluated here
}

}  // namespace corvane::webauthn
