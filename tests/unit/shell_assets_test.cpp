/*
 * Checks the embedded web assets, and the app config built beside them, using the files under
 * VX_WEB_DIST as the reference. Decoded table entries and served bodies are compared with those
 * files byte for byte, and the script to hash is found through the built index.html. That
 * directory must therefore be present when the tests run. Path resolution, MIME types and damaged
 * streams use small hand-made inputs instead and do not depend on the build.
 */
#include "shell/app_config.hpp"
#include "shell/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using namespace vx::shell;

namespace {

std::string read_dist(const std::string& rel) {
  // The leading slash has to go, since joining an absolute path would replace VX_WEB_DIST instead
  // of extending it. An empty rel would make substr throw.
  std::ifstream in(fs::path(VX_WEB_DIST) / rel.substr(1), std::ios::binary);
  // A file that cannot be opened fails the test but does not stop it; the caller then gets an
  // empty string.
  EXPECT_TRUE(in) << rel;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string entry_script_path() {
  std::smatch m;
  std::string entry = read_dist("/index.html");
  // The pattern relies on this exact attribute order and spacing. Without a match the expectation
  // fails and m[1] is empty. The page is kept in a named string because the match refers into it.
  EXPECT_TRUE(std::regex_search(entry, m, std::regex("<script type=\"module\" crossorigin src=\"([^\"]+)\"")));
  return m[1].str();
}

} // namespace

TEST(ShellAssets, TableHoldsExactlyTheBuiltFilesByteForByte) {
  std::set<std::string> built;
  for (auto& e : fs::recursive_directory_iterator(VX_WEB_DIST)) {
    // generic_string() uses forward slashes on every platform, so a file x.css in assets becomes
    // /assets/x.css, the form of path the table holds.
    if (e.is_regular_file()) built.insert("/" + fs::relative(e.path(), VX_WEB_DIST).generic_string());
  }
  std::set<std::string> embedded;
  for (const Asset& a : asset_table()) {
    embedded.insert(std::string(a.path));
    auto bytes = decode_asset(a);
    ASSERT_TRUE(bytes) << a.path;
    EXPECT_EQ(*bytes, read_dist(std::string(a.path))) << a.path;
    // Tiny or incompressible files can grow a little when compressed, hence the allowance: a
    // 10-byte file may take at most 73 bytes.
    EXPECT_LT(a.compressed.size(), a.decoded_size + 64) << a.path;
  }
  // Comparing whole sets catches both a built file missing from the table and a table entry with
  // no file behind it.
  EXPECT_EQ(embedded, built);
  EXPECT_TRUE(built.count("/index.html") && built.count("/logo.png"));
}

// Query and fragment are ignored and a missing leading slash is tolerated, but case counts:
// /LOGO.PNG matches nothing and gets the entry page. An unknown path is thus still answered with
// HTML.
TEST(ShellAssets, ServesByPathWithTheEntryDocumentAsFallback) {
  std::string script = entry_script_path();
  struct Case {
    std::string request, file, mime;
  } cases[] = {
      {"", "/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/logo.png", "/logo.png", "image/png"},
      {"/logo.png?v=2#top", "/logo.png", "image/png"},
      {"logo.png", "/logo.png", "image/png"},
      {"/LOGO.PNG", "/index.html", "text/html"},
      {"/nope/route?x=1", "/index.html", "text/html"},
      {"/?x=1", "/index.html", "text/html"},
      {script, script, "text/javascript"},
      {script + "?import", script, "text/javascript"},
  };
  for (auto& c : cases) {
    auto served = serve_asset(c.request);
    ASSERT_TRUE(served) << c.request;
    EXPECT_EQ(served->mime, c.mime) << c.request;
    EXPECT_EQ(served->body, read_dist(c.file)) << c.request;
  }
}

// /a could match both /a.html and /a/index.html, and the .html form wins; /b has only the index
// form. A trailing slash is not trimmed, so /b/ falls through to /index.html.
TEST(ShellAssets, FallbackOrderIsExactThenHtmlThenIndexThenEntry) {
  const Asset table[] = {
      {"/a.html", {}, 1}, {"/a/index.html", {}, 2}, {"/b/index.html", {}, 3}, {"/index.html", {}, 4}, {"/x", {}, 5},
  };
  struct Case {
    const char* request;
    const char* path;
  } cases[] = {
      {"/x", "/x"},           {"/a", "/a.html"},        {"/a/index", "/a/index.html"},
      {"/b", "/b/index.html"}, {"/b/", "/index.html"},   {"/a.html", "/a.html"},
      {"/c", "/index.html"},   {"", "/index.html"},      {"/x#frag", "/x"},
  };
  for (auto& c : cases) EXPECT_EQ(resolve_asset(c.request, table).path, c.path) << c.request;
}

// Only a dot in the last path segment starts an extension, so /dir.d/file gets the default type,
// and so does .JS because case counts.
TEST(ShellAssets, MimeTypes) {
  struct Case {
    const char* path;
    const char* mime;
  } cases[] = {
      {"/index.html", "text/html"},  {"/assets/index-AbC1.js", "text/javascript"},
      {"/assets/x.css", "text/css"}, {"/logo.png", "image/png"},
      {"/a.svg", "image/svg+xml"},   {"/f.woff2", "font/woff2"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/x.JS", "application/octet-stream"},
  };
  for (auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

TEST(ShellAssets, KeptScriptHashIsTheDecodedScriptsSha256) {
  const Asset* script = find_asset(entry_script_path());
  ASSERT_TRUE(script);
  std::string bytes = *decode_asset(*script);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  // A SHA-256 digest is 32 bytes, which encodes to 44 characters plus a terminating NUL, so 64
  // bytes are enough. The returned n leaves out the NUL.
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  EXPECT_EQ(entry_script_hash(), "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'");
}

TEST(ShellAssets, DamagedStreamsDoNotDecode) {
  std::string text = "hello, page";
  std::string packed(64, '\0');
  // Passed in as the buffer's capacity and set by the encoder to the compressed length, hence the
  // resize afterwards.
  size_t size = packed.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(), reinterpret_cast<const uint8_t*>(text.data()),
                                    &size, reinterpret_cast<uint8_t*>(packed.data())));
  packed.resize(size);
  // The text is 11 bytes, and decoding succeeds only when a complete stream yields exactly the
  // recorded size: 10 and 12 are both refused.
  EXPECT_EQ(decode_asset({"/t", packed, text.size()}), text);
  EXPECT_FALSE(decode_asset({"/t", packed, text.size() - 1}));  // longer than recorded
  EXPECT_FALSE(decode_asset({"/t", packed, text.size() + 1}));  // shorter than recorded
  EXPECT_FALSE(decode_asset({"/t", packed.substr(0, packed.size() / 2), text.size()}));
  EXPECT_FALSE(decode_asset({"/t", "not brotli at all", 17}));
}

namespace vx::shell {
namespace {

TEST(AppConfig, BuildsFromTheEmbeddedPage) {
  auto built = build_app_config();
  // The streamed std::get runs only if the check fails; with a config in the variant it would
  // throw.
  ASSERT_TRUE(std::holds_alternative<AppConfig>(built)) << std::get<std::string>(built);
  const auto& c = std::get<AppConfig>(built);
  EXPECT_EQ(c.version, "0.10.1");
  EXPECT_EQ(c.identifier, "com.brevindal.vantrix-rn");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.title, "Vantrix");
  EXPECT_EQ(std::get<AppConfig>(built).window.page, "index.html");
  EXPECT_EQ(build_app_config_on_own_thread().window.width, 1280);
}

} // namespace
} // namespace vx::shell
