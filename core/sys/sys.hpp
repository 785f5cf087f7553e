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

struct Ran {
  int status = -1;  // exit status; -1 when it ended by a signal
  std::string out;  // its standard output, invalid UTF-8 replaced
};

// How a program is run: with standard input and error inherited, or quietly (standard input
// from /dev/null, standard error discarded).
enum class Streams { Inherit, Quiet };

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
