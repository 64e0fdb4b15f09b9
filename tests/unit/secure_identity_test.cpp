#include "platform/files.hpp"
#include "secure/certificate.hpp"
#include "secure/identity.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace vx::secure {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kPublicKey = "A6EHv/POEL4dcN0Y50vAmWfk1jCbpQ1fHdyGZBJVMbg=";
// typ vxcert, pk = kPublicKey, exp 1893456000000 (2030) / 1000; and one for an all-zero key.
constexpr const char* kToken =
    "eyJ0eXAiOiJ2eGNlcnQiLCJwayI6IkE2RUh2L1BPRUw0ZGNOMFk1MHZBbVdmazFqQ2JwUTFmSGR5R1pCSlZNYmc9IiwiZXhwIjoxODkzNDU2MDAwMDAwfQ.c2ln";
constexpr const char* kExpired =
    "eyJ0eXAiOiJ2eGNlcnQiLCJwayI6IkE2RUh2L1BPRUw0ZGNOMFk1MHZBbVdmazFqQ2JwUTFmSGR5R1pCSlZNYmc9IiwiZXhwIjoxMDAwfQ";
constexpr const char* kOtherKey =
    "eyJ0eXAiOiJ2eGNlcnQiLCJwayI6IkFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUE9IiwiZXhwIjoxfQ.x";

class Identity : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("vx-secure-" + std::to_string(::getpid()) + "-" +
            std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  }
  void TearDown() override { fs::remove_all(dir_); }
  void put(const std::string& text) {
    fs::create_directories(dir_);
    ASSERT_FALSE(platform::write_file_atomic(file(), text));
  }
  fs::path file() const { return dir_ / "device.json"; }
  std::string stored() const { return platform::read_file(file(), 1 << 20).value_or("<missing>"); }
  std::vector<std::string> kept_aside() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename().string().starts_with("device.json.unreadable-")) {
        out.push_back(platform::read_file(e.path(), 1 << 20).value_or(""));
      }
    }
    return out;
  }
  static std::string device_file(const std::string& key, const std::string& cert, const std::string& machine) {
    return "{\n  \"key\": \"" + key + "\",\n  \"cert\": \"" + cert + "\",\n  \"machine\": \"" + machine + "\"\n}";
  }
  fs::path dir_;
};

TEST_F(Identity, StoredIdentityWithCertificateIsKeptAndRewrittenPrivately) {
  put(R"({"key":")" + std::string(kKey) + R"(","cert":")" + kToken + R"(","machine":"machine-0001","x":1})");
  auto id = load_or_create_identity(dir_);
  EXPECT_EQ(id->public_key_b64, kPublicKey);
  EXPECT_EQ(id->machine_id, "machine-0001");
  EXPECT_EQ(current_certificate(*id).value_or(""), kToken);
  EXPECT_EQ(to_compact(to_json(secure_status_snapshot(*id))),
            R"({"ready":true,"expires":1893456000000.0,"error":"","busy":false})");
  EXPECT_EQ(stored(), device_file(kKey, kToken, "machine-0001"));
  struct stat st{};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(kept_aside().empty());
}

TEST_F(Identity, ArrayFormIsAccepted) {
  put(R"([")" + std::string(kKey) + R"(","","machine-0001"])");
  auto id = load_or_create_identity(dir_);
  EXPECT_EQ(id->public_key_b64, kPublicKey);
  EXPECT_EQ(stored(), device_file(kKey, "", "machine-0001"));
}

TEST_F(Identity, MachineIdNeedsEightBytes) {
  put(device_file(kKey, "", "1234567"));
  auto short_id = load_or_create_identity(dir_);
  EXPECT_EQ(short_id->machine_id.size(), 36u);
  EXPECT_EQ(short_id->public_key_b64, kPublicKey);
  EXPECT_TRUE(kept_aside().empty());  // same key: nothing to keep aside
  put(device_file(kKey, "", "12345678"));
  EXPECT_EQ(load_or_create_identity(dir_)->machine_id, "12345678");
}

TEST_F(Identity, StoredCertificates) {
  put(device_file(kKey, kExpired, "machine-0001"));
  auto expired = load_or_create_identity(dir_);
  EXPECT_EQ(current_certificate(*expired).value_or(""), kExpired);
  EXPECT_EQ(to_compact(to_json(secure_status_snapshot(*expired))),
            R"({"ready":false,"expires":1000.0,"error":"","busy":false})");

  put(device_file(kKey, kOtherKey, "machine-0001"));
  auto other = load_or_create_identity(dir_);
  EXPECT_FALSE(current_certificate(*other));
  EXPECT_EQ(to_compact(to_json(secure_status_snapshot(*other))), R"({"ready":false,"expires":0.0,"error":"","busy":false})");
  EXPECT_EQ(stored(), device_file(kKey, "", "machine-0001"));
}

