// The Drive v3 metadata routes of FakeGoogle: files.get, files.update,
// files.list with the query language, metadata-only files.create, files.copy,
// files.delete, files.emptyTrash and about.
//
// Behaviour follows Drive's public reference: `q` terms joined by and / or /
// not with parentheses, string literals in '…' with \' and \\ escapes, a query
// the fake cannot read answered 400 "Invalid Value" at location q; `orderBy`
// keys with an optional " desc"; pageSize 1..1000 (default 100) and opaque
// page tokens; `fields` selections. "root" is accepted wherever an id may
// stand and means the My Drive folder, whose real id replies show.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <httplib.h>

#include "tests/fakes/google_server.hpp"

namespace brimvale::fakes {

namespace {

using nlohmann::json;

// Serves the Drive v3 metadata routes of FakeGoogle straight from the fake's file table, which
// every route reads or edits in place. files.list runs a hand-written recursive-descent parser
// that turns `q` into a Node tree, matches each file's resource against it, sorts by orderBy and
// slices a page whose token carries the next offset. "root" is mapped to kRootFolderId through
// real_id before any lookup. Route bodies check all input before changing a file, so a rejected
// request leaves the table as it was.
const std::string kDefaultFileFields = "kind,id,name,mimeType";

// Lowercases ASCII letters only and leaves other bytes as they are, so "ReadMe.TXT" becomes
// "readme.txt".
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- the query language ----

// A parsed query: a tree of and / or / not over single terms.
struct Node {
  // all and any hold two or more kids, except the empty query, which parse turns into an all node
  // with no kids; negate holds exactly one.
  enum class Kind { all, any, negate, term } kind = Kind::term;
  std::vector<std::unique_ptr<Node>> kids;
  // A term: `field op value`, or `'value' in field`.
  std::string field, op, value;
  bool is_text = false;  // the value was a '…' literal
};

class QueryParser {
 public:
  // q_ is a view, so the query string must outlive the parser; parse is meant to be called once,
  // since pos_ is never reset.
  explicit QueryParser(std::string_view q) : q_(q) {}

  std::unique_ptr<Node> parse() {
    skip();
    // A blank query yields an all node with no kids; std::all_of over no kids is true, so every
    // file matches.
    if (pos_ == q_.size()) return std::make_unique<Node>(Node{.kind = Node::Kind::all});
    auto n = parse_or();
    skip();
    // Anything left after the top-level expression, such as "name = 'a' )", makes the whole query
    // unreadable.
    if (!n || pos_ != q_.size()) return nullptr;
    return n;
  }

