// varnelith-pdf-worker: converts PDF files for the PDF worker pool, one request at a time, in a
// process of its own so that a library crash or hang ends only this process.
#include "varnelith_core/pdf/pdf.hpp"

int main(int argc, char** argv) { return vl::core::run_pdf_worker(argc, argv); }
