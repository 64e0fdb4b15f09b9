#include "proxy/handler.hpp"

#include "proxy/body_text.hpp"
#include "proxy/capture.hpp"
#include "proxy/rules.hpp"
#include "util/clock.hpp"
#include "util/utf8.hpp"

#include <chrono>

namespace vx::proxy {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t elapsed_ms(Clock::time_point start) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void lower_ascii(std::string& s) {
  for (auto& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
}

bool visible_text(std::string_view s) {
  for (char c : s) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

// A bracketed IPv6 literal whole, otherwise the text before the first colon.
std::string host_of(std::string_view authority) {
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    return std::string(authority.substr(0, close == std::string_view::npos ? close : close + 1));
  }
  return std::string(authority.substr(0, authority.find(':')));
}

// The position after "scheme://" of an absolute-form target, or npos.
std::size_t after_scheme(std::string_view target) {
  auto colon = target.find("://");
  if (colon == 0 || colon == std::string_view::npos) return std::string_view::npos;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = target[i];
    bool alpha = (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    if (!alpha && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return std::string_view::npos;
    }
  }
  return colon + 3;
}

bool is_websocket_upgrade(const engine::RequestHead& head) {
  std::string value(first_header(head.headers, "upgrade"));
  if (value.empty() || !visible_text(value)) return false;
  lower_ascii(value);
  return value == "websocket";
}

engine::LocalResponse certificate_answer(const ProxyShared& shared) {
  return engine::LocalResponse{200,
                               {{"content-type", "application/x-x509-ca-cert"},
                                {"content-disposition", "attachment; filename=\"vantrix-ca.crt\""}},
                               shared.ca_pem};
}

// What every record of one exchange shares.
struct ExchangeContext {
  std::shared_ptr<ProxyShared> shared;
  std::string conn;
  std::string id;
  Clock::time_point start;

  RecordWriter record(std::size_t expected = 0) const { return RecordWriter(conn, id.size() + expected); }
  void emit(std::string event) const { emit_record_event(*shared, std::move(event)); }
};

// The net.end of a rule's answer, but for its `ms`.
struct RuleEnd {
  std::string body;
  std::optional<std::string> error;
  std::string headers = "{}";
  std::uint64_t size = 0;
  std::uint64_t status = 0;
};

// A request answered by a mock or fail rule. Its net.end goes out when the answer has been
// given; one whose client left during the delay ends with that error instead.
class RuleAnswer : public engine::Exchange {
 public:
  RuleAnswer(ExchangeContext ctx, RuleEnd end) : ctx_(std::move(ctx)), end_(std::move(end)) {}
  ~RuleAnswer() override {
    if (abandoned_) {
      end_ = RuleEnd{};
      end_.error = std::move(abandoned_);
    }
    RecordWriter record = ctx_.record(end_.body.size() + end_.headers.size());
    record.text("body", end_.body);
    if (end_.error) record.text("error", *end_.error);
    ctx_.emit(record.raw("headers", end_.headers)
                  .text("id", ctx_.id)
                  .number("ms", elapsed_ms(ctx_.start))
                  .number("size", end_.size)
                  .number("status", end_.status)
                  .text("t", "net.end")
                  .finish());
  }
  void on_request_end(const std::string* error) override {
    if (error) abandoned_ = utf8_lossy(*error);
  }

 private:
  ExchangeContext ctx_;
  RuleEnd end_;
  std::optional<std::string> abandoned_;
};

// A forwarded exchange: both bodies stream past unchanged while their capture keeps a part.
// Every one gets its net.end: an exchange dropped unfinished ends "cancelled".
class ForwardCapture : public engine::Exchange {
 public:
  ForwardCapture(ExchangeContext ctx, std::string_view encoding, std::string_view type)
      : ctx_(std::move(ctx)), request_encoding_(encoding), request_type_(type) {}
  ~ForwardCapture() override {
    finish_request();
    if (!ended_) finish_response("cancelled");
  }

  void on_request_data(std::string_view data) override { request_.add(data); }
  void on_request_end(const std::string* error) override {
    finish_request();
    if (error && !ended_) finish_response(*error);
  }

  void on_response_head(engine::ResponseHead& head) override {
    status_ = head.status;
    headers_ = escaped_headers(head.headers);
    response_encoding_ = first_header(head.headers, "content-encoding");
    response_type_ = first_header(head.headers, "content-type");
  }
  void on_response_data(std::string_view data) override { response_.add(data); }
  void on_response_end(const std::string* error) override {
    if (!ended_) finish_response(error ? std::optional<std::string>(*error) : std::nullopt);
  }

  engine::LocalResponse on_upstream_failure(const engine::UpstreamFailure& failure) override {
    if (!ended_) finish_response(failure.error);
    return failure_response(failure);
  }

 private:
  void finish_request() {
    if (request_done_) return;
    request_done_ = true;
    if (request_.total() == 0) return;
    std::string body = captured_body_text(request_.kept(), request_.total(), request_encoding_, request_type_);
    ctx_.emit(ctx_.record(body.size())
                  .text("body", body)
                  .text("id", ctx_.id)
                  .text("t", "net.update")
                  .finish());
  }

