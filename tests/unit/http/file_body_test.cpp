// FileBody over a real file: the bytes it yields, chunk by chunk, against the body built
// whole; chunks stay bounded; a file that shrinks is caught, one that grows is cut at the size
// it had.
#include "http/file_body.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "http/byte_ranges.h"
#include "http/message.h"
#include "support/test_support.h"

namespace corvane::http {
namespace {

namespace fs = std::filesystem;
// Each test opens the fixture's file, hands the descriptor to a FileBody with one or more byte
// ranges, and drains it with ReadNext until remaining() is zero. Chunks does the draining and
// checks size and count at each step, and Joined glues the pieces for comparison with content_,
// the in-memory copy. Rewrite changes the file under a body that is already open, so a body has to
// be built before the rewrite it is meant to notice.
constexpr std::uint64_t kChunk = FileBody::kChunkBytes;

class FileBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.path() / "data.bin";
    // No run of the pattern repeats within a chunk, so a misplaced chunk shows.
    for (std::uint64_t i = 0; i < 3 * kChunk + 100; ++i) {
      content_.push_back(static_cast<char>((i * 7 + i / 251) & 0xFF));
    }
    Rewrite(content_);
  }

  void Rewrite(const std::string& content) const {
    // O_TRUNC empties the existing file in place instead of replacing it, so a descriptor opened
    // earlier sees the new length and bytes. The shrink and growth tests depend on this.
    const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  }

  UniqueFd Open() const { return UniqueFd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC)); }

  // Every chunk, checking the bound and the count of what is left as it goes.
  static std::vector<std::string> Chunks(FileBody& body, std::uint64_t framing_allowance) {
    std::vector<std::string> chunks;
    std::string chunk;
    while (body.remaining() > 0) {
      const std::uint64_t before = body.remaining();
      EXPECT_TRUE(body.ReadNext(chunk));
      EXPECT_FALSE(chunk.empty());
      EXPECT_LE(chunk.size(), kChunk + framing_allowance);
      EXPECT_EQ(body.remaining(), before - chunk.size());
      // A failed EXPECT does not stop the loop, and an empty chunk may leave remaining()
      // unchanged, so without this break a broken body could loop forever.
      if (chunk.empty()) break;
      chunks.push_back(chunk);
    }
    return chunks;
  }

  static std::string Joined(const std::vector<std::string>& chunks) {
    std::string all;
    for (const std::string& chunk : chunks) all += chunk;
    return all;
  }

  test_support::TempDir dir_{"corvane-file-body"};
  fs::path path_;
  std::string content_;
};

TEST_F(FileBodyTest, SingleRangesComeInBoundedChunks) {
  const std::uint64_t size = content_.size();
  const struct {
    const char* name;
    ByteRange range;
    std::size_t chunks;
  } cases[] = {
      {"whole file", {0, size - 1}, 4},
      {"one byte", {5, 5}, 1},
      {"exactly one chunk", {10, 10 + kChunk - 1}, 1},
      {"one byte past a chunk", {10, 10 + kChunk}, 2},
      {"the tail", {size - 3, size - 1}, 1},
      {"across chunk lines", {kChunk - 1, 2 * kChunk + 1}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileBody body(Open(), c.range);
    EXPECT_EQ(body.remaining(), c.range.length());
    const auto chunks = Chunks(body, 0);
    EXPECT_EQ(chunks.size(), c.chunks);
    EXPECT_EQ(Joined(chunks), content_.substr(c.range.first, c.range.length()));
  }
}

TEST_F(FileBodyTest, MultipartMatchesTheBodyBuiltWhole) {
  const std::uint64_t size = content_.size();
  // The middle part is kChunk + 11 bytes long, so it cannot fit in one chunk, while its neighbours
  // are only 3 and 2 bytes.
  const std::vector<ByteRange> parts = {{0, 2}, {kChunk - 5, 2 * kChunk + 5}, {size - 2, size - 1}};
  std::string want;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    AppendPartHeader(want, "b0und", i == 0, "text/plain", parts[i], size);
    want += content_.substr(parts[i].first, parts[i].length());
  }
  AppendCloseDelimiter(want, "b0und");

  FileBody body(Open(), parts, "b0und", "text/plain", size);
  // The count covers delimiters and part headers as well as file data.
  EXPECT_EQ(body.remaining(), want.size());
  // Part headers ride along with the data they introduce.
  const auto chunks = Chunks(body, 3 * 128);
  EXPECT_GT(chunks.size(), 1u);
  EXPECT_EQ(Joined(chunks), want);
}

TEST_F(FileBodyTest, AFileThatShrinksFailsAndOneThatGrowsIsCut) {
  {
    FileBody body(Open(), ByteRange{0, content_.size() - 1});
    // The first chunk is still wholly there, but only 10 bytes follow it where a full chunk is
    // due.
    Rewrite(content_.substr(0, kChunk + 10));
    std::string chunk;
    EXPECT_TRUE(body.ReadNext(chunk));
    EXPECT_EQ(chunk, content_.substr(0, kChunk));
    EXPECT_FALSE(body.ReadNext(chunk)) << "the second chunk runs past the shortened file";
  }
  {
    Rewrite(content_);
    FileBody body(Open(), ByteRange{0, content_.size() - 1});
    Rewrite(content_ + "appended after the answer was decided");
    EXPECT_EQ(Joined(Chunks(body, 0)), content_);
  }
}

TEST_F(FileBodyTest, ReadRestIntoBodyAppendsWhatIsLeft) {
  Response response;
  response.body = "first:";
  // The range starts at 1 and is 2 * kChunk long, so the helper has to read more than once and
  // respect the offset.
  response.file_body = std::make_shared<FileBody>(Open(), ByteRange{1, 2 * kChunk});
  EXPECT_TRUE(ReadRestIntoBody(response));
  EXPECT_EQ(response.body, "first:" + content_.substr(1, 2 * kChunk));
  EXPECT_EQ(response.file_body, nullptr);

  response.file_body = std::make_shared<FileBody>(Open(), ByteRange{0, content_.size() - 1});
  Rewrite("short");
  EXPECT_FALSE(ReadRestIntoBody(response));
}

}  // namespace
}  // namespace corvane::http
