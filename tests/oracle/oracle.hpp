// Test helper: asks the time-zone oracle (tests/oracle/zones.py on Debian's Python and its
// zoneinfo) a batch of queries, one answer line per query. Test code only.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/paths.hpp"

namespace wexa_test {

inline std::vector<std::string> ask_zones(const std::vector<std::string>& queries) {
  char path[] = "/tmp/wexa-oracle-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return {};
  ::close(fd);
  {
    std::ofstream in(path);
    for (const auto& q : queries) in << q << '\n';
  }
  std::string cmd = std::string("/usr/bin/python3 ") + wexa_test::source_dir() + "/tests/oracle/zones.py < " + path;
  std::vector<std::string> lines;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    std::string line;
    char buf[4096];
    while (std::fgets(buf, sizeof buf, p)) {
      line += buf;
      if (!line.empty() && line.back() == '\n') {
        line.pop_back();
        lines.push_back(std::move(line));
        line.clear();
      }
    }
    ::pclose(p);
  }
  ::unlink(path);
  return lines;
}

inline std::string ask_zone(const std::string& query) {
  auto lines = ask_zones({query});
  return lines.empty() ? std::string("(no answer)") : lines.front();
}

}  // namespace wexa_test
