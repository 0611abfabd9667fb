#pragma once
// PDFs made by the headless office suite: one `soffice --convert-to pdf` run per document, with a fresh private
// profile (so it never meets an instance that the user runs, or one that was cancelled) and a private output
// folder, as a child in its own process group that cancellation kills at once.
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace orv::word {

class OfficeSuiteConverter {
 public:
  // program: the suite's executable; work_root: a private folder for the profiles and outputs of the runs.
  OfficeSuiteConverter(std::string program, std::filesystem::path work_root);

  // `soffice` on PATH, or nothing.
  static std::optional<std::string> Find();
  // The argument vector of one run.
  std::vector<std::string> CommandFor(const std::filesystem::path& source, const std::filesystem::path& profile,
                                      const std::filesystem::path& out_dir) const;
  // Writes the PDF of `source` to `part`. Throws base::OperationCancelled when `stop` fires (the run's process
  // group is killed), base::IoError "OfficeSuite: converting <name> to PDF failed (exit status N)." or
  // "OfficeSuite: no PDF was written for <name>.".
  void Convert(const std::filesystem::path& source, const std::filesystem::path& part, std::stop_token stop) const;

 private:
  std::string program_;
  std::filesystem::path work_root_;
};

}  // namespace orv::word