TEST_F(Identity, UnusableFileIsKeptAsideBeforeANewIdentity) {
  const std::string key(kKey);
  const std::string cases[] = {
      R"({"key":")" + key + R"(","machine":"machine-0001"})",                        // no cert
      R"({"key":")" + key + R"(","cert":"","cert":"","machine":"machine-0001"})",    // duplicate
      R"({"key":")" + key + R"(","cert":null,"machine":"machine-0001"})",            // not a string
      R"({"key":")" + key + R"(","cert":"","machine":"machine-0001"} x)",            // trailing bytes
      R"([")" + key + R"(",""])",                                                    // two strings
      device_file("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=", "", "machine-0001"),  // non-canonical key
      device_file("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg==", "", "machine-0001"),  // 31 bytes
      "not json",
  };
  for (const auto& text : cases) {
    fs::remove_all(dir_);
    put(text);
    auto id = load_or_create_identity(dir_);
    EXPECT_NE(id->public_key_b64, kPublicKey) << text;
    EXPECT_EQ(kept_aside(), std::vector<std::string>{text}) << text;
    auto now = parse_json(stored());
    ASSERT_TRUE(now) << text;
    EXPECT_EQ((*now)["key"], base64_encode(crypto::view(id->seed))) << text;
    // The next start reads the new file back as it is.
    auto again = load_or_create_identity(dir_);
    EXPECT_EQ(again->public_key_b64, id->public_key_b64);
    EXPECT_EQ(again->machine_id, id->machine_id);
  }
}

TEST_F(Identity, WithoutDirectoryNothingIsWritten) {
  auto a = load_or_create_identity(std::nullopt);
  auto b = load_or_create_identity(std::nullopt);
  EXPECT_NE(a->public_key_b64, b->public_key_b64);
  EXPECT_FALSE(a->file);
  save_device_file(*a);
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(Identity, FirstStartWritesANewIdentity) {
  auto id = load_or_create_identity(dir_);
  EXPECT_EQ(stored(), device_file(base64_encode(crypto::view(id->seed)), "", id->machine_id));
  EXPECT_TRUE(kept_aside().empty());
}

TEST(Certificate, ParsesThePayloadOnly) {
  struct Case {
    std::string token;
    bool ok;
    double exp;
  };
  auto payload = [](const std::string& json) { return base64url_encode(json); };
  const Case cases[] = {
      {kToken, true, 1893456000000.0},
      {kExpired, true, 1000.0},
      {payload(R"({"typ":"vxcert","pk":"p","exp":1.5,"x":0})") + ".a.b", true, 1.5},
      {payload(R"({"typ":"vxcert","pk":"p","exp":"1"})"), false, 0},
      {payload(R"({"typ":"other","pk":"p","exp":1})"), false, 0},
      {payload(R"({"typ":"vxcert","exp":1})"), false, 0},
      {payload(R"({"typ":"vxcert","pk":"p","exp":1})") + "=", false, 0},  // padding refused
      {"abc=", false, 0},
      {"", false, 0},
      {payload("[1]"), false, 0},
  };
  for (const auto& c : cases) {
    auto claims = parse_connection_certificate(c.token);
    EXPECT_EQ(claims.has_value(), c.ok) << c.token;
    if (claims) EXPECT_EQ(claims->exp, c.exp) << c.token;
  }
}

TEST(Certificate, ServiceAnswers) {
  DeviceIdentity id;
  id.public_key_b64 = kPublicKey;
  const std::pair<std::string, std::string> failures[] = {
      {R"({"message":"Quota"})", "Quota"},
      {R"({"cert":"abc="})", "The server sent an invalid certificate"},
      {R"({"cert":")" + std::string(kOtherKey) + R"("})", "The certificate belongs to another key"},
      {"[]", "The connection certificate could not be obtained"},
      {R"({"cert":1,"message":"m"})", "m"},
      {R"({"message":""})", "The connection certificate could not be obtained"},
      {R"({"message":3})", "The connection certificate could not be obtained"},
      {"<html>", "The certificate service sent an answer that is not JSON (HTTP 502)"},
  };
  for (const auto& [body, error] : failures) {
    auto r = read_certificate_answer(id, 502, body);
    ASSERT_TRUE(std::holds_alternative<std::string>(r)) << body;
    EXPECT_EQ(std::get<std::string>(r), error) << body;
  }
  auto ok = read_certificate_answer(id, 200, R"({"cert":")" + std::string(kToken) + R"(","message":"ignored"})");
  ASSERT_TRUE(std::holds_alternative<IssuedCertificate>(ok));
  EXPECT_EQ(std::get<IssuedCertificate>(ok).token, kToken);
}

TEST(Certificate, RequestBodyAndUrl) {
  DeviceIdentity id;
  id.public_key_b64 = kPublicKey;
  id.machine_id = "machine-0001";
  EXPECT_EQ(certificate_request_body(id),
            R"({"appVersion":"0.5.0","machineId":"machine-0001","platform":"windows","publicKey":")" +
                std::string(kPublicKey) + R"("})");
  ::setenv("VANTRIX_API", "http://127.0.0.1:1/", 1);
  EXPECT_EQ(api_request_url(kCertificatePath), "http://127.0.0.1:1//v1/connect/cert");
  ::setenv("VANTRIX_API", "", 1);
  EXPECT_EQ(api_base_url(), "https://api.vantrix.invalid");
  ::unsetenv("VANTRIX_API");
  EXPECT_EQ(api_base_url(), "https://api.vantrix.invalid");
}

TEST(Certificate, StatusJson) {
  EXPECT_EQ(to_compact(to_json(SecureStatus{})), R"({"ready":false,"expires":0.0,"error":"","busy":false})");
  SecureStatus s{true, 1.5, "a\"b", true};
  EXPECT_EQ(to_compact(to_json(s)), R"({"ready":true,"expires":1.5,"error":"a\"b","busy":true})");
}

} // namespace
} // namespace vx::secure
