// The window, the web view, the private scheme, the script bridge and the plugin commands.
// Everything GTK and WebKit is touched on the main thread only: replies and events from the
// dispatcher's worker threads are posted to the main loop, in the order they were sent.
#include "shell/application.hpp"

#include <cstdlib>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include <glib-unix.h>
#include <libsoup/soup.h>

#include "json/reader.hpp"
#include "json/writer.hpp"
#include "dispatch/deep_links.hpp"
#include "dispatch/plugin_arguments.hpp"
#include "platform/app_config.hpp"
#include "shell/bridge_script.hpp"
#include "shell/dialogs.hpp"
#include "shell/native_dialogs_gtk.hpp"
#include "shell/front_end_assets.hpp"
#include "platform/single_instance.hpp"

#ifndef VARNELITH_CSP_CONNECT_SOURCES
#define VARNELITH_CSP_CONNECT_SOURCES ""
#endif

namespace vl::shell {
namespace {

// Used both as the detail of the signal and as the registered handler's name; the two must agree
// for messages to arrive.
constexpr const char* message_handler_name = "varnelith";

using Task = std::function<void()>;

// Queues `task` on the main loop; tasks run in the order they were posted.
void post_to_main(Task task) {
  // The main loop's source takes over the task, and its destroy callback deletes it whether or not
  // it ever ran. The explicit priority replaces the lower one that idle sources have by default;
  // as all tasks share it, they keep their order.
  auto owned = std::make_unique<Task>(std::move(task));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<Task*>(data))();
        // One run per task; G_SOURCE_CONTINUE would repeat it forever.
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); });
}

// The page's answer, decoded by the bridge script: {"ok": value} or {"err": "text"}. The value
// moves into the envelope: a listing answer runs to megabytes.
std::string envelope(commands::Reply reply) {
  // Exactly one of the two keys is set, and a failure passes on only its text.
  json::Object o;
  if (reply.ok()) {
    o.append("ok", std::move(reply).value());
  } else {
    o.append("err", json::Value(reply.error().text));
  }
  return json::write_compact(json::Value(std::move(o)));
}

// One script message waiting for its reply. The reply is sent on the main thread.
class PendingReply {
 public:
  // Takes its own references, because the reply is often sent long after the signal handler that
  // supplied both objects has returned.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const std::string& text) {
    // The envelope travels as one JavaScript string. The reference made here is dropped again
    // after the reply has been given.
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Must begin with app_origin and a slash, or the decide-policy handler in create_window would
// refuse the application's own page.
std::string page_url() {
  return fmt::format("{}/{}", app_origin, platform::app_config.window.content);
}

}  // namespace

// Holds everything behind Application and is itself the handle through which events are emitted.
// It is owned by a shared_ptr so that tasks from other threads can carry a weak pointer and do
// nothing once it is gone. GTK and WebKit callbacks get the plain pointer instead.
struct Application::State : app::AppHandle, std::enable_shared_from_this<State> {
  struct Listener {
    std::uint64_t event_id;
    std::uint64_t handler;  // the page's callback id
  };

  // The constructing thread is recorded as the main thread, so the object must be created on the
  // thread that will run the GTK loop. The dialogs get a function instead of a window, because the
  // window does not exist yet and may be closed later.
  explicit State(ShellOptions o)
      : options(std::move(o)),
        main_thread(std::this_thread::get_id()),
        csp(platform::content_security_policy(VARNELITH_CSP_CONNECT_SOURCES)),
        native_dialogs([this] { return window ? GTK_WINDOW(window) : nullptr; }) {}

  ~State() override {
    // First, because this joins the listener's thread: no hand-over can come in while the rest is
    // taken down.
    instance.reset();
    // Emits "destroy", whose handler clears window and view; it needs the other members still
    // alive.
    if (window) gtk_widget_destroy(window);
    if (context) g_object_unref(context);
  }

  // --- AppHandle ---

  void emit(std::string_view event, const json::Value& payload) override {
    // On the main thread the event is delivered before emit returns. From other threads it is
    // queued, and the name and payload are copied because the caller's may be gone by the time the
    // task runs.
    if (std::this_thread::get_id() == main_thread) {
      deliver(event, payload);
      return;
    }
    post_to_main([weak = weak_from_this(), e = std::string(event), p = payload] {
      if (auto self = weak.lock()) self->deliver(e, p);
    });
  }

