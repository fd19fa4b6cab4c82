/*
 * Starts the bridge executable as a child process and gives a test one byte stream to it.
 * Natively, the test listens on a Unix socket named in `MORVANE_PIPE` and accepts the bridge's
 * connection. Under Wine, a relay program runs with a socketpair end as its stdin and stdout and a
 * pipe as its stderr, and the test waits for a "connected" status line there. Once connected,
 * tests write bytes, read newline-terminated JSON messages through `received_`, half-close or
 * close their end, and wait for or kill the child. The destructor closes every descriptor and
 * reaps the child. `RunByHand` runs the bridge once with arguments and captures its output in
 * files.
 */
#include "support/bridge_host.h"

#include "support/held_write.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

// Used by `InheritedEnvironment` to copy the test process's environment.
extern char** environ;

namespace electron_morvane::testing {
namespace {

// Clamped at zero because `poll` treats a negative timeout as waiting forever.
int Remaining(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

int ListenAt(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must fit in `sun_path` together with its NUL; the `memcpy` below copies that NUL too.
  if (path.size() >= sizeof(address.sun_path)) throw std::runtime_error("socket path too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // `SOCK_CLOEXEC` keeps the spawned bridge from inheriting the listening socket.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) < 0 ||
      ::listen(fd, 4) < 0) {
    throw std::runtime_error("cannot listen at " + path + ": " + std::strerror(errno));
  }
  return fd;
}

constexpr char kWineHostVariable[] = "MORVANE_TEST_WINE_HOST";
constexpr char kWineLoaderVariable[] = "MORVANE_TEST_WINE";
constexpr char kDefaultWineLoader[] = "/usr/lib/wine/wine64";
constexpr char kRelayConnected[] = "wine-host: connected";
constexpr char kKeepPipeVariable[] = "--keep-pipe-variable";
constexpr char kWindowsLibrary[] = "MorvaneSdk.dll";
// Wine starts two processes (the relay and the bridge) before the bridge connects.

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Wine shows the Linux root as drive Z:.
std::string WindowsPath(const std::string& path) {
  // Only absolute paths change: "/tmp/a" becomes "Z:\tmp\a", while relative or empty values pass
  // through unchanged.
  if (path.empty() || path[0] != '/') return path;
  std::string windows = "Z:" + path;
  std::replace(windows.begin(), windows.end(), '/', '\\');
  return windows;
}

// The pipe variables are dropped so the test process's own settings never reach the child; each
// caller then sets `MORVANE_PIPE` as it chooses. Entries without '=' are skipped.
std::map<std::string, std::string> InheritedEnvironment() {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  merged.erase("MORVANE_PIPE");
  merged.erase("MORVANE_PIPE_SECRET");
  merged.erase("MORVANE_PIPE_SECRET_ON_STDIN");
  // The driver library's threads are never joined: they may outlive the bridge's main loop by
  // design, so a sanitizer build must not call them leaks.
  auto& tsan = merged["TSAN_OPTIONS"];
  // Appends after any existing options, so "halt_on_error=1" becomes "halt_on_error=1
  // report_thread_leaks=0".
  tsan += (tsan.empty() ? "" : " ") + std::string("report_thread_leaks=0");
  return merged;
}

std::vector<std::string> Flatten(const std::map<std::string, std::string>& variables) {
  std::vector<std::string> result;
  // The map yields the variables in name order, one "NAME=value" string each.
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

std::vector<std::string> Environment(const BridgeOptions& options, const std::string& pipePath) {
  std::map<std::string, std::string> merged = InheritedEnvironment();
  // The test's path, or else the listening socket's path. The test's own variables applied next
  // can still override it.
  if (!options.unsetPipeVariable) merged["MORVANE_PIPE"] = options.pipePath.value_or(pipePath);
  for (const auto& [name, value] : options.environment) merged[name] = value;
  if (options.libraryFolder) {
    const auto existing = merged.find("LD_LIBRARY_PATH");
    // The folder goes in front, so "/x" with an existing "/y" gives "/x:/y", and with none gives
    // just "/x".
    merged["LD_LIBRARY_PATH"] =
        *options.libraryFolder +
        (existing != merged.end() && !existing->second.empty() ? ":" + existing->second : "");
  }
  return Flatten(merged);
}

// The relay sets MORVANE_PIPE itself unless the test decides it (unset, empty, elsewhere).
bool TestDecidesPipeVariable(const BridgeOptions& options) {
  return options.unsetPipeVariable || options.pipePath.has_value();
}

// Unlike the native environment, `MORVANE_PIPE` is set only when the test names a path, and every
// test value is passed through `WindowsPath`.
std::vector<std::string> WineEnvironment(const BridgeOptions& options) {
  std::map<std::string, std::string> merged = InheritedEnvironment();
  if (!options.unsetPipeVariable && options.pipePath) {
    merged["MORVANE_PIPE"] = WindowsPath(*options.pipePath);
  }
  for (const auto& [name, value] : options.environment) merged[name] = WindowsPath(value);
  return Flatten(merged);
}

// The Windows build of a library folder: the DLL in the folder itself, else in the folder of
// the same name in the Windows build, whose bin/ holds the bridge.
std::filesystem::path WindowsLibrary(const std::string& folder, const std::string& bridge) {
  namespace fs = std::filesystem;
  const fs::path inFolder = fs::path(folder) / kWindowsLibrary;
  if (fs::exists(inFolder)) return inFolder;
  // The bridge's folder's parent is taken as the Windows build root, and the library folder's last
  // name is looked up under it.
  const fs::path windowsBuild = fs::path(bridge).parent_path().parent_path();
  const fs::path mirrored = windowsBuild / fs::path(folder).filename() / kWindowsLibrary;
  if (fs::exists(mirrored)) return mirrored;
  throw std::runtime_error("no " + std::string(kWindowsLibrary) + " in " + folder + " or " +
                           mirrored.parent_path().string());
}

// Windows loads the DLL beside the exe first: the bridge runs from a copy beside the library.
std::string BridgeBesideLibrary(const std::string& bridge, const std::filesystem::path& library,
                                const std::string& folder) {
  namespace fs = std::filesystem;
  fs::create_directories(folder);
  const fs::path copy = fs::path(folder) / fs::path(bridge).filename();
  // Overwrites any earlier copy, so repeated runs in the same folder pick up the current files.
  fs::copy_file(bridge, copy, fs::copy_options::overwrite_existing);
  fs::copy_file(library, fs::path(folder) / kWindowsLibrary, fs::copy_options::overwrite_existing);
  return copy.string();
}

pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const posix_spawn_file_actions_t* actions) {
  // The strings are copied into mutable storage because `posix_spawn` takes non-const `char*`
  // arrays, and both arrays end in a null pointer.
  std::vector<std::string> argStorage = arguments;
  std::vector<char*> argv;
  for (auto& argument : argStorage) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStorage = environment;
  std::vector<char*> envp;
  for (auto& entry : envStorage) envp.push_back(entry.data());
  envp.push_back(nullptr);
  pid_t child = -1;
  // `posix_spawn` does no PATH search, so `argv[0]` must be a usable path. It returns an error
  // number instead of setting `errno`.
  if (::posix_spawn(&child, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) {
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  return child;
}

// Whether the child ended within the time; its wait status then.
bool WaitStatus(pid_t child, std::chrono::milliseconds timeout, int& status) {
  // Polls with `WNOHANG` through `Eventually`, so a child that has not ended makes this return
  // false without blocking; `status` is meaningful only on true.
  return Eventually([&] { return ::waitpid(child, &status, WNOHANG) == child; }, timeout);
}

std::string FileText(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // A missing or unreadable file yields an empty string.
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string WineLoader() {
  return Variable(kWineLoaderVariable).empty() ? kDefaultWineLoader : Variable(kWineLoaderVariable);
}

}  // namespace

std::string BridgeExecutable() {
  const char* configured = std::getenv("MORVANE_BRIDGE");
  // An empty `MORVANE_BRIDGE` counts as unset.
  return configured != nullptr && *configured ? configured : MORVANE_DEFAULT_BRIDGE;
}

// The variable's value is the relay program handed to the Wine loader as its first argument.
bool RunsUnderWine() { return !Variable(kWineHostVariable).empty(); }

BridgeHost::BridgeHost(BridgeOptions options) {
  if (RunsUnderWine()) {
    StartUnderWine(options);
  } else {
    StartNative(options);
  }
}

void BridgeHost::StartNative(const BridgeOptions& options) {
  // The listener exists before the spawn, so the bridge finds the socket as soon as it starts.
  socketPath_ = folder_.File("bridge.sock");
  listener_ = ListenAt(socketPath_);

  const std::string executable = BridgeExecutable();
  std::vector<std::string> command = {executable};
  if (options.addressSpaceLimit) {
    // prlimit sets the limit and then runs the bridge in its own place (same process).
    command.insert(command.begin(),
                   {"/usr/bin/prlimit", "--as=" + std::to_string(*options.addressSpaceLimit), "--"});
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  // The child's stderr and stdin are opened from files only when the test names them; otherwise it
  // inherits the test's own.
  if (options.standardErrorFile) {
    ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                       options.standardErrorFile->c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  if (options.standardInputFile) {
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.standardInputFile->c_str(),
                                       O_RDONLY, 0);
  }
  try {
    child_ = Spawn(command, Environment(options, socketPath_), &actions);
  } catch (...) {
    ::posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  // Without an expected connection the listener stays open, and `ConnectionAttempted` can later
  // check it for a pending connection.
  if (!options.expectConnection) return;
  pollfd watched{listener_, POLLIN, 0};
  // At most one connection is accepted within `kWaitBound`. The listener is closed after that
  // either way, so later connection attempts are refused.
  if (::poll(&watched, 1, static_cast<int>(kWaitBound.count())) == 1) {
    connection_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  ::close(listener_);
  listener_ = -1;
  if (connection_ < 0) ADD_FAILURE() << "the bridge did not connect";
}

void BridgeHost::StartUnderWine(const BridgeOptions& options) {
  std::string bridge = BridgeExecutable();
  if (options.libraryFolder) {
    bridge = BridgeBesideLibrary(bridge, WindowsLibrary(*options.libraryFolder, bridge),
                                 folder_.File("windows-bridge"));
  }
  std::vector<std::string> arguments = {WineLoader(), Variable(kWineHostVariable)};
  // The keep flag is added when the test has decided `MORVANE_PIPE` itself, so the relay leaves
  // that variable as the test set it.
  if (TestDecidesPipeVariable(options)) arguments.push_back(kKeepPipeVariable);
  arguments.push_back(WindowsPath(bridge));

  // The relay reads and writes its single socket end through stdin and stdout, and its stderr
  // becomes the status pipe.
  int ends[2];
  int status[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) < 0) {
    throw std::runtime_error("socketpair failed");
  }
  if (::pipe2(status, O_CLOEXEC) < 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&actions, status[1], STDERR_FILENO);
  try {
    child_ = Spawn(arguments, WineEnvironment(options), &actions);
  } catch (...) {
    ::posix_spawn_file_actions_destroy(&actions);
    // On a failed spawn all four ends are closed, since the child never received its copies.
    for (const int fd : {ends[0], ends[1], status[0], status[1]}) ::close(fd);
    throw;
  }
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  ::close(status[1]);
  relayEnd_ = ends[0];
  relayStatus_ = status[0];

  if (!options.expectConnection) return;
  if (AwaitRelayConnected(kWaitBound)) {
    // The relay end becomes the connection, and `relayEnd_` is cleared so the destructor closes
    // that descriptor only once.
    connection_ = std::exchange(relayEnd_, -1);
    return;
  }
  // Waits briefly so the failure message can include the relay's exit code and any unterminated
  // status text.
  const std::optional<int> exited = WaitExit(1s);
  ADD_FAILURE() << "the bridge did not connect; the relay "
                << (exited ? "exited with " + std::to_string(*exited) : "is still running")
                << (statusReceived_.empty() ? "" : ", saying: " + statusReceived_);
}

// Reads the status pipe until the connected line appears, the deadline passes, or the pipe ends.
// Other complete lines are echoed to stderr, and a partial line stays in `statusReceived_` for the
// next call. Once set, `relayConnected_` is returned at once; with a zero timeout this only drains
// what is already readable.
bool BridgeHost::AwaitRelayConnected(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!relayConnected_ && relayStatus_ >= 0) {
    pollfd watched{relayStatus_, POLLIN, 0};
    const int ready = ::poll(&watched, 1, Remaining(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) break;
    char chunk[4096];
    const ssize_t got = ::read(relayStatus_, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    // On end of file or a read error the pipe is closed and marked -1, so later calls skip the
    // loop.
    if (got <= 0) {
      ::close(relayStatus_);
      relayStatus_ = -1;
      break;
    }
    statusReceived_.append(chunk, static_cast<std::size_t>(got));
    for (auto feed = statusReceived_.find('\n'); feed != std::string::npos;
         feed = statusReceived_.find('\n')) {
      const std::string line = statusReceived_.substr(0, feed);
      statusReceived_.erase(0, feed + 1);
      if (line == kRelayConnected) {
        relayConnected_ = true;
      } else {
        std::cerr << "[wine] " << line << "\n";  // the relay's failures and Wine's own notes
      }
    }
  }
  return relayConnected_;
}

BridgeHost::~BridgeHost() {
  // The host end closes first, so the bridge sees its input end before the destructor waits up to
  // 2 s and then SIGKILLs and reaps it.
  if (connection_ >= 0) ::close(connection_);
  if (relayEnd_ >= 0) ::close(relayEnd_);
  if (listener_ >= 0) ::close(listener_);
  if (child_ > 0 && !exitCode_) {
    if (!WaitExit(2s)) {
      ::kill(child_, SIGKILL);
      ::waitpid(child_, nullptr, 0);
    }
  }
  // The status pipe is closed only after the child has been reaped, so the relay keeps a reader
  // for its stderr while it exits.
  if (relayStatus_ >= 0) ::close(relayStatus_);
}

void BridgeHost::Write(const std::string& bytes) {
  ASSERT_GE(connection_, 0) << "no connection to write to";
  // A bridge that stops reading fails the test instead of holding its write for good; one that
  // reads slowly may take as long as it needs.
  for (std::size_t written = 0; written < bytes.size();) {
    // `MSG_NOSIGNAL` turns a vanished reader into an error instead of SIGPIPE, and `MSG_DONTWAIT`
    // lets a full socket fall through to the poll below.
    const ssize_t sent = ::send(connection_, bytes.data() + written, bytes.size() - written,
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    ASSERT_TRUE(sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        << "the write to the bridge failed after " << written << " bytes: " << std::strerror(errno);
    pollfd watched{connection_, POLLOUT, 0};
    // Each stall gets a fresh `kWaitBound`, so only a bridge that takes no byte for that long
    // fails the test. A failed ASSERT returns from `Write` with the rest unsent.
    const int ready = ::poll(&watched, 1, static_cast<int>(kWaitBound.count()));
    ASSERT_TRUE(ready != 0) << "the bridge took no byte for " << kWaitBound.count() << " ms, "
                            << written << " of " << bytes.size() << " written";
  }
}

std::size_t BridgeHost::WriteWhileTaken(const std::string& bytes) {
  std::size_t written = 0;
  // Unlike `Write`, the bound covers the whole call, and the bytes sent so far are returned
  // instead of failing on a stall.
  const auto giveUpAt = std::chrono::steady_clock::now() + kWaitBound;
  while (written < bytes.size() && std::chrono::steady_clock::now() < giveUpAt) {
    const ssize_t sent = ::send(connection_, bytes.data() + written, bytes.size() - written,
                                MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      ADD_FAILURE() << "the write to the bridge failed after " << written
                    << " bytes: " << std::strerror(errno);
      break;
    }
    // Full: the bridge reads on slowly, or it waits to write to a host that reads nothing.
    if (HeldInASocketWrite(child_)) break;
    pollfd watched{connection_, POLLOUT, 0};
    ::poll(&watched, 1, 50);
  }
  return written;
}

bool BridgeHost::FillBuffer(std::chrono::milliseconds timeout) {
  if (connection_ < 0) return false;
  pollfd watched{connection_, POLLIN, 0};
  // Returns false on timeout, end of stream, a receive error, or no connection; a single `recv`
  // may append only part of a line.
  if (::poll(&watched, 1, static_cast<int>(timeout.count())) != 1) return false;
  char chunk[65536];
  const ssize_t got = ::recv(connection_, chunk, sizeof(chunk), 0);
  if (got <= 0) return false;
  received_.append(chunk, static_cast<std::size_t>(got));
  return true;
}

std::optional<std::string> BridgeHost::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Lines already buffered are returned before any new read, and bytes after the newline stay in
    // `received_` for the next call.
    const auto feed = received_.find('\n');
    if (feed != std::string::npos) {
      std::string line = received_.substr(0, feed);
      received_.erase(0, feed + 1);
      return line;
    }
    // Each fill gets only the time left, so the whole call stays within `timeout`. A partial line
    // stays buffered when it ends.
    if (!FillBuffer(std::chrono::milliseconds(Remaining(deadline)))) return std::nullopt;
  }
}

nlohmann::json BridgeHost::ReadMessage(std::chrono::milliseconds timeout) {
  const std::optional<std::string> line = ReadLine(timeout);
  if (!line) {
    ADD_FAILURE() << "no message from the bridge";
    return nullptr;
  }
  // Parsing without exceptions returns a discarded value on bad input, which the test sees
  // alongside the recorded failure.
  const auto parsed = nlohmann::json::parse(*line, nullptr, false);
  if (parsed.is_discarded()) ADD_FAILURE() << "not JSON: " << *line;
  return parsed;
}

bool BridgeHost::Quiet(std::chrono::milliseconds duration) {
  // Buffered bytes already count as not quiet. Otherwise a closed stream, like silence for the
  // whole duration, counts as quiet.
  if (!received_.empty()) return false;
  return !FillBuffer(duration);
}

bool BridgeHost::ConnectionAttempted() {
  if (RunsUnderWine()) return AwaitRelayConnected(0ms);
  // After the accept step has closed the listener, this reports whether a connection was taken.
  if (listener_ < 0) return connection_ >= 0;
  pollfd watched{listener_, POLLIN, 0};
  // Checks the backlog without accepting, so a pending connection stays there.
  return ::poll(&watched, 1, 0) == 1;
}

void BridgeHost::CloseHostEnd() {
  // Under Wine the relay reads the end of its input and closes the pipe in turn.
  if (connection_ >= 0) ::close(connection_);
  connection_ = -1;
}

void BridgeHost::ShutdownHostWrites() {
  // Half-closes the stream: the bridge sees end of input while the host can still read its
  // replies.
  if (connection_ >= 0) ::shutdown(connection_, SHUT_WR);
}

std::optional<int> BridgeHost::WaitExit(std::chrono::milliseconds timeout) {
  if (exitCode_) return exitCode_;
  int status = 0;
  if (!WaitStatus(child_, timeout, status)) return std::nullopt;
  // A signal death is encoded as 128 plus the signal, so SIGKILL (9) gives 137. The code is
  // cached, so later calls return it without waiting.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (WIFSIGNALED(status)) termSignal_ = WTERMSIG(status);
  return exitCode_;
}

void BridgeHost::Kill() {
  // Skips a child that was never started or has already been reaped, so a reused pid is never
  // signalled.
  if (child_ <= 0 || exitCode_) return;
  ::kill(child_, SIGKILL);
  if (!WaitExit()) ADD_FAILURE() << "the bridge outlived SIGKILL";
}

ByHandRun RunByHand(const std::vector<std::string>& arguments,
                    const std::optional<std::string>& pipeVariable) {
  // The child's output goes to files in this temporary folder, which are read back after it ends.
  const TempFolder folder;
  std::vector<std::string> command;
  if (RunsUnderWine()) {
    command = {WineLoader(), WindowsPath(BridgeExecutable())};
  } else {
    command = {BridgeExecutable()};
  }
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::map<std::string, std::string> environment = InheritedEnvironment();
  // `InheritedEnvironment` has already dropped `MORVANE_PIPE`, so it reaches the bridge only when
  // the caller passes a value, which may be empty.
  if (pipeVariable) environment["MORVANE_PIPE"] = *pipeVariable;

  // Files, not pipes: under Wine the wineserver may hold a pipe's write end past the exit.
  const std::string output = folder.File("stdout");
  const std::string error = folder.File("stderr");
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  try {
    child = Spawn(command, Flatten(environment), &actions);
  } catch (...) {
    ::posix_spawn_file_actions_destroy(&actions);
    throw;
  }
  ::posix_spawn_file_actions_destroy(&actions);

  ByHandRun run;
  int status = 0;
  // A child still running after `kWaitBound` is killed and reaped, and `run.exitCode` is not set.
  if (WaitStatus(child, kWaitBound, status)) {
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  } else {
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  run.standardOutput = FileText(output);
  run.standardError = FileText(error);
  return run;
}

}  // namespace electron_morvane::testing
