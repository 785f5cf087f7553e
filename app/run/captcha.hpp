// The challenge window of pairing: which service pages it may show, where it may go, and
// how the page's messages come back. The views themselves are made by the shell.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/desktop.hpp"
#include "app/shell/url.hpp"

namespace wexa_app::captcha {

// A placeholder host under "invalid", a name that never resolves: the bridge script turns a
// message into a navigation there, and the view turns that navigation into an event.
inline constexpr std::string_view MESSAGE_HOST = "captcha.wexa.invalid";
inline constexpr std::string_view MESSAGE_PREFIX = "https://captcha.wexa.invalid/";
inline constexpr std::string_view LABEL_PREFIX = "captcha-";
inline constexpr double MIN_WIDTH = 300;
inline constexpr double MIN_HEIGHT = 72;
inline constexpr double HIDDEN = -10000;

extern std::atomic<std::uint32_t> OPENED;

// Where the page wants the challenge view: the shell's record.
using shell::Slot;

// The family service's base address (the service client's setting) and the challenge
// provider's host (a setting of the build).
std::string_view api_base();
std::string_view provider_host();

// The address when it is the service's challenge page (same origin as the service, path
// ending in "/captcha/mobile" once trailing slashes are dropped); nothing otherwise.
std::optional<shell::Url> allowed_page(std::string_view text, std::string_view base = api_base());

// The service's origin, the provider's host, "about:blank" and "about:srcdoc".
bool may_navigate(const shell::Url& url, std::string_view base = api_base(),
                  std::string_view provider = provider_host());

// The text of a message navigation, or nothing when the address is not one.
std::optional<std::string> message(const shell::Url& url);

// The script injected before the challenge page's own scripts.
std::string bridge_script();

// The slot in whole pixels (commands::pixels: rounded, NaN as 0, within +-PIXEL_MAX), its
// size at least 300 by 72.
Slot sized(const std::optional<Slot>& slot);

// The commands of the pairing page, on the main loop: open the challenge page in a child
// view of "main" (parked out of sight), place it over the page's slot or park it, close it.
// captcha_open fails with "Not the engine's captcha page.", "No main window." or the
// framework's error text.
std::optional<std::string> captcha_open(shell::Desktop& desktop, std::string_view url, const std::optional<Slot>& slot);
void captcha_place(shell::Desktop& desktop, const Slot& slot, bool visible);
void captcha_close(shell::Desktop& desktop);

// Every navigation of the challenge view: a message goes to "main" as the event
// "captcha-message" and the page stays; other addresses by may_navigate.
bool on_navigation(shell::Desktop& desktop, const std::string& url);

}  // namespace wexa_app::captcha
