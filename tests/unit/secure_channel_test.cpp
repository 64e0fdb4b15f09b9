// Known answers for the secure channel come from tests/vectors/secure_channel.py
// (python3-cryptography), never from the code under test.
#include "platform/platform.hpp"
#include "secure/channel.hpp"
#include "secure/identity.hpp"
#include "util/base64.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

namespace vx::secure {
namespace {

const Json& vectors() {
  static const Json v = [] {
    auto script = std::filesystem::path(VX_TEST_VECTORS) / "secure_channel.py";
    auto run = platform::run_process("/usr/bin/python3", {script.string()});
    if (!run.ok() || run.result->exit_code != 0) return Json();
    return parse_json(run.result->out).value_or(Json());
  }();
  return v;
}

std::string text(const char* key) { return vectors().at(key).get<std::string>(); }
std::string app_frame(const char* key) { return vectors().at("app_frames").at(key).get<std::string>(); }
std::string bytes(const char* key) { return *base64_decode(text(key)); }

std::shared_ptr<DeviceIdentity> vector_identity(bool with_token) {
  auto id = std::make_shared<DeviceIdentity>();
  id->seed = *crypto::key_from(bytes("seed"));
  id->public_key = crypto::ed25519_public_key(id->seed);
  id->public_key_b64 = base64_encode(crypto::view(id->public_key));
  if (with_token) id->token = text("token");
  return id;
}

// The installation's ephemeral secret is the vector's, so its reply is reproducible.
SecureSession vector_session(std::shared_ptr<DeviceIdentity> identity) {
  auto secret = bytes("own_secret");
  return SecureSession("c-1", [identity] { return identity; },
                       [secret](void* out, std::size_t size) { std::memcpy(out, secret.data(), std::min(size, secret.size())); });
}

class SecureChannel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(vectors().is_object()) << "the vector script did not run"; }
};

TEST_F(SecureChannel, PrimitivesMatchTheVectors) {
  auto id = vector_identity(true);
  EXPECT_EQ(id->public_key_b64, text("public_key"));
  auto init = *parse_json(text("sec_init"));
  auto app_epk = *base64_decode(init["epk"].get<std::string>());
  auto n = *base64_decode(init["n"].get<std::string>());
  auto own_epk = crypto::x25519_public_key(*crypto::key_from(bytes("own_secret")));
  auto transcript = handshake_transcript(app_epk, n, crypto::view(own_epk), text("token"));
  EXPECT_EQ(transcript, bytes("transcript"));
  auto shared = crypto::x25519_shared(*crypto::key_from(bytes("own_secret")), *crypto::key_from(app_epk));
  ASSERT_TRUE(shared);
  auto keys = derive_session_keys(*shared, n, transcript);
  EXPECT_EQ(crypto::view(keys.receive), bytes("receive_key"));
  EXPECT_EQ(crypto::view(keys.send), bytes("send_key"));
}

TEST_F(SecureChannel, HandshakeAndFramesAreByteExact) {
  auto session = vector_session(vector_identity(true));
  auto r = session.handle_text(text("sec_init"));
  EXPECT_TRUE(r.keep);
  ASSERT_TRUE(r.reply);
  EXPECT_EQ(*r.reply, text("sec_cert"));
  EXPECT_FALSE(r.relay);
  EXPECT_FALSE(r.handshake_event);
  EXPECT_TRUE(session.is_secure());
  // The session stays locked until the reply is queued.
  ASSERT_TRUE(r.held.owns_lock());
  r.held.unlock();

  auto hello = session.handle_text(app_frame("hello0"));
  EXPECT_TRUE(hello.keep);
  ASSERT_TRUE(hello.relay);
  EXPECT_EQ(hello.relay_text(app_frame("hello0")), text("hello"));
  EXPECT_TRUE(hello.secure);
  // The counter moved on: the next frame is #1, and its plaintext is relayed unparsed.
  auto second = session.handle_text(app_frame("second1"));
  ASSERT_TRUE(second.relay);
  EXPECT_TRUE(second.secure);
  EXPECT_EQ(second.opened, "not json, still relayed");

  for (const auto& send : vectors().at("sends")) {
    EXPECT_EQ(session.seal(send.at("text").get<std::string>()), send.at("frame").get<std::string>());
  }
}

// The writer seals without waiting on a plain session; while the reader completes the
// handshake it must see either plain or the full keys with counter 0, never in between.
TEST_F(SecureChannel, WriterSeesPlainOrFullySecure) {
  for (int round = 0; round < 20; ++round) {
    auto session = vector_session(vector_identity(true));
    const auto& sends = vectors().at("sends");
    auto first = sends.at(0).at("text").get<std::string>();
    std::string frame;
    std::thread writer([&] {
      for (;;) {
        frame = session.seal(first);
        if (frame != first) break;
      }
    });
    ASSERT_TRUE(session.handle_text(text("sec_init")).reply);
    writer.join();
    EXPECT_EQ(frame, sends.at(0).at("frame").get<std::string>());
    EXPECT_EQ(session.seal(sends.at(1).at("text").get<std::string>()), sends.at(1).at("frame").get<std::string>());
  }
}

