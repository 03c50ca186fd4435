// The desktop shell under a virtual X server: the window, the page and its bridge, plugin
// commands, events from worker threads, the single instance with a real later start, and the
// program's start-up as a process. Every test skips when no display can be opened.
#include "shell/application.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json/writer.hpp"
#include "main/wiring.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_files.hpp"

// Handed to posix_spawn below, so a child starts with this process's environment as it stands at
// that moment. That is how the private HOME, XDG_RUNTIME_DIR and APPDATA of a test reach the
// program.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the main loop until `done` holds or `timeout` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  // The condition is tested before the clock, so one that already holds succeeds even with a zero
  // timeout. Each iteration is non-blocking: a blocking one could sleep past the deadline when no
  // event arrives. The 2 ms pause is taken when nothing was dispatched, which keeps the wait from
  // spinning.
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The condition cannot hold, so the loop runs for the whole span. Tests use it to leave time for
// something unwanted to show up before they check that it did not.
void pump_for(std::chrono::milliseconds span) {
  pump_until([] { return false; }, span);
}

// `ok` is false both for a script that threw and for one that gave no answer in time; `text` then
// says which.
struct JsOutcome {
  bool ok = false;
  std::string text;  // the value as text, or the exception's message
};

// Runs `body` as an async function in the page and waits for its result.
JsOutcome call_js(WebKitWebView* view, const std::string& body) {
  // The callback fills this through its data pointer while pump_until below runs the loop that
  // delivers it. `done` is set last, after the outcome is complete.
  struct Slot {
    bool done = false;
    JsOutcome out;
  } slot;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Slot*>(data);
        GError* error = nullptr;
        // Exactly one of `value` and `error` is set, and either one belongs to the caller, so each
        // branch releases its own. A rejected promise arrives here as an error.
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (error) {
          s->out = {false, error->message};
          g_error_free(error);
        } else {
          // The conversion is JavaScript's own string conversion, so an object would come out as
          // "[object Object]". Scripts that return structures therefore pass them through
          // JSON.stringify first.
          char* text = jsc_value_to_string(value);
          s->out = {true, text};
          g_free(text);
          g_object_unref(value);
        }
        s->done = true;
      },
      &slot);
  if (!pump_until([&] { return slot.done; })) return {false, "timed out"};
  return slot.out;
}

// A private home, runtime folder and application-data folder for each test.
class ShellEnvironment : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from this function alone, so a derived SetUp has to ask IsSkipped()
    // before it goes on. `root_` is still empty at this point, and TearDown relies on that to
    // remove nothing.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no X server to show the window on";
    std::string tmpl = (fs::temp_directory_path() / "vl-shell-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, which is why it gets the string's
    // writable buffer.
    root_ = ::mkdtemp(tmpl.data());
    // "appdata" is left out on purpose of this list: the program has to create that folder itself.
    // "run" is then narrowed to its owner, as the XDG rules demand of a runtime folder.
    for (const char* sub : {"home", "run", "data", "config", "cache"}) fs::create_directories(root_ / sub);
    ::chmod((root_ / "run").c_str(), 0700);
    set_env("HOME", root_ / "home");
    set_env("XDG_RUNTIME_DIR", root_ / "run");
    set_env("XDG_DATA_HOME", root_ / "data");
    set_env("XDG_CONFIG_HOME", root_ / "config");
    set_env("XDG_CACHE_HOME", root_ / "cache");
    set_env("APPDATA", root_ / "appdata");
    // Keeps Mesa from writing a shader cache during the tests.
    set_env("MESA_SHADER_CACHE_DISABLE", "true");
  }
  void TearDown() override {
    // With an error code, a file that cannot be removed does not throw out of the teardown.
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  void set_env(const std::string& name, const fs::path& value) { env_.set(name, value.string()); }
  // Lies under XDG_RUNTIME_DIR, so the shell in this process and a program started by a test meet
  // in the same folder. The handover test depends on the two agreeing.
  fs::path instance_folder() const { return root_ / "run" / "com.varnelith.desktop"; }

  fs::path root_;
  vl::test::ScopedEnv env_;
};

