/*
 * Turns the command line into ServerOptions, or into a Failure for the first argument it cannot
 * accept. parseServerOptions walks the arguments once, splits off an inline "=value" and lets
 * small lambdas fetch, check and store the value for the option named. Options not given keep the
 * defaults of ServerOptions, and a repeated one overwrites the earlier value.
 */
#include "options.h"

#include <charconv>

namespace devserver {
namespace {

bool parseInt(const std::string& s, int lo, int hi, int* out) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must fill the whole text: "80a" stops at the "a" and is refused, as are an empty
  // text and a value too large for int. *out changes only on success.
  if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) {
    return false;
  }
  *out = v;
  return true;
}

}  // namespace

Result<std::string> parsePublicOrigin(const std::string& text) {
  std::string s = text;
  if (s.ends_with("/")) s.pop_back();
  // The length of the scheme prefix, where 0 also means that neither scheme was found.
  size_t start = s.starts_with("https://")  ? 8
                 : s.starts_with("http://") ? 7
                                            : 0;
  std::string authority = s.substr(start);
  // The empty test must precede authority[0]. What remains may be a host with an optional port,
  // but no path, query or user name.
  if (start == 0 || authority.empty() || authority[0] == ':' ||
      authority.find_first_of("/?#@ \t\r\n") != std::string::npos) {
    return Failure{"invalid value for --public-origin; see --help"};
  }
  return s;
}

std::string usageText() {
  return "kavlin-devserver — a local stand-in for the agents web service\n"
         "\n"
         "  kavlin-devserver [--port 8787] [--agents FILE] [--api-keys FILE]\n"
         "                   [--state FILE] [--retention 1h] [--pace 1s]\n"
         "                   [--device-expiry 600s] [--device-interval 5]\n"
         "                   [--keep-alive 10s] [--public-origin URL]\n"
         "                   [--chaos] [--quiet]\n"
         "\n"
         "Listens on 127.0.0.1 only. Prints the origin on the first line of\n"
         "standard output and, unless --api-keys names a file of keys, a new\n"
         "API key on the second. --port 0 picks a free port. --state keeps\n"
         "credentials, requests and events across restarts. --chaos drops\n"
         "event streams, answers 503 now and then and slows answers down.\n"
         "--public-origin names the origin of a frontend in front of it\n"
         "(https://host:port): device links are built from it, and its host\n"
         "name and its form posts are accepted as the stand-in's own.\n"
         "Durations take ms, s, m or h (seconds without a unit).\n";
}

Result<ServerOptions> parseServerOptions(const std::vector<std::string>& args) {
  ServerOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    // Splits at the first "=", so a value may contain more of them: "--state=a=b" gives "--state"
    // and "a=b".
    if (size_t eq = name.find('=');
        name.starts_with("--") && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    auto flag = [&](bool* target) -> bool {
      // A switch takes no value, so "--chaos=1" is refused.
      if (inlineValue) return false;
      *target = true;
      return true;
    };
    auto take = [&]() -> bool {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) return false;
      // Advancing i here makes the loop skip the value on its next round.
      value = args[++i];
      return true;
    };
    auto duration = [&](Millis* target, Millis min) -> bool {
      if (!take()) return false;
      auto d = parseDuration(value);
      // min is in milliseconds, and a refused duration leaves the target as it was.
      if (!d || *d < min) return false;
      *target = *d;
      return true;
    };
    bool ok = false;
    if (name == "--help" || name == "-h") {
      ok = flag(&o.help);
    } else if (name == "--version") {
      ok = flag(&o.version);
    } else if (name == "--chaos") {
      ok = flag(&o.chaos);
    } else if (name == "--quiet") {
      ok = flag(&o.quiet);
    } else if (name == "--port") {
      // take() must run first because it fills value. Port 0 is allowed and asks for a free port.
      ok = take() && parseInt(value, 0, 65535, &o.port);
    } else if (name == "--agents") {
      // Stores the name and refuses an empty one in a single step, which also catches "--agents=".
      ok = take() && !(o.agentsFile = value).empty();
    } else if (name == "--api-keys") {
      ok = take() && !(o.apiKeysFile = value).empty();
    } else if (name == "--state") {
      ok = take() && !(o.stateFile = value).empty();
    } else if (name == "--retention") {
      ok = duration(&o.retention, 1000);
    } else if (name == "--pace") {
      ok = duration(&o.pace, 0);
    } else if (name == "--device-expiry") {
      // The upper bound is tested after the store, which does no harm: a failure returns no
      // options at all. "10m" is exactly 600000 and passes.
      ok = duration(&o.deviceLifetime, 1000) && o.deviceLifetime <= 600'000;
    } else if (name == "--device-interval") {
      ok = take() && parseInt(value, 1, 60, &o.deviceInterval);
    } else if (name == "--keep-alive") {
      ok = duration(&o.keepAlive, 100);
    } else if (name == "--public-origin") {
      if (!take()) return Failure{"invalid value for " + name + "; see --help"};
      auto origin = parsePublicOrigin(value);
      // Returned directly to keep the Failure that parsePublicOrigin made.
      if (!origin) return origin.error();
      o.publicOrigin = *origin;
      ok = true;
    } else {
      // Bare words end here too, since there are no positional arguments.
      return Failure{"unknown option " + name + "; see --help"};
    }
    if (!ok) return Failure{"invalid value for " + name + "; see --help"};
  }
  return o;
}

}  // namespace devserver
