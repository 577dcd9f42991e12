// Request bodies of the begin and administration endpoints, read as the handlers read them:
// "email", "display_name" and "approved", matched without regard to letter case.
#include <cstddef>
#include <cstdint>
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
  // Read from either start: a member found sets both alike, none leaves each as it was.
  bool flag = true;
  bool flag_from_false = false;

  bool operator==(const Read&) const = default;
};

Read ReadMember(const JsonBody& body, std::string_view name) {
  Read r;
  r.text_ok = body.Text(name, r.text).has_value();
  r.bool_ok = body.Bool(name, r.flag).has_value();
  FUZZ_CHECK(body.Bool(name, r.flag_from_false).has_value() == r.bool_ok);
  return r;
}

// What one member name yields must not depend on how its letters are cased.
void CheckMember(const JsonBody& body, std::string_view lower, std::string_view upper) {
  const Read r = ReadMember(body, lower);
  FUZZ_CHECK(r == ReadMember(body, upper));
  // The text goes on to the database, log lines and headers.
  if (r.text_ok) FUZZ_CHECK(IsValidUtf8(r.text));
  // A member present and not null is a string or a boolean, never both: when both readers
  // accept, neither found anything and both outputs are untouched.
  if (r.text_ok && r.bool_ok) {
    const Read unset;
    FUZZ_CHECK(r.text == unset.text && r.flag == unset.flag &&
               r.flag_from_false == unset.flag_from_false);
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
