/*
 * Turns one source document into a PDF by running the office suite as a child process. Each
 * conversion gets a folder of its own under the work root, the command line sends the suite's
 * profile and output there, and the finished PDF is then moved to the path that the caller named.
 */
#include "word/office_suite_converter.h"

#include "base/cancel.h"
#include "base/errors.h"
#include "base/percent_encoding.h"
#include "platform/child_process.h"
#include "word/word_file_names.h"

namespace orv::word {

namespace fs = std::filesystem;

OfficeSuiteConverter::OfficeSuiteConverter(std::string program, fs::path work_root)
    : program_(std::move(program)), work_root_(std::move(work_root)) {}

std::optional<std::string> OfficeSuiteConverter::Find() { return platform::ChildProcess::FindOnPath("soffice"); }

std::vector<std::string> OfficeSuiteConverter::CommandFor(const fs::path& source, const fs::path& profile,
                                                          const fs::path& out_dir) const {
  // The profile is passed as a file URL, so its path is percent-encoded; out_dir and source stay
  // plain paths.
  return {program_,      "--headless", "--norestore", "--nologo", "--nolockcheck",
          "-env:UserInstallation=file://" + base::PercentEncode(profile.string(), "/"),
          "--convert-to", "pdf",        "--outdir",    out_dir.string(), source.string()};
}

void OfficeSuiteConverter::Convert(const fs::path& source, const fs::path& part, std::stop_token stop) const {
  base::ThrowIfCancelled(stop);
  const std::string name = source.filename().string();
  const fs::path run = work_root_ / NewGuidHex();
  fs::create_directories(run / "profile");
  fs::create_directories(run / "out");
  // Removes the run's folder on return and on a throw. The error_code overload matters: an
  // exception leaving the destructor would end the program.
  struct RemoveRun {
    fs::path run;
    ~RemoveRun() {
      std::error_code ec;
      fs::remove_all(run, ec);
    }
  } remove_run{run};

  // A source whose name begins with "-" would read as an option.
  const fs::path input = source.is_absolute() ? source : fs::absolute(source);
  platform::ChildProcess child = platform::ChildProcess::Start(CommandFor(input, run / "profile", run / "out"));
  const std::optional<int> status = child.Wait(stop);
  if (!status) throw base::OperationCancelled();
  if (*status != 0) {
    throw base::IoError("OfficeSuite: converting " + name + " to PDF failed (exit status " + std::to_string(*status) +
                        ").");
  }
  // The output is looked up by the source's stem, so report.docx must yield report.pdf. Exit
  // status 0 alone is not taken as success.
  const fs::path written = run / "out" / (source.stem().string() + ".pdf");
  std::error_code ec;
  if (!fs::is_regular_file(written, ec)) throw base::IoError("OfficeSuite: no PDF was written for " + name + ".");
  fs::rename(written, part, ec);
  // If the copy fails too, it throws std::filesystem::filesystem_error.
  if (ec) {
    // The private folder may sit on another file system than the cache.
    fs::copy_file(written, part, fs::copy_options::overwrite_existing);
  }
}

}  // namespace orv::word
