// The URL serialiser, the origin and the URL API getters (https://url.spec.whatwg.org/#api).
#include "url/url.h"

namespace url {
namespace {

// https://url.spec.whatwg.org/#url-path-serializer
void append_path(std::string& out, const Record& r) {
  if (const auto* opaque = std::get_if<std::string>(&r.path)) {
    out += *opaque;
    return;
  }
  for (const auto& segment : std::get<std::vector<std::string>>(r.path)) {
    out.push_back('/');
    out += segment;
  }
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(record_.scheme); }

bool Url::has_opaque_path() const { return std::holds_alternative<std::string>(record_.path); }

bool Url::includes_credentials() const {
  return !record_.username.empty() || !record_.password.empty();
}

// https://url.spec.whatwg.org/#concept-url-serializer
std::string Url::href() const {
  const Record& r = record_;
  // 1. The scheme and ":".
  std::string out = r.scheme;
  out.push_back(':');
  if (r.host) {
    // 2. "//", the credentials, the host and the port.
    out += "//";
    if (includes_credentials()) {
      out += r.username;
      if (!r.password.empty()) {
        out.push_back(':');
        out += r.password;
      }
      out.push_back('@');
    }
    out += *r.host;
    if (r.port) {
      out.push_back(':');
      out += std::to_string(*r.port);
    }
  }
  // 3. Without a host, a path starting with an empty segment would read as an authority:
  // "/." keeps it a path.
  if (!r.host) {
    if (const auto* list = std::get_if<std::vector<std::string>>(&r.path);
        list && list->size() > 1 && (*list)[0].empty()) {
      out += "/.";
    }
  }
  // 4. The path; 5. the query; 6. the fragment.
  append_path(out, r);
  if (r.query) {
    out.push_back('?');
    out += *r.query;
  }
  if (r.fragment) {
    out.push_back('#');
    out += *r.fragment;
  }
  return out;
}

// https://url.spec.whatwg.org/#concept-url-origin, serialised
// (https://html.spec.whatwg.org/multipage/browsers.html#ascii-serialisation-of-an-origin).
std::string Url::origin() const {
  const Record& r = record_;
  if (r.scheme == "blob") {
    // A blob URL has the origin of the URL in its path, when that is an HTTP(S) or file URL
    // (the latter opaque here, see below); otherwise an opaque one.
    std::string inner;
    append_path(inner, r);
    auto path_url = parse(inner);
    if (path_url && (path_url->record().scheme == "http" || path_url->record().scheme == "https" ||
                     path_url->record().scheme == "file")) {
      return path_url->origin();
    }
    return "null";
  }
  if (r.scheme == "http" || r.scheme == "https" || r.scheme == "ws" || r.scheme == "wss" ||
      r.scheme == "ftp") {
    // A tuple origin: scheme, host and port.
    std::string out = r.scheme;
    out += "://";
    if (r.host) out += *r.host;
    if (r.port) {
      out.push_back(':');
      out += std::to_string(*r.port);
    }
    return out;
  }
  // file URLs (left to the implementation) and every other scheme: an opaque origin.
  return "null";
}

std::string Url::protocol() const {
  std::string out = record_.scheme;
  out.push_back(':');
  return out;
}

std::string Url::username() const { return record_.username; }

std::string Url::password() const { return record_.password; }

std::string Url::host() const {
  if (!record_.host) return {};
  std::string out = *record_.host;
  if (record_.port) {
    out.push_back(':');
    out += std::to_string(*record_.port);
  }
  return out;
}

std::string Url::hostname() const { return record_.host.value_or(std::string()); }

std::string Url::port() const { return record_.port ? std::to_string(*record_.port) : std::string(); }

std::string Url::pathname() const {
  std::string out;
  append_path(out, record_);
  return out;
}

std::string Url::search() const {
  if (!record_.query || record_.query->empty()) return {};
  std::string out = "?";
  out += *record_.query;
  return out;
}

std::string Url::hash() const {
  if (!record_.fragment || record_.fragment->empty()) return {};
  std::string out = "#";
  out += *record_.fragment;
  return out;
}

}  // namespace url
