// The two forms of the manual page. Both are written with line feeds only
// and no date, so that the same source gives the same bytes.
#include <sstream>

#include "core/build_info.h"
#include "manual.h"

namespace kavlin::docgen {
namespace {

using Kind = Block::Kind;

// roff: backslashes and hyphen-minus escaped, the em dash named, and a line
// that would start with a control character guarded.
std::string roffEscape(const std::string& s) {
  // Works on bytes. Since roffLine relies on it, a leading dot or quote passes through unchanged;
  // only backslash, hyphen and the em dash are rewritten, so "a-b" becomes "a\-b".
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\') {
      r += "\\e";
    } else if (c == '-') {
      r += "\\-";
    } else if (s.compare(i, 3, "\xE2\x80\x94") == 0) {
      r += "\\(em";
      // The em dash takes three bytes: two are skipped here and the loop's own step skips the
      // third. A sequence cut short at the end of the text does not match and is copied byte by
      // byte.
      i += 2;
    } else {
      r += c;
    }
  }
  return r;
}

std::string roffLine(const std::string& s) {
  std::string e = roffEscape(s);
  // Tested after escaping, so the guard's own backslash is not escaped again: ".SH" comes out as
  // "\&.SH", printed as text and not run as a request.
  if (!e.empty() && (e[0] == '.' || e[0] == '\'')) e = "\\&" + e;
  return e + "\n";
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  return s;
}

// Fills words into lines of at most `width` columns after `indent` spaces.
std::string wrap(const std::string& text, size_t indent, size_t width) {
  std::istringstream words(text);
  std::string word, line, out;
  const std::string pad(indent, ' ');
  while (words >> word) {
    // The 1 counts the joining space. With indent 4 and width 78 a line holds up to 74 bytes of
    // text; a longer word is not split but gets a line of its own.
    if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
      out += pad + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += pad + line + "\n";
  return out;
}

}  // namespace

std::string toRoff(const CliModel& m, const std::vector<Section>& page) {
  // The empty third argument holds the date's place; without it the version would move into that
  // position.
  std::string r = ".TH " + upper(m.program) + " 1 \"\" \"" + m.program + " " +
                  kVersion + "\" \"User Commands\"\n";
  for (const Section& s : page) {
    r += ".SH " + roffEscape(s.title) + "\n";
    bool first = true;
    for (const Block& b : s.blocks) {
      switch (b.kind) {
        case Kind::kParagraph:
          // Needed after an item too, where it ends the hanging indent that .TP began.
          if (!first) r += ".PP\n";
          r += roffLine(b.text);
          break;
        case Kind::kItem:
          r += ".TP\n.B " + roffEscape(b.term) + "\n" + roffLine(b.text);
          break;
        case Kind::kCode: {
          r += ".PP\n.RS 4\n.nf\n";
          std::istringstream lines(b.text);
          // Even with filling off, a code line starting with a dot would be read as a request, so
          // each one goes through roffLine.
          for (std::string l; std::getline(lines, l);) r += roffLine(l);
          r += ".fi\n.RE\n";
          break;
        }
        case Kind::kSubsection:
          r += ".SS " + roffEscape(b.text) + "\n";
          break;
      }
      first = false;
    }
  }
  return r;
}

std::string toText(const CliModel& m, const std::vector<Section>& page) {
  std::string t = upper(m.program) + "(1)    User Commands    " + m.program +
                  " " + kVersion + "\n";
  for (const Section& s : page) {
    // Blocks end with a blank line, so a newline is added only where none stands yet: after the
    // page header or after a section without blocks.
    t += (t.ends_with("\n\n") ? "" : "\n") + s.title + "\n";
    for (const Block& b : s.blocks) {
      switch (b.kind) {
        case Kind::kParagraph:
          t += wrap(b.text, 4, 78) + "\n";
          break;
        case Kind::kItem:
          t += "    " + b.term + "\n" + wrap(b.text, 8, 78) + "\n";
          break;
        case Kind::kCode: {
          std::istringstream lines(b.text);
          for (std::string l; std::getline(lines, l);)
            t += "        " + l + "\n";
          t += "\n";
          break;
        }
        case Kind::kSubsection:
          t += "  " + b.text + "\n\n";
          break;
      }
    }
  }
  while (t.size() >= 2 && t.ends_with("\n\n")) t.pop_back();
  return t;
}

}  // namespace kavlin::docgen
