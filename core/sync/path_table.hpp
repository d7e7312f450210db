// The listings of a sync run and the set of paths both sides held: hundreds of
// thousands of paths, each looked up a few times by one run.
//
// A `PathTable` keeps its items in one vector, in the order they were added, and
// finds them by path through an open-addressing index of positions: no node
// per item, no second copy of a path (the key is the item's own `rel`), and
// most look-ups touch one slot of the index and the item itself. A later item
// with the path of an earlier one takes the earlier one's place.
//
//   LocalListing   the local files (LocalFile, keyed by `rel`)
//   RemoteListing  the destination's files (RemoteEntry, keyed by `rel`)
//   PathSet        paths alone (the state file's `both`), views into texts it keeps
//
// Items are not changed in place (their key would go out of step with the
// index); insert_or_assign replaces one whole. Plain values; one thread at a
// time, any thread.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/lib/scan_local.hpp"

namespace brimvale {

// The path an item is listed under.
template <class Item>
struct PathKey {
  static std::string_view of(const Item& item) { return item.rel; }
  static void set(Item& item, std::string key) { item.rel = std::move(key); }
};
template <>
struct PathKey<std::string_view> {
  static std::string_view of(std::string_view item) { return item; }
};

template <class Item>
class PathTable {
 public:
  using value_type = Item;
  using const_iterator = typename std::vector<Item>::const_iterator;

  PathTable() = default;
  // The items in order (a repeated path: the later item, in the earlier one's place).
  explicit PathTable(std::vector<Item> items) : items_(std::move(items)) { reindex(); }
  // Items under the given paths (their own `rel` is set to the path).
  PathTable(std::initializer_list<std::pair<std::string, Item>> keyed) {
    for (const auto& [key, item] : keyed) insert_or_assign(key, item);
  }

  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  const Item* find(std::string_view key) const {
    const std::size_t at = position(key, hash_of(key));
    return at == npos ? nullptr : &items_[at];
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  const Item& at(std::string_view key) const {
    const Item* item = find(key);
    if (!item) throw std::out_of_range("no such path in the listing");
    return *item;
  }

  // Adds `item` under its own path, or replaces the item of that path; true
  // when it was added.
  bool insert_or_assign(Item item) {
    const std::string_view key = PathKey<Item>::of(item);
    const std::uint32_t tag = hash_of(key);
    if (const std::size_t at = position(key, tag); at != npos) {
      items_[at] = std::move(item);
      return false;
    }
    items_.push_back(std::move(item));
    if ((items_.size() + 1) * 2 > slots_.size()) grow(items_.size());
    place(tag, items_.size() - 1);
    return true;
  }
  // The same, under `key` (the item's own path is set to it).
  bool insert_or_assign(std::string key, Item item) {
    PathKey<Item>::set(item, std::move(key));
    return insert_or_assign(std::move(item));
  }

  void reserve(std::size_t n) {
    items_.reserve(n);
    if ((n + 1) * 2 > slots_.size()) grow(n);
  }
  void clear() {
    items_ = {};
    slots_ = {};
  }

 private:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // One slot: the 32 low bits of the path's hash, and its item's position + 1
  // (0: free). The tag picks the slot too, so growing needs no path.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t pos = 0;
  };

  static std::uint32_t hash_of(std::string_view key) {
    const std::uint64_t h = std::hash<std::string_view>{}(key);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
  }
  // A power of two at least twice `n`.
  static std::size_t capacity_for(std::size_t n) {
    std::size_t c = 16;
    while (c < 2 * (n + 1)) c *= 2;
    return c;
  }

  std::size_t position(std::string_view key, std::uint32_t tag) const {
    if (slots_.empty()) return npos;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
      const Slot s = slots_[i];
      if (s.pos == 0) return npos;
      if (s.tag == tag && PathKey<Item>::of(items_[s.pos - 1]) == key) return s.pos - 1;
    }
  }

  void place(std::uint32_t tag, std::size_t pos) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = tag & mask;
    while (slots_[i].pos != 0) i = (i + 1) & mask;
    slots_[i] = {tag, static_cast<std::uint32_t>(pos + 1)};
  }

  static std::vector<Slot> fresh_slots(std::size_t n) {
    std::vector<Slot> slots;
    slots.reserve(n);
    prefer_huge_pages(slots.data(), n * sizeof(Slot));
    slots.resize(n);
    return slots;
  }

  // Room for `n` items; the slots in use move by their tags.
  void grow(std::size_t n) {
    std::vector<Slot> old = fresh_slots(capacity_for(n));
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.pos != 0) place(s.tag, s.pos - 1);
    }
  }

  // A new index over items_; a repeated path keeps the first one's place and
  // the later one's value.
  void reindex() {
    slots_ = fresh_slots(capacity_for(items_.size()));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      const std::string_view key = PathKey<Item>::of(items_[i]);
      const std::uint32_t tag = hash_of(key);
      if (const std::size_t at = position(key, tag); at != npos) {
        items_[at] = std::move(items_[i]);
        continue;
      }
      if (kept != i) items_[kept] = std::move(items_[i]);
      place(tag, kept++);
    }
    items_.resize(kept);
  }

  std::vector<Item> items_;
  std::vector<Slot> slots_;
};

// A set of paths, each held once: views into one text it keeps (a state
// file's, whose paths are not copied one by one) or into copies of its own.
// Moves keep the views valid; it is not copied.
class PathSet {
 public:
  using const_iterator = PathTable<std::string_view>::const_iterator;

  PathSet() = default;
  PathSet(std::initializer_list<std::string_view> paths) {
    for (std::string_view p : paths) insert(p);
  }
  PathSet(PathSet&&) = default;
  PathSet& operator=(PathSet&&) = default;

  // Paths not yet indexed: views into `text` or into `decoded` (a deque: its
  // texts never move), which go with them. A repeated path is one path.
  struct Unindexed {
    std::unique_ptr<const std::string> text;
    std::deque<std::string> decoded;
    std::vector<std::string_view> views;
  };
  explicit PathSet(Unindexed paths)
      : text_(std::move(paths.text)), owned_(std::move(paths.decoded)), index_(std::move(paths.views)) {}

  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  const_iterator begin() const { return index_.begin(); }
  const_iterator end() const { return index_.end(); }
  bool contains(std::string_view path) const { return index_.contains(path); }

  // A copy of `path`, unless it is there; true when it was not.
  bool insert(std::string_view path) {
    if (index_.contains(path)) return false;
    return index_.insert_or_assign(std::string_view(owned_.emplace_back(path)));
  }

 private:
  std::unique_ptr<const std::string> text_;
  std::deque<std::string> owned_;  // a deque: its texts never move
  PathTable<std::string_view> index_;
};

}  // namespace brimvale
