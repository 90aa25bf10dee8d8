// The keeper and its caller talk over a socket pair: a request is a program to
// run and how (the descriptor it is given travels beside it), an answer is the
// ProcessResult. Both are frames of an 8-byte length and fields, each string
// with a length of its own; the keeper takes no frame larger than it expects,
// and a frame that does not read whole is no request.
#include "platform/program_keeper.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/confinement.h"
#include "platform/interrupts.h"
#include "platform/syscall_filter.h"

namespace naro::platform {

namespace {

// Far above any request (a program, its arguments, a ruleset's paths) and
// any answer (a description is at most a few MiB).
constexpr uint64_t FRAME_MAX = 64ULL << 20;

// How long past a program's time limit its keeper's answer is waited for.
constexpr int REPLY_MARGIN_MS = 5000;

// What a process knows of its keeper: the socket its own requests go to,
// and in the process that made the dispatcher, the socket that hands the
// dispatcher the sockets of other processes (its helpers).
struct Keeper {
  pid_t owner = 0;  // the process these belong to
  pid_t dispatcher = 0;
  int socket = -1;
  int control = -1;
};
Keeper keeper;
bool inKeeper = false;
// This process has let its keepers go: none is made again.
pid_t keepersEndedBy = 0;
// In a keeper: the socket of the process it keeps for.
int callerSocket = -1;

void close_keeper() {
  if (keeper.socket >= 0) close(keeper.socket);
  if (keeper.control >= 0) close(keeper.control);
  keeper = Keeper{};
}

int64_t now_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits for the children `pids` to end, for up to `ms` milliseconds; then
// kills what is left (a process stopped, or stuck) and reaps it. The ends
// are waited for through pidfds (on an old kernel without them, a look every
// millisecond).
void end_children(std::vector<pid_t> pids, int ms) {
  const int64_t deadline = now_ms() + ms;
  for (;;) {
    for (size_t i = 0; i < pids.size();) {
      const pid_t reaped = waitpid(pids[i], nullptr, WNOHANG);
      if (reaped == pids[i] || (reaped < 0 && errno == ECHILD))
        pids.erase(pids.begin() + static_cast<long>(i));
      else
        ++i;
    }
    const int64_t left = deadline - now_ms();
    if (pids.empty() || left <= 0) break;
    std::vector<pollfd> ends;
    for (pid_t pid : pids) {
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
      if (pidfd >= 0) ends.push_back({pidfd, POLLIN, 0});
    }
    if (ends.size() == pids.size()) {
      poll(ends.data(), ends.size(), static_cast<int>(left));
    } else {
      const timespec pause = {0, 1000000};
      nanosleep(&pause, nullptr);
    }
    for (const pollfd& end : ends) close(end.fd);
  }
  for (pid_t pid : pids) kill(pid, SIGKILL);
  for (pid_t pid : pids)
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// At the end of the process that made the dispatcher (when it ends in order),
// the dispatcher and every keeper end before it does: nothing of ours is left
// running when the run's status is known, and nothing is waited for long.
struct DispatcherEnd {
  ~DispatcherEnd() {
    if (keeper.owner != getpid() || keeper.dispatcher <= 0) return;
    const pid_t dispatcher = keeper.dispatcher;
    close_keeper();
    end_children({dispatcher}, 3000);
  }
} dispatcherEnd;

// Forgets a keeper made by the process this one was forked from.
void forget_inherited() {
  if (keeper.owner != getpid()) close_keeper();
}

class Writer {
 public:
  void number(uint64_t value) { bytes_.append(reinterpret_cast<const char*>(&value), 8); }
  void text(const std::string& value) {
    number(value.size());
    bytes_ += value;
  }
  void texts(const std::vector<std::string>& values) {
    number(values.size());
    for (const std::string& value : values) text(value);
  }
  // The frame: its length, then what was written.
  std::string frame() const {
    Writer whole;
    whole.number(bytes_.size());
    return whole.bytes_ + bytes_;
  }

 private:
  std::string bytes_;
};

class Reader {
 public:
  explicit Reader(const std::string& bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  uint64_t number() {
    uint64_t value = 0;
    if (bytes_.size() - at_ < 8) {
      ok_ = false;
      return 0;
    }
    std::memcpy(&value, bytes_.data() + at_, 8);
    at_ += 8;
    return value;
  }
  std::string text() {
    const uint64_t size = number();
    if (!ok_ || size > bytes_.size() - at_) {
      ok_ = false;
      return "";
    }
    std::string value = bytes_.substr(at_, size);
    at_ += size;
    return value;
  }
  std::vector<std::string> texts() {
    const uint64_t count = number();
    std::vector<std::string> values;
    // Each takes 8 bytes at least.
    if (!ok_ || count > (bytes_.size() - at_) / 8) {
      ok_ = false;
      return values;
    }
    for (uint64_t i = 0; i < count && ok_; ++i) values.push_back(text());
    return values;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
  bool ok_ = true;
};

// What a request asks: a program run.
constexpr uint64_t RUN = 1;

std::string request_frame(const std::vector<std::string>& args, const ProcessOptions& options) {
  Writer out;
  out.number(RUN);
  out.texts(args);
  out.text(options.program);
  out.text(options.workingDir);
  out.texts(options.unsetEnv);
  out.number(options.fileSizeLimit);
  out.number(options.captureLimit);
  out.number(static_cast<uint64_t>(options.timeLimitMs));
  out.number(options.passDescriptor >= 0 ? 1 : 0);
  out.text(options.errorFile);
  out.number(options.confinement ? 1 : 0);
  if (options.confinement) {
    const Confinement& c = *options.confinement;
    out.texts(c.readable);
    out.text(c.scratch);
    out.texts(c.removableIn);
    out.texts(c.emptyDirsRemovableIn);
    out.texts(c.programDirs);
    // Descriptors of ours that every keeper has too, under the same numbers:
    // they were open before the dispatcher was made.
    out.number(c.readableFiles.size());
    for (int fd : c.readableFiles) out.number(static_cast<uint64_t>(fd));
    out.number((c.ownProcess ? 1 : 0) | (c.processes ? 2 : 0) | (c.truncation ? 4 : 0));
  }
  out.number(options.watchErrors ? 1 : 0);
  return out.frame();
}

bool read_request(Reader& in, std::vector<std::string>& args, ProcessOptions& options,
                  bool& passed) {
  args = in.texts();
  options.program = in.text();
  options.workingDir = in.text();
  options.unsetEnv = in.texts();
  options.fileSizeLimit = in.number();
  options.captureLimit = in.number();
  const uint64_t timeLimit = in.number();
  options.timeLimitMs = timeLimit > 0 && timeLimit < (1U << 30) ? static_cast<int>(timeLimit) : 1;
  passed = in.number() != 0;
  options.errorFile = in.text();
  if (in.number() != 0) {
    Confinement c;
    c.readable = in.texts();
    c.scratch = in.text();
    c.removableIn = in.texts();
    c.emptyDirsRemovableIn = in.texts();
    c.programDirs = in.texts();
    const uint64_t files = in.number();
    for (uint64_t i = 0; i < files && in.ok() && i < 1U << 20; ++i)
      c.readableFiles.push_back(static_cast<int>(in.number()));
    const uint64_t flags = in.number();
    c.ownProcess = (flags & 1) != 0;
    c.processes = (flags & 2) != 0;
    c.truncation = (flags & 4) != 0;
    options.confinement = c;
  }
  options.watchErrors = in.number() != 0;
  return in.ok() && !args.empty();
}

std::string result_frame(const ProcessResult& result) {
  Writer out;
  out.number((result.started ? 1 : 0) | (result.interrupted ? 2 : 0) | (result.timedOut ? 4 : 0) |
             (result.outputCut ? 8 : 0) | (result.wroteErrors ? 16 : 0));
  out.number(static_cast<uint64_t>(static_cast<int64_t>(result.resourceError)));
  out.number(static_cast<uint64_t>(static_cast<int64_t>(result.exitStatus)));
  out.text(result.output);
  return out.frame();
}

bool read_result(const std::string& frame, ProcessResult& result) {
  Reader in(frame);
  const uint64_t flags = in.number();
  result.started = (flags & 1) != 0;
  result.interrupted = (flags & 2) != 0;
  result.timedOut = (flags & 4) != 0;
  result.outputCut = (flags & 8) != 0;
  result.wroteErrors = (flags & 16) != 0;
  result.resourceError = static_cast<int>(static_cast<int64_t>(in.number()));
  result.exitStatus = static_cast<int>(static_cast<int64_t>(in.number()));
  result.output = in.text();
  return in.ok();
}

// Sends a frame, with `descriptor` (-1: none) beside its first byte.
bool send_frame(int socket, const std::string& frame, int descriptor) {
  size_t sent = 0;
  while (sent < frame.size()) {
    iovec part = {const_cast<char*>(frame.data() + sent), frame.size() - sent};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (sent == 0 && descriptor >= 0) {
      message.msg_control = control;
      message.msg_controllen = sizeof control;
      cmsghdr* header = CMSG_FIRSTHDR(&message);
      header->cmsg_level = SOL_SOCKET;
      header->cmsg_type = SCM_RIGHTS;
      header->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(header), &descriptor, sizeof(int));
    }
    const ssize_t put = sendmsg(socket, &message, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    sent += static_cast<size_t>(put);
  }
  return true;
}

// Reads a whole frame, and the descriptor that came with it (-1: none), for
// up to `timeoutMs` (< 0: for as long as it takes). An interrupt is handed to
// `interrupted`, which says whether to go on waiting.
template <typename OnInterrupt>
bool receive_frame(int socket, std::string& frame, int& descriptor, OnInterrupt interrupted,
                   int timeoutMs = -1) {
  const int64_t deadline = timeoutMs < 0 ? -1 : now_ms() + timeoutMs;
  descriptor = -1;
  frame.clear();
  uint64_t size = 0;
  bool sized = false;
  bool heard = false;
  // Once part of a frame has come, the rest is most often there too: it is
  // read before it is waited for (unless an interrupt is to be dealt with).
  bool readFirst = false;
  std::string head;
  for (;;) {
    const size_t wanted = sized ? size - frame.size() : 8 - head.size();
    if (sized && wanted == 0) return true;
    if (!readFirst || (!heard && caught_signal() != 0)) {
      pollfd watched = {socket, POLLIN, 0};
      // Once an interrupt has been dealt with, the answer is waited for as
      // any other bytes are.
      int wait = -1;
      if (deadline >= 0) {
        wait = static_cast<int>(deadline - now_ms());
        if (wait <= 0) break;
      }
      const int ready = heard ? poll(&watched, 1, wait) : wait_for(&watched, 1, wait);
      if (ready == 0) break;
      if (ready < 0) {
        if (errno == EINTR && caught_signal() != 0 && !heard) {
          if (!interrupted()) return false;
          heard = true;
        }
        continue;
      }
    }
    char block[65536];
    iovec part = {block, wanted < sizeof block ? wanted : sizeof block};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    readFirst = got > 0;
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) break;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
      if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
      int passed;
      std::memcpy(&passed, CMSG_DATA(header), sizeof passed);
      if (descriptor < 0) descriptor = passed;
      else close(passed);
    }
    if (!sized) {
      head.append(block, static_cast<size_t>(got));
      if (head.size() < 8) continue;
      std::memcpy(&size, head.data(), 8);
      if (size > FRAME_MAX) break;
      sized = true;
      frame.reserve(size);
      continue;
    }
    frame.append(block, static_cast<size_t>(got));
  }
  if (descriptor >= 0) close(descriptor);
  descriptor = -1;
  return false;
}

// The keeper's life: a request, the program run, the answer; until its
// caller goes or an interrupt comes.
[[noreturn]] void keep(int socket) {
  callerSocket = socket;
  for (;;) {
    std::string frame;
    int passed = -1;
    if (!receive_frame(socket, frame, passed, [] { return false; })) break;
    Reader in(frame);
    std::vector<std::string> args;
    ProcessOptions options;
    bool wantsPassed = false;
    ProcessResult result;
    if (in.number() == RUN && read_request(in, args, options, wantsPassed) &&
        wantsPassed == (passed >= 0)) {
      options.passDescriptor = passed;
      result = run_program(args, options);
    }
    if (passed >= 0) close(passed);
    const bool answered = send_frame(socket, result_frame(result), -1);
    recycle_output(result.output);
    if (!answered || caught_signal() != 0) break;
  }
  _exit(0);
}

// What every process of ours that keeps does first: its own handlers and
// wake-up (the signal that tells it its maker is gone must reach it), told
// when its maker ends, however it ends (gone already, it ends now), what
// its programs leave coming to it, and no capability.
void become_keeper(pid_t parent) {
  catch_interrupts_after_fork();
  inKeeper = true;
  if (prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0 || getppid() != parent) _exit(0);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
}

// The dispatcher: it is handed the sockets of the processes to keep for, and
// when one of them first asks, forks the keeper that answers it from then
// on. A process that never runs a program costs no keeper.
[[noreturn, maybe_unused]] void dispatch(int control, int first) {
  std::vector<int> waiting = {first};
  std::vector<pid_t> keepers;
  for (;;) {
    // A keeper reaped is forgotten: its number may be another's soon.
    for (pid_t ended; (ended = waitpid(-1, nullptr, WNOHANG)) > 0;)
      keepers.erase(std::remove(keepers.begin(), keepers.end(), ended), keepers.end());
    std::vector<pollfd> watched = {{control, POLLIN, 0}};
    for (int socket : waiting) watched.push_back({socket, POLLIN, 0});
    // Now and then, to reap the keepers that ended.
    if (wait_for(watched.data(), watched.size(), 1000) < 0) {
      if (errno == EINTR && caught_signal() != 0) break;
      continue;
    }
    if (watched[0].revents != 0) {
      std::string frame;
      int handed = -1;
      if (!receive_frame(control, frame, handed, [] { return false; })) break;
      if (handed >= 0) waiting.push_back(handed);
    }
    for (size_t i = watched.size() - 1; i > 0; --i) {
      if (watched[i].revents == 0) continue;
      const int socket = watched[i].fd;
      waiting.erase(waiting.begin() + static_cast<long>(i - 1));
      char byte;
      // Gone without a request: nothing to keep.
      if (recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
        close(socket);
        continue;
      }
      const pid_t parent = getpid();
      const pid_t pid = fork();
      if (pid == 0) {
        close(control);
        for (int other : waiting) close(other);
        become_keeper(parent);
        keep(socket);
      }
      if (pid > 0) keepers.push_back(pid);
      close(socket);
    }
  }
  // Every keeper stops its program and ends before the dispatcher does; one
  // that does not (stopped, say) is killed.
  for (pid_t pid : keepers) kill(pid, SIGTERM);
  end_children(keepers, 2000);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  _exit(0);
}

}  // namespace

bool start_keeper([[maybe_unused]] const Confinement* confinement) {
#ifdef NARO_NO_CONFINEMENT
  return false;
#else
  forget_inherited();
  if (inKeeper || keepersEndedBy == getpid()) return false;
  if (keeper.socket >= 0) return true;
  int control[2], own[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, control) != 0) return false;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, own) != 0) {
    close(control[0]);
    close(control[1]);
    return false;
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    close(control[0]);
    close(own[0]);
    become_keeper(parent);
    drop_capabilities();
    if (confinement != nullptr) confine(*confinement);
    // What the run held for its rulesets stays held: each keeper makes its
    // programs' ruleset from those descriptors too, rather than look every
    // system directory and PATH's up again (its programs are given none of
    // them).
    // Every program's filter but the part its process puts on itself, once
    // for all the keepers and their programs.
    filter_keepers();
    dispatch(control[1], own[1]);
  }
  close(control[1]);
  close(own[1]);
  if (pid < 0) {
    close(control[0]);
    close(own[0]);
    return false;
  }
  keeper.owner = parent;
  keeper.dispatcher = pid;
  keeper.socket = own[0];
  keeper.control = control[0];
  return true;
