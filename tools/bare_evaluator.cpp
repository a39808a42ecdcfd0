// The yardstick for the web process's memory under the presentation exchange:
// one window, one web view on the URL given, and every 750 ms one script of
// the exchange's size, a fresh script text each time (the values written into
// it), evaluated in the page's main world with its result turned into JSON
// text. The engine keeps each fresh text, so this is a generous yardstick: the
// client calls one fixed body with the values as its argument. SIGTERM ends
// it in order.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

namespace {

constexpr guint period_ms = 750;

struct Evaluator {
  WebKitWebView* view = nullptr;
  std::string lifetime;
  unsigned long long revision = 0;
};

gboolean quit(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

void finished(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    g_free(jsc_value_to_json(value, 0));
    g_object_unref(value);
  }
  if (error) g_error_free(error);
}

gboolean evaluate(gpointer data) {
  auto& evaluator = *static_cast<Evaluator*>(data);
  const std::string presentation = "{\"version\":1,\"revision\":" + std::to_string(++evaluator.revision) +
                                   ",\"windowLifetime\":\"" + evaluator.lifetime +
                                   "\",\"mainFront\":false,\"nativeVisible\":false}";
  const std::string script =
      "(()=>{window.__quillmarTarnNativePresentation?.(" + presentation +
      ");const read=window.__quillmarTarnNativeRead?window.__quillmarTarnNativeRead():null;"
      "const text=JSON.stringify(read===undefined?null:read);"
      "return typeof text===\"string\"&&text.length<=65536?text:false;})();";
  webkit_web_view_evaluate_javascript(evaluator.view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, finished, nullptr);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bare_evaluator URL\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
  Evaluator evaluator;
  evaluator.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  evaluator.lifetime = std::to_string(getpid()) + ":" +
                       std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(evaluator.view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_unix_signal_add(SIGTERM, quit, nullptr);
  webkit_web_view_load_uri(evaluator.view, argv[1]);
  gtk_widget_show_all(window);
  g_timeout_add(period_ms, evaluate, &evaluator);
  gtk_main();
  return 0;
}
