// System helpers shared by every module: reading a whole file, running a helper program and
// taking its output, or starting one and letting it go. POSIX only.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace wexa_core::sys {

// The whole contents of the file, or the errno of the failure (ENOENT when it does not
// exist). Reading stops once more than `limit` bytes have been read.
std::expected<std::string, int> read_file(const std::filesystem::path& path,
                                          std::size_t limit = std::numeric_limits<std::size_t>::max());

// Marks close-on-exec every descriptor of this process above 2 that is not yet. For the
// libraries that open descriptors without the flag and give no hold of them (the HTTP
// client's wake-up pair, the web view's own files), before a process may start; every
// descriptor of the program's own is made close-on-exec where it is opened. A process that
// must inherit a descriptor gets it through dup2 in its own start, which clears the flag.
void seal_descriptors();

struct Ran {
  int status = -1;  // exit status; -1 when it ended by a signal
  std::string out;  // its standard output, invalid UTF-8 replaced
  std::string err;  // its standard error when taken (Streams::Capture), the same way
};

// How a program is run: with standard input and error inherited, quietly (standard input
// from /dev/null, standard error discarded), or with its standard error taken (standard input
// from /dev/null): what it says goes to the caller, not to this program's terminal.
enum class Streams { Inherit, Quiet, Capture };

// Runs program with args (found through PATH when it has no "/") and waits for it. None when
// it could not be started.
std::optional<Ran> run(const std::string& program, const std::vector<std::string>& args,
                       Streams streams = Streams::Inherit);
// Its standard output when it exited with status 0; none otherwise.
std::optional<std::string> run_ok(const std::string& program, const std::vector<std::string>& args,
                                  Streams streams = Streams::Inherit);
// Starts program with args and does not wait; standard streams inherited. False when it
// could not be started.
bool start(const std::string& program, const std::vector<std::string>& args);

}  // namespace wexa_core::sys
