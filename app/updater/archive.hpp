// Extraction of an update archive (tar; uncompressed, gzip, xz or zstd) into an empty folder.
//
// Every entry must stay inside the folder: absolute paths, ".." and paths that lead through
// a link are refused, and so are devices, pipes and sockets, hard links to anything but a
// regular file of the archive, and symbolic links whose target (followed through the other
// links of the archive) leaves the folder. One refused entry refuses the whole archive.
// Files become 0755 when any execute bit is set, else 0644; folders 0755. Owners, set-id
// bits and times are not taken over. Everything written is flushed to disk before success.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace wexa_app::updater {

// Reads the archive from the start of archive_fd and extracts it into the folder dir_fd.
std::expected<void, std::string> extract(int archive_fd, int dir_fd);

// Whether a relative link at `link` (a path inside the folder root_fd), with the given
// target, resolves inside the folder, following links that exist in the folder.
bool link_stays_inside(int root_fd, std::string_view link, std::string_view target);

}  // namespace wexa_app::updater
