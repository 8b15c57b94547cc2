/*
 * Turns the command line into an Options struct and words the help, version and usage-error texts.
 * One table of options produces the short and long descriptions handed to readCommandLine, and is
 * searched again to interpret what comes back. parseOptions takes the reads in order, asks faultOf
 * about each before storing its value, and stops at the first fault. Only a line free of such
 * faults is tested for options that exclude or need one another, and the action is settled last.
 */
#include "run/options.h"

#include "platform/platform.h"
#include "run/trace.h"

namespace dw {

namespace {

constexpr std::string_view kProgram = "dishward: ";

// The options' keys, as the command-line reader answers them for the long names.
enum Key : int {
  // Numbering starts at 256, above any single-byte letter, so one int can carry either a short
  // option's letter or a long option's key. missingValueFault tells the two apart by testing for a
  // key below 256.
  kStation = 256,
  kCheck,
  kDryRun,
  kQuiet,
  kMetrics,
  kMetricsStation,
  kLogFile,
  kHelp,
  kVersion,
};

// A new option needs a row here, a Key and a case in parseOptions' switch; the reader's
// descriptions and the fault wording then follow from the row.
struct OptionName {
  char letter;  // the short option; 0 for none
  std::string_view name;
  bool takesValue;
  Key key;
};

// In the order --help lists them, which getopt's list of an ambiguous prefix's names follows.
constexpr OptionName kOptionNames[] = {
    {.letter = 'C', .name = "station", .takesValue = true, .key = kStation},
    {.letter = 0, .name = "check", .takesValue = false, .key = kCheck},
    {.letter = 'n', .name = "dry-run", .takesValue = false, .key = kDryRun},
    {.letter = 'q', .name = "quiet", .takesValue = false, .key = kQuiet},
    {.letter = 0, .name = "metrics", .takesValue = true, .key = kMetrics},
    {.letter = 0, .name = "metrics-station", .takesValue = true, .key = kMetricsStation},
    {.letter = 0, .name = "log-file", .takesValue = true, .key = kLogFile},
    {.letter = 'h', .name = "help", .takesValue = false, .key = kHelp},
    {.letter = 'V', .name = "version", .takesValue = false, .key = kVersion},
};

std::string quoted(std::string_view text) {
  std::string q(1, '\'');
  q += text;
  return q += '\'';
}

// The option a key stands for: a long key, or a short option's letter.
const OptionName* optionOf(int key) {
  // The letter is tested for 0 because long-only options store 0 there; without that test a key of
  // 0 would match the check row.
  for (const OptionName& o : kOptionNames)
    if (o.key == key || (o.letter != 0 && o.letter == key)) return &o;
  return nullptr;
}

// The words of the C library's getopt for a value that is missing, as the option was written.
std::string missingValueFault(int key) {
  const OptionName* o = optionOf(key);
  if (key < 256) return "option requires an argument -- " + quoted(std::string(1, o->letter));
  return "option " + quoted("--" + std::string(o->name)) + " requires an argument";
}

// An unknown long option: ambiguous when it begins more than one name, as getopt words it.
std::string unknownLongFault(std::string_view written) {
  std::string_view name = written.substr(2);
  // Without an '=' find gives npos and substr keeps the whole text; '--metr=x' is cut to 'metr',
  // so the value plays no part in the matching.
  name = name.substr(0, name.find('='));
  std::string possibilities;
  int matches = 0;
  for (const OptionName& o : kOptionNames) {
    if (!o.name.starts_with(name)) continue;
    ++matches;
    std::string option("--");
    option += o.name;
    possibilities += ' ';
    possibilities += quoted(option);
  }
  // '--m' begins metrics and metrics-station, giving two matches and the ambiguous wording;
  // '--bogus' begins none. The message quotes the argument as written, value included.
  if (matches < 2) return "unrecognized option " + quoted(written);
  return "option " + quoted(written) + " is ambiguous; possibilities:" + possibilities;
}

// The first fault among the reads, worded; empty for none.
std::string faultOf(const OptionRead& read) {
  switch (read.kind) {
    // For '--metrics --check' the value arrives apart and starts with '-', so it counts as
    // missing; '--metrics=-odd' is accepted because the value is joined to its option. The empty
    // test precedes value[0], so a first character exists when it is examined.
    case OptionRead::Kind::option:
      // An empty value, or a following option taken as the value (a forgotten one), is none.
      if (optionOf(read.key)->takesValue &&
          (read.value.empty() || (read.valueApart && read.value[0] == '-')))
        return missingValueFault(read.key);
      return "";
    case OptionRead::Kind::operand: return "unexpected argument " + quoted(read.value);
    case OptionRead::Kind::unknown:
      // Key 0 marks an unknown long option, which only the written text identifies; otherwise the
      // key is the unknown letter itself.
      if (read.key == 0) return unknownLongFault(read.written);
      return "invalid option -- " + quoted(std::string(1, static_cast<char>(read.key)));
    case OptionRead::Kind::missingValue: return missingValueFault(read.key);
    case OptionRead::Kind::unwantedValue:
      return "option " + quoted("--" + std::string(optionOf(read.key)->name)) +
             " doesn't allow an argument";
  }
  return "";
}

std::vector<LongOption> longOptions() {
  std::vector<LongOption> options;
  for (const OptionName& o : kOptionNames) options.push_back({o.name, o.takesValue, o.key});
  return options;
}

std::string shortOptions() {
  std::string letters;
  for (const OptionName& o : kOptionNames) {
    if (o.letter == 0) continue;
    letters += o.letter;
    // A colon after a letter is getopt's mark for a required value; the present table yields
    // "C:nqhV".
    if (o.takesValue) letters += ':';
  }
  return letters;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  bool help = false, version = false, check = false;
  std::string fault;
  for (const OptionRead& read : readCommandLine(args, shortOptions(), longOptions())) {
    fault = faultOf(read);
    // Leaving before the switch matters: an operand or unknown option has no row, so optionOf
    // could return null there.
    if (!fault.empty()) break;
    // Going through the row turns a short letter into its long key, so -q and --quiet share one
    // case.
    switch (optionOf(read.key)->key) {
      case kStation: o.stationDirs.push_back(read.value); break;
      case kCheck: check = true; break;
      case kDryRun: o.dryRun = true; break;
      case kQuiet: o.quiet = true; break;
      case kMetrics: o.metricsFile = read.value; break;
      case kMetricsStation: o.metricsStation = read.value; break;
      case kLogFile: o.logFile = read.value; break;
      case kHelp: help = true; break;
      case kVersion: version = true; break;
    }
  }
  // Each test of a combination runs only while no fault is recorded, so their order picks the
  // message: --check with both -q and -n reports --quiet.
  if (fault.empty() && check && o.quiet) fault = "option '--quiet' is for a pass, not '--check'";
  if (fault.empty() && check && !o.metricsFile.empty())
    fault = "option '--metrics' is for a pass, not '--check'";
  if (fault.empty() && check && !o.logFile.empty())
    fault = "option '--log-file' is for a pass, not '--check'";
  if (fault.empty() && check && o.dryRun) fault = "option '--dry-run' is for a pass, not '--check'";
  // A dry run writes nothing, a metrics file included.
  if (fault.empty() && o.dryRun && !o.metricsFile.empty())
    fault = "option '--metrics' writes a file, which a dry run does not";
  if (fault.empty() && !o.metricsStation.empty() && o.metricsFile.empty())
    fault = "option '--metrics-station' labels the '--metrics' file, which is not asked for";
  // A fault in the combinations also beats help, so '--check --quiet --help' is a usage error.
  // With none of these branches taken, the action keeps its default, a pass.
  if (!fault.empty()) {
    o.action = Action::usageError;
    o.error = std::string(kProgram) + fault;
  } else if (help) {
    o.action = Action::help;
  } else if (version) {
    o.action = Action::version;
  } else if (check) {
    o.action = Action::check;
  }
  return o;
}

std::vector<std::string> usageLines() {
  // Each entry is one output line without its newline, which the caller's line writer supplies;
  // the tests hold entries to 100 characters.
  return {
      "Usage: dishward [OPTION]...",
      "Sorts the files of the broadcast feed's incoming directory after a reception pass.",
      "Run it in the directory that holds DWARD.CFG, or name that directory with -C; with no",
      "option it runs one pass.",
      "",
      "  -C, --station DIR       change to DIR first, the station's program directory (several:",
      "                          each from the one before)",
      "      --check             check DWARD.CFG and the station, report every problem, change",
      "                          nothing",
      "  -n, --dry-run           work out the whole pass and print it, change nothing",
      "  -q, --quiet             run the pass; print only warnings, kept files and a stop",
      "      --metrics FILE      after the pass, write its figures to FILE (node_exporter",
      "                          textfile)",
      "      --metrics-station NAME",
      "                          label the metrics file's series station=\"NAME\" (one",
      "                          collector, several stations)",
      "      --log-file FILE     append a line to FILE for each file moved, copied, deleted or",
      "                          kept: its size, CRC-32 and where it went",
      "  -h, --help              show this help and exit",
      "  -V, --version           show the version and exit",
      "",
      "Exit status:",
      "  0    the pass is done, or ended early on its own (no DWARD.CFG, no files, no upload list)",
      "  64   unknown option or stray argument, or a station directory it cannot enter",
      "  75   another pass holds the station's lock; nothing was touched",
      "  78   --check found a problem",
      "  255  the pass stopped on a failure it cannot handle",
  };
}

std::vector<std::string> versionLines() {
  return {
      "dishward " + std::string(kProgramVersion),
      "Copyright (C) 2026 The Dishward developers.",
      "License MIT: <https://opensource.org/licenses/MIT>.",
      "This is free software: you are free to change and redistribute it.",
      "There is NO WARRANTY, to the extent permitted by law.",
  };
}

std::vector<std::string> usageErrorLines(const Options& options) {
  return {options.error, "Try 'dishward --help'."};
}

}  // namespace dw
