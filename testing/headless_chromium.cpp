#include "testing/headless_chromium.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace orv::testing {
namespace {

void SendAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}


// With ORV_BROWSER_FONTS=packaged the browser sees only the fonts that the project's own packages install (the
// font folders a fresh machine has), so a layout that holds only with fonts installed by hand fails here too.
// The packages' own rules apply; the user's and the machine's hand-made files (50-user.conf reads
// ~/.config/fontconfig, 51-local.conf /etc/fonts/local.conf) do not, and neither do the font folders they name.
// Returns the fontconfig file to use, or "" for the machine's own fonts.
std::string PackagedFontsConfig(const std::filesystem::path& profile) {
  const char* fonts = std::getenv("ORV_BROWSER_FONTS");
  if (!fonts || std::string_view(fonts) != "packaged") return "";
  std::string conf = "<?xml version=\"1.0\"?><!DOCTYPE fontconfig SYSTEM \"fonts.dtd\"><fontconfig>";
  std::error_code ignored;
  std::vector<std::filesystem::path> rules;
  for (const auto& entry : std::filesystem::directory_iterator("/etc/fonts/conf.d", ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".conf") && name != "50-user.conf" && name != "51-local.conf") rules.push_back(entry.path());
  }
  std::sort(rules.begin(), rules.end());
  for (const auto& rule : rules) conf += "<include ignore_missing=\"yes\">" + rule.string() + "</include>";
  conf += "<reset-dirs/>";
  int folders = 0;
  for (const char* dir : {"/usr/share/fonts/truetype/dejavu", "/usr/share/fonts/truetype/noto",
                          "/usr/share/fonts/opentype/noto", "/usr/share/fonts/opentype/urw-base35",
                          "/usr/share/fonts/type1/urw-base35", "/usr/share/fonts/truetype/libreoffice"}) {
    if (std::filesystem::is_directory(dir, ignored)) {
      conf += std::string("<dir>") + dir + "</dir>";
      ++folders;
    }
  }
  // A browser without fonts would measure nothing worth checking.
  if (folders == 0) throw std::runtime_error("HeadlessChromium: none of the packaged font folders exists");
  conf += "<cachedir>/var/cache/fontconfig</cachedir><cachedir prefix=\"xdg\">fontconfig</cachedir></fontconfig>";
  std::filesystem::create_directories(profile);
  const std::filesystem::path path = profile / "fonts.conf";
  std::ofstream(path, std::ios::binary | std::ios::trunc) << conf;
  return path.string();
}

// Runs Chromium with the common switches and the given ones, its standard output into `out` (or nowhere); the
// exit status, or -1 when it was killed after a minute and a half.
int Run(const std::vector<std::string>& switches, const std::filesystem::path& profile,
        const std::filesystem::path* out) {
  const std::string fonts_config = PackagedFontsConfig(profile);
  std::vector<std::string> args = {HeadlessChromium::kPath,    "--headless",
                                   "--no-sandbox",             "--disable-gpu",
                                   "--no-first-run",           "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync",
                                   "--user-data-dir=" + profile.string()};
  args.insert(args.end(), switches.begin(), switches.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child's environment is made here: between fork and exec only async-signal-safe calls may run.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (fonts_config.empty() || std::string_view(*e).substr(0, 16) != "FONTCONFIG_FILE=") env.emplace_back(*e);
  }
  if (!fonts_config.empty()) env.push_back("FONTCONFIG_FILE=" + fonts_config);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    const int null = open("/dev/null", O_WRONLY);
    const int fd = out ? open(out->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600) : null;
    dup2(fd, 1);
    dup2(null, 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  // A browser is an outside process: its end is polled against a wall-clock limit so that a hung one cannot stall.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(-pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(-pid, SIGKILL);  // helpers it may have left behind
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool HeadlessChromium::Available() { return access(kPath, X_OK) == 0; }

std::string HeadlessChromium::DumpDom(const std::string& url, const std::filesystem::path& profile,
                                      const std::filesystem::path& out) {
  if (Run({"--virtual-time-budget=20000", "--dump-dom", url}, profile, &out) < 0) return "";
  std::ifstream in(out);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool HeadlessChromium::Screenshot(const std::string& url, const std::filesystem::path& png,
                                  const std::filesystem::path& profile, int width, int height, bool dark) {
  std::error_code ignored;
  std::filesystem::remove(png, ignored);
  std::vector<std::string> switches = {"--hide-scrollbars", "--virtual-time-budget=5000",
                                       "--screenshot=" + png.string(),
                                       "--window-size=" + std::to_string(width) + "," + std::to_string(height)};
  if (dark) switches.push_back("--force-dark-mode");
  switches.push_back(url);
  if (Run(switches, profile, nullptr) != 0) return false;
  return std::filesystem::file_size(png, ignored) > 0 && !ignored;
}

LoopbackPageServer::LoopbackPageServer(std::string path, std::string html)
    : path_(std::move(path)), html_(std::move(html)) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("LoopbackPageServer: cannot listen on loopback");
  }
  socklen_t len = sizeof(addr);
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Loop(); });
}

LoopbackPageServer::~LoopbackPageServer() {
  stop_ = true;
  shutdown(listen_fd_, SHUT_RDWR);  // wakes the blocked accept
  thread_.join();
  close(listen_fd_);
}

std::vector<std::string> LoopbackPageServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackPageServer::Loop() {
  while (!stop_) {
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stop_ || errno == EINVAL) return;
      continue;
    }
    // A peer that sends nothing cannot hold the server past this.
    timeval timeout{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    if (!line.empty()) {
      std::lock_guard lock(mutex_);
      requests_.push_back(line);
    }
    // "GET <path>[?query] HTTP/1.1"
    const std::string prefix = "GET " + path_;
    const bool page = line.rfind(prefix, 0) == 0 && line.size() > prefix.size() &&
                      (line[prefix.size()] == ' ' || line[prefix.size()] == '?');
    const std::string body = page ? html_ : "";
    SendAll(fd, std::string(page ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                    "Content-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n" + body);
    close(fd);
  }
}

}  // namespace orv::testing