TEST_F(SecureChannel, BadFramesOnASecureSessionEndIt) {
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"counter 1 first", app_frame("hello1")},
      {"tampered", app_frame("tampered")},
      {"plaintext not UTF-8", app_frame("bad_utf8")},
      {"plain object", R"({"t":"log"})"},
      {"array", "[1,2]"},
      {"second sec.init", text("sec_init")},
      {"c not base64", R"({"c":"a b","t":"enc"})"},
      {"c shorter than a tag", R"({"c":"AAAA","t":"enc"})"},
      {"c not a string", R"({"c":1,"t":"enc"})"},
  };
  for (const auto& c : cases) {
    auto session = vector_session(vector_identity(true));
    ASSERT_TRUE(session.handle_text(text("sec_init")).reply);
    auto r = session.handle_text(c.text);
    EXPECT_FALSE(r.keep) << c.name;
    EXPECT_FALSE(r.relay) << c.name;
    EXPECT_FALSE(r.handshake_event) << c.name;
  }
}

TEST_F(SecureChannel, ReplayedFrameIsRefused) {
  auto session = vector_session(vector_identity(true));
  session.handle_text(text("sec_init"));
  ASSERT_TRUE(session.handle_text(app_frame("hello0")).relay);
  EXPECT_FALSE(session.handle_text(app_frame("hello0")).keep);
}

TEST_F(SecureChannel, NonJsonIsDroppedInBothStates) {
  auto session = vector_session(vector_identity(true));
  auto plain = session.handle_text("hello");
  EXPECT_TRUE(plain.keep);
  EXPECT_FALSE(plain.relay);
  session.handle_text(text("sec_init"));
  auto secure = session.handle_text("hello");
  EXPECT_TRUE(secure.keep);
  EXPECT_FALSE(secure.relay);
  EXPECT_TRUE(session.handle_text(app_frame("hello0")).relay);  // still at counter 0
}

TEST_F(SecureChannel, RefusedHandshakes) {
  auto init = *parse_json(text("sec_init"));
  auto with = [&](const char* key, Json value) {
    auto doc = init;
    if (value.is_discarded()) doc.erase(key);
    else doc[key] = value;
    return doc.dump();
  };
  auto epk = init["epk"].get<std::string>();
  const std::pair<const char*, std::string> cases[] = {
      {"v 1.0", with("v", 1.0)},
      {"v 1e0", R"({"t":"sec.init","v":1e0,"epk":")" + epk + R"(","n":"wMHCw8TFxsfIycrLzM3Ozw=="})"},
      {"v \"1\"", with("v", "1")},
      {"v true", with("v", true)},
      {"v 2", with("v", 2)},
      {"v missing", with("v", Json(Json::value_t::discarded))},
      {"low-order epk", with("epk", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")},
      {"non-canonical epk", with("epk", epk.substr(0, 42) + "p=")},
      {"epk without padding", with("epk", epk.substr(0, 43))},
      {"epk of 33 bytes", with("epk", base64_encode(std::string(33, 'x')))},
      {"n of 15 bytes", with("n", base64_encode(std::string(15, 'x')))},
      {"n missing", with("n", Json(Json::value_t::discarded))},
  };
  for (const auto& [name, message] : cases) {
    auto session = vector_session(vector_identity(true));
    auto r = session.handle_text(message);
    EXPECT_FALSE(r.keep) << name;
    EXPECT_FALSE(r.reply) << name;
    EXPECT_EQ(r.handshake_event.value_or(""), R"({"conn":"c-1","invalid":true})") << name;
    EXPECT_FALSE(session.is_secure()) << name;
  }
}

TEST_F(SecureChannel, WithoutCertificateStaysPlainAndAsksOncePerMinute) {
  auto identity = vector_identity(false);
  int requests = 0;
  identity->request_for_app = [&] { ++requests; };
  auto session = vector_session(identity);
  for (int i = 0; i < 3; ++i) {
    auto r = session.handle_text(R"({"t":"sec.init","v":"junk"})");
    EXPECT_TRUE(r.keep);
    EXPECT_FALSE(r.reply);
    EXPECT_EQ(r.handshake_event.value_or(""), R"({"conn":"c-1","invalid":false})");
  }
  EXPECT_EQ(requests, 1);
  auto log = session.handle_text(R"({"t":"log"})");
  ASSERT_TRUE(log.relay);
  EXPECT_FALSE(log.secure);

  // Once a certificate is held, the same connection completes the handshake.
  identity->token = text("token");
  EXPECT_EQ(session.handle_text(text("sec_init")).reply.value_or(""), text("sec_cert"));

  SecureSession orphan("c-2", [] { return std::shared_ptr<DeviceIdentity>(); });
  EXPECT_EQ(orphan.handle_text(text("sec_init")).handshake_event.value_or(""), R"({"conn":"c-2","invalid":false})");
}

TEST_F(SecureChannel, PlainSessionRelaysTextsUnchanged) {
  auto session = vector_session(vector_identity(true));
  for (std::string t : {R"({ "t" : "log" })", R"({"t":"enc","c":"x"})", "[1,2]", "7"}) {
    auto r = session.handle_text(t);
    EXPECT_TRUE(r.keep);
    EXPECT_TRUE(r.relay);
    EXPECT_FALSE(r.secure);
    EXPECT_EQ(r.relay_text(t), t);
  }
  EXPECT_EQ(session.seal("as is"), "as is");
}

} // namespace
} // namespace vx::secure
