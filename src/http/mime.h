// Content types by file-name extension, from a fixed table so that answers never depend
// on the host's MIME database.
#pragma once

#include <optional>
#include <string_view>

namespace corvane::http {

// `extension` includes the leading dot (".js"); letter case is ignored. nullopt for an
// extension the table does not know, which leaves the type to content sniffing.
std::optional<std::string_view> TypeByExtension(std::string_view extension);

// The extension of the last path element: from its last '.' to the end (".gz" for
// "a.tar.gz"), or empty when that element has no '.'.
std::string_view ExtensionOf(std::string_view name);

}  // namespace corvane::http
