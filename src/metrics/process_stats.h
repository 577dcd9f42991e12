// What /proc tells about this process at scrape time.
#pragma once

#include <cstdint>
#include <optional>

namespace corvane::metrics {

struct ProcessStats {
  std::optional<std::uint64_t> resident_bytes;  // none where /proc cannot be read
  std::optional<std::uint64_t> open_fds;
};

ProcessStats ReadProcessStats();

}  // namespace corvane::metrics
