// The program's entry: a browser-started native-messaging host, or the application.
//
// The host part is compiled into the wexa executable itself and needs nothing but the core,
// so a browser-started process maps no more than libc, libstdc++, libm and libgcc_s. The
// application lives in libwexa_app.so beside the executable and is loaded with dlopen only
// in application mode, through its one C entry APP_ENTRY.
#pragma once

#include <cstddef>
#include <filesystem>

namespace wexa_app::run {

// Messages from the browser up to this size are read; a longer one ends the host.
inline constexpr std::size_t MAX_MESSAGE = 1'048'576;
// The browsers take no longer message from the host; a longer reply is never written.
inline constexpr std::size_t MAX_REPLY = 1'048'576;
// What the browser gets instead of a reply that is too long.
inline constexpr const char* REPLY_TOO_LARGE = "reply_too_large";

// The symbol that libwexa_app.so exports for application mode: int(int argc, char** argv).
inline constexpr const char* APP_ENTRY = "wexa_app_main";
inline constexpr const char* APP_MODULE = "libwexa_app.so";

// Chooses the mode and runs it; the result is the process's exit status.
int run(int argc, char** argv);

// Host mode: serves framed messages on standard input and output for the data folder until
// end of input, an error or a message that is too long. Without a data folder it reads
// nothing.
void native_messaging();

// The host loop over two descriptors for one bridge folder.
void serve(int in, int out, const std::filesystem::path& folder);

}  // namespace wexa_app::run
