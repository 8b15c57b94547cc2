// The command line, read by the C library's getopt_long.
#include <getopt.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace dw {

std::vector<OptionRead> readCommandLine(const std::vector<std::string>& args,
                                        std::string_view shortOptions,
                                        const std::vector<LongOption>& longOptions) {
  // getopt_long permutes the pointers, never the strings: each argument gets a copy it may hold.
  std::vector<std::string> copies;
  copies.reserve(args.size() + 1);
  copies.push_back("dishward");
  copies.insert(copies.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& copy : copies) argv.push_back(copy.data());
  argv.push_back(nullptr);
  std::vector<std::string> names;
  names.reserve(longOptions.size());
  std::vector<option> table;
  for (const LongOption& o : longOptions) {
    names.emplace_back(o.name);
    table.push_back(
        {names.back().c_str(), o.takesValue ? required_argument : no_argument, nullptr, o.key});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  // A leading ':' tells a missing value from an unknown option; the faults are the caller's to
  // word, so the library prints none.
  std::string optstring(1, ':');
  optstring += shortOptions;
  int argc = static_cast<int>(copies.size());
  opterr = 0;
  optind = 0;  // starts a fresh scan
  std::vector<OptionRead> reads;
  for (;;) {
    int c = getopt_long(argc, argv.data(), optstring.c_str(), table.data(), nullptr);
    if (c == -1) break;
    const char* last = argv[optind - 1];
    if (c == '?' || c == ':') {
      OptionRead fault;
      fault.kind = c == ':' ? OptionRead::Kind::missingValue : OptionRead::Kind::unknown;
      fault.key = optopt;
      // optopt holds the option a value was wrong for, or an unknown option's letter (0 for a
      // long one). A long option's key (256 and up) under '?' is one given a value it does not
      // take.
      if (c == '?' && optopt >= 256) fault.kind = OptionRead::Kind::unwantedValue;
      fault.written = last;
      reads.push_back(std::move(fault));
      return reads;
    }
    OptionRead read;
    read.kind = OptionRead::Kind::option;
    read.key = c;
    if (optarg) {
      read.value = optarg;
      read.valueApart = optarg == last;
    }
    reads.push_back(std::move(read));
  }
  for (int i = optind; i < argc; ++i)
    reads.push_back({.kind = OptionRead::Kind::operand, .value = argv[i], .written = argv[i]});
  return reads;
}

}  // namespace dw
