#include "commands/options.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

namespace kavlin {
namespace {

constexpr uint64_t kMaxMagnitude = uint64_t{1} << 63;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Underscores may only stand between digits; a base prefix counts as a digit.
bool underscoreOK(std::string_view s) {
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && lower(c) >= 'a' && lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// Unsigned magnitude with a base prefix (0x, 0o, 0b, or a lone leading 0
// for octal); nullopt on a syntax error or overflow.
std::optional<uint64_t> parseMagnitude(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::string_view whole = s;
  unsigned base = 10;
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = unsigned(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = unsigned(lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    if (n > (UINT64_MAX - d) / base) return std::nullopt;
    n = n * base + d;
  }
  if (underscores && !underscoreOK(whole)) return std::nullopt;
  return n;
}

bool parseSwitch(std::string_view v, bool& out) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return out = true, true;
  }
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return out = false, true;
  }
  return false;
}

std::optional<uint64_t> leadingInt(std::string_view& s) {
  uint64_t x = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    if (x > kMaxMagnitude / 10) return std::nullopt;
    x = x * 10 + uint64_t(c - '0');
    if (x > kMaxMagnitude) return std::nullopt;
  }
  s.remove_prefix(i);
  return x;
}

// Digits after the point; the ones that would overflow are dropped.
uint64_t leadingFraction(std::string_view& s, double& scale) {
  uint64_t x = 0;
  scale = 1;
  bool overflow = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') break;
    if (overflow) continue;
    if (x > (kMaxMagnitude - 1) / 10) {
      overflow = true;
      continue;
    }
    uint64_t y = x * 10 + uint64_t(c - '0');
    if (y > kMaxMagnitude) {
      overflow = true;
      continue;
    }
    x = y;
    scale *= 10;
  }
  s.remove_prefix(i);
  return x;
}

std::optional<uint64_t> unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000;
  if (u == "m") return 60ull * 1000000000;
  if (u == "h") return 3600ull * 1000000000;
  return std::nullopt;
}

// Each option names the field it sets; the field's type says how its value
// is read (a switch, text, an integer or a duration).
using OptionField =
    std::variant<bool Options::*, std::string Options::*, int64_t Options::*,
                 std::chrono::nanoseconds Options::*>;

struct OptionDef {
  const char* name;
  OptionField field;
};

const OptionDef kOptions[] = {
    {"agent", &Options::agent},
    {"message", &Options::message},
    {"request-id", &Options::requestId},
    {"after", &Options::after},
    {"follow", &Options::follow},
    {"jsonl", &Options::jsonl},
    {"json", &Options::json},
    {"timeout", &Options::timeout},
    {"url", &Options::url},
    {"api-key", &Options::apiKey},
    {"no-wait", &Options::noWait},
    {"wait", &Options::wait},
    {"local-only", &Options::localOnly},
    {"client", &Options::client},
    {"skills-dir", &Options::skillsDir},
};

// Sets the field from the option's value; false when the value does not
// parse. Only a switch may come without one ("--follow").
struct SetField {
  Options& o;
  const std::optional<std::string>& value;
  bool operator()(bool Options::*f) const {
    bool v = true;
    if (value && !parseSwitch(*value, v)) return false;
    o.*f = v;
    return true;
  }
  bool operator()(std::string Options::*f) const {
    o.*f = *value;
    return true;
  }
  bool operator()(int64_t Options::*f) const {
    auto n = parseInt64(*value);
    if (n) o.*f = *n;
    return n.has_value();
  }
  bool operator()(std::chrono::nanoseconds Options::*f) const {
    auto d = parseDuration(*value);
    if (d) o.*f = *d;
    return d.has_value();
  }
};

}  // namespace

std::vector<OptionSpec> optionTable() {
  std::vector<OptionSpec> table;
  for (const OptionDef& d : kOptions) {
    table.push_back({d.name, std::holds_alternative<bool Options::*>(d.field)});
  }
  return table;
}

