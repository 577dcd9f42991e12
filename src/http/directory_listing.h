// The HTML index of a directory that has no index file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane::http {

// The page for the open directory `dir_fd` (which stays open and owned by the caller),
// titled "Index of <path>/". Entries are listed in byte order, directories (symbolic links
// to them included) with a trailing "/"; "." and ".." are left out. nullopt when the
// directory cannot be read.
std::optional<std::string> ListDirectory(int dir_fd, std::string_view path);

}  // namespace corvane::http
