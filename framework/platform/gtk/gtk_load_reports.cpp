// What the platform learns from the requests of a bridge window's page that
// the page itself cannot see or that the program logs: a fetch refused on the
// server's certificate is only a network error to page script, so the
// platform reports the server and the reason (TlsFailure); an answer 401
// (RefusedCredentials) is reported by server and path. Both come from the web
// view's own record of the request, never from the page.
#include <optional>
#include <string>

#include "framework/platform/gtk/gtk_platform.h"

namespace vemo::platform {
namespace {

constexpr const char* kPlatformKey = "vemo-platform";
constexpr guint kUnauthorised = 401;

// The first reason of the flags, the gravest first.
std::string reason_of(GTlsCertificateFlags errors) {
  struct Reason {
    GTlsCertificateFlags flag;
    const char* word;
  };
  static constexpr Reason kReasons[] = {
      {G_TLS_CERTIFICATE_REVOKED, "revoked"},
      {G_TLS_CERTIFICATE_EXPIRED, "expired"},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, "not-yet-valid"},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, "bad-identity"},
      {G_TLS_CERTIFICATE_UNKNOWN_CA, "unknown-issuer"},
      {G_TLS_CERTIFICATE_INSECURE, "insecure"},
  };
  for (const Reason& r : kReasons) {
    if ((errors & r.flag) != 0) return r.word;
  }
  return "invalid";
}

GtkPlatform* platform_of(gpointer view) {
  return static_cast<GtkPlatform*>(g_object_get_data(G_OBJECT(view), kPlatformKey));
}

void on_resource_tls_failure(WebKitWebResource* resource, GTlsCertificate* /*certificate*/,
                             GTlsCertificateFlags errors, gpointer view) {
  GtkPlatform* platform = platform_of(view);
  const char* uri = webkit_web_resource_get_uri(resource);
  if (platform != nullptr && uri != nullptr) {
    platform->on_tls_failure(WEBKIT_WEB_VIEW(view), uri, reason_of(errors));
  }
}

void on_resource_finished(WebKitWebResource* resource, gpointer view) {
  GtkPlatform* platform = platform_of(view);
  WebKitURIResponse* response = webkit_web_resource_get_response(resource);
  if (platform == nullptr || response == nullptr) return;
  if (webkit_uri_response_get_status_code(response) != kUnauthorised) return;
  const char* uri = webkit_uri_response_get_uri(response);
  if (uri != nullptr) platform->on_refused_credentials(WEBKIT_WEB_VIEW(view), uri);
}

void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                              WebKitURIRequest* /*request*/, gpointer /*platform*/) {
  // Tied to the view: nothing reaches a platform whose views are gone.
  g_signal_connect_object(resource, "failed-with-tls-errors", G_CALLBACK(on_resource_tls_failure),
                          view, static_cast<GConnectFlags>(0));
  g_signal_connect_object(resource, "finished", G_CALLBACK(on_resource_finished), view,
                          static_cast<GConnectFlags>(0));
}

// The parts of a network address the reports carry.
struct Address {
  std::string host;  // lower case
  int port = -1;
  std::string path;
};

// Only web addresses with a host: https and wss for a certificate, http too for 401.
std::optional<Address> address_of(const char* uri, bool secure_only) {
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return std::nullopt;
  std::optional<Address> out;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool secure = scheme != nullptr && (g_ascii_strcasecmp(scheme, "https") == 0 ||
                                            g_ascii_strcasecmp(scheme, "wss") == 0);
  const bool plain = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                           g_ascii_strcasecmp(scheme, "ws") == 0);
  if (host != nullptr && *host != '\0' && (secure || (!secure_only && plain))) {
    gchar* lower = g_ascii_strdown(host, -1);
    const char* path = g_uri_get_path(parsed);
    out = Address{lower, g_uri_get_port(parsed), path != nullptr && *path != '\0' ? path : "/"};
    g_free(lower);
  }
  g_uri_unref(parsed);
  return out;
}

}  // namespace

void GtkPlatform::watch_page_loads(WebKitWebView* view) {
  g_object_set_data(G_OBJECT(view), kPlatformKey, this);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(on_resource_load_started), this);
}

void GtkPlatform::on_tls_failure(WebKitWebView* view, const char* uri, const std::string& reason) {
  std::string window;
  if (window_of(view) == nullptr || label_of(view, &window).empty()) return;
  if (auto address = address_of(uri, true)) {
    report_tls_failure(TlsFailure{window, address->host, address->port, reason});
  }
}

void GtkPlatform::on_refused_credentials(WebKitWebView* view, const char* uri) {
  std::string window;
  if (window_of(view) == nullptr || label_of(view, &window).empty()) return;
  if (auto address = address_of(uri, false)) {
    report_refused_credentials(
        RefusedCredentials{window, address->host, address->port, address->path});
  }
}

}  // namespace vemo::platform