#endif
}

void end_keepers() {
  forget_inherited();
  keepersEndedBy = getpid();
  if (keeper.dispatcher <= 0) return;
  // The dispatcher ends once its control socket closes; the process's end
  // waits for it (DispatcherEnd).
  if (keeper.socket >= 0) close(keeper.socket);
  if (keeper.control >= 0) close(keeper.control);
  keeper.socket = -1;
  keeper.control = -1;
}

int keeper_for_child() {
  forget_inherited();
  if (keeper.control < 0) return -1;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -1;
  Writer out;
  out.number(0);
  const bool handed = send_frame(keeper.control, out.frame(), pair[1]);
  close(pair[1]);
  if (handed) return pair[0];
  close(pair[0]);
  return -1;
}

void adopt_keeper(int socket) {
  close_keeper();
  if (socket < 0) return;
  keeper.owner = getpid();
  keeper.socket = socket;
}

int keeper_caller() { return callerSocket; }

bool run_through_keeper(const std::vector<std::string>& args, const ProcessOptions& options,
                        ProcessResult& result) {
  if (inKeeper || !start_keeper()) return false;
  result = ProcessResult{};
  std::string frame;
  int ignored = -1;
  bool forwarded = false;
  const bool answered =
      send_frame(keeper.socket, request_frame(args, options), options.passDescriptor) &&
      receive_frame(
          keeper.socket, frame, ignored,
          [&] {
            // An interrupt stops the program: the keeper sees the end of our
            // requests, stops it and answers at once.
            shutdown(keeper.socket, SHUT_WR);
            forwarded = true;
            return true;
          },
          // The keeper answers by the program's time limit; one that does
          // not (stopped, say) is not waited for.
          options.timeLimitMs + REPLY_MARGIN_MS);
  if (ignored >= 0) close(ignored);
  if (answered && read_result(frame, result)) return true;
  // The keeper is gone (killed), or silent past the time limit (stopped):
  // whatever ran gave nothing, and no other program of ours runs.
  close(keeper.socket);
  keeper.socket = -1;
  result = ProcessResult{};
  result.started = true;
  result.interrupted = forwarded;
  return true;
}

}  // namespace naro::platform
