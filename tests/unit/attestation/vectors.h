// Registration vectors for the attestation format tests: loading, statement surgery, verifying.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"
#include "crypto/digest.h"
#include "support/test_support.h"
#include "webauthn/attestation/attestation.h"
#include "webauthn/authenticator_data.h"
#include "webauthn/cbor/reader.h"
#include "webauthn/cbor/value.h"

namespace corvane::webauthn::testing {

using Bytes = std::vector<std::uint8_t>;

// --- reading a vector ---

using test_support::ParseRfc3339;
using test_support::ReadFixture;

inline Bytes FromBase64Url(const nlohmann::json& text) {
  return test_support::FromBase64Url(text.get<std::string>());
}

// One certificate of the X.509 helper fixtures, by its name there ("p384", "tpm-style").
inline Bytes FixtureCertificate(const std::string& name) {
  const auto certificates = ReadFixture("attestation/x509-certificates.json").at("certificates");
  return FromBase64Url(certificates.at(name));
}

// The day the vectors were gathered: the clock of a vector that names no "now" of its own, so
// that certificates expiring later cannot break it.
inline constexpr const char* kVectorDay = "2026-12-21T00:00:00Z";

// A registration vector, reduced to what a format verifier takes.
struct Registration {
  std::string fmt;
  Bytes auth_data;
  std::array<std::uint8_t, 32> client_data_hash{};
  cbor::Value statement;
  std::chrono::system_clock::time_point now;
  // The vector's verdict ("ok" or how it fails); only the vectors a format test walks
  // wholesale carry one.
  std::optional<std::string> expect;

  Registration Clone() const {
    return {fmt, auth_data, client_data_hash, statement.Clone(), now, expect};
  }
};

// `path` is relative to the fixtures folder.
inline Registration Load(const std::string& path) {
  const auto vector = ReadFixture(path);
  const auto& response = vector.at("body").at("response");
  auto object = cbor::Read(FromBase64Url(response.at("attestationObject")));
  if (!object) throw std::runtime_error(path + ": " + object.error().ToError().text());
  auto fmt = object->GetText("fmt");
  auto auth_data = object->GetBytes("authData");
  auto statement = object->Get("attStmt");
  auto hash = crypto::Sha256(FromBase64Url(response.at("clientDataJSON")));
  if (!fmt || !auth_data || !statement || !hash) throw std::runtime_error(path + ": incomplete");
  Registration r;
  r.fmt = std::string(*fmt);
  r.auth_data.assign(auth_data->begin(), auth_data->end());
  r.client_data_hash = *hash;
  r.statement = (*statement)->Clone();
  r.now = ParseRfc3339(vector.contains("now") ? vector["now"].get<std::string>() : kVectorDay);
  if (vector.contains("expect")) r.expect = vector["expect"].get<std::string>();
  return r;
}

// The vector run through `verifier` under its own clock.
inline Status VerifyWith(AttestationVerifier verifier, const Registration& r) {
  auto auth_data = AuthenticatorData::Parse(r.auth_data);
  if (!auth_data) return std::unexpected(auth_data.error());
  const auto now = r.now;
  return verifier({*auth_data, r.client_data_hash, r.statement, [now] { return now; }});
}

// --- statement surgery ---

// `map` with member `key` replaced by `value` (added when absent), or dropped when `value` is
// empty.
inline cbor::Value With(const cbor::Value& map, std::string_view key,
                        std::optional<cbor::Value> value) {
  cbor::Value::Map entries;
  // A named span: the Result that AsMap returns must not die while the loop reads it.
  const std::span<const cbor::MapEntry> members = *map.AsMap();
  for (const auto& entry : members) {
    auto name = entry.key.AsText();
    if (name && *name == key) continue;
    entries.push_back({entry.key.Clone(), entry.value.Clone()});
  }
  if (value) entries.push_back({cbor::Value::Text(std::string(key)), std::move(*value)});
  return *cbor::Value::FromMap(std::move(entries));
}

inline cbor::Value Without(const cbor::Value& map, std::string_view key) {
  return With(map, key, std::nullopt);
}

inline void SetMember(Registration& r, const std::string& key, std::optional<cbor::Value> value) {
  r.statement = With(r.statement, key, std::move(value));
}

inline Bytes GetBytes(const Registration& r, const std::string& key) {
  auto bytes = r.statement.GetBytes(std::string_view(key));
  if (!bytes) throw std::runtime_error(bytes.error().text());
  return Bytes(bytes->begin(), bytes->end());
}

inline void EditBytes(Registration& r, const std::string& key,
                      const std::function<void(Bytes&)>& edit) {
  Bytes bytes = GetBytes(r, key);
  edit(bytes);
  SetMember(r, key, cbor::Value::Bytes(std::move(bytes)));
}

inline cbor::Value FlippedBit(std::span<const std::uint8_t> bytes, std::size_t index) {
  Bytes copy(bytes.begin(), bytes.end());
  copy.at(index) ^= 0x01;
  return cbor::Value::Bytes(std::move(copy));
}

inline cbor::Value CertificateArray(std::vector<Bytes> certs) {
  cbor::Value::Array items;
  for (auto& cert : certs) items.push_back(cbor::Value::Bytes(std::move(cert)));
  return cbor::Value::FromArray(std::move(items));
}

inline Bytes X5cItem(const cbor::Value& statement, std::size_t i) {
  auto bytes = (*statement.GetArray("x5c"))[i].AsBytes();
  return {bytes->begin(), bytes->end()};
}

// --- running a format's verifier ---

// One change to a known-good vector, and the exact error it must give.
struct Mutation {
  std::string name;
  std::function<void(Registration&)> mutate;
  std::string error;
  ErrorKind kind;
};

inline void RunMutationsWith(AttestationVerifier verifier, const Registration& good,
                             std::span<const Mutation> mutations) {
  ASSERT_TRUE(VerifyWith(verifier, good).has_value()) << VerifyWith(verifier, good).error().text();
  for (const auto& m : mutations) {
    SCOPED_TRACE(m.name);
    Registration r = good.Clone();
    m.mutate(r);
    auto result = VerifyWith(verifier, r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), m.error);
    EXPECT_EQ(result.error().kind, m.kind);
  }
}

