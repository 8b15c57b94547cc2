// The pass records end to end: DWARD.CSV after normal, early and stopped passes, and the
// metrics file read back line by line as node_exporter's textfile collector reads it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string_view>

#include "disposition_helpers.h"
#include "record_helpers.h"
#include "station.h"

namespace dwtest {
namespace {

// A pass with something in every column group: a missed file, an excluded one, a duplicate,
// a kept one (its target is the incoming directory) and moved ones.
void stockPass(Station& st) {
  st.setConfig({{11, "../in"}});
  st.write("prog/DWARD.EXC", crlf({"ROSE"}));
  st.addIncoming({{"A.TXT", "aaa\n"},
                  {"DUP.TXT", "dup\n"},
                  {"PCUSENET.001", "bag\n"},
                  {"ROSE1.ZIP", "rose\n"},
                  {"TVLIST.TXT", "tv\n"}});
  st.write("prog/DWARD.PRC", crlf({catalogueLine("DUP", "TXT", "dup\n", "110", "20:00", 'M')}));
  st.writeUploadList({"A.TXT", "DUP.TXT", "GONE.ZIP", "ROSE2.ZIP", "TVLIST.TXT"});
  st.write("lists/SECURE.LST", crlf({"PCUSENET.001", "PCUSENET.002"}));
}

// The statistics block's 21 counters as printed on the console, in the record's order.
std::vector<std::string> consoleCounters(const std::string& console) {
  static const char* const labels[] = {
      "Files Sent    : ", "FidoNet Mail  : ", "FidoNet Found : ", "Files Received: ",
      "Secure List   : ", "Secure Found  : ", "Files Missed  : ", "Weather Files : ",
      "Weather Found : ", "Files Excluded: ", "USA Today List: ", "USA Today Fnd : ",
      "Exclude List  : ", "Sport Files   : ", "Sports Found  : ", "Flag Files    : ",
      "Usenet Bags   : ", "Usenet Found  : ", "Extra Files   : ", "Rime Bundles  : ",
      "Rime Found    : "};
  std::vector<std::string> values;
  for (const char* label : labels) {
    std::size_t at = console.rfind(label);
    if (at == std::string::npos) return {"<no " + std::string(label) + ">"};
    std::istringstream in(console.substr(at + 16, 8));
    std::string value;
    in >> value;
    values.push_back(value);
  }
  return values;
}

std::vector<std::string> fields(const std::string& record) {
  std::vector<std::string> out;
  std::istringstream in(record);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  return out;
}

TEST(PassRecords, EveryPassAppendsOneRecordUnderOneHeader) {
  Station st;
  stockPass(st);
  RunResult first = st.run({.when = "1995-04-20 21:45:10"});
  ASSERT_EQ(0, first.status) << first.console;
  // Sent 5 + 2 secure bags; received A, DUP, TVLIST and the bag; missed GONE and the second
  // bag (ROSE2 is excluded); extra: ROSE1. Routing: ROSE1 excluded, DUP a duplicate, TVLIST
  // kept, A and the bag moved.
  const std::string firstRecord =
      record("normal", "7,0,0,4,2,1,2,0,0,1,0,0,1,0,0,1,2,1,1,0,0,2,1,1,1,71");
  EXPECT_EQ(std::vector<std::string>({firstRecord}), passRecords(st));
  // The counters are the statistics block's, column for column.
  std::vector<std::string> columns = fields(passRecords(st)[0]);
  EXPECT_EQ(consoleCounters(first.console),
            std::vector<std::string>(columns.begin() + 4, columns.begin() + 25));

  // A later pass appends below it; an early end leaves a record too.
  st.addIncoming("B.TXT", "bbb\n");
  st.writeUploadList({"B.TXT"});
  RunResult second = st.run({.when = "1995-04-21 08:00:00"});
  ASSERT_EQ(0, second.status) << second.console;
  st.remove("lists/UPLD.LST");
  st.addIncoming("C.TXT", "ccc\n");
  RunResult third = st.run({.when = "1995-04-21 09:30:00"});
  ASSERT_EQ(0, third.status) << third.console;
  EXPECT_EQ(std::vector<std::string>(
                {firstRecord,
                 // B.TXT and the two bags sent; TVLIST.TXT, kept in place, is an extra file
                 // now and kept again.
                 record("normal", "3,0,0,1,2,0,2,0,0,0,0,0,1,0,0,1,2,0,1,0,0,1,0,0,1,33",
                        "1995-04-21,08:00:00,111"),
                 record("no-upload-list", "0,0,0,0,0,0,0,0,0,0,0,0,1,0,0,1,0,0,0,0,0,0,0,0,0,0",
                        "1995-04-21,09:30:00,111")}),
            passRecords(st));
}

TEST(PassRecords, StoppedPassRecordsItsCodeAndWhatItCounted) {
  Station st;
  st.setConfig({{8, "../nowhere"}});
  st.addIncoming("0000FFFF.PKT", "pkt\n");
  st.addIncoming("A.TXT", "aaa\n");
  st.writeUploadList({"0000FFFF.PKT", "A.TXT"});
  st.write("lists/SECURE.LST", "");
  RunResult r = st.run();
  ASSERT_EQ(255, r.status) << r.console;
  // The packet moved before A.TXT's move stopped the pass; A.TXT stayed: kept.
  EXPECT_EQ(std::vector<std::string>(
                {record("stopped-3", "2,1,1,2,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,1,0,0,1,0")}),
            passRecords(st));
}

// A stop in the copy batch's commit after a later file was dealt with: in a sticky incoming
// directory the pass, run as another user, deletes that user's duplicate Z.TXT while routing,
// then may not delete the source of A.TXT, copied whole, when the batch commits. A.TXT, the
// file whose deletion stopped the run, stayed in incoming: kept; Z.TXT is a duplicate deleted.
// A dry run stops where the pass does.
TEST(PassRecords, StopInTheCopyCommitCountsTheFileItStoppedOn) {
  if (!canRunAsNobody()) GTEST_SKIP() << "needs root and setpriv";
  Station st, dry;
  for (Station* s : {&st, &dry}) {
    s->setConfig({{16, "Y"}});
    s->addIncoming({{"A.TXT", "aaa\n"}, {"Z.TXT", "zzz\n"}});
    s->writeUploadList({"A.TXT", "Z.TXT"});
    s->write("lists/SECURE.LST", "");
    s->write("prog/DWARD.PRC", crlf({catalogueLine("Z", "TXT", "zzz\n", "110", "20:00", 'M')}));
    s->openToAll();
    s->chmod("in", 01777);
    ASSERT_EQ(0, ::chown(s->path("in/Z.TXT").c_str(), 65534, 65534));
  }
  RunResult r = st.run({.when = "1995-04-20 21:45:10", .prefix = asNobody()});
  expectDryRunAgrees(dry, r, "sticky incoming directory, copy", asNobody());
  ASSERT_EQ(255, r.status) << r.console;
  EXPECT_EQ("Run stopped: Access denied (error 5: Operation not permitted) deleting ../in/A.TXT\n",
            stopLineOf(r.console))
      << r.console;
  EXPECT_EQ(std::vector<std::string>({"A.TXT"}), st.list("in"));
  EXPECT_EQ("aaa\n", st.read("other/A.TXT"));
  EXPECT_EQ(std::vector<std::string>(
                {record("stopped-5", "2,0,0,2,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,0,1,0,1,0")}),
            passRecords(st));
}

// A stop in the flush after the last move, with no file in hand: every file moved, none kept.
TEST(PassRecords, StopInTheFlushAfterTheMovesKeepsNoFile) {
  if (!haveTool("strace")) GTEST_SKIP() << "needs strace";
  Station st;
  st.addIncoming({{"A.TXT", "aaa\n"}, {"B.TXT", "bbb\n"}});
  st.writeUploadList({"A.TXT", "B.TXT"});
  st.write("lists/SECURE.LST", "");
  RunResult r = st.run({.when = "1995-04-20 21:45:10",
                        .prefix = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fsync",
                                   "-e", "inject=fsync:error=EIO"}});
  ASSERT_EQ(255, r.status) << r.console;
  EXPECT_EQ("Run stopped: General failure (error 31: Input/output error) flushing ../in\n",
            stopLineOf(r.console))
      << r.console;
  EXPECT_EQ(std::vector<std::string>({"A.TXT", "B.TXT"}), st.list("other"));
  EXPECT_EQ(std::vector<std::string>(
                {record("stopped-31", "2,0,0,2,0,0,0,0,0,0,0,0,0,0,0,1,0,0,0,0,0,2,0,0,0,0")}),
            passRecords(st));
}

TEST(PassRecords, RecordIsNeverWrittenThroughASymlink) {
  Station st;
  st.addIncoming("A.TXT", "aaa\n");
  st.writeUploadList({"A.TXT"});
  st.write("lists/SECURE.LST", "");
  st.write("prog/VICTIM", "keep\n");
  std::filesystem::create_symlink("../prog/VICTIM", st.path("report/DWARD.CSV"));
  RunResult r = st.run();
  EXPECT_EQ(0, r.status);
  EXPECT_NE(std::string::npos,
            r.console.find("\nPass record not written: Access denied (error 5) appending "
                           "../report/DWARD.CSV\n"))
      << r.console;
  EXPECT_EQ("keep\n", st.read("prog/VICTIM"));
  EXPECT_EQ(std::vector<std::string>{}, st.list("in"));
}

// ---- The metrics file. ----

// Every line of a textfile: "# HELP name text", "# TYPE name gauge", or a sample
// `name{label="value",...} number`; each sample's name has its TYPE line before it. Returns the
// samples by their name and labels, or one "<...>" entry naming the first bad line.
// The end of the name that starts at `at` (a metric's name, with colons, or a label's), or `at`
// itself when none starts there.
std::size_t nameEnd(std::string_view line, std::size_t at, bool colons) {
  auto first = [&](char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || (colons && c == ':');
  };
  if (at >= line.size() || !first(line[at])) return at;
  while (++at < line.size() &&
         (first(line[at]) || std::isdigit(static_cast<unsigned char>(line[at]))))
    ;
  return at;
}

// The end of the label set `{name="value",...}` that starts at `at`, or npos when it is bad.
std::size_t labelsEnd(std::string_view line, std::size_t at) {
  do {
    std::size_t name = nameEnd(line, ++at, false);
    if (name == at || line.substr(name, 2) != "=\"") return std::string_view::npos;
    for (at = name + 2; at < line.size() && line[at] != '"'; ++at)
      if (line[at] == '\\' && ++at == line.size()) return std::string_view::npos;
    if (at++ >= line.size()) return std::string_view::npos;
  } while (at < line.size() && line[at] == ',');
  return at < line.size() && line[at] == '}' ? at + 1 : std::string_view::npos;
}

std::map<std::string, std::string> readTextfile(const std::string& text) {
  std::map<std::string, std::string> samples;
  std::map<std::string, int> typed;
  if (text.empty() || text.back() != '\n') return {{"<unended>", text}};
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::string_view l(line);
    if (l.starts_with("# HELP ")) {
      std::size_t end = nameEnd(l, 7, true);
      if (end > 7 && end + 1 < l.size() && l[end] == ' ' &&
          !std::isspace(static_cast<unsigned char>(l[end + 1])))
        continue;
    }
    if (l.starts_with("# TYPE ")) {
      std::size_t end = nameEnd(l, 7, true);
      std::string_view kind = l.substr(std::min(end + 1, l.size()));
      if (end > 7 && end < l.size() && l[end] == ' ' && (kind == "gauge" || kind == "counter")) {
        if (++typed[std::string(l.substr(7, end - 7))] > 1) return {{"<second TYPE>", line}};
        continue;
      }
    }
    std::size_t name = nameEnd(l, 0, true), labels = name;
    if (labels < l.size() && l[labels] == '{') labels = labelsEnd(l, labels);
    if (name == 0 || labels == std::string_view::npos || labels + 1 >= l.size() ||
        l[labels] != ' ' || l.find_first_of(" \t\r\f\v", labels + 1) != std::string_view::npos)
      return {{"<bad line>", line}};
    if (!typed.count(std::string(l.substr(0, name)))) return {{"<no TYPE before>", line}};
    char* end = nullptr;
    std::string value(l.substr(labels + 1));
    std::strtod(value.c_str(), &end);
    if (*end != '\0') return {{"<bad value>", line}};
    samples[std::string(l.substr(0, labels))] = value;
  }
  return samples;
}

