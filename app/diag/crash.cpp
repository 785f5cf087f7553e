// The crash hook. Three ways the program can die of its own fault, each left with a trace:
//  - an exception that nobody catches (on any thread) and any other call of std::terminate:
//    the terminate handler logs "panic: <what>" with the place, sends a critical report with
//    the stack and waits a few seconds for it to leave, then runs the previous handler (the
//    runtime's, which prints the exception and aborts);
//  - a fatal signal: the handler uses only async-signal-safe calls (no allocation, no lock,
//    not even the loader's). It appends a log line to wexa.log, writes the crash record
//    "wexa.crash" beside it (the stack as addresses and the memory map) and the addresses to
//    standard error, and lets the signal go on to the previous handler or the default
//    action. The next start names the frames and sends the record as a critical report.
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "app/diag/diag.hpp"
#include "app/diag/internal.hpp"
#include "app/logs/log.hpp"
#include "app/logs/logs.hpp"
#include "app/logs/sinks.hpp"

namespace wexa_app::diag {

namespace {

constexpr std::chrono::milliseconds kCrashReportWait{5000};
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kMaxSignal = 65;
constexpr int kMaxFrames = 64;

// The thread that is ending the process (0: none yet). A second crash on another thread
// waits for the first to finish; a crash inside the crash path goes straight on.
std::atomic<pid_t> g_owner{0};
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous[kMaxSignal];
std::once_flag g_installed;

// Paths of the log file and the crash record, fixed once the log folder is known.
char g_log_path[4096];
char g_crash_path[4096];
std::atomic<bool> g_paths_ready{false};

pid_t this_thread_id() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// ---- Async-signal-safe text building

struct Buf {
  char data[8192];
  std::size_t len = 0;
  void put(const char* s) { put(s, std::strlen(s)); }
  void put(const char* s, std::size_t n) {
    for (std::size_t i = 0; i < n && len < sizeof data; ++i) data[len++] = s[i];
  }
  void dec(std::uint64_t v) {
    char d[24];
    int n = 0;
    do {
      d[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) put(&d[--n], 1);
  }
  void hex(std::uintptr_t v) {
    static const char kHex[] = "0123456789abcdef";
    char d[20];
    int n = 0;
    do {
      d[n++] = kHex[v & 15];
      v >>= 4;
    } while (v);
    put("0x");
    while (n) put(&d[--n], 1);
  }
};

void write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGILL:
      return "SIGILL";
    case SIGFPE:
      return "SIGFPE";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    case SIGSYS:
      return "SIGSYS";
  }
  return "signal";
}

std::uintptr_t fault_pc(void* context) {
  auto* uc = static_cast<ucontext_t*>(context);
  if (!uc) return 0;
#if defined(__x86_64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
  return static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
#else
  return 0;
#endif
}

bool has_address(int sig) { return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE; }

void write_crash(int sig, siginfo_t* info, void* context) {
  void* frames[kMaxFrames];
  int n = ::backtrace(frames, kMaxFrames);
  // Start the stack at the faulting frame, leaving out this handler and the kernel's
  // trampoline.
  std::uintptr_t pc = fault_pc(context);
  int first = 0;  // without the faulting frame among the first few: the whole stack
  for (int i = 0; i < n && i < 8; ++i) {
    if (reinterpret_cast<std::uintptr_t>(frames[i]) == pc) {
      first = i;
      break;
    }
  }
  if (pc == 0 && n > 0) pc = reinterpret_cast<std::uintptr_t>(frames[first]);

  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::int64_t secs = now.tv_sec < 0 ? 0 : now.tv_sec;
  std::uint64_t ms = now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_nsec / 1000000);
  const char* name = signal_name(sig);

  if (g_paths_ready.load(std::memory_order_acquire)) {
    // The log line, keys in byte order like every other line.
    Buf line;
    line.put("{");
    if (has_address(sig) && info) {
      line.put("\"address\":\"");
      line.hex(reinterpret_cast<std::uintptr_t>(info->si_addr));
      line.put("\",");
    }
    line.put("\"level\":\"error\",\"message\":\"panic: fatal signal ");
    line.put(name);
    line.put("\",\"place\":\"pc ");
    line.hex(pc);
    line.put("\",\"signal\":\"");
    line.put(name);
    line.put("\",\"target\":\"wexa_app::diag\",\"ts\":\"");
    char ts[logs::kIsoChars];
    line.put(ts, logs::iso_chars(secs, ms, ts));
    line.put("\"}\n");
    int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
      write_all(fd, line.data, line.len);
      ::close(fd);
    }