// A vector, changed by `mutate` when set, and the exact error it must give.
struct Case {
  const char* name;
  std::string vector;
  std::function<void(Registration&)> mutate;
  std::string error;
  ErrorKind kind;
};

inline void RunCasesWith(AttestationVerifier verifier, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Registration r = Load(c.vector);
    if (c.mutate) c.mutate(r);
    const auto result = VerifyWith(verifier, r);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().text(), c.error);
    EXPECT_EQ(result.error().kind, c.kind);
  }
}

// Every vector of the webauthn and attestation fixture folders whose name starts with one of
// `prefixes`, real and generated alike, gives its verdict.
inline void ExpectEveryVector(AttestationVerifier verifier, std::string_view fmt,
                              std::initializer_list<std::string_view> prefixes) {
  int seen = 0;
  for (const std::string folder : {"webauthn", "attestation"}) {
    for (const auto& file : test_support::FixtureFiles(folder)) {
      bool named = false;
      for (const auto prefix : prefixes) named = named || file.starts_with(prefix);
      if (!named) continue;
      SCOPED_TRACE(file);
      const Registration r = Load(folder + "/" + file);
      ASSERT_EQ(r.fmt, fmt);
      const auto result = VerifyWith(verifier, r);
      // value() throws on a vector without a verdict: each of these must say what it expects.
      if (r.expect.value() == "ok") {
        ASSERT_TRUE(result.has_value()) << result.error().text();
      } else {
        EXPECT_FALSE(result.has_value());
      }
      ++seen;
    }
  }
  EXPECT_GT(seen, 0);
}

}  // namespace corvane::webauthn::testing