  void finish_response(const std::optional<std::string>& error) {
    ended_ = true;
    std::string body = captured_body_text(response_.kept(), response_.total(), response_encoding_, response_type_);
    RecordWriter record = ctx_.record(body.size() + headers_.size());
    record.text("body", body);
    if (error) record.text("error", utf8_lossy(*error));
    ctx_.emit(record.escaped("headers", headers_)
                            .text("id", ctx_.id)
                            .number("ms", elapsed_ms(ctx_.start))
                            .number("size", response_.total())
                            .number("status", status_)
                            .text("t", "net.end")
                  .finish());
  }

  ExchangeContext ctx_;
  std::string request_encoding_, request_type_;
  CaptureBody request_;
  bool request_done_ = false;
  unsigned status_ = 0;
  std::string headers_ = "{}";  // escaped
  std::string response_encoding_, response_type_;
  CaptureBody response_;
  bool ended_ = false;
};

std::unique_ptr<engine::Exchange> mock_exchange(ExchangeContext ctx, const NetRule& rule, engine::Decision& d) {
  MockReply mock = mock_reply(rule);
  d.answer = std::move(mock.response);
  RuleEnd end;
  if (!mock.unsendable.empty()) {
    // The client gets an error, so the record shows a failed exchange with its reason.
    end.error = std::move(mock.unsendable);
  } else {
    end.headers = headers_object_text(mock.headers);
    end.size = mock.body.size();
    end.status = mock.recorded_status;
    end.body = std::move(mock.body);
  }
  return std::make_unique<RuleAnswer>(std::move(ctx), std::move(end));
}

std::unique_ptr<engine::Exchange> fail_exchange(ExchangeContext ctx, const NetRule& rule, engine::Decision& d) {
  RuleEnd end;
  end.error = fail_message(rule);
  d.answer = fail_response(*end.error);
  return std::make_unique<RuleAnswer>(std::move(ctx), std::move(end));
}

} // namespace

std::optional<std::string> request_host(const engine::RequestHead& head) {
  std::string_view target = head.target;
  std::size_t begin = after_scheme(target);
  std::string host;
  if (begin != std::string_view::npos) {
    std::string_view authority = target.substr(begin);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    host = host_of(authority);
  } else {
    bool found = false;
    for (const auto& h : head.headers) {
      if (!ascii_iequals(h.name, "host")) continue;
      if (!visible_text(h.value)) return std::nullopt;
      // The Host value is taken as it is: user information belongs to URLs only.
      host = host_of(h.value);
      found = true;
      break;
    }
    if (!found) return std::nullopt;
  }
  lower_ascii(host);
  return host;
}

std::string recorded_url(const engine::RequestHead& head, const std::optional<std::string>& host) {
  std::string_view target = head.target;
  std::size_t begin = after_scheme(target);
  if (begin == std::string_view::npos) return "http://" + host.value_or("") + head.target;
  // The absolute URL as it is meant: no fragment, the scheme in lower case, "/" for no path.
  target = target.substr(0, target.find('#'));
  std::string url(target.substr(0, begin));
  lower_ascii(url);
  std::size_t rest = std::min(target.find_first_of("/?", begin), target.size());
  url += target.substr(begin, rest - begin);
  if (rest == target.size() || target[rest] != '/') url += '/';
  url += target.substr(rest);
  return url;
}

engine::Decision ProxyHandler::on_request(const engine::RequestHead& head) {
  engine::Decision d;
  if (head.method == "CONNECT") return d;
  auto host = request_host(head);
  if (host == kCertificateHost) {
    d.answer = certificate_answer(*shared_);
    return d;
  }
  if (is_websocket_upgrade(head)) {
    register_proxy_client(*shared_, head.client);
    return d;
  }
  ExchangeContext ctx{shared_, register_proxy_client(*shared_, head.client),
                      "p" + std::to_string(shared_->next_request.fetch_add(1)), {}};
  std::string url = recorded_url(head, host);
  if (!is_valid_utf8(url)) url = utf8_lossy(url);
  std::optional<NetRule> rule;
  {
    auto rules = shared_->rules->snapshot();
    if (!rules->empty()) rule = select_rule(*rules, head.method, url);
  }
  ctx.emit(ctx.record(url.size() + escaped_headers_size(head.headers))
               .text("action", rule ? rule->action : "")
               .text("body", "")
               .headers("headers", head.headers)
               .text("id", ctx.id)
               .text("method", utf8_lossy(head.method))
               .text("t", "net.start")
               .number("ts", now_ms())
               .text("url", url)
               .finish());
  ctx.start = Clock::now();
  if (rule) d.delay = rule_delay(*rule);
  if (rule && rule->action == "mock") {
    d.exchange = mock_exchange(std::move(ctx), *rule, d);
  } else if (rule && rule->action == "fail") {
    d.exchange = fail_exchange(std::move(ctx), *rule, d);
  } else {
    d.exchange = std::make_unique<ForwardCapture>(std::move(ctx), first_header(head.headers, "content-encoding"),
                                                  first_header(head.headers, "content-type"));
  }
  return d;
}

} // namespace vx::proxy
