// The setup step: everything that exists while the program runs and that the
// framework does not create by itself, in a fixed order.
#pragma once

#include <memory>

#include "common/result.hpp"
#include "framework/app.hpp"
#include "framework/lifecycle.hpp"
#include "shell/page_modules.hpp"

namespace qm::shell {

// Runs the subsystems' steps of `lifecycle` at their stages, and gives window
// `main` their page listeners. `modules` are the page modules that window
// `main`'s scripts are made of.
Result<void> setup_app(fw::AppHandle& app, const fw::Lifecycle& lifecycle, const PageModules& modules);

// Window `main`'s close: an orderly exit of the whole program, code 0.
fw::CloseRequestHandler exit_on_close(std::weak_ptr<fw::AppHandle> weak);

// Steps of setup for window `main`, named for tests.
void reset_small_main_window(fw::Window& main);
void fit_main_window(fw::AppHandle& app, fw::Window& main);

}  // namespace qm::shell
