// Directory listings of the served tree: order, escaping, and the index file taking over.
#include "file_tree_fixture.h"

#include <algorithm>

namespace corvane::http {
namespace {

using namespace std::string_literals;
using namespace test;

// Requests directories from the fixture's server and compares the links in the returned HTML with
// the names on disk. LinksOf reduces a page to href and text pairs, so the tests depend on order
// and escaping but not on the surrounding markup.
class DirectoryListingTest : public FileTreeTest {};

struct Link {
  std::string href;
  std::string text;
  bool operator==(const Link&) const = default;
};

// Both parts are returned exactly as written, with no entity or percent decoding, so callers can
// check the escaping itself.
std::vector<Link> LinksOf(const std::string& html) {
  std::vector<Link> links;
  const std::string open = "<a href=\"";
  // Each search starts past the previous opening tag, which is what moves the loop forward.
  for (auto at = html.find(open); at != std::string::npos; at = html.find(open, at)) {
    at += open.size();
    const auto quote = html.find('"', at);
    const auto text_start = html.find('>', quote) + 1;
    const auto text_end = html.find("</a>", text_start);
    links.push_back({html.substr(at, quote - at), html.substr(text_start, text_end - text_start)});
  }
  return links;
}

// Byte order puts "B.txt" before "a.txt", and '.', ':' and '<' (0x2E, 0x3A, 0x3C) order the names
// starting with "a".
TEST_F(DirectoryListingTest, ListsDirectoryInByteOrder) {
  const Response r = Serve("/docs/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(HeaderOr(r, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(HeaderOr(r, "Last-Modified"), Date(kDocsMtime));
  const std::vector<Link> want = {
      {".dot", ".dot"},
      {"B.txt", "B.txt"},
      {"a.txt", "a.txt"},
      {"a%3Ab", "a:b"},
      {"a%3Cb&amp;.txt", "a&lt;b&amp;.txt"},
      {"b.txt", "b.txt"},
      {"linked/", "linked/"},  // a symbolic link to a directory lists as one
      {"sub/", "sub/"},
  };
  EXPECT_EQ(LinksOf(r.body), want);
  EXPECT_EQ(r.body.find("a<b"), std::string::npos);
}

TEST_F(DirectoryListingTest, RootWithoutIndexIsListed) {
  const Response r = Serve("/");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(HeaderOr(r, "Content-Type"), "text/html; charset=utf-8");
  const auto links = LinksOf(r.body);
  EXPECT_NE(std::find(links.begin(), links.end(), Link{"site/", "site/"}), links.end());
  EXPECT_NE(std::find(links.begin(), links.end(), Link{".hidden", ".hidden"}), links.end());

  // Adding the index after the first request shows that the same path switches from listing to
  // file.
  Write(root_ / "index.html", "<p>front</p>");
  const Response with_index = Serve("/");
  EXPECT_EQ(with_index.status, 200);
  EXPECT_EQ(with_index.body, "<p>front</p>");
}

}  // namespace
}  // namespace corvane::http
