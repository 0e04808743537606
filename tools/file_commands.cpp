// File search and the file and folder commands.
#include <fmt/format.h>
#include <glib.h>
#include <cerrno>
#include <filesystem>

#include "platform/os/file_io.hpp"
#include "platform/os/user_dirs.hpp"
#include "shell/dispatch.hpp"
#include "tools/decode_output.hpp"
#include "tools/file_transfer.hpp"
#include "tools/find_file.hpp"
#include "tools/path_text.hpp"

namespace kestrow {
namespace {

constexpr std::size_t kTextChunk = 16384;
constexpr std::uint64_t kTransferLimit = 20971520;  // 20 MiB
constexpr unsigned kTransferLimitMb = 20;
// A save's argument text: the file in base64 (4 letters per 3 bytes, line breaks allowed)
// and two short texts.
constexpr std::size_t kSaveArgsBytes = std::size_t{32} << 20;
constexpr unsigned kNumberedNames = 10000;
constexpr int kDesktopEntryDepth = 3;  // an application folder and two levels below it

std::string save_too_big_text() { return fmt::format("文件超过 {}MB，拒绝写入", kTransferLimitMb); }

bool is_file(const std::string& path) {
  const auto info = os::stat_path(path);
  return info && info->is_regular;
}

bool is_folder(const std::string& path) {
  const auto info = os::stat_path(path);
  return info && info->is_dir;
}

// ---- local_find_file ----

Reply local_find_file(CommandContext&, const Args& args) {
  const auto query = prepare_query(args.text("query"));
  if (!query) return Reply::fail("query 不能为空");
  return Reply::ok(find_file(*query, find_file_setup()));
}

// ---- local_copy_file ----

Reply local_copy_file(CommandContext&, const Args& args) {
  const std::string& src = args.text("src");
  const std::string& dst = args.text("dst");
  if (!is_file(src)) return Reply::fail(fmt::format("源文件不存在或不是文件: {}", src));
  std::string target = dst;
  if (is_folder(dst)) {
    const auto name = last_component(src);
    if (!name) return Reply::fail("源路径没有文件名");
    target = os::join_folder_name(dst, *name);
  }
  if (os::entry_present(target)) return Reply::fail(fmt::format("目标已存在，不覆盖: {}", path_text(target)));
  const auto parent = parent_folder(target);
  if (!parent) return Reply::fail("目标路径无效");
  if (!parent->empty() && !is_folder(*parent)) {
    return Reply::fail(fmt::format("目标目录不存在: {}", path_text(*parent)));
  }

  int err = 0;
  os::OpenFile in = os::open_regular_for_read(src, err);
  if (in.fd() < 0) return Reply::fail(fmt::format("复制失败: {}", os::error_text(err)));
  const auto opened = os::stat_open(in.fd(), err);
  if (!opened) return Reply::fail(fmt::format("复制失败: {}", os::error_text(err)));
  // Written where nobody sees it and named only once complete: a copy cut short by a
  // failure or a kill never leaves part of a file under the target's name. The name is
  // given without replacing anything, so a file that appeared since the check above is
  // refused like one that was there before.
  os::PendingFile out = os::create_pending_file(parent->empty() ? "." : *parent, last_component(target).value_or(target),
                                                0600, err);
  if (out.fd() < 0) return Reply::fail(fmt::format("复制失败: {}", os::error_text(err)));
  if (const int e = os::copy_contents(in.fd(), out.fd(), opened->size)) {
    return Reply::fail(fmt::format("复制失败: {}", e == os::kSourceOutgrewSize
                                                      ? std::string("源文件在复制中超出了它原来的大小")
                                                      : os::error_text(e)));
  }
  if (const int e = out.publish(target)) {
    if (e == EEXIST) return Reply::fail(fmt::format("目标已存在，不覆盖: {}", path_text(target)));
    return Reply::fail(fmt::format("复制失败: {}", os::error_text(e)));
  }
  return Reply::ok(json{{"copied", true}, {"from", src}, {"to", path_text(target)}});
}

// ---- local_open_path ----

std::string absolute_path(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  return ec ? path : os::join_folder_name(cwd.string(), path);
}

// ".desktop" in any letter case, as the program list takes them.
bool has_desktop_extension(std::string_view path) {
  constexpr std::string_view kExt = ".desktop";
  if (path.size() < kExt.size()) return false;
  const std::string_view tail = path.substr(path.size() - kExt.size());
  for (size_t i = 0; i < kExt.size(); ++i) {
    const char c = tail[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != kExt[i]) return false;
  }
  return true;
}

// A .desktop file that the program list offers: inside one of the application folders,
// at most two folder levels below it, reached through real folders only.
bool is_installed_desktop_entry(const std::string& abs) {
  if (!has_desktop_extension(abs) || !is_file(abs)) return false;
  const std::filesystem::path p(abs);
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  const std::filesystem::path file = p.lexically_normal();
  for (const std::string& folder : os::desktop_entry_folders()) {
    const std::filesystem::path base = std::filesystem::path(folder).lexically_normal();
    const std::filesystem::path rel = file.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..") continue;
    const int levels = static_cast<int>(std::distance(rel.begin(), rel.end()));
    if (levels < 1 || levels > kDesktopEntryDepth) continue;
    bool real_folders = true;
    std::filesystem::path walk = base;
    for (auto it = rel.begin(); std::next(it) != rel.end(); ++it) {
      walk /= *it;
      std::error_code ec;
      if (!std::filesystem::is_directory(std::filesystem::symlink_status(walk, ec))) real_folders = false;
    }
    if (real_folders) return true;
  }
  return false;
}

// The file:// address of an absolute path; none, with the reason, when there is none.
std::optional<std::string> file_uri(const std::string& abs, std::string& reason) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(abs.c_str(), nullptr, &error);
  if (!uri) {
    reason = error && error->message ? error->message : "not a valid path";
    if (error) g_error_free(error);
    return std::nullopt;
  }
  std::string out(uri);
  g_free(uri);
  return out;
}

// Starts the handler of the path; the reason when it could not be started.
std::optional<std::string> open_with_handler(platform::Host& host, const std::string& abs) {
  if (is_installed_desktop_entry(abs)) return host.launch_desktop_entry(abs);
  std::string reason;
  const auto uri = file_uri(abs, reason);
  if (!uri) return reason;
  return host.open_uri(*uri);
}

Reply local_open_path(CommandContext& ctx, const Args& args) {
  const std::string& path = args.text("path");
  if (!os::stat_path(path)) return Reply::fail(fmt::format("路径不存在: {}", path));
  if (auto reason = open_with_handler(ctx.host, absolute_path(path))) {
    return Reply::fail(fmt::format("打开失败: {}", *reason));
  }
  return Reply::ok(json{{"opened", true}, {"path", path}});
}

// ---- local_stat_path ----

Reply local_stat_path(CommandContext&, const Args& args) {
  const auto info = os::stat_path(args.text("path"));
  if (!info) return Reply::ok(json{{"exists", false}});
  return Reply::ok(json{{"exists", true},
                        {"isFile", info->is_regular},
                        {"isDir", info->is_dir},
                        {"size", info->size},
                        {"mtime", info->mtime > 0 ? static_cast<std::uint64_t>(info->mtime) : 0}});
}

// ---- local_read_text ----

Reply local_read_text(CommandContext&, const Args& args) {
  const std::string& path = args.text("path");
  const std::uint64_t offset = args.u64("offset");
  const std::string not_file = fmt::format("不是文件或不存在: {}", path);
  if (!is_file(path)) return Reply::fail(not_file);
  int err = 0;
  os::OpenFile f = os::open_regular_for_read(path, err);
  if (err == EINVAL) return Reply::fail(not_file);
  if (f.fd() < 0) return Reply::fail(fmt::format("打开失败: {}", os::error_text(err)));
  const auto info = os::stat_open(f.fd(), err);
  if (!info) return Reply::fail(os::error_text(err));
  const std::uint64_t size = info->size;
  const bool reset = offset > size;
  const std::uint64_t start = reset ? 0 : offset;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - start, kTextChunk));
  if (const int e = os::seek_to(f.fd(), start)) return Reply::fail(os::error_text(e));
  std::string bytes;
  if (const int e = os::read_up_to(f.fd(), want, bytes)) {
    return Reply::fail(fmt::format("读取失败: {}", os::error_text(e)));
  }
  const std::uint64_t next = start + bytes.size();
  return Reply::ok(json{{"size", size},
                        {"text", decode_output(bytes)},
                        {"nextOffset", next},
                        {"reset", reset},
                        {"truncated", next < size}});
}

