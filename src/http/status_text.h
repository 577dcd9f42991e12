// Reason phrases for the status line.
#pragma once

#include <string_view>

namespace corvane::http {

std::string_view StatusText(int status);

}  // namespace corvane::http
