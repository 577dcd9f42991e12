// How the protocol steps find a registered client by its id, without knowing where the
// registry lives.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "oidc/client.h"

namespace corvane::oidc {

// The client registered under `id`, or nullptr. The pointer stays valid while the registry does.
using ClientLookup = std::function<const Client*(std::string_view id)>;

// A lookup over a list, for tests and small registries; `clients` must outlive it.
inline ClientLookup LookupIn(std::span<const Client> clients) {
  return [clients](std::string_view id) -> const Client* {
    for (const Client& client : clients) {
      if (client.id == id) return &client;
    }
    return nullptr;
  };
}

}  // namespace corvane::oidc
