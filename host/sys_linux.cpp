// The platform layer on Linux: browsers found on PATH, xdg-open for the
// default browser, alerts on standard error.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "sys.h"

extern char** environ;

namespace tavrin::sys {

namespace {

// The first executable file called name in a PATH folder; empty if none.
std::string onPath(const std::string& name) {
  // PATH is split at colons, and an empty entry stands for the current folder, as the shell treats
  // it. The loop runs while start <= size so that a trailing colon still yields one last empty
  // entry: "/bin:" gives "/bin", then ".".
  std::string path = env("PATH");
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t colon = path.find(':', start);
    std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = (std::filesystem::path(dir) / name).string();
    std::error_code ec;
    // A match must be a regular file with execute permission for this process; the error_code
    // overload keeps a missing or unreadable folder from throwing.
    if (std::filesystem::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// argv borrows the strings' buffers, so exe and args must outlive the call; argv[0] is exe itself.
// searchPath picks posix_spawnp, which looks a bare name up on PATH.
bool spawnWith(const std::string& exe, const std::vector<std::string>& args, bool searchPath, pid_t& pid,
               std::string& err, int outputFd = -1) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 0 to 2 are all set up: standard input is always the null device, and standard
  // output and error are duplicated from outputFd when one is given, else also the null device.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd > 0 && outputFd >= 0)
      posix_spawn_file_actions_adddup2(&actions, outputFd, fd);
    else
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // The host ignores SIGPIPE; the child gets the default back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // The default-signal set is only applied when POSIX_SPAWN_SETSIGDEF is among the flags.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  // posix_spawn returns its error number rather than setting errno, which is why rc goes to
  // strerror.
  int rc = searchPath ? posix_spawnp(&pid, exe.c_str(), &actions, &attr, argv.data(), environ)
                      : posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    err = std::strerror(rc);
    return false;
  }
  return true;
}

// waitpid is retried after an interrupting signal; any other failure, such as a pid that is no
// child, gives "status unknown". A child killed by signal 9 gives "signal 9".
std::string reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return "status unknown";
  }
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status unknown";
}

}  // namespace

// _exit skips atexit handlers, static destructors and the flushing of stdio buffers.
void exitNow(int code) { _exit(code); }

void initProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  rlimit lim{};
  // The soft limit is raised only when it is below the hard limit; a failing setrlimit is ignored
  // and the old limit stays.
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

std::size_t descriptorLimit() {
  rlimit lim{};
  // An unlimited or unreadable limit is reported as 1 << 20, that is 1048576 descriptors.
  if (::getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 1 << 20;
  return static_cast<std::size_t>(lim.rlim_cur);
}

// Linux paths are plain byte strings, so UTF-8 text passes through unchanged.
std::filesystem::path toPath(const std::string& utf8) { return utf8; }

std::string fromPath(const std::filesystem::path& path) { return path.string(); }

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void makeDirs(const std::string& path) {
  if (path.empty()) return;
  // The search starts at 1 so that the leading slash of an absolute path yields no empty prefix.
  // Each prefix is created in turn and errors such as "already exists" are ignored: "/a/b/c" runs
  // mkdir on "/a", "/a/b" and "/a/b/c".
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos) break;
  }
}

bool appendFile(const std::string& path, const std::string& data) {
  // O_APPEND puts every write at the current end even with other writers; O_CLOEXEC keeps the
  // descriptor out of spawned children.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = data.data();
  std::size_t left = data.size();
  // A partial write is continued from where it stopped; an error or a zero-byte write ends the
  // loop.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  ::close(fd);
  return true;
}

void alert(const std::string& text) {
  std::fprintf(stderr, "Tavrin IPTV: %s\n", text.c_str());
  std::fflush(stderr);
}

