// varnelith-conversion-worker: converts files for the conversion pool, one request at a time, in a
// process of its own so that a parser's crash, hang or exhausted memory ends only this process.
#include "varnelith_core/worker/conversion_pool.hpp"

int main(int argc, char** argv) { return vl::core::run_conversion_worker(argc, argv); }
