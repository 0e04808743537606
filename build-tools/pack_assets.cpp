// Build-time packer of the embedded asset table.
//
// Walks the front-end folders and writes, into the output folder:
//   assets.bin        every file as one complete brotli stream, back to back;
//   assets_table.cpp  the sorted key list with each stream's offset and length;
//   assets_blob.S     the blob pulled into the executable with .incbin.
// Identical files share one stream. The folders are laid over each other in the order
// given: the checkout's ui/ first, then what the build generated, whose file wins when
// both have the same key (an old checkout may still hold a copy the build once wrote).
// Usage: pack_assets [--table <name>] <out-dir> <ui-dir>...
// Without --table the rows are the program's own (kestrow::generated, declared in
// config/asset_table.hpp); with it they go to kestrow::generated::<name> and the blob
// symbol is kestrow_<name>_assets_blob, so that a second table can sit in one executable.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  if (!in.good() && !in.eof()) throw std::runtime_error("cannot read " + p.string());
  return ss.str();
}

std::string compress(const std::string& bytes) {
  size_t out_size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (out_size == 0) out_size = bytes.size() + 1024;
  std::string out(out_size, '\0');
  // Quality 9 keeps the build quick; 11 squeezes a few percent more for a lot of time.
  if (!BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string cxx_string_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A quoted string for the assembler: quotes and backslashes escaped.
std::string assembler_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

bool skipped(const fs::path& rel) {
  // Editor droppings and hidden files never ship.
  for (const auto& part : rel) {
    const std::string s = part.string();
    if (!s.empty() && s[0] == '.') return true;
  }
  const std::string name = rel.filename().string();
  return name.ends_with("~") || name.ends_with(".swp");
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  std::string table_name;
  if (argc > 2 && std::string(argv[1]) == "--table") {
    table_name = argv[2];
    first = 3;
  }
  if (argc - first < 2) {
    std::cerr << "usage: pack_assets [--table <name>] <out-dir> <ui-dir>...\n";
    return 2;
  }
  const fs::path out = argv[first];
  const std::string ns = table_name.empty() ? "kestrow::generated" : "kestrow::generated::" + table_name;
  const std::string blob_symbol = table_name.empty() ? "kestrow_assets_blob" : "kestrow_" + table_name + "_assets_blob";
  try {
    std::map<std::string, fs::path> files;  // key -> source, sorted by bytes of the key
    for (int i = first + 1; i < argc; ++i) {
      const fs::path ui = argv[i];
      for (const auto& entry : fs::recursive_directory_iterator(ui)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), ui);
        if (skipped(rel)) continue;
        files.insert_or_assign("/" + rel.generic_string(), entry.path());
      }
    }

    fs::create_directories(out);
    std::ofstream blob(out / "assets.bin.tmp", std::ios::binary);
    std::map<std::string, std::pair<size_t, size_t>> by_content;  // raw bytes -> stream
    std::vector<std::tuple<std::string, size_t, size_t>> rows;
    size_t offset = 0;
    for (const auto& [key, path] : files) {
      std::string raw = read_file(path);
      auto found = by_content.find(raw);
      if (found == by_content.end()) {
        const std::string packed = compress(raw);
        blob.write(packed.data(), static_cast<std::streamsize>(packed.size()));
        found = by_content.emplace(std::move(raw), std::make_pair(offset, packed.size())).first;
        offset += packed.size();
      }
      rows.emplace_back(key, found->second.first, found->second.second);
    }
    blob.close();
    if (!blob) throw std::runtime_error("cannot write assets.bin");
    fs::rename(out / "assets.bin.tmp", out / "assets.bin");

    std::ofstream table(out / "assets_table.cpp");
    table << "// Generated by pack_assets. Do not edit.\n"
          << "#include \"config/asset_table.hpp\"\n\n"
          << "extern \"C\" const unsigned char " << blob_symbol << "[];\n\n"
          << "namespace " << ns << " {\n"
          << "extern const AssetRow kAssetRows[];\n"
          << "extern const std::size_t kAssetRowCount;\n"
          << "extern const unsigned char* const kAssetBlob;\n"
          << "extern const std::size_t kAssetBlobSize;\n\n"
          << "const AssetRow kAssetRows[] = {\n";
    for (const auto& [key, off, len] : rows) {
      table << "  {" << cxx_string_literal(key) << ", " << off << "u, " << len << "u},\n";
    }
    table << "};\n"
          << "const std::size_t kAssetRowCount = " << rows.size() << "u;\n"
          << "const unsigned char* const kAssetBlob = " << blob_symbol << ";\n"
          << "const std::size_t kAssetBlobSize = " << offset << "u;\n"
          << "}  // namespace " << ns << "\n";

    std::ofstream as(out / "assets_blob.S");
    as << "  .section .rodata.kestrow_assets,\"a\"\n"
       << "  .global " << blob_symbol << "\n"
       << "  .balign 16\n"
       << blob_symbol << ":\n"
       << "  .incbin " << assembler_string(fs::absolute(out / "assets.bin").string()) << "\n"
       << "  .byte 0\n"
       << "  .section .note.GNU-stack,\"\",@progbits\n";
    std::cout << "packed " << rows.size() << " assets, " << offset << " compressed bytes\n";
  } catch (const std::exception& e) {
    std::cerr << "pack_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
