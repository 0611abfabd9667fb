/*
 * Checks the number formatting and the report text against fixed figures, with no measurement of
 * the running process, so the results are the same on any machine. The layout test formats two
 * reports: one with neither components nor a past trim, and one with both, to cover the optional
 * sections absent and present.
 */
#include "service/memory_diagnostics.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

TEST(MemoryDiagnostics, GroupsThousandsCultureInvariantly) {
  EXPECT_EQ(MemoryDiagnostics::Grouped(0, 1), "0.0");
  // In tenths this is 12345672.5; the half rounds up to 12345673, hence the .3.
  EXPECT_EQ(MemoryDiagnostics::Grouped(1234567.25, 1), "1,234,567.3");
  EXPECT_EQ(MemoryDiagnostics::Grouped(999.96, 1), "1,000.0");
  EXPECT_EQ(MemoryDiagnostics::Grouped(1234.4, 0), "1,234");
  EXPECT_EQ(MemoryDiagnostics::Grouped(-2.5, 1), "-2.5");
  // Rounds to zero tenths, so the minus sign must go as well.
  EXPECT_EQ(MemoryDiagnostics::Grouped(-0.01, 1), "0.0");
}

TEST(MemoryDiagnostics, ReportLayout) {
  ProcessMemory m;
  m.WorkingSet = 200 * 1048576LL;
  m.Private = 50 * 1048576LL;
  m.HeapSize = 80 * 1048576LL;  // held, not all of it resident: more than the private figure
  m.HeapInUse = 60 * 1048576LL;
  m.HeapFree = 20 * 1048576LL;
  m.Threads = 7;
  m.Handles = 12;
  const std::string before = MemoryDiagnostics::Format(m, true, false, std::nullopt, 12345.6, {});
  // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
  // PeakWorkingSet and HeapLarge were left unset and print as 0.0 MB.
  EXPECT_EQ(before.rfind("== process ==\r\nworking set (VmRSS)           200.0 MB\r\n"
                         "private (RssAnon + VmSwap)    50.0 MB\r\n"
                         "peak working set (VmHWM)      0.0 MB\r\n"
                         "threads                       7\r\n"
                         "open file descriptors         12\r\n"
                         "== C heap (malloc) ==\r\n"
                         "held from the system          80.0 MB\r\n"
                         "in use                        60.0 MB\r\n"
                         "free inside the arenas        20.0 MB\r\n"
                         "  large blocks (own maps)     0.0 MB\r\n"
                         "== idle trimmer ==\r\n",
                         0),
            0u)
      << before;
  // Nothing of a managed runtime, and no figure derived from two that measure different things.
  for (const char* gone : {"GC", "managed", "native", "-"}) EXPECT_EQ(before.find(gone), std::string::npos) << gone;
  EXPECT_EQ(before.find("== resident components =="), std::string::npos);
  // 12345.6 seconds are rounded, not cut, to 12,346.
  EXPECT_NE(before.find("fts busy                      True\r\ncatalog TOC busy              False\r\n"
                        "seconds since last RPC        12,346\r\ntrims so far                  0\r\n"),
            std::string::npos);
  EXPECT_EQ(before.find("last trim"), std::string::npos);
  EXPECT_EQ(before.substr(before.size() - 2), "\r\n");

  // The second label has 33 characters, beyond the 30 of the padding, so its text is expected to
  // follow directly, as "charsopen".
  const std::vector<ResidentComponent> components = {{"catalog TOC index", "closed"},
                                                     {"a label of more than thirty chars", "open"}};
  const std::string after =
      MemoryDiagnostics::Format(m, false, true, components, 1, TrimFigures{2, 1500.4, 210.25, 90.0});
  EXPECT_NE(after.find("== resident components ==\r\ncatalog TOC index             closed\r\n"
                       "a label of more than thirty charsopen\r\n== idle trimmer ==\r\n"),
            std::string::npos);
  // 210.25 MiB is 2102.5 tenths, which rounds to 210.3, and 1500.4 seconds lose their fraction.
  EXPECT_NE(after.find("trims so far                  2\r\nlast trim                     1,500 s ago\r\n"
                       "  working set before          210.3 MB\r\n  working set after           90.0 MB\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orv::service
