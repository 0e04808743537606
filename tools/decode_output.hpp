#pragma once
// Text from other programs and files: strict UTF-8 when it is that, else code page 936
// (GBK), with U+FFFD for every byte that does not decode. Never fails.
#include <string>
#include <string_view>

namespace kestrow {

std::string decode_output(std::string_view bytes);

}  // namespace kestrow
