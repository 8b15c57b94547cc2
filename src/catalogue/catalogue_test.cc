/*
 * Checks the catalogue code at two levels. Tables of literal cases drive the field formatters, the
 * line builder and its reader directly. The fixture then writes real files and matching directory
 * entries, runs buildCatalogue on them, and compares the sorted lines, the records, the console
 * text and the trace file. Entries keep the order in which they were added while lines and records
 * come out sorted, so an index into one does not fit the other unless the names were chosen to
 * sort that way.
 */
#include "catalogue/catalogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/platform.h"

#include "unit/scratch.h"

namespace dw {
namespace {

namespace fs = std::filesystem;

// Packs the year since 1980 above bit 9, the month in bits 5 to 8 and the day in bits 0 to 4:
// 1995-04-20 is 15 * 512 + 4 * 32 + 20 = 7828. Nothing is range-checked, so a month above 15 would
// spill into the year.
constexpr std::uint16_t dosDate(unsigned year, unsigned month, unsigned day) {
  return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// Seconds are stored halved, so an odd second is lost: 5 and 4 give the same word. Cases that
// expect their own time back need even seconds.
constexpr std::uint16_t dosTime(unsigned hours, unsigned minutes, unsigned seconds) {
  return static_cast<std::uint16_t>((hours << 11) | (minutes << 5) | (seconds / 2));
}

// The dot is looked for in the first nine characters only; in ABCDEFGH.TXT it stands at index 8,
// the last place that counts. The unpadded "A.B" must give the same field as its padded form.
TEST(CatalogueFields, NameSplitsIntoNamePartAndExtension) {
  static const struct {
    const char* entry;
    const char* field;
  } cases[] = {
      {"README.TXT  ", "README   TXT"}, {"A.B         ", "A        B  "},
      {"ABCDEFGH.TXT", "ABCDEFGH TXT"}, {"README      ", "README      "},
      {"ABCDEFGH    ", "ABCDEFGH    "}, {"X.Y         ", "X        Y  "},
      {"PCUSENET.001", "PCUSENET 001"}, {"A.B", "A        B  "},
      {"AB.C        ", "AB       C  "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field, splitFileName(c.entry)) << c.entry;
}

TEST(CatalogueFields, SizeIsRightAlignedInEightCharacters) {
  static const struct {
    std::int64_t size;
    const char* field;
  } cases[] = {
      {0, "       0"},
      {1234, "    1234"},
      {99'999'999, "99999999"},
      // From 100,000,000 bytes on: whole KiB, then whole MiB once KiB need 9 characters.
      {100'000'000, "  97656K"},
      {4'294'967'295, "4194303K"},
      {10'239'999'999, "9999999K"},
      {10'240'000'000, "   9765M"},
      {1'099'511'627'776, "1048576M"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.field, formatFileSize(c.size)) << c.size;
}

// Words that are no real date or time are formatted bit by bit, not rejected. 0x01FF holds year 0,
// month 15 and day 31, and a time word of all ones gives 31:63:62.
TEST(CatalogueFields, DateTimeAndCrcTexts) {
  static const struct {
    std::uint16_t word;
    const char* text;
  } dates[] = {
      {dosDate(1995, 5, 1), "05/01/1995"},
      {dosDate(1995, 4, 20), "04/20/1995"},
      {dosDate(1995, 12, 1), "12/01/1995"},
      {dosDate(1999, 1, 31), "01/31/1999"},
      {0xFF9F, "12/31/2107"},
      {0x0000, "00/00/1980"},
      {0x01FF, "15/31/1980"},
  };
  for (const auto& c : dates) EXPECT_EQ(c.text, formatFileDate(c.word)) << c.word;

  static const struct {
    std::uint16_t word;
    const char* text;
  } times[] = {
      {dosTime(0, 0, 0), "00:00:00"},
      {dosTime(9, 5, 4), "09:05:04"},
      {dosTime(12, 34, 6), "12:34:06"},
      {dosTime(23, 59, 58), "23:59:58"},
      {1, "00:00:02"},
      {29, "00:00:58"},
      {0xFFFF, "31:63:62"},
  };
  for (const auto& c : times) EXPECT_EQ(c.text, formatFileTime(c.word)) << c.word;

  static const struct {
    std::uint32_t crc;
    const char* text;
  } crcs[] = {
      {0, "00000000"},
      {0x0A1B2C3D, "0A1B2C3D"},
      {0xCBF43926, "CBF43926"},
      {0xFFFFFFFF, "FFFFFFFF"},
  };
  for (const auto& c : crcs) EXPECT_EQ(c.text, formatCrc(c.crc)) << c.crc;
}

TEST(CatalogueFields, LineHasTheFieldsAtTheirPositions) {
  CatalogueRecord r{"README   TXT", "    1234", "04/20/1995", "21:30:04",
                    "0A1B2C3D",     "110",      "21:45",      'M'};
  EXPECT_EQ("README   TXT     1234 04/20/1995 21:30:04 0A1B2C3D 110 21:45 M  ",
            composeCatalogueLine(r));
  // A short day number is padded on the right to three characters, so the stamp stays in its
  // column; a blank action leaves column 61 blank.
  r.day = "7  ";
  r.action = ' ';
  EXPECT_EQ("README   TXT     1234 04/20/1995 21:30:04 0A1B2C3D 7   21:45    ",
            composeCatalogueLine(r));
}

TEST(CatalogueFields, TheLayoutTableReadsBackWhatTheBuilderWrote) {
  CatalogueRecord r{"README   TXT", "    1234", "04/20/1995", "21:30:04",
                    "0A1B2C3D",     "110",      "21:45",      'M'};
  std::string line = composeCatalogueLine(r);
  EXPECT_EQ(r.name, lineField(line, kLineFields.name));
  EXPECT_EQ(r.size, lineField(line, kLineFields.size));
  EXPECT_EQ(r.date, lineField(line, kLineFields.date));
  EXPECT_EQ(r.time, lineField(line, kLineFields.time));
  EXPECT_EQ(r.crc, lineField(line, kLineFields.crc));
  EXPECT_EQ(r.day, lineField(line, kLineFields.day));
  EXPECT_EQ(r.stamp, lineField(line, kLineFields.stamp));
  EXPECT_EQ("M", lineField(line, kLineFields.action));
  EXPECT_EQ("README   TXT     1234 04/20/1995 21:30:04 0A1B2C3D",
            line.substr(0, kDuplicateKeyLength));
  EXPECT_EQ("README", lineField(line, kNamePartField).substr(0, 6));
  EXPECT_EQ("TXT", lineField(line, kExtensionField));
  // A line cut short gives what it holds of a field, and nothing past its end.
  EXPECT_EQ("", lineField("README   TXT ", kLineFields.size));
  // The size field starts at 13 and this line has 15 characters, so two blanks are left of it. The
  // 13-character line above ends just before the field and gives nothing.
  EXPECT_EQ("  ", lineField("README   TXT   ", kLineFields.size));
  EXPECT_EQ("11", lineField(line.substr(0, 53), kLineFields.day));
}

// The catalogue phase run in a scratch directory that holds the incoming files.
class CataloguePhase : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    fs::create_directory("in");
    state_.config[6] = "in";
    // This date is day 31 + 28 + 31 + 20 = 110 of its year, the day field expected in the lines
    // below; the stamp field shows the clock time without its seconds.
    state_.start = {"04-20-1995", "21:45:10", 0};
  }
  // Adds a directory entry; `content` == nullptr leaves no file behind it.
  void add(const std::string& name, const char* content, std::int64_t size, std::uint16_t date,
           std::uint16_t time) {
    if (content) std::ofstream("in/" + name, std::ios::binary) << content;
    DirEntry e{name, size, date, time};
    e.name.resize(12, ' ');
    state_.entries.push_back(e);
    // The catalogue code loops up to totalFiles and indexes `entries` with it, so the count must
    // follow each entry added.
    state_.totalFiles = state_.countedFiles = static_cast<int>(state_.entries.size());
  }

  RunState state_;
};

TEST_F(CataloguePhase, CataloguesSortsAndSplitsEveryEntry) {
  add("PCUSENET.001", "hello world\n", 12, dosDate(1995, 4, 20), dosTime(21, 44, 58));
  add("README.TXT", "The quick brown fox jumps over the lazy dog", 43, dosDate(1995, 4, 20),
      dosTime(21, 30, 4));
  // Gone since the scan: no CRC at all (the field blank, the open's code kept), neither
  // 00000000 nor the previous file's.
  add("GONE.ZIP", nullptr, 5000, dosDate(1995, 4, 18), dosTime(6, 0, 0));
  add("X.Y", "PCUSENET bag\r\n", 14, dosDate(1995, 4, 20), dosTime(21, 30, 4));
  add("README", "abc", 3, dosDate(1995, 5, 1), dosTime(9, 5, 4));
  add("A.B", "a", 1, dosDate(1980, 1, 1), dosTime(0, 0, 0));
  add("EMPTY", "", 0, dosDate(1995, 4, 19), dosTime(12, 34, 6));
  add("ABCDEFGH.TXT", "123456789", 9, 0xFF9F, dosTime(23, 59, 58));
  const std::vector<DirEntry> entries = state_.entries;

  buildCatalogue(state_);

  // Checksums are computed before the sort, so the messages come in directory order, unlike the
  // lines below.
  EXPECT_EQ(
      "Checking the CRC-32 value of in/PCUSENET.001\n"
      "Checking the CRC-32 value of in/README.TXT\n"
      "Checking the CRC-32 value of in/GONE.ZIP\n"
      "Checking the CRC-32 value of in/X.Y\n"
      "Checking the CRC-32 value of in/README\n"
      "Checking the CRC-32 value of in/A.B\n"
      "Checking the CRC-32 value of in/EMPTY\n"
      "Checking the CRC-32 value of in/ABCDEFGH.TXT\n" +
          kSeparatorLine + "\n",
      console);
  // Lines sort by their bytes, and a blank comes before letters: README without an extension
  // precedes README.TXT. EMPTY shows 00000000, the true CRC-32 of no bytes, while the missing
  // GONE.ZIP has a blank field.
  const std::vector<std::string> expected = {
      "A        B          1 01/01/1980 00:00:00 E8B7BE43 110 21:45    ",
      "ABCDEFGH TXT        9 12/31/2107 23:59:58 CBF43926 110 21:45    ",
      "EMPTY               0 04/19/1995 12:34:06 00000000 110 21:45    ",
      "GONE     ZIP     5000 04/18/1995 06:00:00          110 21:45    ",
      "PCUSENET 001       12 04/20/1995 21:44:58 AF083B2D 110 21:45    ",
      "README              3 05/01/1995 09:05:04 352441C2 110 21:45    ",
      "README   TXT       43 04/20/1995 21:30:04 414FA339 110 21:45    ",
      "X        Y         14 04/20/1995 21:30:04 147037D1 110 21:45    ",
  };
  EXPECT_EQ(expected, state_.lines);
  ASSERT_EQ(expected.size(), state_.records.size());
  // Splitting the sorted lines back must lose nothing: each record, composed again, has to give
  // the line at its own index.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(expected[i], composeCatalogueLine(state_.records[i])) << i;
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(i == 3 ? kFileNotFound : 0, state_.records[i].crcError) << expected[i];
  const CatalogueRecord& r = state_.records[6];
  EXPECT_EQ("README   TXT|      43|04/20/1995|21:30:04|414FA339|110|21:45| ",
            r.name + "|" + r.size + "|" + r.date + "|" + r.time + "|" + r.crc + "|" + r.day + "|" +
                r.stamp + "|" + r.action);
  // The entries keep their directory order.
  ASSERT_EQ(entries.size(), state_.entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i)
    EXPECT_EQ(entries[i].name, state_.entries[i].name) << i;
  // The phase writes several trace messages, yet only the last is expected in the file.
  std::ifstream trace("DWARD.DBG", std::ios::binary);
  std::string traceText((std::istreambuf_iterator<char>(trace)), {});
  EXPECT_EQ("Dishward v 1.01 : Debug Code = Data Complete\r\n", traceText);
}

// The day field holds three characters, so of 11679 only 679 appears in the line, while
// dayNumberText keeps the whole number.
TEST_F(CataloguePhase, DayFieldOfALongDayNumberKeepsItsLastDigits) {
  state_.start = {"12-22-2026", "08:03:59", 0};
  add("ONE.TXT", "123456789", 9, dosDate(2026, 12, 22), dosTime(8, 0, 0));
  buildCatalogue(state_);
  EXPECT_EQ("11679", state_.dayNumberText);
  EXPECT_EQ(std::vector<std::string>(
                {"ONE      TXT        9 12/22/2026 08:00:00 CBF43926 679 08:03    "}),
            state_.lines);
}

// Entries the scan named alone take their size, date and time from the file opened for its
// CRC-32, or from what is at the name when it cannot be opened; with no plain file there the
// fields stay blank with the CRC, never a made-up size or time.
TEST_F(CataloguePhase, EntriesTheScanNamedAloneAreDescribedByTheFileItself) {
  // The expected texts are in UTC. tzset makes the C library take up the new zone, which stays set
  // for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  for (const char* name : {"A.TXT", "EMPTY", "LATE.DAT"}) {
    std::ofstream("in/" + std::string(name), std::ios::binary) << (name[0] == 'A' ? "hello world\n"
                                                                   : name[0] == 'L' ? "123456789"
                                                                                    : "");
  }
  // The odd seconds here and in LATE.DAT come out one lower, 05 as 04 and 59 as 58, because the
  // packed time counts in steps of two.
  ASSERT_TRUE(dwtest::setMtime("in/A.TXT", 798413405, 123));  // 1995-04-20 21:30:05
  ASSERT_TRUE(dwtest::setMtime("in/EMPTY", 315532800));       // 1980-01-01
  ASSERT_TRUE(dwtest::setMtime("in/LATE.DAT", 4354819199));   // 2107-12-31 23:59:59
  // A FIFO exists at its name but is no plain file, so its fields must stay blank. A plain
  // blocking open for reading would hang here, as nothing writes to it.
  ASSERT_EQ(0, ::mkfifo("in/PIPE", 0644));
  for (const char* name : {"A.TXT", "EMPTY", "GONE.ZIP", "LATE.DAT", "PIPE"}) {
    DirEntry e{name, 0, 0, 0};
    e.name.resize(12, ' ');
    // Without this flag the zeros above would be printed as a size of 0 and a date in 1980.
    e.described = false;
    state_.entries.push_back(e);
  }
  state_.totalFiles = state_.countedFiles = static_cast<int>(state_.entries.size());
  buildCatalogue(state_);
  EXPECT_EQ(std::vector<std::string>({
                "A        TXT       12 04/20/1995 21:30:04 AF083B2D 110 21:45    ",
                "EMPTY               0 01/01/1980 00:00:00 00000000 110 21:45    ",
                "GONE     ZIP                                       110 21:45    ",
                "LATE     DAT        9 12/31/2107 23:59:58 CBF43926 110 21:45    ",
                "PIPE                                               110 21:45    ",
            }),
            state_.lines);
  // The identity is the one opened: what routing later checks the file against.
  struct stat st;
  ASSERT_EQ(0, ::stat("in/A.TXT", &st));
  EXPECT_EQ(static_cast<std::uint64_t>(st.st_ino), state_.records[0].identity.inode);
  EXPECT_EQ(123, state_.records[0].identity.mtimeNsec);
  EXPECT_EQ(st.st_ctim.tv_sec, state_.records[0].identity.ctimeSec);
  EXPECT_EQ(12, state_.records[0].identity.size);
}

// The files are opened ahead of their turn, a window at a time: every CRC still belongs to its
// own file, past the window's file and byte limits, with files missing and empty among them.
TEST_F(CataloguePhase, EveryFileGetsItsOwnCrcPastTheReadAheadWindow) {
  std::vector<std::string> contents;
  for (int i = 0; i < 150; ++i) {
    // Files 7, 57 and 107 get a little over 1.5 MiB; of the others, multiples of 3 are empty and
    // the rest grow with i, so file 149 has 149,001 bytes.
    std::size_t size = i % 50 == 7 ? (3u << 19) + i : (i % 3 == 0 ? 0 : 1000u * i + 1);
    if (i == 60) size = 256 * 1024;  // one whole read block, then the end
    std::string content(size, '\0');
    // The pattern starts at a different byte in neighbouring files, so a CRC credited to the wrong
    // non-empty file shows up.
    for (std::size_t k = 0; k < size; ++k) content[k] = static_cast<char>((k * 31 + i) & 0xFF);
    char name[16];
    // Zero-padded numbers make name order equal to i, so after the sort records[i] still belongs
    // to contents[i].
    std::snprintf(name, sizeof name, "F%05d.DAT", i);
    bool gone = i % 41 == 5;  // removed since the scan
    add(name, gone ? nullptr : content.c_str(), static_cast<std::int64_t>(size), 0, 0);
    // add() writes a C string, which ends at the first zero byte, and this pattern contains zeros.
    // The file is therefore written again here, at its full length.
    if (!gone) std::ofstream("in/" + std::string(name), std::ios::binary) << content;
    contents.push_back(gone ? std::string() : content);
  }
  buildCatalogue(state_);
  ASSERT_EQ(contents.size(), state_.records.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    bool gone = i % 41 == 5;
    // A missing CRC reads as eight blanks, not an empty string, because the records are refilled
    // from the fixed-width lines.
    EXPECT_EQ(gone ? "        " : crcText(crcOf(contents[i])), state_.records[i].crc)
        << state_.records[i].name;
    EXPECT_EQ(gone ? kFileNotFound : 0, state_.records[i].crcError) << state_.records[i].name;
  }
}

}  // namespace
}  // namespace dw