// The shell in this process, with the core's side of every event recorded.
class ShellTest : public ShellEnvironment {
 protected:
  void SetUp() override {
    ShellEnvironment::SetUp();
    if (IsSkipped()) return;
    main_thread_ = std::this_thread::get_id();
    vl::shell::ShellOptions options;
    options.instance_folder = instance_folder();
    // Each event is stored as its name, a space and its payload as compact JSON, for example
    // `from-page [1,"a"]`. The vector has no lock, because events are expected on the main thread
    // alone. The flag checks this and stays false after a single call from elsewhere.
    options.event_observer = [this](std::string_view event, const vl::json::Value& payload) {
      events_.push_back(std::string(event) + " " + vl::json::write_compact(payload));
      all_on_main_thread_ = all_on_main_thread_ && std::this_thread::get_id() == main_thread_;
    };
    // `wired_` owns the shell and `app_` merely points into it, so the pointer is valid until
    // `wired_` is reset.
    wired_ = std::make_unique<vl::app::WiredShell>(std::move(options));
    app_ = &wired_->shell();
  }
  void TearDown() override {
    // The order matters: the borrowed pointer goes first, then the shell, whose observer captures
    // this fixture. The loop then runs briefly so that work left over from closing is finished
    // before the base class deletes the folders.
    app_ = nullptr;
    wired_.reset();
    pump_for(50ms);
    ShellEnvironment::TearDown();
  }

  // Starts the shell and waits until the interface shows its navigation rail and projects panel
  // with the project it opened.
  void start_and_load(const std::vector<std::string>& args = {"/usr/bin/varnelith"}) {
    // The first argument stands for the program's own path, as in argv; links and options follow
    // it.
    auto started = app_->start(args);
    ASSERT_TRUE(started.ok()) << started.error().text;
    ASSERT_EQ(*started, vl::shell::Application::Started::running);
    WebKitWebView* view = app_->web_view();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
    // A finished load does not yet mean a drawn interface, so the page looks for it itself: 400
    // tries of 25 ms, about 10 s, which stays below the 20 s that call_js waits. Giving up is
    // reported as the text "timeout" with `ok` still true; the text is kept in `page_text_` for a
    // test to compare.
    const auto shown = call_js(view, R"JS(
      for (let i = 0; i < 400; i++) {
        const rail = document.querySelector('nav[aria-label="Main navigation"]');
        const projects = document.querySelector('aside[aria-label="Projects"]');
        // Settled once the panel has opened its first project.
        if (rail && projects && projects.querySelector('[role="option"][aria-selected="true"]'))
          return 'ready:' + projects.querySelector('h2').textContent;
        await new Promise((r) => setTimeout(r, 25));
      }
      return 'timeout';)JS");
    ASSERT_TRUE(shown.ok) << shown.text;
    page_text_ = shown.text;
  }

  JsOutcome js(const std::string& body) { return call_js(app_->web_view(), body); }

  std::unique_ptr<vl::app::WiredShell> wired_;
  vl::shell::Application* app_ = nullptr;
  std::vector<std::string> events_;
  std::thread::id main_thread_;
  bool all_on_main_thread_ = true;
  std::string page_text_;
};

// ---- the window ----

TEST_F(ShellTest, WindowHasItsTitleAndNeverGetsSmallerThanTheMinimum) {
  start_and_load();
  GtkWindow* window = app_->window();
  ASSERT_NE(window, nullptr);
  EXPECT_STREQ(gtk_window_get_title(window), "Varnelith");
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); }));
  int w = 0, h = 0;
  // A mapped window can still report an earlier size, so the wait goes on until the width has
  // reached 1280.
  ASSERT_TRUE(pump_until([&] {
    gtk_window_get_size(window, &w, &h);
    return w >= 1280;
  }));
  EXPECT_GE(h, 700);

  // Both figures lie below the minimum of 1280 by 700. The request takes effect while events are
  // processed, so the loop runs for 300 ms before the size is read again.
  gtk_window_resize(window, 800, 500);
  pump_for(300ms);
  gtk_window_get_size(window, &w, &h);
  EXPECT_GE(w, 1280);
  EXPECT_GE(h, 700);
}

