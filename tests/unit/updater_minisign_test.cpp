/*
 * Tests for verify_minisign against signature files made by a test key, and for versions_named on
 * trusted-comment texts. The fixture signs one data file in SetUp and keeps the signature both as
 * base64 and as plain text. with_line rebuilds that text with one line swapped, which gives
 * tampered signatures to check. The tests expect nullopt for a good signature, kSignatureFailed
 * when the data or the trusted comment changes, and a fixed error text for each kind of malformed
 * input.
 */
#include <gtest/gtest.h>

#include "support/update_server.hpp"
#include "updater/minisign.hpp"

namespace kestrow {
namespace {

using testing::MinisignKey;
using testing::read_file;
using testing::TempDir;
using testing::to_base64;
using testing::write_file;

// Signature files as minisign writes them, changed line by line.
class Minisign : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir.path() / "data", data);
    // key.sign returns the signature as base64 and leaves a data.minisig file beside the data; the
    // next line reads that file back as plain text.
    sig_b64 = key.sign(dir.path() / "data");
    sig_text = read_file(dir.path() / "data.minisig");
  }
  // Splits sig_text at "\n", replaces line `index` and joins the lines again with a "\n" after
  // each. lines.at throws when the index is past the last line. The result is base64 because that
  // is the form verify_minisign takes. The tests use index 0 for the untrusted comment, 1 for the
  // signature line and 2 for the trusted comment.
  std::string with_line(std::size_t index, const std::string& line) const {
    std::vector<std::string> lines;
    std::istringstream in(sig_text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    lines.at(index) = line;
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return to_base64(out);
  }

  // Must stay declared before key: members are built in declaration order, and key's initialiser
  // uses dir.path().
  TempDir dir;
  MinisignKey key{dir.path(), "k"};
  const std::string data = "package bytes\n";
  std::string sig_b64;
  std::string sig_text;
};

TEST_F(Minisign, GoodSignaturesVerifyAndAnyChangeFails) {
  EXPECT_EQ(verify_minisign(data, sig_b64, key.pubkey_b64()), std::nullopt);
  // Windows line ends in the signature file are fine.
  std::string crlf;
  // Turns every "\n" into "\r\n" and copies every other character unchanged.
  for (char c : sig_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(verify_minisign(data, to_base64(crlf), key.pubkey_b64()), std::nullopt);

  // A single trailing byte added to the data, or empty data, must already break the signature.
  EXPECT_EQ(verify_minisign(data + " ", sig_b64, key.pubkey_b64()), std::string(kSignatureFailed));
  EXPECT_EQ(verify_minisign("", sig_b64, key.pubkey_b64()), std::string(kSignatureFailed));
  // The trusted comment is covered by the global signature.
  EXPECT_EQ(verify_minisign(data, with_line(2, "trusted comment: something else"), key.pubkey_b64()),
            std::string(kSignatureFailed));
  // The untrusted comment is not.
  EXPECT_EQ(verify_minisign(data, with_line(0, "untrusted comment: anything"), key.pubkey_b64()), std::nullopt);
}

TEST_F(Minisign, MalformedInputsGiveTheirTexts) {
  struct Case {
    const char* name;
    std::string sig;
    std::string pub;
    std::string error;
  };
  // The base64 errors name the bad byte's character code and where it stands: '$' is 36 at offset
  // 3, and '!' is 33 at offset 0. Five letters fail because they are not a whole base64 length.
  const Case cases[] = {
      {"signature not base64", "abc$", key.pubkey_b64(), "Invalid symbol 36, offset 3."},
      {"signature bad length", "abcde", key.pubkey_b64(), "Invalid input length."},
      {"public key not base64", sig_b64, "!!", "Invalid symbol 33, offset 0."},
      {"not a signature file", to_base64("hello\n"), key.pubkey_b64(), "The signature is not a minisign signature"},
      {"short signature line", with_line(1, "RWQAAA=="), key.pubkey_b64(), "The signature is not a minisign signature"},
      {"not a key file", sig_b64, to_base64("untrusted comment: x\nAAAA\n"), "The public key is not a minisign public key"},
  };
  // The case name is streamed into the message, so a failure shows which case broke.
  for (const auto& c : cases) EXPECT_EQ(verify_minisign(data, c.sig, c.pub), c.error) << c.name;
}

// What minisign writes itself names no version; a signer's own comment names one as the
// program's name followed by a whole semantic version.
TEST(MinisignTrustedComment, NamesTheVersionsAfterTheProgramsName) {
  // Taken together, the cases say a version counts only when it follows the name, in any letter
  // case, after white space, and only as a full major.minor.patch. A leading "v" is dropped, and
  // each match is returned in order. A hyphen joining the name, a word in between, a longer name
  // or a two-part version gives nothing.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"timestamp:1700000000\tfile:kestrow-0.2.0.bin\thashed", {}},
      {"timestamp:1700000000\tfile:kestrow 0.2.0.bin", {}},
      {"kestrow 0.0.1 nightly", {"0.0.1"}},
      {"release of Kestrow\tv1.2.3-rc.1+b7", {"1.2.3-rc.1+b7"}},
      {"KESTROW  0.3.0", {"0.3.0"}},
      {"kestrow release 0.2.0", {}},
      {"kestrow 0.2", {}},
      {"kestrowx 0.2.0", {}},
      {"kestrow", {}},
      {"kestrow 0.1.0 kestrow 0.2.0", {"0.1.0", "0.2.0"}},
  };
  for (const auto& [comment, versions] : cases) EXPECT_EQ(versions_named(comment, "kestrow"), versions) << comment;
}

}  // namespace
}  // namespace kestrow
