// integrate: installs the embedded skill document for AI coding clients, or
// packs it into an import ZIP for WorkBuddy. A skill file that differs from
// ours is never replaced; one that is identical is never touched.
#include <memory>
#include <string>

#include "commands/cli.h"
#include "commands/commands.h"
#include "core/json.h"
#include "core/zip.h"
#include "platform/platform.h"

namespace kavlin {

namespace {

constexpr const char* kSkillName = "kavlin-agent";

// Where each client looks for skills, below the home directory. WorkBuddy
// has no fixed place: its skills go where --skills-dir says, or else into an
// import package.
struct SkillClient {
  const char* name;
  const char* homeDir;  // null for WorkBuddy
};
constexpr SkillClient kClients[] = {
    {"codex", ".agents"},
    {"claude", ".claude"},
    {"workbuddy", nullptr},
};
constexpr const char* kPackageName = "workbuddy-kavlin-agent.zip";
constexpr const char* kPackageEntry = "kavlin-agent/SKILL.md";
constexpr const char* kNextStep =
    "Import this ZIP in WorkBuddy skills, enable it, then start a new task; "
    "or use --skills-dir for the confirmed version's directory.";

// Appends the parts in order and cleans the result: "/home/u" with ".claude", "skills" and
// "kavlin-agent" gives "/home/u/.claude/skills/kavlin-agent".
std::string joinAll(std::string path,
                    std::initializer_list<const char*> parts) {
  for (const char* p : parts) path = platform::joinPath(path, p);
  return platform::cleanPath(path);
}

// Decides by what the read of SKILL.md says: different content is a conflict, identical content
// needs no write, a missing file is created. The first ends in an error, while the other two print
// the same success line, so repeating the command is harmless.
Result<void> installSkill(const std::string& client, const std::string& dir,
                          Output& out) {
  const std::string file = platform::joinPath(dir, "SKILL.md");
  const std::string_view doc = skillDocument();
  auto existing = platform::readFile(file);
  if (existing) {
    if (*existing != doc) {
      return Error("skill conflict at " + file + "; existing file preserved");
    }
  } else if (existing.error().isNotFound()) {
    if (auto r = platform::makeDirs(dir, 0755); !r) return r.error();
    // Exclusive: a file that appeared since the read is left alone.
    auto f = platform::createExclusive(file, 0644);
    if (!f) return f.error();
    // The result is held across the close, so the file is closed whether or not the write
    // succeeded.
    auto written = (*f)->write(doc);
    (void)(*f)->close();
    if (!written) return written.error();
  } else {
    // The file may exist but could not be read, so its content cannot be compared and nothing is
    // written.
    return existing.error();
  }
  writeJSONLine(out, Json{{"client", client},
                          {"client_discovery", "requires_new_session"},
                          {"path", file},
                          {"skill_installed", true}});
  return ok();
}

// Builds the ZIP in the user's cache directory and prints its path for the import by hand.
Result<void> exportPackage(Output& out) {
  auto cache = platform::userCacheDir();
  if (!cache) return cache.error();
  const std::string dir = joinAll(*cache, {kSkillName});
  if (auto r = platform::makeDirs(dir, 0755); !r) return r.error();
  const std::string path = platform::joinPath(dir, kPackageName);
  // Unlike a skill file, the package is generated output, so one from an earlier run is
  // overwritten without comparison.
  auto opened = platform::createOrTruncate(path, 0666);
  if (!opened) return opened.error();
  platform::File& file = **opened;

  // The writer reaches `file` by reference, so the file has to stay open until finish has
  // returned.
  ZipWriter zip([&file](std::string_view bytes) { return file.write(bytes); });
  Result<void> content = zip.addEntry(kPackageEntry);
  if (content) content = zip.write(skillDocument());
  // Finish and close run even after a failed entry, and the checks below report the earliest
  // failure, which is the likely cause of later ones.
  Result<void> finished = zip.finish();
  Result<void> closed = file.close();
  if (!content) return content.error();
  if (!finished) return finished.error();
  if (!closed) return closed.error();

  // Reports false because the user still has to import the package.
  writeJSONLine(out, Json{{"client", "workbuddy"},
                          {"import_package", path},
                          {"next_step", kNextStep},
                          {"skill_installed", false}});
  return ok();
}

const SkillClient* findClient(const std::string& name) {
  for (const SkillClient& c : kClients) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

Result<void> integrate(const std::string& client, const std::string& skillsDir,
                       Output& out) {
  const SkillClient* one = client == "all" ? nullptr : findClient(client);
  if (client != "all" && !one) {
    return Error("client must be codex, claude, workbuddy or all");
  }
  if (!skillsDir.empty() && one && one->homeDir) {
    return Error("--skills-dir selects WorkBuddy only");
  }
  // Asked for every selector, so a missing home fails before any client.
  auto home = platform::homeDir();
  if (!home) return home.error();

  for (const SkillClient& c : kClients) {
    if (one && one != &c) continue;
    Result<void> r;
    if (c.homeDir) {
      r = installSkill(c.name,
                       joinAll(*home, {c.homeDir, "skills", kSkillName}), out);
    } else if (!skillsDir.empty()) {
      r = installSkill(c.name, joinAll(skillsDir, {kSkillName}), out);
    } else {
      r = exportPackage(out);
    }
    if (!r) return r;
  }
  return ok();
}

}  // namespace

ExitCode runIntegrate(const Invocation& call) {
  // Success lines are already printed by the steps; a failure becomes one line on the error stream
  // and code 2.
  return exitCodeOf(call.err, integrate(call.options.client,
                                        call.options.skillsDir, call.out));
}

}  // namespace kavlin