std::map<std::string, std::string> metricsOf(const Station& st, const std::string& file) {
  return readTextfile(st.read(file));
}

TEST(PassRecords, TextfileReaderRefusesWhatTheCollectorWouldRefuse) {
  EXPECT_EQ(1u, readTextfile("# TYPE a gauge\na 1\n").size());
  EXPECT_EQ(1u, readTextfile("# TYPE a gauge\na{k=\"v\"} 0.5\n").count("a{k=\"v\"}"));
  for (const char* bad :
       {"a 1\n", "# TYPE a gauge\na 1", "# TYPE a gauge\na one\n", "# TYPE a gauge\na{k=v} 1\n",
        "# TYPE a gauge\na 1\r\n", "# TYPE a gauge\n# TYPE a gauge\na 1\n", "# TYPE 1a gauge\n"})
    EXPECT_EQ('<', readTextfile(bad).begin()->first[0]) << bad;
}

TEST(PassRecords, MetricsFileOfANormalPassThenOfAStoppedOne) {
  Station st;
  stockPass(st);
  std::filesystem::create_directory(st.path("metrics"));
  RunResult r =
      st.run({.when = "2026-12-20 10:00:00", .args = {"--metrics", "../metrics/dishward.prom"}});
  ASSERT_EQ(0, r.status) << r.console;
  std::map<std::string, std::string> m = metricsOf(st, "metrics/dishward.prom");
  const long start = static_cast<long>(utc("2026-12-20 10:00:00"));
  long lastRun = std::atol(m["dishward_last_run_timestamp_seconds"].c_str());
  EXPECT_LE(start, lastRun);
  EXPECT_GT(start + 60, lastRun);
  EXPECT_EQ(m["dishward_last_run_timestamp_seconds"], m["dishward_last_success_timestamp_seconds"]);
  EXPECT_EQ("0", m["dishward_last_exit_status"]);
  EXPECT_TRUE(isTwoDecimals(m["dishward_pass_duration_seconds"]))
      << m["dishward_pass_duration_seconds"];
  EXPECT_EQ("4", m["dishward_files{kind=\"received\"}"]);
  EXPECT_EQ("2", m["dishward_files{kind=\"missed\"}"]);
  EXPECT_EQ("1", m["dishward_files{kind=\"excluded\"}"]);
  EXPECT_EQ("1", m["dishward_files{kind=\"duplicate\"}"]);
  EXPECT_EQ("2", m["dishward_files{kind=\"moved\"}"]);
  EXPECT_EQ("1", m["dishward_files{kind=\"kept\"}"]);
  EXPECT_EQ("0.7143", m["dishward_reception_ratio"]);  // (1 excluded + 4) of 7
  EXPECT_EQ("1", m["dishward_incoming_files"]);        // TVLIST.TXT, kept
  EXPECT_EQ("1", m["dishward_last_pass_end{end=\"normal\"}"]);
  EXPECT_EQ("1", m["dishward_passes_total{end=\"normal\"}"]);
  EXPECT_EQ("2", m["dishward_files_total{kind=\"moved\"}"]);
  EXPECT_EQ(28u, m.size());
  EXPECT_EQ(std::vector<std::string>{"dishward.prom"}, st.list("metrics"));

  // A stopped pass a day later: its own run time and status, the success time kept.
  st.setConfig({{8, "../nowhere"}});
  st.addIncoming("B.TXT", "bbb\n");
  st.writeUploadList({"B.TXT"});
  RunResult stopped =
      st.run({.when = "2026-12-21 10:00:00", .args = {"--metrics=../metrics/dishward.prom"}});
  ASSERT_EQ(255, stopped.status) << stopped.console;
  std::map<std::string, std::string> s = metricsOf(st, "metrics/dishward.prom");
  EXPECT_EQ("255", s["dishward_last_exit_status"]);
  EXPECT_LE(start + 86400, std::atol(s["dishward_last_run_timestamp_seconds"].c_str()));
  EXPECT_EQ(m["dishward_last_success_timestamp_seconds"],
            s["dishward_last_success_timestamp_seconds"]);
  EXPECT_EQ(0u, s.count("dishward_reception_ratio"));  // stopped before the statistics
  EXPECT_EQ("1", s["dishward_files{kind=\"received\"}"]);
  EXPECT_EQ("0", s["dishward_last_pass_end{end=\"normal\"}"]);
  EXPECT_EQ("1", s["dishward_last_pass_end{end=\"stopped\"}"]);
  // The counters go on from the file replaced.
  EXPECT_EQ("1", s["dishward_passes_total{end=\"normal\"}"]);
  EXPECT_EQ("1", s["dishward_passes_total{end=\"stopped\"}"]);
  EXPECT_EQ("2", s["dishward_files_total{kind=\"moved\"}"]);
  EXPECT_EQ(27u, s.size());
  EXPECT_EQ(std::vector<std::string>{"dishward.prom"}, st.list("metrics"));
}

