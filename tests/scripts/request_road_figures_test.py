#!/usr/bin/env python3
"""scripts/request_road_figures against a small tree with a known answer for
each figure it reads from the source, and against a tree where the road's
files and functions are gone; then on the real checkout, which it must read
without failing.

    tests/scripts/request_road_figures_test.py REPOSITORY
"""
import os
import subprocess
import sys
import tempfile

REPO = os.path.abspath(sys.argv[1])
SCRIPT = os.path.join(REPO, "scripts", "request_road_figures")

KNOWN_TREE = {
    "src/engine/routes.h": """
struct RouteRequest {};
struct Route {
  int match;
  int who;  // (*not_a_slot)
  bool (*handler)(thread_struct* ctx, RouteRequest& request);
  const MenuChoice* choice = nullptr;
};
""",
    "src/engine/routes.cpp": """
// A comment naming find_route(ctx) is no walk.
[[nodiscard]] bool prepares(thread_struct* ctx, RouteRequest&) {
  set_string_options(ctx, {{"interview", "x"},
                           {"interview_page", "y"}});
  PROPAGATE(ctx, true);
  return false;
}
bool delegates(thread_struct* ctx, RouteRequest& request) { return prepares(ctx, request); }
bool answers(thread_struct* ctx, RouteRequest&) {
  if (ctx->error_pending) return false;
  return true;
}
Route choice_row(int match, bool (*handler)(thread_struct*, RouteRequest&)) {
  return {match, 0, handler, &CHOICE};
}
const Route kRoutes[] = {
    {1, 0, prepares},
    {2, 0, answers},
    {3, 0, nullptr},
    {4, 0, delegates},
    choice_row(5, answers),
};
std::span<const Route> routes() { return kRoutes; }
const Route* find_route(thread_struct* ctx, int kind, const RouteRequest& request) {
  for (const Route& route : routes()) if (route.match == kind) return &route;
  return nullptr;
}
bool serve_routes(thread_struct* ctx, int kind, RouteRequest& request) {
  const Route* route = find_route(ctx, kind, request);
  return route && route->handler(ctx, request);
}
bool interview_page_or_wizard(thread_struct* ctx, RouteRequest& request) {
  return serve_routes(ctx, 6, request);
}
""",
    "src/engine/server.cpp": """
void walk(thread_struct* ctx) {
  RouteRequest request;
  serve_routes(ctx, 1, request);
  if (const Route* route = find_route(ctx, 2, request)) serve_route(ctx, *route, request);
}
void one_line(thread_struct* ctx, RouteRequest& request) { serve_routes(ctx, 3, request); }
void other(thread_struct* ctx) {
  const char* text = "serve_routes(ctx) in a string";
}
""",
    "src/engine/run.cpp": """
[[nodiscard]] static bool serve_request(thread_struct* ctx) {
  step(ctx);
}
""",
    "src/admin/page.cpp": """
void page(thread_struct* ctx, const char* name) {
  set_string_option(ctx, "configuration_mode", 0, "vs");
  set_bool_option(ctx, name, 0, true);
}
""",
    "src/config/config_types.cpp": """
void set_string_option(thread_struct* ctx, const char* long_name, int index, const char* text) {
  store(ctx, long_name, index, text);
}
""",
    "src/config/preferences.cpp": """
void clear(thread_struct* ctx) { set_string_option(ctx, "interview", 0, ""); }
""",
    "src/admin/x_services.h": """
struct XServices {
  void (*first)(thread_struct* ctx);
  int (*second)();
  int plain;
};
void install_x_services(const XServices& services);
""",
    "src/engine/seam_registry.cpp": """
void install_engine_seams() { install_x_services({first, second, 0}); }
const SeamRow SEAMS[] = {
    HOOK(a),
    {"b, with a comma", [] { return installed(1, 2) != nullptr; }},
};
""",
    "src/core/thread_struct.h": """
struct thread_struct {
  thread_struct& operator=(const thread_struct&) = delete;
  int read_only = 0;
  int write_only GUARDED_BY(lock) = 0;
  int both = 0;
  char text[10] = {};
  unsigned long id = make_id();
};
""",
    "src/core/use.cpp": """
void use(thread_struct* ctx) {
  if (ctx->read_only) ctx->write_only = 1;
  ctx->both++;
  snprintf(ctx->text, 10, "x");
  show(ctx->id);
}
""",
    "src/reports/table.cpp": """
void row(thread_struct* ctx) {
  if (ctx->csv_export_buffer)
    ctx->csv_export_buffer->append("x");
}
""",
    "tests/reports/table_test.cpp": "  EXPECT_EQ(ctx->csv_export_buffer, nullptr);\n",
}

