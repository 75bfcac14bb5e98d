// The platform layer: what differs between Windows and Linux.
#pragma once

#include <curl/curl.h>  // curl_socket_t

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tavrin::sys {

// Process set-up before anything else runs: on Linux a closed standard
// output or socket must end a write, not the process, and the limit on
// open descriptors is raised to the hard limit (the common soft 1024
// would run out before the connection cap is reached).
void initProcess();

// Ends the process at once with code, running no exit handlers and no
// library's clean-up: threads may still be inside a transfer or a wait, and
// on Windows the usual exit first stops them and then lets every library
// tidy up, which can wait for ever on a lock a stopped thread held.
[[noreturn]] void exitNow(int code);

// How many descriptors (sockets, files) the process may hold open.
std::size_t descriptorLimit();

// Paths and environment values are UTF-8 text throughout the host. These
// convert at the edge; on Windows through UTF-16, so that a user folder
// with non-ASCII letters neither breaks nor throws.
std::filesystem::path toPath(const std::string& utf8);
std::string fromPath(const std::filesystem::path& path);
// An environment variable's value; empty when it is unset. The settings
// unit reads the host's own variables through it; the platform layer uses
// it only for the platform's own lookups (PATH, the per-user data folder,
// the program folders).
std::string env(const char* name);

// Creates a folder and its missing parents (0755 where that means
// something); failures are left to the caller's next step.
void makeDirs(const std::string& path);

// Appends data to a file in one write, creating it (0644 where that means
// something). False when the file could not be opened.
bool appendFile(const std::string& path, const std::string& data);

// Tells the user about a failed start. Windows: a blocking message box;
// Linux: the text on standard error.
void alert(const std::string& text);

// The running executable's full path; empty when it cannot be determined.
std::string exePath();

// The per-user data folder used when LOCALAPPDATA is unset: on Linux
// $XDG_DATA_HOME, else ~/.local/share; empty on Windows.
std::string userDataBase();

// A browser that may show the app window, in order of preference.
struct BrowserCandidate {
  std::string path;
  bool edge = false;  // Edge keeps its own profile folder
};
std::vector<BrowserCandidate> browserCandidates();

// A started child process.
struct Child {
  std::intptr_t handle = 0;   // pid on Linux, process handle on Windows
  std::intptr_t output = -1;  // read end of the pipe of its output; -1 when none
};

// Starts exe with args, without waiting. Standard input is the null
// device; standard output and error go into a pipe that readOutput drains
// (on Windows to the null device: a windowed browser prints nothing there).
// False with the system's error text in err on failure.
bool spawn(const std::string& exe, const std::vector<std::string>& args, Child& child,
           std::string& err);

// Hands everything the child and its own children write to sink, piece by
// piece, until the last of them has closed the pipe; then closes it.
void readOutput(Child child, const std::function<void(const char*, std::size_t)>& sink);

// Blocks until the child has ended; its exit status as a short text
// ("exit code 1", "signal 6").
std::string waitChild(Child child);

// The process runs as the system administrator (root), under which
// Chromium refuses to start with its sandbox. False on Windows.
bool runningAsRoot();

// Asks the system to open url in the default browser, without waiting.
bool openDefault(const std::string& url, std::string& err);

// The external players a stream may be opened in, in order of preference,
// those that exist: VLC, then mpv, on the PATH, and on Windows in their
// usual install folders under Program Files.
std::vector<std::string> playerCandidates();
// The program the viewer named: a path to an executable file as it is, a
// bare name looked up on the PATH; empty when there is no such program.
std::string findProgram(const std::string& nameOrPath);
// Starts exe with args (each one argument, never read by a shell) and lets
// it run on its own: standard streams on the null device, no console
// window, nobody waiting for it. False with the system's error text in err.
bool startDetached(const std::string& exe, const std::vector<std::string>& args, std::string& err);

// A socket as libcurl and Asio hold it: an int on Linux, a SOCKET on Windows.
using Socket = curl_socket_t;

// A new socket that child processes (the browser) do not inherit; the
// platform's invalid socket on failure.
Socket openSocket(int family, int type, int protocol);
// Ends the connection in both directions; the socket stays open.
void shutdownSocket(Socket s);
// Whether a listener sets SO_REUSEADDR. On Windows that option would let it
// bind a port that a running copy still listens on, so the hand-over to that
// copy would never happen.
bool reuseListenAddress();

// Whether a failed non-blocking connect shows only as an error on the socket
// (Windows reports it in select's except set, never as writable), so that a
// wait for writing must be paired with a wait for an error.
bool connectFailsAsError();

// A large buffer just allocated and not yet written: asks the system to
// back it with large pages where it can, so that filling it takes a few
// page faults instead of one every 4 KiB. Nothing where that is not offered.
void preferLargePages(void* data, std::size_t n);

// "ETIMEDOUT", "ECONNREFUSED" or "ECONNRESET" for the platform's code of
// that socket error, else empty; and the system's text for any code.
std::string socketErrorName(int code);
std::string socketErrorText(int code);

}  // namespace tavrin::sys
