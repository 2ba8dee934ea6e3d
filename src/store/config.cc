/*
 * Loads and saves the configuration record and settles which origin and credential a command uses.
 * resolveClientConfig joins the parts: it loads the record, picks the origin, drops saved
 * credentials that belong to another one, and only then picks a credential and checks its format.
 * Nothing is cached, so each call reads the environment and the file again.
 */
#include "store/config.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/build_info.h"
#include "core/json.h"
#include "core/origin.h"
#include "core/text.h"
#include "platform/platform.h"
#include "store/private_store.h"

namespace kavlin {
namespace {

// For members that are text but fail the origin or credential check; a member of another type
// gives the unreadable error instead.
constexpr const char* kInvalidConfig =
    "invalid private configuration; run login";

// The configuration has no size of its own: only the store's read limit.
constexpr PrivateFileRules kConfigFileRules{
    0, "run kavlin-agent login first", "could not read private configuration"};

}  // namespace

Result<std::string> configPath() {
  std::string fromEnv = platform::envOrEmpty("KAVLIN_AGENT_CONFIG");
  if (!fromEnv.empty()) return platform::absolutePath(fromEnv);
  auto dir = platform::userConfigDir();
  if (!dir) return dir.error();
  return platform::joinPath(platform::joinPath(*dir, "kavlin-agent"),
                            "config.json");
}

Result<config> loadConfig() {
  config c;
  auto path = configPath();
  if (!path) return path.error();
  auto v = readPrivateJSON(*path, kConfigFileRules);
  if (!v) {
    // Returns before the origin check below, so an absent file is an empty record and not an
    // invalid one.
    if (v.error().isNotFound()) return c;
    return v.error();
  }
  if (!readTextMember(*v, "url", c.URL) ||
      !readTextMember(*v, "token", c.Token) ||
      !readTextMember(*v, "device_token", c.DeviceToken)) {
    return Error(kConfigFileRules.unreadable);
  }
  auto base = validBase(c.URL);
  if (!base) return Error(kInvalidConfig);
  // Keeps the form validBase returns, because resolveClientConfig compares this string with
  // another validBase result to decide whether the saved credentials apply.
  c.URL = *base;
  if (!c.Token.empty() && !validToken(c.Token)) return Error(kInvalidConfig);
  if (!c.DeviceToken.empty() && !validToken(c.DeviceToken)) {
    return Error(kInvalidConfig);
  }
  return c;
}

Result<void> saveConfig(const std::string& URL, const std::string& Token,
                        const std::string& DeviceToken) {
  JsonRecord record = {{"url", URL}, {"token", Token}};
  // The whole record is replaced, so an empty DeviceToken drops one saved earlier; loadConfig
  // reads the absent member as empty.
  if (!DeviceToken.empty()) record.emplace_back("device_token", DeviceToken);
  auto path = configPath();
  if (!path) return path.error();
  return savePrivateJSON(*path, record);
}

// Accepts exactly 101 characters: a 3-character tag, 32 and 64 hexadecimal digits, and the two
// dots between them.
bool validToken(const std::string& text) {
  std::vector<std::string_view> fields;
  std::string_view rest = text;
  while (true) {
    size_t dot = rest.find('.');
    // Without a dot this takes all that is left. Empty fields are kept, so a trailing dot makes a
    // fourth field and the count below refuses it.
    fields.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  if (fields.size() != 3) return false;
  if (fields[0].size() != 3 || fields[0] != kSchemeTag) return false;
  if (fields[1].size() != 32 || fields[2].size() != 64) return false;
  return allHexDigits(fields[1]) && allHexDigits(fields[2]);
}

std::string chosenOrigin(const std::string& urlOption,
                         const std::string& savedURL) {
  if (!urlOption.empty()) return urlOption;
  std::string fromEnv = platform::envOrEmpty("KAVLIN_AGENT_URL");
  if (!fromEnv.empty()) return fromEnv;
  if (!savedURL.empty()) return savedURL;
  return kDefaultOrigin;
}

std::string environmentAPIKey() {
  return platform::envOrEmpty("KAVLIN_AGENT_API_KEY");
}

Result<clientConfig> resolveClientConfig(const std::string& apiKeyOption,
                                         const std::string& urlOption) {
  auto saved = loadConfig();
  if (!saved) return saved.error();

  auto base = validBase(chosenOrigin(urlOption, saved->URL));
  if (!base) return base.error();

  clientConfig out;
  out.URL = *base;
  // A saved credential belongs to the origin it was saved with and is never
  // presented anywhere else.
  if (!saved->URL.empty() && saved->URL != out.URL) {
    // Clears only this copy, not the file; the choice below then passes over both.
    saved->Token.clear();
    saved->DeviceToken.clear();
  }

  // The first credential present wins, even if malformed: a bad option fails the check below and
  // does not fall back to the environment.
  if (!apiKeyOption.empty()) {
    out.Token = apiKeyOption;
    out.Source = "flag";
  } else if (std::string env = environmentAPIKey(); !env.empty()) {
    out.Token = env;
    out.Source = "environment";
  } else if (!saved->Token.empty()) {
    out.Token = saved->Token;
    out.Source = "config";
  } else if (!saved->DeviceToken.empty()) {
    out.Token = saved->DeviceToken;
    out.Source = "device";
  } else {
    out.Source = "none";
  }
  // Having no credential is not an error here; the caller gets an empty Token with the source
  // "none".
  if (!out.Token.empty() && !validToken(out.Token)) {
    return Error("invalid client access credential format");
  }
  return out;
}

}  // namespace kavlin