    // The crash record, reported at the next start: the stack as raw addresses and the
    // process's memory map, so that the next start can name the frames.
    fd = ::open(g_crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Buf head;
      head.put("wexa crash\nsignal ");
      head.put(name);
      head.put("\nts ");
      head.dec(static_cast<std::uint64_t>(secs));
      head.put(" ");
      head.dec(ms);
      head.put("\nframes");
      for (int i = first; i < n; ++i) {
        head.put(" ");
        head.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
      }
      head.put("\nmaps\n");
      write_all(fd, head.data, head.len);
      int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
      if (maps >= 0) {
        char chunk[4096];
        ssize_t got;
        while ((got = ::read(maps, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR)) {
          if (got > 0) write_all(fd, chunk, static_cast<std::size_t>(got));
        }
        ::close(maps);
      }
      ::close(fd);
    }
  }

  Buf err;
  err.put("wexa: fatal signal ");
  err.put(name);
  err.put(" at pc ");
  err.hex(pc);
  err.put("\nstack:");
  for (int i = first; i < n; ++i) {
    err.put(" ");
    err.hex(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  err.put("\n");
  write_all(STDERR_FILENO, err.data, err.len);
}

// Hands the signal on: to the handler that was there before, or to the default action.
void chain(int sig, siginfo_t* info) {
  struct sigaction prev = g_previous[sig];
  if (!(prev.sa_flags & SA_SIGINFO) && prev.sa_handler == SIG_IGN) prev.sa_handler = SIG_DFL;
  ::sigaction(sig, &prev, nullptr);
  // A fault repeats by itself when the handler returns, with its real details for the next
  // handler. A signal that was sent (kill, raise, abort) has to be sent again.
  if (!info || info->si_code <= 0 || sig == SIGABRT) {
    ::syscall(SYS_tgkill, ::getpid(), this_thread_id(), sig);
  }
}

void on_signal(int sig, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const pid_t me = this_thread_id();
  pid_t expected = 0;
  if (!g_owner.compare_exchange_strong(expected, me)) {
    if (expected != me) {
      // Another thread is already ending the process.
      for (;;) ::pause();
    }
    // The terminate path of this very thread is aborting: it has logged and reported.
  } else {
    write_crash(sig, info, context);
  }
  chain(sig, info);
  errno = saved_errno;
}

// ---- std::terminate

std::string payload_text() {
  std::exception_ptr e = std::current_exception();
  if (!e) return "terminate called without an active exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    return s ? s : "panic";
  } catch (...) {
    return "panic";
  }
}

struct Placed {
  std::shared_ptr<Trace> trace;  // from the throw (or the terminate call) outwards
  std::string place;
};

bool runtime_frame(std::string_view name) {
  static constexpr std::string_view kRuntime[] = {"__cxa",
                                                  "__cxxabiv1",
                                                  "_Unwind",
                                                  "__gxx_personality",
                                                  "std::terminate",
                                                  "__gnu_cxx::__verbose_terminate_handler",
                                                  "uw_",
                                                  "wexa_app::diag::"};
  for (auto r : kRuntime) {
    if (name.starts_with(r)) return true;
  }
  return name.find("terminate") != std::string_view::npos && name.starts_with("std::");
}

// The stack without the crash hook and the runtime's throw and terminate frames, and the
// first source place in what remains.
Placed throw_site(const Trace& raw) {
  auto frames = symbolise(raw);
  std::size_t start = 0;
  for (std::size_t i = 0; i < frames.size() && i < 32; ++i) {
    if (runtime_frame(frames[i].function)) start = i + 1;
  }
  Placed out;
  out.trace = std::make_shared<Trace>();
  for (std::size_t i = start; i < raw.pcs.size(); ++i) out.trace->pcs.push_back(raw.pcs[i]);
  // The place is the first frame in the program's own sources; code inlined from system
  // headers (a container's bounds check, a thread's destructor) only when nothing else has
  // a source place.
  const FrameInfo* placed = nullptr;
  for (std::size_t i = start; i < frames.size(); ++i) {
    if (frames[i].file.empty()) continue;
    if (!placed) placed = &frames[i];
    if (!frames[i].file.starts_with("/usr/")) {
      placed = &frames[i];
      break;
    }
  }
  if (placed) out.place = fmt::format("{}:{}", placed->file, placed->line);
  if (out.place.empty()) out.place = "unknown:0";
  return out;
}

[[noreturn]] void previous_terminate() {
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

[[noreturn]] void on_terminate() {
  const pid_t me = this_thread_id();
  pid_t expected = 0;
  if (!g_owner.compare_exchange_strong(expected, me)) {
    if (expected != me) {
      for (;;) ::pause();
    }
    previous_terminate();  // terminate inside the crash path: no second report
  }
  try {
    auto raw = capture(0);
    std::string payload = payload_text();
    Placed site = throw_site(*raw);
    panic_hook(payload, site.place, trace_text(*site.trace), kCrashReportWait);
  } catch (...) {
  }
  previous_terminate();
}

// One mapping of a process's memory map.
struct Mapping {
  std::uintptr_t start = 0, end = 0, offset = 0;
  std::string path;
};

std::vector<Mapping> read_maps(std::istream& in) {
  std::vector<Mapping> out;
  std::string line;
  while (std::getline(in, line)) {
    Mapping m;
    char perms[8] = {};
    unsigned long start = 0, end = 0, offset = 0;
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %7s %lx %*s %*s %n", &start, &end, perms, &offset, &path_at) < 4) continue;
    m.start = start;
    m.end = end;
    m.offset = offset;
    if (path_at > 0 && static_cast<std::size_t>(path_at) < line.size()) m.path = line.substr(path_at);
    if (m.path.starts_with("/")) out.push_back(std::move(m));
  }
  return out;
}

// Where a file is loaded: the start of its mapping at file offset 0.
std::optional<std::uintptr_t> base_of(const std::vector<Mapping>& maps, const std::string& path) {
  for (const auto& m : maps) {
    if (m.path == path && m.offset == 0) return m.start;
  }
  return std::nullopt;
}

// A whole file's text, read through a descriptor that no started process inherits (empty
// when it cannot be read).
std::string whole_file(const char* path) {
  std::string out;
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Reads a crash record of an earlier run, names its frames and reports it.
void report_crash_record(const std::filesystem::path& file) {
  std::istringstream in(whole_file(file.c_str()));
  std::string line;
  std::getline(in, line);
  if (line != "wexa crash") {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return;
  }
  std::string signal = "signal";
  double ts = 0;
  std::vector<std::uintptr_t> pcs;
  std::vector<Mapping> then;
  while (std::getline(in, line)) {
    if (line.starts_with("signal ")) {
      signal = line.substr(7);
    } else if (line.starts_with("ts ")) {
      unsigned long long sec = 0, ms = 0;
      if (std::sscanf(line.c_str(), "ts %llu %llu", &sec, &ms) == 2)
        ts = static_cast<double>(sec) + static_cast<double>(ms) / 1000.0;
    } else if (line.starts_with("frames")) {
      std::istringstream words(line.substr(6));
      std::string w;
      while (words >> w) pcs.push_back(static_cast<std::uintptr_t>(std::strtoull(w.c_str(), nullptr, 16)));
    } else if (line == "maps") {
      then = read_maps(in);
    }
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);

  // The same files are loaded in this process, elsewhere: a frame's place in its file maps
  // to an address here, which the debug information names. Files replaced since the crash
  // (an update) would give wrong names; their frames keep file and offset only.
  std::istringstream maps_now(whole_file("/proc/self/maps"));
  std::vector<Mapping> now = read_maps(maps_now);
  std::vector<FrameInfo> named;
  for (std::size_t i = 0; i < pcs.size(); ++i) {
    std::uintptr_t pc = pcs[i];
    const Mapping* m = nullptr;
    for (const auto& candidate : then) {
      if (pc >= candidate.start && pc < candidate.end) {
        m = &candidate;
        break;
      }
    }
    if (!m) {
      named.push_back({{}, {}, 0, pc});
      continue;
    }
    std::uintptr_t rel = pc - base_of(then, m->path).value_or(m->start - m->offset);
    auto here = base_of(now, m->path);
    std::error_code ec;
    auto changed = std::filesystem::last_write_time(m->path, ec);
    bool unchanged =
        !ec && std::chrono::duration<double>(std::chrono::file_clock::to_sys(changed).time_since_epoch()).count() <= ts;
    if (here && unchanged) {
      // The first address is the faulting instruction itself, the others return addresses.
      Trace one{{*here + rel + (i == 0 ? 1 : 0)}};
      auto frames = symbolise(one);
      if (!frames.empty() && !frames.back().function.empty()) {
        named.insert(named.end(), frames.begin(), frames.end());
        continue;
      }
    }
    std::string module = m->path.substr(m->path.rfind('/') + 1);
    named.push_back({fmt::format("{}+{:#x}", module, rel), {}, 0, pc});
  }

  std::string place;
  if (!named.empty()) {
    const FrameInfo& f = named.front();
    if (!f.file.empty()) {
      place = fmt::format("{}:{}", f.file, f.line);
    } else if (!f.function.empty()) {
      place = f.function;
    }
  }
  if (place.empty()) place = "unknown";

  logs::event(logs::Level::Warn, "wexa_app::diag", "the previous run crashed", {{"signal", signal}, {"place", place}});
  (void)report_message_sent("panic", fmt::format("fatal signal {} ({})", signal, place), frames_text(named), true,
                            "shell", ts > 0 ? std::optional<double>(ts) : std::nullopt);
}

}  // namespace

void panic_hook(std::string_view payload, std::string_view place, std::string_view stack,
                std::chrono::milliseconds wait) {
  logs::event(logs::Level::Error, "wexa_app::diag", fmt::format("panic: {}", payload), {{"place", place}});
  auto sent = report_message_sent("panic", fmt::format("{} ({})", payload, place), stack, true, "shell");
  if (sent && wait.count() > 0) (void)sent->wait_for(wait);
}

void report_panic(std::string_view text, std::string_view place, std::chrono::milliseconds wait) noexcept {
  try {
    panic_hook(text, place, "", wait);
  } catch (...) {
  }
}

void install_panic_hook() {
  std::call_once(g_installed, [] {
    // Load the unwinder now: the first backtrace() loads a library, which a signal handler
    // must not do.
    void* warm[4];
    (void)::backtrace(warm, 4);

    g_previous_terminate = std::set_terminate(on_terminate);

    // An alternate stack, so that a stack overflow of this thread still runs the handler.
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
      std::size_t size = 65536;
      long min = ::sysconf(_SC_SIGSTKSZ);
      if (min > 0 && static_cast<std::size_t>(min) > size) size = static_cast<std::size_t>(min);
      stack_t alt{};
      alt.ss_sp = std::malloc(size);  // kept for the life of the process
      alt.ss_size = size;
      if (alt.ss_sp) ::sigaltstack(&alt, nullptr);
    }

    for (int sig : kSignals) {
      struct sigaction action {};
      action.sa_sigaction = on_signal;
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&action.sa_mask);
      ::sigaction(sig, &action, &g_previous[sig]);
    }
  });
}

namespace detail {

void log_folder_ready(const std::filesystem::path& dir) noexcept {
  try {
    std::string log = (dir / "wexa.log").string();
    std::string crash = (dir / "wexa.crash").string();
    if (log.size() < sizeof g_log_path && crash.size() < sizeof g_crash_path && !g_paths_ready.load()) {
      std::memcpy(g_log_path, log.c_str(), log.size() + 1);
      std::memcpy(g_crash_path, crash.c_str(), crash.size() + 1);
      g_paths_ready.store(true, std::memory_order_release);
    }
    std::error_code ec;
    if (std::filesystem::exists(dir / "wexa.crash", ec)) {
      // Naming the frames reads debug information, which takes a while: not on the thread
      // that is setting up the log.
      std::thread([record = dir / "wexa.crash"] {
        try {
          report_crash_record(record);
        } catch (...) {
        }
      }).detach();
    }
  } catch (...) {
  }
}

}  // namespace detail

namespace {
// The log tells the crash path its folder as soon as it has one, whoever starts the log.
[[maybe_unused]] const bool g_listening = (logs::on_folder_ready(&detail::log_folder_ready), true);
}  // namespace

}  // namespace wexa_app::diag
