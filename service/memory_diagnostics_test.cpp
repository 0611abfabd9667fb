#include "service/memory_diagnostics.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

TEST(MemoryDiagnostics, GroupsThousandsCultureInvariantly) {
  EXPECT_EQ(MemoryDiagnostics::Grouped(0, 1), "0.0");
  EXPECT_EQ(MemoryDiagnostics::Grouped(1234567.25, 1), "1,234,567.3");
  EXPECT_EQ(MemoryDiagnostics::Grouped(999.96, 1), "1,000.0");
  EXPECT_EQ(MemoryDiagnostics::Grouped(1234.4, 0), "1,234");
  EXPECT_EQ(MemoryDiagnostics::Grouped(-2.5, 1), "-2.5");
  EXPECT_EQ(MemoryDiagnostics::Grouped(-0.01, 1), "0.0");
}

TEST(MemoryDiagnostics, ReportLayout) {
  ProcessMemory m;
  m.WorkingSet = 200 * 1048576LL;
  m.Private = 50 * 1048576LL;
  m.HeapCommitted = 20 * 1048576LL;
  m.Threads = 7;
  const std::string before = MemoryDiagnostics::Format(m, true, false, std::nullopt, 12345.6, {});
  EXPECT_EQ(before.rfind("== process ==\r\nworking set                   200.0 MB\r\n"
                         "private (commit)              50.0 MB\r\n",
                         0),
            0u);
  EXPECT_NE(before.find("threads                       7\r\n"), std::string::npos);
  EXPECT_NE(before.find("native (private - GC commit)  30.0 MB\r\n"), std::string::npos);
  EXPECT_EQ(before.find("== resident components =="), std::string::npos);
  EXPECT_NE(before.find("fts busy                      True\r\ncatalog TOC busy              False\r\n"
                        "seconds since last RPC        12,346\r\ntrims so far                  0\r\n"),
            std::string::npos);
  EXPECT_EQ(before.find("last trim"), std::string::npos);
  EXPECT_EQ(before.substr(before.size() - 2), "\r\n");

  const std::vector<ResidentComponent> components = {{"catalog TOC index", "closed"},
                                                     {"a label of more than thirty chars", "open"}};
  const std::string after =
      MemoryDiagnostics::Format(m, false, true, components, 1, TrimFigures{2, 1500.4, 210.25, 90.0});
  EXPECT_NE(after.find("== resident components ==\r\ncatalog TOC index             closed\r\n"
                       "a label of more than thirty charsopen\r\n== idle trimmer ==\r\n"),
            std::string::npos);
  EXPECT_NE(after.find("trims so far                  2\r\nlast trim                     1,500 s ago\r\n"
                       "  working set before          210.3 MB\r\n  working set after           90.0 MB\r\n"),
            std::string::npos);
}

}  // namespace
}  // namespace orv::service
