/*
 * Gives settings their defaults, forces each limited field into its allowed range, and converts
 * settings to and from JSON text through the field record in the header. Normalizing is what makes
 * a copy fit to store.
 */
#include "core/lib/settings.hpp"

#include <algorithm>

#include "platform/text.hpp"

namespace brimvale {

// The build fails if the record's field count and settings_field_count disagree, so a new field
// must be added in both places.
static_assert(decltype(json_record(json::Tag<Settings>{}))::size == settings_field_count);

Settings settings_default() { return Settings{}; }

void settings_normalize(Settings& s) {
  // A thread count outside the four allowed values falls back to 8, not to the nearest allowed
  // value. For example, 12 becomes 8.
  if (s.threads != 4 && s.threads != 8 && s.threads != 16 && s.threads != 32) s.threads = 8;
  s.max_tasks = std::clamp<std::uint64_t>(s.max_tasks, 1, 8);
  s.chunk_mb = std::clamp<std::uint64_t>(s.chunk_mb, 8, 256);
  s.level = std::min<std::uint32_t>(s.level, 9);
  s.split_mb = std::clamp<std::uint64_t>(s.split_mb, 10, 102400);
  s.small_mb = std::clamp<std::uint64_t>(s.small_mb, 1, 2048);
  if (s.format != "zip" && s.format != "7z" && s.format != "rar") s.format = "zip";

  // The blank test comes before the slashes go, so "/" ends up empty.
  std::string server(trim_white_space(s.server));
  if (server.empty()) server = build::default_server;
  while (!server.empty() && server.back() == '/') server.pop_back();
  s.server = std::move(server);
}

Settings settings_clone(const Settings& s) { return s; }

std::string settings_to_file_text(const Settings& s) { return json::write_pretty(s); }

Result<Settings> settings_from_text(std::string_view text) { return json::read_text<Settings>(text); }

}  // namespace brimvale
