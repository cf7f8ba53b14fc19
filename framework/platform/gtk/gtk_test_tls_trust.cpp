#include "framework/platform/gtk/gtk_test_tls_trust.h"

#include <cstdlib>

namespace vemo::platform {

#ifdef VEMO_TEST_HOOKS

void apply_test_tls_trust(WebKitWebContext* context) {
  const char* pem = std::getenv("VEMO_TEST_TRUST_CERT");
  // An unset or empty variable leaves the context unchanged.
  if (pem == nullptr || *pem == '\0') return;
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(pem, &error);
  if (cert == nullptr) {
    g_warning("VEMO_TEST_TRUST_CERT: %s", error != nullptr ? error->message : "unreadable");
    g_clear_error(&error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, cert, "127.0.0.1");
  g_object_unref(cert);
}

#else

void apply_test_tls_trust(WebKitWebContext*) {}

#endif

}  // namespace vemo::platform
