#include "app/args.hpp"

#include <array>

namespace vx::app {

std::string mismatch(const Json& value, std::string_view expected) {
  std::string what;
  switch (value.type()) {
    case Json::value_t::null: what = "null"; break;
    case Json::value_t::boolean: what = std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`"; break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      // An integer where an unsigned integer is wanted is out of range, not of the wrong kind.
      if (expected.starts_with("u")) return "invalid value: integer `" + to_compact(value) + "`, expected " + std::string(expected);
      what = "integer `" + to_compact(value) + "`";
      break;
    case Json::value_t::number_float: what = "floating point `" + to_compact(value) + "`"; break;
    case Json::value_t::string: what = "string " + to_compact(value); break;
    case Json::value_t::array: what = "sequence"; break;
    case Json::value_t::object: what = "map"; break;
    default: what = "value"; break;
  }
  return "invalid type: " + what + ", expected " + std::string(expected);
}

std::optional<std::uint16_t> as_u16(const Json& v) {
  if (v.is_number_unsigned() && v.get<std::uint64_t>() <= 65535) return static_cast<std::uint16_t>(v.get<std::uint64_t>());
  return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  return std::nullopt;
}

namespace {

std::optional<std::vector<std::string>> string_list(const Json& v, std::string& error) {
  if (!v.is_array()) {
    error = mismatch(v, "a sequence");
    return std::nullopt;
  }
  std::vector<std::string> out;
  for (const auto& item : v) {
    if (!item.is_string()) {
      error = mismatch(item, "a string");
      return std::nullopt;
    }
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Fills one ProxyConfig field from `v`; false with `error` set on a mismatch.
bool config_field(proxy::ProxyConfig& c, size_t index, const Json& v, std::string& error) {
  auto want_bool = [&](bool& out) {
    if (!v.is_boolean()) {
      error = mismatch(v, "a boolean");
      return false;
    }
    out = v.get<bool>();
    return true;
  };
  switch (index) {
    case 0: return want_bool(c.enabled);
    case 1:
      if (auto p = as_u16(v)) {
        c.port = *p;
        return true;
      }
      error = mismatch(v, "u16");
      return false;
    case 2: return want_bool(c.lan);
    case 3:
      if (!v.is_string()) {
        error = mismatch(v, "a string");
        return false;
      }
      c.ssl = v.get<std::string>();
      return true;
    case 4:
      if (auto hosts = string_list(v, error)) {
        c.hosts = std::move(*hosts);
        return true;
      }
      return false;
    default: return want_bool(c.system);
  }
}

constexpr std::array<const char*, 6> kConfigFields = {"enabled", "port", "lan", "ssl", "hosts", "system"};
constexpr size_t kRuleFields = 9;

// Fills rule field `index` from `v`; false when the value does not fit the field.
bool rule_field(proxy::NetRule& r, size_t index, const Json& v) {
  auto opt_string = [&](std::optional<std::string>& out) {
    if (v.is_null()) return true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  switch (index) {
    case 0:
      if (v.is_null()) return true;
      if (!v.is_boolean()) return false;
      r.enabled = v.get<bool>();
      return true;
    case 1: return opt_string(r.method);
    case 2: return opt_string(r.url);
    case 3:
      if (!v.is_string()) return false;
      r.action = v.get<std::string>();
      return true;
    case 4:
      if (v.is_null()) return true;
      if (auto s = as_u16(v)) {
        r.status = *s;
        return true;
      }
      return false;
    case 5: {
      if (v.is_null()) return true;
      if (!v.is_object()) return false;
      std::map<std::string, std::string> headers;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!it.value().is_string()) return false;
        headers.emplace(it.key(), it.value().get<std::string>());
      }
      r.headers = std::move(headers);
      return true;
    }
    case 6: return opt_string(r.body);
    case 7:
      if (v.is_null()) return true;
      if (auto d = as_u64(v)) {
        r.delay_ms = *d;
        return true;
      }
      return false;
    default: return opt_string(r.error);
  }
}

constexpr std::array<const char*, kRuleFields> kRuleKeys = {"enabled", "method", "url",     "action", "status",
                                                            "headers", "body",   "delayMs", "error"};

std::optional<proxy::NetRule> read_rule(const Json& v) {
  proxy::NetRule rule;
  if (v.is_object()) {
    for (size_t i = 0; i < kRuleFields; ++i) {
      auto it = v.find(kRuleKeys[i]);
      if (it != v.end() && !rule_field(rule, i, *it)) return std::nullopt;
    }
    return rule;
  }
  if (v.is_array()) {
    if (v.size() > kRuleFields) return std::nullopt;
    for (size_t i = 0; i < v.size(); ++i) {
      if (!rule_field(rule, i, v[i])) return std::nullopt;
    }
    return rule;
  }
  return std::nullopt;
}

} // namespace

Decoded<proxy::ProxyConfig> deserialize_proxy_config(const Json& value) {
  proxy::ProxyConfig config;
  std::string error;
  if (value.is_object()) {
    for (size_t i = 0; i < kConfigFields.size(); ++i) {
      auto it = value.find(kConfigFields[i]);
      if (it == value.end()) return std::string("missing field `") + kConfigFields[i] + "`";
      if (!config_field(config, i, *it, error)) return error;
    }
    return config;
  }
  if (value.is_array()) {
    if (value.size() != kConfigFields.size()) {
      return "invalid length " + std::to_string(value.size()) + ", expected struct ProxyConfig with 6 elements";
    }
    for (size_t i = 0; i < kConfigFields.size(); ++i) {
      if (!config_field(config, i, value[i], error)) return error;
    }
    return config;
  }
  return mismatch(value, "struct ProxyConfig");
}

std::optional<std::vector<proxy::NetRule>> read_net_rules(const Json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<proxy::NetRule> rules;
  rules.reserve(list.size());
  for (const auto& item : list) {
    auto rule = read_rule(item);
    if (!rule) return std::nullopt;
    rules.push_back(std::move(*rule));
  }
  return rules;
}

const Json* ArgReader::lookup(const char* key) {
  if (args_.is_object()) {
    auto it = args_.find(key);
    if (it != args_.end()) return &*it;
  }
  fail(key, "command " + std::string(command_) + " missing required key " + key);
  return nullptr;
}

void ArgReader::fail(const char* key, std::string_view description) {
  error_ = "invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " +
           std::string(description);
}

std::optional<std::string> ArgReader::text(const char* key) {
  const Json* v = lookup(key);
  if (!v) return std::nullopt;
  if (!v->is_string()) {
    fail(key, mismatch(*v, "a string"));
    return std::nullopt;
  }
  return v->get<std::string>();
}

std::optional<bool> ArgReader::boolean(const char* key) {
  const Json* v = lookup(key);
  if (!v) return std::nullopt;
  if (!v->is_boolean()) {
    fail(key, mismatch(*v, "a boolean"));
    return std::nullopt;
  }
  return v->get<bool>();
}

std::optional<std::uint16_t> ArgReader::u16(const char* key) {
  const Json* v = lookup(key);
  if (!v) return std::nullopt;
  auto n = as_u16(*v);
  if (!n) fail(key, mismatch(*v, "u16"));
  return n;
}

std::optional<std::uint64_t> ArgReader::u64(const char* key) {
  const Json* v = lookup(key);
  if (!v) return std::nullopt;
  auto n = as_u64(*v);
  if (!n) fail(key, mismatch(*v, "u64"));
  return n;
}

std::optional<Json> ArgReader::any(const char* key) {
  const Json* v = lookup(key);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<proxy::ProxyConfig> ArgReader::proxy_config(const char* key) {
  const Json* v = lookup(key);
  if (!v) return std::nullopt;
  auto decoded = deserialize_proxy_config(*v);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    fail(key, *error);
    return std::nullopt;
  }
  return std::get<proxy::ProxyConfig>(std::move(decoded));
}

} // namespace vx::app
