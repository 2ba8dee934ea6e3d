#include "completions.h"

#include <algorithm>

namespace kavlin::docgen {
namespace {

// Options whose value is a local directory.
bool isDirectoryOption(const std::string& name) { return name == "skills-dir"; }

std::string joined(const std::vector<std::string>& v, const std::string& sep,
                   const std::string& prefix = "") {
  std::string s;
  for (const std::string& x : v) s += (s.empty() ? "" : sep) + prefix + x;
  return s;
}

// "--a|-a|--b|-b": both spellings of each option, as a case pattern.
std::string spellings(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) {
    s += (s.empty() ? "" : "|") + ("--" + n) + "|-" + n;
  }
  return s;
}

// The options offered after a command: those its synopsis shows, then the
// global ones, then help.
std::vector<std::string> offered(const CliModel& m, const CommandModel& c) {
  std::vector<std::string> v = c.options;
  for (const std::string& g : m.globals) {
    if (std::find(v.begin(), v.end(), g) == v.end()) v.push_back(g);
  }
  v.push_back("help");
  return v;
}

// The first command words: each command's first word, once, in help order.
std::vector<std::string> firstWords(const CliModel& m) {
  std::vector<std::string> v;
  for (const CommandModel& c : m.commands) {
    std::string w = c.name.substr(0, c.name.find(' '));
    if (std::find(v.begin(), v.end(), w) == v.end()) v.push_back(w);
  }
  return v;
}

std::vector<std::string> allOptions(const CliModel& m) {
  std::vector<std::string> v;
  for (const OptionModel& o : m.options) v.push_back(o.name);
  v.push_back("help");
  return v;
}

// Shell function names may not hold a hyphen in every shell.
std::string ident(const std::string& program) {
  std::string s = "_" + program;
  std::replace(s.begin(), s.end(), '-', '_');
  return s;
}

const char kGenerated[] =
    "# Generated from the program's help text and option table when it is "
    "built; do not edit.\n";

}  // namespace

std::string bashCompletion(const CliModel& m) {
  const std::string fn = ident(m.program);
  const auto g = groups(m);
  const auto values = valueOptions(m);
  std::string s = "# bash completion for " + m.program +
                  "                                -*- shell-script -*-\n";
  s += kGenerated;
  s += fn + "() {\n";
  s += "  local cur prev words cword opt\n";
  s += "  # bash splits \"--opt=value\" and \"host:port\" at \"=\" and \":\"; "
       "join\n";
  s += "  # them back into the words the program will see.\n";
  s += "  local i t last=\n";
  s += "  words=() cword=0\n";
  s += "  for ((i = 0; i < ${#COMP_WORDS[@]}; i++)); do\n";
  s += "    t=${COMP_WORDS[i]}\n";
  s += "    if ((i > 0)) && [[ $t == [=:] || $last == [=:] ]]; then\n";
  s += "      words[${#words[@]} - 1]+=$t\n";
  s += "    else\n";
  s += "      words+=(\"$t\")\n";
  s += "    fi\n";
  s += "    ((i == COMP_CWORD)) && cword=$((${#words[@]} - 1))\n";
  s += "    last=$t\n";
  s += "  done\n";
  s += "  cur=${words[cword]} prev=\n";
  s += "  ((cword > 0)) && prev=${words[cword - 1]}\n";
  s += "  opt=$prev\n";
  s += "  if [[ $cur == -*=* ]]; then\n";
  s += "    opt=${cur%%=*} cur=${cur#*=}\n";
  s += "  fi\n";
  s += "  case $opt in\n";
  for (const auto& [name, choices] : m.choices) {
    s += "  " + spellings({name}) + ")\n";
    s += "    COMPREPLY=($(compgen -W '" + joined(choices, " ") +
         "' -- \"$cur\"))\n    return ;;\n";
  }
  for (const std::string& v : values) {
    if (isDirectoryOption(v)) {
      s += "  " + spellings({v}) + ")\n";
      s += "    COMPREPLY=($(compgen -d -- \"$cur\"))\n    return ;;\n";
    }
  }
  s += "  " + spellings(values) + ")\n    COMPREPLY=()\n    return ;;\n";
  s += "  esac\n";
  s += "  # The command words so far, skipping options and their values.\n";
  s += "  local w cmd= skip=\n";
  s += "  for ((i = 1; i < cword; i++)); do\n";
  s += "    w=${words[i]}\n";
  s += "    if [[ -n $skip ]]; then skip=; continue; fi\n";
  s += "    case $w in\n";
  s += "    " + spellings(values) + ") skip=1 ;;\n";
  s += "    -*) ;;\n";
  s += "    *) cmd=\"${cmd:+$cmd }$w\" ;;\n";
  s += "    esac\n";
  s += "  done\n";
  s += "  local offer= opts=\n";
  s += "  case $cmd in\n";
  s += "  '')\n    offer='" + joined(firstWords(m), " ") + "'\n";
  s += "    opts='" + joined(m.requests, " ") + " " +
       joined(m.globals, " ", "--") + "' ;;\n";
  for (const auto& [group, subs] : g) {
    s += "  '" + group + "')\n    offer='" + joined(subs, " ") + "'\n";
    s += "    opts='" + joined(m.globals, " ", "--") + " --help' ;;\n";
  }
  for (const CommandModel& c : m.commands) {
    s += "  '" + c.name + "') opts='" + joined(offered(m, c), " ", "--") +
         "' ;;\n";
  }
  s += "  *) opts='" + joined(allOptions(m), " ", "--") + "' ;;\n";
  s += "  esac\n";
  s += "  if [[ $cur == -* ]]; then\n";
  s += "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n";
  s += "  else\n";
  s += "    COMPREPLY=($(compgen -W \"$offer\" -- \"$cur\"))\n";
  s += "  fi\n";
  s += "}\n";
  s += "complete -F " + fn + " " + m.program + "\n";
  return s;
}