// ---- local_read_bytes ----

Reply local_read_bytes(CommandContext&, const Args& args) {
  const std::string& path = args.text("path");
  const std::string not_file = fmt::format("不是文件或不存在: {}", path);
  const std::string too_big = fmt::format("文件超过 {}MB，无法上传", kTransferLimitMb);
  // The size is judged from the metadata before the file is opened: a file over the
  // limit is refused as too big even when it could not be read at all.
  const auto info = os::stat_path(path);
  if (!info || !info->is_regular) return Reply::fail(not_file);
  if (info->size > kTransferLimit) return Reply::fail(too_big);
  int err = 0;
  os::OpenFile f = os::open_regular_for_read(path, err);
  if (err == EINVAL) return Reply::fail(not_file);
  if (f.fd() < 0) return Reply::fail(fmt::format("读取失败: {}", os::error_text(err)));
  // One byte past the limit tells a file that grew since the check from one that did not.
  std::string bytes;
  if (const int e = os::read_up_to(f.fd(), kTransferLimit + 1, bytes)) {
    return Reply::fail(fmt::format("读取失败: {}", os::error_text(e)));
  }
  if (bytes.size() > kTransferLimit) return Reply::fail(too_big);
  return Reply::ok(json{{"name", path_text(last_component(path).value_or(""))},
                        {"size", bytes.size()},
                        {"base64", encode_base64(bytes)}});
}

