// Read on the metrics listener's thread, once per scrape: cheap enough at any scrape interval.
#include "metrics/process_stats.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>

namespace corvane::metrics {
namespace {

std::optional<std::uint64_t> ResidentBytes() {
  std::FILE* file = std::fopen("/proc/self/statm", "re");
  if (file == nullptr) return std::nullopt;
  unsigned long long size = 0;
  unsigned long long resident = 0;
  const int read = std::fscanf(file, "%llu %llu", &size, &resident);
  std::fclose(file);
  const long page = sysconf(_SC_PAGESIZE);
  if (read != 2 || page <= 0) return std::nullopt;
  return resident * static_cast<std::uint64_t>(page);
}

std::optional<std::uint64_t> OpenFds() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::uint64_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor, open while it is read
}

}  // namespace

ProcessStats ReadProcessStats() { return {ResidentBytes(), OpenFds()}; }

}  // namespace corvane::metrics