std::string zshCompletion(const CliModel& m) {
  const auto g = groups(m);
  const auto values = valueOptions(m);
  std::string s = "#compdef " + m.program + "\n";
  s += kGenerated;
  s += "local cur=$PREFIX opt=${words[CURRENT-1]}\n";
  s += "if [[ $cur == -*=* ]]; then\n";
  s += "  opt=${cur%%=*}\n";
  s += "  compset -P '*='\n";
  s += "fi\n";
  s += "case $opt in\n";
  for (const auto& [name, choices] : m.choices) {
    s += "(" + spellings({name}) + ")\n";
    s += "  compadd -- " + joined(choices, " ") + "\n  return ;;\n";
  }
  for (const std::string& v : values) {
    if (isDirectoryOption(v)) {
      s += "(" + spellings({v}) + ")\n  _directories\n  return ;;\n";
    }
  }
  s += "(" + spellings(values) + ")\n  return 1 ;;\n";
  s += "esac\n";
  s += "local i w cmd= skip=\n";
  s += "for ((i = 2; i < CURRENT; i++)); do\n";
  s += "  w=${words[i]}\n";
  s += "  if [[ -n $skip ]]; then skip=; continue; fi\n";
  s += "  case $w in\n";
  s += "  (" + spellings(values) + ") skip=1 ;;\n";
  s += "  (-*) ;;\n";
  s += "  (*) cmd=\"${cmd:+$cmd }$w\" ;;\n";
  s += "  esac\n";
  s += "done\n";
  s += "local -a cmdwords opts\n";
  s += "case $cmd in\n";
  s += "('')\n  cmdwords=(" + joined(firstWords(m), " ") + ")\n";
  s += "  opts=(" + joined(m.requests, " ") + " " +
       joined(m.globals, " ", "--") + ") ;;\n";
  for (const auto& [group, subs] : g) {
    s += "('" + group + "')\n  cmdwords=(" + joined(subs, " ") + ")\n";
    s += "  opts=(" + joined(m.globals, " ", "--") + " --help) ;;\n";
  }
  for (const CommandModel& c : m.commands) {
    s += "('" + c.name + "') opts=(" + joined(offered(m, c), " ", "--") +
         ") ;;\n";
  }
  s += "(*) opts=(" + joined(allOptions(m), " ", "--") + ") ;;\n";
  s += "esac\n";
  s += "if [[ $cur == -* ]]; then\n";
  s += "  compadd -- $opts\n";
  s += "else\n";
  s += "  compadd -- $cmdwords\n";
  s += "fi\n";
  return s;
}

std::string fishCompletion(const CliModel& m) {
  const std::string p = m.program;
  const std::string words = ident(p) + "_words";
  const std::string at = ident(p) + "_at";
  const auto values = valueOptions(m);
  std::string s = "# fish completion for " + p + "\n";
  s += kGenerated;
  s += "# The command words typed so far, skipping options and their values.\n";
  s += "function " + words + "\n";
  s += "    set -l skip 0\n";
  s += "    for t in (commandline -opc)[2..-1]\n";
  s += "        if test $skip = 1\n            set skip 0\n            "
       "continue\n"
       "        end\n";
  s += "        switch $t\n";
  std::string vs;
  for (const std::string& v : values) vs += " --" + v + " -" + v;
  s += "            case" + vs + "\n                set skip 1\n";
  s += "            case '-*'\n";
  s += "            case '*'\n                echo $t\n";
  s += "        end\n    end\nend\n";
  s += "# True when the command words so far are exactly the arguments.\n";
  s += "function " + at + "\n";
  s += "    set -l w (" + words + ")\n";
  s += "    test \"$w\" = \"$argv\"\nend\n\n";
  s += "complete -c " + p + " -f\n";
  s += "complete -c " + p + " -n '" + at + "' -a '" +
       joined(firstWords(m), " ") + "'\n";
  for (const std::string& r : m.requests) {
    s += "complete -c " + p + " -n '" + at + "' -l " + r.substr(2) + "\n";
  }
  for (const auto& [group, subs] : groups(m)) {
    s += "complete -c " + p + " -n '" + at + " " + group + "' -a '" +
         joined(subs, " ") + "'\n";
  }
  auto line = [&](const std::string& cond, const std::string& o) {
    std::string l = "complete -c " + p + " -n '" + cond + "' -l " + o;
    if (std::find(values.begin(), values.end(), o) != values.end()) {
      if (m.choices.count(o)) {
        l += " -x -a '" + joined(m.choices.at(o), " ") + "'";
      } else if (isDirectoryOption(o)) {
        l += " -x -a '(__fish_complete_directories)'";
      } else {
        l += " -x";
      }
    }
    return l + "\n";
  };
  for (const std::string& gl : m.globals) s += line("true", gl);
  for (const CommandModel& c : m.commands) {
    for (const std::string& o : offered(m, c)) {
      if (std::find(m.globals.begin(), m.globals.end(), o) == m.globals.end()) {
        s += line(at + " " + c.name, o);
      }
    }
  }
  return s;
}

}  // namespace kavlin::docgen