  void focus_window(std::string_view label) override {
    // After the window has been closed the pointer is null and the request is ignored, as is one
    // for another label.
    if (label == platform::app_config.window.label && window) gtk_window_present(GTK_WINDOW(window));
  }

  app::DeepLinkFacility& deep_links() override { return deep_link_facility; }

  // --- events to the page ---

  void deliver(std::string_view event, const json::Value& payload) {
    // The observer is told of every event, including those that no listener in the page wants.
    if (options.event_observer) options.event_observer(event, payload);
    auto it = listeners.find(std::string(event));
    if (it == listeners.end() || !view) return;
    // Each listener gets its own script, since the id differs. With handler 7 and id 3, an event
    // "x" without payload runs runCallback(7, {"event":"x","id":3,"payload":null}). The JSON text
    // stands directly as a JavaScript literal.
    for (const Listener& l : it->second) {
      json::Object data;
      data.append("event", json::Value(event));
      data.append("id", json::Value(l.event_id));
      data.append("payload", payload);
      const std::string script = fmt::format("window.__VARNELITH__.runCallback({}, {});", l.handler,
                                             json::write_compact(json::Value(std::move(data))));
      // Only starts the script and does not wait for it, so a callback that stops listening cannot
      // change the vector during this loop.
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    }
  }

  // --- the bridge ---

  ReplyFn replier(WebKitScriptMessageReply* reply, JSCValue* message) {
    // PendingReply cannot be copied; the shared pointer lets copies of the callback and the posted
    // task use the same one.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
    return [pending, main = main_thread](commands::Reply r) {
      // The text is made on the calling thread, so that writing out a large answer from a worker
      // does not hold up the window.
      std::string text = envelope(std::move(r));
      if (std::this_thread::get_id() == main) {
        pending->send(text);
      } else {
        post_to_main([pending, text = std::move(text)] { pending->send(text); });
      }
    };
  }

