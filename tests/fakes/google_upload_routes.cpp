// FakeGoogle's upload endpoints, as Google documents them for Drive API v3:
//
//   POST  /upload/drive/v3/files?uploadType=multipart            new file
//   PATCH /upload/drive/v3/files/{fileId}?uploadType=multipart   new content of a file
//     multipart/related with the boundary of the Content-Type header: a JSON
//     metadata part, then the media part.
//   POST  /upload/drive/v3/files?uploadType=resumable            open a session
//   PATCH /upload/drive/v3/files/{fileId}?uploadType=resumable
//     the metadata as JSON, X-Upload-Content-Type and X-Upload-Content-Length;
//     answered 200 with the session address in Location (same path, with
//     &upload_id=...).
//   PUT   <session address>
//     "Content-Range: bytes A-B/TOTAL" with the bytes A..B (TOTAL may be "*"
//     until the last chunk), or "bytes */TOTAL" with no body to ask how much
//     is held, or no Content-Range for the whole file at once. Every chunk but
//     the last is a multiple of 256 KiB. Answered 308 with "Range: bytes=0-N"
//     (no Range while nothing is held) until the file is complete, then 200
//     with the file resource; 404 once the session expired. Chunks and probes
//     need no Authorization: the session address is the credential.
//
// Chunk bodies are streamed into the session as they arrive (into memory, or
// a file under the folder of keep_content_in) and never kept in the request
// log, so a benchmark can push gigabytes through the fake.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <httplib.h>

#include "tests/fakes/google_server.hpp"

namespace brimvale::fakes {

namespace {

using nlohmann::json;

constexpr std::uint64_t kChunkGranularity = 256 * 1024;

struct Session {
  std::mutex mu;  // one request of the session at a time
  std::string upload_id;
  std::optional<std::string> existing;
  json meta;
  std::string mime;
  std::optional<std::uint64_t> total;
  std::string fields;
  std::uint64_t received = 0;
  std::string data;  // held in memory...
  int fd = -1;       // ...or in this part file
  std::filesystem::path part;
  int chunks = 0;
  int probes = 0;
  bool expired = false;
  std::optional<std::string> file_id;  // once complete

  ~Session() {
    if (fd >= 0) ::close(fd);
  }

