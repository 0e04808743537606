/*
 * Decides whether the web engine draws on the GPU or the CPU. choose_render_mode first takes a
 * KESTROW_RENDERER value naming a mode. Otherwise it picks cpu when the OpenGL renderer text is
 * missing, blank or names a software rasteriser, and gpu for anything else. lower_trimmed
 * normalises both texts, so letter case and surrounding blanks never change the choice.
 */
#include "shell/renderer_choice.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "shell/text.hpp"

namespace kestrow {
namespace {

// Casting to unsigned char keeps isspace and tolower defined for bytes above 127; "  GPU\n"
// becomes "gpu".
std::string lower_trimmed(std::string_view s) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!s.empty() && blank(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && blank(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

bool is_software_gl_renderer(std::string_view renderer) {
  const std::string r = lower_trimmed(renderer);
  // This is a substring test on the lowered text, so "Mesa LLVMpipe renderer" matches "llvmpipe".
  for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
    if (r.find(name) != std::string::npos) return true;
  }
  return false;
}

std::optional<RenderMode> parse_renderer_override(std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  const std::string v = lower_trimmed(*value);
  if (v == "cpu") return RenderMode::cpu;
  if (v == "gpu") return RenderMode::gpu;
  return std::nullopt;
}

RenderChoice choose_render_mode(std::optional<std::string_view> override_value,
                                std::optional<std::string_view> gl_renderer) {
  if (const auto forced = parse_renderer_override(override_value)) {
    return {*forced, fmt::format("{} (set by {})", *forced == RenderMode::cpu ? "cpu" : "gpu", kRendererEnv)};
  }
  // A set override that names neither mode is kept in the reason; "fast" with no OpenGL gives "cpu
  // (no usable OpenGL); KESTROW_RENDERER value ignored".
  const std::string ignored = override_value ? fmt::format("; {} value ignored", kRendererEnv) : std::string();
  // Renderer text of only blanks counts as no usable OpenGL.
  if (!gl_renderer || lower_trimmed(*gl_renderer).empty()) {
    return {RenderMode::cpu, "cpu (no usable OpenGL)" + ignored};
  }
  if (is_software_gl_renderer(*gl_renderer)) {
    return {RenderMode::cpu, fmt::format("cpu (software OpenGL: {}){}", *gl_renderer, ignored)};
  }
  return {RenderMode::gpu, fmt::format("gpu ({}){}", *gl_renderer, ignored)};
}

std::optional<std::string> renderer_override_from_env() {
  // The variable is read only after env_switch_set reports it set.
  if (!env_switch_set(kRendererEnv)) return std::nullopt;
  return std::string(std::getenv(kRendererEnv));
}

}  // namespace kestrow