// How long the window stays an empty page: from the start until the interface (the navigation
// rail) is drawn. The figure is printed for the record; the bound only catches a page that hangs.
TEST_F(ShellTest, InterfaceIsDrawnSoonAfterTheStart) {
  const auto begun = Clock::now();
  // The page gives its time origin as milliseconds since the Unix epoch, which a steady clock
  // cannot be compared with. This second reading of the same moment lets the script work out how
  // long after the start the page began; the durations in this process use the steady clock.
  const auto begun_epoch_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::vector<std::string> args = {"/usr/bin/varnelith"};
  // Started directly and not through start_and_load, which would also wait for a project to be
  // opened and so lengthen the measured time.
  auto started = app_->start(args);
  ASSERT_TRUE(started.ok()) << started.error().text;
  const auto start_returned = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
  WebKitWebView* view = app_->web_view();
  ASSERT_NE(view, nullptr);
  ASSERT_TRUE(pump_until([&] { return !webkit_web_view_is_loading(view); }));
  // A height above zero means the rail has been laid out and is not merely present in the
  // document. The 3000 tries of 5 ms add up to at least 15 s, so the script can report "timeout"
  // before call_js gives up at 20 s.
  const auto drawn = call_js(view, R"JS(
    for (let i = 0; i < 3000; i++) {
      const rail = document.querySelector('nav[aria-label="Main navigation"]');
      if (rail && rail.getBoundingClientRect().height > 0) return 'drawn';
      await new Promise((r) => setTimeout(r, 5));
    }
    return 'timeout';)JS");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun);
  ASSERT_TRUE(drawn.ok) << drawn.text;
  EXPECT_EQ(drawn.text, "drawn");
  // Where the time went, in ms from the page's own start: its document and scripts read, the
  // document parsed, the first paint with content, and the moment the interface was seen.
  const auto steps = call_js(view, "const begun = " + std::to_string(begun_epoch_ms) + ";" + R"JS(
    const nav = performance.getEntriesByType('navigation')[0] || {};
    const paint = performance.getEntriesByType('paint').find((p) => p.name === 'first-contentful-paint');
    const scripts = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('.js'));
    const r = (v) => (typeof v === 'number' ? Math.round(v) : -1);
    const mark = (name) => r((performance.getEntriesByName(name)[0] || {}).startTime);
    return `page began ${r(performance.timeOrigin - begun)}; then page ${r(nav.responseEnd)}, scripts ${r(Math.max(0, ...scripts.map((s) => s.responseEnd)))}, ` +
      `script ran ${mark('vl-start')}, parsed ${r(nav.domContentLoadedEventEnd)}, rendered ${mark('vl-render')}, first content ${r(paint && paint.startTime)}, seen ${r(performance.now())}`;)JS");
  std::printf("[first paint] interface drawn %lld ms after the start (start returned %lld, %s)\n",
              static_cast<long long>(took.count()), static_cast<long long>(start_returned.count()), steps.text.c_str());
  EXPECT_LT(took, 15s);
}

