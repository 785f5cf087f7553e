// Running helper programs: wait for one and take its output, or start one and let it go.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace wexa_core::login {

struct Ran {
  int status = -1;  // exit status; -1 when it ended by a signal
  std::string out;  // its standard output, invalid UTF-8 replaced
};

// Runs program with args (found through PATH when it has no "/"), standard input and error
// inherited, and waits for it. None when it could not be started.
std::optional<Ran> run(const std::string& program, const std::vector<std::string>& args);
// Its standard output when it exited with status 0; none otherwise.
std::optional<std::string> run_ok(const std::string& program, const std::vector<std::string>& args);
// Starts program with args and does not wait; standard streams inherited. False when it
// could not be started.
bool start(const std::string& program, const std::vector<std::string>& args);

}  // namespace wexa_core::login