// ---- local_save_bytes ----

Reply local_save_bytes(CommandContext&, const Args& args) {
  const std::string& dir = args.text("dir");
  const auto bytes = decode_base64_lenient(args.text("base64"));
  if (!bytes) return Reply::fail("非法的 base64 字符");
  if (bytes->size() > kTransferLimit) return Reply::fail(save_too_big_text());
  if (!is_folder(dir)) return Reply::fail(fmt::format("目标目录不存在: {}", dir));
  const std::string file_name = saved_file_name(args.text("name"));

  // The bytes are written first, where nobody sees them; the complete file then takes the
  // first free name. A name is never replaced, not even by a file that appears meanwhile,
  // and a save cut short leaves nothing under any of them.
  int err = 0;
  os::PendingFile out = os::create_pending_file(dir, file_name, 0666, err);
  if (out.fd() < 0) return Reply::fail(fmt::format("写入失败: {}", os::error_text(err)));
  if (const int e = os::write_all(out.fd(), *bytes)) return Reply::fail(fmt::format("写入失败: {}", os::error_text(e)));
  std::string chosen = os::join_folder_name(dir, file_name);
  err = out.publish(chosen);
  for (unsigned i = 1; err == EEXIST && i <= kNumberedNames; ++i) {
    chosen = os::join_folder_name(dir, numbered_name(file_name, i));
    err = out.publish(chosen);
  }
  if (err == EEXIST) return Reply::fail("目标目录同名文件太多");
  if (err != 0) return Reply::fail(fmt::format("写入失败: {}", os::error_text(err)));
  return Reply::ok(json{{"saved", true}, {"path", path_text(chosen)}});
}

// ---- folders ----

Reply local_known_dirs(CommandContext&, const Args&) {
  json out = json::object();
  if (auto home = os::home_folder()) out["home"] = path_text(*home);
  if (auto p = os::known_folder(os::KnownFolder::Desktop)) out["desktop"] = path_text(*p);
  if (auto p = os::known_folder(os::KnownFolder::Documents)) out["documents"] = path_text(*p);
  if (auto p = os::known_folder(os::KnownFolder::Downloads)) out["downloads"] = path_text(*p);
  return Reply::ok(std::move(out));
}

Reply local_downloads_dir(CommandContext&, const Args&) {
  if (auto p = os::known_folder(os::KnownFolder::Downloads)) return Reply::ok(path_text(*p));
  if (auto home = os::home_folder()) {
    const std::string p = os::join_folder_name(*home, "Downloads");
    if (is_folder(p)) return Reply::ok(path_text(p));
  }
  return Reply::fail("找不到下载目录");
}

Reply local_signal_file(CommandContext&, const Args&) {
  const auto home = os::home_folder();
  if (!home) return Reply::fail("找不到用户目录");
  const std::string folder = os::join_folder_name(*home, ".kestrow");
  os::make_folders(folder);
  return Reply::ok(path_text(os::join_folder_name(folder, "events.log")));
}

}  // namespace

void add_file_tool_commands(CommandTable& table) {
  const auto text = [](const char* key) { return ArgSpec{key, ArgType::Text, {}}; };
  table.add({"local_find_file", CommandKind::Async, {text("query")}, local_find_file});
  table.add({"local_copy_file", CommandKind::Async, {text("src"), text("dst")}, local_copy_file});
  table.add({"local_open_path", CommandKind::Sync, {text("path")}, local_open_path});
  table.add({"local_stat_path", CommandKind::Sync, {text("path")}, local_stat_path});
  table.add({"local_read_text", CommandKind::Async, {text("path"), {"offset", ArgType::U64, {}}},
             local_read_text});
  table.add({"local_read_bytes", CommandKind::Async, {text("path")}, local_read_bytes});
  table.add({"local_save_bytes", CommandKind::Async, {text("dir"), text("name"), text("base64")}, local_save_bytes,
             {kSaveArgsBytes, save_too_big_text()}});
  table.add({"local_known_dirs", CommandKind::Sync, {}, local_known_dirs});
  table.add({"local_downloads_dir", CommandKind::Sync, {}, local_downloads_dir});
  table.add({"local_signal_file", CommandKind::Sync, {}, local_signal_file});
}

}  // namespace kestrow
