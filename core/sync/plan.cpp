#include "core/sync/plan.hpp"

#include <algorithm>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <unicode/unistr.h>

namespace brimvale {

namespace {

// Local paths a pairing thread takes at least, and the most threads.
constexpr std::size_t kPairSlice = 50000;
constexpr std::size_t kPairThreads = 4;

enum class Action { none, upload, download, remote_delete, local_delete, same };

// |a - b| <= 2 without overflow.
bool within_two(std::int64_t a, std::int64_t b) {
  const __int128 d = static_cast<__int128>(a) - static_cast<__int128>(b);
  return d >= -2 && d <= 2;
}

// a > b + 2 without overflow.
bool newer_by_more_than_two(std::int64_t a, std::int64_t b) {
  return static_cast<__int128>(a) > static_cast<__int128>(b) + 2;
}

Action decide(const LocalFile* l, const RemoteEntry* r, bool in_both, const PlanRules& rules) {
  const bool up = rules.mode == "up";
  const bool down = rules.mode == "down";
  const bool two = rules.mode == "two";
  if (l && r) {
    const std::int64_t lt = rules.times.clamp(l->mtime);
    const std::int64_t rt = rules.times.clamp(r->mtime);
    if (same_file(l->size, lt, r->size, rt)) return Action::same;
    if (up) return Action::upload;
    if (down) return Action::download;
    return newer_by_more_than_two(rt, lt) ? Action::download : Action::upload;
  }
  if (l) {
    if (up) return Action::upload;
    if (down) return rules.del ? Action::local_delete : Action::none;
    return two && rules.del && in_both ? Action::local_delete : Action::upload;
  }
  if (up) return rules.del ? Action::remote_delete : Action::none;
  if (down) return Action::download;
  return two && rules.del && in_both ? Action::remote_delete : Action::download;
}

// The groups of paths that differ only by case across the sides. Only a path
// on one side alone can be in one, so nothing is folded while there is none.
std::unordered_set<std::string> case_clashes(const PairedPaths& paired, std::vector<std::vector<std::string>>& groups) {
  std::unordered_map<std::string, std::vector<std::string>> by_fold;
  for (const auto& l : paired.local_only) by_fold[fold_case(l.l->rel)].push_back(l.l->rel);
  for (const auto& r : paired.remote_only) by_fold[fold_case(r.r->rel)].push_back(r.r->rel);
  std::unordered_set<std::string> out;
  if (by_fold.empty()) return out;
  // Paths on both sides join a group that one-sided paths opened.
  for (const PairedPaths::Path& b : paired.on_both) {
    auto it = by_fold.find(fold_case(b.l->rel));
    if (it != by_fold.end()) it->second.push_back(b.l->rel);
  }
  for (auto& [key, rels] : by_fold) {
    if (rels.size() < 2) continue;
    std::sort(rels.begin(), rels.end());
    rels.erase(std::unique(rels.begin(), rels.end()), rels.end());
    if (rels.size() < 2) continue;
    for (const std::string& r : rels) out.insert(r);
    groups.push_back(rels);
  }
  std::sort(groups.begin(), groups.end());
  return out;
}

// The folders of a listing: every proper prefix of its paths.
template <class Listing>
std::unordered_set<std::string> folders_of(const Listing& listing) {
  std::unordered_set<std::string> out;
  for (const auto& entry : listing) {
    const std::string& rel = entry.rel;
    for (std::size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1)) {
      out.insert(rel.substr(0, at));
    }
  }
  return out;
}

void erase_all(std::vector<std::string>& list, const std::unordered_set<std::string>& gone) {
  if (gone.empty()) return;
  std::erase_if(list, [&](const std::string& r) { return gone.contains(r); });
}

// A file copied from one side onto a path that is a folder on the other.
// `into` lists the receiving side, `deleted_there` its planned deletions,
// `transfers_back` the transfers from the receiving side to the sending one.
template <class Listing>
void settle_kind_clashes(SyncPlan& plan, std::vector<std::string>& transfers, const Listing& into,
                         const std::unordered_set<std::string>& folders_there,
                         std::vector<std::string>& deleted_there, std::vector<std::string>& transfers_back,
                         bool may_replace) {
  std::unordered_set<std::string> dropped;
  std::unordered_set<std::string> not_deleted;
  std::unordered_set<std::string> not_sent_back;
  const std::unordered_set<std::string> deletions(deleted_there.begin(), deleted_there.end());
  for (const std::string& rel : transfers) {
    if (!folders_there.contains(rel)) continue;
    const std::string below = rel + "/";
    std::vector<std::string> inside;
    bool all_deleted = true;
    for (const auto& entry : into) {
      const std::string& r = entry.rel;
      if (!r.starts_with(below)) continue;
      inside.push_back(r);
      all_deleted = all_deleted && deletions.contains(r);
    }
    if (may_replace && all_deleted) {
      plan.replace_folders.insert(rel);
      not_deleted.insert(inside.begin(), inside.end());
      continue;
    }
    dropped.insert(rel);
    plan.kind_clashes.push_back(rel);
    not_sent_back.insert(inside.begin(), inside.end());
  }
  erase_all(transfers, dropped);
  erase_all(deleted_there, not_deleted);
  erase_all(transfers_back, not_sent_back);
}

}  // namespace

