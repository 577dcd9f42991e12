// Request bodies of the begin and administration endpoints, read as the handlers read them:
// "email", "display_name" and "approved", matched without regard to letter case.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "handlers/request_body.h"
#include "utf8.h"

namespace {

using corvane::handlers::JsonBody;

struct Read {
  bool text_ok = false;
  std::string text = "\x01unset";
  bool bool_ok = false;
  bool flag = true;
  bool optional_ok = false;
  std::optional<bool> optional;

  bool operator==(const Read&) const = default;
};

Read ReadMember(const JsonBody& body, std::string_view name) {
  Read r;
  r.text_ok = body.Text(name, r.text).has_value();
  r.bool_ok = body.Bool(name, r.flag).has_value();
  r.optional_ok = body.OptionalBool(name, r.optional).has_value();
  return r;
}

// What one member name yields must not depend on how its letters are cased, and the three
// readers must agree with one another.
void CheckMember(const JsonBody& body, std::string_view lower, std::string_view upper) {
  const Read r = ReadMember(body, lower);
  FUZZ_CHECK(r == ReadMember(body, upper));
  FUZZ_CHECK(r.bool_ok == r.optional_ok);
  // The text goes on to the database, log lines and headers.
  if (r.text_ok) FUZZ_CHECK(IsValidUtf8(r.text));
  if (r.optional) FUZZ_CHECK(r.bool_ok && r.flag == *r.optional);
  // A member present and not null is a string or a boolean, never both: when both readers
  // accept, neither found anything and both outputs are untouched.
  if (r.text_ok && r.bool_ok) {
    FUZZ_CHECK(r.text == Read{}.text && r.flag == Read{}.flag && !r.optional);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto body = JsonBody::Parse(input);
  if (!body) return 0;
  CheckMember(*body, "email", "EMAIL");
  CheckMember(*body, "display_name", "Display_Name");
  CheckMember(*body, "approved", "APPROVED");

  // Only the first JSON value counts: an object followed by anything reads the same.
  const auto first = input.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && input[first] == '{') {
    auto extended = JsonBody::Parse(std::string(input) + "}{\"email\":1} trailing");
    FUZZ_CHECK(extended.has_value());
    for (std::string_view name : {"email", "display_name", "approved"}) {
      FUZZ_CHECK(ReadMember(*body, name) == ReadMember(*extended, name));
    }
  }
  return 0;
}
