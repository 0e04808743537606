#include "platform/gtk/renderer_settings.hpp"

#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <string_view>

#include "shell/renderer_choice.hpp"
#include "shell/text.hpp"

namespace kestrow::platform {
namespace {

// The renderer text of an OpenGL ES context on the default X display, made the way the
// web engine makes its own (EGL on the X display), or none when no context can be made.
std::optional<std::string> probe_gl_renderer() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  EGLDisplay egl = eglGetDisplay(reinterpret_cast<EGLNativeDisplayType>(gdk_x11_display_get_xdisplay(display)));
  if (egl == EGL_NO_DISPLAY || !eglInitialize(egl, nullptr, nullptr)) return std::nullopt;
  std::optional<std::string> renderer;
  const EGLint config_attrs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (eglBindAPI(EGL_OPENGL_ES_API) && eglChooseConfig(egl, config_attrs, &config, 1, &count) && count > 0) {
    const EGLint context_attrs[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    const EGLint surface_attrs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLContext context = eglCreateContext(egl, config, EGL_NO_CONTEXT, context_attrs);
    EGLSurface surface = eglCreatePbufferSurface(egl, config, surface_attrs);
    if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE && eglMakeCurrent(egl, surface, surface, context)) {
      const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
      if (text) renderer = std::string(text);
      eglMakeCurrent(egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (surface != EGL_NO_SURFACE) eglDestroySurface(egl, surface);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(egl, context);
  }
  // The display stays initialised: the engine shares it, and terminating it under the
  // engine's feet would take its contexts with it.
  eglReleaseThread();
  return renderer;
}

RenderMode decide_render_mode() {
  const std::optional<std::string> override_value = renderer_override_from_env();
  // The display is probed only when the override does not decide.
  std::optional<std::string> renderer;
  if (!parse_renderer_override(override_value)) renderer = probe_gl_renderer();
  const RenderChoice choice = choose_render_mode(override_value, renderer);
  if (env_switch_set("KESTROW_DEBUG")) eprint("[renderer] " + choice.reason + "\n");
  return choice.mode;
}

}  // namespace

bool software_gl_rendering() {
  static const RenderMode mode = decide_render_mode();
  return mode == RenderMode::cpu;
}

void apply_software_drawing(WebKitSettings* settings) {
  // The 2D canvas is drawn by the CPU (an accelerated one crashes the rasteriser and costs
  // more there anyway). WebGL stays on; compositing stays on, so translucent pixels stay
  // translucent.
  webkit_settings_set_enable_2d_canvas_acceleration(settings, FALSE);
}

void paint_pages_on_cpu() {
  // Painted through software OpenGL, the engine's painting threads share the rasteriser's
  // textures with its compositing thread, and a page whose view changes size often took
  // its page process down in the rasteriser now and then. On the CPU they cost no more
  // there (measured side by side) and leave OpenGL to one thread.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

bool enable_partial_redraw(WebKitSettings* settings) {
  static constexpr std::string_view kFeature = "UseDamagingInformationForCompositing";
  WebKitFeatureList* features = webkit_settings_get_all_features();
  bool found = false;
  for (gsize i = 0; i < webkit_feature_list_get_length(features) && !found; ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (kFeature != webkit_feature_get_identifier(feature)) continue;
    webkit_settings_set_feature_enabled(settings, feature, TRUE);
    found = true;
  }
  webkit_feature_list_unref(features);
  if (env_switch_set("KESTROW_DEBUG")) {
    eprint(found ? "[renderer] damage-tracked compositing for the pet window\n"
                 : "[renderer] this engine has no damage-tracked compositing\n");
  }
  return found;
}

}  // namespace kestrow::platform
