// HostileGoogle: the fake Drive of google_server.hpp turned against the
// program. Each member below makes it answer one way that a broken or hostile
// server answers (a folder inside itself, listing pages that go round or are
// not lists, a resumable session that claims bytes it never got, a permission
// list that cannot be read, a size no file has); every request a case does not
// name is served by the ordinary fake, state and fault script included.
//
// Cases are routes and faults added on top of the fake's own, so they combine
// and stay until the server ends. Threads: as FakeGoogle (any thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/fakes/google_server.hpp"

namespace brimvale::fakes {

class HostileGoogle : public FakeGoogle {
 public:
  using FakeGoogle::FakeGoogle;

  // A folder `id` named `name` in `parent` whose own parents hold itself.
  void folder_inside_itself(const std::string& id, const std::string& name, const std::string& parent);
  // Folders `a` (in `parent`) and `b`, each inside the other.
  void folders_inside_each_other(const std::string& a, const std::string& b, const std::string& parent);

  // files.list answers every page with no file and the same next-page token.
  void listing_token_repeats();
  // files.list gives at most `page_size` records a page (Drive may give fewer
  // than asked) and answers its page `page` (2 or more) 200 with `body`.
  void listing_page_not_a_list(std::size_t page_size, int page, std::string body);

  // The first chunk of the next resumable session is stored, and from then on
  // that session holds `claimed` bytes whatever was sent (the rest reads as
  // zeros): its 308 replies name them and it takes the chunks after them.
  void session_claims_bytes(std::uint64_t claimed);
  // The next request of a resumable session waits until end_delays().
  void hold_next_chunk();

  // permissions.list of every file answers 200 with `body`.
  void permissions_unreadable(std::string body);

  // File `id` shows `size` as its listed size (files.get and files.list).
  void list_size(const std::string& id, std::uint64_t size);
};

}  // namespace brimvale::fakes