KNOWN_FIGURES = [
    "1  route table walks (calls of find_route()/serve_routes()/routes()) outside the table's"
    " file: 3 calls in 1 files [engine/server.cpp 3]",
    "1  functions outside the table's file that walk it: 2; walks inside the table's file"
    " (src/engine/routes.cpp): 1",
    "2  route table rows: 5; with a handler: 4; menu-choice rows (a MenuChoice attached): 1",
    "2  rows whose handler never answers (only `return false`, except under an error): 2 of 4"
    " [prepares, delegates]",
    "3  set by name outside src/config/: interview 1 (2 in all of src/), interview_page 1"
    " (1 in all of src/), configuration_mode 1 (1 in all of src/)",
    "3  set_*_option(s) calls outside src/config/: 3 (2 naming a literal option; 3 named"
    " entries); calls in src/ outside the setters' own file (src/config/config_types.cpp): 4",
    "6  authentication.cpp: gone",
    "6  seam table rows: 2 (src/engine/seam_registry.cpp); slots of the service structs the"
    " engine installs: 2 [XServices 2]",
    "8  lines naming csv_export_buffer: src/reports 2 in 1 files; src (elsewhere) 0 in 0 files;"
    " tests 1 in 1 files",
    "8  thread_struct fields (5): never written but read: 2 [read_only, id*] (* initialized by"
    " its declaration); written but never read: 1 [write_only]; never named: 0 []",
    "9  serve_request() 3 lines (src/engine/run.cpp:1)",
]

# The road gone: no table, no seams, no context, no dispatcher.
EMPTY_FIGURES = [
    "1  route table walks (calls of find_route()/serve_routes()/routes()) outside the table's"
    " file: 0 calls in 0 files [none]",
    "1  functions outside the table's file that walk it: 0; walks inside the table's file"
    " (no table): 0",
    "2  route table rows: 0 (no array of Route)",
    "3  set by name outside src/config/: interview 0 (0 in all of src/), interview_page 0"
    " (0 in all of src/), configuration_mode 0 (0 in all of src/)",
    "3  set_*_option(s) calls outside src/config/: 0 (0 naming a literal option; 0 named"
    " entries); calls in src/ outside the setters' own file (none): 0",
    "6  authentication.cpp: gone",
    "6  seam table rows: 0 (no table); slots of the service structs the engine installs: 0 [none]",
    "8  lines naming csv_export_buffer: src/reports 0 in 0 files; src (elsewhere) 0 in 0 files;"
    " tests 0 in 0 files",
    "8  thread_struct: gone",
    "9  dispatch() and serve_request(): gone",
]

failures = []


def figures(root):
    result = subprocess.run([sys.executable, SCRIPT, root, "--static"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    lines = result.stdout.splitlines()
    return result.returncode, lines[1:], result.stdout


def check(name, root, expected):
    status, lines, output = figures(root)
    if status != 0 or lines != expected:
        failures.append(name)
        print("FAIL %s (status %d)" % (name, status))
        for want, got in zip(expected + [""] * len(lines), lines + [""] * len(expected)):
            if want != got:
                print("  expected: %s\n  printed:  %s" % (want, got))
    else:
        print("ok %s" % name)


with tempfile.TemporaryDirectory() as scratch:
    known = os.path.join(scratch, "known")
    for rel, text in KNOWN_TREE.items():
        os.makedirs(os.path.dirname(os.path.join(known, rel)), exist_ok=True)
        with open(os.path.join(known, rel), "w") as f:
            f.write(text.lstrip("\n"))
    check("known_tree", known, KNOWN_FIGURES)
    empty = os.path.join(scratch, "empty")
    os.makedirs(os.path.join(empty, "src", "core"))
    os.makedirs(os.path.join(empty, "tests"))
    check("road_gone", empty, EMPTY_FIGURES)

status, lines, output = figures(REPO)
numbers = [line.split()[0] for line in lines]
if status != 0 or numbers != ["1", "1", "2", "2", "3", "3", "6", "6", "8", "8", "9"]:
    failures.append("checkout")
    print("FAIL checkout (status %d):\n%s" % (status, output))
else:
    print("ok checkout")

sys.exit(1 if failures else 0)
