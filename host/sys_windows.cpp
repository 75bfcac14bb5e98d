// The platform layer on Windows: the message box, Edge and Chrome under the
// program folders, rundll32 for the default browser, Winsock's spelling of
// the socket calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "sys.h"

namespace tavrin::sys {

namespace {

// The first call measures the UTF-16 length and the second fills the buffer. Empty input returns
// early, since a zero length is an error for the conversion call.
std::wstring wide(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The first call returns the size including the terminating null; the second returns the
// characters copied without it, so the resize drops the null. An unset variable gives empty text.
std::string envW(const wchar_t* name) {
  DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
  if (n == 0) return {};
  std::wstring v(n, L'\0');
  n = GetEnvironmentVariableW(name, v.data(), n);
  v.resize(n);
  return narrow(v);
}

// FormatMessageW allocates the buffer, which is freed with LocalFree. An unknown code gives "error
// N". Trailing line breaks, spaces and the final period are trimmed so that the text can sit
// inside a longer message.
std::string errorText(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring w = n && buf ? std::wstring(buf, n) : L"error " + std::to_wstring(code);
  if (buf) LocalFree(buf);
  while (!w.empty() && (w.back() == L'\n' || w.back() == L'\r' || w.back() == L' ' || w.back() == L'.')) w.pop_back();
  return narrow(w);
}

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quoteArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (std::size_t i = 0;; ++i) {
    std::size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
    if (i == arg.size()) {
      out.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      out.append(slashes * 2 + 1, L'\\');
      out += L'"';
    } else {
      out.append(slashes, L'\\');
      out += arg[i];
    }
  }
  out += L'"';
  return out;
}

// commandLine is taken by value because CreateProcessW may write into that buffer. Handle
// inheritance is off, so no socket or file leaks into the child. The thread handle is closed here;
// the caller owns the process handle and must close it.
bool create(const std::wstring* application, std::wstring commandLine, HANDLE& process, std::string& err) {
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(application ? application->c_str() : nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    err = errorText(GetLastError());
    return false;
  }
  CloseHandle(pi.hThread);
  process = pi.hProcess;
  return true;
}

}  // namespace

void exitNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  std::_Exit(code);  // not reached: TerminateProcess of this process does not return
}

void initProcess() {
  // Text mode would turn every line feed written to standard output into
  // CR LF; the echo of the log and --version write plain line feeds.
  _setmode(_fileno(stdout), _O_BINARY);
}

// Sockets are kernel objects here, bounded by memory rather than a limit.
std::size_t descriptorLimit() { return 1 << 14; }

// The conversion goes through UTF-16 so that no narrow code page touches non-ASCII folder names.
std::filesystem::path toPath(const std::string& utf8) { return std::filesystem::path(wide(utf8)); }

std::string fromPath(const std::filesystem::path& path) { return narrow(path.wstring()); }

std::string env(const char* name) { return envW(wide(name).c_str()); }

void makeDirs(const std::string& path) {
  std::error_code ec;
  // Failures land in ec and are dropped, leaving them to the caller's next step.
  std::filesystem::create_directories(std::filesystem::path(wide(path)), ec);
}

bool appendFile(const std::string& path, const std::string& data) {
  // Append-only access makes every write land at the end, also when a
  // second copy of the host appends to the same file.
  HANDLE f = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  CloseHandle(f);
  return true;
}

void alert(const std::string& text) {
  // Bound late: the host has no other use for user32.
  using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  // The library is loaded once, on the first alert, and stays loaded; the static's initialisation
  // is thread-safe.
  static HMODULE user32 = LoadLibraryW(L"user32.dll");
  if (!user32) return;
  auto box = reinterpret_cast<MessageBoxFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")));
  if (!box) return;
  box(nullptr, wide(text).c_str(), L"Tavrin IPTV", 0x00010030);
}

