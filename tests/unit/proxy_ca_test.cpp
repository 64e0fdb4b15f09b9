#include "platform/app_paths.hpp"
#include "platform/files.hpp"
#include "proxy/ca.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::proxy {
namespace {

namespace fs = std::filesystem;

// Points APPDATA at a fresh folder for one test and puts the old value back afterwards.
class CaTest : public ::testing::Test {
 public:
  void SetUp() override {
    if (const char* old = std::getenv("APPDATA")) saved_ = old;
    root_ = fs::temp_directory_path() /
            ("vx-ca-" + std::to_string(::getpid()) + "-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(root_);
    ::setenv("APPDATA", root_.c_str(), 1);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("APPDATA", saved_->c_str(), 1);
    } else {
      ::unsetenv("APPDATA");
    }
    std::error_code ec;
    fs::permissions(folder(), fs::perms::owner_all, ec);
    fs::remove_all(root_, ec);
  }
  fs::path folder() const { return root_ / kAppIdentifier / "proxy"; }
  std::string read(const char* name) const { return platform::read_file(folder() / name, 1 << 20).value_or("<none>"); }
  void write(const char* name, const std::string& bytes) const { std::ofstream(folder() / name, std::ios::binary) << bytes; }

  fs::path root_;
  std::optional<std::string> saved_;
};

void expect_pem_lines(const std::string& pem, const std::string& label) {
  ASSERT_GE(pem.size(), 2u);
  EXPECT_EQ(pem.substr(pem.size() - 2), "\r\n");
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < pem.size();) {
    auto end = pem.find("\r\n", at);
    ASSERT_NE(end, std::string::npos);
    lines.push_back(pem.substr(at, end - at));
    at = end + 2;
  }
  EXPECT_EQ(pem.find('\n'), pem.find("\r\n") + 1);
  EXPECT_EQ(lines.front(), "-----BEGIN " + label + "-----");
  EXPECT_EQ(lines.back(), "-----END " + label + "-----");
  for (std::size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 64u) << i;
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
}

TEST(PemText, EveryLineEndsWithCrLf) {
  EXPECT_EQ(pem_with_crlf("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(pem_with_crlf("a\r\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(pem_with_crlf("\n"), "\r\n");
  EXPECT_EQ(pem_with_crlf(""), "");
}

TEST_F(CaTest, FirstCallCreatesTheThreeFiles) {
  auto ca = ensure_ca(false);
  ASSERT_TRUE(ca.material) << ca.error;
  EXPECT_EQ(ca.material->cert_path, folder() / "vantrix-ca.crt");
  EXPECT_EQ(read("vantrix-ca.crt"), ca.material->cert_pem);
  EXPECT_EQ(read("vantrix-ca.key"), ca.material->key_pem);
  expect_pem_lines(ca.material->cert_pem, "CERTIFICATE");
  expect_pem_lines(ca.material->key_pem, "PRIVATE KEY");
  EXPECT_EQ(check_ca_pair(ca.material->cert_pem, ca.material->key_pem), "");

  std::time_t later = std::time(nullptr) + 3650 * 86400LL;
  std::tm tm{};
  gmtime_r(&later, &tm);
  char date[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  EXPECT_EQ(read("vantrix-ca.json"),
            std::string("{\"expires\":\"") + date + "\",\"name\":\"Vantrix CA (" + host_name_or_product() + ")\"}");

  struct stat st{};
  ASSERT_EQ(::stat((folder() / "vantrix-ca.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CaTest, StoredPairIsAnsweredAsItIs) {
  auto first = ensure_ca(false);
  ASSERT_TRUE(first.material);
  fs::remove(folder() / "vantrix-ca.json");
  auto second = ensure_ca(false);
  ASSERT_TRUE(second.material);
  EXPECT_EQ(second.material->cert_pem, first.material->cert_pem);
  EXPECT_EQ(second.material->key_pem, first.material->key_pem);
  EXPECT_FALSE(fs::exists(folder() / "vantrix-ca.json"));
}

TEST_F(CaTest, BrokenOrMismatchedPairIsReplaced) {
  auto other = ensure_ca(true);
  ASSERT_TRUE(other.material);
  const std::string other_key = other.material->key_pem;
  struct Case {
    const char* what;
    std::function<void(const CaTest&)> damage;
  };
  const Case cases[] = {
      {"certificate missing", [](const CaTest& t) { fs::remove(t.folder() / "vantrix-ca.crt"); }},
      {"key missing", [](const CaTest& t) { fs::remove(t.folder() / "vantrix-ca.key"); }},
      {"key not UTF-8", [](const CaTest& t) { t.write("vantrix-ca.key", t.read("vantrix-ca.key") + "\xff"); }},
      {"key not PEM", [](const CaTest& t) { t.write("vantrix-ca.key", "hello\r\n"); }},
      {"key of another authority", [&](const CaTest& t) { t.write("vantrix-ca.key", other_key); }},
  };
  for (const auto& c : cases) {
    auto before = ensure_ca(true);
    ASSERT_TRUE(before.material);
    c.damage(*this);
    auto after = ensure_ca(false);
    ASSERT_TRUE(after.material) << c.what << ": " << after.error;
    EXPECT_NE(after.material->cert_pem, before.material->cert_pem) << c.what;
    EXPECT_NE(after.material->key_pem, before.material->key_pem) << c.what;
    EXPECT_EQ(read("vantrix-ca.crt"), after.material->cert_pem) << c.what;
    EXPECT_EQ(read("vantrix-ca.key"), after.material->key_pem) << c.what;
    EXPECT_EQ(check_ca_pair(after.material->cert_pem, after.material->key_pem), "") << c.what;
  }
}

TEST_F(CaTest, ForceAlwaysMakesANewAuthority) {
  auto first = ensure_ca(false);
  auto second = ensure_ca(true);
  ASSERT_TRUE(first.material && second.material);
  EXPECT_NE(first.material->key_pem, second.material->key_pem);
  EXPECT_NE(first.material->cert_pem, second.material->cert_pem);
  EXPECT_EQ(read("vantrix-ca.key"), second.material->key_pem);
}

TEST_F(CaTest, Failures) {
  ::unsetenv("APPDATA");
  auto none = ensure_ca(false);
  EXPECT_FALSE(none.material);
  EXPECT_EQ(none.error, "no config directory");

  ::setenv("APPDATA", root_.c_str(), 1);
  fs::create_directories(folder().parent_path());
  std::ofstream(folder()) << "a file where the folder belongs";
  auto blocked = ensure_ca(false);
  EXPECT_FALSE(blocked.material);
  EXPECT_EQ(blocked.error, "Not a directory (os error 20)");
}

TEST_F(CaTest, ConcurrentFirstCallsLeaveOneMatchingPair) {
  std::vector<std::thread> threads;
  std::vector<CaOutcome> results(8);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = ensure_ca(false); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.material);
    EXPECT_EQ(r.material->cert_pem, results[0].material->cert_pem);
  }
  EXPECT_EQ(check_ca_pair(read("vantrix-ca.crt"), read("vantrix-ca.key")), "");
}

} // namespace
} // namespace vx::proxy
