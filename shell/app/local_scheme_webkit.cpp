#include "shell/app/local_scheme_webkit.h"

#include <memory>
#include <string>

#include "shell/support/gobject.h"
#include "shell/app/local_scheme.h"

namespace shell::local {
namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& text) {
  GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text.c_str()));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void answer(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto& assets = *static_cast<const AssetTable*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GErrorOut parse_error;
  GUri* parsed_raw = g_uri_parse(uri ? uri : "", G_URI_FLAGS_ENCODED, parse_error.out());
  if (!parsed_raw) {
    finish_not_found(request, std::string("not found: ") + (uri ? uri : ""));
    return;
  }
  std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(parsed_raw, &g_uri_unref);
  const char* host = g_uri_get_host(parsed.get());
  const char* path = g_uri_get_path(parsed.get());
  auto asset = serve(assets, host ? host : "", path ? path : "");
  if (!asset) {
    finish_not_found(request, asset.error());
    return;
  }
  // The stream takes the body over; the response is served with the default headers only.
  auto* body = new std::string(std::move(asset->body));
  const auto size = static_cast<gint64>(body->size());
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
      g_bytes_new_with_free_func(
          body->data(), body->size(), +[](gpointer p) { delete static_cast<std::string*>(p); },
          body),
      &g_bytes_unref);
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const std::string type(asset->content_type);
  webkit_uri_scheme_request_finish(request, stream.get(), size, type.c_str());
}

}  // namespace

void register_scheme(WebKitWebContext* context, const AssetTable& assets) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &answer,
                                         const_cast<AssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  // Display-isolated: only its own pages may load, frame or open its URLs, so no remote page
  // can put the local origin, which holds every command, under its control. (Registered as
  // local instead, each of its documents would be an origin of its own, as files are, and the
  // local pages could not reach each other.)
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
}

}  // namespace shell::local
