// YAML configuration decoding onto a default Config: every failure is a "yaml: " text, and a
// document that decodes is idempotent (decoding it again onto the result changes nothing).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/config.h"
#include "config/yaml_decode.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view document(reinterpret_cast<const char*>(data), size);
  corvane::config::Config config;
  auto decoded = corvane::config::DecodeYAML(document, config);
  if (!decoded) {
    FUZZ_CHECK(decoded.error().text().starts_with("yaml: "));
    return 0;
  }
  corvane::config::Config again = config;
  FUZZ_CHECK(corvane::config::DecodeYAML(document, again).has_value());
  FUZZ_CHECK(again == config);
  (void)config.IsEmailAllowed("admin@example.com");
  return 0;
}
