/*
 * Turns the argument list into an Options in two stages. The first walks the arguments from left
 * to right, sending each to the long or the short option code, which records flags and values in a
 * shared Parse and tells the loop whether the next argument was used up as a value. The second
 * stage checks which options go together and picks the action. A fault does not end the walk: the
 * first one recorded is kept and decides the result.
 */
#include "run/options.h"

namespace dw {

namespace {

constexpr std::string_view kProgram = "dishward: ";

// What the walk has gathered so far. Help, version and check are flags here because the action
// depends on all of them together and is chosen only at the end.
struct Parse {
  Options options;
  bool help = false;
  bool version = false;
  bool check = false;
  std::string fault;

  // Later faults are dropped, so the user reads about the leftmost wrong argument: "--chek
  // --bogus" names '--chek'.
  void fail(std::string text) {
    if (fault.empty()) fault = std::string(kProgram) + std::move(text);
  }
};

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// The value of an option that takes one, into `into`, named `what` in the fault. Returns true
// when it took the next argument.
bool takeValue(Parse& p, std::string_view name, bool hasValue, std::string_view value,
               const std::string* next, std::string& into, std::string_view what) {
  std::string fault = "option " + quoted(name) + " needs " + std::string(what);
  // An attached value is taken as it stands, a leading dash included: "--metrics=-odd" names the
  // file "-odd". An empty one is a fault and does not fall back on the next argument.
  if (hasValue) {
    if (value.empty()) p.fail(fault);
    into = std::string(value);
    return false;
  }
  // A following option is a forgotten value, not the value.
  if (!next || next->empty() || (*next)[0] == '-') {
    p.fail(fault);
    // Returning false leaves the next argument to be parsed in its own right: in "-C -q" the -q is
    // still applied, though the fault stands.
    return false;
  }
  into = *next;
  return true;
}

// A station directory (-C, --station), added after those before it.
bool takeStation(Parse& p, std::string_view name, bool hasValue, std::string_view value,
                 const std::string* next) {
  std::string dir;
  bool tookNext = takeValue(p, name, hasValue, value, next, dir, "a directory");
  // After a fault dir is empty, and no empty entry may reach the list of directories to enter.
  if (!dir.empty()) p.options.stationDirs.push_back(dir);
  return tookNext;
}

// One long option `arg`, named `name`, with its value when given as --name=value (`hasValue`).
// Returns true when it took the next argument as its value.
bool applyOption(Parse& p, const std::string& arg, std::string_view name, bool hasValue,
                 std::string_view value, const std::string* next) {
  // Options with a value repeat differently: each station directory is added to the list, while a
  // second --metrics or --metrics-station replaces the first.
  if (name == "--station") return takeStation(p, name, hasValue, value, next);
  if (name == "--metrics")
    return takeValue(p, name, hasValue, value, next, p.options.metricsFile, "a file name");
  if (name == "--metrics-station")
    return takeValue(p, name, hasValue, value, next, p.options.metricsStation, "a name");
  // A new option without a value needs its name here as well as its own line below. Being known is
  // tested before the value, so "--bogus=1" is called unrecognized, not wrongly given a value.
  bool known = name == "--check" || name == "--dry-run" || name == "--quiet" || name == "--help" ||
               name == "--version";
  if (!known) {
    p.fail("unrecognized option " + quoted(arg));
    return false;
  }
  if (hasValue) {
    p.fail("option " + quoted(name) + " takes no value");
    return false;
  }
  if (name == "--check") p.check = true;
  if (name == "--dry-run") p.options.dryRun = true;
  if (name == "--quiet") p.options.quiet = true;
  if (name == "--help") p.help = true;
  if (name == "--version") p.version = true;
  return false;
}

// The long option a short one stands for; "" for none.
std::string_view longOptionOf(char letter) {
  switch (letter) {
    case 'C': return "--station";
    case 'n': return "--dry-run";
    case 'q': return "--quiet";
    case 'h': return "--help";
    case 'V': return "--version";
    default: return "";
  }
}

// One argument of short options ("-nq", "-C DIR", "-CDIR", "-qC DIR"). Returns true when it
// took the next argument as a value.
bool applyShortOptions(Parse& p, const std::string& arg, const std::string* next) {
  for (std::size_t k = 1; k < arg.size(); ++k) {
    // Faults name the one letter at fault: "-qx" reports '-x'.
    std::string option = std::string("-") + arg[k];
    std::string_view name = longOptionOf(arg[k]);
    if (name.empty()) {
      p.fail("unrecognized option " + quoted(option));
      return false;
    }
    // -C takes the rest of the argument, or else the next one.
    if (arg[k] == 'C') {
      std::string_view rest = std::string_view(arg).substr(k + 1);
      return takeStation(p, option, !rest.empty(), rest, next);
    }
    // The result can be ignored because the letters left here take no value. A new letter that
    // takes one needs a branch like the one for C.
    applyOption(p, option, name, false, {}, nullptr);
  }
  return false;
}

}  // namespace

Options parseOptions(const std::vector<std::string>& args) {
  Parse p;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // The length test also guards the look at arg[1] below. There are no positional arguments, so
    // what follows "--" is always a fault.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      p.fail("unexpected argument " + quoted(arg));
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Null for the last argument, which takeValue treats as a missing value.
    const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (arg[1] != '-') {
      if (applyShortOptions(p, arg, next)) ++i;
      continue;
    }
    // The first equals sign splits, so "--metrics=a=b" has the value "a=b". Without one, substr
    // takes the whole argument as the name.
    std::size_t equals = arg.find('=');
    std::string_view name = std::string_view(arg).substr(0, equals);
    std::string_view value =
        equals == std::string::npos ? std::string_view() : std::string_view(arg).substr(equals + 1);
    if (applyOption(p, arg, name, equals != std::string::npos, value, next)) ++i;
  }
  Options& o = p.options;
  // Combinations are judged after the walk, so the order of the options does not matter. The order
  // of these tests does: "--check -q --metrics=m" complains about --quiet.
  if (p.fault.empty() && p.check && o.quiet)
    p.fail("option '--quiet' is for a pass, not '--check'");
  if (p.fault.empty() && p.check && !o.metricsFile.empty())
    p.fail("option '--metrics' is for a pass, not '--check'");
  if (p.fault.empty() && p.check && o.dryRun)
    p.fail("option '--dry-run' is for a pass, not '--check'");
  // A dry run writes nothing, a metrics file included.
  if (p.fault.empty() && o.dryRun && !o.metricsFile.empty())
    p.fail("option '--metrics' writes a file, which a dry run does not");
  if (p.fault.empty() && !o.metricsStation.empty() && o.metricsFile.empty())
    p.fail("option '--metrics-station' labels the '--metrics' file, which is not asked for");
  // One action wins, in the order fault, help, version, check; with none of them the default, a
  // pass, stays. Flags and values already gathered remain in the result.
  if (!p.fault.empty()) {
    o.action = Action::usageError;
    o.error = p.fault;
  } else if (p.help) {
    o.action = Action::help;
  } else if (p.version) {
    o.action = Action::version;
  } else if (p.check) {
    o.action = Action::check;
  }
  return o;
}

// Each entry is one line without its line end. The exit statuses are written out by hand and must
// be kept in step with the constants in options.h.
std::vector<std::string> usageLines() {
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

// Meant for Action::usageError, the one case in which error is filled; the text already starts
// with the program's name.
std::vector<std::string> usageErrorLines(const Options& options) {
  return {options.error, "Try 'dishward --help'."};
}

}  // namespace dw
