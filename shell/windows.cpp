#include "shell/windows.hpp"

#include <fmt/format.h>

#include <thread>

#include "shell/text.hpp"

namespace kestrow {
namespace {

std::optional<platform::WindowSpec> window_recipe(const std::string& label) {
  platform::WindowSpec spec;
  spec.label = label;
  spec.hide_on_close = true;
  spec.background = "#0E1116";
  if (label == "chat") {
    spec.page = "chat.html";
    spec.title = "和它说话";
    spec.width = 460;
    spec.height = 640;
    return spec;
  }
  if (label == "settings") {
    spec.page = "settings.html";
    spec.title = "豆团设置";
    spec.width = 580;
    spec.height = 660;
    spec.min_size = std::make_pair(560.0, 420.0);
    return spec;
  }
  return std::nullopt;
}

}  // namespace

void open_window(platform::Host& host, std::string label) {
  std::thread([&host, label = std::move(label)] {
    if (!host.post_to_main([&host, label] { open_window_on_main(host, label); })) {
      eprint(fmt::format("[win] {} dispatch failed: {}\n", label, "the event loop is gone"));
    }
  }).detach();
}

void open_window_on_main(platform::Host& host, const std::string& label) {
  if (host.has_window(label)) {
    host.show(label);
    host.unminimize(label);
    host.focus(label);
    return;
  }
  const auto recipe = window_recipe(label);
  if (!recipe) return;
  if (auto error = host.create_window(*recipe)) {
    eprint(fmt::format("[win] {} FAILED: {}\n", label, *error));
    return;
  }
  eprint(fmt::format("[win] {} created\n", label));
}

}  // namespace kestrow