TEST_F(ShellTest, PageShowsTheInterfaceAndASnapshotIsKept) {
  start_and_load();
  EXPECT_EQ(page_text_, "ready:Projects");

  struct Slot {
    bool done = false;
    cairo_surface_t* surface = nullptr;
  } slot;
  webkit_web_view_get_snapshot(
      app_->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* s = static_cast<Slot*>(data);
        // No error is asked for: a failed snapshot gives a null surface, which the assertion after
        // the wait catches. The surface belongs to the test and is destroyed once the picture is
        // written.
        s->surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        s->done = true;
      },
      &slot);
  ASSERT_TRUE(pump_until([&] { return slot.done; }));
  ASSERT_NE(slot.surface, nullptr);
  // Written to the build folder, because everything under `root_` is deleted at the end of the
  // test.
  const fs::path artifacts = fs::path(VL_BINARY_DIR) / "test-artifacts";
  fs::create_directories(artifacts);
  const fs::path png = artifacts / "shell-window.png";
  EXPECT_EQ(cairo_surface_write_to_png(slot.surface, png.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(slot.surface);
  EXPECT_GT(fs::file_size(png), 0u);
}

// ---- the bridge ----

TEST_F(ShellTest, BridgeAnswersEachCommandWithItsValueOrItsErrorText) {
  start_and_load();
  // `outcome` is "ok:" with the value as JSON, or "err:" with the type and text of what was
  // thrown. The "string" in the error cases shows that the bridge rejects with plain text and not
  // with an Error object.
  struct Case {
    const char* call;
    const char* outcome;
  };
  const Case cases[] = {
      {"invoke('get_app_version', {})", "ok:\"1.0.3\""},
      {"invoke('get_app_version')", "ok:\"1.0.3\""},
      {"invoke('nope', {})", "err:string:Command nope not found"},
      {"invoke('GET_APP_VERSION', {})", "err:string:Command GET_APP_VERSION not found"},
      {"invoke('plugin:shell|open', {path: 'x'})",
       "err:string:Command plugin:shell|open not allowed by the capability default"},
      {"invoke('plugin:deep-link|register', {scheme: 'x'})",
       "err:string:Command plugin:deep-link|register not allowed by the capability default"},
      {"invoke('plugin:deep-link|get_current', {})", "ok:null"},
      {"invoke('plugin:dialog|message', {})",
       "err:string:invalid args `message` for command `plugin:dialog|message`: expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The call is pasted in after "await b.", so the first case runs `await
    // b.invoke('get_app_version', {})` and gives `ok:"1.0.3"`. Catching inside the script keeps
    // `out.ok` true for a refused command, so a false value means that the script itself failed.
    const auto out = js(std::string("const b = window.__VARNELITH__;\n") +
                        "try { return 'ok:' + JSON.stringify(await b." + c.call + "); }\n" +
                        "catch (e) { return 'err:' + typeof e + ':' + e; }");
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text, c.outcome);
  }
  // An argument error of the dispatcher reaches the page unchanged.
  const auto arg_error = js("try { await window.__VARNELITH__.invoke('load_project', {}); return 'resolved'; }"
                            "catch (e) { return e; }");
  EXPECT_TRUE(arg_error.text.starts_with("invalid args `projectId` for command `load_project`")) << arg_error.text;
}

TEST_F(ShellTest, FirstStartWithOneUrlHasItAsTheCurrentLink) {
  // The scheme is given in capitals and comes back in lower case, while the rest of the link is
  // unchanged. The same link must be both the answer to get_current and the single event recorded
  // since the start.
  start_and_load({"/usr/bin/varnelith", "VARNELITH://auth?access_token=a&refresh_token=b"});
  const auto out = js("return JSON.stringify(await window.__VARNELITH__.invoke('plugin:deep-link|get_current', {}));");
  EXPECT_EQ(out.text, R"(["varnelith://auth?access_token=a&refresh_token=b"])");
  EXPECT_EQ(events_, (std::vector<std::string>{
                         R"(deep-link://new-url ["varnelith://auth?access_token=a&refresh_token=b"])"}));
}

TEST_F(ShellTest, EventsFromWorkerThreadsReachListenersUntilTheyUnlisten) {
  start_and_load();
  // Each script runs as a function of its own and its locals end with it, so the seen events and
  // the listener's id are kept on `window` for the later calls.
  const auto listening = js(R"JS(
    const b = window.__VARNELITH__;
    window.__vlSeen = [];
    const handler = b.transformCallback((e) => window.__vlSeen.push(e));
    window.__vlEventId = await b.invoke('plugin:event|listen', {event: 'qv://progress-percent', target: {kind: 'Any'}, handler});
    return typeof window.__vlEventId;)JS");
  ASSERT_EQ(listening.text, "number");

  // The join blocks the main thread, so emit has to return without waiting for the main loop;
  // otherwise this line would hang. The events are delivered when the loop runs again below.
  std::thread([&] { app_->events().emit("qv://progress-percent", vl::json::Value::object({{"value", 40}})); }).join();
  // Nothing in the page listens to this name. It has to reach the observer, making two recorded
  // events, and stay out of the page's list.
  std::thread([&] { app_->events().emit("qv://progress-stage", vl::json::Value::object({{"stage", "x"}})); }).join();
  ASSERT_TRUE(pump_until([&] { return events_.size() == 2; }));
  // The observer may see an event before the page does, so the page gets up to about 2 s of its
  // own to receive it.
  const auto seen = js(R"JS(
    for (let i = 0; i < 200 && window.__vlSeen.length < 1; i++) await new Promise((r) => setTimeout(r, 10));
    return JSON.stringify(window.__vlSeen.map((e) => [e.event, e.id === window.__vlEventId, e.payload]));)JS");
  EXPECT_EQ(seen.text, R"([["qv://progress-percent",true,{"value":40}]])");
  EXPECT_TRUE(all_on_main_thread_);

  ASSERT_EQ(js("await window.__VARNELITH__.invoke('plugin:event|unlisten', {event: 'qv://progress-percent', "
               "eventId: window.__vlEventId}); return 'done';")
                .text,
            "done");
  // The observer's third event proves that this one was delivered on the core's side. The further
  // 100 ms leave time for a stray delivery to the page, whose count must still be 1.
  std::thread([&] { app_->events().emit("qv://progress-percent", vl::json::Value::object({{"value", 50}})); }).join();
  ASSERT_TRUE(pump_until([&] { return events_.size() == 3; }));
  pump_for(100ms);
  EXPECT_EQ(js("return String(window.__vlSeen.length);").text, "1");
}

TEST_F(ShellTest, PageEmitReachesTheCoreSideToo) {
  start_and_load();
  // The script awaits the command, so the event is expected to be recorded by the time js returns,
  // without a further wait.
  js("await window.__VARNELITH__.invoke('plugin:event|emit', {event: 'from-page', payload: [1, 'a']}); return '';");
  EXPECT_EQ(events_, (std::vector<std::string>{R"(from-page [1,"a"])"}));
}

// ---- what the page is and may load ----

TEST_F(ShellTest, PrivateSchemeServesFilesWithFallbacksAndThePolicy) {
  start_and_load();
  // The built files carry content hashes in their names: take them from the page.
  const auto out = js(R"JS(
    const script = new URL(document.querySelector('script[type="module"]').src).pathname;
    const style = new URL(document.querySelector('link[rel="stylesheet"]').href).pathname;
    const r = [];
    for (const [label, p] of [['/', '/'], ['script', script], ['route', '/projects/p1/deep/route'], ['style/', style + '/']]) {
      const res = await fetch(p);
      const body = await res.text();
      r.push([label, res.status, res.headers.get('Content-Type'), body.includes('<div id="root">'),
              (res.headers.get('Content-Security-Policy') || '').includes("script-src 'self'")]);
    }
    return JSON.stringify(r);)JS");
  EXPECT_EQ(out.text,
            R"([["/",200,"text/html",true,true],["script",200,"text/javascript",false,false],)"
            R"(["route",200,"text/html",true,true],["style/",200,"text/css",false,false]])");
}

TEST_F(ShellTest, PolicyRefusesInlineScriptsAndNavigationElsewhere) {
  start_and_load();
  // An inline script that were allowed would set the flag on insertion. Comparing with `=== true`
  // turns the unset flag into "false" and not "undefined".
  const auto inline_ran = js(R"JS(
    const s = document.createElement('script');
    s.textContent = 'window.__vlInline = true';
    document.head.appendChild(s);
    await new Promise((r) => setTimeout(r, 50));
    return String(window.__vlInline === true);)JS");
  EXPECT_EQ(inline_ran.text, "false");

  // Copied into a string, because the text returned belongs to the view and may not outlast a
  // change of address.
  const std::string page = webkit_web_view_get_uri(app_->web_view());
  js("location.href = 'about:blank'; return '';");
  pump_for(300ms);
  EXPECT_EQ(webkit_web_view_get_uri(app_->web_view()), page);
  // A bridge that is still there shows that the page itself survived, and not just its address.
  EXPECT_EQ(js("return typeof window.__VARNELITH__.invoke;").text, "function");
}

// ---- dialogs ----

GtkWidget* find_toplevel(GType type) {
  // The list belongs to the caller but the windows in it do not, so just the list is freed. Hidden
  // windows are passed over; if several match, the last one is returned, and null if none does.
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = all; l; l = l->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(l->data, type) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_WIDGET(l->data);
    }
  }
  g_list_free(all);
  return found;
}

TEST_F(ShellTest, MessageDialogsAnswerWhatTheUserChose) {
  start_and_load();
  struct Case {
    const char* call;
    gint response;
    const char* answer;
  };
  // Refusing and closing the window (GTK_RESPONSE_DELETE_EVENT) both count as false. A plain
  // message has no choice to report, so its promise resolves to null.
  const Case cases[] = {
      {"invoke('plugin:dialog|confirm', {message: 'Replace it?', title: 'Export', okLabel: 'Replace'})",
       GTK_RESPONSE_ACCEPT, "true"},
      {"invoke('plugin:dialog|ask', {message: 'Replace it?', kind: 'warning'})", GTK_RESPONSE_REJECT, "false"},
      {"invoke('plugin:dialog|ask', {message: 'Replace it?'})", GTK_RESPONSE_DELETE_EVENT, "false"},
      {"invoke('plugin:dialog|message', {message: 'Replace it?', kind: 'error'})", GTK_RESPONSE_ACCEPT, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // The promise is stored and not awaited. It settles once the dialog is answered, and it is
    // this test that answers it, so awaiting here would block until the time limit.
    js(std::string("window.__vlDialog = window.__VARNELITH__.") + c.call + "; return '';");
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = find_toplevel(GTK_TYPE_MESSAGE_DIALOG)) != nullptr; }, 5s));
    gchar* text = nullptr;
    // g_object_get hands out a copy of the text, which the test has to free.
    g_object_get(dialog, "text", &text, nullptr);
    EXPECT_STREQ(text, "Replace it?");
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    EXPECT_EQ(js("return JSON.stringify(await window.__vlDialog);").text, c.answer);
  }
}

TEST_F(ShellTest, OpenDialogAnswersThePathOrNull) {
  start_and_load();
  // The file has to exist, or the chooser would have nothing to select.
  const fs::path pick = root_ / "home" / "pick.txt";
  std::ofstream(pick) << "x";

  // Uses EXPECT and an early return, since a fatal gtest assertion cannot stand in a function that
  // returns a value.
  auto choose = [&](bool accept) {
    js("window.__vlDialog = window.__VARNELITH__.invoke('plugin:dialog|open', {title: 'Pick', defaultPath: '" +
       pick.string() + "'}); return '';");
    GtkWidget* chooser = nullptr;
    EXPECT_TRUE(pump_until([&] { return (chooser = find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG)) != nullptr; }, 5s));
    if (!chooser) return std::string("no chooser");
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Pick");
    if (accept) {
      gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), pick.c_str());
      // The chooser reads its folder asynchronously and selects the file only once it has: under
      // load that takes longer than any fixed pause.
      EXPECT_TRUE(pump_until(
          [&] {
            gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            const bool selected = chosen && pick == fs::path(chosen);
            g_free(chosen);
            return selected;
          },
          5s));
    }
    gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    return js("return JSON.stringify(await window.__vlDialog);").text;
  };
  // Quoted by appending: "\"" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  EXPECT_EQ(choose(true), std::string(1, '"').append(pick.string()).append(1, '"'));
  EXPECT_EQ(choose(false), "null");
}

