/*
 * Collects a run's files, either by recursing through the source folder or by checking a
 * NUL-separated list. Both routes leave files under the destination out of the result, gather
 * problems beside the files, and sort by rel. What lies under what is decided on absolute, normal
 * paths; the walk also asks the file system whether a folder is the destination itself.
 */
#include "batch/source.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "batch/paths.h"

namespace tp::batch {
namespace fs = std::filesystem;

namespace {

// The path made absolute and normal without following links, so that a path can be told to
// lie under another by its words alone.
fs::path Lexical(const std::string& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(PathOf(p), ec);
  if (ec) abs = PathOf(p);
  return abs.lexically_normal();
}

// Compares whole path elements, so /a/bc is not under /a/b. A folder counts as under itself.
bool Under(const fs::path& p, const fs::path& dir) {
  auto [a, b] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
  // A trailing separator leaves an empty last word.
  return a == dir.end() || (std::next(a) == dir.end() && a->empty());
}

std::string Rel(const fs::path& p, const fs::path& src) {
  return GenericNameOf(p.lexically_relative(src));
}

struct Walk {
  fs::path src;
  fs::path dst;
  Listing out;

  void Folder(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) return out.problems.push_back({NameOf(dir), ec.message()});
    // On an error increment(ec) makes the iterator the end, so the loop stops and the check after
    // it reports why.
    for (; it != end; it.increment(ec)) {
      const fs::directory_entry& e = *it;
      Entry(e.path());
    }
    if (ec) out.problems.push_back({NameOf(dir), ec.message()});
  }

  void Entry(const fs::path& p) {
    std::error_code ec;
    const fs::file_status own = fs::symlink_status(p, ec);
    if (ec) return out.problems.push_back({NameOf(p), ec.message()});
    if (fs::is_directory(own)) {
      if (Under(Lexical(NameOf(p)), dst)) return;
      // Catches dst reached by another spelling, such as through a link, which the comparison of
      // words misses.
      if (fs::exists(dst) && fs::equivalent(p, dst, ec)) return;
      return Folder(p);
    }
    // A link counts when it leads to a regular file; one to a folder is not followed.
    const fs::file_status target = fs::is_symlink(own) ? fs::status(p, ec) : own;
    if (!ec && fs::is_regular_file(target)) out.files.push_back({GenericNameOf(p), Rel(p, src)});
  }
};

void Sort(Listing& l) {
  std::sort(l.files.begin(), l.files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.rel < b.rel; });
}

}  // namespace

Listing WalkSource(const std::string& src, const std::string& dst) {
  Walk w{.src = PathOf(src), .dst = Lexical(dst), .out = {}};
  w.Folder(PathOf(src));
  // Taken from absolute, normal paths, as in ListedSource, and before Sort, which orders by rel.
  for (SourceFile& f : w.out.files) f.rel = Rel(Lexical(f.path), Lexical(src));
  Sort(w.out);
  return std::move(w.out);
}

Listing ListedSource(const std::string& text, const std::string& src, const std::string& dst) {
  const fs::path s = Lexical(src), d = Lexical(dst);
  Listing out;
  std::set<std::string> seen;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    // The last path needs no NUL: for "a\0b" the second pass has end = 3, and start = 4 ends the
    // loop.
    if (end == std::string::npos) end = text.size();
    const std::string path = text.substr(start, end - start);
    start = end + 1;
    if (path.empty()) continue;
    const fs::path p = Lexical(path);
    if (!Under(p, s) || p == s) {
      out.problems.push_back({path, "not under " + src});
      continue;
    }
    std::error_code ec;
    const fs::file_status st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st)) {
      out.problems.push_back({path, ec ? ec.message() : "not a regular file"});
      continue;
    }
    if (Under(p, d)) continue;
    // seen holds normal paths, so x/a.png and x/./a.png count once; the first spelling is kept for
    // opening.
    if (seen.insert(NameOf(p)).second) out.files.push_back({path, Rel(p, s)});
  }
  Sort(out);
  return out;
}

}  // namespace tp::batch
