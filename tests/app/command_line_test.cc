// The command line as a new user meets it: bare `grd-hub` shows its commands, and a value the
// hub cannot take is refused before any output, with status 2, naming the values it takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/test_support.h"

namespace grd {
namespace {

struct Ran {
  int status;
  std::string out;
  std::string err;
};

Ran RunHub(const test::TempDir& dir, const std::string& arguments) {
  const std::string err = (dir / "stderr.txt").string();
  const test::CommandOutput output =
      test::RunCommand("cd '" + dir.path().string() + "' && '" + GRD_HUB_BINARY + "' " + arguments +
                       " 2>'" + err + "'");
  return {output.status, output.out, test::ReadFile(err)};
}

TEST(CommandLine, BareCommandPrintsItsHelp) {
  test::TempDir dir;
  const Ran ran = RunHub(dir, "");
  EXPECT_EQ(ran.status, 0) << ran.err;
  for (const char* command : {"Usage: grd-hub", "run", "cycle", "check", "history", "alarms"}) {
    EXPECT_NE(ran.out.find(command), std::string::npos) << command << " not in\n" << ran.out;
  }
  EXPECT_EQ(ran.err, "");
}

TEST(CommandLine, BadValuesAreRefusedBeforeAnyOutput) {
  const struct {
    const char* arguments;
    const char* said;  // a part of the refusal on standard error
  } cases[] = {
      {"history export --kind boster --name B1",
       "--kind wants one of booster, ALB booster, plant, logger, plant feed, not \"boster\""},
      {"history export --kind booster --name B1 --field Press",
       "--field of a booster wants one of P1Val, P2Val, Lev1Val, Lev2Val, not \"Press\""},
      {"history export --kind logger --name L1 --field P1Val", "wants one of Press, Flow, Batt"},
      {"history export --kind 'plant feed' --name Wedomba --field Press", "wants one of Flow,"},
      {"history export --kind booster --name B1 --from 2026-02-30",
       "--from wants \"YYYY-MM-DD HH:MM:SS\" or \"YYYY-MM-DD\", not \"2026-02-30\""},
      {"history export --kind booster --name B1 --to yesterday", "--to wants"},
      {"history export --kind booster --name B1 --from 2026-12-13 --to 2026-12-12",
       "--to 2026-12-12 comes before --from 2026-12-13"},
      {"alarms journal --from 13/12/2026", "--from wants"},
      {"alarms journal --from '2026-12-13 10:00:00' --to '2026-12-13 09:00:00'",
       "--to 2026-12-13 09:00:00 comes before --from 2026-12-13 10:00:00"},
      {"alarms status --to 2026-12-13T10:00", "--to wants"},
      {"cycle --at '2026-12-13 25:00:00'", "--at wants"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    test::TempDir dir;
    // A site whose working folder holds no history: a value that got through would say so.
    test::WriteFile(dir / "grd-hub.toml", "[drives]\nc = 'c'\ne = 'e'\n");
    const Ran ran = RunHub(dir, c.arguments);
    EXPECT_EQ(ran.status, 2) << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_NE(ran.err.find(c.said), std::string::npos) << ran.err;
  }
}

// A kind or field in another letter case is the one the history keeps.
TEST(CommandLine, KindAndFieldMatchWithoutRegardToCase) {
  test::TempDir dir;
  test::WriteFile(dir / "grd-hub.toml", "[drives]\nc = 'c'\ne = 'e'\n");
  const Ran ran = RunHub(dir, "history export --kind 'alb BOOSTER' --name A1 --field p1val");
  EXPECT_EQ(ran.status, 1) << ran.err;  // taken: this site has no history yet
  EXPECT_NE(ran.err.find("no history yet"), std::string::npos) << ran.err;
}

// The site files shipped as examples load, and name every key of [web] with its default.
TEST(CommandLine, ShippedSiteFilesLoadAndNameEveryWebKey) {
  for (const char* file : {"docs/grd-hub.toml.example", "packaging/grd-hub.toml"}) {
    SCOPED_TRACE(file);
    const std::filesystem::path path = std::filesystem::path(GRD_HUB_SOURCE_DIR) / file;
    const std::string text = test::ReadFile(path);
    const size_t web = text.find("\n[web]\n");
    ASSERT_NE(web, std::string::npos) << text;
    const std::string section = text.substr(web, text.find("\n[", web + 1) - web);
    for (const char* key : {"\nlisten ", "\nroot ", "\nlive "}) {
      EXPECT_NE(section.find(key), std::string::npos) << key << " not in" << section;
    }
    test::TempDir dir;
    const Ran ran = RunHub(dir, "check --config '" + path.string() + "'");
    EXPECT_NE(ran.out.find("OK     site file loads"), std::string::npos) << ran.out;
  }
}

}  // namespace
}  // namespace grd
