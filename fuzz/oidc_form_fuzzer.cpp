// Form bodies and query strings of the provider's endpoints: whatever Form::Parse accepts keeps
// its policy (no empty value, UTF-8 names and values, within the bounds, repeats exactly the
// names given more than once, Single agreeing with them), and EncodeForm writes it back as a
// text that parses to the same fields and is a fixed point. A single component decodes and
// re-encodes the same way.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "oidc/form.h"
#include "utf8.h"

using corvane::oidc::Form;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto form = Form::Parse(input);
  if (form) {
    FUZZ_CHECK(form->fields().size() <= corvane::oidc::kMaxFormParameters);
    std::map<std::string, int> counts;
    for (const auto& field : form->fields()) {
      FUZZ_CHECK(!field.value.empty());
      FUZZ_CHECK(::IsValidUtf8(field.name) && ::IsValidUtf8(field.value));
      ++counts[field.name];
    }
    std::size_t repeated = 0;
    for (const auto& [name, count] : counts) {
      FUZZ_CHECK(form->IsRepeated(name) == (count > 1));
      FUZZ_CHECK(form->Single(name).has_value() == (count == 1));
      if (count == 1) FUZZ_CHECK(form->Single(name)->has_value());
      if (count > 1) ++repeated;
    }
    FUZZ_CHECK(form->repeated().size() == repeated);

    const std::string encoded = corvane::oidc::EncodeForm(form->fields());
    const auto again = Form::Parse(encoded);
    FUZZ_CHECK(encoded.size() > corvane::oidc::kMaxFormBytes || again.has_value());
    if (again) {
      FUZZ_CHECK(again->fields() == form->fields());
      FUZZ_CHECK(again->repeated() == form->repeated());
      FUZZ_CHECK(corvane::oidc::EncodeForm(again->fields()) == encoded);
    }
  } else {
    FUZZ_CHECK(!form.error().text().empty());
  }

  const auto component = corvane::oidc::DecodeFormComponent(input);
  if (component) {
    FUZZ_CHECK(component->size() <= input.size());
    std::string encoded;
    corvane::oidc::AppendFormEncoded(encoded, *component);
    const auto again = corvane::oidc::DecodeFormComponent(encoded);
    FUZZ_CHECK(again.has_value() && *again == *component);
  }
  return 0;
}
