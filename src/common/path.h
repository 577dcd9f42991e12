// Lexical path cleaning shared by the configuration guard and the router.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// Collapses repeated "/", drops "." elements, resolves ".." against the element before it
// (never above the root of a rooted path; kept at the front of a relative one), drops a
// trailing "/"; "" becomes ".". Symbolic links play no part.
std::string CleanPath(std::string_view path);

}  // namespace corvane
