// Notification texts for a freedesktop notification server. A server that announces
// "body-markup" reads a body as a small markup language, so plain text in it (a task's or a
// reward's name as a parent typed it) is escaped; a server without it shows the body as it
// comes, so nothing is escaped there. Summaries are always plain text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wexa_platform::notify {

// The body to send: escaped (core/text's xml_escape) when the server reads markup.
std::string body_text(std::string_view text, bool server_reads_markup);

// Whether the notification server on the session bus announces "body-markup"; none when
// there is no answer (no bus, no server).
std::optional<bool> server_reads_markup();

}  // namespace wexa_platform::notify