bool same_file(std::uint64_t local_size, std::int64_t local_mtime, std::uint64_t remote_size,
               std::int64_t remote_mtime) {
  return local_size == remote_size && within_two(local_mtime, remote_mtime);
}

std::string fold_case(std::string_view text) {
  std::string out(text);
  bool ascii = true;
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      ascii = false;
      break;
    }
    if (u >= 'A' && u <= 'Z') c = static_cast<char>(u + 32);
  }
  if (ascii) return out;
  out.clear();
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .foldCase()
      .toUTF8String(out);
  return out;
}

PairedPaths pair_paths(const LocalListing& local, const RemoteListing& remote, const PathSet& both) {
  // A large listing is paired on a few threads, each over its own slice of
  // the local paths (the tables are only read); the slices are joined in
  // order, so the result is the one thread's.
  const std::size_t n = local.size();
  const std::size_t parts = std::clamp<std::size_t>(n / kPairSlice, 1, kPairThreads);
  std::vector<PairedPaths> slices(parts);
  auto pair_slice = [&](std::size_t k) {
    PairedPaths& out = slices[k];
    const auto first = local.begin() + static_cast<std::ptrdiff_t>(n * k / parts);
    const auto last = local.begin() + static_cast<std::ptrdiff_t>(n * (k + 1) / parts);
    out.on_both.reserve(static_cast<std::size_t>(last - first));
    prefer_huge_pages(out.on_both.data(), out.on_both.capacity() * sizeof(PairedPaths::Path));
    for (auto it = first; it != last; ++it) {
      const LocalFile& l = *it;
      const bool in_both = both.contains(l.rel);
      out.local_in_both += in_both ? 1 : 0;
      if (const RemoteEntry* r = remote.find(l.rel)) {
        out.on_both.push_back({&l, r, in_both});
        out.remote_in_both += in_both ? 1 : 0;
      } else {
        out.local_only.push_back({&l, nullptr, in_both});
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < parts; ++k) {
      try {
        helpers.emplace_back(pair_slice, k);
      } catch (const std::system_error&) {
        pair_slice(k);  // no thread: this one does it
      }
    }
    pair_slice(0);
  }
  PairedPaths out = std::move(slices[0]);
  for (std::size_t k = 1; k < parts; ++k) {
    PairedPaths& s = slices[k];
    out.on_both.insert(out.on_both.end(), s.on_both.begin(), s.on_both.end());
    out.local_only.insert(out.local_only.end(), s.local_only.begin(), s.local_only.end());
    out.local_in_both += s.local_in_both;
    out.remote_in_both += s.remote_in_both;
  }
  if (out.on_both.size() < remote.size()) {
    for (const RemoteEntry& r : remote) {
      if (local.contains(r.rel)) continue;
      const bool in_both = both.contains(r.rel);
      out.remote_in_both += in_both ? 1 : 0;
      out.remote_only.push_back({nullptr, &r, in_both});
    }
  }
  return out;
}

SyncPlan plan_sync(const LocalListing& local, const RemoteListing& remote, const PathSet& both,
                   const PlanRules& rules) {
  return plan_sync(pair_paths(local, remote, both), local, remote, rules);
}

SyncPlan plan_sync(const PairedPaths& paired, const LocalListing& local, const RemoteListing& remote,
                   const PlanRules& rules) {
  SyncPlan plan;
  const std::unordered_set<std::string> clashing = case_clashes(paired, plan.case_clashes);
  plan.same.reserve(paired.on_both.size());
  prefer_huge_pages(plan.same.data(), plan.same.capacity() * sizeof(plan.same[0]));

  auto place = [&](const PairedPaths::Path& p) {
    const std::string& rel = p.l ? p.l->rel : p.r->rel;
    if (!clashing.empty() && clashing.contains(rel)) return;
    const bool in_both = p.in_both;
    const Action a = decide(p.l, p.r, in_both, rules);
    if (a != Action::same && p.l && p.r && p.l->size == p.r->size &&
        (kTimesEverywhere.clamp(p.l->mtime) != p.l->mtime || kTimesEverywhere.clamp(p.r->mtime) != p.r->mtime)) {
      ++plan.unsure_times;
    }
    if ((a == Action::remote_delete || a == Action::local_delete) && !rules.deletions_allowed) {
      ++plan.held;
      if (in_both) plan.kept.push_back(rel);
      return;
    }
    switch (a) {
      case Action::upload: plan.uploads.push_back(rel); break;
      case Action::download: plan.downloads.push_back(rel); break;
      case Action::remote_delete: plan.remote_deletes.push_back(rel); break;
      case Action::local_delete: plan.local_deletes.push_back(rel); break;
      case Action::same:
        plan.same.push_back(rel);
        plan.same_in_both += in_both ? 1 : 0;
        break;
      case Action::none: break;
    }
  };
  for (const auto* list : {&paired.on_both, &paired.local_only, &paired.remote_only}) {
    for (const PairedPaths::Path& p : *list) place(p);
  }
  // Files onto folders (and folders onto files), looked at only when
  // something is to be copied.
  if (!plan.uploads.empty() || !plan.downloads.empty()) {
    const auto local_folders = folders_of(local);
    const auto remote_folders = folders_of(remote);
    // Drive keeps a file and a folder of one name side by side: an upload
    // never needs the folder gone, only what would come back into the file's
    // place here is left alone.
    settle_kind_clashes(plan, plan.uploads, remote, rules.remote_is_drive ? std::unordered_set<std::string>{}
                                                                          : remote_folders,
                        plan.remote_deletes, plan.downloads, true);
    settle_kind_clashes(plan, plan.downloads, local, local_folders, plan.local_deletes, plan.uploads, true);
    if (rules.remote_is_drive) {
      // A local file where Drive has a folder: what is inside that folder
      // cannot come down.
      std::unordered_set<std::string> blocked;
      for (const std::string& rel : plan.downloads) {
        for (std::size_t at = rel.find('/'); at != std::string::npos; at = rel.find('/', at + 1)) {
          if (const LocalFile* f = local.find(std::string_view(rel).substr(0, at))) {
            blocked.insert(rel);
            if (std::find(plan.kind_clashes.begin(), plan.kind_clashes.end(), f->rel) == plan.kind_clashes.end()) {
              plan.kind_clashes.push_back(f->rel);
            }
            break;
          }
        }
      }
      erase_all(plan.downloads, blocked);
    }
    std::sort(plan.kind_clashes.begin(), plan.kind_clashes.end());
  }
  for (auto* list : {&plan.uploads, &plan.downloads, &plan.remote_deletes, &plan.local_deletes, &plan.kept}) {
    std::sort(list->begin(), list->end());
  }
  return plan;
}

}  // namespace brimvale
