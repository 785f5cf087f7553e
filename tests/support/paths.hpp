// Where this build's sources and outputs lie, for the tests that read a fixture or run a program
// of the build. Defined in a file that cmake writes (paths.cpp.in), so that a clone in another
// folder compiles that one file anew and every test object stays the same for ccache.
#pragma once

#include <string>

namespace wexa_test {

// The top folder of the sources (absolute, no trailing slash).
std::string source_dir();
// The top folder of the build tree the tests belong to (absolute, no trailing slash).
std::string binary_dir();

}  // namespace wexa_test
