#include "main/connection/server_test.h"

#include <utility>
#include <variant>

#include "main/connection/address.h"
#include "platform/http/http.h"
#include "platform/json/json.h"

namespace okd::app {

namespace {

std::string unreachable_message(const std::string& client_text) {
  return "Sunucuya ulaşılamadı: " + client_text +
         ". Adres/port, Tailscale bağlantısı ve sunucudaki hizmeti kontrol edin.";
}

constexpr const char* kOldServer =
    "Sunucu yanıt verdi ama yeni arayüzü desteklemiyor (eski Orvane Keth sürümü). Sunucuyu "
    "güncelleyin.";
constexpr const char* kUnrecognised = "Bu adreste Orvane Keth sunucusu yok (yanıt tanınmadı).";
constexpr const char* kNotOurs = "Bu adreste Orvane Keth sunucusu yok.";

std::string status_message(long status) {
  return "Sunucu " + http::status_text(status) + " döndürdü (erişim kısıtlı olabilir).";
}

std::string found_message(const std::optional<std::string>& backend_version) {
  return "Orvane Keth sunucusu bulundu (sürüm " + backend_version.value_or("?") + ").";
}

std::string mismatch_message(const std::optional<uint64_t>& api_version) {
  return "Sürüm uyumsuz: sunucu API " +
         (api_version ? std::to_string(*api_version) : std::string("?")) + ", bu uygulama API " +
         std::to_string(kExpectedApiVersion) +
         " bekliyor. Sunucuyu veya masaüstü uygulamasını güncelleyin.";
}

}  // namespace

std::optional<ServerMeta> read_server_meta(const nlohmann::json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto app = reply.find("app");
  if (app == reply.end() || !app->is_string() || app->get_ref<const std::string&>() != kExpectedApp)
    return std::nullopt;
  ServerMeta meta;
  auto api = reply.find("api_version");
  if (api != reply.end() && api->is_number_unsigned()) meta.api_version = api->get<uint64_t>();
  auto backend = reply.find("backend_version");
  if (backend != reply.end() && backend->is_string())
    meta.backend_version = backend->get<std::string>();
  return meta;
}

nlohmann::ordered_json ServerTestResult::to_json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["ok"] = ok;
  out["origin"] = origin;
  out["message"] = message;
  out["backend_version"] = backend_version ? nlohmann::ordered_json(*backend_version) : nullptr;
  out["api_version"] = api_version ? nlohmann::ordered_json(*api_version) : nullptr;
  return out;
}

Result<ServerTestResult> test_server(std::string_view address, const TestServerOptions& options) {
  auto normalized = normalize_server_address(address);
  if (auto* failure = std::get_if<Failure>(&normalized)) return *failure;

  ServerTestResult result;
  result.origin = origin_of(std::get<url::Url>(normalized));

  http::ClientOptions client_options;
  client_options.total_timeout = options.timeout;
  client_options.extra_ca_file = options.extra_ca_file;
  auto created = http::Client::create(std::move(client_options));
  if (auto* text = std::get_if<std::string>(&created)) return Failure{*text};
  auto& client = std::get<std::unique_ptr<http::Client>>(created);

  std::string body;
  bool too_long = false;
  const http::Outcome outcome = client->get(
      result.origin + std::string(kMetaPath), {},
      // Only a 2xx body is read; any other status decides on its own.
      [](const http::Response& r) {
        return r.status >= 200 && r.status <= 299 ? http::BodyAction::Continue
                                                  : http::BodyAction::Stop;
      },
      [&](std::string_view chunk) {
        if (chunk.size() > kServerTestBodyLimit - body.size()) {
          too_long = true;
          return http::BodyAction::Stop;
        }
        body.append(chunk);
        return http::BodyAction::Continue;
      });

  if (!outcome.got_status) {
    result.message = unreachable_message(outcome.error.value_or("no status received"));
    return result;
  }
  if (outcome.status == 404) {
    result.message = kOldServer;
    return result;
  }
  if (outcome.status < 200 || outcome.status > 299) {
    result.message = status_message(outcome.status);
    return result;
  }
  if (outcome.error || too_long) {
    result.message = kUnrecognised;
    return result;
  }
  std::optional<json::Json> reply = json::parse_strict(body);
  if (!reply) {
    result.message = kUnrecognised;
    return result;
  }
  std::optional<ServerMeta> meta = read_server_meta(*reply);
  if (!meta) {
    result.message = kNotOurs;
    return result;
  }
  result.api_version = meta->api_version;
  result.backend_version = meta->backend_version;
  result.ok = meta->api_version == kExpectedApiVersion;
  result.message =
      result.ok ? found_message(meta->backend_version) : mismatch_message(meta->api_version);
  return result;
}

void test_server_command(const fw::InvokeMessage& message) {
  auto address = fw::arg_string(message, "address");
  if (auto* failure = std::get_if<Failure>(&address)) {
    message.resolver->reject(failure->text);
    return;
  }
  auto result = test_server(std::get<std::string>(address));
  if (auto* failure = std::get_if<Failure>(&result)) {
    message.resolver->reject(failure->text);
    return;
  }
  message.resolver->resolve_ordered(std::get<ServerTestResult>(result).to_json());
}

}  // namespace okd::app
