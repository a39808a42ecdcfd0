// Opening and resetting the assistant overlay as a whole: what the shell calls
// when the user asks for the assistant outside the page (the "show" link, the
// global shortcut) and when the main page goes away or stops being trusted.
#pragma once

#include <string>

#include "framework/app.hpp"

namespace qm::overlay {

// Main thread. voice: open the voice call instead of the chat.
void open_tarn_overlay(fw::AppHandle& app, bool voice);

// A runtime task: sends the control that opens the chat or the voice call,
// its answer discarded.
void send_open_control(fw::AppHandle& app, bool voice);

// Main thread. Forgets what the overlay knew of the main page.
void reset_overlay_for_page_change(fw::AppHandle& app);

// Window `tarn-overlay` may show its embedded page and nothing else.
bool overlay_navigation_filter(const std::string& url);
// Main thread (with the chat panel, chat_panel.cpp). Ends window main's
// presentation as the assistant's chat panel and gives it its own frame back
// before it returns; safe at any time.
void reset_overlay_presentation(fw::AppHandle& app);

}  // namespace qm::overlay
