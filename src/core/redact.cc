#include "core/redact.h"

#include <algorithm>

namespace kavlin {
namespace {

std::string redacted(std::string_view s,
                     std::initializer_list<Redaction> secrets) {
  std::string out(s);
  for (const Redaction& r : secrets) {
    if (!r.secret.empty() && out.find(r.secret) != std::string::npos) {
      out = replaceAll(out, r.secret, r.marker);
    }
  }
  return out;
}

}  // namespace

std::string replaceAll(std::string_view s, std::string_view secret,
                       std::string_view marker) {
  if (secret.empty()) return std::string(s);
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(secret, pos);
    if (hit == std::string_view::npos) break;
    out.append(s.substr(pos, hit - pos));
    out.append(marker);
    pos = hit + secret.size();
  }
  out.append(s.substr(pos));
  return out;
}

void redactStrings(Json& v, std::initializer_list<Redaction> secrets) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    for (const Redaction& r : secrets) {
      if (!r.secret.empty() && s.find(r.secret) != std::string::npos) {
        s = replaceAll(s, r.secret, r.marker);
      }
    }
  } else if (v.is_array()) {
    for (auto& e : v) redactStrings(e, secrets);
  } else if (v.is_object()) {
    Json rebuilt = Json::object();
    for (auto& [k, e] : v.items()) {
      redactStrings(e, secrets);
      rebuilt[redacted(k, secrets)] = std::move(e);
    }
    v = std::move(rebuilt);
  }
}

void redactStrings(Json& v, std::string_view secret, std::string_view marker) {
  if (secret.empty()) return;
  redactStrings(v, {Redaction{secret, marker}});
}

Redactor::Redactor(std::string secret, std::string marker)
    : secret_(std::move(secret)),
      marker_(std::move(marker)),
      ascii_(std::all_of(secret_.begin(), secret_.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
      })) {}

void Redactor::bytes(std::string& s) const {
  if (!secret_.empty() && s.find(secret_) != std::string::npos) {
    s = replaceAll(s, secret_, marker_);
  }
}

std::string_view Redactor::text(std::string_view s,
                                std::string& scratch) const {
  if (secret_.empty() || s.find(secret_) == std::string_view::npos) return s;
  scratch = replaceAll(s, secret_, marker_);
  return scratch;
}

void Redactor::decoded(Json& v, bool textHadEscape) const {
  if (ascii_ && !textHadEscape) return;
  redactStrings(v, secret_, marker_);
}

}  // namespace kavlin
