/*
 * Tests the embedded asset table, the app context record, the drawn icon and version parsing. The
 * asset tests read every key's bytes back and compare them with the source file on disk. They
 * check that the shipped table holds none of the developer fixture pages and that the probe table
 * holds exactly the shipped rows plus those pages. They also cover how a request path is looked
 * up, the 500 answer when nothing matches, and that cut or altered streams read as missing. The
 * remaining tests pin fixed values of the context record and the icon pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "config/app_context.hpp"
#include "config/asset_table.hpp"
#include "e2e/probe_assets.hpp"

namespace kestrow {
namespace {

namespace fs = std::filesystem;

// The body as text, so a miss's "asset not found" message can be compared as a string.
std::string answer_text(const AssetAnswer& a) { return std::string(a.body.begin(), a.body.end()); }

TEST(AssetTable, EveryKeyRoundTripsToItsSourceBytes) {
  const EmbeddedAssets assets = EmbeddedAssets::built_in();
  // The build's generated front end is laid over the checkout's ui/.
  const fs::path generated = KESTROW_TEST_GEN_UI_DIR;
  const fs::path ui = KESTROW_TEST_UI_DIR;
  size_t checked = 0;
  // Every key starts with '/'; dropping it gives the path relative to the two source folders.
  for (std::string_view key : assets.keys()) {
    ASSERT_EQ(key.front(), '/');
    const fs::path rel(std::string(key.substr(1)));
    // The generated front end wins when it has the file; otherwise ui/ is read, and if neither has
    // it the stream is false and the ASSERT stops the test.
    std::ifstream in(fs::exists(generated / rel) ? generated / rel : ui / rel, std::ios::binary);
    ASSERT_TRUE(in) << key;
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    const auto bytes = asset_get(assets, key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), source) << key;
    ++checked;
  }
  // Stops an empty table from passing the loop above with nothing checked.
  EXPECT_GT(checked, 0u);
  EXPECT_TRUE(asset_get(assets, "/pet.html"));
  EXPECT_TRUE(asset_get(assets, "/src/vendor/three.module.js"));
  // The two licence keys must give identical bytes, not just both be present.
  EXPECT_EQ(asset_get(assets, "/src/vendor/three-vrm.LICENSE"), asset_get(assets, "/src/vendor/three-vrm-animation.LICENSE"));
}

// The developer pages and their scripts: test fixtures, served by the test build only.
std::vector<std::string> fixture_keys() {
  // Keys take the table's form, "/" plus the generic relative path, so root/_anim.html becomes
  // "/_anim.html".
  const fs::path root = KESTROW_TEST_FIXTURE_UI_DIR;
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) keys.push_back("/" + fs::relative(entry.path(), root).generic_string());
  }
  return keys;
}

TEST(AssetTable, TheShippedTableHoldsNoDeveloperPage) {
  const std::vector<std::string> fixtures = fixture_keys();
  // A floor on the fixture count, so a missing or emptied fixture folder fails instead of passing
  // with nothing to check.
  ASSERT_GE(fixtures.size(), 13u);
  const EmbeddedAssets shipped = EmbeddedAssets::built_in();
  const auto keys = shipped.keys();
  for (const std::string& key : fixtures) {
    // binary_search needs keys() to come back sorted; the test relies on that order.
    EXPECT_FALSE(std::binary_search(keys.begin(), keys.end(), std::string_view(key))) << key;
  }
  // A developer page put back beside the pages would carry the leading "_" of their names.
  for (std::string_view key : keys) EXPECT_FALSE(key.starts_with("/_")) << key;
}

TEST(AssetTable, TheProbeTableIsTheShippedOnePlusTheDeveloperPages) {
  const EmbeddedAssets shipped = EmbeddedAssets::built_in();
  const EmbeddedAssets probe = probe_assets();
  const fs::path root = KESTROW_TEST_FIXTURE_UI_DIR;
  for (const std::string& key : fixture_keys()) {
    std::ifstream in(root / key.substr(1), std::ios::binary);
    const std::string source((std::istreambuf_iterator<char>(in)), {});
    const auto bytes = asset_get(probe, key);
    ASSERT_TRUE(bytes) << key;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), source) << key;
  }
  // Every shipped key answers the same in the probe table. Together with the row count below, this
  // means no fixture key replaces or duplicates a shipped one.
  for (std::string_view key : shipped.keys()) EXPECT_EQ(asset_get(probe, key), asset_get(shipped, key)) << key;
  EXPECT_EQ(probe.rows.size(), shipped.rows.size() + fixture_keys().size());
  // An underscore page is still served with the HTML type.
  EXPECT_EQ(answer_asset_request(probe, "/_anim.html").content_type, "text/html");
}

TEST(AssetTable, RequestsFollowTheFourLookupsAndAnswer500Otherwise) {
  const EmbeddedAssets assets = EmbeddedAssets::built_in();
  const auto pet = asset_get(assets, "/pet.html");
  ASSERT_TRUE(pet);
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  // "/pet", "/pet/" and "pet.html" all reach pet.html, while lookup is case-sensitive ("/Pet.html"
  // misses). A bare "/" or an empty path never matches, and each miss answers 500 as text/plain.
  const Case cases[] = {
      {"/pet.html", 200, "text/html"},
      {"/pet", 200, "text/html"},
      {"/pet/", 200, "text/html"},
      {"pet.html", 200, "text/html"},
      {"/src/vendor/three.module.js", 200, "text/javascript"},
      {"/Pet.html", 500, "text/plain"},
      {"/", 500, "text/plain"},
      {"", 500, "text/plain"},
      {"/nothing/here", 500, "text/plain"},
  };
  for (const Case& c : cases) {
    const AssetAnswer a = answer_asset_request(assets, c.path);
    EXPECT_EQ(a.status, c.status) << c.path;
    EXPECT_EQ(a.content_type, c.type) << c.path;
    if (c.status == 500) {
      // The miss message echoes the path exactly as requested, e.g. an empty path gives "asset not
      // found: ".
      EXPECT_EQ(answer_text(a), "asset not found: " + c.path);
    }
  }
  // The extensionless form must serve the very bytes of pet.html, not just a 200.
  EXPECT_EQ(answer_asset_request(assets, "/pet").body, *pet);
}

TEST(AssetTable, DamagedOrTruncatedStreamsCountAsMissing) {
  const EmbeddedAssets assets = EmbeddedAssets::built_in();
  ASSERT_FALSE(assets.rows.empty());
  const AssetRow& row = assets.rows.front();
  // The same stream cut short, and with a byte flipped in a copy.
  AssetRow cut{row.key, row.offset, row.size > 1 ? row.size - 1 : 0};
  EmbeddedAssets truncated{std::span<const AssetRow>(&cut, 1), assets.blob, assets.blob_size};
  EXPECT_FALSE(asset_get(truncated, row.key));

  // A private copy, read as a one-row table with offset 0, lets bytes be changed without touching
  // the embedded blob.
  std::vector<unsigned char> copy(assets.blob + row.offset, assets.blob + row.offset + row.size);
  // Flipping the middle byte (XOR 0x5a) alone must already make asset_get fail.
  copy[copy.size() / 2] ^= 0x5a;
  copy.push_back(0x00);  // trailing garbage after a stream is damage too
  AssetRow flipped{row.key, 0, copy.size()};
  EmbeddedAssets damaged{std::span<const AssetRow>(&flipped, 1), copy.data(), copy.size()};
  EXPECT_FALSE(asset_get(damaged, row.key));
}

TEST(AppContextRecord, IdentityWindowAndUpdater) {
  // An empty asset set is enough here, since only the configuration fields are checked.
  const AppContext ctx = build_app_context(EmbeddedAssets{});
  EXPECT_EQ(ctx.version_text, "0.1.3");
  EXPECT_EQ(ctx.version.to_string(), "0.1.3");
  EXPECT_EQ(ctx.identifier, "com.kestrow.shell");
  ASSERT_EQ(ctx.windows.size(), 1u);
  const WindowConfig& pet = ctx.windows[0];
  EXPECT_EQ(pet.label, "pet");
  EXPECT_EQ(pet.page, "pet.html");
  // The pet window is transparent, always on top, off the taskbar and visible, with no frame, no
  // resizing and no initial focus.
  EXPECT_TRUE(pet.transparent && pet.always_on_top && pet.skip_taskbar && pet.visible);
  EXPECT_FALSE(pet.decorations || pet.resizable || pet.focused);
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/updates/kestrow/latest.json"));
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
}

TEST(AppContextRecord, TheLightDrawnLargerIsTheSameLightScaled) {
  const IconRgba small = draw_default_icon();
  // Drawing at 16 must reproduce the default icon byte for byte.
  const std::vector<std::uint8_t> again = draw_icon(16);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), again.begin(), again.end()));
  const std::vector<std::uint8_t> large = draw_icon(64);
  // Four bytes per pixel: 64 × 64 × 4 = 16384.
  ASSERT_EQ(large.size(), 64u * 64u * 4u);
  auto px = [&](int x, int y) { return &large[static_cast<size_t>((y * 64 + x) * 4)]; };
  // The middle as opaque and light as the small icon's, the corners clear, and where a
  // pixel of the small icon lies, scaled, about as opaque as it is there.
  EXPECT_EQ(px(32, 32)[3], 230);
  EXPECT_EQ(px(32, 32)[0], 207);
  EXPECT_EQ(px(0, 0)[3], 0);
  const IconRgba small16 = draw_default_icon();
  // Pixel (x, y) of the 16-pixel icon maps to the middle of its 4×4 block at 64, e.g. (3, 7) →
  // (14, 30). Alpha there must be within 12 of the small icon's.
  for (auto [x, y] : {std::pair{3, 7}, {6, 7}, {1, 7}, {4, 4}}) {
    EXPECT_NEAR(px(4 * x + 2, 4 * y + 2)[3], small16[static_cast<size_t>((y * 16 + x) * 4) + 3], 12) << x << "," << y;
  }
  // A size of 0 gives no pixels at all.
  EXPECT_TRUE(draw_icon(0).empty());
}

TEST(AppContextRecord, DefaultIconIsASoftSymmetricLight) {
  const IconRgba icon = draw_default_icon();
  auto px = [&](int x, int y) { return &icon[static_cast<size_t>((y * 16 + x) * 4)]; };
  // The four centre pixels share one colour and alpha.
  for (auto [x, y] : {std::pair{7, 7}, {8, 7}, {7, 8}, {8, 8}}) {
    EXPECT_EQ(px(x, y)[0], 207);
    EXPECT_EQ(px(x, y)[1], 237);
    EXPECT_EQ(px(x, y)[2], 245);
    EXPECT_EQ(px(x, y)[3], 230);
  }
  // Alpha falls off along row 7 away from the centre: 197 at x=6, 128 at x=3, 1 at the edge. The
  // corner is fully clear.
  EXPECT_EQ(px(6, 7)[3], 197);
  EXPECT_EQ(px(3, 7)[3], 128);
  EXPECT_EQ(px(0, 7)[3], 1);
  EXPECT_EQ(px(0, 0)[3], 0);
  // Each pixel equals its mirror across both axes, channel by channel.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(px(x, y)[c], px(15 - x, y)[c]);
        EXPECT_EQ(px(x, y)[c], px(x, 15 - y)[c]);
      }
    }
  }
}

TEST(SemVerParse, ParsesAndOrders) {
  // Rejected forms: two parts, a "v" prefix, a leading zero, and an empty pre-release after "-".
  EXPECT_FALSE(parse_semver("0.1"));
  EXPECT_FALSE(parse_semver("v0.1.3"));
  EXPECT_FALSE(parse_semver("01.1.3"));
  EXPECT_FALSE(parse_semver("1.2.3-"));
  auto v = [](const char* s) { return *parse_semver(s); };
  // Each part compares as a number (0.10.0 > 0.9.9), and a pre-release sorts below its release.
  // Numeric pre-release parts compare numerically (rc.2 < rc.10), alphanumeric ones rank above
  // numeric ones, and build metadata after "+" is ignored.
  EXPECT_TRUE(compare_semver(v("0.1.4"), v("0.1.3")) > 0);
  EXPECT_TRUE(compare_semver(v("0.10.0"), v("0.9.9")) > 0);
  EXPECT_TRUE(compare_semver(v("1.0.0-rc.1"), v("1.0.0")) < 0);
  EXPECT_TRUE(compare_semver(v("1.0.0-rc.2"), v("1.0.0-rc.10")) < 0);
  EXPECT_TRUE(compare_semver(v("1.0.0-alpha"), v("1.0.0-1")) > 0);
  EXPECT_TRUE(compare_semver(v("1.0.0+b1"), v("1.0.0+b2")) == 0);
}

}  // namespace
}  // namespace kestrow