  bool write(std::uint64_t at, const char* bytes, std::size_t n) {
    if (fd >= 0) {
      std::size_t done = 0;
      while (done < n) {
        const ssize_t w = ::pwrite(fd, bytes + done, n - done, static_cast<off_t>(at + done));
        if (w <= 0) return false;
        done += static_cast<std::size_t>(w);
      }
      return true;
    }
    if (data.size() < at + n) data.resize(at + n);
    data.replace(at, n, bytes, n);
    return true;
  }
};

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// "bytes A-B/TOTAL" or "bytes */TOTAL"; TOTAL may be "*".
struct ContentRange {
  bool probe = false;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> total;
};

std::optional<ContentRange> parse_content_range(std::string_view v) {
  if (!v.starts_with("bytes ")) return std::nullopt;
  v.remove_prefix(6);
  const std::size_t slash = v.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view range = v.substr(0, slash);
  const std::string_view total = v.substr(slash + 1);
  ContentRange out;
  if (total != "*") {
    out.total = parse_u64(total);
    if (!out.total) return std::nullopt;
  }
  if (range == "*") {
    out.probe = true;
    return out;
  }
  const std::size_t dash = range.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto a = parse_u64(range.substr(0, dash));
  auto b = parse_u64(range.substr(dash + 1));
  if (!a || !b || *a > *b) return std::nullopt;
  out.first = *a;
  out.last = *b;
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The boundary parameter of a multipart Content-Type, quoted or not.
std::optional<std::string> boundary_of(std::string_view content_type) {
  const std::string lowered = lower_ascii(content_type);
  if (!lowered.starts_with("multipart/related")) return std::nullopt;
  const std::size_t at = lowered.find("boundary=");
  if (at == std::string::npos) return std::nullopt;
  std::string_view b = content_type.substr(at + 9);
  if (!b.empty() && b.front() == '"') {
    b.remove_prefix(1);
    const std::size_t q = b.find('"');
    if (q == std::string_view::npos) return std::nullopt;
    b = b.substr(0, q);
  } else {
    b = b.substr(0, b.find(';'));
  }
  if (b.empty() || b.size() > 70) return std::nullopt;
  return std::string(b);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct Part {
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
};

// RFC 2046 multipart: parts between "--B" delimiters, each delimiter after the
// first preceded by CRLF, the last one followed by "--".
std::optional<std::vector<Part>> parse_multipart(std::string_view body, const std::string& boundary) {
  const std::string delim = "--" + boundary;
  std::size_t pos;
  if (body.starts_with(delim)) {
    pos = delim.size();
  } else {
    const std::size_t first = body.find("\r\n" + delim);
    if (first == std::string_view::npos) return std::nullopt;
    pos = first + 2 + delim.size();
  }
  std::vector<Part> parts;
  while (true) {
    if (body.substr(pos, 2) == "--") return parts;  // the close delimiter (epilogue ignored)
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    const std::size_t next = body.find("\r\n" + delim, pos);
    if (next == std::string_view::npos) return std::nullopt;
    std::string_view raw = body.substr(pos, next - pos);
    Part part;
    const std::size_t blank = raw.find("\r\n\r\n");
    std::string_view head;
    if (raw.starts_with("\r\n")) {
      part.body = std::string(raw.substr(2));
    } else if (blank != std::string_view::npos) {
      head = raw.substr(0, blank);
      part.body = std::string(raw.substr(blank + 4));
    } else {
      return std::nullopt;
    }
    while (!head.empty()) {
      const std::size_t eol = head.find("\r\n");
      const std::string_view line = head.substr(0, eol);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      std::string value(line.substr(colon + 1));
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(value.begin());
      part.headers[lower_ascii(line.substr(0, colon))] = value;
      if (eol == std::string_view::npos) break;
      head.remove_prefix(eol + 2);
    }
    parts.push_back(std::move(part));
    pos = next + 2 + delim.size();
  }
}

}  // namespace

struct FakeGoogle::UploadState {
  std::map<std::string, std::shared_ptr<Session>> sessions;
  std::vector<ChunkFault> faults;
  std::filesystem::path content_dir;
  std::size_t counter = 0;
};

void FakeGoogle::chunk_fault(ChunkFault fault) {
  std::lock_guard lock(mu_);
  upload_->faults.push_back(std::move(fault));
}

void FakeGoogle::keep_content_in(std::filesystem::path dir) {
  std::lock_guard lock(mu_);
  upload_->content_dir = std::move(dir);
}

std::optional<std::string> FakeGoogle::content(const std::string& id) const {
  std::filesystem::path file;
  {
    std::lock_guard lock(mu_);
    auto it = files_.find(id);
    if (it == files_.end()) return std::nullopt;
    if (it->second.content_file.empty()) return it->second.content;
    file = it->second.content_file;
  }
  return read_file(file);
}

void FakeGoogle::install_upload_routes() {
  upload_ = std::make_shared<UploadState>();

  // Stores a finished upload as a new file or as the new content of
  // `existing`; `data` is the content, or empty when `file` holds it. Runs
  // with the state lock held. Returns the file's id.
  auto store = [this](const std::optional<std::string>& existing, const json& meta, const std::string& mime,
                      std::string data, const std::filesystem::path& file) -> std::string {
    DriveFile* f;
    if (existing) {
      f = &files_.at(*existing);
    } else {
      DriveFile fresh;
      fresh.id = next_id();
      fresh.meta = {{"name", "Untitled"}, {"parents", json::array({real_id("root")})}, {"trashed", false},
                    {"starred", false}, {"mimeType", mime.empty() ? "application/octet-stream" : mime}};
      const std::string id = fresh.id;
      f = &(files_[id] = std::move(fresh));
    }
    for (const auto& [k, v] : meta.items()) f->meta[k] = v;
    f->meta.erase("size");
    f->meta.erase("md5Checksum");
    const std::filesystem::path& dir = upload_->content_dir;
    if (!dir.empty()) {
      const std::filesystem::path target = dir / f->id;
      std::error_code ec;
      if (!file.empty()) {
        std::filesystem::rename(file, target, ec);
      } else {
        std::ofstream(target, std::ios::binary | std::ios::trunc).write(data.data(), static_cast<std::streamsize>(data.size()));
      }
      f->content_file = target;
      f->content.clear();
    } else {
      f->content = std::move(data);
      f->content_file.clear();
    }
    return f->id;
  };

  // The metadata part or body of an upload, checked as Drive checks it. On
  // failure the reply is set and nullopt returned.
  auto read_meta = [this](Call& c, std::string_view text, const std::optional<std::string>& existing)
      -> std::optional<json> {
    json meta = json::object();
    if (!text.empty()) {
      meta = json::parse(text, nullptr, false);
      if (meta.is_discarded() || !meta.is_object()) {
        c.error(400, "Invalid JSON payload received.", "parseError");
        return std::nullopt;
      }
    }
    if (existing) {
      if (meta.contains("parents")) {
        c.error(403,
                "The parents field is not directly writable in update requests. Use the addParents and "
                "removeParents parameters instead.",
                "fieldNotWritable");
        return std::nullopt;
      }
    } else if (meta.contains("parents")) {
      json& parents = meta["parents"];
      if (!parents.is_array()) {
        c.error(400, "Invalid value for parents.", "invalid");
        return std::nullopt;
      }
      for (json& p : parents) {
        if (!p.is_string()) {
          c.error(400, "Invalid value for parents.", "invalid");
          return std::nullopt;
        }
        const std::string real = real_id(p.get<std::string>());
        auto it = files_.find(real);
        const bool folder = real == kRootFolderId ||
                            (it != files_.end() && it->second.meta.value("mimeType", "") == kFolderType);
        if (!folder) {
          c.error(404, fmt::format("File not found: {}.", p.get<std::string>()), "notFound");
          return std::nullopt;
        }
        p = real;  // like Drive, the file table holds real ids only
      }
    }
    return meta;
  };

  auto upload = [this, store, read_meta](Call& c, const std::optional<std::string>& existing) {
    if (existing && !files_.contains(*existing)) {
      return c.error(404, fmt::format("File not found: {}.", *existing), "notFound");
    }
    const std::string type = c.query("uploadType").value_or("");
    const std::string fields = c.query("fields").value_or("kind,id,name,mimeType");
    if (type == "multipart") {
      const auto boundary = boundary_of(c.req.get_header_value("Content-Type"));
      if (!boundary) return c.error(400, "Bad content type. Please use multipart.", "badContent");
      auto parts = parse_multipart(c.req.body, *boundary);
      if (!parts || parts->size() != 2) return c.error(400, "Malformed multipart body.", "badContent");
      const std::string meta_type = lower_ascii((*parts)[0].headers["content-type"]);
      if (!meta_type.starts_with("application/json")) {
        return c.error(400, "Metadata part must be application/json.", "badContent");
      }
      auto meta = read_meta(c, (*parts)[0].body, existing);
      if (!meta) return;
      const std::string id = store(existing, *meta, (*parts)[1].headers["content-type"], (*parts)[1].body, {});
      return c.json(200, select_fields(resource(files_.at(id)), fields));
    }
    if (type == "resumable") {
      auto meta = read_meta(c, c.req.body, existing);
      if (!meta) return;
      auto s = std::make_shared<Session>();
      s->upload_id = fmt::format("fkup{:06}", ++upload_->counter);
      s->existing = existing;
      s->meta = std::move(*meta);
      s->mime = c.req.get_header_value("X-Upload-Content-Type");
      if (c.req.has_header("X-Upload-Content-Length")) {
        s->total = parse_u64(c.req.get_header_value("X-Upload-Content-Length"));
        if (!s->total) return c.error(400, "Invalid X-Upload-Content-Length.", "invalid");
      }
      s->fields = fields;
      if (!upload_->content_dir.empty()) {
        s->part = upload_->content_dir / (s->upload_id + ".part");
        s->fd = ::open(s->part.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (s->fd < 0) return c.error(500, "cannot keep the upload", "internalError");
      }
      const std::string path = c.req.target.substr(0, c.req.target.find('?'));
      const std::string query = c.req.target.substr(c.req.target.find('?') + 1);
      c.res.set_header("Location", fmt::format("{}{}?{}&upload_id={}", base(), path, query, s->upload_id));
      c.res.set_header("X-GUploader-UploadID", s->upload_id);
      upload_->sessions[s->upload_id] = s;
      c.res.status = 200;
      return;
    }
    c.error(400, fmt::format("Invalid value '{}' for uploadType.", type), "invalid");
  };
  route("POST", "/upload/drive/v3/files", [upload](Call& c) { upload(c, std::nullopt); });
  route("PATCH", "/upload/drive/v3/files/{fileId}", [upload](Call& c) { upload(c, c.param("fileId")); });

  route(
      "GET", "/_content/{id}",
      [](Call& c) {
        auto it = c.fake.files_.find(c.param("id"));
        if (it == c.fake.files_.end()) return c.error(404, "Not Found", "notFound");
        const DriveFile& f = it->second;
        c.res.set_content(f.content_file.empty() ? f.content : read_file(f.content_file), "application/octet-stream");
      },
      false);

  // Session requests stream their body, so they bypass the buffered road of
  // serve(); they take the same log and fault script first.
  server_->Put(R"(/upload/drive/v3/files(/[^/]+)?)", [this, store](const httplib::Request& req, httplib::Response& res,
                                                            const httplib::ContentReader& reader) {
    auto drain = [&] { reader([](const char*, std::size_t) { return true; }); };
    const std::optional<Fault> fault = admit(req, std::string());
    if (fault && (fault->drop || fault->status != 0)) {
      if (!fault->drop) drain();
      answer_fault(*fault, req, res);
      return;
    }
    auto not_found = [&] {
      res.status = 404;
      res.set_content(google_error_body(404, "Not Found", "notFound"), "application/json; charset=UTF-8");
    };

    std::shared_ptr<Session> s;
    {
      std::lock_guard lock(mu_);
      auto it = upload_->sessions.find(req.get_param_value("upload_id"));
      if (it != upload_->sessions.end()) s = it->second;
    }
    if (!s) {
      drain();
      return not_found();
    }
    std::lock_guard session_lock(s->mu);

    // What the request is.
    std::optional<ContentRange> range;
    const std::uint64_t length = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
    if (req.has_header("Content-Range")) {
      range = parse_content_range(req.get_header_value("Content-Range"));
    } else if (length > 0) {
      range = ContentRange{.first = 0, .last = length - 1, .total = length};  // the whole file at once
    }
    auto bad = [&](std::string_view message) {
      drain();
      res.status = 400;
      res.set_content(google_error_body(400, message, "badRequest"), "application/json; charset=UTF-8");
    };
    if (!range) return bad("Failed to parse Content-Range header.");

    // The fault for this chunk or probe, if one is scripted.
    std::optional<ChunkFault> cf;
    {
      std::lock_guard lock(mu_);
      const int n = range->probe ? ++s->probes : ++s->chunks;
      for (auto it = upload_->faults.begin(); it != upload_->faults.end(); ++it) {
        const bool hits = range->probe ? it->probe == n
                                       : (it->probe == 0 && (it->chunk == 0 || it->chunk == n));
        if (!hits) continue;
        cf = *it;
        if (--it->times <= 0) upload_->faults.erase(it);
        break;
      }
    }
    if (cf && cf->kind == ChunkFault::Kind::expire) s->expired = true;
    if (s->expired) {
      drain();
      return not_found();
    }

    auto answer = [&](bool complete_ok) {
      if (s->file_id && complete_ok) {
        std::lock_guard lock(mu_);
        auto f = files_.find(*s->file_id);
        res.status = 200;
        res.set_content(select_fields(f == files_.end() ? json::object() : resource(f->second), s->fields).dump(),
                        "application/json; charset=UTF-8");
        return;
      }
      res.status = 308;
      if (cf && cf->kind == ChunkFault::Kind::no_range) return;
      if (cf && cf->kind == ChunkFault::Kind::range) return res.set_header("Range", cf->range);
      if (s->received > 0) res.set_header("Range", fmt::format("bytes=0-{}", s->received - 1));
    };
    auto complete = [&] {
      if (s->file_id || !s->total || s->received != *s->total) return;
      std::lock_guard lock(mu_);
      if (s->existing && !files_.contains(*s->existing)) return;
      if (s->fd >= 0) {
        ::close(s->fd);
        s->fd = -1;
      }
      s->file_id = store(s->existing, s->meta, s->mime, std::move(s->data), s->part);
    };

    if (range->probe) {
      if (range->total && s->total && *range->total != *s->total) return bad("Invalid total size.");
      if (cf && cf->kind == ChunkFault::Kind::reply) {
        res.status = cf->status;
        return res.set_content(google_error_body(cf->status, "Backend Error", "backendError"),
                               "application/json; charset=UTF-8");
      }
      return answer(true);
    }

    if (s->file_id) {  // already complete: the final reply again
      drain();
      return answer(true);
    }
    const std::uint64_t len = range->last - range->first + 1;
    if (len != length) return bad("Content-Range does not match Content-Length.");
    if (range->total) {
      if (s->total && *s->total != *range->total) return bad("Invalid total size.");
      s->total = range->total;
    }
    if (s->total && range->last >= *s->total) return bad("Content-Range past the end of the upload.");
    if (range->first > s->received) return bad("Content-Range does not start where the upload stands.");
    const bool last = s->total && range->last + 1 == *s->total;
    if (!last && len % kChunkGranularity != 0) return bad("Chunk size must be a multiple of 256 KiB.");

    // Read the chunk, keeping what the fault lets through.
    std::uint64_t keep = len;
    if (cf && (cf->kind == ChunkFault::Kind::reply || cf->kind == ChunkFault::Kind::drop)) keep = 0;
    if (cf && cf->kind == ChunkFault::Kind::keep) keep = std::min<std::uint64_t>(cf->bytes, len);
    std::uint64_t seen = 0;
    bool io_ok = true;
    bool dropped = false;
    reader([&](const char* data, std::size_t n) {
      if (cf && cf->kind == ChunkFault::Kind::drop && seen + n >= cf->bytes) {
        dropped = true;
        return false;
      }
      if (seen < keep) {
        const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, keep - seen));
        io_ok &= s->write(range->first + seen, data, k);
      }
      seen += n;
      return true;
    });
    if (dropped) {
      drop_connection(req, true);
      res.status = 500;
      return;
    }
    if (!io_ok) {
      res.status = 500;
      return res.set_content(google_error_body(500, "Internal Error", "internalError"),
                             "application/json; charset=UTF-8");
    }
    if (cf && cf->kind == ChunkFault::Kind::reply) {
      res.status = cf->status;
      return res.set_content(google_error_body(cf->status, "Backend Error", "backendError"),
                             "application/json; charset=UTF-8");
    }
    // A body that broke off holds only what arrived: Drive never completes a
    // file with bytes it did not get.
    keep = std::min(keep, seen);
    s->received = std::max(s->received, range->first + keep);
    if (cf && cf->kind == ChunkFault::Kind::claim) s->received = std::max<std::uint64_t>(s->received, cf->bytes);
    complete();
    if (cf && cf->kind == ChunkFault::Kind::keep && cf->status != 0) {
      // Stored, but the reply was lost on the way.
      res.status = cf->status;
      return res.set_content(google_error_body(cf->status, "Backend Error", "backendError"),
                             "application/json; charset=UTF-8");
    }
    answer(!(cf && cf->kind == ChunkFault::Kind::hold_all));
  });
}

}  // namespace brimvale::fakes