// ---- the program as a process ----

struct Child {
  // Stays -1 when the process could not be started, which the tests check before they wait for it.
  pid_t pid = -1;
  fs::path err;
};

Child spawn(const std::vector<std::string>& argv, const fs::path& err) {
  // These actions take effect in the child: its error output goes to a fresh file that the test
  // can read, its normal output is dropped.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> raw;
  // The pointers borrow from `argv`, which outlives the call. posix_spawn takes non-const pointers
  // and needs the null entry at the end.
  for (const auto& a : argv) raw.push_back(const_cast<char*>(a.c_str()));
  raw.push_back(nullptr);
  Child run{-1, err};
  // The first argument is used as a path as it stands, without a search of PATH.
  if (posix_spawn(&run.pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) run.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// The exit status, or -1 when the process did not end within `timeout`.
int wait_exit(pid_t pid, std::chrono::milliseconds timeout, const std::function<void()>& meanwhile = [] {}) {
  // Polls without blocking so that `meanwhile` gets its turn on this thread about every 5 ms. A
  // process ended by a signal is reported as 128, which keeps it apart from a normal exit with 0.
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    meanwhile();
    std::this_thread::sleep_for(5ms);
  }
  return -1;
}

// xwininfo's report of the window titled "Varnelith", or empty when there is none.
std::string find_window() {
  gchar* out = nullptr;
  gint status = 0;
  const char* argv[] = {"xwininfo", "-name", "Varnelith", nullptr};
  // A tool that cannot be started gives the same empty text as a missing window. xwininfo exits
  // with an error when it finds no such window, and the check of the status at the end turns that
  // into an empty result too.
  if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL),
                    nullptr, nullptr, &out, nullptr, &status, nullptr)) {
    return {};
  }
  std::string text = out ? out : "";
  g_free(out);
  return g_spawn_check_wait_status(status, nullptr) ? text : std::string();
}

