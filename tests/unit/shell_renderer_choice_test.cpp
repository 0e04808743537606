/*
 * Checks choose_render_mode, which picks cpu or gpu from an optional override value and an
 * optional OpenGL renderer string. A recognised override wins; otherwise a software renderer or no
 * renderer gives cpu, and any other renderer gives gpu. It also checks the reason text each choice
 * carries and how the override is read from KESTROW_RENDERER.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "shell/renderer_choice.hpp"
#include "support/harness.hpp"

namespace kestrow {
namespace {

using testing::ScopedEnv;

// One table row. A null pointer means "unset", so that case stays distinct from an empty string.
struct Case {
  const char* override_value;  // nullptr: not set
  const char* renderer;        // nullptr: no usable OpenGL
  RenderMode expect;
};

TEST(RendererChoice, FromRendererTextAndOverride) {
  const Case cases[] = {
      {nullptr, "llvmpipe (LLVM 15.0.6, 256 bits)", RenderMode::cpu},
      {nullptr, "softpipe", RenderMode::cpu},
      {nullptr, "Mesa X11 swrast", RenderMode::cpu},
      {nullptr, "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", RenderMode::gpu},
      {nullptr, "NVIDIA GeForce GTX 1650/PCIe/SSE2", RenderMode::gpu},
      {nullptr, nullptr, RenderMode::cpu},
      {nullptr, "", RenderMode::cpu},
      // The override wins both ways, in any letter case and with blanks round it.
      {"gpu", "llvmpipe (LLVM 15.0.6, 256 bits)", RenderMode::gpu},
      {" CPU\n", "Mesa Intel(R) UHD Graphics 620", RenderMode::cpu},
      {"gpu", nullptr, RenderMode::gpu},
      // Anything else leaves the decision to the renderer.
      {"", "Mesa Intel(R) UHD Graphics 620", RenderMode::gpu},
      {"software", "Mesa Intel(R) UHD Graphics 620", RenderMode::gpu},
      {"fast", "llvmpipe (LLVM 15.0.6, 256 bits)", RenderMode::cpu},
  };
  for (const Case& c : cases) {
    // Null maps to nullopt, so {nullptr, ...} tests an unset override while {"", ...} tests one
    // that is set but not recognised.
    const auto ov = c.override_value ? std::optional<std::string_view>(c.override_value) : std::nullopt;
    const auto gl = c.renderer ? std::optional<std::string_view>(c.renderer) : std::nullopt;
    const RenderChoice choice = choose_render_mode(ov, gl);
    EXPECT_EQ(choice.mode, c.expect) << "override=" << (c.override_value ? c.override_value : "(unset)")
                                     << " renderer=" << (c.renderer ? c.renderer : "(none)");
    // Every decision comes with a non-empty reason, whatever made it.
    EXPECT_FALSE(choice.reason.empty());
  }
}

TEST(RendererChoice, ReasonNamesWhatDecided) {
  EXPECT_EQ(choose_render_mode("cpu", "Mesa Intel(R) UHD Graphics 620").reason, "cpu (set by KESTROW_RENDERER)");
  EXPECT_EQ(choose_render_mode(std::nullopt, "llvmpipe (LLVM 15.0.6, 256 bits)").reason,
            "cpu (software OpenGL: llvmpipe (LLVM 15.0.6, 256 bits))");
  // auto is not a recognised value, so the renderer decides and the reason notes that the set
  // value was ignored.
  EXPECT_EQ(choose_render_mode("auto", std::nullopt).reason, "cpu (no usable OpenGL); KESTROW_RENDERER value ignored");
}

TEST(RendererChoice, OverrideReadFromTheEnvironment) {
  {
    ScopedEnv unset("KESTROW_RENDERER", nullptr);
    EXPECT_EQ(renderer_override_from_env(), std::nullopt);
  }
  {
    ScopedEnv set("KESTROW_RENDERER", "cpu");
    EXPECT_EQ(renderer_override_from_env(), std::optional<std::string>("cpu"));
    EXPECT_EQ(parse_renderer_override(renderer_override_from_env()), RenderMode::cpu);
  }
  {
    // A value that is not valid Unicode reads as unset, not as an unrecognised override.
    ScopedEnv bad("KESTROW_RENDERER", "\xff");  // not valid Unicode: not set
    EXPECT_EQ(renderer_override_from_env(), std::nullopt);
  }
}

}  // namespace
}  // namespace kestrow