  // Expects a JSON text with a string "cmd" and optional "args". Every malformed message is
  // answered with an error, so the page is not left waiting. Well-formed ones go to
  // run_plugin_command or to the command sink, depending on the name.
  void on_script_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    ReplyFn answer = replier(reply, message);
    if (!jsc_value_is_string(message)) return answer(fail("Failed to read the bridge message: not a string"));
    // The converted string belongs to the caller and must be released with g_free.
    std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(message), g_free);
    auto parsed = json::parse(text.get());
    if (!parsed.ok()) return answer(fail("Failed to read the bridge message: {}", parsed.error().text));
    const json::Value* cmd = parsed->find("cmd");
    if (!cmd || !cmd->is_string()) return answer(fail("Failed to read the bridge message: no command name"));
    const json::Value* found_args = parsed->find("args");
    // Without "args" the command sees an empty object, so commands need not handle a missing one.
    json::Value args = found_args ? *found_args : json::Value::object();
    // Refers into `parsed`, which must therefore stay unmoved until the command has been called;
    // args is a separate copy and may be moved.
    const std::string& name = cmd->as_string();

    if (platform::is_plugin_command(name)) {
      // The grant is checked before any plugin code runs, so a new plugin command also needs its
      // grant before it can be reached from the page.
      if (!platform::is_granted_plugin_command(name)) return answer(fail_text(platform::refused_plugin_command_text(name)));
      return run_plugin_command(name, args, answer);
    }
    // Until set_command_sink has been called, application commands are answered as unknown.
    if (!commands) return answer(fail_text(app::unknown_plugin_command_text(name)));
    commands(name, std::move(args), std::move(answer));
  }

  // Only names of the capability `default` arrive here.
  void run_plugin_command(const std::string& name, const json::Value& args, const ReplyFn& answer) {
    if (name == "plugin:event|listen") {
      auto event = app::string_argument(args, name, "event");
      if (!event.ok()) return answer(std::move(event).error());
      auto handler = app::id_argument(args, name, "handler");
      if (!handler.ok()) return answer(std::move(handler).error());
      // The id is taken only after both arguments were read, so a refused call registers nothing.
      // The page gets it as the answer and passes it back as "eventId" to stop listening.
      const std::uint64_t id = next_event_id++;
      listeners[*event].push_back({id, *handler});
      return answer(json::Value(id));
    }
    if (name == "plugin:event|unlisten") {
      auto event = app::string_argument(args, name, "event");
      if (!event.ok()) return answer(std::move(event).error());
      auto id = app::id_argument(args, name, "eventId");
      if (!id.ok()) return answer(std::move(id).error());
      // An unknown event or id changes nothing and is still answered with null, so repeating the
      // call does no harm. The last listener to go takes the map entry with it.
      if (auto it = listeners.find(*event); it != listeners.end()) {
        std::erase_if(it->second, [&](const Listener& l) { return l.event_id == *id; });
        if (it->second.empty()) listeners.erase(it);
      }
      return answer(json::Value(nullptr));
    }
    // Both names do the same. As this runs on the main thread, the event is delivered before the
    // command is answered; a missing payload becomes null.
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
      auto event = app::string_argument(args, name, "event");
      if (!event.ok()) return answer(std::move(event).error());
      const json::Value* payload = args.find("payload");
      emit(*event, payload ? *payload : json::Value(nullptr));
      return answer(json::Value(nullptr));
    }
    if (name == "plugin:deep-link|get_current") {
      auto current = deep_link_facility.current();
      // No links at all is null, which the page can tell from an empty list.
      if (!current) return answer(json::Value(nullptr));
      json::Array urls;
      for (auto& u : *current) urls.emplace_back(std::move(u));
      return answer(json::Value(std::move(urls)));
    }
    // Every granted name not handled above ends here, so a new plugin command needs its branch
    // before this line.
    run_dialog(name, args, window ? GTK_WINDOW(window) : nullptr, answer);
  }

  // --- the private scheme ---

  void serve(WebKitURISchemeRequest* request) {
    // The path may be null; it is then looked up as an empty string.
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto found = platform::find_embedded_asset(front_end_assets(), path ? path : "");
    if (!found) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const auto bytes = found->asset->bytes;
    // The stream reads straight from the embedded bytes without copying them, and has no function
    // to free them. The asset's memory must outlive every request.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, found->mime_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", found->mime_type.c_str());
    // The policy governs a document and what it loads, so it goes out with the index page and not
    // with each script or image.
    if (found->asset->path == platform::index_asset_path) {
      soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
    }
    // Takes over the headers, which is why only the response and the stream are released below.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  // --- the window ---

  void create_window() {
    const auto& cfg = platform::app_config.window;
    // The scheme has to be registered on this context before the view loads its first address, as
    // the page itself comes through serve().
    context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(
        context, std::string(app_scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) { static_cast<State*>(data)->serve(request); }, this,
        nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Counted as secure, the page may use features that browsers reserve for secure origins;
    // CORS-enabled lets cross-origin requests be made to the scheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(app_scheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(app_scheme).c_str());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Injected before the page's own scripts run, so they find the bridge ready. Top frame only:
    // an embedded frame does not get the script.
    WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so that no message can arrive without a
    // receiver.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + message_handler_name).c_str(),
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer data) -> gboolean {
                       static_cast<State*>(data)->on_script_message(value, reply);
                       // Tells WebKit that the reply is taken care of, even when it is sent later
                       // through PendingReply.
                       return TRUE;
                     }),
                     this);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, message_handler_name, nullptr);

    view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    // The view keeps its own reference.
    g_object_unref(content);
    // The minimum inner size bounds every size the window takes, the first one included.
    gtk_widget_set_size_request(GTK_WIDGET(view), cfg.min_width, cfg.min_height);
    // Until the page paints its first frame the view shows the page's own neutral grey, not a
    // white sheet.
    const GdkRGBA neutral{0xf4 / 255.0, 0xf4 / 255.0, 0xf5 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &neutral);

    // The page that can call every command must stay the application's own.
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer) -> gboolean {
                       // Other decisions, such as those about responses, are left to WebKit's
                       // default.
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                           type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                         return FALSE;
                       }
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const std::string_view uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       const bool own = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                                        uri.starts_with(std::string(app_origin) + "/");
                       if (own) {
                         webkit_policy_decision_use(decision);
                       } else {
                         webkit_policy_decision_ignore(decision);
                       }
                       return TRUE;
                     }),
                     nullptr);
    // A new document has none of the old one's callbacks.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       // Commit is the point where the new document replaces the old. Event ids
                       // keep counting up across loads, so an id from the old page cannot match a
                       // listener of the new one.
                       if (event == WEBKIT_LOAD_COMMITTED) static_cast<State*>(data)->listeners.clear();
                     }),
                     this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // The window itself is the page's grey from the moment it is mapped, before the web process
    // has drawn anything.
    GtkCssProvider* grey = gtk_css_provider_new();
    gtk_css_provider_load_from_data(grey, "window { background-color: #f4f4f5; }", -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(grey),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(grey);
    gtk_window_set_title(GTK_WINDOW(window), std::string(cfg.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), cfg.width, cfg.height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<State*>(data);
                       // GTK is destroying both widgets; cleared pointers make later events, focus
                       // requests and dialogs find no window instead of a dead one.
                       self->window = nullptr;
                       self->view = nullptr;
                       // The destructor of State can also lead here with no loop running, and
                       // there is nothing to quit then.
                       if (gtk_main_level() > 0) gtk_main_quit();
                     }),
                     this);
    // Loaded last, when the policy, the bridge and the listener cleanup are all connected.
    webkit_web_view_load_uri(view, page_url().c_str());
    gtk_widget_show_all(window);
  }

  ShellOptions options;
  std::thread::id main_thread;
  std::string csp;
  app::DeepLinkFacility deep_link_facility;
  // By event name; read and changed on the main thread only, hence no lock.
  std::map<std::string, std::vector<Listener>, std::less<>> listeners;
  std::uint64_t next_event_id = 1;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<platform::InstanceListener> instance;
  GtkNativeDialogs native_dialogs;
  CommandSink commands;
};