std::string exePath() {
  // GetModuleFileNameW truncates a path that is too long and returns the buffer size, so n equal
  // to the size means double the buffer, starting at MAX_PATH, and try again.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return {};
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

std::string userDataBase() { return {}; }

std::vector<BrowserCandidate> browserCandidates() {
  std::vector<std::string> roots;
  // Each browser is tried under every root that is set, in this order; with three roots that gives
  // three Edge paths, then three Chrome paths.
  for (const wchar_t* name : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
    std::string v = envW(name);
    if (!v.empty()) roots.push_back(v);
  }
  std::vector<BrowserCandidate> out;
  auto add = [&](const char* a, const char* b, const char* c, const char* file) {
    for (const auto& root : roots) {
      // Candidates are listed whether or not the file exists, so the caller has to find out which
      // one starts.
      std::string path = narrow((std::filesystem::path(wide(root)) / a / b / c / file).wstring());
      std::string lower = path;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
      // A candidate counts as Edge when its lower-cased path contains "msedge".
      out.push_back({path, lower.find("msedge") != std::string::npos});
    }
  };
  add("Microsoft", "Edge", "Application", "msedge.exe");
  add("Google", "Chrome", "Application", "chrome.exe");
  return out;
}

bool spawn(const std::string& exe, const std::vector<std::string>& args, Child& child, std::string& err) {
  std::wstring app = wide(exe);
  // exe is both the application name and the first token of the command line, so the child sees it
  // as its own argv[0].
  std::wstring line = quoteArg(app);
  for (const auto& a : args) line += L" " + quoteArg(wide(a));
  HANDLE process = nullptr;
  if (!create(&app, line, process, err)) return false;
  // No pipe is made here, so child.output is left as the caller set it, and readOutput does
  // nothing on this platform.
  child.handle = reinterpret_cast<std::intptr_t>(process);
  return true;
}

void readOutput(Child, const std::function<void(const char*, std::size_t)>&) {}

// The process handle is closed after the wait, so each Child may be waited for only once.
std::string waitChild(Child child) {
  HANDLE process = reinterpret_cast<HANDLE>(child.handle);
  WaitForSingleObject(process, INFINITE);
  DWORD code = 0;
  std::string status = GetExitCodeProcess(process, &code) ? "exit code " + std::to_string(code) : "status unknown";
  CloseHandle(process);
  return status;
}

bool runningAsRoot() { return false; }

bool openDefault(const std::string& url, std::string& err) {
  // Found through the system's search path by CreateProcess.
  std::wstring line = L"rundll32 url.dll,FileProtocolHandler " + quoteArg(wide(url));
  HANDLE process = nullptr;
  if (!create(nullptr, line, process, err)) return false;
  // Nobody waits for the opener; its handle is closed at once and the process runs on.
  CloseHandle(process);
  return true;
}

namespace {

bool isFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(std::filesystem::path(wide(path)), ec);
}

// The first file called name in a folder of the PATH; empty if none.
std::string onPath(const std::string& name) {
  // PATH entries are split at semicolons and empty entries are skipped, with no current-folder
  // meaning. A match needs only to be a regular file; there is no execute bit to check.
  std::wstring path = wide(envW(L"PATH"));
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t semi = path.find(L';', start);
    std::wstring dir = path.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start);
    if (!dir.empty()) {
      std::string candidate = narrow((std::filesystem::path(dir) / wide(name)).wstring());
      if (isFile(candidate)) return candidate;
    }
    if (semi == std::wstring::npos) break;
    start = semi + 1;
  }
  return {};
}

}  // namespace

std::vector<std::string> playerCandidates() {
  std::vector<std::string> out;
  auto add = [&out](const std::string& p) {
    // Each path is kept only if it exists and is not already listed, so the same install reached
    // through two roots appears once.
    if (!p.empty() && isFile(p) && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  };
  const char* const kPlayers[][2] = {{"VideoLAN\\VLC", "vlc.exe"}, {"mpv", "mpv.exe"}};
  for (const auto& player : kPlayers) {
    add(onPath(player[1]));
    // ProgramW6432 can name the same folder as ProgramFiles; the duplicate check above drops the
    // repeat. For each player, PATH comes before the install folders, and VLC before mpv.
    for (const wchar_t* root : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432"}) {
      std::string base = envW(root);
      if (!base.empty()) add(narrow((std::filesystem::path(wide(base)) / wide(player[0]) / wide(player[1])).wstring()));
    }
  }
  return out;
}

std::string findProgram(const std::string& nameOrPath) {
  if (nameOrPath.empty()) return {};
  // Text with no slash, backslash or drive colon is a bare name: it is looked up as given, then
  // with ".exe" added, so "vlc" also finds vlc.exe.
  if (nameOrPath.find_first_of("\\/:") == std::string::npos) {
    std::string found = onPath(nameOrPath);
    return found.empty() ? onPath(nameOrPath + ".exe") : found;
  }
  return isFile(nameOrPath) ? nameOrPath : std::string();
}

bool startDetached(const std::string& exe, const std::vector<std::string>& args, std::string& err) {
  std::wstring app = wide(exe);
  std::wstring line = quoteArg(app);
  for (const auto& a : args) line += L" " + quoteArg(wide(a));
  HANDLE process = nullptr;
  if (!create(&app, line, process, err)) return false;
  // The handle is closed at once, so nothing can wait for the player or read its exit code.
  CloseHandle(process);
  return true;
}

// The browser is started without inheriting handles, so a plain socket
// never leaks into it.
Socket openSocket(int family, int type, int protocol) { return ::socket(family, type, protocol); }

void shutdownSocket(Socket s) { ::shutdown(s, SD_BOTH); }

bool reuseListenAddress() { return false; }

bool connectFailsAsError() { return true; }

void preferLargePages(void*, std::size_t) {}  // large pages need a privilege users lack

std::string socketErrorName(int code) {
  switch (code) {
    case WSAETIMEDOUT: return "ETIMEDOUT";
    case WSAECONNREFUSED: return "ECONNREFUSED";
    case WSAECONNRESET: return "ECONNRESET";
    default: return {};
  }
}

// Winsock codes come from the system message table too, so errorText serves them.
std::string socketErrorText(int code) { return errorText(static_cast<DWORD>(code)); }

}  // namespace tavrin::sys