TEST_F(ShellTest, LaterStartHandsItsLinkOverAndEndsWithinASecond) {
  start_and_load();
  ASSERT_TRUE(fs::exists(instance_folder() / "instance.sock"));
  events_.clear();

  const auto begun = Clock::now();
  Child later = spawn({VL_APP_BINARY, "varnelith://auth?x=1"}, root_ / "later.err");
  ASSERT_GT(later.pid, 0);
  // The shell that receives the link lives in this process, so its main loop has to keep turning
  // while the later start is waited for. The 5 s limit is wider than the 1 s bound below, so a
  // slow handover still yields its real exit status.
  const int status = wait_exit(later.pid, 5s, [] { g_main_context_iteration(nullptr, FALSE); });
  const auto took = Clock::now() - begun;
  EXPECT_EQ(status, 0);
  EXPECT_LT(took, 1s);
  // An exact comparison: the later start may print this line and nothing else.
  EXPECT_EQ(vl::test::read_file(later.err), "[secure_storage] found 0 google accounts, 0 microsoft accounts\n");

  // Once from the deep-link facility, once from the forwarding; both with the one URL.
  ASSERT_TRUE(pump_until([&] { return events_.size() >= 2; }, 5s));
  // Leaves time for a third event, which the comparison of the whole list would then reveal.
  pump_for(100ms);
  EXPECT_EQ(events_, (std::vector<std::string>{R"(deep-link://new-url ["varnelith://auth?x=1"])",
                                               R"(deep-link://new-url ["varnelith://auth?x=1"])"}));

  // Without a link only the focus happens.
  events_.clear();
  Child plain = spawn({VL_APP_BINARY, "--some-option"}, root_ / "plain.err");
  EXPECT_EQ(wait_exit(plain.pid, 5s, [] { g_main_context_iteration(nullptr, FALSE); }), 0);
  pump_for(200ms);
  EXPECT_TRUE(events_.empty());
}

// Built on the plain environment, so no shell runs in this process and the program is the first
// instance.
TEST_F(ShellEnvironment, FreshStartCreatesTheFoldersAndOpensTheWindow) {
  Child run = spawn({VL_APP_BINARY}, root_ / "run.err");
  ASSERT_GT(run.pid, 0);
  std::string window;
  const auto deadline = Clock::now() + 20s;
  // The window may be seen mapped before its first size is applied: wait for the size too.
  while (((window = find_window()).empty() || window.find("Width: 1280") == std::string::npos) &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  // The loop above also ends at its deadline, so the checks are repeated here: no window at all is
  // told apart from a window of the wrong size.
  ASSERT_FALSE(window.empty()) << vl::test::read_file(run.err);
  EXPECT_NE(window.find("Width: 1280"), std::string::npos) << window;
  EXPECT_NE(window.find("Height: 800"), std::string::npos) << window;

  const fs::path app = root_ / "appdata" / "Varnelith";
  EXPECT_TRUE(fs::is_directory(app / "projects"));
  EXPECT_TRUE(fs::is_directory(app / "logs"));
  EXPECT_TRUE(fs::is_regular_file(app / "accounts.db"));
  EXPECT_NE(vl::test::read_file(run.err).find("[secure_storage] found 0 google accounts, 0 microsoft accounts\n"),
            std::string::npos);

  ::kill(run.pid, SIGTERM);
  // Zero means that the program handled SIGTERM and left normally; being killed by it would give
  // 128.
  EXPECT_EQ(wait_exit(run.pid, 10s), 0);
}

TEST_F(ShellEnvironment, UnwritableAppDataWarnsAndStillOpensTheWindow) {
  // No folder can be created beneath a plain file, so every attempt to make the program's data
  // folder there fails, whatever the user's rights.
  std::ofstream(root_ / "blocker") << "a file where a folder should be";
  set_env("APPDATA", root_ / "blocker");
  Child run = spawn({VL_APP_BINARY}, root_ / "run.err");
  ASSERT_GT(run.pid, 0);
  std::string window;
  const auto deadline = Clock::now() + 20s;
  while ((window = find_window()).empty() && Clock::now() < deadline) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(window.empty());
  const std::string err = vl::test::read_file(run.err);
  // The expected text stops before the path, which lies under a randomly named folder.
  EXPECT_NE(err.find("Warning: Failed to initialize secure storage schema: Failed to create "), std::string::npos)
      << err;
  EXPECT_NE(err.find("[secure_storage] could not count account rows: Failed to create "), std::string::npos) << err;
  ::kill(run.pid, SIGTERM);
  EXPECT_EQ(wait_exit(run.pid, 10s), 0);
}

TEST_F(ShellEnvironment, BuildWithoutGoogleClientIdsStopsBeforeAnyWindow) {
  Child run = spawn({VL_BLANK_GOOGLE_BINARY}, root_ / "run.err");
  ASSERT_GT(run.pid, 0);
  EXPECT_EQ(wait_exit(run.pid, 10s), 101);
  // Compared as a whole, so both messages must appear in this order with nothing added.
  EXPECT_EQ(vl::test::read_file(run.err),
            "[secure_storage] found 0 google accounts, 0 microsoft accounts\n"
            "Fatal Google OAuth config error: MissingGoogleClientId: VARNELITH_GOOGLE_CLIENT_ID is unset at runtime, "
            "empty in build-time env, and compiled default client id is empty\n");
  EXPECT_TRUE(find_window().empty());
  // The instance folder is absent too, so the program stopped before it took its place as the
  // running instance.
  EXPECT_FALSE(fs::exists(instance_folder()));
}

}  // namespace