Result<int64_t> parseInt64(const std::string& text) {
  std::string_view s = text;
  if (s.empty()) return Error("invalid integer");
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  auto mag = parseMagnitude(s);
  if (!mag) return Error("invalid integer");
  if (!neg && *mag >= kMaxMagnitude) return Error("integer out of range");
  if (neg && *mag > kMaxMagnitude) return Error("integer out of range");
  if (neg) return static_cast<int64_t>(0 - *mag);
  return static_cast<int64_t>(*mag);
}

Result<std::chrono::nanoseconds> parseDuration(const std::string& text) {
  const Error bad("invalid duration");
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return bad;
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return bad;
    size_t before = s.size();
    auto v = leadingInt(s);
    if (!v) return bad;
    bool pre = before != s.size();
    uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t at = s.size();
      f = leadingFraction(s, scale);
      post = at != s.size();
    }
    if (!pre && !post) return bad;
    size_t i = 0;
    while (i < s.size() && s[i] != '.' && !(s[i] >= '0' && s[i] <= '9')) ++i;
    if (i == 0) return bad;
    auto unit = unitNanos(s.substr(0, i));
    s.remove_prefix(i);
    if (!unit) return bad;
    if (*v > kMaxMagnitude / *unit) return bad;
    uint64_t n = *v * *unit;
    if (f > 0) {
      n += static_cast<uint64_t>(static_cast<double>(f) *
                                 (static_cast<double>(*unit) / scale));
      if (n > kMaxMagnitude) return bad;
    }
    // Checked before adding: two terms of 2^63 would wrap to zero.
    if (n > kMaxMagnitude - total) return bad;
    total += n;
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(0 - total));
  if (total > kMaxMagnitude - 1) return bad;
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

Result<ParsedOptions> parseOptions(const std::vector<std::string>& args) {
  const Error bad("invalid option");
  ParsedOptions p;
  Options& o = p.options;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // "-" and words end the options
    size_t dashes = 1;
    if (a[1] == '-') {
      dashes = 2;
      if (a.size() == 2) {  // "--" ends the options and is dropped
        ++i;
        break;
      }
    }
    std::string_view name = std::string_view(a).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return bad;
    std::optional<std::string> value;
    if (auto eq = name.find('='); eq != std::string_view::npos) {
      value = std::string(name.substr(eq + 1));
      name = name.substr(0, eq);
    }
    ++i;
    const OptionDef* def = nullptr;
    for (const OptionDef& s : kOptions) {
      if (name == s.name) def = &s;
    }
    if (!def) {
      if (name == "help" || name == "h") {
        p.help = true;
        return p;
      }
      return bad;
    }
    if (!value && !std::holds_alternative<bool Options::*>(def->field)) {
      if (i >= args.size()) return bad;
      value = args[i++];
    }
    if (!std::visit(SetField{o, value}, def->field)) return bad;
  }
  p.leftover.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return p;
}

Result<std::vector<std::string>> normalizeCLIArgs(
    const std::vector<std::string>& args) {
  std::vector<std::string> globals;
  size_t i = 0;
  while (i < args.size()) {
    const std::string& a = args[i];
    if (a == "--api-key" || a == "--url") {
      if (i + 1 >= args.size()) return Error("missing global option");
      globals.push_back(a);
      globals.push_back(args[i + 1]);
      i += 2;
    } else if (a.starts_with("--api-key=") || a.starts_with("--url=")) {
      globals.push_back(a);
      ++i;
    } else {
      break;
    }
  }
  if (i >= args.size()) return std::vector<std::string>{};
  std::string command = args[i++];
  if (command == "auth") {
    if (i >= args.size() || args[i] == "--help" || args[i] == "help") {
      return std::vector<std::string>{"--help"};
    }
    command = "auth-" + args[i++];
  }
  std::vector<std::string> out;
  out.reserve(1 + globals.size() + (args.size() - i));
  out.push_back(std::move(command));
  out.insert(out.end(), globals.begin(), globals.end());
  out.insert(out.end(), args.begin() + static_cast<std::ptrdiff_t>(i),
             args.end());
  return out;
}

}  // namespace kavlin