// node_exporter reads the metrics file as a user of its own: a pass under umask 077 (the units'),
// as root or as the station's owner, writes it 0644, new or over a 0600 one; its other files
// keep the umask.
std::string modeOf(const std::string& path) {
  char text[8];
  std::snprintf(text, sizeof text, "%o",
                static_cast<unsigned>(std::filesystem::status(path).permissions()));
  return text;
}

TEST(PassRecords, MetricsFileReadableByAllWhateverTheUmask) {
  namespace fs = std::filesystem;
  const std::vector<std::string> umask077 = {"sh", "-c", "umask 077 && exec \"$@\"", "sh"};
  for (bool asOwner : {false, true}) {
    if (asOwner && !canRunAsNobody()) continue;
    Station st;
    stockPass(st);
    fs::create_directory(st.path("metrics"));
    st.openToAll();
    std::vector<std::string> prefix = asOwner ? asNobody() : std::vector<std::string>{};
    prefix.insert(prefix.end(), umask077.begin(), umask077.end());
    for (const char* when : {"2026-12-20 10:00:00", "2026-12-20 10:15:00"}) {
      if (fs::exists(st.path("metrics/dishward.prom")))
        fs::permissions(st.path("metrics/dishward.prom"), fs::perms(0600));
      RunResult r = st.run(
          {.when = when, .prefix = prefix, .args = {"--metrics", "../metrics/dishward.prom"}});
      ASSERT_EQ(0, r.status) << r.console << r.errors;
      EXPECT_EQ("644", modeOf(st.path("metrics/dishward.prom")))
          << (asOwner ? "as the owner at " : "as root at ") << when;
      EXPECT_EQ("600", modeOf(st.path("report/DWARD.CSV")));
    }
    EXPECT_EQ(std::vector<std::string>{"dishward.prom"}, st.list("metrics"));
  }
}

