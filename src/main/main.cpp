// Start-up of the application.
#include <cstdio>

int main() {
  std::fprintf(stderr, "[varnelith] the window is not built yet; use build/varnelith-invoke to run commands\n");
  return 0;
}
