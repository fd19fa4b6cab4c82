#include "support/held_write.h"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>

namespace electron_morvane::testing {
namespace {

std::string FileText(const std::filesystem::path& path) {
  std::ifstream file(path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The state letter of /proc/<pid>/task/<tid>/stat: after the command, which is in parentheses
// and may hold any character.
char State(const std::filesystem::path& task) {
  const std::string stat = FileText(task / "stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// The pollfd a thread's poll or ppoll waits on, when it waits on one descriptor alone: read from
// the process's memory at the call's first argument.
bool PolledFor(const std::filesystem::path& process, long address, long count, pollfd& polled) {
  if (count != 1) return false;
  std::ifstream memory(process / "mem", std::ios::binary);
  memory.seekg(address);
  return static_cast<bool>(memory.read(reinterpret_cast<char*>(&polled), sizeof(polled)));
}

// The file descriptor a thread's current call writes to, or waits for room to write to, from
// /proc/<pid>/task/<tid>/syscall ("<number> <first argument> <second argument> ..."): a write or
// a send, or a poll on one descriptor for room to write.
bool WritingTo(const std::filesystem::path& process, const std::string& syscall, long& fd) {
  std::istringstream fields(syscall);
  long number = -1;
  std::string first, second;
  if (!(fields >> number >> first >> second)) return false;
  if (number == SYS_write || number == SYS_writev || number == SYS_sendto ||
      number == SYS_sendmsg) {
    fd = std::stol(first, nullptr, 16);
    return true;
  }
  pollfd polled{};
  if ((number == SYS_poll || number == SYS_ppoll) &&
      PolledFor(process, std::stol(first, nullptr, 16), std::stol(second, nullptr, 16), polled) &&
      (polled.events & POLLOUT) != 0) {
    fd = polled.fd;
    return true;
  }
  return false;
}

}  // namespace

bool HeldInASocketWrite(pid_t pid) {
  namespace fs = std::filesystem;
  const fs::path process = fs::path("/proc") / std::to_string(pid);
  std::error_code error;
  for (const fs::directory_entry& task : fs::directory_iterator(process / "task", error)) {
    // A thread merely preempted in a write shows the call too, but not as sleeping ('S'); one
    // that only now went from another wait into a write shows two different calls.
    const std::string before = FileText(task.path() / "syscall");
    if (State(task.path()) != 'S' || FileText(task.path() / "syscall") != before) continue;
    long fd = -1;
    if (!WritingTo(process, before, fd)) continue;
    const fs::path target = fs::read_symlink(process / "fd" / std::to_string(fd), error);
    if (!error && target.string().rfind("socket:", 0) == 0) return true;
  }
  return false;
}

}  // namespace electron_morvane::testing
