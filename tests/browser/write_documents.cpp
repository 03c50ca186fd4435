// varnelith-test-documents FOLDER: writes one document of each kind the pack build converts
// into FOLDER, for the browser tests to select.
#include <cstdio>
#include <exception>

#include "support/mixed_folder.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: varnelith-test-documents FOLDER\n");
    return 2;
  }
  try {
    vl::test::write_mixed_folder(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "varnelith-test-documents: %s\n", e.what());
    return 1;
  }
  return 0;
}
