#pragma once
// Which way the web engine should draw: on the GPU, as it does by default, or in a way
// that suits a desktop whose OpenGL is a software rasteriser (virtual machines, remote
// desktops, machines without a usable driver). There, an accelerated 2D canvas crashes
// the page's process inside the rasteriser and costs more than drawing it on the CPU.
#include <optional>
#include <string>
#include <string_view>

namespace kestrow {

enum class RenderMode { gpu, cpu };

struct RenderChoice {
  RenderMode mode = RenderMode::gpu;
  std::string reason;  // one line for the debug log
};

// The name of the override variable: "cpu" or "gpu" (any letter case, surrounding blanks
// ignored); any other value is ignored and the renderer decides.
inline constexpr const char* kRendererEnv = "KESTROW_RENDERER";

// The mode the override names, if it names one.
std::optional<RenderMode> parse_renderer_override(std::optional<std::string_view> value);

// True for Mesa's software rasterisers (llvmpipe, softpipe, swrast) by their renderer text.
bool is_software_gl_renderer(std::string_view renderer);

// The choice from the override (when set) and the OpenGL renderer text (none: no usable
// OpenGL, which is drawn in software too).
RenderChoice choose_render_mode(std::optional<std::string_view> override_value,
                                std::optional<std::string_view> gl_renderer);

// The override as the environment has it, if any.
std::optional<std::string> renderer_override_from_env();

}  // namespace kestrow
