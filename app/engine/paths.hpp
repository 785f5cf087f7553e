// The family service's paths that this program calls, with the idempotency class of each:
// the one table that the service client, the channel and the agent take their paths from.
#pragma once

#include <array>
#include <string_view>

namespace wexa_app::engine {

// Which requests get an idempotency key: none (Read), a new one for each call (Fresh), or one
// kept across retries and restarts until the request settles (Kept, every path not listed).
enum class PathClass { Read, Fresh, Kept };

namespace paths {
inline constexpr std::string_view mine = "/policy/public/1.0/mine";
inline constexpr std::string_view ack = "/policy/public/1.0/ack";
inline constexpr std::string_view sources = "/policy/public/1.0/sources";
inline constexpr std::string_view blocked = "/policy/public/1.0/blocked";
inline constexpr std::string_view request_list = "/request/public/1.0/list";
inline constexpr std::string_view request_create = "/request/public/1.0/create";
inline constexpr std::string_view request_cancel = "/request/public/1.0/cancel";
inline constexpr std::string_view home_detail = "/home/public/1.0/detail";
inline constexpr std::string_view game_detail = "/game/public/1.0/detail";
inline constexpr std::string_view version = "/app/public/1.0/version";
inline constexpr std::string_view usage_report = "/usage/public/1.0/report";
inline constexpr std::string_view redeem = "/pairing/public/1.0/redeem";
inline constexpr std::string_view refresh = "/credential/public/1.0/refresh";
inline constexpr std::string_view register_device = "/device/public/1.0/register";
inline constexpr std::string_view release = "/device/public/1.0/release";
inline constexpr std::string_view away = "/device/public/1.0/away";
inline constexpr std::string_view ticket = "/realtime/public/1.0/ticket";
inline constexpr std::string_view location_report = "/location/public/1.0/report";
inline constexpr std::string_view icon_save = "/icon/public/1.0/save";
inline constexpr std::string_view protection_report = "/protection/public/1.0/report";
inline constexpr std::string_view task_done = "/task/public/1.0/done";
inline constexpr std::string_view task_undo = "/task/public/1.0/undo";
inline constexpr std::string_view reward_redeem = "/reward/public/1.0/redeem";
inline constexpr std::string_view reward_cancel = "/reward/public/1.0/cancel";
}  // namespace paths

struct ServicePath {
  std::string_view path;
  PathClass cls;
};

inline constexpr std::array<ServicePath, 24> SERVICE_PATHS = {{
    {paths::mine, PathClass::Read},           {paths::ack, PathClass::Kept},
    {paths::sources, PathClass::Read},        {paths::blocked, PathClass::Kept},
    {paths::request_list, PathClass::Read},   {paths::request_create, PathClass::Kept},
    {paths::request_cancel, PathClass::Kept}, {paths::home_detail, PathClass::Read},
    {paths::game_detail, PathClass::Read},    {paths::version, PathClass::Kept},
    {paths::usage_report, PathClass::Kept},   {paths::redeem, PathClass::Kept},
    {paths::refresh, PathClass::Kept},        {paths::register_device, PathClass::Kept},
    {paths::release, PathClass::Kept},        {paths::away, PathClass::Fresh},
    {paths::ticket, PathClass::Fresh},        {paths::location_report, PathClass::Kept},
    {paths::icon_save, PathClass::Kept},      {paths::protection_report, PathClass::Kept},
    {paths::task_done, PathClass::Kept},      {paths::task_undo, PathClass::Kept},
    {paths::reward_redeem, PathClass::Kept},  {paths::reward_cancel, PathClass::Kept},
}};

// The class of a path by the table; Kept for a path it does not list.
constexpr PathClass path_class(std::string_view path) {
  for (const auto& p : SERVICE_PATHS)
    if (p.path == path) return p.cls;
  return PathClass::Kept;
}

}  // namespace wexa_app::engine