Application::Application(ShellOptions options) : state_(std::make_shared<State>(std::move(options))) {}

Application::~Application() = default;

// Claims the instance before GTK is initialised, so a later start can hand over and end without
// opening a display. Hand-overs that arrive before run() wait as posted tasks until the loop
// turns.
Result<Application::Started> Application::start(std::span<const std::string> args) {
  State& s = *state_;
  const std::filesystem::path folder = s.options.instance_folder.empty()
                                           ? platform::instance_folder(platform::app_config.identifier)
                                           : s.options.instance_folder;
  platform::Handover own;
  own.args.assign(args.begin(), args.end());
  std::error_code ec;
  // With the error code, a working directory that no longer exists gives an empty path instead of
  // an exception.
  own.working_directory = std::filesystem::current_path(ec).string();
  // Called on the listener's thread, so it only posts. The weak pointer keeps a late hand-over
  // from reviving or touching a destroyed state.
  auto claim = platform::claim_single_instance(folder, own, [weak = state_->weak_from_this()](platform::Handover h) {
    post_to_main([weak, h = std::move(h)] {
      if (auto self = weak.lock()) app::forward_second_instance(*self, h.args, h.working_directory);
    });
  });
  if (!claim.ok()) return std::move(claim).error();
  if (!claim->listener) return Started::handed_over;
  s.instance = std::move(claim->listener);

  // On failure the instance stays claimed until this Application is destroyed.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail("cannot open the display {}", display ? display : "(DISPLAY is not set)");
  }
  // Before the window, so that the page's first get_current comes after the command line has been
  // taken in.
  s.deep_link_facility.take_command_line(args, s);
  s.create_window();
  return Started::running;
}

void Application::run() {
  // Without a window nothing would ever quit the loop.
  if (!state_->window) return;
  // GLib calls this from the main loop and not inside the signal handler, so GTK may be used. It
  // closes the window as a user would; the "destroy" handler then ends gtk_main. The source stays
  // installed, which the removal after the loop relies on.
  auto close = +[](gpointer data) -> gboolean {
    auto* self = static_cast<State*>(data);
    if (self->window) gtk_window_close(GTK_WINDOW(self->window));
    return G_SOURCE_CONTINUE;
  };
  const guint on_int = g_unix_signal_add(SIGINT, close, state_.get());
  const guint on_term = g_unix_signal_add(SIGTERM, close, state_.get());
  gtk_main();
  // Both sources hold a plain pointer to the state and must not outlast it.
  g_source_remove(on_int);
  g_source_remove(on_term);
}

GtkWindow* Application::window() const { return state_->window ? GTK_WINDOW(state_->window) : nullptr; }

WebKitWebView* Application::web_view() const { return state_->view; }

commands::EventSink& Application::events() { return *state_; }

platform::NativeDialogs& Application::dialogs() { return state_->native_dialogs; }

// Not locked: on_script_message reads the sink on the main thread, so it should be set there,
// before the page sends its first command.
void Application::set_command_sink(CommandSink sink) { state_->commands = std::move(sink); }

}  // namespace vl::shell
