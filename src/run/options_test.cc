/*
 * Checks the command-line parser by running tables of argument lists through parseOptions and
 * comparing the resulting struct, or the exact fault text, with what each row expects. The lists
 * hold only what follows the program name. Successful lines, faults, short forms, unique prefixes
 * and the metrics label have tables of their own, and the remaining tests hold the version and
 * usage texts to their form. Rows share no state: each is parsed afresh, and its arguments are
 * attached to the assertions so a failure names its row.
 */
#include "run/options.h"

#include <gtest/gtest.h>

#include "run/trace.h"

namespace dw {
namespace {

// Brackets keep argument boundaries and empty arguments visible in a failure message: {"-C", ""}
// prints as [-C][].
std::string joined(const std::vector<std::string>& args) {
  std::string text;
  for (const std::string& a : args) text += "[" + a + "]";
  return text;
}

// Rows here must parse without a fault. They pin how options combine: help wins over check and
// version even when given last, a lone '--' is neither option nor operand, and a value joined by
// '=' may begin with a dash.
TEST(Options, EachOptionAloneAndTogether) {
  static const struct {
    std::vector<std::string> args;
    Action action;
    bool quiet;
    const char* metrics;
    // The default lets rows that do not involve a dry run leave this column out.
    bool dryRun = false;
  } cases[] = {
      {{}, Action::pass, false, ""},
      {{"--quiet"}, Action::pass, true, ""},
      {{"--metrics", "m.prom"}, Action::pass, false, "m.prom"},
      {{"--metrics=m.prom"}, Action::pass, false, "m.prom"},
      {{"--metrics=-odd name"}, Action::pass, false, "-odd name"},
      {{"--quiet", "--metrics", "/var/lib/x.prom"}, Action::pass, true, "/var/lib/x.prom"},
      {{"--metrics=a", "--metrics=b"}, Action::pass, false, "b"},  // the last one counts
      {{"--quiet", "--quiet"}, Action::pass, true, ""},
      {{"--check"}, Action::check, false, ""},
      {{"--help"}, Action::help, false, ""},
      {{"--version"}, Action::version, false, ""},
      {{"--check", "--help"}, Action::help, false, ""},
      {{"--version", "--help"}, Action::help, false, ""},
      {{"--quiet", "--version"}, Action::version, true, ""},
      {{"--"}, Action::pass, false, ""},
      {{"--quiet", "--"}, Action::pass, true, ""},
      {{"--dry-run"}, Action::pass, false, "", true},
      {{"--dry-run", "--quiet"}, Action::pass, true, "", true},
      // A dry run takes the audit trail's name, and writes nothing there.
      {{"--dry-run", "--log-file", "a.log"}, Action::pass, false, "", true},
  };
  for (const auto& c : cases) {
    Options o = parseOptions(c.args);
    // The error text goes into the message because it explains an unexpected usageError.
    EXPECT_EQ(c.action, o.action) << joined(c.args) << " " << o.error;
    EXPECT_EQ(c.quiet, o.quiet) << joined(c.args);
    EXPECT_EQ(c.metrics, o.metricsFile) << joined(c.args);
    EXPECT_EQ(c.dryRun, o.dryRun) << joined(c.args);
    EXPECT_EQ("", o.error) << joined(c.args);
  }
}

// Each row gives the whole message, program prefix included, so a change of wording in these
// faults shows up here. Where a line holds several faults, as '--chek --bogus', the row expects
// the first the parser meets; faults of combination, such as '--check -q', appear only when every
// single option was sound.
TEST(Options, FaultsNameTheFirstWrongArgument) {
  static const struct {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--bogus"}, "dishward: unrecognized option '--bogus'"},
      {{"-x"}, "dishward: invalid option -- 'x'"},
      {{"-qx"}, "dishward: invalid option -- 'x'"},
      {{"-Q"}, "dishward: invalid option -- 'Q'"},
      {{"-C"}, "dishward: option requires an argument -- 'C'"},
      {{"-qC"}, "dishward: option requires an argument -- 'C'"},
      {{"-C", ""}, "dishward: option requires an argument -- 'C'"},
      // A forgotten directory: the next option is not taken as one.
      {{"-C", "-q"}, "dishward: option requires an argument -- 'C'"},
      {{"--station"}, "dishward: option '--station' requires an argument"},
      {{"--station="}, "dishward: option '--station' requires an argument"},
      {{"--check", "-q"}, "dishward: option '--quiet' is for a pass, not '--check'"},
      {{"-n", "--metrics=m"},
       "dishward: option '--metrics' writes a file, which a dry run does not"},
      {{"-n", "stray"}, "dishward: unexpected argument 'stray'"},
      {{"--bogus=1"}, "dishward: unrecognized option '--bogus=1'"},
      {{"-"}, "dishward: unexpected argument '-'"},
      {{"pass"}, "dishward: unexpected argument 'pass'"},
      {{""}, "dishward: unexpected argument ''"},
      {{"--quiet", "DWARD.CFG"}, "dishward: unexpected argument 'DWARD.CFG'"},
      {{"--", "--quiet"}, "dishward: unexpected argument '--quiet'"},
      {{"--chek", "--bogus"}, "dishward: unrecognized option '--chek'"},
      {{"--help=yes"}, "dishward: option '--help' doesn't allow an argument"},
      {{"--check="}, "dishward: option '--check' doesn't allow an argument"},
      {{"--metrics"}, "dishward: option '--metrics' requires an argument"},
      {{"--metrics="}, "dishward: option '--metrics' requires an argument"},
      {{"--metrics", ""}, "dishward: option '--metrics' requires an argument"},
      // A forgotten file name: the next option is not taken as one.
      {{"--metrics", "--check"}, "dishward: option '--metrics' requires an argument"},
      {{"--check", "--quiet"}, "dishward: option '--quiet' is for a pass, not '--check'"},
      {{"--metrics=m", "--check"}, "dishward: option '--metrics' is for a pass, not '--check'"},
      {{"--check", "--dry-run"}, "dishward: option '--dry-run' is for a pass, not '--check'"},
      {{"--log-file=a.log", "--check"},
       "dishward: option '--log-file' is for a pass, not '--check'"},
      {{"--log-file"}, "dishward: option '--log-file' requires an argument"},
      {{"--log-file", "-n"}, "dishward: option '--log-file' requires an argument"},
      {{"--dry-run", "--metrics=m"},
       "dishward: option '--metrics' writes a file, which a dry run does not"},
      {{"--metrics=m", "--metrics-station"},
       "dishward: option '--metrics-station' requires an argument"},
      {{"--metrics-station=", "--metrics=m"},
       "dishward: option '--metrics-station' requires an argument"},
      {{"--metrics-station", "--metrics=m"},
       "dishward: option '--metrics-station' requires an argument"},
      {{"--metrics-station=bbs1"},
       "dishward: option '--metrics-station' labels the '--metrics' file, which is not asked for"},
      {{"--dry-run", "--metrics-station=bbs1"},
       "dishward: option '--metrics-station' labels the '--metrics' file, which is not asked for"},
      // A fault wins over --help: the line is wrong, and says so.
      {{"--help", "--bogus"}, "dishward: unrecognized option '--bogus'"},
      // A prefix of more than one name is no option; getopt names them all.
      {{"--m"},
       "dishward: option '--m' is ambiguous; possibilities: '--metrics' '--metrics-station'"},
      {{"--metr=x"},
       "dishward: option '--metr=x' is ambiguous; possibilities: '--metrics' '--metrics-station'"},
      {{"--dry=x"}, "dishward: option '--dry-run' doesn't allow an argument"},
      {{"--sta"}, "dishward: option '--station' requires an argument"},
      {{"--dry-runs"}, "dishward: unrecognized option '--dry-runs'"},
      {{"-:"}, "dishward: invalid option -- ':'"},
      // Operands come after every option, whatever their order; the option's fault is first.
      {{"stray", "--bogus"}, "dishward: unrecognized option '--bogus'"},
      {{"stray", "-q", "other"}, "dishward: unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    Options o = parseOptions(c.args);
    EXPECT_EQ(Action::usageError, o.action) << joined(c.args);
    EXPECT_EQ(c.error, o.error) << joined(c.args);
    // The printed form is checked from the same struct: the fault as the first line, the hint as
    // the second. The parentheses around the braced list keep its comma from splitting the macro's
    // arguments.
    EXPECT_EQ(std::vector<std::string>({c.error, "Try 'dishward --help'."}), usageErrorLines(o))
        << joined(c.args);
  }
}

// Short options alone and together, and the station directories in the order given.
TEST(Options, ShortOptionsAndStationDirectories) {
  // The rows cover a directory given apart, joined to its letter and after grouped flags. In
  // '-qCst', q takes no value, so reading goes on to C, which takes the rest, 'st', as its
  // directory.
  static const struct {
    std::vector<std::string> args;
    Action action;
    bool quiet, dryRun;
    // Expected directories, in order; the row with '/bbs', 'dward' and '..' mixes short and long
    // spellings, which must feed one list.
    std::vector<std::string> dirs;
  } cases[] = {
      {{"-q"}, Action::pass, true, false, {}},
      {{"-n"}, Action::pass, false, true, {}},
      {{"-nq"}, Action::pass, true, true, {}},
      {{"-qn"}, Action::pass, true, true, {}},
      {{"-h"}, Action::help, false, false, {}},
      {{"-V"}, Action::version, false, false, {}},
      {{"-qh"}, Action::help, true, false, {}},
      {{"-C", "/bbs/dward"}, Action::pass, false, false, {"/bbs/dward"}},
      {{"-C/bbs/dward"}, Action::pass, false, false, {"/bbs/dward"}},
      {{"-qC", "st"}, Action::pass, true, false, {"st"}},
      {{"-qCst"}, Action::pass, true, false, {"st"}},
      {{"-Cn"}, Action::pass, false, false, {"n"}},  // the rest of the argument is the directory
      {{"--station", "st"}, Action::pass, false, false, {"st"}},
      {{"--station=-odd"}, Action::pass, false, false, {"-odd"}},
      {{"-C", "/bbs", "--station", "dward", "-C.."},
       Action::pass,
       false,
       false,
       {"/bbs", "dward", ".."}},
      {{"--check", "-C", "st"}, Action::check, false, false, {"st"}},
      {{"-C", "st", "-V"}, Action::version, false, false, {"st"}},
  };
  for (const auto& c : cases) {
    Options o = parseOptions(c.args);
    EXPECT_EQ(c.action, o.action) << joined(c.args) << " " << o.error;
    // Flags read before help are still recorded: '-qh' expects help with quiet on.
    EXPECT_EQ(c.quiet, o.quiet) << joined(c.args);
    EXPECT_EQ(c.dryRun, o.dryRun) << joined(c.args);
    // Vector equality compares length and order too, and order matters because each directory is
    // entered from the one before.
    EXPECT_EQ(c.dirs, o.stationDirs) << joined(c.args);
    EXPECT_EQ("", o.error) << joined(c.args);
  }
}

// Any unique prefix of a long option's name is that option, its value taken as the name's is.
TEST(Options, UniquePrefixesAreTheOption) {
  // '--d' reaches dry-run as no other name begins with d, and '--s' reaches station although
  // metrics-station contains that letter, since only the start of a name counts.
  static const struct {
    std::vector<std::string> args;
    Action action;
    bool quiet, dryRun;
    const char* metrics;
    const char* station;
    std::vector<std::string> dirs;
  } cases[] = {
      {{"--dry"}, Action::pass, false, true, "", "", {}},
      {{"--d", "--q"}, Action::pass, true, true, "", "", {}},
      {{"--ch"}, Action::check, false, false, "", "", {}},
      {{"--he"}, Action::help, false, false, "", "", {}},
      {{"--v"}, Action::version, false, false, "", "", {}},
      {{"--s", "st", "--stat=other"}, Action::pass, false, false, "", "", {"st", "other"}},
      // An exact name wins over the longer one it begins.
      {{"--metrics", "m", "--metrics-s", "north"}, Action::pass, false, false, "m", "north", {}},
      {{"--metrics=m", "--metrics-"}, Action::usageError, false, false, "m", "", {}},
  };
  for (const auto& c : cases) {
    Options o = parseOptions(c.args);
    EXPECT_EQ(c.action, o.action) << joined(c.args) << " " << o.error;
    // The row ending in '--metrics-' resolves to metrics-station and lacks its value. Only its
    // action is compared; the other columns are for rows that parse.
    if (o.action == Action::usageError) continue;
    EXPECT_EQ(c.quiet, o.quiet) << joined(c.args);
    EXPECT_EQ(c.dryRun, o.dryRun) << joined(c.args);
    EXPECT_EQ(c.metrics, o.metricsFile) << joined(c.args);
    // '--metrics-s' is long enough to single out metrics-station, so 'north' must land here and
    // leave the file name 'm' untouched.
    EXPECT_EQ(c.station, o.metricsStation) << joined(c.args);
    EXPECT_EQ(c.dirs, o.stationDirs) << joined(c.args);
  }
}

// The GNU form: "name version", then copyright, licence and no warranty; the version is the
// one every title line shows.
TEST(Options, VersionIsInTheGnuForm) {
  std::vector<std::string> lines = versionLines();
  // ASSERT ends the test on a wrong count, so the indexing below never goes past the end of the
  // vector.
  ASSERT_EQ(5u, lines.size());
  EXPECT_EQ("dishward 1.01", lines[0]);
  // The leading blank makes the match cover the whole version word: a title ending in '11.01'
  // would not pass for 1.01.
  std::string version(1, ' ');
  version += kProgramVersion;
  EXPECT_TRUE(std::string_view(kProgramTitle).ends_with(version));
  EXPECT_EQ("Copyright (C) 2026 The Dishward developers.", lines[1]);
  EXPECT_EQ("License MIT: <https://opensource.org/licenses/MIT>.", lines[2]);
  EXPECT_EQ("There is NO WARRANTY, to the extent permitted by law.", lines[4]);
}

// The label may come before or after the file it labels, since the pairing is tested once all
// arguments are read, and the last of several labels counts. The 'north dish' row shows that a
// blank inside a value survives.
TEST(Options, MetricsStationNamesTheLabel) {
  static const struct {
    std::vector<std::string> args;
    const char* station;
  } cases[] = {
      {{"--metrics=m"}, ""},
      {{"--metrics=m", "--metrics-station", "bbs1"}, "bbs1"},
      {{"--metrics-station=north dish", "--metrics", "m"}, "north dish"},
      {{"--metrics=m", "--metrics-station=a", "--metrics-station=b"}, "b"},
  };
  for (const auto& c : cases) {
    Options o = parseOptions(c.args);
    EXPECT_EQ(Action::pass, o.action) << joined(c.args) << " " << o.error;
    // Every row names the file 'm', because a label without a metrics file is a usage error.
    EXPECT_EQ("m", o.metricsFile) << joined(c.args);
    EXPECT_EQ(c.station, o.metricsStation) << joined(c.args);
  }
}

TEST(Options, UsageNamesEveryOptionAndExitStatus) {
  std::string text;
  for (const std::string& line : usageLines()) {
    EXPECT_LE(line.size(), 100u) << line;
    text += line + "\n";
  }
  // Options that take a value are sought with the value's name, so '--metrics FILE' is not
  // satisfied by the metrics-station entry. The exit statuses carry two leading blanks and a
  // trailing one, so the status 0 does not match a zero inside another number.
  for (const char* word :
       {"-C, --station DIR", "--check", "-n, --dry-run", "-q, --quiet", "--metrics FILE",
        "--metrics-station NAME", "--log-file FILE", "-h, --help", "-V, --version", "  0 ", "  64 ",
        "  75 ", "  78 ", "  255 "})
    EXPECT_NE(std::string::npos, text.find(word)) << word;
  EXPECT_EQ("Usage: dishward [OPTION]...", usageLines().front());
}

}  // namespace
}  // namespace dw
