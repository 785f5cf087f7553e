// Native stacks: captured cheaply as return addresses, symbolised with the program's own debug
// information when a report is built, and read back from text into report frames.
#include <backtrace.h>
#include <cxxabi.h>
#include <execinfo.h>

#include <charconv>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "app/diag/internal.hpp"
#include "core/text/text.hpp"

namespace wexa_app::diag {

using wexa_core::json::Value;

namespace {

constexpr int kMaxCapture = 128;
constexpr std::size_t kMaxFrames = 50;

backtrace_state* symbols() {
  static backtrace_state* state = backtrace_create_state(
      nullptr, /*threaded=*/1, [](void*, const char*, int) {}, nullptr);
  return state;
}

std::string demangle(const char* name) {
  if (!name) return {};
  int status = 0;
  char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status == 0 && out) {
    std::string s(out);
    std::free(out);
    return s;
  }
  return name;
}

}  // namespace

[[gnu::noinline]] std::shared_ptr<const Trace> capture(int skip) {
  void* buf[kMaxCapture];
  int n = ::backtrace(buf, kMaxCapture);
  // Start at the caller: how many frames of the unwinder's own come first differs between
  // builds (a sanitizer's interceptor adds one), so look for the return address.
  void* caller = __builtin_return_address(0);
  int first = 1;
  for (int i = 0; i < n && i < 8; ++i) {
    if (buf[i] == caller) {
      first = i;
      break;
    }
  }
  auto trace = std::make_shared<Trace>();
  for (int i = first + skip; i < n; ++i) trace->pcs.push_back(reinterpret_cast<std::uintptr_t>(buf[i]));
  return trace;
}

std::vector<FrameInfo> symbolise(const Trace& trace) {
  std::vector<FrameInfo> out;
  backtrace_state* state = symbols();
  for (std::uintptr_t ret : trace.pcs) {
    // Return addresses point after the call; look up the call itself.
    std::uintptr_t pc = ret - 1;
    std::size_t before = out.size();
    std::string symbol;
    if (state) {
      // Source places, with a frame for every inlined call (innermost first, the function
      // that holds them last).
      backtrace_pcinfo(
          state, pc,
          [](void* data, std::uintptr_t at, const char* file, int line, const char* function) -> int {
            if (!function && !file) return 0;
            static_cast<std::vector<FrameInfo>*>(data)->push_back(
                {function ? demangle(function) : std::string(), file ? file : "", file ? line : 0, at});
            return 0;
          },
          [](void*, const char*, int) {}, &out);
      // The symbol table has the full name of the function itself (debug information may
      // name it without its namespaces).
      backtrace_syminfo(
          state, pc,
          [](void* data, std::uintptr_t, const char* name, std::uintptr_t, std::uintptr_t) {
            if (name) *static_cast<std::string*>(data) = demangle(name);
          },
          [](void*, const char*, int) {}, &symbol);
    }
    if (out.size() == before) {
      out.push_back({symbol, {}, 0, ret});
    } else if (!symbol.empty()) {
      out.back().function = symbol;
    }
  }
  return out;
}

std::string trace_text(const Trace& trace) { return frames_text(symbolise(trace)); }

std::string frames_text(const std::vector<FrameInfo>& frames) {
  std::string out;
  int index = 0;
  for (const auto& f : frames) {
    if (f.function.empty()) {
      out += fmt::format("{:4}: <unknown> ({:#x})\n", index++, f.pc);
    } else {
      out += fmt::format("{:4}: {}\n", index++, f.function);
    }
    if (!f.file.empty()) out += fmt::format("             at {}:{}\n", f.file, f.line);
  }
  return out;
}

namespace {

using wexa_core::text::trim;
using wexa_core::text::trim_start;

template <class T>
std::optional<T> decimal(std::string_view s, bool plus) {
  if (plus && s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  T v{};
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// "  12: name" -> the name; none when the line is not a frame header.
std::optional<std::string_view> frame_header(std::string_view line) {
  std::string_view t = trim_start(line);
  std::size_t sep = t.find(": ");
  if (sep == std::string_view::npos) return std::nullopt;
  if (!decimal<std::uint32_t>(t.substr(0, sep), true)) return std::nullopt;
  return t.substr(sep + 2);
}

std::string without_hash(std::string_view name) {
  std::size_t at = name.rfind("::h");
  if (at != std::string_view::npos && wexa_core::text::utf8_chars(name.substr(at + 3)) == 16)
    return std::string(name.substr(0, at));
  return std::string(name);
}

}  // namespace

Value frames(std::string_view stack) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0;;) {
    std::size_t nl = stack.find('\n', pos);
    lines.push_back(stack.substr(pos, nl == std::string_view::npos ? nl : nl - pos));
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  bool headers = false;
  for (auto line : lines) {
    if (frame_header(line)) {
      headers = true;
      break;
    }
  }
  Value out = Value::array();
  if (!headers) {
    for (auto line : lines) {
      if (out.size() == kMaxFrames) break;
      out.push_back({{"function", scrub(trim(line))}});
    }
  } else {
    for (auto line : lines) {
      if (auto name = frame_header(line)) {
        if (out.size() == kMaxFrames) break;
        // Blanks or a carriage return after the name would hide its hash suffix.
        std::string n = without_hash(trim(*name));
        out.push_back({{"function", scrub(n)}, {"in_app", n.starts_with("wexa_")}});
        continue;
      }
      std::string_view t = trim(line);
      if (!t.starts_with("at ") || out.empty()) continue;
      std::string_view rest = t.substr(3);
      // path:line:column, or path:line
      std::size_t last = rest.rfind(':');
      if (last == std::string_view::npos) continue;
      std::string_view path, number;
      std::size_t second = last == 0 ? std::string_view::npos : rest.rfind(':', last - 1);
      if (second != std::string_view::npos) {
        path = rest.substr(0, second);
        number = rest.substr(second + 1, last - second - 1);
      } else {
        path = rest.substr(0, last);
        number = rest.substr(last + 1);
      }
      auto lineno = decimal<std::uint64_t>(number, false);
      if (!lineno) continue;
      std::size_t slash = path.find_last_of("/\\");
      std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
      out.back()["filename"] = scrub(file);
      out.back()["lineno"] = *lineno;
    }
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace wexa_app::diag
