// What an executable's ELF headers say: the segments the system loads to run it, its build
// id, the interpreter it asks for, and whether it is the dynamic loader itself. Read from an
// open file; bytes outside the loaded segments (appended data, the section and symbol tables
// that strip removes) change nothing of what the program is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace wexa_platform::elf {

struct Segment {
  std::uint64_t offset = 0;  // where its bytes are in the file
  std::uint64_t vaddr = 0;
  std::uint64_t filesz = 0;
  std::uint64_t memsz = 0;
  std::uint32_t flags = 0;
};

struct Facts {
  std::vector<Segment> loads;  // the loadable segments, in the file's order
  std::string build_id;        // the GNU build-id note in hexadecimal; empty without one
  bool interp = false;         // it names a program interpreter (a dynamically linked program)
  std::string soname;          // its own shared-object name, for a shared object
  bool shared = false;         // a position-independent object (ET_DYN), not a fixed-address one
  // Bytes of the file header that only say where the section table is (strip rewrites them),
  // as (offset, size): left out of the digest, like the table itself.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> unloaded;

  // The loadable segments' places and sizes, not their bytes: two files that may be the same
  // program have the same layout; only then are their bytes compared.
  std::string layout() const;
  // The ELF dynamic loader: a shared object without an interpreter of its own whose name is
  // a loader's (ld-linux-x86-64.so.2, ld64.so.2, ld-musl-x86_64.so.1, ld.so.1), whatever its
  // file is called.
  bool loader() const;
};

// The headers of the open file; none when it is not an ELF file of this machine's byte order
// or they cannot be read.
std::optional<Facts> read(int fd);

// A SHA-256 over the loadable segments (their places, sizes and flags, and their bytes in
// the file), in hexadecimal; none when they cannot be read.
std::optional<std::string> loads_digest(int fd, const Facts& facts);

}  // namespace wexa_platform::elf