 private:
  void skip() {
    while (pos_ < q_.size() && (q_[pos_] == ' ' || q_[pos_] == '\t' || q_[pos_] == '\n')) ++pos_;
  }
  static bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  // A keyword, matched whole (so "and" does not eat the start of "android").
  bool keyword(std::string_view w) {
    skip();
    if (q_.substr(pos_, w.size()) != w) return false;
    // A keyword must be followed by a non-word character or the end: in "android", keyword("and")
    // sees 'r' after "and" and fails, leaving pos_ where it was.
    if (pos_ + w.size() < q_.size() && word_char(q_[pos_ + w.size()])) return false;
    pos_ += w.size();
    return true;
  }
  bool symbol(std::string_view s) {
    skip();
    // Unlike keyword, a symbol needs no boundary, so "<=" is taken before a value with no space
    // between them.
    if (q_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  std::optional<std::string> literal() {
    skip();
    if (pos_ >= q_.size() || q_[pos_] != '\'') return std::nullopt;
    std::string out;
    // Reads from just past the opening quote; for 'it\'s' this yields it's. An escape of anything
    // but ' or \, or a string with no closing quote, gives nothing.
    for (++pos_; pos_ < q_.size(); ++pos_) {
      const char c = q_[pos_];
      if (c == '\\') {
        if (pos_ + 1 >= q_.size()) return std::nullopt;
        const char e = q_[++pos_];
        if (e != '\'' && e != '\\') return std::nullopt;
        out.push_back(e);
      } else if (c == '\'') {
        ++pos_;
        return out;
      } else {
        out.push_back(c);
      }
    }
    return std::nullopt;
  }
  std::optional<std::string> word() {
    skip();
    const std::size_t start = pos_;
    while (pos_ < q_.size() && word_char(q_[pos_])) ++pos_;
    if (pos_ == start) return std::nullopt;
    return std::string(q_.substr(start, pos_ - start));
  }

  // Calls parse_and for each operand, so "and" binds tighter than "or": "a or b and c" parses as
  // any(a, all(b, c)).
  std::unique_ptr<Node> parse_or() {
    auto first = parse_and();
    if (!first) return nullptr;
    auto node = std::make_unique<Node>(Node{.kind = Node::Kind::any});
    node->kids.push_back(std::move(first));
    while (keyword("or")) {
      auto next = parse_and();
      if (!next) return nullptr;
      node->kids.push_back(std::move(next));
    }
    // A node that ended up with one kid is replaced by that kid, so plain terms are never wrapped.
    return node->kids.size() == 1 ? std::move(node->kids.front()) : std::move(node);
  }
  std::unique_ptr<Node> parse_and() {
    auto first = parse_unary();
    if (!first) return nullptr;
    auto node = std::make_unique<Node>(Node{.kind = Node::Kind::all});
    node->kids.push_back(std::move(first));
    while (keyword("and")) {
      auto next = parse_unary();
      if (!next) return nullptr;
      node->kids.push_back(std::move(next));
    }
    return node->kids.size() == 1 ? std::move(node->kids.front()) : std::move(node);
  }
  std::unique_ptr<Node> parse_unary() {
    // "not" applies to the next unary only, so "not a and b" is all(not a, b); "not not a" nests
    // two negate nodes.
    if (keyword("not")) {
      auto inner = parse_unary();
      if (!inner) return nullptr;
      auto node = std::make_unique<Node>(Node{.kind = Node::Kind::negate});
      node->kids.push_back(std::move(inner));
      return node;
    }
    if (symbol("(")) {
      auto inner = parse_or();
      // The parentheses leave no node of their own; they only change grouping.
      if (!inner || !symbol(")")) return nullptr;
      return inner;
    }
    return parse_term();
  }
  std::unique_ptr<Node> parse_term() {
    auto node = std::make_unique<Node>();
    skip();
    // A leading quote can only start the form "'id' in parents"; any other field after "in" is
    // refused.
    if (pos_ < q_.size() && q_[pos_] == '\'') {
      auto v = literal();
      if (!v || !keyword("in")) return nullptr;
      auto f = word();
      if (!f || *f != "parents") return nullptr;
      node->field = *f;
      node->op = "in";
      node->value = *v;
      node->is_text = true;
      return node;
    }
    auto f = word();
    if (!f) return nullptr;
    node->field = *f;
    // Two-character operators come before '<', '>' and '=' so "<=" is not read as "<" followed by
    // a stray "="; "contains" goes through keyword so "containsx" is not taken as the operator.
    for (std::string_view op : {"contains", "<=", ">=", "!=", "=", "<", ">"}) {
      const bool matched = op == "contains" ? keyword(op) : symbol(op);
      if (matched) {
        node->op = op;
        break;
      }
    }
    if (node->op.empty()) return nullptr;
    skip();
    if (pos_ < q_.size() && q_[pos_] == '\'') {
      auto v = literal();
      if (!v) return nullptr;
      node->value = *v;
      node->is_text = true;
    } else if (keyword("true")) {
      node->value = "true";
    } else if (keyword("false")) {
      node->value = "false";
    } else {
      return nullptr;
    }
    // A well-formed term on a field or operator Drive does not document, such as "size > '1'",
    // makes the whole query fail.
    return valid(*node) ? std::move(node) : nullptr;
  }
  // The terms and operators Drive documents for files.
  static bool valid(const Node& n) {
    const std::string& f = n.field;
    const std::string& op = n.op;
    // For example name = 'x' and name contains 'x' pass, while name < 'x' and name = true do not.
    if (f == "name" || f == "mimeType") return n.is_text && (op == "=" || op == "!=" || op == "contains");
    if (f == "fullText") return n.is_text && op == "contains";
    if (f == "trashed" || f == "starred" || f == "sharedWithMe") {
      return !n.is_text && (op == "=" || op == "!=");
    }
    if (f == "modifiedTime" || f == "viewedByMeTime" || f == "createdTime") {
      // Time fields take any comparison but contains, and their values must be quoted.
      return n.is_text && op != "contains";
    }
    return false;
  }

  std::string_view q_;
  std::size_t pos_ = 0;
};

// Drive's `contains` on a name matches the start of a word, without regard to
// case; on full text it matches anywhere in the name or a text content.
bool name_contains(const std::string& name, const std::string& part) {
  // Example: name "Quarterly Report", part "rep" matches at index 10, just after the space; part
  // "port" matches nowhere. An empty part is accepted.
  const std::string n = ascii_lower(name), p = ascii_lower(part);
  for (std::size_t i = 0; i < n.size(); ++i) {
    if ((i == 0 || n[i - 1] == ' ') && n.compare(i, p.size(), p) == 0) return true;
  }
  return p.empty();
}

// `r` is the file resource as built by resource(); `content` is the stored bytes, read only by
// fullText terms.
bool matches(const Node& n, const json& r, const std::string& content) {
  switch (n.kind) {
    case Node::Kind::all:
      return std::all_of(n.kids.begin(), n.kids.end(), [&](const auto& k) { return matches(*k, r, content); });
    case Node::Kind::any:
      return std::any_of(n.kids.begin(), n.kids.end(), [&](const auto& k) { return matches(*k, r, content); });
    case Node::Kind::negate:
      // negate nodes always have exactly one kid, as parse_unary builds them.
      return !matches(*n.kids.front(), r, content);
    case Node::Kind::term:
      break;
  }
  if (n.op == "in") {
    const json p = r.value("parents", json::array());
    // The value goes through real_id, so "'root' in parents" finds files whose parents hold
    // kRootFolderId.
    const std::string want = FakeGoogle::real_id(n.value);
    return std::find(p.begin(), p.end(), json(want)) != p.end();
  }
  if (!n.is_text) {
    // A boolean field missing from the resource counts as false, so "starred = false" matches
    // files that never set starred.
    const bool have = r.value(n.field, false);
    const bool want = n.value == "true";
    return n.op == "=" ? have == want : have != want;
  }
  // A missing text field counts as the empty string.
  const std::string have = r.value(n.field, "");
  if (n.field == "fullText") {
    // fullText searches the lowercased name and content joined by a newline, so a part may match
    // anywhere, not only at a word start.
    const std::string hay = ascii_lower(r.value("name", "") + "\n" + content);
    return hay.find(ascii_lower(n.value)) != std::string::npos;
  }
  if (n.op == "contains") {
    // Only name uses the word-start, case-insensitive rule; mimeType contains is a plain
    // case-sensitive substring search.
    return n.field == "name" ? name_contains(have, n.value) : have.find(n.value) != std::string::npos;
  }
  // Ordering is plain byte-wise string comparison on the stored text, with no parsing of times.
  const int c = have.compare(n.value);
  if (n.op == "=") return c == 0;
  if (n.op == "!=") return c != 0;
  if (n.op == "<") return c < 0;
  if (n.op == "<=") return c <= 0;
  if (n.op == ">") return c > 0;
  return c >= 0;
}

// orderBy: comma-separated keys, each optionally followed by " desc".
bool sort_files(std::vector<json>& files, std::string_view order) {
  struct Key {
    std::string name;
    bool desc = false;
  };
  // Keys accepted by orderBy; any other key makes sort_files return false, which the list route
  // answers with 400.
  static const std::set<std::string> known = {"folder",          "name",        "modifiedTime",
                                              "createdTime",     "starred",     "modifiedByMeTime",
                                              "viewedByMeTime",  "recency",     "quotaBytesUsed",
                                              "sharedWithMeTime", "name_natural"};
  std::vector<Key> keys;
  std::size_t start = 0;
  // An empty orderBy leaves keys empty, so the comparator always returns false and stable_sort
  // keeps the table's order.
  while (!order.empty()) {
    const std::size_t comma = order.find(',', start);
    std::string part(order.substr(start, comma == std::string_view::npos ? comma : comma - start));
    while (!part.empty() && part.front() == ' ') part.erase(part.begin());
    while (!part.empty() && part.back() == ' ') part.pop_back();
    Key k;
    // "name desc" becomes name with desc set; a part that is just " desc" is trimmed to "desc"
    // before this and is rejected as unknown.
    if (part.size() > 5 && part.ends_with(" desc")) {
      k.desc = true;
      part.resize(part.size() - 5);
    }
    if (!known.contains(part)) return false;
    k.name = part;
    keys.push_back(k);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::stable_sort(files.begin(), files.end(), [&](const json& a, const json& b) {
    for (const Key& k : keys) {
      int c = 0;
      if (k.name == "folder" || k.name == "starred") {
        const bool fa = k.name == "folder" ? a.value("mimeType", "") == kFolderType : a.value("starred", false);
        const bool fb = k.name == "folder" ? b.value("mimeType", "") == kFolderType : b.value("starred", false);
        // For folder and starred, true sorts before false in ascending order, so folders come
        // first unless the key says desc.
        c = fa == fb ? 0 : (fa ? -1 : 1);
      } else if (k.name == "name" || k.name == "name_natural") {
        // name and name_natural both compare the lowercased names, so "apple" and "Apple" tie and
        // fall to the next key.
        c = ascii_lower(a.value("name", "")).compare(ascii_lower(b.value("name", "")));
      } else {
        // recency and modifiedByMeTime are both ordered by modifiedTime; every other key compares
        // the field's string value.
        const std::string field = k.name == "recency" || k.name == "modifiedByMeTime" ? "modifiedTime" : k.name;
        c = a.value(field, "").compare(b.value(field, ""));
      }
      // The first key that tells two files apart decides their order; a full tie returns false,
      // and stable_sort keeps their earlier order.
      if (c != 0) return k.desc ? c > 0 : c < 0;
    }
    return false;
  });
  return true;
}

void invalid_parameter(FakeGoogle::Call& c, std::string_view location, std::string_view message) {
  // Unlike c.error, the body names the offending parameter in location and locationType.
  c.res.status = 400;
  json err = {{"message", message},  {"domain", "global"},           {"reason", "invalid"},
              {"location", location}, {"locationType", "parameter"}};
  c.res.set_content(
      json{{"error", {{"code", 400}, {"message", message}, {"errors", json::array({err})}}}}.dump(),
      "application/json; charset=UTF-8");
}

// The comma-separated ids of a query parameter, the alias resolved.
std::vector<std::string> id_list(const FakeGoogle::Call& c, const std::string& name) {
  std::vector<std::string> out;
  const std::string v = c.query(name).value_or("");
  std::size_t start = 0;
  // "a,root" yields {"a", kRootFolderId}; a missing or empty parameter yields an empty list.
  while (start < v.size()) {
    const std::size_t comma = v.find(',', start);
    out.push_back(FakeGoogle::real_id(v.substr(start, comma == std::string::npos ? comma : comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// True when `id` names a folder that can hold files (the root included).
bool is_folder(FakeGoogle& fake, const std::string& id) {
  // The root is a folder even though it may have no entry in the table.
  if (id == FakeGoogle::real_id("root")) return true;
  auto it = fake.table().find(id);
  return it != fake.table().end() && it->second.meta.value("mimeType", "") == kFolderType;
}

// Checks and resolves the parents a new file names ("parents" of the body),
// answering 404 for one that is not there; empty means My Drive.
std::optional<json> new_parents(FakeGoogle::Call& c, const json& body) {
  // A body without "parents" leaves this empty, and it then becomes the root below.
  json parents = json::array();
  if (auto p = body.find("parents"); p != body.end()) {
    if (!p->is_array()) {
      c.error(400, "Invalid value for parents.", "invalid");
      return std::nullopt;
    }
    for (const json& id : *p) {
      if (!id.is_string()) {
        c.error(400, "Invalid value for parents.", "invalid");
        return std::nullopt;
      }
      const std::string real = FakeGoogle::real_id(id.get<std::string>());
      // The 404 names the id as the caller wrote it, not the resolved one.
      if (!is_folder(c.fake, real)) {
        c.file_not_found(id.get<std::string>());
        return std::nullopt;
      }
      parents.push_back(real);
    }
  }
  // For example a body with "parents": ["root"] gives [kRootFolderId], the same as a body with no
  // parents at all.
  if (parents.empty()) parents.push_back(FakeGoogle::real_id("root"));
  return parents;
}

// Keys a request body may not set on a file.
bool read_only_key(const std::string& key) {
  // A key in this set makes update and create fail with 403, except that create lets "id" through;
  // copy drops these keys silently.
  static const std::set<std::string> keys = {"id", "kind", "size", "md5Checksum", "webViewLink",
                                             "shared", "capabilities", "sharedWithMe"};
  return keys.contains(key);
}

}  // namespace

std::string FakeGoogle::real_id(std::string_view id) {
  // Each other id, including an empty one, is returned as it was given.
  return id == "root" ? std::string(kRootFolderId) : std::string(id);
}

void FakeGoogle::install_drive_routes() {
  // files.get: metadata, or the content with alt=media. The My Drive folder
  // answers by its alias or its id.
  route("GET", "/drive/v3/files/{fileId}", [](Call& c) {
    const std::string id = real_id(c.param("fileId"));
    const std::string fields = c.query("fields").value_or(kDefaultFileFields);
    // The My Drive folder is built on each request and cannot be changed through these routes.
    if (id == kRootFolderId) {
      json root = {{"kind", "drive#file"}, {"id", id}, {"name", "My Drive"}, {"mimeType", kFolderType},
                   {"trashed", false}, {"starred", false}, {"shared", false},
                   {"webViewLink", "https://drive.google.com/drive/my-drive"}};
      return c.json(200, select_fields(root, fields));
    }
    auto it = c.fake.files_.find(id);
    if (it == c.fake.files_.end()) return c.file_not_found(c.param("fileId"));
    // The content is sent whole, with no handling of a Range header here.
    if (c.query("alt").value_or("json") == "media") {
      const std::string mime = it->second.meta.value("mimeType", "");
      if (mime.starts_with("application/vnd.google-apps.")) {
        return c.error(403,
                       "Only files with binary content can be downloaded. Use Export with Docs Editors files.",
                       "fileNotDownloadable");
      }
      c.res.status = 200;
      c.res.set_content(it->second.content, mime);
      return;
    }
    // Without `fields`, only kind, id, name and mimeType are returned.
    c.json(200, select_fields(resource(it->second), fields));
  });

  // files.update (metadata only): patch semantics, parents only through
  // addParents / removeParents.
  route("PATCH", "/drive/v3/files/{fileId}", [](Call& c) {
    const std::string id = real_id(c.param("fileId"));
    auto it = c.fake.files_.find(id);
    if (it == c.fake.files_.end()) return c.file_not_found(c.param("fileId"));
    auto patch = c.object_body(true);
    if (!patch) return;
    // Every key is checked before anything changes, so a rejected patch leaves the file untouched.
    for (auto& [key, value] : patch->items()) {
      if (key == "parents") {
        return c.error(403,
                       "The parents field is not directly writable in update requests. Use the "
                       "addParents and removeParents parameters instead.",
                       "fieldNotWritable");
      }
      if (read_only_key(key)) {
        return c.error(403, "The resource body includes fields which are not directly writable.",
                       "fieldNotWritable");
      }
    }
    const std::vector<std::string> add = id_list(c, "addParents");
    const std::vector<std::string> remove = id_list(c, "removeParents");
    for (const std::string& p : add) {
      // Every folder to add must exist before anything is written; ids in removeParents are not
      // checked.
      if (!is_folder(c.fake, p)) return c.file_not_found(p);
    }
    DriveFile& f = it->second;
    for (auto& [key, value] : patch->items()) {
      // A JSON null removes the key from the file, as a patch clears a field.
      if (value.is_null()) {
        f.meta.erase(key);
      } else {
        f.meta[key] = value;
      }
    }
    json& parents = f.meta["parents"];
    // A file with no parents array, or a patch that set something else there, is given an empty
    // array first.
    if (!parents.is_array()) parents = json::array();
    // Removals run before additions, so an id named in both lists ends up among the parents, and
    // an id already present is not added twice.
    for (const std::string& p : remove) {
      parents.erase(std::remove(parents.begin(), parents.end(), json(p)), parents.end());
    }
    for (const std::string& p : add) {
      if (std::find(parents.begin(), parents.end(), json(p)) == parents.end()) parents.push_back(p);
    }
    c.json(200, select_fields(resource(f), c.query("fields").value_or(kDefaultFileFields)));
  });

  // files.create without content: a folder, or an empty file of any type.
  route("POST", "/drive/v3/files", [](Call& c) {
    auto body = c.object_body(true);
    if (!body) return;
    for (auto& [key, value] : body->items()) {
      // A client-supplied "id" is let through here but erased below; the file always gets the next
      // id from next_id.
      if (read_only_key(key) && key != "id") {
        return c.error(403, "The resource body includes fields which are not directly writable.",
                       "fieldNotWritable");
      }
    }
    auto parents = new_parents(c, *body);
    if (!parents) return;
    DriveFile f;
    f.id = c.fake.next_id();
    f.meta = *body;
    f.meta.erase("id");
    f.meta["parents"] = *parents;
    if (!f.meta.contains("name")) f.meta["name"] = "Untitled";
    if (!f.meta.contains("mimeType")) f.meta["mimeType"] = "application/octet-stream";
    // trashed is always reset to false, while starred keeps a value the body gave.
    f.meta["trashed"] = false;
    if (!f.meta.contains("starred")) f.meta["starred"] = false;
    // The id is saved before f is moved into the table, as f's id is not read again after the
    // move.
    const std::string id = f.id;
    c.fake.files_[id] = std::move(f);
    c.json(200, select_fields(resource(c.fake.files_[id]), c.query("fields").value_or(kDefaultFileFields)));
  });

  // files.copy: a new file with the source's content and metadata; the body
  // may name it and place it. Folders cannot be copied.
  route("POST", "/drive/v3/files/{fileId}/copy", [](Call& c) {
    const std::string id = real_id(c.param("fileId"));
    auto it = c.fake.files_.find(id);
    if (it == c.fake.files_.end()) return c.file_not_found(c.param("fileId"));
    // Folders are refused before the body is read, so even a malformed body gets 403 here.
    if (it->second.meta.value("mimeType", "") == kFolderType) {
      return c.error(403, "This file cannot be copied by the user.", "cannotCopyFile");
    }
    auto body = c.object_body(true);
    if (!body) return;
    // The copy starts as the whole source: content and all metadata, permissions included.
    DriveFile copy = it->second;
    copy.id = c.fake.next_id();
    // Without "parents" in the body, the copy stays in the source's folders.
    if (body->contains("parents")) {
      auto parents = new_parents(c, *body);
      if (!parents) return;
      copy.meta["parents"] = *parents;
    }
    for (auto& [key, value] : body->items()) {
      // Read-only keys in the body are skipped instead of refused, unlike in update and create.
      if (key != "parents" && !read_only_key(key)) copy.meta[key] = value;
    }
    // A copy always starts unstarred and untrashed, and loses the shared flag and link the source
    // had.
    copy.meta["starred"] = false;
    copy.meta["trashed"] = false;
    copy.meta.erase("shared");
    copy.meta.erase("webViewLink");
    const std::string new_id = copy.id;
    c.fake.files_[new_id] = std::move(copy);
    c.json(200, select_fields(resource(c.fake.files_[new_id]), c.query("fields").value_or(kDefaultFileFields)));
  });

  // files.delete: for ever, with a folder's descendants; 204 without a body.
  route("DELETE", "/drive/v3/files/{fileId}", [](Call& c) {
    const std::string id = real_id(c.param("fileId"));
    if (!c.fake.files_.contains(id)) return c.file_not_found(c.param("fileId"));
    // Worklist walk: each pass adds files whose parents hold doomed[i], and the loop runs until it
    // reaches the list's end. Deleting folder A holding B holding C: [A] becomes [A,B], then
    // [A,B,C]; a file in two doomed folders is added once.
    std::vector<std::string> doomed = {id};
    for (std::size_t i = 0; i < doomed.size(); ++i) {
      for (const auto& [other, f] : c.fake.files_) {
        const json p = f.meta.value("parents", json::array());
        if (std::find(p.begin(), p.end(), json(doomed[i])) != p.end() &&
            std::find(doomed.begin(), doomed.end(), other) == doomed.end()) {
          doomed.push_back(other);
        }
      }
    }
    // Nothing is erased until the walk is done, so the iteration over files_ above never sees a
    // removed entry.
    for (const std::string& d : doomed) c.fake.files_.erase(d);
    c.res.status = 204;
  });

  // files.emptyTrash: deletes every trashed file for ever.
  route("DELETE", "/drive/v3/files/trash", [](Call& c) {
    // Only files marked trashed themselves go; the children of a trashed folder stay unless they
    // are marked too.
    std::erase_if(c.fake.files_, [](const auto& kv) { return kv.second.meta.value("trashed", false); });
    c.res.status = 204;
  });

  // about.get: the storage quota (settable through about()).
  route("GET", "/drive/v3/about", [](Call& c) {
    // Unlike the other routes, about.get has no default selection.
    if (!c.query("fields")) {
      return invalid_parameter(c, "fields", "The 'fields' parameter is required for this method.");
    }
    // The quota object is whatever about_ holds, returned under storageQuota.
    json about = {{"kind", "drive#about"}, {"storageQuota", c.fake.about_}};
    c.json(200, select_fields(about, *c.query("fields")));
  });

  // files.list: the query language above, orderBy, pageSize (1..1000, default
  // 100) and opaque page tokens.
  route("GET", "/drive/v3/files", [](Call& c) {
    auto query = QueryParser(c.query("q").value_or("")).parse();
    if (!query) return invalid_parameter(c, "q", "Invalid Value");
    std::size_t page_size = 100;
    if (auto ps = c.query("pageSize")) {
      char* end = nullptr;
      // strtol must use the whole value: "10x", "", "0" and "1001" all answer 400.
      const long v = std::strtol(ps->c_str(), &end, 10);
      if (ps->empty() || *end != '\0' || v < 1 || v > 1000) {
        return invalid_parameter(
            c, "pageSize", fmt::format("Invalid value '{}'. Values must be within the range: [1, 1000]", *ps));
      }
      page_size = static_cast<std::size_t>(v);
    }
    // A positive page_limit_ on the fake lowers the page size below what the client asked for,
    // which makes paging happen with fewer files.
    if (c.fake.page_limit_ > 0) page_size = std::min(page_size, c.fake.page_limit_);
    std::size_t offset = 0;
    if (auto tok = c.query("pageToken"); tok && !tok->empty()) {
      if (!tok->starts_with("pg~")) return invalid_parameter(c, "pageToken", "Invalid Value");
      // The token is "pg~" and the offset of the next page; 250 matches with pageSize 100 give
      // tokens pg~100 and pg~200, and the third page holds files 200 to 249.
      offset = std::strtoul(tok->c_str() + 3, nullptr, 10);
    }
    std::vector<json> all;
    // Filtering and sorting run again on every request, so a token's offset indexes the list as it
    // is now.
    for (const auto& [id, f] : c.fake.files_) {
      json r = resource(f);
      if (matches(*query, r, f.content)) all.push_back(std::move(r));
    }
    // Sorting comes after filtering so that the page slice follows orderBy.
    if (!sort_files(all, c.query("orderBy").value_or(""))) {
      return invalid_parameter(c, "orderBy", "Invalid Value");
    }
    json out = {{"kind", "drive#fileList"}, {"incompleteSearch", false}, {"files", json::array()}};
    for (std::size_t i = offset; i < all.size() && i < offset + page_size; ++i) {
      out["files"].push_back(std::move(all[i]));
    }
    // A nextPageToken appears only when files remain after this page.
    if (offset + page_size < all.size()) out["nextPageToken"] = fmt::format("pg~{}", offset + page_size);
    c.json(200, select_fields(out, c.query("fields").value_or(
                                       "kind,incompleteSearch,nextPageToken,files(kind,id,name,mimeType)")));
  });
}

}  // namespace brimvale::fakes
