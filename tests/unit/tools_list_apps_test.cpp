/*
 * Tests local_list_apps, which reads .desktop entries from the applications folder under
 * XDG_DATA_HOME and under each XDG_DATA_DIRS entry, and returns name and path pairs. Each test
 * points these variables at a temporary tree with ScopedEnv before building the Harness, then
 * compares the whole reply.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/harness.hpp"

namespace kestrow {
namespace {

namespace fs = std::filesystem;
using testing::Harness;
using testing::ScopedEnv;
using testing::TempDir;

void write_entry(const fs::path& file, const std::string& body) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << body;
}

// Gives every entry the header, Type and Exec, so each case varies only the extra keys.
std::string entry(const std::string& keys) { return "[Desktop Entry]\nType=Application\nExec=true\n" + keys; }

// Builds one expected reply element.
json app(const std::string& name, const fs::path& path) { return json{{"name", name}, {"path", path.string()}}; }

TEST(ListApps, UserEntriesFirstWithoutHiddenEntriesUninstallersOrDuplicates) {
  TempDir dir;
  const fs::path user = dir.path() / "home-data" / "applications";
  const fs::path sys1 = dir.path() / "sys1" / "applications";
  const fs::path sys2 = dir.path() / "sys2" / "applications";
  ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "home-data").c_str());
  // Colon-separated, with sys1 searched before sys2.
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir.path() / "sys1").string().append(":").append((dir.path() / "sys2").string()).c_str());
  ScopedEnv language("LANGUAGE", "zh_CN");

  write_entry(user / "editor.desktop", entry("Name=Editor\n"));
  write_entry(sys1 / "editor.desktop", entry("Name=Editor\n"));             // same id: the user's wins
  write_entry(sys2 / "other-editor.desktop", entry("Name=EDITOR\n"));       // same name, other id: dropped
  write_entry(user / "masked.desktop", entry("Name=Masked\nHidden=true\n"));  // the user removed it
  write_entry(sys1 / "masked.desktop", entry("Name=Masked\n"));
  write_entry(sys1 / "helper.desktop", entry("Name=Helper\nNoDisplay=true\n"));
  write_entry(sys1 / "foo-remover.desktop", entry("Name=Uninstall Foo\n"));
  write_entry(sys1 / "bar.desktop", entry("Name=卸载 Bar\n"));
  write_entry(sys1 / "calc.desktop", entry("Name=Calculator\nName[zh_CN]=计算器\n"));
  write_entry(sys1 / "README.DESKTOP", entry("Comment=no name\n"));
  write_entry(sys1 / "broken.desktop", "not a desktop entry\n");
  write_entry(sys1 / "notes.txt", entry("Name=Not an entry\n"));
  write_entry(sys1 / "a" / "b" / "deep.desktop", entry("Name=apple\n"));   // third level: found
  write_entry(sys1 / "a" / "b" / "c" / "deeper.desktop", entry("Name=Too Deep\n"));
  write_entry(dir.path() / "elsewhere" / "linked.desktop", entry("Name=Linked Folder\n"));
  fs::create_directory_symlink(dir.path() / "elsewhere", sys1 / "link");  // not followed

  Harness h;
  Reply r = h.call("local_list_apps");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  // The result is sorted by name without regard to case, not by folder. The user copy wins the
  // shared id editor.desktop, and the user's Hidden=true masks the system copy too. Dropped are
  // NoDisplay entries, uninstaller names, a second entry whose name differs only in case, the file
  // without a header, non-.desktop files, anything three folders down, and the symlinked folder.
  // README comes from the file stem, and 计算器 from Name[zh_CN] via LANGUAGE.
  EXPECT_EQ(r.value, (json{app("apple", sys1 / "a" / "b" / "deep.desktop"), app("Editor", user / "editor.desktop"),
                           app("README", sys1 / "README.DESKTOP"), app("计算器", sys1 / "calc.desktop")}))
      << r.value.dump(1);
}

TEST(ListApps, NoFoldersGiveAnEmptyList) {
  TempDir dir;
  ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "none").c_str());
  ScopedEnv data_dirs("XDG_DATA_DIRS", (dir.path() / "missing").c_str());
  Harness h;
  Reply r = h.call("local_list_apps");
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.error;
  // Missing folders give an empty array rather than an error.
  EXPECT_EQ(r.value, json::array());
}

}  // namespace
}  // namespace kestrow
