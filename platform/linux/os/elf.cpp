#include "platform/linux/os/elf.hpp"

#include <elf.h>
#include <glib.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

namespace wexa_platform::elf {
namespace {

// Bounds on what the headers may make us read.
constexpr std::size_t MAX_SEGMENTS = 512;
constexpr std::size_t MAX_NOTES = 1 << 16;
constexpr std::size_t MAX_DYNAMIC = 1 << 16;
constexpr std::size_t MAX_NAME = 256;

bool read_at(int fd, void* to, std::size_t n, std::uint64_t at) {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    ssize_t got = ::pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
    at += static_cast<std::uint64_t>(got);
  }
  return true;
}

// The file offset of a loaded address, when one loadable segment holds it in the file.
std::optional<std::uint64_t> offset_of(const Facts& f, std::uint64_t addr) {
  for (const auto& s : f.loads)
    if (addr >= s.vaddr && addr - s.vaddr < s.filesz) return s.offset + (addr - s.vaddr);
  return std::nullopt;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(DIGITS[p[i] >> 4]);
    out.push_back(DIGITS[p[i] & 15]);
  }
  return out;
}

std::string build_id(int fd, std::uint64_t offset, std::uint64_t size) {
  if (size > MAX_NOTES) return {};
  std::vector<unsigned char> buf(size);
  if (!read_at(fd, buf.data(), buf.size(), offset)) return {};
  auto align4 = [](std::size_t n) { return (n + 3) & ~std::size_t{3}; };
  std::size_t at = 0;
  while (at + sizeof(Elf64_Nhdr) <= buf.size()) {
    // Both classes' note headers are three 32-bit words.
    Elf64_Nhdr h;
    std::memcpy(&h, buf.data() + at, sizeof h);
    std::size_t name_at = at + sizeof h;
    std::size_t desc_at = name_at + align4(h.n_namesz);
    if (h.n_namesz > buf.size() || h.n_descsz > buf.size() || desc_at + h.n_descsz > buf.size()) break;
    if (h.n_type == NT_GNU_BUILD_ID && h.n_namesz == 4 && std::memcmp(buf.data() + name_at, "GNU", 4) == 0)
      return hex(buf.data() + desc_at, h.n_descsz);
    at = desc_at + align4(h.n_descsz);
  }
  return {};
}

template <class Ehdr, class Phdr, class Dyn>
std::optional<Facts> read_class(int fd) {
  Ehdr eh;
  if (!read_at(fd, &eh, sizeof eh, 0)) return std::nullopt;
  if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum > MAX_SEGMENTS) return std::nullopt;
  std::vector<Phdr> ph(eh.e_phnum);
  if (!ph.empty() && !read_at(fd, ph.data(), ph.size() * sizeof(Phdr), eh.e_phoff)) return std::nullopt;
  Facts f;
  f.shared = eh.e_type == ET_DYN;
  f.unloaded = {{offsetof(Ehdr, e_shoff), sizeof eh.e_shoff},
                {offsetof(Ehdr, e_shentsize), sizeof eh.e_shentsize},
                {offsetof(Ehdr, e_shnum), sizeof eh.e_shnum},
                {offsetof(Ehdr, e_shstrndx), sizeof eh.e_shstrndx}};
  for (const auto& p : ph) {
    if (p.p_type == PT_LOAD) f.loads.push_back(Segment{p.p_offset, p.p_vaddr, p.p_filesz, p.p_memsz, p.p_flags});
    if (p.p_type == PT_INTERP) f.interp = true;
  }
  for (const auto& p : ph) {
    if (p.p_type == PT_NOTE && f.build_id.empty()) f.build_id = build_id(fd, p.p_offset, p.p_filesz);
    if (p.p_type != PT_DYNAMIC || p.p_filesz > MAX_DYNAMIC) continue;
    std::vector<Dyn> dyn(p.p_filesz / sizeof(Dyn));
    if (dyn.empty() || !read_at(fd, dyn.data(), dyn.size() * sizeof(Dyn), p.p_offset)) continue;
    std::optional<std::uint64_t> strtab, soname;
    for (const auto& d : dyn) {
      if (d.d_tag == DT_NULL) break;
      if (d.d_tag == DT_STRTAB) strtab = d.d_un.d_ptr;
      if (d.d_tag == DT_SONAME) soname = d.d_un.d_val;
    }
    if (!strtab || !soname) continue;
    auto at = offset_of(f, *strtab);
    if (!at) continue;
    char name[MAX_NAME] = {};
    ssize_t n = ::pread(fd, name, sizeof name - 1, static_cast<off_t>(*at + *soname));
    if (n > 0) f.soname.assign(name, ::strnlen(name, static_cast<std::size_t>(n)));
  }
  return f;
}

}  // namespace

std::string Facts::layout() const {
  std::string out;
  for (const auto& s : loads) {
    out += std::to_string(s.vaddr) + ":" + std::to_string(s.filesz) + ":" + std::to_string(s.memsz) + ":" +
           std::to_string(s.flags) + ";";
  }
  return out;
}

bool Facts::loader() const {
  if (!shared || interp) return false;
  return soname.starts_with("ld-") || soname.starts_with("ld64.so") || soname.starts_with("ld.so");
}

std::optional<Facts> read(int fd) {
  unsigned char ident[EI_NIDENT];
  if (!read_at(fd, ident, sizeof ident, 0) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return std::nullopt;
  constexpr unsigned char NATIVE = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != NATIVE) return std::nullopt;
  if (ident[EI_CLASS] == ELFCLASS64) return read_class<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd);
  if (ident[EI_CLASS] == ELFCLASS32) return read_class<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd);
  return std::nullopt;
}

std::optional<std::string> loads_digest(int fd, const Facts& facts) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  std::string head = facts.layout();
  g_checksum_update(sum, reinterpret_cast<const guchar*>(head.data()), static_cast<gssize>(head.size()));
  std::vector<unsigned char> buf(1 << 16);
  bool ok = true;
  for (const auto& s : facts.loads) {
    std::uint64_t at = s.offset, left = s.filesz;
    while (ok && left > 0) {
      std::size_t n = left < buf.size() ? static_cast<std::size_t>(left) : buf.size();
      ok = read_at(fd, buf.data(), n, at);
      for (auto [from, size] : facts.unloaded) {
        for (std::uint64_t b = from; b < from + size; ++b)
          if (b >= at && b < at + n) buf[b - at] = 0;
      }
      if (ok) g_checksum_update(sum, buf.data(), static_cast<gssize>(n));
      at += n;
      left -= n;
    }
  }
  std::optional<std::string> out;
  if (ok) out = g_checksum_get_string(sum);
  g_checksum_free(sum);
  return out;
}

}  // namespace wexa_platform::elf