std::string exePath() {
  std::error_code ec;
  // /proc/self/exe is a symbolic link to the running program's file.
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

std::string userDataBase() {
  std::string xdg = env("XDG_DATA_HOME");
  if (!xdg.empty()) return xdg;
  std::string home = env("HOME");
  if (!home.empty()) return (std::filesystem::path(home) / ".local" / "share").string();
  return {};
}

std::vector<BrowserCandidate> browserCandidates() {
  std::vector<BrowserCandidate> out;
  // Edge names come first and are flagged edge; Chrome and Chromium follow, so the list order is
  // the preference order.
  for (const char* name : {"msedge", "microsoft-edge"})
    if (auto p = onPath(name); !p.empty()) out.push_back({p, true});
  for (const char* name : {"google-chrome", "chromium"})
    if (auto p = onPath(name); !p.empty()) out.push_back({p, false});
  return out;
}

bool spawn(const std::string& exe, const std::vector<std::string>& args, Child& child, std::string& err) {
  int pipeFds[2] = {-1, -1};
  // Without a pipe the output goes to the null device as before.
  bool piped = ::pipe2(pipeFds, O_CLOEXEC) == 0;
  pid_t pid = 0;
  bool ok = spawnWith(exe, args, false, pid, err, piped ? pipeFds[1] : -1);
  // The parent closes its write end at once; otherwise the read end would never reach end-of-file
  // and readOutput would block after the child ends.
  if (piped) ::close(pipeFds[1]);
  if (!ok) {
    if (piped) ::close(pipeFds[0]);
    return false;
  }
  child.handle = pid;
  child.output = piped ? pipeFds[0] : -1;
  return true;
}

void readOutput(Child child, const std::function<void(const char*, std::size_t)>& sink) {
  int fd = static_cast<int>(child.output);
  if (fd < 0) return;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      sink(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
}

std::string waitChild(Child child) { return reap(static_cast<pid_t>(child.handle)); }

bool runningAsRoot() { return ::geteuid() == 0; }

bool openDefault(const std::string& url, std::string& err) {
  pid_t pid = 0;
  // The URL is passed as one argument, and xdg-open is looked up on PATH.
  if (!spawnWith("xdg-open", {url}, true, pid, err)) return false;
  // Nobody waits for the opener; collect it so that it leaves no zombie.
  try {
    // The detached thread blocks in waitpid until the opener ends. If the thread cannot be
    // created, the exception is swallowed and the child stays unreaped.
    std::thread([pid] { reap(pid); }).detach();
  } catch (...) {
  }
  return true;
}

std::vector<std::string> playerCandidates() {
  std::vector<std::string> out;
  for (const char* name : {"vlc", "mpv"})
    if (auto p = onPath(name); !p.empty()) out.push_back(p);
  return out;
}

std::string findProgram(const std::string& nameOrPath) {
  if (nameOrPath.empty()) return {};
  // A name without a slash is looked up on PATH; anything with a slash is checked as a path,
  // relative to the working folder when it does not start with one.
  if (nameOrPath.find('/') == std::string::npos) return onPath(nameOrPath);
  std::error_code ec;
  if (std::filesystem::is_regular_file(nameOrPath, ec) && ::access(nameOrPath.c_str(), X_OK) == 0) return nameOrPath;
  return {};
}

bool startDetached(const std::string& exe, const std::vector<std::string>& args, std::string& err) {
  pid_t pid = 0;
  if (!spawnWith(exe, args, false, pid, err)) return false;
  // Nobody waits for the player; collect it so that it leaves no zombie.
  try {
    std::thread([pid] { reap(pid); }).detach();
  } catch (...) {
  }
  return true;
}

// SOCK_CLOEXEC sets close-on-exec atomically at creation, so no spawn in another thread can catch
// the socket in between.
Socket openSocket(int family, int type, int protocol) { return ::socket(family, type | SOCK_CLOEXEC, protocol); }

void shutdownSocket(Socket s) { ::shutdown(s, SHUT_RDWR); }

bool reuseListenAddress() { return true; }

bool connectFailsAsError() { return false; }

void preferLargePages(void* data, std::size_t n) {
  // begin is rounded up and end rounded down to 2 MiB boundaries, so only whole huge pages inside
  // the buffer are advised. Data at 0x100000 with n of 5 MiB gives 0x200000 to 0x600000, that is 4
  // MiB; a buffer that spans no aligned 2 MiB block is left alone.
  constexpr std::uintptr_t kLarge = 2u << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLarge - 1) & ~(kLarge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + n) & ~(kLarge - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// errno values are mapped to names that read the same on both platforms.
std::string socketErrorName(int code) {
  switch (code) {
    case ETIMEDOUT: return "ETIMEDOUT";
    case ECONNREFUSED: return "ECONNREFUSED";
    case ECONNRESET: return "ECONNRESET";
    default: return {};
  }
}

std::string socketErrorText(int code) { return std::strerror(code); }

}  // namespace tavrin::sys
