// The OpenID Connect provider's parts that live for the whole run: the registered clients and
// the signing keys. Built at start when oidc.clients names any client; read-only afterwards.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "oidc/client.h"
#include "oidc/key_ring.h"

namespace corvane::oidc {

class Provider {
 public:
  Provider(std::vector<Client> clients, KeyRing keys)
      : clients_(std::move(clients)), keys_(std::move(keys)) {}

  // The client registered under `id`, or null.
  const Client* Find(std::string_view id) const {
    for (const Client& client : clients_) {
      if (client.id == id) return &client;
    }
    return nullptr;
  }
  const std::vector<Client>& clients() const { return clients_; }
  const KeyRing& keys() const { return keys_; }

 private:
  std::vector<Client> clients_;
  KeyRing keys_;
};

}  // namespace corvane::oidc