// What `promtool check metrics` says of a metrics file ("" when it finds nothing wrong), or
// nullopt without promtool.
std::optional<std::string> promtoolVerdict(const Station& st, const std::string& file) {
  if (!haveTool("promtool")) return std::nullopt;
  std::string out = st.path("promtool.out");
  std::string cmd = "promtool check metrics <'" + st.path(file) + "' >'" + out +
                    "' 2>&1 || echo failed >>'" + out + "'";
  if (std::system(cmd.c_str()) != 0) return "<promtool did not run>";
  return st.read("promtool.out");
}

// How a pass ended, one series per end. A pass that did nothing because something is missing
// (the configuration, the upload list, the incoming directory) is no success: the last success
// time stays the file's. The files left in incoming; no reception ratio without one to give.
// Every file passes promtool's check.
TEST(PassRecords, MetricsFileOfEveryEnd) {
  static const struct {
    const char* name;
    void (*layOut)(Station&);
    int status;
    const char* end;
    bool success;
    const char* incoming;  // dishward_incoming_files; nullptr: not in the file
    const char* ratio;     // dishward_reception_ratio; nullptr: not in the file
  } cases[] = {
      {"normal", stockPass, 0, "normal", true, "1", "0.7143"},
      {"idle", [](Station&) {}, 0, "no-files", true, "0", nullptr},
      {"nothing announced",
       [](Station& st) {
         st.addIncoming("A.TXT", "aaa\n");
         st.writeUploadList({});
       },
       0, "normal", true, "0", nullptr},
      {"missing configuration", [](Station& st) { st.remove("prog/DWARD.CFG"); }, 0, "no-config",
       false, nullptr, nullptr},
      {"missing upload list", [](Station& st) { st.addIncoming("A.TXT", "aaa\n"); }, 0,
       "no-upload-list", false, "1", nullptr},
      {"incoming directory missing",
       [](Station& st) {
         st.setConfig({{6, "../nowhere"}});
       },
       0, "no-incoming", false, nullptr, nullptr},
      {"failed",
       [](Station& st) {
         st.setConfig({{8, "../nowhere"}});
         st.addIncoming("A.TXT", "aaa\n");
         st.writeUploadList({"A.TXT"});
       },
       255, "stopped", false, "1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station st;
    c.layOut(st);
    st.write("prog/m.prom",
             "# TYPE dishward_last_success_timestamp_seconds gauge\n"
             "dishward_last_success_timestamp_seconds 1000\n");
    RunResult r =
        st.run({.when = "2026-12-20 10:00:00", .args = {"--quiet", "--metrics", "m.prom"}});
    ASSERT_EQ(c.status, r.status) << r.console;
    std::map<std::string, std::string> m = metricsOf(st, "prog/m.prom");
    // DWARD.CSV names the same end (a stop with its code), once the configuration is read.
    EXPECT_EQ(std::string(c.end) != "no-config", st.exists("report/DWARD.CSV"));
    std::vector<std::string> records = passRecords(st);
    ASSERT_EQ(1u, records.size());
    if (st.exists("report/DWARD.CSV")) {
      EXPECT_EQ(std::string(c.end) + (c.status ? "-" : " "),
                endAndDispositions(records[0]).substr(0, std::string(c.end).size() + 1));
    }
    EXPECT_EQ(c.success ? m["dishward_last_run_timestamp_seconds"] : "1000",
              m["dishward_last_success_timestamp_seconds"]);
    EXPECT_EQ(std::to_string(c.status), m["dishward_last_exit_status"]);
    for (const char* end :
         {"normal", "no-files", "no-incoming", "no-upload-list", "no-config", "stopped"}) {
      bool mine = std::string(end) == c.end;
      EXPECT_EQ(mine ? "1" : "0", m["dishward_last_pass_end{end=\"" + std::string(end) + "\"}"])
          << end;
      EXPECT_EQ(mine ? "1" : "0", m["dishward_passes_total{end=\"" + std::string(end) + "\"}"])
          << end;
    }
    EXPECT_EQ(c.incoming ? c.incoming : "<none>",
              m.count("dishward_incoming_files") ? m["dishward_incoming_files"] : "<none>");
    EXPECT_EQ(c.ratio ? c.ratio : "<none>",
              m.count("dishward_reception_ratio") ? m["dishward_reception_ratio"] : "<none>");
    std::optional<std::string> verdict = promtoolVerdict(st, "prog/m.prom");
    if (verdict) {
      EXPECT_EQ("", *verdict) << st.read("prog/m.prom");
    }
  }
  if (!haveTool("promtool")) std::cout << "promtool is not installed: not checked by it\n";
}

// Two stations that share one collector directory: each labels its series with its name, so
// no series of one is a series of the other, and the collector keeps both.
TEST(PassRecords, StationLabelKeepsTwoStationsApart) {
  ScratchDir collector("dw-collector");
  std::map<std::string, std::string> series[2];
  const char* const names[] = {"north", "south"};
  for (int k = 0; k < 2; ++k) {
    Station st;
    st.addIncoming("A.TXT", "aaa\n");
    st.writeUploadList({"A.TXT"});
    std::string file = (collector.dir / (std::string(names[k]) + ".prom")).string();
    RunResult r = st.run({.args = {"--metrics", file, "--metrics-station", names[k]}});
    ASSERT_EQ(0, r.status) << r.console;
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    series[k] = readTextfile(text.str());
    ASSERT_FALSE(series[k].empty());
    const std::string label = "station=\"" + std::string(names[k]) + "\"";
    for (const auto& [name, value] : series[k])
      EXPECT_NE(std::string::npos, name.find("{" + label)) << name;
    EXPECT_EQ("1", series[k]["dishward_last_pass_end{" + label + ",end=\"normal\"}"]);
  }
  for (const auto& [name, value] : series[0]) EXPECT_EQ(0u, series[1].count(name)) << name;
  EXPECT_EQ(series[0].size(), series[1].size());
}

TEST(PassRecords, MetricsOfAFirstPassThatFailsAndOfAMetricsFileThatCannotBeWritten) {
  Station st;
  st.remove("prog/DWARD.CFG");
  st.write("prog/DWARD.CFG", crlf({"only", "three", "lines"}));
  RunResult r = st.run({.args = {"--metrics", "m.prom"}});
  EXPECT_EQ(255, r.status);
  std::map<std::string, std::string> m = metricsOf(st, "prog/m.prom");
  EXPECT_EQ("0", m["dishward_last_success_timestamp_seconds"]);  // never a success
  EXPECT_EQ("255", m["dishward_last_exit_status"]);
  EXPECT_EQ(26u, m.size());  // no reception ratio, incoming unknown
  // The configuration never reached its end: the report directory is unknown, no record.
  EXPECT_EQ(std::vector<std::string>{}, st.list("report"));

  Station other;
  other.addIncoming("A.TXT", "aaa\n");
  other.writeUploadList({"A.TXT"});
  other.write("lists/SECURE.LST", "");
  RunResult w = other.run({.args = {"--quiet", "--metrics", "../nodir/m.prom"}});
  EXPECT_EQ(0, w.status);
  EXPECT_EQ("Metrics file not written: Path not found (error 3) replacing ../nodir/m.prom\n",
            w.console);
  EXPECT_EQ(std::vector<std::string>{"A.TXT"}, other.list("other"));
}

}  // namespace
}  // namespace dwtest
