#pragma once
// The update found by the latest check that found one.
#include <string>

namespace kestrow {

struct PendingUpdate {
  std::string version;    // the manifest's version text
  std::string current;    // the running version
  std::string notes;
  std::string date;
  std::string url;        // package address
  std::string signature;  // minisign signature text of the package
};

}  // namespace kestrow
