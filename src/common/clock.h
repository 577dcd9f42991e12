// The wall clock behind an injectable type, so ages and expiry are testable without sleeping.
#pragma once

#include <chrono>
#include <functional>

namespace corvane {

using Clock = std::function<std::chrono::system_clock::time_point()>;

inline std::chrono::system_clock::time_point SystemNow() {
  return std::chrono::system_clock::now();
}

}  // namespace corvane
